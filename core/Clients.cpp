#include "core/Clients.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/db/ClientDatabase.h"
#include "core/db/DbErrors.h"
#include "core/dmQZPMain.h"
#include "foundation/Exceptions.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "foundation/SystemTools.h"
#include "foundation/forms/FormStyle.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/lists/CommandButton.h"
#include "foundation/lists/Layout.h"
#include "foundation/lists/TreeState.h"
#include "platform/LockedFile.h"
#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kColClient = {u"Mandant"_s, u"Client"_s, u"Cliente"_s};
const TLangText kColName = {u"Firmierung"_s, u"Name"_s, u"Nombre de empresa"_s};
const TLangText kColAccount = {u"Kunden-Nr."_s, u"User ID"_s, u"Núm.Cliente"_s};
const TLangText kNew = {u"Neu"_s, u"New"_s, u"Nuevo"_s};
const TLangText kEdit = {u"Bearbeiten"_s, u"Edit"_s, u"Editar"_s};
const TLangText kDelete = {u"Löschen"_s, u"Delete"_s, u"Eliminar"_s};
const TLangText kNamePrompt = {u"Mandantenname"_s, u"Client's name"_s, u"Nombre del cliente"_s};
const TLangText kNameExists = {u"Ein Mandant mit diesem Namen exisitert bereits"_s,
                               u"A client with this name already exists"_s,
                               u"Ya existe un cliente con este nombre"_s};
const TLangText kNameInvalid = {
    u"Der Name muss ein Ordnername sein: Buchstaben, Ziffern, Leerzeichen, \"_\", \"-\" und "
    u"\".\", höchstens 64 Byte, nicht \".\" oder \"..\"."_s,
    u"The name must be a folder name: letters, digits, blanks, \"_\", \"-\" and \".\", at most "
    u"64 bytes, not \".\" or \"..\"."_s,
    u"El nombre debe ser un nombre de carpeta: letras, dígitos, espacios, \"_\", \"-\" y \".\", "
    u"como máximo 64 bytes, ni \".\" ni \"..\"."_s};
const TLangText kNameShared = {
    u"Der Name \"%1\" gehört zu einem Ordner, den alle Mandanten gemeinsam nutzen."_s,
    u"The name \"%1\" belongs to a folder that all clients share."_s,
    u"El nombre \"%1\" pertenece a una carpeta que comparten todos los clientes."_s};
const TLangText kStoredNameRefused = {u"Der Mandant \"%1\" kann nicht geöffnet werden:\r\r%2"_s,
                                      u"The client \"%1\" cannot be opened:\r\r%2"_s,
                                      u"No se puede abrir el cliente \"%1\":\r\r%2"_s};
const TLangText kDatabaseInUse = {
    u"Die Datenbank wird noch von einem anderen laufenden Merowin benutzt. Beenden Sie alle "
    u"anderen Merowin-Programme und versuchen Sie es erneut."_s,
    u"The database is still in use by another running copy of Merowin. Close every other copy "
    u"and try again."_s,
    u"La base de datos sigue en uso por otra copia de Merowin en ejecución. Cierre las demás "
    u"copias e inténtelo de nuevo."_s};
const TLangText kClientInUse = {
    u"Der Mandant \"%1\" wird von einem anderen laufenden Merowin benutzt und kann jetzt nicht "
    u"gelöscht werden."_s,
    u"The client \"%1\" is in use by another running copy of Merowin and cannot be deleted "
    u"now."_s,
    u"El cliente \"%1\" está en uso por otra copia de Merowin en ejecución y no se puede "
    u"eliminar ahora."_s};
const TLangText kActiveNoEdit = {u"Der aktive Mandant lässt sich nicht ändern!"_s,
                                 u"Unable to modify active client!"_s,
                                 u"No se puede modificar el cliente activo"_s};
const TLangText kLastClient = {u"Man kann den einzig verbleibenden Mandanten nicht löschen!"_s,
                               u"Impossible to delete last client!"_s,
                               u"Imposible borrar el último cliente"_s};
const TLangText kActiveNoDelete = {u"Der aktive Mandant lässt sich nicht löschen!"_s,
                                   u"Unable to delete active client!"_s,
                                   u"No se puede eliminar el cliente activo"_s};
const TLangText kDeleteQuestion = {
    u"Soll der Mandant wirklich mit allen Daten gelöscht werden?"_s,
    u"Do you really want to delete this client including all data?"_s,
    u"Desea eliminar este cliente y todos sus datos?"_s};
const TLangText kTitle = {u"Mandantenverwaltung"_s, u"Client administration"_s,
                          u"Administración de cliente"_s};
const TLangText kSelect = {u"Wählen"_s, u"Select"_s, u"Seleccionar"_s};
const TLangText kClose = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};
const TLangText kConvertInfo = {
    u"Geben Sie nun einen Mandantennamen für Ihre aktuelle Datenbank ein."_s,
    u"Please enter a client's name for your current database."_s,
    u"Introduzca un nombre de cliente en su actual base de datos."_s};
