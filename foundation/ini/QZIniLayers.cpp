// The layer classes and their keys (see IniKeys.h for the plain keys).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/Scrambler.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

// Each of these holds one text per supported language; LangStr picks the one for the current
// language, as GetPersonalisierung does for its default field title.
const TLangText kFaxToPrefixDefault = {u"</faxnr:"_s, u"</faxto:"_s, u"</nrfax:"_s};
const TLangText kSubjectPrefixDefault = {u"</betreff:"_s, u"</reference:"_s, u"</asunto:"_s};
const TLangText kFormularPrefixDefault = {u"</formular:"_s, u"</form:"_s, u"</formulario:"_s};
const TLangText kPersonalisierungDefault = {u"Feld"_s, u"Field"_s, u"Campo"_s};

// When false, GetProgramDir returns an empty string instead of the platform program folder if no
// usable folder is stored.
bool QZIniProgramDirHasDefault = true;

QString DefaultServerHost() {
  return u"soap.merowin.de"_s;
}

// Only three exact language and territory pairs give a code. Any other pair gives an empty string,
// for example German in Austria or English in Britain.
QString GetCountryCode(const QLocale &locale) {
  if (locale.language() == QLocale::German && locale.territory() == QLocale::Germany)
    return u"DE"_s;
  if (locale.language() == QLocale::Spanish && locale.territory() == QLocale::Spain) return u"ES"_s;
  if (locale.language() == QLocale::English && locale.territory() == QLocale::UnitedStates)
    return u"US"_s;
  return QString();
}

QString GetCountryCode() {
  return GetCountryCode(QLocale::system());
}

// Rejects the empty name and the two relative entries. It then accepts only letters, combining
// marks, decimal digits, blank, underscore, hyphen and dot, so a separator such as '/' or '\' or a
// ':' fails through the default branch. For example "Müller 2" passes and "a/b" fails.
bool IsValidPathName(const QString &name) {
  if (name.isEmpty() || name == u"."_s || name == u".."_s) return false;
  // The limit counts UTF-8 bytes, not characters, so a 'ü' costs two bytes.
  if (name.toUtf8().size() > kMaxPathNameBytes) return false;
  // Walking UCS-4 code points judges a character outside the basic plane as one letter, not as two
  // surrogate halves that would fall into the default case.
  for (const char32_t c : name.toUcs4()) {
    if (c == U' ' || c == U'_' || c == U'-' || c == U'.') continue;
    switch (QChar::category(c)) {
      case QChar::Letter_Uppercase:
      case QChar::Letter_Lowercase:
      case QChar::Letter_Titlecase:
      case QChar::Letter_Modifier:
      case QChar::Letter_Other:
      // A decomposed umlaut is a letter and a combining mark.
      case QChar::Mark_NonSpacing:
      case QChar::Mark_SpacingCombining:
      case QChar::Number_DecimalDigit:
        continue;
      default:
        return false;
    }
  }
  return true;
}

static const QStringList &SharedDataNames() {
  // The folders and files that the program and older installations keep
  // directly in the common data folder, shared by every client (and, in
  // single-client operation, the client's own places). A client folder of
  // one of these names would mix a client's data with them, and deleting the
  // client would delete them.
  static const QStringList names = {u"LogFiles"_s,
                                    u"Filter"_s,
                                    u"Formulare"_s,
                                    u"FaxSend"_s,
                                    u"FaxReceive"_s,
                                    u"PERSONALISIERUNG"_s,
                                    u"FAXEMPFANG"_s,
                                    u"Aufträge"_s,
                                    u"Protokolle"_s,
                                    u"Daten"_s,
                                    u"SMS"_s,
                                    u"Merowin.ini"_s,
                                    u"Solvane.ini"_s,
                                    u"Quazel.ini"_s,
                                    u"Merowin.mdb"_s,
                                    u"Merowin.mdb-wal"_s,
                                    u"Merowin.mdb-shm"_s,
                                    u"Merowin.mdb-journal"_s,
                                    u"QuazelProf.mdb"_s,
                                    u"QuazelLumo.mdb"_s,
                                    u"Solvane.mdb"_s,
                                    u"QZPUpdate.zip"_s,
                                    u"QZEUpdate.zip"_s,
                                    u"Quazel.jrn"_s,
                                    u"Quazel.adr"_s,
                                    u"Quazel.grp"_s,
                                    u"Quazel.mbs"_s,
                                    u"Quazel.frm"_s,
                                    u"Quazel.arc"_s};
  return names;
}

