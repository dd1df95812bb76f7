#pragma once
// Why a file or folder the program works with cannot be used, told to the
// user: the path, the reason and what to change, in the interface language,
// never the bare text of the system's error number.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>

class QIODevice;

// The text for err, the errno a failing call on the path left. ELOOP is
// what the program's folder walk gives for a link it does not follow
// (platform/SharedFolder.h): one another account may have placed; the text
// names that link (platform::RefusedLink) when it is not the path itself.
QString FileErrorText(const QString &path, int err);
// The text for a file that could not be read (writing false) or written:
// FileErrorText for err, the errno the failing call left; when that call
// left none (0), as when Qt refuses a name before asking the system, that
// the file cannot be read or written.
QString FileNotUsableText(const QString &path, int err, bool writing);
// Writes the document the user named at path whole or not at all
// (platform::ReplacingFile, a Document): write() gets the device and writes
// the content, answering false to give up; an exception from it leaves
// nothing written and goes on. Empty when written, else FileNotUsableText
// for the step that failed: a failed write (a full disk) first, a file given
// up on without one as not written. Whatever had the name stays as it was.
QString SaveWholeFileWith(const QString &path, const std::function<bool(QIODevice &)> &write);
// The same for bytes.
QString SaveWholeFile(const QString &path, const QByteArray &bytes);
// The same in the language given; refusedLink names the link a walk refused
// (for an errno of another process's walk, none).
QString FileErrorTextIn(std::int32_t language, const QString &path, int err,
                        const QString &refusedLink = {});

// The text for a folder that is reached but may not hold the program's
// files (platform::IsTrustedFolder, JudgeGroupDataFolder), as st found it:
// its owner, group and mode, why, true to what it lets others do (another
// user's, others may change it, others may read it, the members lack
// something), and the administrator's commands that make it a folder of
// the program's group.
QString ForeignFolderText(const QString &path, const struct stat &st);

// The names of the account and the group, and the mode as four octal
// digits, as the texts name a file's owner, group and mode.
QString AccountName(uid_t uid);
QString GroupNameOf(gid_t gid);
QStringList OwnerGroupMode(const struct stat &st);

// This user's folders of the program (platform::UserConfigDir, UserDataDir,
// UserLocalDataDir) that the rule for links refuses, told in one text: each
// refused link, the folder it stands in that others can change (its owner,
// group and mode), why such a link is not followed, what stays undone, and
// what to change. Empty when every folder is reached or missing for another
// reason. The links named are remembered as told (RefusalToldBefore).
QString RefusedUserFoldersText();

// A folder for the program's shared data named in the settings file
// ("Common Data") that platform::JudgeGroupDataFolder refuses, told once at
// the start: the folder, why (a folder on its way others can change, with
// its owner, group and mode and who could rename or replace the folder
// below it; a way through /proc; a path that is not whole; the folder
// itself), that the program works in the folder used instead, and what to
// change. Empty when the named folder is the one used.
QString RefusedCommonDataText(const QString &named, const QString &used,
                              const QString &settingsFile);

// Whether a failure with err (the errno of this thread's last walk) is a
// refusal of a link already told by RefusedUserFoldersText: later failures
// for the same cause are logged, not told each time.
bool RefusalToldBefore(int err);