const TLangText kConvertPrompt = {u"Mandantenname"_s, u"Client's name"_s, u"Nombre Cliente"_s};
const TLangText kConverted = {
    u"Ihre aktuellen Daten wurden in den Mandanten \"%s\" umgewandelt.\r\nWeitere Mandanten legen "
    u"Sie über den Menüpunkt \"Mandanten\" des Hauptfensters an. Dort können Sie auch zwischen den "
    u"Mandanten wechseln."_s,
    u"Your current database was converted to the client \"%s\".\r\nEnter more clients with the "
    u"menuitem \"Client\" from the main window. There you can also switch between your clients."_s,
    u"Su base de datos actual ha cambiado a cliente \"%s\".\r\nIntroduzca más clientes con el "
    u"menú \"Clientes\" de la ventana principal. Ahí también podrá realizar cambios entre "
    u"clientes."_s};
const TLangText kConvertFailed = {
    u"Konnte die benötigten Dateien nicht kopieren ! Mandanten- Neuanlage war nicht erfolgreich."_s,
    u"Could not copy files. Creating new client failed!"_s,
    u"No se pueden copiar los archivos requeridos. Error al crear nuevo cliente."_s};

constexpr int kMaxNameLength = 12;
const QString kLayoutContext = u"Clients"_s;

class TMainClientHost : public TClientHost {
 public:
  TQZIniFile &GlobalIni() override {
    if (!dmQZPMainData) throw std::logic_error("the main data module does not exist");
    return *dmQZPMainData->IniFile();
  }
  void CloseDatabase() override {
    if (dmQZPMainData) dmQZPMainData->CloseDatabase();
  }
  bool OpenDatabase(const QString &path) override {
    return dmQZPMainData && dmQZPMainData->OpenDatabase(path);
  }
};

// The folder of a client below the common data folder; empty when the short
// name could lead anywhere else or names a folder shared by all clients.
QString ClientFolder(const TQZIniFile &ini, const QString &shortName) {
  if (!IsValidMandantName(shortName)) return QString();
  return QDir(ini.GetCommonDataDir()).filePath(shortName);
}

// The common data folder, which holds the clients' folders, reached by the
// rule for links. A client's folder is renamed and removed below this
// descriptor: no folder above it is looked up by name again, so nothing
// another account puts there in the meantime is moved or removed.
platform::UniqueFd OpenClientsFolder(const TQZIniFile &ini) {
  return platform::UniqueFd(platform::OpenFolderForStat(ini.GetCommonDataDir()));
}

// Why a short name cannot name a client's folder, in the user's language;
// empty when it can.
QString NameRefusal(const QString &name) {
  if (!IsValidPathName(name)) return LangStr(kNameInvalid);
  if (IsSharedDataName(name)) return LangStr(kNameShared).arg(name);
  return QString();
}

// Selects the client on the configuration; a stored short name that cannot
// be used (from an older installation or edited by hand) is told to the
// user instead of raising. True when the client is now the active one.
bool SelectStoredMandant(TQZIniFile &ini, int number) {
  const QString name = ini.GetMandantKurzname(number);
  QString refusal = NameRefusal(name);
  if (refusal.isEmpty()) {
    try {
      ini.SetAktMandant(number);
      ini.SetLastUsedMandant(number);
      return true;
    } catch (const EMerowinError &error) {
      refusal = error.Message();
    }
  }
  MsgBox(MB_ICONWARNING, LangStr(kStoredNameRefused).arg(name, refusal));
  return false;
}

QString ErrorText(const std::exception &error) {
  if (const auto *own = dynamic_cast<const EMerowinError *>(&error)) return own->Message();
  return QString::fromUtf8(error.what());
}

}  // namespace

TClientHost &MainClientHost() {
  static TMainClientHost host;
  return host;
}

// ---- TFrameMandanten -------------------------------------------------------------------

