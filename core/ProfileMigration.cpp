#include "core/ProfileMigration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <openssl/bn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "foundation/AnsiText.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kAskTakeOver = {
    u"Es wurden Daten einer früheren Version gefunden.\r\nSollen die Daten übernommen werden?"_s,
    u"Database from previous version found. \r\nConvert data to new version?"_s,
    u"Base de datos de versión anterior encontrada.\r\n¿Desea convertir los datos a la nueva "
    u"versión?"_s};
const TLangText kNotTakenOver = {
    u"Folgendes der früheren Version konnte nicht übernommen werden:"_s,
    u"The following of the previous version could not be taken over:"_s,
    u"No se pudo adoptar lo siguiente de la versión anterior:"_s};
const TLangText kBadClientName = {
    u"Mandant \"%1\": der Kurzname taugt nicht als Ordnername"_s,
    u"Client \"%1\": the short name cannot name a folder"_s,
    u"Cliente \"%1\": el nombre corto no sirve como nombre de carpeta"_s};
const TLangText kClientFailed = {u"Mandant \"%1\": %2"_s, u"Client \"%1\": %2"_s,
                                 u"Cliente \"%1\": %2"_s};
const TLangText kSetting = {u"Einstellung [%1] %2: %3"_s, u"Setting [%1] %2: %3"_s,
                            u"Ajuste [%1] %2: %3"_s};
const TLangText kNoSqlite = {
    u"Die Datenbank %1 kann nicht geöffnet werden (kein Format, das dieses Programm lesen kann)"_s,
    u"The database %1 cannot be opened (a format this program cannot read)"_s,
    u"No se puede abrir la base de datos %1 (un formato que este programa no puede leer)"_s};

const TLangText kForeign = {u"%1 gehört einem anderen Benutzer"_s, u"%1 belongs to another user"_s,
                            u"%1 pertenece a otro usuario"_s};
const TLangText kPrivate = {
    u"%1 kann nur von Ihnen gelesen werden und wird nicht nach %2 übernommen, wo jedes Mitglied "
    u"der Programmgruppe es lesen könnte. Kopieren Sie es selbst dorthin, wenn die anderen es "
    u"lesen dürfen."_s,
    u"%1 can be read by you alone and is not taken over into %2, where every member of the "
    u"program's group could read it. Copy it there yourself if the others may read it."_s,
    u"%1 solo puede leerlo usted y no se adopta en %2, donde cualquier miembro del grupo del "
    u"programa podría leerlo. Cópielo usted mismo allí si los demás pueden leerlo."_s};
const TLangText kTooDeep = {u"%1 ist zu tief verschachtelt und wird nicht übernommen"_s,
                            u"%1 is nested too deeply and is not taken over"_s,
                            u"%1 está anidado a demasiada profundidad y no se adopta"_s};

constexpr char kXXSet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct TBnFree {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
struct TBnCtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;

TBn DecimalNumber(const QString &text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.size() > 2000) return nullptr;
  for (const QChar c : t)
    if (c < u'0' || c > u'9') return nullptr;
  BIGNUM *n = nullptr;
  const QByteArray latin = t.toLatin1();
  if (BN_dec2bn(&n, latin.constData()) != int(latin.size())) {
    BN_clear_free(n);
    return nullptr;
  }
  return TBn(n);
}

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

// Whose an entry of the older installation is, as its descriptor tells.
enum class TWhose {
  Root,   // the administrator's
  Group,  // the program's users': readable by the group sharing the machine-wide folder
  Own,    // the user's alone
  Other,  // another account's, or one every account may change
};

TWhose WhoseEntry(const struct stat &st) {
  if (st.st_mode & S_IWOTH) return TWhose::Other;
  if (st.st_uid == 0) return TWhose::Root;
  const mode_t read = S_ISDIR(st.st_mode) ? (S_IRGRP | S_IXGRP) : S_IRGRP;
  const QString machine = platform::MachineDataDir();
  struct stat shared {};
  if ((st.st_mode & read) == read && platform::IsSharedFolder(machine) &&
      ::stat(Native(machine).constData(), &shared) == 0 && st.st_gid == shared.st_gid)
    return TWhose::Group;
  return st.st_uid == ::geteuid() ? TWhose::Own : TWhose::Other;
}