// Each call normalizes both sides, so "Aufträge" written with a decomposed umlaut still matches
// the listed name.
bool IsSharedDataName(const QString &name) {
  // Compared without case and in one normal form: the folder may lie on a
  // file system that ignores either.
  const QString wanted = name.normalized(QString::NormalizationForm_C);
  for (const QString &shared : SharedDataNames())
    if (wanted.compare(shared.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

// A client name must be usable as a single folder name and must not collide with any name shared
// in the common data folder.
bool IsValidMandantName(const QString &name) {
  return IsValidPathName(name) && !IsSharedDataName(name);
}

namespace {

// GetQZUserId uses this to drop an unscrambled id with a CR, LF or NUL before the id is written
// back as a value.
bool HasLineBreakOrNul(const QString &text) {
  for (QChar c : text)
    if (c == u'\r' || c == u'\n' || c == QChar(0)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- TQZLayerFile

TQZLayerFile::TQZLayerFile(const QString &fileName, TiniContext context)
    : TIniFile(fileName), FIniContext(context) {}

// Without a linked system layer the default key is used. A value scrambled under one key reads
// back correctly only under the same key.
QString TQZLayerFile::ScrambleKey() const {
  return FSystem ? FSystem->GetScrambleKey() : DefaultScrambleKey();
}

// A missing key returns def untouched rather than unscrambling it. A present but empty value is
// still passed through UnscrambleSetting.
QString TQZLayerFile::ReadScrambled(const QString &section, const QString &key,
                                    const QString &def) const {
  const auto stored = Load().Value(section, key);
  if (!stored) return def;
  return UnscrambleSetting(*stored, ScrambleKey());
}

void TQZLayerFile::WriteScrambled(const QString &section, const QString &key,
                                  const QString &value) {
  // Writes the scrambled text under the key chosen by ScrambleKey at the moment of writing.
  WriteString(section, key, ScrambleSetting(value, ScrambleKey()));
}

// The plain keys of the tables.
#define MEROWIN_DEFINE_KEY(Cls, Name, Type, Section, Key, Default)            \
  IniType_##Type Cls::Get##Name() const {                                     \
    return Read##Type(QStringLiteral(Section), QStringLiteral(Key), Default); \
  }                                                                           \
  void Cls::Set##Name(const IniType_##Type &Value) {                          \
    Write##Type(QStringLiteral(Section), QStringLiteral(Key), Value);         \
  }
// Same as the macro above but emits only the getter, for keys that are read-only.
#define MEROWIN_DEFINE_KEY_RO(Cls, Name, Type, Section, Key, Default)         \
  IniType_##Type Cls::Get##Name() const {                                     \
    return Read##Type(QStringLiteral(Section), QStringLiteral(Key), Default); \
  }
// ByContext chooses between the two section names and the two key names by the file's context, so
// one table entry serves both families.
#define MEROWIN_DEFINE_KEY_CTX(Cls, Name, Type, Section, Key, LumoSection, LumoKey, Default) \
  IniType_##Type Cls::Get##Name() const {                                                    \
    return Read##Type(ByContext(Section, LumoSection), ByContext(Key, LumoKey), Default);    \
  }                                                                                          \
  void Cls::Set##Name(const IniType_##Type &Value) {                                         \
    Write##Type(ByContext(Section, LumoSection), ByContext(Key, LumoKey), Value);            \
  }

// Each table below is expanded once per key into a getter, and a setter unless read-only. Every
// call reads or writes the file through the typed Read/Write methods with the literal default.
#define SYS_KEY(...) MEROWIN_DEFINE_KEY(TQZSysIniFile, __VA_ARGS__)
#define SYS_KEY_RO(...) MEROWIN_DEFINE_KEY_RO(TQZSysIniFile, __VA_ARGS__)
#define SYS_KEY_CTX(...) MEROWIN_DEFINE_KEY_CTX(TQZSysIniFile, __VA_ARGS__)
MEROWIN_SYSTEM_KEYS(SYS_KEY, SYS_KEY_RO, SYS_KEY_CTX)

#define MANDANT_KEY(...) MEROWIN_DEFINE_KEY(TQZMandantIniFile, __VA_ARGS__)
#define MANDANT_KEY_RO(...) MEROWIN_DEFINE_KEY_RO(TQZMandantIniFile, __VA_ARGS__)
#define MANDANT_KEY_CTX(...) MEROWIN_DEFINE_KEY_CTX(TQZMandantIniFile, __VA_ARGS__)
MEROWIN_MANDANT_KEYS(MANDANT_KEY, MANDANT_KEY_RO, MANDANT_KEY_CTX)

#define USER_KEY(...) MEROWIN_DEFINE_KEY(TQZUserIniFile, __VA_ARGS__)
#define USER_KEY_RO(...) MEROWIN_DEFINE_KEY_RO(TQZUserIniFile, __VA_ARGS__)
#define USER_KEY_CTX(...) MEROWIN_DEFINE_KEY_CTX(TQZUserIniFile, __VA_ARGS__)
MEROWIN_USER_KEYS(USER_KEY, USER_KEY_RO, USER_KEY_CTX)

// ------------------------------------------------------------ TQZCommonIniFile

namespace {

// Builds the slot key, for example index 7 gives "Mandant7KdNr".
QString SlotKey(int index) {
  return QStringLiteral("Mandant%1KdNr").arg(index);
}

// Applied only on the write path. Getters and DeleteMandant accept any index and simply find no
// key outside the range.
void CheckSlot(const QString &file, int index) {
  if (index < 1 || index > TQZCommonIniFile::MaxMandanten)
    throw EIniFileException(
        QStringLiteral("Client slot %1 is outside 1 to 999 (\"%2\")").arg(index).arg(file));
}

// Throws with the reason, for the same two conditions that IsValidMandantName checks.
void CheckShortName(const QString &file, const QString &name) {
  if (!IsValidPathName(name))
    throw EIniFileException(
        QStringLiteral("Invalid client short name \"%1\" (one folder name of at most %2 bytes: "
                       "letters, digits, blanks, \"_\", \"-\" and \".\"; \"%3\")")
            .arg(name)
            .arg(kMaxPathNameBytes)
            .arg(file));
  if (IsSharedDataName(name))
    throw EIniFileException(
        QStringLiteral(
            "The client short name \"%1\" is a shared folder of the data folder (\"%2\")")
            .arg(name, file));
}

// Holds the client slot keys and, in the ini_Prof_2 context, the multi-client "Modus" flag.
const QString kMulti = u"MULTI"_s;

}  // namespace

TQZCommonIniFile::TQZCommonIniFile(const QString &fileName, TiniContext context)
    : TQZLayerFile(fileName, context) {}

// No slot check: an index without a stored key returns an empty string.
QString TQZCommonIniFile::GetMandantKurzname(int Index) const {
  return ReadString(kMulti, SlotKey(Index), QString());
}

// An empty value removes the key, so the slot reads as free for CreateMandant and is skipped by
// GetMandanten.
void TQZCommonIniFile::SetMandantKurzname(int Index, const QString &Value) {
  CheckSlot(FileName(), Index);
  if (Value.isEmpty()) {
    DeleteKey(kMulti, SlotKey(Index));
    return;
  }
  // The name is checked only after the slot, so an out-of-range slot is reported first.
  CheckShortName(FileName(), Value);
  WriteString(kMulti, SlotKey(Index), Value);
}

// Loads the document once and scans slots in ascending order, returning the lowest slot whose
// value equals KdNr exactly, or 0. Because an absent key reads as empty, an empty KdNr matches the
// first free slot.
int TQZCommonIniFile::FindMandant(const QString &KdNr) const {
  const TIniDocument doc = Load();
  for (int n = 1; n <= MaxMandanten; ++n)
    if (doc.Value(kMulti, SlotKey(n)).value_or(QString()) == KdNr) return n;
  return 0;
}

// The name is validated before the file is locked. The code does not look for an existing slot
// with the same name, so calling it twice for one name takes two slots.
int TQZCommonIniFile::CreateMandant(const QString &KdNr) {
  CheckShortName(FileName(), KdNr);
  int slot = 0;
  // Finding the free slot and taking it is one change of the file, so two
  // processes never take the same slot.
  Modify([&](TIniDocument &doc) {
    // Reset inside the change, so slot ends up non-zero only when this document had a free slot
    // that was taken.
    slot = 0;
    for (int n = 1; n <= MaxMandanten; ++n) {
      if (doc.Value(kMulti, SlotKey(n)).value_or(QString()).isEmpty()) {
        doc.SetValue(kMulti, SlotKey(n), KdNr);
        slot = n;
        return;
      }
    }
  });
  // 0 means every slot from 1 to MaxMandanten was taken and nothing was written.
  return slot;
}

// Removes only the slot key. The client's folders and files are left as they are.
void TQZCommonIniFile::DeleteMandant(int MandantenNr) {
  DeleteKey(kMulti, SlotKey(MandantenNr));
}

// Clears the list first, then appends each non-empty slot in slot order with its number. Gaps are
// kept as gaps, so slot numbers need not be consecutive. Returns the resulting count.
int TQZCommonIniFile::GetMandanten(QList<TMandantEntry> &Mandanten) const {
  Mandanten.clear();
  const TIniDocument doc = Load();
  for (int n = 1; n <= MaxMandanten; ++n) {
    const QString name = doc.Value(kMulti, SlotKey(n)).value_or(QString());
    if (!name.isEmpty()) Mandanten.append({name, n});
  }
  return int(Mandanten.size());
}

// Each context reads its own key. WriteMultiMandant writes only MultiMandant in the section
// ByContext chooses, so in ini_Prof_2 the MULTI/Modus flag read here is not the one the setter
// writes.
bool TQZCommonIniFile::ReadMultiMandant() const {
  switch (FIniContext) {
    case ini_Prof_2:
      return ReadBool(kMulti, u"Modus"_s, false);
    case ini_Prof_3:
      return ReadBool(u"QuazelProf"_s, u"MultiMandant"_s, false);
    default:
      return ReadBool(u"QuazelLumo"_s, u"MultiMandant"_s, false);
  }
}

void TQZCommonIniFile::WriteMultiMandant(bool Value) {
  WriteBool(ByContext("QuazelProf", "QuazelLumo"), u"MultiMandant"_s, Value);
}

// ------------------------------------------------------------- TQZSysIniFile

namespace {

// Section of the system file that names the program, common data and user data folders.
const QString kFolders = u"VERZEICHNISSE"_s;

// A stored program folder is taken when only root and the user can change
// it (programs are started from there), or when it is not there (yet).
bool ProgramFolderOfTheInstallation(const QString &dir) {
  // errno is read right after the failed open, before any other call can change it. A missing path
  // or a non-folder component counts as acceptable.
  const platform::UniqueFd fd(platform::OpenFolderForStat(dir));
  if (!fd.valid()) return errno == ENOENT || errno == ENOTDIR;
  return platform::OnlyRootOrUserChange(fd.get());
}

// Adds a slash only when the base has none: "/opt/a/" with "b" and "/opt/a" with "b" both give
// "/opt/a/b". An empty base gives "/b".
QString Join(const QString &base, const QString &name) {
  if (base.endsWith(u'/')) return base + name;
  return base + u'/' + name;
}

// Keeps at least one character, so "/" stays "/" while "/data//" becomes "/data".
QString WithoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}

// The all-users application data folder \ product.
QString CommonAppDataFolder(const QString &product) {
  // One product name keeps its data directly in the machine data folder; the others use a
  // subfolder named after the product.
  if (product == u"Merowin"_s) return platform::MachineDataDir();
  return platform::MachineDataDir() + u'/' + product;
}

// The user's application data folder \ product.
QString UserAppDataFolder(const QString &product) {
  // Same rule as CommonAppDataFolder, applied to the user's data folder.
  if (product == u"Merowin"_s) return platform::UserDataDir();
  return platform::UserDataDir() + u'/' + product;
}

}  // namespace

