#pragma once
// The configuration: four layers of INI files and the facade TQZIniFile.
//
//   system file   machine-wide: installation folders, server, proxy
//   common file   machine-wide: the client list; by default the system file
//   client file   one per client ("Mandant"), in the client's folder
//   user file     one per user, in the user's data folder
//
// Nothing is cached: every property read goes to its file and every write is
// in the file when the call returns (foundation/ini/IniFile.h), so copies of
// the program and the print-job plug-in see each other's changes.
//
// Where the folders lie on this system (contexts, see TiniContext):
//   all-users application data \ "Merowin"   the machine-wide root,
//                                             platform::MachineDataDir()
//   all-users application data \ other name  <machine root>/<name>
//   user application data \ "Merowin"        platform::UserDataDir()
//   user application data \ other name       <user data>/<name>
//   Windows folder (older system file)       <machine root>/Windows
//   "C:\Program Files (x86)\Velmora"         <machine root>/Velmora
// Paths use "/"; folder properties that older installations stored with a
// trailing backslash (CommonDataDir of contexts 2 and 3) end in "/".
//
// Safety rules of this implementation:
// - values with CR, LF or NUL are refused (EIniFileException);
// - client short names and account ids, which become parts of paths, accept
//   only ASCII letters, digits, "_" and "-" (EIniFileException otherwise; a
//   stored short name of another form makes the client folder unreadable);
// - a folder key with an empty value counts as missing;
// - the credential scrambler's key is the system setting [SYSTEM]
//   "ScrambleKey", whose default is the built-in key.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>

#include "foundation/Language.h"
#include "foundation/StringTools.h"
#include "foundation/ini/IniFile.h"
#include "foundation/ini/IniKeys.h"

// Which edition and generation of the files a configuration object opens.
enum TiniContext : std::uint8_t {
  ini_LUMO_2 = 0,  // Lumo edition, previous generation
  ini_Prof_2 = 1,  // professional edition, previous generation (read for the take-over)
  ini_LUMO_3 = 2,  // Lumo edition, current generation
  ini_Prof_3 = 3,  // professional edition, current generation: this system's own files
};

// Index of a personalisation field title, 1 to 10.
using TPersIdx = int;

// One entry of the client list: its text and its slot number.
struct TMandantEntry {
  QString Text;
  int Number = 0;
  friend bool operator==(const TMandantEntry &, const TMandantEntry &) = default;
};

// Default texts of the keys (also used by the tests).
QString DefaultServerHost();
// "DE", "ES" or "US" for a locale of Germany, Spain or the United States in
// its language; otherwise empty.
QString GetCountryCode(const QLocale &locale);
QString GetCountryCode();  // for QLocale::system()
extern const TLangText kFaxToPrefixDefault;
extern const TLangText kSubjectPrefixDefault;
extern const TLangText kFormularPrefixDefault;
extern const TLangText kPersonalisierungDefault;

// True for a client short name or account id that may become one component
// of a path: letters of any script, digits, blanks, "_", "-" and "."; not
// empty, not "." or "..", at most kMaxPathNameBytes in UTF-8.
constexpr int kMaxPathNameBytes = 64;
bool IsValidPathName(const QString &name);
// True for the name (compared without case) of a folder or file that lies in
// the common data folder for all clients, such as "LogFiles" or "Filter".
bool IsSharedDataName(const QString &name);
// A short name that can name a client's folder: IsValidPathName and not
// IsSharedDataName.
bool IsValidMandantName(const QString &name);

// The print-job plug-in reads "Programm-Verzeichnis" without a default; it
// sets this to false before it creates its configuration objects.
extern bool QZIniProgramDirHasDefault;

class TQZSysIniFile;

// The system file of a context (the first layer TQZIniFile opens).
QString SystemIniFileName(TiniContext context);

// What a copy running with root rights reads of the configuration, with no
// folder made and no folder followed that a user may have configured: the
// interface language of its own user layer in its own data folder.
std::int32_t ElevatedCopyLanguage();

// What every layer shares: typed reads and writes, and the scramble key.
class TQZLayerFile : public TIniFile {
 public:
  TQZLayerFile(const QString &fileName, TiniContext context);