TFrameMandanten::TFrameMandanten(QWidget *owner, TClientHost *host)
    : TFrameStringTree(owner), FHost(host ? host : &MainClientHost()) {
  setObjectName(u"FrameMandanten"_s);
  vstStringTree->SetNodeDataSize(sizeof(std::int32_t));
  const std::vector<TTreeColumn> columns = {{QString(), false, 40},
                                            {u"Mandant"_s, false, 100},
                                            {u"Firmierung"_s, false, 200},
                                            {u"Kunden-Nr."_s, false, 100}};
  vstStringTree->SetColumns(columns);
  vstStringTree->setRootIsDecorated(false);
  vstStringTree->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  // The name column takes the remaining width, never less than its own: the
  // list is at least as wide as its columns, and the dialog grows with it.
  int width = 2 * vstStringTree->frameWidth() +
              vstStringTree->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  for (const TTreeColumn &column : columns) width += column.Width;
  vstStringTree->setMinimumWidth(width);
  vstStringTree->SetSortColumn(2);
  vstStringTree->SetSortDirection(sdAscending);

  acNew = new QAction(this);
  acEdit = new QAction(this);
  acDelete = new QAction(this);
  for (auto [action, button, name] :
       {std::tuple{acNew, &mbNew, "mbNew"}, std::tuple{acEdit, &mbEdit, "mbEdit"},
        std::tuple{acDelete, &mbDelete, "mbDelete"}}) {
    *button = new TCommandButton(pnlCommands);
    (*button)->setObjectName(QString::fromLatin1(name));
    (*button)->setDefaultAction(action);
    (*button)->setToolButtonStyle(Qt::ToolButtonTextOnly);
    (*button)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    CommandLayout()->insertWidget(CommandLayout()->count() - 1, *button);
  }
  pmStringTree->insertActions(acEditView, {acNew, acEdit, acDelete});
  connect(acNew, &QAction::triggered, this, &TFrameMandanten::NewClick);
  connect(acEdit, &QAction::triggered, this, &TFrameMandanten::EditClick);
  connect(acDelete, &QAction::triggered, this, &TFrameMandanten::DeleteClick);
  connect(acKeyInsert, &QAction::triggered, this, [this] {
    if (acNew->isEnabled()) NewClick();
  });
  connect(acKeyReturn, &QAction::triggered, this, [this] {
    if (acEdit->isEnabled()) EditClick();
  });
  connect(acKeyDelete, &QAction::triggered, this, [this] {
    if (FAllowAdministration) DeleteClick();
  });
  connect(acDblClick, &QAction::triggered, this, [this] {
    if (OnChoose) OnChoose();
  });
  SetLanguage(CurrentLanguage);
  UpdateActions(nullptr);
}

TQZIniFile &TFrameMandanten::Ini() const {
  return FHost->GlobalIni();
}

void TFrameMandanten::SetAllowAdministration(bool on) {
  FAllowAdministration = on;
  UpdateActions(vstStringTree->FocusedNode());
}

void TFrameMandanten::SetLanguage(int language) {
  TFrameStringTree::SetLanguage(language);
  TStringTreeModel *model = vstStringTree->Model();
  model->SetColumnCaption(1, LangStr(kColClient));
  model->SetColumnCaption(2, LangStr(kColName));
  model->SetColumnCaption(3, LangStr(kColAccount));
  acNew->setText(LangStr(kNew));
  acEdit->setText(LangStr(kEdit));
  acDelete->setText(LangStr(kDelete));
}

void TFrameMandanten::UpdateActions(TTreeNode *) {
  acNew->setEnabled(FAllowAdministration);
  const int selected = GetSelectedMandant();
  const bool changeable =
      FAllowAdministration && selected != 0 && selected != Ini().GetAktMandant();
  acEdit->setEnabled(changeable);
  acDelete->setEnabled(changeable);
}

void TFrameMandanten::LoadTree() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TQZIniFile &global = Ini();
  TQZIniFile list(0, global.IniContext());
  QList<TMandantEntry> entries;
  DbgTimerOpen.Clear();
  DbgTimerOpen.Start();
  list.GetMandanten(entries);
  DbgTimerOpen.Stop();

  TTreeStateList state;
  SaveTreeState(state, vstStringTree);
  DbgTimerInsert.Clear();
  DbgTimerInsert.Start();
  vstStringTree->BeginUpdate();
  vstStringTree->Clear();
  const int lastUsed = global.GetLastUsedMandant();
  TTreeNode *lastUsedNode = nullptr;
  for (const TMandantEntry &entry : entries) {
    QString name, account;
    try {
      list.SetAktMandant(entry.Number);
      name = list.GetName();
      account = list.GetQZUserId();
    } catch (const EMerowinError &) {
      // A client whose stored short name is no folder name: listed without
      // its file's values.
    }
    TTreeNode *node =
        vstStringTree->AddChild(nullptr, std::int32_t(entry.Number),
                                {QString::number(entry.Number), entry.Text, name, account});
    if (entry.Number == lastUsed) lastUsedNode = node;
  }
  const int sortColumn = vstStringTree->SortColumn();
  if (sortColumn >= 1 && sortColumn <= 3) {
    const bool descending = vstStringTree->SortDirection() == sdDescending;
    vstStringTree->Model()->SortTopLevel([&](const TTreeNode *a, const TTreeNode *b) {
      const int c = a->Text(sortColumn).compare(b->Text(sortColumn), Qt::CaseInsensitive);
      return descending ? c > 0 : c < 0;
    });
  }
  vstStringTree->Model()->Flush();
  if (lastUsedNode) {
    vstStringTree->SetFocusedNode(lastUsedNode);
    vstStringTree->SetSelected(lastUsedNode, true);
  }
  RestoreTreeState(state, vstStringTree);
  vstStringTree->EndUpdate();
  DbgTimerInsert.Stop();
  edOpen->setText(DbgTimerOpen.AsString());
  edInsert->setText(DbgTimerInsert.AsString());
  edRecords->setText(QString::number(entries.size()));
  QApplication::restoreOverrideCursor();
  UpdateActions(vstStringTree->FocusedNode());
}