// The system layer is linked before the common file exists, so the common layer scrambles with
// this file's key. In the *_3 contexts the common file has this file's name inside the common data
// folder. GetCommonDataDir ends with '/' there, so plain concatenation works, and it may create
// that folder or throw from the constructor. In the other contexts the common file is this same
// file.
TQZSysIniFile::TQZSysIniFile(const QString &fileName, TiniContext context)
    : TQZLayerFile(fileName, context) {
  LinkSystemLayer(this);
  QString commonName = fileName;
  if (context == ini_LUMO_3 || context == ini_Prof_3)
    commonName = GetCommonDataDir() + QFileInfo(fileName).fileName();
  FCommonIniFile = std::make_unique<TQZCommonIniFile>(commonName, context);
  FCommonIniFile->LinkSystemLayer(this);
}

TQZSysIniFile::~TQZSysIniFile() = default;

// The product name selects the ini base name and the default data folders, so changing it moves
// every default path.
QString TQZSysIniFile::ProductName() const {
  switch (FIniContext) {
    case ini_LUMO_3:
      return u"Solvane"_s;
    case ini_Prof_3:
      return u"Merowin"_s;
    default:
      return u"Quazel"_s;
  }
}

QString TQZSysIniFile::BaseName() const {
  return ProductName() + u".ini"_s;
}