  TiniContext IniContext() const { return FIniContext; }
  // Contexts 1 and 3 (the professional edition).
  bool IsProf() const { return FIniContext == ini_Prof_2 || FIniContext == ini_Prof_3; }
  // The key of scrambled values: the system layer's setting once linked.
  QString ScrambleKey() const;
  void LinkSystemLayer(const TQZSysIniFile *system) { FSystem = system; }

  QString ReadText(const QString &section, const QString &key, const QString &def) const {
    return ReadString(section, key, def);
  }
  void WriteText(const QString &section, const QString &key, const QString &value) {
    WriteString(section, key, value);
  }
  int ReadInt(const QString &section, const QString &key, int def) const {
    return ReadInteger(section, key, def);
  }
  void WriteInt(const QString &section, const QString &key, int value) {
    WriteInteger(section, key, value);
  }
  // A missing key gives def; a stored value is unscrambled ("" when it is
  // no stored form).
  QString ReadScrambled(const QString &section, const QString &key, const QString &def) const;
  // The empty value stores an empty value.
  void WriteScrambled(const QString &section, const QString &key, const QString &value);

 protected:
  // Section or key of contexts 1 and 3, else of contexts 0 and 2.
  QString ByContext(const char *prof, const char *lumo) const {
    return QString::fromUtf8(IsProf() ? prof : lumo);
  }

  TiniContext FIniContext;

 private:
  const TQZSysIniFile *FSystem = nullptr;
};

#define MEROWIN_DECLARE_KEY(Name, Type, ...) \
  IniType_##Type Get##Name() const;          \
  void Set##Name(const IniType_##Type &Value);
#define MEROWIN_DECLARE_KEY_RO(Name, Type, ...) IniType_##Type Get##Name() const;

// The common file: the client list.
class TQZCommonIniFile : public TQZLayerFile {
 public:
  TQZCommonIniFile(const QString &fileName, TiniContext context);

  static constexpr int MaxMandanten = 999;

  // The short name in slot Index; empty when the slot is free.
  QString GetMandantKurzname(int Index) const;
  // An empty value frees the slot. Raises EIniFileException for a slot
  // outside 1 to 999 or a short name that is not a valid path name.
  void SetMandantKurzname(int Index, const QString &Value);
  // The first slot whose short name equals KdNr exactly; 0 when none.
  int FindMandant(const QString &KdNr) const;
  // Writes KdNr into the lowest free slot and returns it; 0 when all are used.
  int CreateMandant(const QString &KdNr);
  void DeleteMandant(int MandantenNr);
  int GetMandanten(QList<TMandantEntry> &Mandanten) const;

  // The multi-client switches of the common file.
  bool ReadMultiMandant() const;
  void WriteMultiMandant(bool Value);
};

// The system file; base of the facade.
class TQZSysIniFile : public TQZLayerFile {
 public:
  TQZSysIniFile(const QString &fileName, TiniContext context);
  ~TQZSysIniFile() override;

  const TQZCommonIniFile *CommonIniFile() const { return FCommonIniFile.get(); }
  TQZCommonIniFile *CommonIniFile() { return FCommonIniFile.get(); }

  QString GetMandantKurzname(int Index) const;
  void SetMandantKurzname(int Index, const QString &Value);

  // Writes [VERZEICHNISSE] "Common Data".
  virtual void SetCommonDataDir(const QString &Value);

  // base / name, created with its parents when missing (failure ignored).
  static QString SubFolder(const QString &base, const QString &name);

  // Folders of the installation.
  QString GetProgramDir() const;
  void SetProgramDir(const QString &Value);
  QString GetProgramDirRaw() const;
  // Raises EIniFileException when the folder cannot be created.
  QString GetCommonDataDir() const;
  // The folder "Common Data" names, or the default when it names none,
  // without a trailing "/"; neither judged nor made.
  QString GetCommonDataDirNamed() const;
  QString GetUserDataDir() const;

  MEROWIN_SYSTEM_KEYS(MEROWIN_DECLARE_KEY, MEROWIN_DECLARE_KEY_RO, MEROWIN_DECLARE_KEY)

