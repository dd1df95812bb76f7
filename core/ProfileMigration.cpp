#include "core/ProfileMigration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <openssl/bn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/AnsiText.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"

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
const TLangText kCopyFailed = {u"%1 konnte nicht kopiert werden: %2"_s,
                               u"%1 could not be copied: %2"_s, u"No se pudo copiar %1: %2"_s};

const TLangText kForeign = {u"%1 gehört einem anderen Benutzer"_s,
                            u"%1 belongs to another user"_s, u"%1 pertenece a otro usuario"_s};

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

QString SysError() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

// True when the file (folder, link) is there and another account may have
// put it there: only root's, the user's own and those of the group sharing
// the machine-wide root are taken over, and none that every account may
// change.
bool ForeignFile(const QString &path) {
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWOTH)) return true;
  if (st.st_uid == 0 || st.st_uid == ::geteuid()) return false;
  const QString machine = platform::MachineDataDir();
  struct stat shared {};
  return !(platform::IsSharedFolder(machine) &&
           ::stat(Native(machine).constData(), &shared) == 0 && st.st_gid == shared.st_gid);
}

// A file copied whole: under a temporary name, then renamed into place.
bool CopyFileWhole(const QString &source, const QString &target, mode_t mode, QString *error) {
  const QString temp = target + u".merowin-copy"_s;
  const int in = ::open(Native(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    if (error) *error = LangStr(kCopyFailed).arg(source, SysError());
    return false;
  }
  ::unlink(Native(temp).constData());
  // Into a shared folder the copy is the group's.
  const QString folder = QFileInfo(target).absolutePath();
  if (platform::IsSharedFolder(folder)) mode = platform::NewFileMode(folder);
  const int out = ::open(Native(temp).constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (out >= 0 && platform::IsSharedFolder(folder)) ::fchmod(out, mode & 0777);
  bool ok = out >= 0;
  std::vector<char> buffer(1 << 16);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  const QString reason = ok ? QString() : SysError();
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (ok && ::rename(Native(temp).constData(), Native(target).constData()) != 0) ok = false;
  if (!ok) {
    if (error) *error = LangStr(kCopyFailed).arg(source, reason.isEmpty() ? SysError() : reason);
    ::unlink(Native(temp).constData());
  }
  return ok;
}

bool CopyTree(const QString &source, const QString &target, QString *error) {
  if (ForeignFile(source)) {
    if (error) *error = LangStr(kForeign).arg(source);
    return false;
  }
  struct stat st {};
  if (::lstat(Native(source).constData(), &st) != 0) {
    if (error) *error = LangStr(kCopyFailed).arg(source, SysError());
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    QByteArray link(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(Native(source).constData(), link.data(), size_t(link.size()));
    if (n < 0 || n > PATH_MAX) {
      if (error) *error = LangStr(kCopyFailed).arg(source, SysError());
      return false;
    }
    link.truncate(n);
    ::unlink(Native(target).constData());
    if (::symlink(link.constData(), Native(target).constData()) != 0) {
      if (error) *error = LangStr(kCopyFailed).arg(source, SysError());
      return false;
    }
    return true;
  }
  if (S_ISREG(st.st_mode)) return CopyFileWhole(source, target, st.st_mode, error);
  if (!S_ISDIR(st.st_mode)) {
    if (error)
      *error = LangStr(kCopyFailed).arg(source, QString::fromLocal8Bit(std::strerror(EINVAL)));
    return false;
  }
  if (::mkdir(Native(target).constData(), st.st_mode & 0777) == 0) {
    if (platform::IsSharedFolder(QFileInfo(target).absolutePath()))
      ::chmod(Native(target).constData(), 02770);
  } else if (errno != EEXIST) {
    if (error) *error = LangStr(kCopyFailed).arg(source, SysError());
    return false;
  }
  bool ok = true;
  const QStringList names = QDir(source).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString &name : names) {
    QString one;
    if (!CopyTree(source + u'/' + name, target + u'/' + name, &one)) {
      if (ok && error) *error = one;
      ok = false;
    }
  }
  return ok;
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

void CopyClientProfile(TQZIniFile &older, TQZIniFile &newer, QStringList &problems) {
  if (ForeignFile(older.MandantIniFile()->FileName())) {
    problems.append(LangStr(kForeign).arg(older.MandantIniFile()->FileName()));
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
  QStringList problems;
  try {
    TQZIniFile older(0, ini_Prof_2);
    if (ForeignFile(older.FileName())) {
      LogMessage(2, u"Take-over: "_s + LangStr(kForeign).arg(older.FileName()));
      return;
    }
    if (older.GetQZVersion() <= 0) return;
    if (older.GetQZMultiMandant()) {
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
  } catch (const std::exception &e) {
    LogMessage(3, u"Take-over of the previous version ended: "_s + QString::fromUtf8(e.what()));
  }
  ShowProblems(problems);
}

bool CopyFolder(const QString &source, const QString &targetFolder, QString *error) {
  const QString name = QFileInfo(QDir::cleanPath(source)).fileName();
  if (name.isEmpty()) {
    if (error)
      *error = LangStr(kCopyFailed).arg(source, QString::fromLocal8Bit(std::strerror(EINVAL)));
    return false;
  }
  return CopyTree(QDir::cleanPath(source), QDir::cleanPath(targetFolder) + u'/' + name, error);
}

bool CopyOldClientData(TQZIniFile &older, TQZIniFile &newer, QStringList &problems) {
  const QString from = older.GetQZPDatabase();
  if (ForeignFile(from)) {
    problems.append(LangStr(kForeign).arg(from));
    return false;
  }
  // Only SQLite files can be opened here; an Access file stays behind.
  QFile probe(from);
  if (!probe.open(QIODevice::ReadOnly) || probe.read(16) != QByteArray("SQLite format 3\0", 16)) {
    problems.append(LangStr(kNoSqlite).arg(from));
    return false;
  }
  probe.close();
  QString error;
  if (!CopyFileWhole(from, newer.GetQZPDatabase(), 0644, &error)) {
    problems.append(error);
    return false;
  }
  const QString target = newer.GetMandantenVerzeichnis();
  for (const QString &folder :
       {older.GetAufVerz(), older.GetFilVerz(), older.GetProtVerz(), older.GetSMSVerz()}) {
    if (!QFileInfo(folder).isDir()) continue;
    if (!CopyFolder(folder, target, &error)) problems.append(error);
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
    QFile::remove(newer.GetQZPDatabase());
  }
  ShowProblems(problems);
  return result;
}

bool CopyOldDatabase(TQZIniFile &newer) {
  try {
    TQZIniFile older(0, ini_Prof_2);
    if (ForeignFile(older.FileName())) {
      LogMessage(2, u"Take-over: "_s + LangStr(kForeign).arg(older.FileName()));
      return false;
    }
    // Without an older installation nothing is looked at (or created).
    if (older.GetQZVersion() <= 0) return false;
    if (newer.GetAktMandant() >= 1) {
      const int slot = older.FindMandant(newer.GetMandantKurzname(newer.GetAktMandant()));
      if (slot < 1) return false;
      older.SetAktMandant(slot);
    }
    if (!QFileInfo::exists(older.GetQZPDatabase())) return false;
    return AskTakeOverOldData(older, newer);
  } catch (const std::exception &e) {
    LogMessage(3, u"Take-over of the previous database ended: "_s + QString::fromUtf8(e.what()));
    return false;
  }
}
