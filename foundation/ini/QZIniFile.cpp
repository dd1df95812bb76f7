// The configuration facade: opening the layers, the client list and the
// folders and files of the installation and of the active client.
#include "foundation/ini/QZIniFile.h"

#include <QDir>
#include <QFile>

#include "platform/PlatformPaths.h"

using namespace Qt::StringLiterals;

namespace {

// Avoids a doubled "/" when base already ends in one. An empty base gives "/name".
QString Join(const QString &base, const QString &name) {
  if (base.endsWith(u'/')) return base + name;
  return base + u'/' + name;
}

}  // namespace

// Each context has a fixed system file below MachineDataDir; every context other than ini_Prof_3
// and ini_LUMO_3 shares Windows/Quazel.ini.
QString SystemIniFileName(TiniContext context) {
  switch (context) {
    case ini_Prof_3:
      return platform::MachineDataDir() + u"/Merowin.ini"_s;
    case ini_LUMO_3:
      return platform::MachineDataDir() + u"/Solvane/Solvane.ini"_s;
    default:
      return platform::MachineDataDir() + u"/Windows/Quazel.ini"_s;
  }
}

// The base class opens the system file first, because the client folder that SetAktMandant works
// out reads system settings through this object. The user file is opened last.
TQZIniFile::TQZIniFile(int MandantenNr, TiniContext IniContext)
    : TQZSysIniFile(SystemIniFileName(IniContext), IniContext) {
  DeleteStaleSystemCopies();
  SetAktMandant(MandantenNr);
  OpenUserFile();
}

// The user and client layers are linked to this object, so they are released first, user before
// client, while the rest of this object is still whole.
TQZIniFile::~TQZIniFile() {
  FUserIniFile.reset();
  FMandantIniFile.reset();
}

void TQZIniFile::DeleteStaleSystemCopies() {
  const QString profile = platform::HomeDir();
  // Without a home folder, nothing is removed; otherwise the paths would start at the file system
  // root. QFile::remove just returns false when a copy is absent.
  if (profile.isEmpty()) return;
  QFile::remove(profile + u"/WINDOWS/Quazel.ini"_s);
  QFile::remove(profile + u"/AppData/Local/VirtualStore/Windows/Quazel.ini"_s);
}

// The client file lives in a folder chosen by the client number, so every change of number reopens
// it.
void TQZIniFile::SetAktMandant(int Value) {
  FAktMandant = Value;
  OpenMandantFile();
}

void TQZIniFile::OpenMandantFile() {
  FMandantIniFile.reset();
  // The old layer is released before the new one is made, so the two are never open at the same
  // time.
  FMandantIniFile =
      std::make_unique<TQZMandantIniFile>(Join(GetMandantenVerzeichnis(), BaseName()), FIniContext);
  FMandantIniFile->LinkSystemLayer(this);
}

void TQZIniFile::OpenUserFile() {
  FUserIniFile.reset();
  FUserIniFile = std::make_unique<TQZUserIniFile>(Join(GetUserDataDir(), BaseName()), FIniContext);
  FUserIniFile->LinkSystemLayer(this);
}

// The client folder lies below the common data folder, so moving that folder reopens the client
// file.
void TQZIniFile::SetCommonDataDir(const QString &Value) {
  TQZSysIniFile::SetCommonDataDir(Value);
  OpenMandantFile();
}

QString TQZIniFile::GetMandantQueueName() {
  // Numbers of 0 or below have no short name, so the account id is used as the queue name.
  if (FAktMandant <= 0) return GetQZUserId();
  return GetMandantKurzname(FAktMandant);
}

// The client list is kept in the common file, and these calls only pass on to it.
int TQZIniFile::FindMandant(const QString &KdNr) const {
  return FCommonIniFile->FindMandant(KdNr);
}

int TQZIniFile::CreateMandant(const QString &KdNr) {
  return FCommonIniFile->CreateMandant(KdNr);
}

void TQZIniFile::DeleteMandant(int MandantenNr) {
  FCommonIniFile->DeleteMandant(MandantenNr);
}

int TQZIniFile::GetMandanten(QList<TMandantEntry> &Mandanten) const {
  return FCommonIniFile->GetMandanten(Mandanten);
}