// A folder of the newer installation that the take-over writes in, held by
// its descriptor.
struct TTarget {
  QString Path;
  platform::UniqueFd Fd;
  bool Private = false;  // the user's alone: nothing copied there reaches another account
};

bool OpenTarget(const QString &path, TTarget *target, QString *why) {
  target->Path = QDir::cleanPath(path);
  target->Fd.reset(platform::OpenFolderNoFollow(path));
  struct stat st {};
  if (!target->Fd.valid() || ::fstat(target->Fd.get(), &st) != 0) {
    *why = FileErrorText(path, errno);
    return false;
  }
  target->Private = st.st_uid == ::geteuid() && !(st.st_mode & 077);
  return true;
}

// An entry of the older installation opened by the program's rule for
// links, and what the take-over makes of it.
struct TOlderEntry {
  platform::UniqueFd Fd;
  QString Refusal;       // why it is not taken over into the target; empty when it is
  bool Private = false;  // the user's alone, it or a folder above it
  bool Missing = false;  // nothing has its name
  bool Foreign = false;  // another account's: it may have put it there
  bool Usable() const { return Fd.valid() && Refusal.isEmpty(); }
};

// Judges the entry just opened as fd (-1: errno tells why it was not);
// inPrivate: it lies in a folder of the user's alone.
TOlderEntry Judge(int fd, const QString &path, bool inPrivate, const TTarget &target) {
  TOlderEntry entry;
  const int err = errno;
  entry.Fd.reset(fd);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    entry.Missing = fd < 0 && err == ENOENT;
    entry.Refusal = FileErrorText(path, fd < 0 ? err : errno);
    return entry;
  }
  const TWhose whose = WhoseEntry(st);
  entry.Foreign = whose == TWhose::Other;
  entry.Private = inPrivate || whose == TWhose::Own;
  if (entry.Foreign)
    entry.Refusal = LangStr(kForeign).arg(path);
  else if (entry.Private && !target.Private)
    // Nothing of the user's alone is shown to the other members unless the
    // user puts it where they read it.
    entry.Refusal = LangStr(kPrivate).arg(path, target.Path);
  return entry;
}

TOlderEntry OpenOlderFolder(const QString &path, bool inPrivate, const TTarget &target) {
  return Judge(platform::OpenFolderNoFollow(path), path, inPrivate, target);
}

// The plain file, opened below its folder's descriptor: never through a
// link, never waiting on a FIFO.
TOlderEntry OpenOlderFile(const QString &path, bool inPrivate, const TTarget &target) {
  QString folderPath, name;
  platform::SplitPath(path, &folderPath, &name);
  TOlderEntry folder = OpenOlderFolder(folderPath, inPrivate, target);
  if (!folder.Usable()) {
    folder.Fd.reset();
    return folder;
  }
  return Judge(platform::OpenPlainFileAt(folder.Fd.get(), name, O_RDONLY), path, folder.Private,
               target);
}

// The opened file's data as `name` of the folder held by toDir: written
// under a temporary name there, then put in place of what had the name.
// Empty when it arrived, the reason otherwise.
QString CopyOpenedFile(int in, int toDir, const QString &toPath, const QString &name) {
  QString temp;
  platform::UniqueFd out(platform::CreateTemporaryFileAt(toDir, u".merowin-copy-"_s, &temp));
  bool ok = out.valid() && platform::CopyFdData(in, out.get()) && ::fdatasync(out.get()) == 0;
  out.reset();
  ok = ok && platform::RenameAt(toDir, temp, toDir, name, platform::TPlaceMode::Replace);
  if (ok) return {};
  const int err = errno;
  if (!temp.isEmpty()) ::unlinkat(toDir, Native(temp).constData(), 0);
  return FileErrorText(toPath + u'/' + name, err);
}