  // In milliseconds; stored in seconds. Below one second stores one second.
  int GetQZTimeOut() const;
  void SetQZTimeOut(int Value);
  int GetQZVersion() const;
  void SetQZVersion(int Value);
  QString GetQZProductCode() const;
  QString GetQZProgramVersionString() const;

  // 0 = no proxy; writing 0 or less erases the whole section [Proxy].
  int GetProxyVersion() const;
  void SetProxyVersion(int Value);

  // Job kinds of the Lumo edition; writing 0 deletes the key.
  int GetQZEFunctionSet() const;
  void SetQZEFunctionSet(int Value);
  bool GetQZEFaxEnabled() const;
  void SetQZEFaxEnabled(bool Value);
  bool GetQZESMSEnabled() const;
  void SetQZESMSEnabled(bool Value);
  bool GetQZELetterEnabled() const;
  void SetQZELetterEnabled(bool Value);
  bool GetQZELumoPDFEnabled() const;
  void SetQZELumoPDFEnabled(bool Value);
  bool GetQZEInvoiceEnabled() const;
  void SetQZEInvoiceEnabled(bool Value);

  // [SYSTEM] "PortalURL": the base address of the provider's web portal,
  // without a trailing slash. Only an https address is taken (the portal
  // pages carry the account's access key); anything else gives the default.
  QString GetPortalBaseUrl() const;
  static QString DefaultPortalBaseUrl();

  // True only when set and the user is not an administrator.
  bool GetJorvSecurity() const;
  void SetJorvSecurity(bool Value);
  // Writing false writes "0" only when the key is present.
  bool GetClientServer() const;
  void SetClientServer(bool Value);
  // ProgramDir / the stored file name; writing keeps only the file name.
  QString GetAliveFile() const;
  void SetAliveFile(const QString &Value);
  // In milliseconds; stored in seconds.
  int GetAliveInterval() const;
  void SetAliveInterval(int Value);

  // The multi-client switch that decides the client folder.
  bool GetQZMultiMandant() const;
  void SetQZMultiMandant(bool Value);

  // The credential scrambler's key: [SYSTEM] "ScrambleKey"; a missing or
  // invalid value gives DefaultScrambleKey(). Writing refuses an invalid key.
  QString GetScrambleKey() const;
  void SetScrambleKey(const QString &Value);

 protected:
  // "Quazel", "Solvane" or "Merowin".
  QString ProductName() const;
  // "Quazel.ini", "Solvane.ini" or "Merowin.ini".
  QString BaseName() const;

  std::unique_ptr<TQZCommonIniFile> FCommonIniFile;
};

// The client file of the active client.
class TQZMandantIniFile : public TQZLayerFile {
 public:
  using TQZLayerFile::TQZLayerFile;

  MEROWIN_MANDANT_KEYS(MEROWIN_DECLARE_KEY, MEROWIN_DECLARE_KEY_RO, MEROWIN_DECLARE_KEY)

  // The account id, taken over once from the previous generation's key.
  // Writing refuses an id that is not a valid path name (the empty id is
  // allowed).
  QString GetQZUserId();
  void SetQZUserId(const QString &Value);
  // Empty password: the legacy key as stored. Writing "" deletes the key.
  QString GetQZPassword() const;
  void SetQZPassword(const QString &Value);

  QString GetPersonalisierung(TPersIdx Index) const;
  void SetPersonalisierung(TPersIdx Index, const QString &Value);
  // A stored value of 5 or less reads as 5.
  int GetRxTxInterval() const;
  void SetRxTxInterval(int Value);
  QString GetInvoiceUserPrefix(int Index) const;
  void SetInvoiceUserPrefix(int Index, const QString &Value);  // "" deletes
  QString GetInvoiceUserSuffix(int Index) const;
  void SetInvoiceUserSuffix(int Index, const QString &Value);  // "" deletes
  static QString GetInvoicePredefinedPrefix(int Index);
  static QString GetInvoicePredefinedSuffix(int Index);
  // Line breaks are stored as "<0D><0A>"; a lone LF or CR counts as one too.
  QString GetPDFMailbody() const;
  void SetPDFMailbody(const QString &Value);