int TQZIniFile::GetMandantenNames(QList<TMandantEntry> &Mandanten) const {
  Mandanten.clear();
  QList<TMandantEntry> used;
  FCommonIniFile->GetMandanten(used);
  // A second facade is walked through the clients so that this object's active client stays as it
  // is; building it also repeats the removal of stale system copies and opens a user file.
  TQZIniFile other(0, FCommonIniFile->IniContext());
  for (const TMandantEntry &entry : used) {
    other.SetAktMandant(entry.Number);
    // Name "Office" with account id "K1" becomes "Office[K1]".
    Mandanten.append(
        {QStringLiteral("%1[%2]").arg(other.GetName(), other.GetQZUserId()), entry.Number});
  }
  return int(Mandanten.size());
}

bool TQZIniFile::IsLumoNetActive() const {
  // A [LumoNet] section, even one with no keys, is enough to count as active.
  return SectionExists(u"LumoNet"_s);
}

// ----------------------------------------------------------------- folders

QString TQZIniFile::GetLogFilesDir() const {
  return SubFolder(GetCommonDataDir(), u"LogFiles"_s);
}

QString TQZIniFile::GetFilVerz() const {
  return SubFolder(GetCommonDataDir(), u"Filter"_s);
}

QString TQZIniFile::GetDruckertreiberVerzeichnis() const {
  return SubFolder(GetProgramDir(), u"PrinterDriver"_s);
}

QString TQZIniFile::GetMandantenVerzeichnis() const {
  const QString common = GetCommonDataDir();
  // With multi-client mode off, or a number outside 1 to MaxMandanten (client 0, for example),
  // everything stays in the common folder.
  if (!GetQZMultiMandant() || FAktMandant < 1 || FAktMandant > TQZCommonIniFile::MaxMandanten)
    return common;
  const QString shortName = GetMandantKurzname(FAktMandant);
  if (shortName.isEmpty()) return common;
  // A short name that IsValidMandantName rejects raises an exception instead of becoming part of a
  // path.
  if (!IsValidMandantName(shortName))
    throw EIniFileException(QStringLiteral("Invalid client short name \"%1\" in \"%2\"")
                                .arg(shortName, FCommonIniFile->FileName()));
  return SubFolder(common, shortName);
}

QString TQZIniFile::GetAufVerz() const {
  // Only Prof contexts have an order folder: context 2 keeps it in the common folder, context 3
  // per client; every other context gets an empty path.
  switch (FIniContext) {
    case ini_Prof_2:
      return SubFolder(GetCommonDataDir(), u"Aufträge"_s);
    case ini_Prof_3:
      return SubFolder(GetMandantenVerzeichnis(), u"Aufträge"_s);
    default:
      return QString();
  }
}

QString TQZIniFile::GetProtVerz() const {
  // LUMO_3 keeps protocols in the common folder, Prof_3 per client, and every other context below
  // the program folder.
  switch (FIniContext) {
    case ini_LUMO_3:
      return SubFolder(GetCommonDataDir(), u"Protokolle"_s);
    case ini_Prof_3:
      return SubFolder(GetMandantenVerzeichnis(), u"Protokolle"_s);
    default:
      return SubFolder(GetProgramDir(), u"Protokolle"_s);
  }
}

QString TQZIniFile::GetDataVerz() const {
  return SubFolder(GetMandantenVerzeichnis(), u"Daten"_s);
}

QString TQZIniFile::GetSMSVerz() const {
  return SubFolder(GetMandantenVerzeichnis(), u"SMS"_s);
}

QString TQZIniFile::GetFormularVerzeichnis() const {
  return SubFolder(GetMandantenVerzeichnis(), u"Formulare"_s);
}

QString TQZIniFile::GetFaxSendDir() const {
  return SubFolder(GetMandantenVerzeichnis(), u"FaxSend"_s);
}

QString TQZIniFile::GetFaxReceiveDir() const {
  return SubFolder(GetMandantenVerzeichnis(), u"FaxReceive"_s);
}

QString TQZIniFile::GetQZPDatabase() const {
  // An empty path means the context has no database of this kind.
  switch (FIniContext) {
    case ini_Prof_2:
      return Join(GetDataVerz(), u"QuazelProf.mdb"_s);
    case ini_Prof_3:
      return Join(GetMandantenVerzeichnis(), u"Merowin.mdb"_s);
    default:
      return QString();
  }
}