// The link `name` of the folder from copied as a link (never followed) to
// the same name in the folder to. Only root's and the user's own: the copy
// is the user's, and a link of the user's may be followed where another
// account's is not.
QString CopyLinkAt(int from, const QString &fromPath, int to, const QString &toPath,
                   const QString &name) {
  const QString source = fromPath + u'/' + name;
  // The link itself, held while its owner is looked at and it is read.
  const platform::UniqueFd held(
      ::openat(from, Native(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!held.valid() || ::fstat(held.get(), &st) != 0) return FileErrorText(source, errno);
  if (!S_ISLNK(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()))
    return FileErrorText(source, S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
  QByteArray link(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlinkat(held.get(), "", link.data(), size_t(link.size()));
  if (n < 0 || n > PATH_MAX) return FileErrorText(source, n < 0 ? errno : ENAMETOOLONG);
  link.truncate(n);
  ::unlinkat(to, Native(name).constData(), 0);
  if (::symlinkat(link.constData(), to, Native(name).constData()) != 0)
    return FileErrorText(toPath + u'/' + name, errno);
  return {};
}

// Deeper folders than this are not copied: a tree another account built
// must not hold the program.
constexpr int kMaxFolderDepth = 64;

// Copies the older folder (opened as `from`, its path fromPath) as the
// sub-folder `name` of the folder held by to: files, folders and links (as
// links), each file read through the descriptor it was judged by. True when
// everything arrived; *error names the first thing that did not.
bool CopyFolderAt(const TOlderEntry &from, const QString &fromPath, int to, const QString &toPath,
                  const QString &name, const TTarget &target, int depth, QString *error) {
  const QString into = toPath + u'/' + name;
  if (depth > kMaxFolderDepth) {
    *error = LangStr(kTooDeep).arg(fromPath);
    return false;
  }
  platform::EnsureDir(into);
  const platform::UniqueFd made(platform::OpenSubfolderAt(to, name));
  QList<platform::TFolderEntry> entries;
  if (!made.valid()) {
    *error = FileErrorText(into, errno);
    return false;
  }
  if (!platform::ListFolderAt(from.Fd.get(), &entries)) {
    *error = FileErrorText(fromPath, errno);
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const platform::TFolderEntry &a, const platform::TFolderEntry &b) {
              return a.Name < b.Name;
            });
  bool ok = true;
  for (const platform::TFolderEntry &entry : entries) {
    const QString source = fromPath + u'/' + entry.Name;
    QString why;
    switch (entry.Kind) {
      case platform::TFolderEntry::Link:
        why = CopyLinkAt(from.Fd.get(), fromPath, made.get(), into, entry.Name);
        break;
      case platform::TFolderEntry::Folder: {
        const TOlderEntry sub = Judge(platform::OpenSubfolderAt(from.Fd.get(), entry.Name), source,
                                      from.Private, target);
        why = sub.Refusal;
        if (why.isEmpty())
          CopyFolderAt(sub, source, made.get(), into, entry.Name, target, depth + 1, &why);
        break;
      }
      case platform::TFolderEntry::File: {
        const TOlderEntry file =
            Judge(platform::OpenPlainFileAt(from.Fd.get(), entry.Name, O_RDONLY), source,
                  from.Private, target);
        why = file.Usable() ? CopyOpenedFile(file.Fd.get(), made.get(), into, entry.Name)
                            : file.Refusal;
        break;
      }
      case platform::TFolderEntry::Other:
        why = FileErrorText(source, EINVAL);
        break;
    }
    if (!why.isEmpty() && ok) *error = why;
    ok = ok && why.isEmpty();
  }
  return ok;
}

// Copies the older installation's folder into the target as its sub-folder
// of the same name.
bool CopyOlderFolder(const QString &source, bool inPrivate, const TTarget &target, QString *error,
                     bool *missing) {
  const QString clean = QDir::cleanPath(source);
  const TOlderEntry folder = OpenOlderFolder(clean, inPrivate, target);
  *missing = folder.Missing;
  if (!folder.Usable()) {
    *error = folder.Refusal;
    return false;
  }
  return CopyFolderAt(folder, clean, target.Fd.get(), target.Path, QFileInfo(clean).fileName(),
                      target, 0, error);
}

// The older installation's version as its system file tells it, read
// before anything else of it is looked at: 0 or below when there is none.
int OlderVersion() {
  return TQZSysIniFile(SystemIniFileName(ini_Prof_2), ini_Prof_2).GetQZVersion();
}

void ShowProblems(const QStringList &problems) {
  if (problems.isEmpty()) return;
  for (const QString &p : problems) LogMessage(3, u"Take-over: "_s + p);
  MsgBox(MB_ICONWARNING, LangStr(kNotTakenOver) + u"\r\n"_s + problems.join(u"\r\n"_s));
}

// The older client file's keys into the newer one; a value the engine
// refuses is named.
void CopyClientKeys(TQZIniFile &older, TQZIniFile &newer, QStringList &problems) {
  TQZLayerFile *from = older.MandantIniFile();
  TQZLayerFile *to = newer.MandantIniFile();
  if (!QFileInfo::exists(from->FileName())) return;
  QStringList sections;
  from->ReadSections(sections);
  for (const QString &section : sections) {
    QStringList keys;
    from->ReadSection(section, keys);
    for (const QString &key : keys) {
      // The account and password in their older form arrive through their
      // own steps; a copy here would read as the password when that is empty.
      if (section.compare(u"MAIN"_s, Qt::CaseInsensitive) == 0 &&
          (key.compare(u"CODE5"_s, Qt::CaseInsensitive) == 0 ||
           key.compare(u"CODE6"_s, Qt::CaseInsensitive) == 0))
        continue;
      try {
        to->WriteString(section, key, from->ReadString(section, key, QString()));
      } catch (const EMerowinError &e) {
        problems.append(LangStr(kSetting).arg(section, key, e.Message()));
      }
    }
  }
}

// Whether the older installation's system file may be read for what goes
// into the folder of the newer one's (targetFolder); when not, the reason is
// added to problems, except for a file another account may have put there,
// which is passed over as if there were none.
bool OlderSystemFileMayCome(const TQZIniFile &older, const QString &targetFolder,
                            QStringList &problems) {
  TTarget target;
  QString why;
  if (!OpenTarget(targetFolder, &target, &why)) {
    problems.append(why);
    return false;
  }
  const TOlderEntry file = OpenOlderFile(older.FileName(), false, target);
  if (file.Usable()) return true;
  if (file.Foreign)
    LogMessage(2, u"Take-over: "_s + file.Refusal);
  else
    problems.append(file.Refusal);
  return false;
}

// The older installation's data folder and, below it, the client's (the
// slot selected on the way when one is given, which makes its folder: so
// only in a data folder found fit). Not usable when what they hold may not
// be taken over into the target; the reason is then added to problems.
TOlderEntry OpenOlderClient(TQZIniFile &older, const TTarget &target, int slot,
                            QStringList &problems) {
  TOlderEntry folder = OpenOlderFolder(older.GetCommonDataDir(), false, target);
  if (folder.Usable()) {
    if (slot >= 0) older.SetAktMandant(slot);
    folder = OpenOlderFolder(older.GetMandantenVerzeichnis(), folder.Private, target);
  }
  if (!folder.Usable()) problems.append(folder.Refusal);
  return folder;
}

void CopyClientProfile(TQZIniFile &older, TQZIniFile &newer, QStringList &problems) {
  QString why;
  TTarget target;
  if (!OpenTarget(QFileInfo(newer.MandantIniFile()->FileName()).absolutePath(), &target, &why)) {
    problems.append(why);
    return;
  }
  const TOlderEntry client = OpenOlderClient(older, target, -1, problems);
  if (!client.Usable()) return;
  const TOlderEntry file =
      OpenOlderFile(older.MandantIniFile()->FileName(), client.Private, target);
  if (!file.Usable() && !file.Missing) {
    problems.append(file.Refusal);
    return;
  }
  CopyClientKeys(older, newer, problems);
  try {
    newer.SetQZUserId(older.GetQZUserId());
  } catch (const EMerowinError &e) {
    problems.append(e.Message());
  }
  const QString stored = older.GetQZPassword();
  if (!stored.isEmpty()) {
    QString password;
    try {
      password = DecodeOldPassword(newer, stored);
    } catch (const std::exception &) {
      // Asked for at the next server operation.
      LogMessage(2, u"Take-over: the stored password could not be decrypted"_s);
      password.clear();
    }
    newer.SetQZPassword(password);
  }
  if (!older.GetQZMultiMandant()) {
    newer.SetQZVersion(601);
    newer.SetQZUpdateAvailable(false);
    newer.SetProgramDir(QDir::cleanPath(QCoreApplication::applicationDirPath()));
  }
}

}  // namespace

QByteArray XXDecodeText(const QString &text) {
  QByteArray out;
  quint32 bits = 0;
  int pending = 0;
  for (const QChar c : text) {
    const char *at =
        c.unicode() < 128 && c.unicode() != 0 ? std::strchr(kXXSet, char(c.unicode())) : nullptr;
    if (!at) break;
    bits = (bits << 6) | quint32(at - kXXSet);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.append(char((bits >> pending) & 0xFF));
      bits &= (1u << pending) - 1;
    }
  }
  return out;
}

QString DecodeOldPassword(const QString &text, const QString &exponent, const QString &modulus) {
  const QByteArray bytes = XXDecodeText(text);
  if (bytes.size() != 64) throw EMerowinError(u"invalid string"_s);
  const TBn d = DecimalNumber(exponent);
  const TBn n = DecimalNumber(modulus);
  if (!d || !n || BN_is_zero(n.get()) || BN_is_one(n.get()))
    throw EMerowinError(u"no key for the previous version's passwords"_s);
  std::unique_ptr<BN_CTX, TBnCtxFree> ctx(BN_CTX_new());
  TBn m(BN_lebin2bn(reinterpret_cast<const unsigned char *>(bytes.constData()), 64, nullptr));
  TBn r(BN_new());
  if (!ctx || !m || !r || BN_mod_exp(r.get(), m.get(), d.get(), n.get(), ctx.get()) != 1)
    throw EMerowinError(u"invalid string"_s);
  const int count = BN_num_bytes(r.get());
  if (count == 0) return {};
  QByteArray produced(count, '\0');
  BN_bn2lebinpad(r.get(), reinterpret_cast<unsigned char *>(produced.data()), count);
  const int drop = quint8(produced.at(count - 1));
  const int keep = count - drop;
  return keep > 0 ? AnsiToString(produced.left(keep)) : QString();
}

QString DecodeOldPassword(const TQZIniFile &ini, const QString &text) {
  return DecodeOldPassword(text, ini.ReadString(u"SYSTEM"_s, u"OldPasswordExponent"_s, QString()),
                           ini.ReadString(u"SYSTEM"_s, u"OldPasswordModulus"_s, QString()));
}

void CopyIniSection(const TQZLayerFile &older, TQZLayerFile &newer, const QString &section) {
  QStringList keys;
  older.ReadSection(section, keys);
  for (const QString &key : keys)
    newer.WriteString(section, key, older.ReadString(section, key, QString()));
}

void CopyClientProfile(TQZIniFile &older, TQZIniFile &newer) {
  QStringList problems;
  CopyClientProfile(older, newer, problems);
  ShowProblems(problems);
}

void MigrateOldProfile(TQZIniFile &newer) {
  if (OlderVersion() <= 0) return;
  QStringList problems;
  try {
    TQZIniFile older(0, ini_Prof_2);
    TTarget data;
    QString why;
    if (!OlderSystemFileMayCome(older, QFileInfo(newer.FileName()).absolutePath(), problems)) {
      ShowProblems(problems);
      return;
    }
    // The data folder before any client's folder is selected (and made) in it.
    if (!OpenTarget(newer.GetCommonDataDir(), &data, &why)) {
      problems.append(why);
    } else if (const TOlderEntry common = OpenOlderFolder(older.GetCommonDataDir(), false, data);
               !common.Usable()) {
      problems.append(common.Refusal);
    } else if (older.GetQZMultiMandant()) {
      CopyIniSection(older, newer, u"QuazelProf"_s);
      newer.SetQZMultiMandant(true);
      // The client list slot by slot: a short name that cannot name a
      // folder stays out of it.
      QList<TMandantEntry> clients;
      older.GetMandanten(clients);
      TQZIniFile second(0, ini_Prof_3);
      for (const TMandantEntry &client : clients) {
        if (!IsValidMandantName(client.Text)) {
          problems.append(LangStr(kBadClientName).arg(client.Text));
          continue;
        }
        try {
          newer.SetMandantKurzname(client.Number, client.Text);
          older.SetAktMandant(client.Number);
          second.SetAktMandant(client.Number);
          CopyClientProfile(older, second, problems);
        } catch (const EMerowinError &e) {
          problems.append(LangStr(kClientFailed).arg(client.Text, e.Message()));
        }
      }
    } else {
      CopyClientProfile(older, newer, problems);
    }
  } catch (const EIniFileException &e) {
    // The older data folder refused: named with the rest.
    problems.append(e.Message());
  } catch (const std::exception &e) {
    LogMessage(3, u"Take-over of the previous version ended: "_s + QString::fromUtf8(e.what()));
  }
  ShowProblems(problems);
}

bool CopyFolder(const QString &source, const QString &targetFolder, QString *error) {
  TTarget target;
  QString why;
  bool missing = false;
  const bool ok = OpenTarget(targetFolder, &target, &why) &&
                  CopyOlderFolder(source, false, target, &why, &missing);
  if (!ok && error) *error = why;
  return ok;
}

bool CopyOldClientData(TQZIniFile &older, TQZIniFile &newer, QStringList &problems) {
  TTarget target;
  QString why;
  if (!OpenTarget(newer.GetMandantenVerzeichnis(), &target, &why)) {
    problems.append(why);
    return false;
  }
  const TOlderEntry client = OpenOlderClient(older, target, -1, problems);
  if (!client.Usable()) return false;
  const QString from = older.GetQZPDatabase();
  const TOlderEntry database = OpenOlderFile(from, client.Private, target);
  if (!database.Usable()) {
    problems.append(database.Refusal);
    return false;
  }
  // Only SQLite files can be opened here; an Access file stays behind.
  char header[16] = {};
  if (::pread(database.Fd.get(), header, sizeof header, 0) != ssize_t(sizeof header) ||
      QByteArray(header, sizeof header) != QByteArray("SQLite format 3\0", 16)) {
    problems.append(LangStr(kNoSqlite).arg(from));
    return false;
  }
  why = CopyOpenedFile(database.Fd.get(), target.Fd.get(), target.Path,
                       QFileInfo(newer.GetQZPDatabase()).fileName());
  if (!why.isEmpty()) {
    problems.append(why);
    return false;
  }
  // The journals lie in the older program's folder: looked at (and made
  // there) only when that folder is fit.
  const TOlderEntry program = OpenOlderFolder(older.GetProgramDir(), false, target);
  if (!program.Usable() && !program.Missing) problems.append(program.Refusal);
  const std::pair<QString (TQZIniFile::*)() const, bool> folders[] = {
      {&TQZIniFile::GetAufVerz, client.Private},
      {&TQZIniFile::GetFilVerz, client.Private},
      {program.Usable() ? &TQZIniFile::GetProtVerz : nullptr, program.Private},
      {&TQZIniFile::GetSMSVerz, client.Private}};
  for (const auto &[folderOf, inPrivate] : folders) {
    if (!folderOf) continue;
    try {
      bool missing = false;
      if (!CopyOlderFolder((older.*folderOf)(), inPrivate, target, &why, &missing) && !missing)
        problems.append(why);
    } catch (const EIniFileException &e) {
      problems.append(e.Message());
    }
  }
  return true;
}

bool AskTakeOverOldData(TQZIniFile &older, TQZIniFile &newer) {
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(kAskTakeOver)) != IDYES) return false;
  QStringList problems;
  bool result = false;
  if (CopyOldClientData(older, newer, problems)) {
    CopyClientProfile(older, newer, problems);
    result = true;
  } else {
    platform::RemoveFileInFolder(newer.GetQZPDatabase());
  }
  ShowProblems(problems);
  return result;
}

bool CopyOldDatabase(TQZIniFile &newer) {
  // Without an older installation nothing is looked at (or created).
  if (OlderVersion() <= 0) return false;
  QStringList problems;
  try {
    TQZIniFile older(0, ini_Prof_2);
    if (!OlderSystemFileMayCome(older, newer.GetMandantenVerzeichnis(), problems)) {
      ShowProblems(problems);
      return false;
    }
    int slot = -1;
    if (newer.GetAktMandant() >= 1) {
      slot = older.FindMandant(newer.GetMandantKurzname(newer.GetAktMandant()));
      if (slot < 1) return false;
    }
    TTarget target;
    QString why;
    if (!OpenTarget(newer.GetMandantenVerzeichnis(), &target, &why)) {
      problems.append(why);
    } else if (OpenOlderClient(older, target, slot, problems).Usable()) {
      if (!QFileInfo::exists(older.GetQZPDatabase())) return false;
      return AskTakeOverOldData(older, newer);
    }
  } catch (const EIniFileException &e) {
    problems.append(e.Message());
  } catch (const std::exception &e) {
    LogMessage(3, u"Take-over of the previous database ended: "_s + QString::fromUtf8(e.what()));
  }
  ShowProblems(problems);
  return false;
}