// Client slots live in the common file, not in this one.
QString TQZSysIniFile::GetMandantKurzname(int Index) const {
  return FCommonIniFile->GetMandantKurzname(Index);
}

void TQZSysIniFile::SetMandantKurzname(int Index, const QString &Value) {
  FCommonIniFile->SetMandantKurzname(Index, Value);
}

// Stored unchecked. GetCommonDataDir judges the folder each time it is read.
void TQZSysIniFile::SetCommonDataDir(const QString &Value) {
  WriteString(kFolders, u"Common Data"_s, Value);
}

// An empty base returns "/name" without making or checking anything. Otherwise the folder is
// opened or made. A link in the way (ELOOP) throws, and an opened folder that fails the trust
// check throws with its owner details from fstat. Any other failure to open returns the path
// unchanged.
QString TQZSysIniFile::SubFolder(const QString &base, const QString &name) {
  const QString path = Join(base, name);
  if (base.isEmpty()) return path;
  // Nothing of this user's is written into another user's folder, or
  // through a link another account could have placed.
  const platform::UniqueFd fd(platform::OpenOrMakeFolder(path));
  if (!fd.valid() && errno == ELOOP) throw EIniFileException(FileErrorText(path, ELOOP));
  struct stat st;
  if (fd.valid() && !platform::IsTrustedFolderAt(fd.get()) && ::fstat(fd.get(), &st) == 0)
    throw EIniFileException(ForeignFolderText(path, st));
  return path;
}

// A stored folder that fails the installation check is logged and dropped. The platform program
// folder is then used only when QZIniProgramDirHasDefault is set, and the result has no trailing
// slash.
QString TQZSysIniFile::GetProgramDir() const {
  QString dir = ReadString(kFolders, u"Programm-Verzeichnis"_s, QString());
  if (!dir.isEmpty() && !ProgramFolderOfTheInstallation(dir)) {
    // Programs are started from there: none that another user put there.
    LogMessage(2, u"The program folder %1 belongs to another user, others may change it, or a "
                  u"link another account may have placed stands on its way; it is not used"_s
                      .arg(dir));
    dir.clear();
  }
  if (dir.isEmpty() && QZIniProgramDirHasDefault) dir = platform::ProgramDir();
  return WithoutTrailingSlash(dir);
}

void TQZSysIniFile::SetProgramDir(const QString &Value) {
  WriteString(kFolders, u"Programm-Verzeichnis"_s, Value);
}

// The stored value with no check and no default, only trailing slashes removed.
QString TQZSysIniFile::GetProgramDirRaw() const {
  return WithoutTrailingSlash(ReadString(kFolders, u"Programm-Verzeichnis"_s, QString()));
}

namespace {

// The *_2 contexts are the older installation layouts.
bool LegacyContext(TiniContext context) {
  return context == ini_LUMO_2 || context == ini_Prof_2;
}

// The common data folder when the system layer names none.
QString DefaultCommonDataDir(TiniContext context, const QString &product) {
  return WithoutTrailingSlash(LegacyContext(context) ? platform::MachineDataDir() + u"/Velmora"_s
                                                     : CommonAppDataFolder(product));
}

// The common data folder a system layer names, or its default; nothing is made.
QString CommonDataDirNamed(const TIniFile &system, TiniContext context, const QString &product) {
  const QString dir = system.ReadString(kFolders, u"Common Data"_s, QString());
  return dir.isEmpty() ? DefaultCommonDataDir(context, product) : WithoutTrailingSlash(dir);
}

}  // namespace

// Reads the language from the user file in the current user's data folder through a fresh object
// with no system layer linked. GetSprache falls back to the system language when the stored value
// is out of range.
std::int32_t ElevatedCopyLanguage() {
  const TQZUserIniFile own(Join(UserAppDataFolder(u"Merowin"_s), u"Merowin.ini"_s), ini_Prof_3);
  return own.GetSprache();
}

// Three cases are handled. An older layout naming its own folder only has that folder opened
// without following links and returns it unmade and without a slash. A newer layout naming a
// folder falls back to the default unless the group check takes it. Every other case makes sure
// the folder exists, registers a non-default folder as a program folder, and returns it with a
// trailing '/' except in older layouts.
QString TQZSysIniFile::GetCommonDataDir() const {
  const bool legacy = LegacyContext(FIniContext);
  QString dir = CommonDataDirNamed(*this, FIniContext, ProductName());
  const QString fallback = DefaultCommonDataDir(FIniContext, ProductName());
  if (legacy && dir != fallback) {
    // The older installation's folder, named in a file the members share:
    // only read (by the take-over), so never made, and reached by the
    // program's rule for links, or refused with the reason.
    const platform::UniqueFd named(platform::OpenFolderNoFollow(dir));
    // errno still holds the failure of the open just above.
    if (!named.valid()) throw EIniFileException(FileErrorText(dir, errno));
    return dir;
  }
  if (dir != fallback) {
    // A folder named in the file the members share: what every member
    // writes goes there, so it must be the members' (or this user's own).
    // The start tells the user why it is not (RefusedCommonDataText).
    const platform::TDataFolderVerdict verdict = platform::JudgeGroupDataFolder(dir);
    if (verdict.Kind != platform::TDataFolderVerdict::Taken) {
      LogMessage(2, u"The common data folder %1 is not used: %2; the default is used"_s.arg(
                        dir, verdict.Why));
      dir = fallback;
    }
  }
  // Creation failure throws, so callers never receive a path that does not exist.
  if (!platform::EnsureDir(dir)) throw EIniFileException(FileErrorText(dir, errno));
  if (dir != fallback) platform::AddProgramFolder(dir);
  // Newer contexts get a trailing slash because callers, such as the constructor, append a file
  // name directly.
  return legacy ? dir : dir + u'/';
}