bool TFrameMandanten::GetSelectedNodeData(TMandantNodeData &data) const {
  const TTreeNode *node = vstStringTree->GetFirstSelected();
  data = TMandantNodeData();
  if (!node) return false;
  data.Id = TVirtualStringTree::NodeData<std::int32_t>(node);
  data.Kurzname = node->Text(1);
  data.Name = node->Text(2);
  data.Account = node->Text(3);
  return true;
}

int TFrameMandanten::GetSelectedMandant() const {
  TMandantNodeData data;
  return GetSelectedNodeData(data) ? data.Id : 0;
}

bool TFrameMandanten::NameExists(const QString &name) const {
  for (TTreeNode *node = vstStringTree->GetFirst(); node; node = vstStringTree->GetNext(node))
    if (node->Text(1).compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool TFrameMandanten::CheckName(const QString &name) const {
  if (NameExists(name)) {
    MsgBox(MB_ICONWARNING, LangStr(kNameExists));
    return false;
  }
  const QString refusal = NameRefusal(name);
  if (!refusal.isEmpty()) {
    MsgBox(MB_ICONWARNING, refusal);
    return false;
  }
  return true;
}

bool TFrameMandanten::NewMandant(const QString &name) {
  if (name.isEmpty() || !CheckName(name)) return false;
  {
    TQZIniFile creator(0, Ini().IniContext());
    const int number = creator.CreateMandant(name);
    if (number == 0) return false;
    creator.SetAktMandant(number);  // makes the client's folder
  }
  ReloadTree();
  return true;
}

bool TFrameMandanten::RenameMandant(int number, const QString &newName) {
  TQZIniFile &ini = Ini();
  const QString oldName = ini.GetMandantKurzname(number);
  if (newName.isEmpty() || newName == oldName || !CheckName(newName)) return false;
  if (!IsValidMandantName(oldName) || !IsValidMandantName(newName)) return false;
  const platform::UniqueFd clients(OpenClientsFolder(ini));
  if (!clients.valid() || !MoveDirectoryAt(clients.get(), oldName, clients.get(), newName))
    return false;
  ini.SetMandantKurzname(number, newName);
  ReloadTree();
  return true;
}

bool TFrameMandanten::DeleteMandant(int number) {
  TQZIniFile &ini = Ini();
  const QString name = ini.GetMandantKurzname(number);
  // Only the client's own folder goes: a short name that is no folder name
  // or names a shared folder leaves the disk alone, and so does a folder
  // that another slot of the list still names.
  QString folder = ClientFolder(ini, name);
  QList<TMandantEntry> entries;
  ini.GetMandanten(entries);
  for (const TMandantEntry &entry : entries)
    if (entry.Number != number && entry.Text == name) folder.clear();
  if (!folder.isEmpty()) {
    // Another running copy working on this client keeps its database open;
    // holding the file while the folder goes makes sure none does.
    std::optional<TDatabaseFileHold> hold;
    QString fileName = u"Merowin.mdb"_s;
    try {
      fileName = QFileInfo(ini.GetQZPDatabase()).fileName();
    } catch (const EMerowinError &) {
    }
    const QString database = QDir(folder).filePath(fileName);
    if (QFileInfo(database).isFile()) {
      try {
        hold.emplace(database);
      } catch (const EDatabaseInUse &) {
        MsgBox(MB_ICONWARNING, LangStr(kClientInUse).arg(name));
        return false;
      } catch (const EDatabaseError &) {
        // No database that anybody could have open: the user asked for
        // the data to go.
      }
    }
    // What cannot be removed stays; the rest of the client's data goes.
    const platform::UniqueFd clients(OpenClientsFolder(ini));
    if (!clients.valid() ||
        !platform::RemoveTreeAt(clients.get(), name, platform::TRemoveMode::KeepGoing))
      LogMessage(2, u"The client folder %1 could not be removed whole: %2"_s.arg(
                        folder, QString::fromLocal8Bit(std::strerror(errno))));
  }
  ini.DeleteMandant(number);
  ReloadTree();
  return true;
}

void TFrameMandanten::NewClick() {
  const QString name = InputBoxEx(LangStr(kNamePrompt), QString(), kMaxNameLength, 0);
  if (!name.isEmpty()) NewMandant(name);
}

void TFrameMandanten::EditClick() {
  const int number = GetSelectedMandant();
  if (number == 0) return;
  if (number == Ini().GetAktMandant()) {
    MsgBox(MB_ICONWARNING, LangStr(kActiveNoEdit));
    return;
  }
  TMandantNodeData data;
  GetSelectedNodeData(data);
  const QString name = InputBoxEx(LangStr(kNamePrompt), data.Kurzname, kMaxNameLength, 0);
  RenameMandant(number, name);
}

void TFrameMandanten::DeleteClick() {
  const int number = GetSelectedMandant();
  if (number == 0) {
    MsgBox(MB_ICONWARNING, LangStr(kLastClient));
    return;
  }
  if (number == Ini().GetAktMandant()) {
    MsgBox(MB_ICONWARNING, LangStr(kActiveNoDelete));
    return;
  }
  const QString question = Ini().GetMandantKurzname(number) + u": "_s + LangStr(kDeleteQuestion);
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, question) == IDYES) DeleteMandant(number);
}