 private:
  void WriteOrDelete(const QString &section, const QString &key, const QString &value);
};

// The user file.
class TQZUserIniFile : public TQZLayerFile {
 public:
  using TQZLayerFile::TQZLayerFile;

  MEROWIN_USER_KEYS(MEROWIN_DECLARE_KEY, MEROWIN_DECLARE_KEY_RO, MEROWIN_DECLARE_KEY)

  // 1 German, 2 English, 3 Spanish; missing or outside 1..3: GetSystemLanguage().
  std::int32_t GetSprache() const;
  void SetSprache(std::int32_t Value);
  // Drawn at random and stored on the first read.
  int GetNetId();
  void SetNetId(int Value);
  QString GetLastPDFSaveDir() const;
  void SetLastPDFSaveDir(const QString &Value);

  QString GetWindow(const QString &Index) const;
  void SetWindow(const QString &Index, const QString &Value);
  TRect GetWindowRect(const QString &Index) const;
  void SetWindowRect(const QString &Index, const TRect &Value);

  // Histories. Reading stops at the first missing or empty entry; writing a
  // list replaces every entry of the history and skips empty entries.
  void GetHistFaxRx(QStringList &History) const;
  void SetHistFaxRx(const QStringList &History);
  void GetHistSMSRx(QStringList &History) const;
  void SetHistSMSRx(const QStringList &History);
  void GetHistBriefRx(QStringList &History) const;
  void SetHistBriefRx(const QStringList &History);
  void GetHistAdrSelectFax(QStringList &History) const;
  void SetHistAdrSelectFax(const QStringList &History);
  // Sending histories: History may be null (only the last entry is read or
  // written); the getter returns the last entry.
  QString GetHistSMSTx(QStringList *History) const;
  void SetHistSMSTx(const QStringList *History, const QString &Last);
  QString GetHistMailTx(QStringList *History) const;
  void SetHistMailTx(const QStringList *History, const QString &Last);
  QString GetHistMailNameTx(QStringList *History) const;
  void SetHistMailNameTx(const QStringList *History, const QString &Last);
  QString GetHistFaxTx(QStringList *History) const;
  void SetHistFaxTx(const QStringList *History, const QString &Last);
  QString GetHistFaxNameTx(QStringList *History) const;
  void SetHistFaxNameTx(const QStringList *History, const QString &Last);

 private:
  QString ReadHistory(const char *section, const char *pattern, const char *lastKey,
                      QStringList *history) const;
  void WriteHistory(const char *section, const char *pattern, const char *lastKey,
                    const QStringList *history, const QString *last);
};

#define MEROWIN_FORWARD_MANDANT(Name, Type, ...) \
  IniType_##Type Get##Name() const {             \
    return FMandantIniFile->Get##Name();         \
  }                                              \
  void Set##Name(const IniType_##Type &Value) {  \
    FMandantIniFile->Set##Name(Value);           \
  }
#define MEROWIN_FORWARD_USER(Name, Type, ...)   \
  IniType_##Type Get##Name() const {            \
    return FUserIniFile->Get##Name();           \
  }                                             \
  void Set##Name(const IniType_##Type &Value) { \
    FUserIniFile->Set##Name(Value);             \
  }
#define MEROWIN_FORWARD_RO_UNUSED(...)

// The configuration facade: the system layer itself, with the common, client
// and user layers. One thread uses an object at a time.
class TQZIniFile : public TQZSysIniFile {
 public:
  // Opens the four layers and selects client MandantenNr.
  TQZIniFile(int MandantenNr, TiniContext IniContext);
  ~TQZIniFile() override;

  const TQZMandantIniFile *MandantIniFile() const { return FMandantIniFile.get(); }
  TQZMandantIniFile *MandantIniFile() { return FMandantIniFile.get(); }
  const TQZUserIniFile *UserIniFile() const { return FUserIniFile.get(); }
  TQZUserIniFile *UserIniFile() { return FUserIniFile.get(); }

  int GetAktMandant() const { return FAktMandant; }
  // Also when unchanged: reopens the client file.
  void SetAktMandant(int Value);
  QString GetMandantQueueName();

