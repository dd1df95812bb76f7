#pragma once
// A database file reached through its folder's descriptor.
//
// The client database lies in a folder that every member of the program's
// group may change (the machine-wide folder, or a client folder below it
// that any member may rename): a member could put a link or a folder of
// its own in its place at any moment. So the folder is opened once, by the
// program's rule for links (platform::OpenFolderNoFollow: a link followed
// only where root or the user placed it), and everything done to the file
// and the files beside it happens below that descriptor: the engine's own
// opens of the file and of its -wal, -shm and -journal files, the
// temporary files of a new database, a copy or a repair, moving it aside
// and removing it. What happens to the folder's name afterwards changes
// nothing of that.
#include <QString>
#include <QStringList>

#include <memory>

#include <sys/stat.h>

#include "platform/SharedFolder.h"

// The files the engine keeps beside a database file: the name's suffixes.
extern const QStringList kDatabaseSideFiles;

class TDatabasePlace {
 public:
  // The file at path, its folder reached by the program's rule for links.
  // Raises EDatabaseFileError when the folder cannot be reached.
  static TDatabasePlace Reach(const QString &path);

  // The file `name` of a folder already held (folderPath for messages).
  TDatabasePlace(std::shared_ptr<const platform::UniqueFd> folder, const QString &folderPath,
                 const QString &name);

  int Folder() const { return folder_->get(); }
  const QString &FolderPath() const { return folderPath_; }
  const QString &Name() const { return name_; }
  QString Path() const;
  // The file `name` in the same folder.
  TDatabasePlace Beside(const QString &name) const;

  // What has the name, a link taken as a link; False with errno when
  // nothing has it.
  bool Stat(struct stat *st) const;
  bool Exists() const;
  // Removes the entry (never a folder); True when nothing has the name
  // afterwards.
  bool Remove() const;
  // Removes the file with its side files.
  void RemoveWithSideFiles() const;
  // Gives the file the name `to` in its folder; False with errno otherwise.
  bool Rename(const QString &to, platform::TPlaceMode mode) const;

 private:
  std::shared_ptr<const platform::UniqueFd> folder_;
  QString folderPath_;
  QString name_;
};

// True when something has the database file's name. Raises
// EDatabaseFileError when its folder cannot be reached (a folder that is
// not there yet holds no file).
bool DatabaseFileExists(const QString &path);

// Why the database file cannot be opened as a file, told in the interface
// language with the file, the reason and what to change: a link at its
// name, no plain file there or beside it (-wal, -shm, -journal), no right
// to read it. Empty when nothing of that stands in the way (a missing file
// too).
QString DatabaseFileRefusal(const TDatabasePlace &file);

// What keeps changes from being saved in the database, told in the
// interface language: a database this account may only read (restored by
// an administrator as another account's), and files beside it that
// another account made and this one may not write; each told with the
// file, its owner and what to change. Empty when nothing does.
QString DatabaseWriteObstacles(const TDatabasePlace &file);