// ---- TfrmMandant -------------------------------------------------------------------

TfrmMandant::TfrmMandant(QWidget *owner, TClientHost *host)
    : TfrmQZVorlage(owner), FHost(host ? host : &MainClientHost()) {
  setObjectName(u"frmMandant"_s);
  lblTitle = AddTitleLabel(u"lblTitle"_s);
  pnlTree = new QFrame(pnlRight);
  pnlTree->setObjectName(u"pnlTree"_s);
  auto *layout = new QVBoxLayout(pnlTree);
  layout->setContentsMargins(0, 0, 0, 0);
  FFrameMandanten = new TFrameMandanten(pnlTree, FHost);
  layout->addWidget(FFrameMandanten);
  RightLayout()->addWidget(pnlTree, 1);
  FFrameMandanten->OnChoose = [this] { done(mrOk); };
  btnSelect = new QPushButton(pnlBottom);
  btnSelect->setObjectName(u"btnSelect"_s);
  btnSelect->setMinimumWidth(btnCancel->minimumWidth());
  BottomLayout()->insertWidget(1, btnSelect, 0, Qt::AlignTop | Qt::AlignRight);
  SetButtonModalResult(btnSelect, mrOk);
  resize(640, 400);
  SetLanguage(CurrentLanguage);
}

void TfrmMandant::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  lblTitle->setText(LangStrIdx(kTitle, language));
  btnSelect->setText(LangStrIdx(kSelect, language));
  btnCancel->setText(LangStrIdx(kClose, language));
}

QString TfrmMandant::LayoutFile() const {
  return QDir(FHost->GlobalIni().GetUserDataDir()).filePath(QString::fromLatin1(kLayoutFileName));
}

void TfrmMandant::showEvent(QShowEvent *e) {
  SetLanguage(CurrentLanguage);
  FSelectMandant = 0;
  FFrameMandanten->LoadLayout(LayoutFile(), kLayoutContext);
  FFrameMandanten->Initialize(nullptr);
  FFrameMandanten->SetAllowAdministration(FAllowAdministration);
  FFrameMandanten->ReloadTree();
  TfrmQZVorlage::showEvent(e);
}

void TfrmMandant::hideEvent(QHideEvent *e) {
  try {
    FFrameMandanten->SaveLayout(LayoutFile(), kLayoutContext);
  } catch (const EMerowinError &error) {
    qWarning("The client list's layout was not saved: %s", error.what());
  }
  TfrmQZVorlage::hideEvent(e);
}

void TfrmMandant::done(int result) {
  FSelectMandant = result == mrOk ? FFrameMandanten->GetSelectedMandant() : 0;
  TfrmQZVorlage::done(result);
}

bool SelectMandant(bool allowAdministration, TClientHost &host) {
  TfrmMandant dialog(nullptr, &host);
  dialog.FAllowAdministration = allowAdministration;
  TQZIniFile &ini = host.GlobalIni();
  // A client that cannot be opened is told and the choice offered again.
  while (dialog.exec() == mrOk) {
    if (dialog.FSelectMandant == 0) {
      ini.SetAktMandant(0);
      ini.SetLastUsedMandant(0);
      return true;
    }
    if (SelectStoredMandant(ini, dialog.FSelectMandant)) return true;
  }
  return false;
}

bool SelectMandant(bool allowAdministration) {
  return SelectMandant(allowAdministration, MainClientHost());
}

bool SelectMandantAtStart(TClientHost &host) {
  TQZIniFile &ini = host.GlobalIni();
  if (!ini.GetQZMultiMandant()) return true;
  QList<TMandantEntry> entries;
  ini.GetMandanten(entries);
  if (entries.size() >= 2) return SelectMandant(false, host);
  // The only client cannot be opened: the start ends after the warning
  // rather than going on with the data of no client.
  if (entries.size() == 1) return SelectStoredMandant(ini, entries.front().Number);
  return true;
}

// ---- Conversion to multi-client operation ------------------------------------------------

namespace {

bool IsWithin(const QString &path, const QString &folder) {
  const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath()) + u'/';
  const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + u'/';
  return p.startsWith(f);
}

// The most a client's settings file may hold when it is read for the copy.
constexpr qint64 kMaxClientFileBytes = 16 * 1024 * 1024;