QString TQZSysIniFile::GetCommonDataDirNamed() const {
  return CommonDataDirNamed(*this, FIniContext, ProductName());
}

// Starts from the stored folder, or the product folder under the user's data folder. Shared
// profile names in the path are replaced by the current user name, so a stored ".../All Users/..."
// becomes that user's folder. A non-default folder that cannot be made private to this user is
// replaced by the default.
QString TQZSysIniFile::GetUserDataDir() const {
  QString dir = ReadString(kFolders, u"User Data"_s, QString());
  if (dir.isEmpty()) dir = UserAppDataFolder(ProductName());
  dir = WithoutTrailingSlash(dir);
  const QString user = GetWindowsUserName();
  for (const QString &profile :
       {u"All Users"_s, u"Default User"_s, u"NetShowServices"_s, u"LocalService"_s})
    dir = StrReplaceAllText(dir, profile, user);
  const QString fallback = WithoutTrailingSlash(UserAppDataFolder(ProductName()));
  QString why;
  if (dir != fallback && !platform::MakeOwnPrivateFolder(dir, &why)) {
    // The user's settings and pending printouts go there: only where no
    // other account can read or move them.
    LogMessage(2, u"The user data folder %1 is not used: %2; the default is used"_s.arg(dir, why));
    dir = fallback;
  }
  // The result is not checked; a failure surfaces later when files are written there.
  platform::EnsureDir(dir);
  // The default folder as an older version made it, with the umask.
  if (dir == fallback)
    platform::CloseOwnFolder(dir);
  else
    platform::AddProgramFolder(dir);
  return dir;
}

// Stored in seconds and returned in milliseconds, 60 s by default giving 60000. The 64-bit product
// is clamped, so 3,000,000 s gives INT_MAX instead of wrapping.
int TQZSysIniFile::GetQZTimeOut() const {
  const qint64 seconds =
      ReadInteger(ByContext("QuazelProf", "QuazelLumo"), ByContext("TimeOut", "QZETimeout"), 60);
  return int(std::clamp<qint64>(seconds * 1000, INT_MIN, INT_MAX));
}

// Milliseconds in, whole seconds stored, truncated: 2500 stores 2, and 999, 0 or any negative
// value stores 1.
void TQZSysIniFile::SetQZTimeOut(int Value) {
  // Zero seconds would make every server call fail at once.
  const int seconds = Value < 1000 ? 1 : Value / 1000;
  WriteInteger(ByContext("QuazelProf", "QuazelLumo"), ByContext("TimeOut", "QZETimeout"), seconds);
}

// In ini_Prof_2 this reads MAIN/Versions-Nummer, a key the setter never writes. Every other
// context reads the key the setter writes.
int TQZSysIniFile::GetQZVersion() const {
  if (FIniContext == ini_Prof_2) return ReadInteger(u"MAIN"_s, u"Versions-Nummer"_s, 0);
  return ReadInteger(ByContext("QuazelProf", "QuazelLumo"), u"Version"_s, 0);
}

void TQZSysIniFile::SetQZVersion(int Value) {
  WriteInteger(ByContext("QuazelProf", "QuazelLumo"), u"Version"_s, Value);
}

QString TQZSysIniFile::GetQZProductCode() const {
  return IsProf() ? u"Z3W64"_s : u"Z3L64"_s;
}

// The minor part is padded to two digits, so 6 and 1 give "6.01.64" and 3 and 12 give "3.12.64"
// after the title. Contexts other than the two *_3 ones give an empty string.
QString TQZSysIniFile::GetQZProgramVersionString() const {
  const auto format = [](const QString &title, int major, int minor) {
    return QStringLiteral("%1  V %2.%3.%4")
        .arg(title)
        .arg(major)
        .arg(minor, 2, 10, QLatin1Char('0'))
        .arg(64);
  };
  switch (FIniContext) {
    case ini_Prof_3:
      return format(u"Merowin"_s, 6, 1);
    case ini_LUMO_3:
      return format(u"Solvane"_s, 3, 12);
    default:
      return QString();
  }
}

int TQZSysIniFile::GetProxyVersion() const {
  return ReadInteger(u"Proxy"_s, u"ProxyVersion"_s, 0);
}

// Zero or less erases the whole Proxy section, not just this key, and the getter then returns 0.
void TQZSysIniFile::SetProxyVersion(int Value) {
  if (Value <= 0)
    EraseSection(u"Proxy"_s);
  else
    WriteInteger(u"Proxy"_s, u"ProxyVersion"_s, Value);
}

// Bits 1, 2, 4 and 8 are defined below; the default 15 turns on the first four and leaves 16 off.
int TQZSysIniFile::GetQZEFunctionSet() const {
  return ReadInteger(u"SYSTEM"_s, u"FSet"_s, 15);
}

void TQZSysIniFile::SetQZEFunctionSet(int Value) {
  // Storing 0 deletes the key, so the getter returns 15 again. Clearing the last set bit through a
  // bit setter therefore reads back as 15.
  if (Value == 0)
    DeleteKey(u"SYSTEM"_s, u"FSet"_s);
  else
    WriteInteger(u"SYSTEM"_s, u"FSet"_s, Value);
}

// Each bit accessor reads the whole set, changes one bit and writes the set back through
// SetQZEFunctionSet, including its zero rule.
#define MEROWIN_FSET_BIT(Name, Bit)                        \
  bool TQZSysIniFile::Get##Name() const {                  \
    return (GetQZEFunctionSet() & Bit) != 0;               \
  }                                                        \
  void TQZSysIniFile::Set##Name(bool Value) {              \
    const int set = GetQZEFunctionSet();                   \
    SetQZEFunctionSet(Value ? (set | Bit) : (set & ~Bit)); \
  }
