#pragma once
// The key store: what the registry holds for the program, in two hive files.
//
//   machine hive  <root's data>/machine.keys        (platform::RootDataDir)
//   user hive     <XDG config folder>/user.keys      (platform::UserConfigDir)
//
// A hive holds text values under registry-style key paths such as
// "Software\Microsoft\Fax\Security", one value a line:
//   <key path>\<value name>=<value>
// Key paths and value names are compared without regard to case; keys have
// no existence of their own. The file is UTF-8 and written whole under a
// lock (platform/LockedFile.h), so it can be read and changed by several
// processes and edited with a text editor.
//
// Who may change the machine hive is decided by the file's permissions: the
// install script leaves it writable by root only, so only an elevated
// process changes it, as only an administrator could change the machine's
// registry keys.
#include <QString>

#include <optional>

namespace platform {

class KeyStore {
 public:
  enum Hive { Machine, User };

  explicit KeyStore(Hive hive);
  explicit KeyStore(const QString &fileName);

  static QString HiveFile(Hive hive);
  const QString &FileName() const { return fileName_; }

  // True when this process may change the hive (the file, or its folder when
  // the file does not exist yet, is writable).
  bool CanWrite() const;

  // The value, or nothing when it is missing or the hive cannot be read.
  std::optional<QString> ReadValue(const QString &key, const QString &name) const;
  // False when the hive cannot be written, or when key, name or value hold
  // a line break or NUL, or the name holds "=" or "\".
  bool WriteValue(const QString &key, const QString &name, const QString &value);

 private:
  QString fileName_;
};

}  // namespace platform