// True when both descriptors hold the same bytes from their start.
bool SameContent(int a, int b) {
  struct stat sa, sb;
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  if (::lseek(a, 0, SEEK_SET) != 0 || ::lseek(b, 0, SEEK_SET) != 0) return false;
  QByteArray x(1 << 16, Qt::Uninitialized), y(1 << 16, Qt::Uninitialized);
  for (;;) {
    const ssize_t n = ::read(a, x.data(), size_t(x.size()));
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t got = 0; got < n;) {
      const ssize_t m = ::read(b, y.data() + got, size_t(n - got));
      if (m <= 0) return false;
      got += m;
    }
    if (std::memcmp(x.constData(), y.constData(), size_t(n)) != 0) return false;
  }
}

// A folder of the conversion, held by its descriptor, with its path for
// the messages.
struct TFolderAt {
  std::shared_ptr<platform::UniqueFd> Fd;
  QString Path;
  int get() const { return Fd->get(); }
  QString FilePath(const QString &name) const { return QDir(Path).filePath(name); }
};

// Opens the folder without following a link another account put on its
// way; an empty Fd when it is missing.
TFolderAt OpenFolder(const QString &path) {
  auto fd = std::make_shared<platform::UniqueFd>(platform::OpenFolderNoFollow(path));
  if (!fd->valid()) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) throw EMerowinError(u"\"%1\" is a symbolic link"_s.arg(path));
    throw EMerowinError(u"\"%1\" cannot be read"_s.arg(path));
  }
  return {fd, path};
}

// Copies made for the conversion, removed again when it fails. The folders
// are shared with the other members of the program's group: everything is
// read and written through descriptors of the folders, files are opened
// without following a link and only as plain files, and every copy is made
// under a new temporary name and given its name only when that is free.
class TConversionCopies {
 public:
  ~TConversionCopies() {
    if (!FKeep) Undo();
  }