MEROWIN_FSET_BIT(QZEFaxEnabled, 1)
MEROWIN_FSET_BIT(QZESMSEnabled, 2)
MEROWIN_FSET_BIT(QZELetterEnabled, 4)
MEROWIN_FSET_BIT(QZELumoPDFEnabled, 8)
MEROWIN_FSET_BIT(QZEInvoiceEnabled, 16)

QString TQZSysIniFile::DefaultPortalBaseUrl() {
  return u"https://www.merowin.de"_s;
}

// The stored value is trimmed and loses its trailing slashes. It must then parse strictly as https
// with a host and no query or fragment, otherwise the default is returned, so callers can append a
// path after '/'.
QString TQZSysIniFile::GetPortalBaseUrl() const {
  QString url = ReadString(u"SYSTEM"_s, u"PortalURL"_s, QString()).trimmed();
  while (url.endsWith(u'/')) url.chop(1);
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().compare(u"https"_s, Qt::CaseInsensitive) != 0 ||
      parsed.host().isEmpty() || parsed.hasQuery() || parsed.hasFragment())
    return DefaultPortalBaseUrl();
  return url;
}

// Never true for an administrator, whatever the file holds.
bool TQZSysIniFile::GetJorvSecurity() const {
  return ReadBool(u"QuazelLumo"_s, u"JorvSecurity"_s, false) && !IsUserAdmin();
}

void TQZSysIniFile::SetJorvSecurity(bool Value) {
  WriteBool(u"QuazelLumo"_s, u"JorvSecurity"_s, Value);
}

bool TQZSysIniFile::GetClientServer() const {
  return ReadBool(u"LumoNet"_s, u"ClientServer"_s, false);
}

// Turning the flag off writes "0" only where the key already exists. An absent key already reads
// as false, so the file is left unchanged.
void TQZSysIniFile::SetClientServer(bool Value) {
  if (Value) {
    WriteBool(u"LumoNet"_s, u"ClientServer"_s, true);
    return;
  }
  Modify([](TIniDocument &doc) {
    if (doc.Value(u"LumoNet"_s, u"ClientServer"_s))
      doc.SetValue(u"LumoNet"_s, u"ClientServer"_s, u"0"_s);
  });
}

// The stored file name is joined to GetProgramDir, so it follows that folder's checks and default.
QString TQZSysIniFile::GetAliveFile() const {
  return Join(GetProgramDir(), ReadString(u"Alive"_s, u"AliveFile"_s, u"QZEService.Alive"_s));
}

// Keeps only the part after the last '/' or '\'. For example "x\y\a.Alive" stores "a.Alive"; with
// no separator the cut is -1 and the whole value is kept.
void TQZSysIniFile::SetAliveFile(const QString &Value) {
  const qsizetype cut = std::max(Value.lastIndexOf(u'/'), Value.lastIndexOf(u'\\'));
  WriteString(u"Alive"_s, u"AliveFile"_s, Value.mid(cut + 1));
}

// Seconds stored and milliseconds returned, clamped like GetQZTimeOut; the default 0 stays 0.
int TQZSysIniFile::GetAliveInterval() const {
  const qint64 seconds = ReadInteger(u"Alive"_s, u"AliveInterval"_s, 0);
  return int(std::clamp<qint64>(seconds * 1000, INT_MIN, INT_MAX));
}

void TQZSysIniFile::SetAliveInterval(int Value) {
  // Truncates to whole seconds: 1500 stores 1, and anything under 1000 stores 0.
  WriteInteger(u"Alive"_s, u"AliveInterval"_s, Value / 1000);
}

// The common file's flag wins. Failing that, Prof contexts answer false and the others fall back
// to the hidden key.
bool TQZSysIniFile::GetQZMultiMandant() const {
  if (FCommonIniFile->ReadMultiMandant()) return true;
  if (IsProf()) return false;
  return GetQZEMultiHidden();
}

void TQZSysIniFile::SetQZMultiMandant(bool Value) {
  FCommonIniFile->WriteMultiMandant(Value);
}

// An invalid stored key reads as the default key rather than failing, so scrambled values written
// under it still read.
QString TQZSysIniFile::GetScrambleKey() const {
  const QString key = ReadString(u"SYSTEM"_s, u"ScrambleKey"_s, QString());
  return IsValidScrambleKey(key) ? key : DefaultScrambleKey();
}

// Invalid keys are refused before anything is written.
void TQZSysIniFile::SetScrambleKey(const QString &Value) {
  if (!IsValidScrambleKey(Value))
    throw EIniFileException(u"The scramble key must be 50 printable Latin-1 characters"_s);
  WriteString(u"SYSTEM"_s, u"ScrambleKey"_s, Value);
}

// ---------------------------------------------------------- TQZMandantIniFile

QString TQZMandantIniFile::GetQZUserId() {
  const QString section = ByContext("QuazelProf", "QuazelLumo");
  const QString account = ReadString(section, u"Account"_s, QString());
  if (!account.isEmpty()) return account;
  // Take the previous generation's scrambled id over, in clear.
  const QString legacyKey = IsProf() ? u"CODE5"_s : u"CODE9"_s;
  const QString key = ScrambleKey();  // read before the file is locked
  QString id;
  Modify([&](TIniDocument &doc) {
    // Checked again under the lock, in case another process has already moved the id since the
    // quick read.
    const QString now = doc.Value(section, u"Account"_s).value_or(QString());
    if (!now.isEmpty()) {
      id = now;
      return;
    }
    // A missing older key unscrambles from an empty string. Whatever results, even empty, is
    // written to Account.
    id = UnscrambleSetting(doc.Value(u"MAIN"_s, legacyKey).value_or(QString()), key);
    if (HasLineBreakOrNul(id)) id.clear();
    doc.SetValue(section, u"Account"_s, id);
    // Prof contexts keep the older key. The others remove it once it has been moved.
    if (!IsProf()) doc.DeleteKey(u"MAIN"_s, legacyKey);
  });
  return id;
}