  int FindMandant(const QString &KdNr) const;
  int CreateMandant(const QString &KdNr);
  void DeleteMandant(int MandantenNr);
  int GetMandanten(QList<TMandantEntry> &Mandanten) const;
  // "Name[Account]" of every client.
  int GetMandantenNames(QList<TMandantEntry> &Mandanten) const;

  bool IsLumoNetActive() const;

  void SetCommonDataDir(const QString &Value) override;

  // Folders and files (see the table in the implementation).
  QString GetLogFilesDir() const;
  QString GetFilVerz() const;
  QString GetDruckertreiberVerzeichnis() const;
  QString GetMandantenVerzeichnis() const;
  QString GetAufVerz() const;
  QString GetProtVerz() const;
  QString GetDataVerz() const;
  QString GetSMSVerz() const;
  QString GetFormularVerzeichnis() const;
  QString GetFaxSendDir() const;
  QString GetFaxReceiveDir() const;
  QString GetQZPDatabase() const;
  QString GetQZEDatabase() const;
  QString GetJournalFile() const;
  QString GetAdressbookFile() const;
  QString GetGroupFile() const;
  QString GetMemberFile() const;
  QString GetFormularFile() const;
  QString GetArchivFile() const;
  QString GetOutlookAdressFile() const;
  QString GetJournalLayoutFile() const;
  QString GetQZLogFile() const;
  QString GetQZEServiceLogFile() const;
  QString GetLastErrorFile();
  QString GetProfExeFile() const;
  QString GetLumoExeFile() const;
  QString GetServiceExeFile() const;
  QString GetLumoServiceName() const;
  QString GetQZUpdateFile() const;

  // Client file.
  MEROWIN_MANDANT_KEYS(MEROWIN_FORWARD_MANDANT, MEROWIN_FORWARD_RO_UNUSED, MEROWIN_FORWARD_MANDANT)
  QString GetQZUserId() { return FMandantIniFile->GetQZUserId(); }
  void SetQZUserId(const QString &Value) { FMandantIniFile->SetQZUserId(Value); }
  QString GetQZPassword() const { return FMandantIniFile->GetQZPassword(); }
  void SetQZPassword(const QString &Value) { FMandantIniFile->SetQZPassword(Value); }
  QString GetPersonalisierung(TPersIdx Index) const {
    return FMandantIniFile->GetPersonalisierung(Index);
  }
  void SetPersonalisierung(TPersIdx Index, const QString &Value) {
    FMandantIniFile->SetPersonalisierung(Index, Value);
  }
  int GetRxTxInterval() const { return FMandantIniFile->GetRxTxInterval(); }
  void SetRxTxInterval(int Value) { FMandantIniFile->SetRxTxInterval(Value); }
  QString GetInvoiceUserPrefix(int Index) const {
    return FMandantIniFile->GetInvoiceUserPrefix(Index);
  }
  void SetInvoiceUserPrefix(int Index, const QString &Value) {
    FMandantIniFile->SetInvoiceUserPrefix(Index, Value);
  }
  QString GetInvoiceUserSuffix(int Index) const {
    return FMandantIniFile->GetInvoiceUserSuffix(Index);
  }
  void SetInvoiceUserSuffix(int Index, const QString &Value) {
    FMandantIniFile->SetInvoiceUserSuffix(Index, Value);
  }
  static QString GetInvoicePredefinedPrefix(int Index) {
    return TQZMandantIniFile::GetInvoicePredefinedPrefix(Index);
  }
  static QString GetInvoicePredefinedSuffix(int Index) {
    return TQZMandantIniFile::GetInvoicePredefinedSuffix(Index);
  }
  QString GetPDFMailbody() const { return FMandantIniFile->GetPDFMailbody(); }
  void SetPDFMailbody(const QString &Value) { FMandantIniFile->SetPDFMailbody(Value); }