QString TQZIniFile::GetQZEDatabase() const {
  switch (FIniContext) {
    case ini_LUMO_2:
      return Join(GetMandantenVerzeichnis(), u"QuazelLumo.mdb"_s);
    case ini_LUMO_3:
      return Join(GetMandantenVerzeichnis(), u"Solvane.mdb"_s);
    default:
      return QString();
  }
}

// Folder and file of the client now active, so the result follows SetAktMandant.
QString TQZIniFile::MandantFolderFile(const QString &name) const {
  return Join(GetMandantenVerzeichnis(), name);
}

QString TQZIniFile::GetJournalFile() const {
  return MandantFolderFile(u"Quazel.jrn"_s);
}
QString TQZIniFile::GetAdressbookFile() const {
  return MandantFolderFile(u"Quazel.adr"_s);
}
QString TQZIniFile::GetGroupFile() const {
  return MandantFolderFile(u"Quazel.grp"_s);
}
QString TQZIniFile::GetMemberFile() const {
  return MandantFolderFile(u"Quazel.mbs"_s);
}
QString TQZIniFile::GetFormularFile() const {
  return MandantFolderFile(u"Quazel.frm"_s);
}
QString TQZIniFile::GetArchivFile() const {
  return MandantFolderFile(u"Quazel.arc"_s);
}

QString TQZIniFile::GetOutlookAdressFile() const {
  // Per user, not per client, so switching clients keeps this file.
  return Join(GetUserDataDir(), u"Quazel.tol"_s);
}

QString TQZIniFile::GetJournalLayoutFile() const {
  return Join(GetUserDataDir(), u"Quazel.jlo"_s);
}

QString TQZIniFile::GetQZLogFile() const {
  return Join(GetLogFilesDir(), IsProf() ? u"QZP DFÜ-Protokoll.txt"_s : u"Solvane.log"_s);
}

QString TQZIniFile::GetQZEServiceLogFile() const {
  return Join(GetLogFilesDir(), u"QZE Service.log"_s);
}

QString TQZIniFile::GetLastErrorFile() {
  const QString account = GetQZUserId();
  // An empty account id is allowed and gives a file named "LastError." with an empty extension;
  // any other id must pass IsValidPathName.
  if (!account.isEmpty() && !IsValidPathName(account))
    throw EIniFileException(QStringLiteral("Invalid account id \"%1\"").arg(account));
  return Join(GetProgramDir(), u"LastError."_s + account);
}

QString TQZIniFile::GetProfExeFile() const {
  switch (FIniContext) {
    case ini_Prof_2:
      return Join(GetProgramDir(), u"QuazelPro.exe"_s);
    // The program's executable on this system.
    case ini_Prof_3:
      return Join(GetProgramDir(), u"merowin"_s);
    default:
      return QString();
  }
}

QString TQZIniFile::GetLumoExeFile() const {
  switch (FIniContext) {
    case ini_LUMO_2:
      return Join(GetProgramDir(), u"QuazelLumo.exe"_s);
    case ini_LUMO_3:
      return Join(GetProgramDir(), u"Solvane.exe"_s);
    default:
      return QString();
  }
}

QString TQZIniFile::GetServiceExeFile() const {
  return Join(GetProgramDir(), u"QZEService.exe"_s);
}

QString TQZIniFile::GetLumoServiceName() const {
  return u"QuazelLumo"_s;
}

QString TQZIniFile::GetQZUpdateFile() const {
  // The copy with root rights installs the archive only from a folder of
  // the user who asked, where nobody else may write: never the shared one.
  const auto own = [](const QString &name) {
    // The folder is created on every call, before its path is handed out.
    platform::EnsureDir(platform::UserDataDir());
    return Join(platform::UserDataDir(), name);
  };
  switch (FIniContext) {
    case ini_LUMO_2:
      // Context 2 installations keep the archive in the program folder.
      return Join(GetProgramDir(), u"QZEUpdate.zip"_s);
    case ini_Prof_2:
      return Join(GetProgramDir(), u"QZPUpdate.zip"_s);
    case ini_LUMO_3:
      return own(u"QZEUpdate.zip"_s);
    default:
      return own(u"QZPUpdate.zip"_s);
  }
}

