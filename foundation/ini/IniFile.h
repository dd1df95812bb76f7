#pragma once
// INI files as the configuration keeps them.
//
// - Section and key names are compared without regard to case; the first
//   matching section and the first matching key in it win.
// - Every read goes to the file; a read never fails: a missing file, section
//   or key, or an unreadable file, gives the default.
// - Every write is in the file when the call returns. It locks the file,
//   reads it again, changes it and replaces it whole (platform/LockedFile.h),
//   so writes of several processes never lose each other.
// - Files are written in UTF-8 without byte-order mark, with "\n" line ends.
//   A file that is not valid UTF-8 is read as Windows-1252 (older
//   installations); its next write stores it as UTF-8.
// - Lines are "[Section]" and "Key=Value"; names and values are read without
//   surrounding blanks. Lines starting with ";" or "#" are comments. Every
//   line that a write does not concern stays as it was.
// - A value, section or key name holding CR, LF or NUL is refused, as are a
//   section name holding "]" and a key name holding "=" or starting with
//   "[", ";" or "#": they would change other keys of the file.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "foundation/Exceptions.h"

// Raised when a value cannot be written; the message names the file.
class EIniFileException : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// The parsed text of one INI file. Used inside one locked change
// (TIniFile::Modify) and by the tests; it knows nothing of files.
class TIniDocument {
 public:
  static TIniDocument FromBytes(const QByteArray &bytes);
  QByteArray ToBytes() const;

  std::optional<QString> Value(const QString &section, const QString &key) const;
  void SetValue(const QString &section, const QString &key, const QString &value);
  // Removes the key from every section of that name; true when one was there.
  bool DeleteKey(const QString &section, const QString &key);
  // Removes every section of that name with its keys; true when one was there.
  bool EraseSection(const QString &section);
  bool HasSection(const QString &section) const;
  QStringList Sections() const;
  QStringList Keys(const QString &section) const;  // of the first matching section
  QStringList Lines() const { return lines_; }

 private:
  int FindSection(const QString &section, int from = 0) const;
  int SectionEnd(int header) const;
  int FindKey(int header, const QString &key) const;

  QStringList lines_;
};

class TIniFile {
 public:
  explicit TIniFile(const QString &fileName);
  virtual ~TIniFile();

  const QString &FileName() const { return fileName_; }

  QString ReadString(const QString &section, const QString &key, const QString &def) const;
  void WriteString(const QString &section, const QString &key, const QString &value);
  // Decimal, or hexadecimal after "0x"/"0X" or "$"; anything else gives def.
  int ReadInteger(const QString &section, const QString &key, int def) const;
  void WriteInteger(const QString &section, const QString &key, int value);
  // Read as an integer: any value but 0 is true; unreadable gives def.
  bool ReadBool(const QString &section, const QString &key, bool def) const;
  void WriteBool(const QString &section, const QString &key, bool value);

  bool SectionExists(const QString &section) const;
  bool ValueExists(const QString &section, const QString &key) const;
  // The key names of the section.
  void ReadSection(const QString &section, QStringList &keys) const;
  void ReadSections(QStringList &sections) const;
  // "Key=Value" of every key of the section.
  void ReadSectionValues(const QString &section, QStringList &values) const;

  // A deletion that the file refuses is ignored.
  void DeleteKey(const QString &section, const QString &key);
  void EraseSection(const QString &section);

  // Several changes in one locked replacement of the file. The function
  // must only change the document: reading any settings file from inside it
  // would wait for the lock that this call holds.
  void Modify(const std::function<void(TIniDocument &)> &change);

  // The current content (empty when the file cannot be read).
  TIniDocument Load() const;

  // Refuses texts that would break the file's line structure.
  static void CheckName(const QString &fileName, const QString &what, const QString &name);
  static void CheckValue(const QString &fileName, const QString &value);

 private:
  QString fileName_;
};

// Parses an integer the way the configuration reads it.
std::optional<int> ParseIniInteger(const QString &text);
