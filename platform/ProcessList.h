#pragma once
// The running processes and the open files of this machine, from /proc.
#include <QList>
#include <QString>

namespace platform {

struct ProcessEntry {
  qint64 pid = 0;
  // File name (without folder) of the process's executable; empty when it
  // cannot be read (another user's process, a kernel thread).
  QString exeName;
  // File name of the first command-line argument (how it was started), or
  // for a kernel thread its short name.
  QString argv0Name;
};

// Every living process that /proc shows (ended, unreaped ones left out).
// False when /proc cannot be read.
bool ListProcesses(QList<ProcessEntry> &processes);

// True when some process that we may inspect (this one included) holds an
// open descriptor on the file with the given device and inode, other than
// the descriptor ownFd of this process.
bool IsFileOpenElsewhere(unsigned long long device, unsigned long long inode, int ownFd);

}  // namespace platform