void TQZMandantIniFile::SetQZUserId(const QString &Value) {
  // Empty clears the id. Any other value must be a valid single folder name.
  if (!Value.isEmpty() && !IsValidPathName(Value))
    throw EIniFileException(
        QStringLiteral("Invalid account id \"%1\" (no folder name)").arg(Value));
  WriteString(ByContext("QuazelProf", "QuazelLumo"), u"Account"_s, Value);
}

// The newer value is stored scrambled. If it is empty, the older key is returned as stored,
// without unscrambling.
QString TQZMandantIniFile::GetQZPassword() const {
  const QString password = UnscrambleSetting(
      ReadString(ByContext("QuazelProf", "QuazelLumo"), u"Password"_s, QString()), ScrambleKey());
  if (!password.isEmpty()) return password;
  return ReadString(u"MAIN"_s, IsProf() ? u"CODE6"_s : u"CODE8"_s, QString());
}

void TQZMandantIniFile::SetQZPassword(const QString &Value) {
  const QString section = ByContext("QuazelProf", "QuazelLumo");
  // An empty password removes the key, so the getter falls back to the older key.
  if (Value.isEmpty())
    DeleteKey(section, u"Password"_s);
  else
    WriteScrambled(section, u"Password"_s, Value);
}

// The default is the current language's field word followed by the index, for example "Field" and
// 3 give "Field3".
QString TQZMandantIniFile::GetPersonalisierung(TPersIdx Index) const {
  return ReadString(u"PERSONALISIERUNG"_s, u"Titel Personalisierung %1"_s.arg(Index),
                    LangStr(kPersonalisierungDefault) + QString::number(Index));
}

void TQZMandantIniFile::SetPersonalisierung(TPersIdx Index, const QString &Value) {
  WriteString(u"PERSONALISIERUNG"_s, u"Titel Personalisierung %1"_s.arg(Index), Value);
}

int TQZMandantIniFile::GetRxTxInterval() const {
  // Never below 5: a stored 2 reads as 5, and a missing key reads as 30. The setter stores any
  // value.
  return std::max(5, ReadInteger(u"QuazelLumo"_s, u"RxTxInterval"_s, 30));
}

void TQZMandantIniFile::SetRxTxInterval(int Value) {
  WriteInteger(u"QuazelLumo"_s, u"RxTxInterval"_s, Value);
}

namespace {

// For example "UserPrefix" and 2 give "UserPrefix2".
QString InvoiceUserKey(const char *kind, int index) {
  return QString::fromLatin1(kind) + QString::number(index);
}

}  // namespace

// An empty value removes the key instead of storing an empty entry.
void TQZMandantIniFile::WriteOrDelete(const QString &section, const QString &key,
                                      const QString &value) {
  if (value.isEmpty())
    DeleteKey(section, key);
  else
    WriteString(section, key, value);
}

QString TQZMandantIniFile::GetInvoiceUserPrefix(int Index) const {
  return ReadString(u"Dorrel"_s, InvoiceUserKey("UserPrefix", Index), QString());
}

void TQZMandantIniFile::SetInvoiceUserPrefix(int Index, const QString &Value) {
  WriteOrDelete(u"Dorrel"_s, InvoiceUserKey("UserPrefix", Index), Value);
}

QString TQZMandantIniFile::GetInvoiceUserSuffix(int Index) const {
  return ReadString(u"Dorrel"_s, InvoiceUserKey("UserSuffix", Index), QString());
}

void TQZMandantIniFile::SetInvoiceUserSuffix(int Index, const QString &Value) {
  WriteOrDelete(u"Dorrel"_s, InvoiceUserKey("UserSuffix", Index), Value);
}

QString TQZMandantIniFile::GetInvoicePredefinedPrefix(int Index) {
  static const char *const kPrefixes[] = {
      "</CustomerId:", "</InvoiceNumber:", "</InvoiceDate:", "</InvoiceTotal:",
      "</VAT1:",       "</VAT2:",          "</Keywords:",    "</Docname:"};
  // Only indices 0 to 7 have a predefined prefix; any other index gives an empty string.
  if (Index < 0 || Index > 7) return QString();
  return QString::fromLatin1(kPrefixes[Index]);
}

// The same closing text serves every index.
QString TQZMandantIniFile::GetInvoicePredefinedSuffix(int) {
  return u">"_s;
}

// Line breaks are stored as the literal token so the value stays on one ini line, and the token is
// turned back into CRLF here.
QString TQZMandantIniFile::GetPDFMailbody() const {
  return StrReplaceAllText(ReadString(u"PDFPrinter"_s, u"Mailbody"_s, QString()), u"<0D><0A>"_s,
                           u"\r\n"_s);
}

void TQZMandantIniFile::SetPDFMailbody(const QString &Value) {
  QString text = Value;
  // CRLF is folded first so it does not become two tokens. "a\r\nb\rc" ends up as
  // "a<0D><0A>b<0D><0A>c".
  text.replace(u"\r\n"_s, u"\n"_s);
  text.replace(u'\r', u'\n');
  text.replace(u"\n"_s, u"<0D><0A>"_s);
  WriteString(u"PDFPrinter"_s, u"Mailbody"_s, text);
}

// ------------------------------------------------------------- TQZUserIniFile

std::int32_t TQZUserIniFile::GetSprache() const {
  const std::int32_t language = ReadInteger(u"SYSTEM"_s, u"Sprache"_s, 0);
  // A stored value outside the German to Spanish range, including a missing key read as 0 when 0
  // lies outside, gives the system language.
  if (language < kLangGerman || language > kLangSpanish) return GetSystemLanguage();
  return language;
}

void TQZUserIniFile::SetSprache(std::int32_t Value) {
  WriteInteger(u"SYSTEM"_s, u"Sprache"_s, Value);
}