  // User file.
  MEROWIN_USER_KEYS(MEROWIN_FORWARD_USER, MEROWIN_FORWARD_RO_UNUSED, MEROWIN_FORWARD_USER)
  std::int32_t GetSprache() const { return FUserIniFile->GetSprache(); }
  void SetSprache(std::int32_t Value) { FUserIniFile->SetSprache(Value); }
  int GetNetId() { return FUserIniFile->GetNetId(); }
  void SetNetId(int Value) { FUserIniFile->SetNetId(Value); }
  // The user's value, else the client's PDFSaveDir, else the user's
  // documents folder (created when missing). Writing stores the user's value.
  QString GetLastPDFSaveDir() const;
  void SetLastPDFSaveDir(const QString &Value) { FUserIniFile->SetLastPDFSaveDir(Value); }
  QString GetWindow(const QString &Index) const { return FUserIniFile->GetWindow(Index); }
  void SetWindow(const QString &Index, const QString &Value) {
    FUserIniFile->SetWindow(Index, Value);
  }
  TRect GetWindowRect(const QString &Index) const { return FUserIniFile->GetWindowRect(Index); }
  void SetWindowRect(const QString &Index, const TRect &Value) {
    FUserIniFile->SetWindowRect(Index, Value);
  }
  void GetHistFaxRx(QStringList &History) const { FUserIniFile->GetHistFaxRx(History); }
  void SetHistFaxRx(const QStringList &History) { FUserIniFile->SetHistFaxRx(History); }
  void GetHistSMSRx(QStringList &History) const { FUserIniFile->GetHistSMSRx(History); }
  void SetHistSMSRx(const QStringList &History) { FUserIniFile->SetHistSMSRx(History); }
  void GetHistBriefRx(QStringList &History) const { FUserIniFile->GetHistBriefRx(History); }
  void SetHistBriefRx(const QStringList &History) { FUserIniFile->SetHistBriefRx(History); }
  void GetHistAdrSelectFax(QStringList &History) const {
    FUserIniFile->GetHistAdrSelectFax(History);
  }
  void SetHistAdrSelectFax(const QStringList &History) {
    FUserIniFile->SetHistAdrSelectFax(History);
  }
  QString GetHistSMSTx(QStringList *History) const { return FUserIniFile->GetHistSMSTx(History); }
  void SetHistSMSTx(const QStringList *History, const QString &Last) {
    FUserIniFile->SetHistSMSTx(History, Last);
  }
  QString GetHistMailTx(QStringList *History) const { return FUserIniFile->GetHistMailTx(History); }
  void SetHistMailTx(const QStringList *History, const QString &Last) {
    FUserIniFile->SetHistMailTx(History, Last);
  }
  QString GetHistMailNameTx(QStringList *History) const {
    return FUserIniFile->GetHistMailNameTx(History);
  }
  void SetHistMailNameTx(const QStringList *History, const QString &Last) {
    FUserIniFile->SetHistMailNameTx(History, Last);
  }
  QString GetHistFaxTx(QStringList *History) const { return FUserIniFile->GetHistFaxTx(History); }
  void SetHistFaxTx(const QStringList *History, const QString &Last) {
    FUserIniFile->SetHistFaxTx(History, Last);
  }
  QString GetHistFaxNameTx(QStringList *History) const {
    return FUserIniFile->GetHistFaxNameTx(History);
  }
  void SetHistFaxNameTx(const QStringList *History, const QString &Last) {
    FUserIniFile->SetHistFaxNameTx(History, Last);
  }

 private:
  void OpenMandantFile();
  void OpenUserFile();
  void DeleteStaleSystemCopies();
  QString MandantFolderFile(const QString &name) const;

  int FAktMandant = 0;
  std::unique_ptr<TQZUserIniFile> FUserIniFile;
  std::unique_ptr<TQZMandantIniFile> FMandantIniFile;
};

// The keys of the tables in IniKeys.h, for the tests and for tools.
enum class TIniLayer { System, Common, Mandant, User };
struct TIniKeyInfo {
  const char *Property;
  TIniLayer Layer;
  const char *Type;  // "Text", "Int", "Bool", "Scrambled"
  const char *Section;
  const char *Key;
  const char *LumoSection;  // contexts 0 and 2
  const char *LumoKey;
  bool ReadOnly;
  QVariant (*Default)();
  QVariant (*Get)(TQZIniFile &);
  void (*Set)(TQZIniFile &, const QVariant &);  // null when read-only
};
const QList<TIniKeyInfo> &IniKeyTable();