QString TQZIniFile::GetLastPDFSaveDir() const {
  // The user's last folder comes first, then the client's PDF folder, and last the documents
  // folder, which is created when it is missing.
  QString dir = FUserIniFile->GetLastPDFSaveDir();
  if (dir.isEmpty()) dir = FMandantIniFile->GetPDFSaveDir();
  if (dir.isEmpty()) {
    dir = platform::UserDocumentsDir();
    platform::EnsureDir(dir);
  }
  return dir;
}

// --------------------------------------------------------------- key table

namespace {

// Builds one TIniKeyInfo initializer with a trailing comma, so that consecutive expansions form
// one list. Default is wrapped in a lambda and converted through IniType_##Type, so it is
// evaluated at each call; Access is the object prefix for the generated Get and Set calls.
#define MEROWIN_TABLE_ROW(Layer, Access, Name, Type, Section, Key, LumoSection, LumoKey, Default, \
                          ReadOnly, Setter)                                                       \
  TIniKeyInfo{#Name,                                                                              \
              TIniLayer::Layer,                                                                   \
              #Type,                                                                              \
              Section,                                                                            \
              Key,                                                                                \
              LumoSection,                                                                        \
              LumoKey,                                                                            \
              ReadOnly,                                                                           \
              []() -> QVariant { return QVariant::fromValue(IniType_##Type(Default)); },          \
              [](TQZIniFile &f) -> QVariant { return QVariant::fromValue(Access Get##Name()); },  \
              Setter},

// Converts the QVariant to the key's C++ type before calling the generated setter.
#define MEROWIN_SETTER(Access, Name, Type) \
  [](TQZIniFile &f, const QVariant &v) { Access Set##Name(v.value<IniType_##Type>()); }

// Plain keys repeat Section and Key in the Lumo columns, so every context reads the same place.
#define SYS_ROW(Name, Type, Section, Key, Default)                                      \
  MEROWIN_TABLE_ROW(System, f., Name, Type, Section, Key, Section, Key, Default, false, \
                    MEROWIN_SETTER(f., Name, Type))
// Read-only rows carry a null setter.
#define SYS_ROW_RO(Name, Type, Section, Key, Default) \
  MEROWIN_TABLE_ROW(System, f., Name, Type, Section, Key, Section, Key, Default, true, nullptr)
#define SYS_ROW_CTX(Name, Type, Section, Key, LumoSection, LumoKey, Default)                    \
  MEROWIN_TABLE_ROW(System, f., Name, Type, Section, Key, LumoSection, LumoKey, Default, false, \
                    MEROWIN_SETTER(f., Name, Type))
#define MANDANT_ROW(Name, Type, Section, Key, Default)                                   \
  MEROWIN_TABLE_ROW(Mandant, f., Name, Type, Section, Key, Section, Key, Default, false, \
                    MEROWIN_SETTER(f., Name, Type))
#define MANDANT_ROW_CTX(Name, Type, Section, Key, LumoSection, LumoKey, Default)                 \
  MEROWIN_TABLE_ROW(Mandant, f., Name, Type, Section, Key, LumoSection, LumoKey, Default, false, \
                    MEROWIN_SETTER(f., Name, Type))
#define USER_ROW(Name, Type, Section, Key, Default)                                   \
  MEROWIN_TABLE_ROW(User, f., Name, Type, Section, Key, Section, Key, Default, false, \
                    MEROWIN_SETTER(f., Name, Type))
// Expands to nothing: the client table has no read-only rows, and the user table no read-only or
// context rows, so any such entry there yields no row in the table.
#define NO_ROW(...)

}  // namespace

const QList<TIniKeyInfo> &IniKeyTable() {
  // Built once, on the first call, as a function-local static, in the order system, client, user,
  // as the macros list them.
  static const QList<TIniKeyInfo> table = {MEROWIN_SYSTEM_KEYS(
      SYS_ROW, SYS_ROW_RO, SYS_ROW_CTX) MEROWIN_MANDANT_KEYS(MANDANT_ROW, NO_ROW, MANDANT_ROW_CTX)
                                               MEROWIN_USER_KEYS(USER_ROW, NO_ROW, NO_ROW)};
  return table;
}