// Not const: the first call draws an id from 0 to 2147483646 and stores it. A stored 0 counts as
// unset, so a drawn 0 would be drawn again on the next call.
int TQZUserIniFile::GetNetId() {
  const int stored = ReadInteger(u"QuazelLumo"_s, u"NetId"_s, 0);
  if (stored != 0) return stored;
  const int drawn = int(QRandomGenerator::global()->bounded(2147483647));
  WriteInteger(u"QuazelLumo"_s, u"NetId"_s, drawn);
  return drawn;
}

void TQZUserIniFile::SetNetId(int Value) {
  WriteInteger(u"QuazelLumo"_s, u"NetId"_s, Value);
}

QString TQZUserIniFile::GetLastPDFSaveDir() const {
  return ReadString(u"HistoryMisc"_s, u"LastPDFSaveDir"_s, QString());
}

void TQZUserIniFile::SetLastPDFSaveDir(const QString &Value) {
  WriteString(u"HistoryMisc"_s, u"LastPDFSaveDir"_s, Value);
}

QString TQZUserIniFile::GetWindow(const QString &Index) const {
  return ReadString(u"Windows"_s, Index, QString());
}

void TQZUserIniFile::SetWindow(const QString &Index, const QString &Value) {
  WriteString(u"Windows"_s, Index, Value);
}

// Stored as the text form of RectToStr, and read back with StrToRect.
TRect TQZUserIniFile::GetWindowRect(const QString &Index) const {
  return StrToRect(GetWindow(Index));
}

void TQZUserIniFile::SetWindowRect(const QString &Index, const TRect &Value) {
  SetWindow(Index, RectToStr(Value));
}

// Loads the document once and reads pattern0, pattern1 and so on up to the first missing or empty
// entry. A null history skips the list, and a null lastKey returns an empty string.
QString TQZUserIniFile::ReadHistory(const char *section, const char *pattern, const char *lastKey,
                                    QStringList *history) const {
  const TIniDocument doc = Load();
  const QString sec = QString::fromLatin1(section);
  if (history) {
    history->clear();
    for (int n = 0;; ++n) {
      const QString entry =
          doc.Value(sec, QString::fromLatin1(pattern) + QString::number(n)).value_or(QString());
      if (entry.isEmpty()) break;
      history->append(entry);
    }
  }
  return lastKey ? doc.Value(sec, QString::fromLatin1(lastKey)).value_or(QString()) : QString();
}

void TQZUserIniFile::WriteHistory(const char *section, const char *pattern, const char *lastKey,
                                  const QStringList *history, const QString *last) {
  const QString sec = QString::fromLatin1(section);
  if (history) {
    // Every value is checked before the file is locked, so a bad entry leaves the file untouched.
    for (const QString &entry : *history) CheckValue(FileName(), entry);
  }
  if (last) CheckValue(FileName(), *last);
  // Matches the pattern followed by digits, in any case, so the entries of a longer earlier list
  // are found and removed too.
  const QRegularExpression entryKey(
      u"^"_s + QRegularExpression::escape(QString::fromLatin1(pattern)) + u"\\d+$"_s,
      QRegularExpression::CaseInsensitiveOption);
  Modify([&](TIniDocument &doc) {
    if (history) {
      for (const QString &key : doc.Keys(sec))
        if (entryKey.match(key).hasMatch()) doc.DeleteKey(sec, key);
      // The last-used key is cleared together with the list and written again below only when a
      // value is given.
      if (lastKey) doc.DeleteKey(sec, QString::fromLatin1(lastKey));
      // Reading stops at the first empty entry: empty entries are left out.
      int n = 0;
      for (const QString &entry : *history)
        if (!entry.isEmpty())
          doc.SetValue(sec, QString::fromLatin1(pattern) + QString::number(n++), entry);
    }
    // With a null history only the last-used value is written, and the list stays as it was.
    if (lastKey && last) doc.SetValue(sec, QString::fromLatin1(lastKey), *last);
  });
}

// Plain histories have no last-used key: the getter fills the list and the setter replaces it.
#define MEROWIN_HISTORY(Name, Section, Pattern)                    \
  void TQZUserIniFile::GetHist##Name(QStringList &History) const { \
    ReadHistory(Section, Pattern, nullptr, &History);              \
  }                                                                \
  void TQZUserIniFile::SetHist##Name(const QStringList &History) { \
    WriteHistory(Section, Pattern, nullptr, &History, nullptr);    \
  }
// Send histories also keep a last-used value. The getter returns it, and a null list pointer in
// the setter updates only that value.
#define MEROWIN_SEND_HISTORY(Name, Section, Pattern, LastKey)                           \
  QString TQZUserIniFile::GetHist##Name(QStringList *History) const {                   \
    return ReadHistory(Section, Pattern, LastKey, History);                             \
  }                                                                                     \
  void TQZUserIniFile::SetHist##Name(const QStringList *History, const QString &Last) { \
    WriteHistory(Section, Pattern, LastKey, History, &Last);                            \
  }

// Each line defines the getter and setter pair for one history section and key pattern.
MEROWIN_HISTORY(FaxRx, "HistoryFaxRx", "FaxRx")
MEROWIN_HISTORY(SMSRx, "HistorySMSRx", "SMSRx")
MEROWIN_HISTORY(BriefRx, "HistoryBriefRx", "BriefRx")
MEROWIN_HISTORY(AdrSelectFax, "HistoryAdrSelectFax", "AdrSelectFax")
MEROWIN_SEND_HISTORY(SMSTx, "HistorySMSTx", "SMSTx", "SMSTxMRU")
MEROWIN_SEND_HISTORY(MailTx, "HistoryMailTx", "MailTx", "MailTxMRU")
MEROWIN_SEND_HISTORY(MailNameTx, "HistoryMailNameTx", "MailNameTx", "MailNameTxMRU")
MEROWIN_SEND_HISTORY(FaxTx, "HistoryMailTx", "FaxTx", "FaxTxMRU")
MEROWIN_SEND_HISTORY(FaxNameTx, "HistoryFaxNameTx", "FaxNameTx", "FaxNameTxMRU")