  // Copies the plain file `name` from one folder to the other, checks the
  // copy and puts it in place. An existing target is never replaced.
  void CopyFile(const TFolderAt &from, const TFolderAt &to, const QString &name) {
    const QString source = from.FilePath(name), target = to.FilePath(name);
    platform::UniqueFd in(platform::OpenPlainFileAt(from.get(), name, O_RDONLY));
    if (!in.valid()) {
      if (errno == ELOOP) throw EMerowinError(u"\"%1\" is a symbolic link"_s.arg(source));
      throw EMerowinError(u"\"%1\" could not be copied to \"%2\""_s.arg(source, target));
    }
    struct stat st;
    if (::fstatat(to.get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      throw EMerowinError(u"\"%1\" exists already"_s.arg(target));
    QString temp;
    platform::UniqueFd out(
        platform::CreateTemporaryFileAt(to.get(), u'.' + name + u".part-"_s, &temp));
    if (!out.valid())
      throw EMerowinError(u"\"%1\" could not be copied to \"%2\""_s.arg(source, target));
    FFiles.append({to, temp});
    if (!platform::CopyFdData(in.get(), out.get()) || ::fdatasync(out.get()) != 0)
      throw EMerowinError(u"\"%1\" could not be copied to \"%2\""_s.arg(source, to.FilePath(temp)));
    if (!SameContent(in.get(), out.get()))
      throw EMerowinError(u"The copy \"%1\" differs from \"%2\""_s.arg(to.FilePath(temp), source));
    out.reset();
    if (!platform::RenameAt(to.get(), temp, to.get(), name, platform::TPlaceMode::NoReplace))
      throw EMerowinError(u"\"%1\" could not be renamed to \"%2\""_s.arg(to.FilePath(temp), target));
    FFiles.last().second = name;
  }

  // Copies the folder's content into the target folder, file by file.
  void CopyFolder(const QString &source, const QString &target) {
    const TFolderAt from = OpenFolder(source);
    if (!from.Fd) return;
    MakeFolder(target);
    const TFolderAt to = OpenFolder(target);
    if (!to.Fd) throw EMerowinError(FileErrorText(target, errno));
    CopyFolderAt(from, to);
  }

  // Writes the bytes as a new file (or replaces the file, keeping its old
  // content for the undo).
  void WriteFile(const QString &target, const QByteArray &bytes) {
    QString folder, name;
    platform::SplitPath(target, &folder, &name);
    const TFolderAt at = OpenFolder(folder);
    if (!at.Fd) throw EMerowinError(u"\"%1\" could not be written"_s.arg(target));
    struct stat st;
    if (::fstatat(at.get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      QByteArray old;
      QString why;
      if (!platform::ReadPlainFile(target, kMaxClientFileBytes, &old, &why))
        throw EMerowinError(u"\"%1\" cannot be read"_s.arg(target));
      FReplaced.append({{at, name}, old});
    } else {
      FFiles.append({at, name});
    }
    WriteWhole(at, name, bytes);
  }

  // A file made elsewhere for the conversion, removed on failure like the
  // copies.
  void Adopt(const TFolderAt &at, const QString &name) { FFiles.append({at, name}); }

  void Keep() { FKeep = true; }

 private:
  using TEntryAt = std::pair<TFolderAt, QString>;

  static void WriteWhole(const TFolderAt &at, const QString &name, const QByteArray &bytes) {
    QString why;
    if (!platform::WriteFileAt(at.get(), name, bytes, platform::TPlaceMode::Replace, &why))
      throw EMerowinError(u"\"%1\" could not be written"_s.arg(at.FilePath(name)));
  }

  void CopyFolderAt(const TFolderAt &from, const TFolderAt &to) {
    QList<platform::TFolderEntry> entries;
    if (!platform::ListFolderAt(from.get(), &entries))
      throw EMerowinError(u"\"%1\" cannot be read"_s.arg(from.Path));
    for (const platform::TFolderEntry &entry : entries) {
      const QString source = from.FilePath(entry.Name);
      switch (entry.Kind) {
        case platform::TFolderEntry::Link:
          throw EMerowinError(u"\"%1\" is a symbolic link"_s.arg(source));
        case platform::TFolderEntry::Folder:
          CopyFolderAt(OpenSub(from, entry.Name), MakeSub(to, entry.Name));
          break;
        case platform::TFolderEntry::File:
          CopyFile(from, to, entry.Name);
          break;
        case platform::TFolderEntry::Other:
          throw EMerowinError(u"\"%1\" is no plain file"_s.arg(source));
      }
    }
  }

  static TFolderAt OpenSub(const TFolderAt &at, const QString &name) {
    auto fd = std::make_shared<platform::UniqueFd>(platform::OpenSubfolderAt(at.get(), name));
    if (!fd->valid()) {
      if (errno == ELOOP) throw EMerowinError(u"\"%1\" is a symbolic link"_s.arg(at.FilePath(name)));
      throw EMerowinError(u"\"%1\" cannot be read"_s.arg(at.FilePath(name)));
    }
    return {fd, at.FilePath(name)};
  }

  // The sub-folder of the target, made when missing (shared as its parent).
  TFolderAt MakeSub(const TFolderAt &at, const QString &name) {
    const QByteArray native = QFile::encodeName(name);
    const bool made = ::mkdirat(at.get(), native.constData(), 0770) == 0;
    if (!made && errno != EEXIST)
      throw EMerowinError(FileErrorText(at.FilePath(name), errno));
    TFolderAt sub = OpenSub(at, name);
    if (made) {
      FSubFolders.append({at, name});
      if (platform::NewFileModeAt(at.get()) == 0660) (void)::fchmod(sub.get(), 02770);
    }
    return sub;
  }

  void MakeFolder(const QString &folder) {
    if (QFileInfo(folder).isDir()) return;
    // The missing parents first, so that the undo removes them too.
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder) MakeFolder(parent);
    if (!platform::EnsureDir(folder)) throw EMerowinError(FileErrorText(folder, errno));
    FFolders << folder;
  }

  void Undo() {
    for (auto it = FFiles.crbegin(); it != FFiles.crend(); ++it)
      ::unlinkat(it->first.get(), QFile::encodeName(it->second).constData(), 0);
    for (auto it = FReplaced.crbegin(); it != FReplaced.crend(); ++it) {
      try {
        WriteWhole(it->first.first, it->first.second, it->second);
      } catch (const EMerowinError &) {
      }
    }
    for (auto it = FSubFolders.crbegin(); it != FSubFolders.crend(); ++it)
      ::unlinkat(it->first.get(), QFile::encodeName(it->second).constData(), AT_REMOVEDIR);
    // Empty folders only, each below its parent as reached by the rule for
    // links: nothing another account swapped on the way is reached.
    for (auto it = FFolders.crbegin(); it != FFolders.crend(); ++it) {
      QString parent, name;
      platform::SplitPath(*it, &parent, &name);
      const platform::UniqueFd at(platform::OpenFolderForStat(parent));
      if (at.valid()) ::unlinkat(at.get(), QFile::encodeName(name).constData(), AT_REMOVEDIR);
    }
  }

  QList<TEntryAt> FFiles, FSubFolders;
  QStringList FFolders;
  QList<std::pair<TEntryAt, QByteArray>> FReplaced;
  bool FKeep = false;
};

}  // namespace

bool InitMultimandant(TClientHost &host, const QString &name) {
  TQZIniFile &ini = host.GlobalIni();
  const QString refusal = NameRefusal(name);
  if (!refusal.isEmpty()) {
    MsgBox(MB_ICONWARNING, refusal);
    return ini.GetQZMultiMandant();
  }
  // The single-client places, taken while they are still in use.
  const QString clientFileName = QFileInfo(ini.FileName()).fileName();
  const QString oldClientFile = QDir(ini.GetCommonDataDir()).filePath(clientFileName);
  const QString oldDatabase = ini.GetQZPDatabase();
  const QStringList oldFolders = {ini.GetAufVerz(), ini.GetSMSVerz(), ini.GetProtVerz()};
  QByteArray clientFile;
  {
    // A plain file only, read through its own descriptor with a bound.
    QString why;
    if (!platform::ReadPlainFile(oldClientFile, kMaxClientFileBytes, &clientFile, &why))
      clientFile.clear();
  }

  // Another running copy with the database open would go on writing into
  // the old file after the copy (and lose it when the file is removed), so
  // the file is held for this copy alone from before the copy until the old
  // file is gone. Our own connection would count as another copy.
  host.CloseDatabase();
  std::optional<TDatabaseFileHold> hold;
  try {
    if (QFileInfo::exists(oldDatabase)) hold.emplace(oldDatabase);

    TQZIniFile second(0, ini_Prof_3);
    second.SetQZMultiMandant(true);
    int number = second.FindMandant(name);
    if (number == 0) number = second.CreateMandant(name);
    if (number == 0) throw EMerowinError(u"The client list is full"_s);
    second.SetAktMandant(number);
    const QString clientFolder = second.GetMandantenVerzeichnis();
    const QString newDatabase = second.GetQZPDatabase();
    const QStringList newFolders = {second.GetAufVerz(), second.GetSMSVerz(), second.GetProtVerz()};
    for (const QString &from : oldFolders + QStringList{QFileInfo(oldDatabase).absolutePath()}) {
      if (IsWithin(clientFolder, from) && from != QFileInfo(oldDatabase).absolutePath())
        throw EMerowinError(u"The client folder \"%1\" lies in \"%2\""_s.arg(clientFolder, from));
    }
    for (int i = 0; i < oldFolders.size(); ++i)
      if (IsWithin(newFolders[i], oldFolders[i]) || IsWithin(oldFolders[i], newFolders[i]))
        throw EMerowinError(u"\"%1\" and \"%2\" overlap"_s.arg(oldFolders[i], newFolders[i]));

    TConversionCopies copies;
    if (hold) {
      // Through the engine (a copy of the file alone would miss what the
      // -wal file holds), into the client folder as reached once.
      QString folder, file;
      platform::SplitPath(newDatabase, &folder, &file);
      const TFolderAt to = OpenFolder(folder);
      if (!to.Fd) throw EMerowinError(u"\"%1\" cannot be read"_s.arg(folder));
      if (TDatabasePlace(to.Fd, to.Path, file).Exists())
        throw EMerowinError(u"\"%1\" exists already"_s.arg(newDatabase));
      hold->CopyTo(TDatabasePlace(to.Fd, to.Path, file));
      copies.Adopt(to, file);
    }
    for (int i = 0; i < oldFolders.size(); ++i) copies.CopyFolder(oldFolders[i], newFolders[i]);
    copies.WriteFile(QDir(clientFolder).filePath(clientFileName), clientFile);

    ini.SetQZMultiMandant(true);
    ini.SetAktMandant(number);
    if (!host.OpenDatabase(ini.GetQZPDatabase()))
      throw EMerowinError(u"The database \"%1\" could not be opened"_s.arg(ini.GetQZPDatabase()));
    copies.Keep();

    // The system file no longer serves as the client's file, and the old
    // places are emptied; what cannot be removed merely stays behind.
    ini.EraseSection(u"PERSONALISIERUNG"_s);
    ini.EraseSection(u"FAXEMPFANG"_s);
    if (hold) hold->Remove();
    hold.reset();
    for (const QString &folder : oldFolders)
      if (!platform::RemoveTreeInFolder(folder, platform::TRemoveMode::KeepGoing) && errno != ENOENT)
        LogMessage(2, u"The old folder %1 could not be removed whole: %2"_s.arg(
                          folder, QString::fromLocal8Bit(std::strerror(errno))));
    MsgBox(MB_ICONINFORMATION, LangStr(kConverted).replace(u"%s"_s, name));
  } catch (const EDatabaseInUse &) {
    // Nothing has changed yet.
    host.OpenDatabase(oldDatabase);
    MsgBox(MB_ICONWARNING, LangStr(kDatabaseInUse));
  } catch (const std::exception &error) {
    hold.reset();
    try {
      ini.SetQZMultiMandant(false);
      ini.SetAktMandant(0);
      if (QFileInfo::exists(ini.GetQZPDatabase())) host.OpenDatabase(ini.GetQZPDatabase());
    } catch (const std::exception &) {
    }
    MsgBox(MB_ICONERROR, LangStr(kConvertFailed) + u"\r\r"_s + u"Exception: "_s + ErrorText(error));
  }
  return ini.GetQZMultiMandant();
}

bool InitMultimandant(TClientHost &host) {
  TQZIniFile &ini = host.GlobalIni();
  MsgBox(MB_ICONINFORMATION, LangStr(kConvertInfo));
  QString name = ini.GetQZUserId();
  if (!InputQueryEx(LangStr(kConvertPrompt), name, kMaxNameLength, 0))
    return ini.GetQZMultiMandant();
  return InitMultimandant(host, name);
}

bool InitMultimandant() {
  return InitMultimandant(MainClientHost());
}
