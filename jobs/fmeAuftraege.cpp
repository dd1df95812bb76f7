/*
 * Lists the jobs of the QZPAUFTRAG table in a string tree, with a command bar, a context menu and
 * the actions that run on the selected jobs. LoadTree stores only each row's id and kind in the
 * nodes. Every cell is read later through CellData, which positions the shared FAuftragProvider on
 * that id. UpdateActions enables the actions by building TAuftragFacts from the provider's current
 * row, or from one bulk query when many rows are selected, and asking FRules. The actions call the
 * server, update the row and broadcast ncJobChanged, ncJobCreated or ncJobDeleted;
 * HandleNotification answers by reloading or repainting. The provider holds one current row that
 * painting can move, so every Rec* read must come right after a Position or Locate.
 */
#include "jobs/fmeAuftraege.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>

#include "core/db/ColumnTexts.h"
#include "core/db/SqlDialect.h"
#include "core/dmQZPMain.h"
#include "core/uQZPTrans.h"
#include "foundation/FileErrors.h"
#include "foundation/JobParams.h"
#include "foundation/Language.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"
#include "foundation/Notification.h"
#include "foundation/StringTools.h"
#include "foundation/SystemTools.h"
#include "foundation/forms/QZVorlage.h"
#include "foundation/ini/QZIniFile.h"
#include "foundation/lists/CommandButton.h"
#include "foundation/lists/TreeState.h"
#include "imaging/viewer/SmsView.h"
#include "jobs/JobPackage.h"
#include "jobs/JobSubmission.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmQZPProtokoll.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

// Twelve view columns. Column 0 and column 11 have no caption, and only columns 0 to 10 map to
// table fields for sorting.
constexpr int kColumnCount = 12;
constexpr int kLastTableColumn = 10;
// The most characters allowed in a job identifier that comes back from a restore; the identifier
// later becomes a file mask.
constexpr int kMaxJobIdLength = 8;
// Up to this many selected rows the enabling reads each row by its key;
// above it one query over the table is cheaper.
constexpr int kRowByRowLimit = 64;

// Captions of the actions.
const TLangText kShow = {u"Anzeigen"_s, u"Show document"_s, u"Mostrar"_s};
const TLangText kStatus = {u"Status"_s, u"Get job results"_s, u"Estado"_s};
const TLangText kEinrichten = {u"Einrichten"_s, u"Setup job"_s, u"Configurar"_s};
const TLangText kTemplateNotFound = {u"Auftragsvorlage nicht gefunden"_s, u"Job not found"_s,
                                     u"Tarea no encontrada"_s};
const TLangText kCopyFailed = {u"Die Dateien des Auftrags ließen sich nicht kopieren."_s,
                               u"The job's files could not be copied."_s,
                               u"No se pudieron copiar los archivos de la tarea."_s};
const TLangText kSendAgain = {u"Erneut senden"_s, u"Send again"_s, u"Enviar de nuevo"_s};
const TLangText kRelease = {u"Freigeben"_s, u"Release job"_s, u"Liberar"_s};
const TLangText kCancel = {u"Stornieren"_s, u"Cancel job"_s, u"Cancelar"_s};
const TLangText kDelete = {u"Löschen"_s, u"Delete"_s, u"Borrar"_s};
const TLangText kProtokoll = {u"Protokoll"_s, u"Show protocol"_s, u"Protocolo"_s};
const TLangText kCleanUp = {u"Aufräumen"_s, u"Clean up"_s, u"Ordenar"_s};
const TLangText kRestore = {u"Wiederherstellen"_s, u"Restore job"_s, u"Restablecer"_s};

// Messages.
const TLangText kAskStartNow = {u"Soll der Auftrag jetzt sofort gestartet werden?"_s,
                                u"Do you want to start the job right now?"_s,
                                u"¿Desea comenzar la tarea ahora?"_s};
const TLangText kAskRelease = {u"Soll der Auftrag freigegeben werden?"_s,
                               u"Do you want to release this job?"_s,
                               u"¿Desea liberar la tarea?"_s};
const TLangText kAskCancel = {u"Soll der Auftrag wirklich storniert werden?"_s,
                              u"Do you really want to cancel this job?"_s,
                              u"¿Desea realmente cancelar esta tarea?"_s};
const TLangText kAskDeleteOne = {u"Ausgewählten Auftrag löschen?"_s, u"Delete selected job?"_s,
                                 u"¿Eliminar tarea seleccionada?"_s};
// The "%d" here is replaced with QString::replace, not with arg; kCleanedUp works the same way.
const TLangText kAskDeleteMany = {u"%d ausgewählte Aufträge löschen?"_s,
                                  u"Delete %d selected jobs?"_s,
                                  u"¿Eliminar %d tareas seleccionadas?"_s};
const TLangText kAskCleanUp = {
    u"Sollen erledigte Aufträge, die älter als 30 Tage sind, wirklich gelöscht werden?"_s,
    u"This will delete completed jobs, older than 30 days. Continue?"_s,
    u"¿Desea continuar y eliminar las tareas completadas de más de 30 días?"_s};
const TLangText kAskEinrichten = {u"Auftrag einrichten?"_s, u"Setup job?"_s,
                                  u"¿Configurar tarea?"_s};
const TLangText kNothingToUpdate = {u"Keine Aufträge zu aktualisieren."_s, u"No jobs to update"_s,
                                    u"No hay tarea que actualizar"_s};
const TLangText kNoJournal = {u"Protokoll nicht vorhanden!"_s, u"Protocol not available!"_s,
                              u"Protocolo no disponible"_s};
const TLangText kReleased = {u"Der Auftrag wurde freigegeben"_s, u"Job released successfully"_s,
                             u"La tarea ha sido liberada"_s};
// %1 is the job number and %2 the job name; CurrentJobSubject uses the second form when the name
// is blank.
const TLangText kJobSubject = {u"Auftrag %1 (%2)"_s, u"Job %1 (%2)"_s, u"Tarea %1 (%2)"_s};
const TLangText kJobNumberSubject = {u"Auftrag %1"_s, u"Job %1"_s, u"Tarea %1"_s};
// %1 receives the job subject from CurrentJobSubject.
const TLangText kUnknownMarkedCancelled = {
    u"%1:\r\n\r\nDer Server kennt diesen Auftrag nicht. Er wird nicht ausgeführt und ist hier "
    u"jetzt als storniert vermerkt; Sie können ihn löschen."_s,
    u"%1:\r\n\r\nThe server does not know this job. It will not be carried out and is now "
    u"marked as cancelled here; you can delete it."_s,
    u"%1:\r\n\r\nEl servidor no conoce esta tarea. No se ejecutará y ahora figura aquí como "
    u"cancelada; puede eliminarla."_s};
const TLangText kCancelled = {u"Der Auftrag wurde storniert"_s, u"Job canceled successfully"_s,
                              u"La tarea ha sido cancelada"_s};
const TLangText kStoppedNow = {u"Der Auftrag läuft bereits, wird jetzt aber abgebrochen."_s,
                               u"Job is runnung, but will be canceled now"_s,
                               u"La tarea está en proceso, pero se cancelará ahora."_s};
const TLangText kAlreadyDone = {
    u"Der Auftrag ist bereits vollständig ausgeführt worden. Ein Abbruch war nicht mehr möglich."_s,
    u"Could not cancel job, because already finished."_s,
    u"La tarea se ha ejecutado por completo. No se pudo cancelar"_s};
const TLangText kCleanedUp = {u"Es wurden %d Aufträge gelöscht"_s, u"%d jobs deleted"_s,
                              u"%d tareas eliminadas"_s};
const TLangText kNothingToClean = {u"Es wurden keine Aufträge zum Löschen gefunden"_s,
                                   u"No jobs to delete"_s,
                                   u"No se encontraron tareas que eliminar"_s};
const TLangText kSetUpDone = {u"Auftrag eingerichtet"_s, u"Job setup successfully"_s,
                              u"La tarea ha sido configurada"_s};
const TLangText kMayBeOnItsWay = {
    u"Dieser Auftrag ist möglicherweise schon beim Server: Bei seiner letzten Übergabe brach die "
    u"Verbindung ab, nachdem er abgeschickt war. Wird er jetzt eingerichtet, kann er ein zweites "
    u"Mal versendet werden.\rSoll der Auftrag trotzdem eingerichtet werden?"_s,
    u"This job may already be on its way: its last hand-over broke off after it had been sent. "
    u"Establishing it now may send it a second time.\rEstablish the job anyway?"_s,
    u"Es posible que esta tarea ya esté en el servidor: su última entrega se interrumpió después "
    u"de enviarla. Si la realiza ahora, puede enviarse por segunda vez.\r¿Desea realizar la "
    u"tarea de todos modos?"_s};
const TLangText kSetUpFailed = {u"Auftrag nicht eingerichtet"_s, u"Could not setup job"_s,
                                u"La tarea no ha sido configurada"_s};
// The same prompt in every language; the longer form also takes an optional customer number after
// a slash.
const TLangText kRestorePrompt = {u"Job-Nummer"_s, u"Job-Nummer"_s, u"Job-Nummer"_s};
const TLangText kRestorePromptKdNr = {u"Job-Nummer[/KdNr]"_s, u"Job-Nummer[/KdNr]"_s,
                                      u"Job-Nummer[/KdNr]"_s};
// A row whose job is gone, in every language alike.
const QString kDeleted = u"deleted"_s;
// %1 is the server's job number and %2 the rejected client identifier.
const TLangText kBadRestoredId = {
    u"Der Auftrag %1 kann nicht wiederhergestellt werden: seine Auftragskennung \"%2\" ist kein "
    u"gültiger Dateiname (höchstens 8 Zeichen, ohne Pfad und Platzhalter)."_s,
    u"The job %1 cannot be restored: its job identifier \"%2\" is no valid file name (at most 8 "
    u"characters, no folder and no wildcard)."_s,
    u"La tarea %1 no se puede restablecer: su identificador \"%2\" no es un nombre de archivo "
    u"válido (como máximo 8 caracteres, sin carpeta ni comodines)."_s};
const TLangText kRowNotRecorded = {
    u"Die Auftragsnummer konnte nicht in der Auftragsverwaltung gespeichert werden."_s,
    u"The job number could not be recorded in the job list."_s,
    u"No se ha podido guardar el número de la tarea en la gestión de tareas."_s};

// Empty for an invalid time; otherwise the locale's short date, a space and the locale's short
// time.
QString DateText(const QDateTime &dt) {
  if (!dt.isValid()) return {};
  const QLocale locale;
  return locale.toString(dt.date(), QLocale::ShortFormat) + u' ' +
         locale.toString(dt.time(), QLocale::ShortFormat);
}

// The job kind's sign: a small square with the kind's letter.
QIcon KindIcon(int kind) {
  // Each kind's icon is drawn once, on first request, and cached in this function-local array.
  // Kinds outside 0 to 2 get a null icon.
  static QIcon icons[3];
  if (kind < 0 || kind > 2) return {};
  if (icons[kind].isNull()) {
    static const QColor colors[3] = {QColor(0x4f, 0x86, 0xc6), QColor(0x3c, 0x9a, 0x5f),
                                     QColor(0xc6, 0x7a, 0x2f)};
    static const char *letters[3] = {"F", "S", "@"};
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setBrush(colors[kind]);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(0, 0, 16, 16, 3, 3);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromLatin1(letters[kind]));
    p.end();
    icons[kind] = QIcon(pm);
  }
  return icons[kind];
}

}  // namespace

// The node data size must be set before any node is added; each node holds one TAuftragNodeData,
// which carries the row id and the kind.
TFrameAuftraege::TFrameAuftraege(QWidget *owner, TQZIniFile *ini)
    : TFrameStringTree(owner), FIni(ini), FAuftragProvider(std::make_unique<TAuftragProvider>()) {
  setObjectName(u"FrameAuftraege"_s);
  vstStringTree->SetNodeDataSize(sizeof(TAuftragNodeData));
  std::vector<TTreeColumn> columns;
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  const int widths[kColumnCount] = {60, 80, 140, 120, 100, 60, 90, 140, 70, 80, 80, 10};
  for (int i = 0; i < kColumnCount; ++i) {
    TTreeColumn c;
    c.Width = widths[i];
    // Columns 5, 6, 8, 9 and 10 hold numbers and are right-aligned.
    if (i == 5 || i == 6 || i == 8 || i == 9 || i == 10) c.Alignment = right;
    columns.push_back(c);
  }
  vstStringTree->SetColumns(columns);
  vstStringTree->setRootIsDecorated(false);
  vstStringTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // By default the list is sorted on column 1, descending.
  vstStringTree->SetSortColumn(1);
  vstStringTree->SetSortDirection(sdDescending);
  // Every cell of the view is served by CellData. The destructor clears this hook so the model
  // never calls into a frame that is gone.
  vstStringTree->Model()->SetDataHook(
      [this](const TTreeNode *node, int column, int role) { return CellData(node, column, role); });

  edSearchFilter = new QLineEdit(pnlCommands);
  edSearchFilter->setObjectName(u"edSearchFilter"_s);
  edSearchFilter->setClearButtonEnabled(true);
  edSearchFilter->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                            QLineEdit::LeadingPosition);
  // Inserted before the command layout's last item, so that item stays at the end; the buttons
  // below are inserted the same way.
  CommandLayout()->insertWidget(CommandLayout()->count() - 1, edSearchFilter);
  connect(edSearchFilter, &QLineEdit::textChanged, this,
          [this](const QString &text) { SetSearchFilterValue(text); });

  // One table entry per command: an action pointer to create, a button pointer to create, and
  // their object names. The last entry has no action of its own; its button runs acEditView.
  struct TItem {
    QAction **action;
    QToolButton **button;
    const char *actionName;
    const char *buttonName;
  };
  const TItem items[] = {
      {&acShow, &mbShow, "acShow", "mbShow"},
      {&acStatus, &mbStatus, "acStatus", "mbStatus"},
      {&acEinrichten, &mbSend, "acEinrichten", "mbSend"},
      {&acSendAgain, &mbSendAgain, "acSendAgain", "mbSendAgain"},
      {&acRelease, &mbRelease, "acRelease", "mbRelease"},
      {&acCancel, &mbStorno, "acCancel", "mbStorno"},
      {&acDelete, &mbDelete, "acDelete", "mbDelete"},
      {&acProtokoll, &mbProtokoll, "acProtokoll", "mbProtokoll"},
      {&acCleanUp, &mbCleanUp, "acCleanUp", "mbCleanUp"},
      {&acRestore, &mbRestore, "acRestore", "mbRestore"},
      {nullptr, &mbView, nullptr, "mbView"},
  };
  QList<QAction *> menu;
  for (const TItem &item : items) {
    // acEditView is the default for the entry without an action of its own.
    QAction *action = acEditView;
    if (item.action) {
      *item.action = new QAction(this);
      (*item.action)->setObjectName(QString::fromLatin1(item.actionName));
      action = *item.action;
    }
    *item.button = new TCommandButton(pnlCommands);
    (*item.button)->setObjectName(QString::fromLatin1(item.buttonName));
    (*item.button)->setDefaultAction(action);
    (*item.button)->setToolButtonStyle(Qt::ToolButtonTextOnly);
    (*item.button)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    CommandLayout()->insertWidget(CommandLayout()->count() - 1, *item.button);
    if (item.action) {
      // A null entry stands for a separator; the clean-up action and the ones after it form a
      // second group in the menu.
      if (action == acCleanUp) menu << nullptr;
      menu << action;
    }
  }
  // Every action is inserted before acEditView, in table order, so the frame's own entries stay
  // below them.
  for (QAction *a : menu) {
    if (a)
      pmStringTree->insertAction(acEditView, a);
    else
      pmStringTree->insertSeparator(acEditView);
  }
  pmStringTree->insertSeparator(acEditView);
  // acAllesAktualisieren gets no button and no menu entry; it is run through AllesAktualisieren.
  acAllesAktualisieren = new QAction(this);
  acAllesAktualisieren->setObjectName(u"acAllesAktualisieren"_s);

  connect(acShow, &QAction::triggered, this, &TFrameAuftraege::acShowExecute);
  connect(acStatus, &QAction::triggered, this, &TFrameAuftraege::acStatusExecute);
  connect(acEinrichten, &QAction::triggered, this, &TFrameAuftraege::acEinrichtenExecute);
  connect(acSendAgain, &QAction::triggered, this, &TFrameAuftraege::acSendAgainExecute);
  connect(acRelease, &QAction::triggered, this, &TFrameAuftraege::acReleaseExecute);
  connect(acCancel, &QAction::triggered, this, &TFrameAuftraege::acCancelExecute);
  connect(acDelete, &QAction::triggered, this, &TFrameAuftraege::acDeleteExecute);
  connect(acProtokoll, &QAction::triggered, this, &TFrameAuftraege::acProtokollExecute);
  connect(acCleanUp, &QAction::triggered, this, &TFrameAuftraege::acCleanUpExecute);
  connect(acRestore, &QAction::triggered, this, &TFrameAuftraege::acRestoreExecute);
  connect(acAllesAktualisieren, &QAction::triggered, this,
          &TFrameAuftraege::acAllesAktualisierenExecute);
  connect(acKeyReturn, &QAction::triggered, this, &TFrameAuftraege::acDblClickExecute);
  connect(acDblClick, &QAction::triggered, this, &TFrameAuftraege::acDblClickExecute);
  // The Delete key does nothing while acDelete is disabled, so the key cannot get round the rules
  // for deleting.
  connect(acKeyDelete, &QAction::triggered, this, [this] {
    if (acDelete->isEnabled()) acDeleteExecute();
  });
  // Runs only after every action exists, because SetLanguage and UpdateActions touch all of them.
  SetLanguage(CurrentLanguage);
  UpdateActions(nullptr);
}

TFrameAuftraege::~TFrameAuftraege() {
  vstStringTree->Model()->SetDataHook({});
}

// Uses the configuration passed to the constructor, or else the main data module's. With neither,
// it throws EMerowinError.
TQZIniFile &TFrameAuftraege::Ini() const {
  if (FIni) return *FIni;
  if (!dmQZPMainData) throw EMerowinError(u"No configuration"_s);
  return *dmQZPMainData->IniFile();
}

void TFrameAuftraege::Initialize(QSqlDatabase *connection) {
  TFrameStringTree::Initialize(connection);
  // Without a connection, the provider gets a default QSqlDatabase, so isOpen is false and the
  // actions that need the database stay disabled.
  FAuftragProvider->SetQZConnection(connection ? *connection : QSqlDatabase());
}

void TFrameAuftraege::SetLanguage(int language) {
  TFrameStringTree::SetLanguage(language);
  TStringTreeModel *model = vstStringTree->Model();
  for (int i = 0; i < kColumnCount; ++i)
    model->SetColumnCaption(i, i == 0 || i == 11 ? QString() : GetAuftragCaption(i));
  const std::pair<QAction *, const TLangText *> texts[] = {
      {acShow, &kShow},           {acStatus, &kStatus},       {acEinrichten, &kEinrichten},
      {acSendAgain, &kSendAgain}, {acRelease, &kRelease},     {acCancel, &kCancel},
      {acDelete, &kDelete},       {acProtokoll, &kProtokoll}, {acCleanUp, &kCleanUp},
      {acRestore, &kRestore}};
  for (const auto &[action, text] : texts)
    if (action) action->setText(LangStr(*text));
}

TAuftragNodeData TFrameAuftraege::DataOf(const TTreeNode *node) const {
  return TVirtualStringTree::NodeData<TAuftragNodeData>(node);
}

// Moves the provider's current row to the node's RecId. It returns false for a null node, a closed
// connection or an EMerowinError from Locate, and every Rec* read after it relies on a true
// result.
bool TFrameAuftraege::Position(const TTreeNode *node) {
  if (!node || !FAuftragProvider->QZConnection().isOpen()) return false;
  try {
    return FAuftragProvider->Locate(DataOf(node).RecId);
  } catch (const EMerowinError &) {
    return false;
  }
}

// Reads the provider's current row, so the caller must have positioned it. A document or journal
// is looked up only when the rules need it for this action. An identifier that fails
// IsSafeJobIdentifier counts as no file, before any path is checked.
TAuftragFacts TFrameAuftraege::FactsOfCurrent(int action) {
  TAuftragFacts facts;
  facts.Found = true;
  facts.Status = FAuftragProvider->RecStatus();
  facts.Start = FAuftragProvider->RecAuftragsDatum();
  if (TAuftragRules::NeedsDocument(action)) {
    const QString name = FAuftragProvider->RecDocFilename();
    facts.DocumentExists = IsSafeJobIdentifier(FAuftragProvider->RecLocalJobId()) &&
                           QFileInfo::exists(Ini().GetAufVerz() + u'/' + name);
  }
  if (TAuftragRules::NeedsJournal(action, facts.Status)) {
    facts.JournalExists =
        IsSafeJobIdentifier(FAuftragProvider->RecLocalJobId()) &&
        QFileInfo::exists(Ini().GetProtVerz() + u'/' + FAuftragProvider->RecProtokollFilename());
  }
  return facts;
}

bool TFrameAuftraege::CanDoAction(const TTreeNode *node, int action) {
  if (!Position(node)) return false;
  return FRules.CanDoAction(FactsOfCurrent(action), action);
}

// Positions the provider for each painted cell. A row that can no longer be found shows "deleted"
// in every column but 11, which is always empty.
QVariant TFrameAuftraege::CellData(const TTreeNode *node, int column, int role) {
  const TAuftragNodeData data = DataOf(node);
  // Only column 0 has an icon, the kind's sign.
  if (role == Qt::DecorationRole) return column == 0 ? QVariant(KindIcon(data.JobArt)) : QVariant();
  if (column == 11) return QString();
  if (!Position(node)) return kDeleted;
  const TAuftragProvider &p = *FAuftragProvider;
  switch (column) {
    case 0:
      return QString::number(data.RecId);
    case 1:
      return p.RecJobId();
    case 2:
      return DateText(p.RecAuftragsDatum());
    case 3:
      return p.RecJobName();
    case 4:
      return GetAuftragStatusText(p.RecStatus());
    case 5:
      return QString::number(p.RecSeiten());
    case 6:
      return QString::number(p.RecEmpfaenger());
    case 7: {
      const QDateTime sent = p.RecSendeDatum();
      // A send time that is invalid, or set to the date the code treats as empty, gives an empty
      // cell.
      return sent.isValid() && sent.date() != QDate(1899, 12, 30) ? DateText(sent) : QString();
    }
    case 8:
      return QString::number(p.RecDocSize());
    case 9:
      return QString::number(p.RecAnzahlGesendet());
    case 10: {
      const int status = p.RecStatus();
      // For statuses 0, 2 and 5 the column shows the recipients not yet sent to: 10 recipients
      // with 7 sent shows 3.
      if (status == 0 || status == 2 || status == 5)
        return QString::number(p.RecEmpfaenger() - p.RecAnzahlGesendet());
      return QString();
    }
    default:
      return QString();
  }
}

// Show, set up, release, cancel and journal need exactly one selected row; status and delete work
// on one or more rows. With one row each rule is checked on it. With 2 to 64 rows only status and
// delete are checked, row by row. Above 64 rows they are checked from one query.
void TFrameAuftraege::UpdateActions(TTreeNode *) {
  const std::vector<TTreeNode *> selected = vstStringTree->GetSelectedNodes();
  const int count = int(selected.size());
  struct TRule {
    QAction *action;
    int code;
    bool enabled;
  };
  // The loops below refer to status as rules[1] and delete as rules[5], so reordering this array
  // changes which rules they check.
  TRule rules[] = {{acShow, aaShow, count == 1},
                   {acStatus, aaStatus, count >= 1},
                   {acEinrichten, aaEinrichten, count == 1},
                   {acRelease, aaRelease, count == 1},
                   {acCancel, aaCancel, count == 1},
                   {acDelete, aaDelete, count >= 1},
                   {acProtokoll, aaProtokoll, count == 1}};
  if (count > 1 && count <= kRowByRowLimit) {
    for (const TTreeNode *node : selected) {
      // Stops early once both multi-row actions are disabled; one row that fails is enough to
      // disable them.
      if (!rules[1].enabled && !rules[5].enabled) break;
      rules[1].enabled = rules[1].enabled && CanDoAction(node, aaStatus);
      rules[5].enabled = rules[5].enabled && CanDoAction(node, aaDelete);
    }
  } else if (count > 1) {
    // Many rows: what the rules need of every row comes from one query,
    // the start time judged against the clock by the database, and the
    // journal folder is listed once instead of asked row by row.
    struct TBulkRow {
      TAuftragFacts facts;
      QString identifier;
    };
    QHash<std::int32_t, TBulkRow> known;
    try {
      const QSqlDatabase connection = FAuftragProvider->QZConnection();
      if (connection.isOpen()) {
        const TSqlDialect &dialect = DialectFor(connection);
        const QDateTime now = FRules.Now();
        TAuftragProvider all(connection);
        // The three computed columns tell, for each row, whether the start lies after now, whether
        // it lies after one day ago, and whether it is missing or lies before one day ago. The
        // times are bound in the dialect's format, so the rules get StartTimes instead of a start
        // value.
        all.Select(
            u"select AuId, AuStatus, AuTitel, "
            u"(AuADatum is not null and AuADatum > ?), "
            u"(AuADatum is not null and AuADatum > ?), "
            u"(AuADatum is null or AuADatum < ?) from QZPAUFTRAG"_s,
            {dialect.DateTimeToDb(now), dialect.DateTimeToDb(now.addDays(-1)),
             dialect.DateTimeToDb(now.addDays(-1))});
        TSqlDataSet &table = all.Table();
        known.reserve(table.RecordCount());
        for (table.First(); !table.Eof(); table.Next()) {
          TBulkRow row;
          row.facts.Found = true;
          row.facts.Status = table.Value(1).toInt();
          row.facts.StartTimes =
              TAuftragFacts::TStartTimes{table.Value(3).toInt() != 0, table.Value(4).toInt() != 0,
                                         table.Value(5).toInt() != 0};
          row.identifier = table.Value(2).toString();
          known.insert(table.Value(0).toInt(), row);
        }
      }
    } catch (const EMerowinError &) {
      // After a failed query the map is empty. Every lookup then gives a default TBulkRow whose
      // facts were never marked Found.
      known.clear();
    }
    // The journal folder, hidden files included, is listed only the first time a selected row
    // needs its journal for the status rule. It is then checked by the name identifier + ".spr".
    std::optional<QSet<QString>> journals;
    for (const TTreeNode *node : selected) {
      if (!rules[1].enabled && !rules[5].enabled) break;
      const TBulkRow &row = known.value(DataOf(node).RecId);
      TAuftragFacts f = row.facts;
      if (f.Found && rules[1].enabled && TAuftragRules::NeedsJournal(aaStatus, f.Status)) {
        if (!journals) {
          const QStringList names =
              QDir(Ini().GetProtVerz()).entryList({u"*.spr"_s}, QDir::Files | QDir::Hidden);
          journals = QSet<QString>(names.begin(), names.end());
        }
        f.JournalExists =
            IsSafeJobIdentifier(row.identifier) && journals->contains(row.identifier + u".spr"_s);
      }
      rules[1].enabled = rules[1].enabled && FRules.CanDoAction(f, aaStatus);
      rules[5].enabled = rules[5].enabled && FRules.CanDoAction(f, aaDelete);
    }
  } else if (count == 1) {
    // One selected row: each rule positions it and builds its own facts.
    for (TRule &r : rules) r.enabled = r.enabled && CanDoAction(selected.front(), r.code);
  }
  for (const TRule &r : rules) r.action->setEnabled(r.enabled);
  // Sending again needs the wizard's page of the job's kind.
  bool again = false;
  // Sending again needs exactly one row that can be positioned, and a wizard page for its kind.
  if (count == 1 && Position(selected.front()))
    again = NewJobKindAvailable(FAuftragProvider->RecJobType());
  acSendAgain->setEnabled(again);
  // Clean up, restore and refresh all depend only on an open connection.
  const bool connected = FAuftragProvider->QZConnection().isOpen();
  acCleanUp->setEnabled(connected);
  acRestore->setEnabled(connected);
  acAllesAktualisieren->setEnabled(connected);
}

// The wait cursor is restored by TRestore's destructor on every exit, including an exception
// thrown by the query.
void TFrameAuftraege::LoadTree() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restoreCursor;
  // Without an open connection the list is emptied instead of queried.
  if (!FAuftragProvider->QZConnection().isOpen()) {
    vstStringTree->Clear();
    UpdateActions(nullptr);
    return;
  }
  // Only the id and the kind are fetched; everything else is read per cell by CellData.
  QString sql = u"select %1, %2 from %3"_s.arg(u"AuId"_s, u"AuVerwModus"_s, u"QZPAUFTRAG"_s);
  QVariantList values;
  if (!FSearchFilterValue.isEmpty()) {
    // The search text goes in as a bound value; "%" and "_" keep their
    // pattern meaning.
    QStringList conditions;
    // Each of the three columns gets its own bound copy of the pattern: searching for 12 binds
    // "%12%" three times.
    for (const QString &column : {u"AuJobNr"_s, u"AuTitel"_s, u"AuFreiFeld"_s}) {
      conditions << u"(%1 like ?)"_s.arg(column);
      values << (u"%"_s + FSearchFilterValue + u"%"_s);
    }
    sql += u" where "_s + conditions.join(u" or "_s);
  }
  int sortColumn = vstStringTree->SortColumn();
  // A sort on column 11, or on no column, orders by column 0.
  if (sortColumn < 0 || sortColumn > kLastTableColumn) sortColumn = 0;
  sql += u" order by %1 %2"_s.arg(
      GetAuftragFieldName(sortColumn),
      vstStringTree->SortDirection() == sdDescending ? u"DESC"_s : u"ASC"_s);
  DbgTimerOpen.Clear();
  DbgTimerOpen.Start();
  TAuftragProvider list(FAuftragProvider->QZConnection());
  list.Select(sql, values);
  DbgTimerOpen.Stop();

  // The tree state is saved before Clear and restored after the new nodes are in, so the reload
  // keeps what the state holds.
  TTreeStateList state;
  SaveTreeState(state, vstStringTree);
  DbgTimerInsert.Clear();
  DbgTimerInsert.Start();
  vstStringTree->BeginUpdate();
  vstStringTree->Clear();
  // The list query runs on a provider of its own and its rows are taken
  // out first: adding nodes may let the view paint, and painting positions
  // the frame's provider on single rows.
  std::vector<TAuftragNodeData> rows;
  {
    TSqlDataSet &table = list.Table();
    rows.reserve(size_t(table.RecordCount()));
    for (table.First(); !table.Eof(); table.Next())
      rows.push_back({table.Value(0).toInt(), table.Value(1).toInt()});
  }
  // The list provider is closed before any node is added, so only the collected rows feed the
  // tree.
  list.Close();
  for (const TAuftragNodeData &data : rows) vstStringTree->AddChild(nullptr, data, {});
  // The model is flushed before the saved state is restored, so the state finds the new nodes.
  vstStringTree->Model()->Flush();
  RestoreTreeState(state, vstStringTree);
  vstStringTree->EndUpdate();
  DbgTimerInsert.Stop();
  // Shows the time of the query, the time of filling the tree and the number of rows.
  edOpen->setText(DbgTimerOpen.AsString());
  edInsert->setText(DbgTimerInsert.AsString());
  edRecords->setText(QString::number(rows.size()));
  UpdateActions(vstStringTree->FocusedNode());
}

// A created or deleted job reloads the list. A changed job only closes the provider, so
// positioning reads fresh values, and repaints. The base handler runs after these cases for every
// code.
void TFrameAuftraege::HandleNotification(quint16 code, qint64 parameter) {
  switch (code) {
    case ncJobCreated:
    case ncJobDeleted:
      ReloadTree();
      break;
    case ncJobChanged:
      // Rows are read again when painted: no new list query.
      FAuftragProvider->Close();
      RefreshView();
      break;
    default:
      break;
  }
  TFrameStringTree::HandleNotification(code, parameter);
}

void TFrameAuftraege::AllesAktualisieren() {
  acAllesAktualisieren->trigger();
}

// ---- Actions -----------------------------------------------------------------------------

void TFrameAuftraege::DoStatus(const std::vector<TTreeNode *> &nodes) {
  QString numbers;
  // The job of a request for one: named in an error box.
  QString subject;
  for (const TTreeNode *node : nodes)
    if (CanDoAction(node, aaStatus)) {
      numbers = StrAppendItem(numbers, FAuftragProvider->RecJobId(), u";"_s);
      subject = CurrentJobSubject();
    }
  if (numbers.isEmpty()) return;
  if (AuftragRequest(
          Ini(), numbers, QString(),
          [this](const QString &nr, const QString &reply) { OnJobStatus(nr, reply); }, subject))
    BroadcastNotification(ncJobChanged, 0);
}

void TFrameAuftraege::acStatusExecute() {
  DoStatus(vstStringTree->GetSelectedNodes());
}

void TFrameAuftraege::acAllesAktualisierenExecute() {
  std::vector<TTreeNode *> all;
  // FetchAll first, so the walk below sees every node of the list, not only those the view has
  // loaded; only root nodes are taken.
  vstStringTree->Model()->FetchAll();
  for (TTreeNode *n = vstStringTree->GetFirst(); n; n = vstStringTree->GetNext(n))
    if (!n->Parent()) all.push_back(n);
  // The check before DoStatus lets a list with nothing to ask for get a message instead of
  // silence.
  bool any = false;
  for (const TTreeNode *node : all)
    if (CanDoAction(node, aaStatus)) {
      any = true;
      break;
    }
  if (!any) {
    MsgBox(MB_ICONINFORMATION, LangStr(kNothingToUpdate));
    return;
  }
  DoStatus(all);
}

// The reply is parsed as job parameters. A number that matches no row is ignored, and ncJobChanged
// goes out only when the update reports success.
void TFrameAuftraege::OnJobStatus(const QString &JobNr, const QString &Reply) {
  TBroadcastJobParams params;
  params.SetText(Reply);
  if (!FAuftragProvider->FindByJobId(JobNr)) return;
  if (FAuftragProvider->UpdateStatus(FAuftragProvider->RecId(), params.GetJobStatus(),
                                     params.GetSendDateTime(), params.GetSentOK(),
                                     params.GetPages()))
    BroadcastNotification(ncJobChanged, 0);
}

void TFrameAuftraege::acEinrichtenExecute() {
  // The focused row, or else the first selected one.
  TTreeNode *node = vstStringTree->FocusedNode();
  if (!node) node = vstStringTree->GetFirstSelected();
  if (!CanDoAction(node, aaEinrichten)) return;
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(kAskEinrichten)) != IDYES) return;
  DoEinrichten(node);
}

void TFrameAuftraege::DoEinrichten(TTreeNode *node) {
  if (!Position(node)) return;
  const std::int32_t recId = FAuftragProvider->RecId();
  const QString identifier = FAuftragProvider->RecLocalJobId();
  if (!IsSafeJobIdentifier(identifier))
    throw EMerowinError(LangStr(kSetUpFailed) + u": \""_s + identifier + u'"');
  const QString folder = Ini().GetAufVerz();
  const QString jobFile = folder + u'/' + identifier + u".job"_s;
  TBroadcastJobParams params;
  params.LoadFromFile(jobFile);  // a missing file raises; the row stays stored

  // A kept parameter file with the server's number: the server has the job
  // already (an earlier set up could not record it). Record, send nothing.
  const QString knownNr = params.GetServerJobId().trimmed();
  // Recording can fail here as well; it throws with the row-not-recorded text and sends nothing.
  if (!knownNr.isEmpty()) {
    if (!FAuftragProvider->SetJobStatus(recId, knownNr, params.GetJobStatus()))
      throw EMerowinError(LangStr(kRowNotRecorded));
    BroadcastNotification(ncJobChanged, 0);
    MsgBox(MB_ICONINFORMATION, LangStr(kSetUpDone));
    return;
  }

  // The document goes into the package only as a plain file: one that is
  // there as anything else (a link another account may have placed, a FIFO,
  // a folder) is named with the reason, and nothing is sent.
  const QString document = folder + u'/' + FAuftragProvider->RecDocFilename();
  // A negative size with errno set to anything but ENOENT stops the set up and names the reason. A
  // document that simply does not exist lets it go on.
  if (GetFileSizeByName(document) < 0 && errno != ENOENT) {
    const int err = errno;
    MsgBox(MB_ICONWARNING, FileErrorText(document, err));
    return;
  }

  // A job whose last hand-over broke off after it went out: asked first.
  if (IsMarkedPossiblySent(params)) {
    if (MsgBox(MB_YESNO | MB_ICONWARNING, LangStr(kMayBeOnItsWay)) != IDYES) return;
    // The mark is cleared only in memory; the file is written again only by SavePossiblySent
    // below.
    params.SetValues(kPossiblySentKey, QString());
  }

  const QString package = folder + u'/' + identifier + u".zip"_s;
  // The package is removed on every exit, including an exception thrown from the recording
  // callback.
  struct TRemovePackage {
    QString path;
    ~TRemovePackage() { platform::RemoveFileInFolder(path); }
  } removePackage{package};
  PackJobFiles(folder, identifier, package);
  QString jobNr;
  int status = 0;
  bool recorded = false;
  THandOverStage stage = THandOverStage::NotSent;
  // The callback records the server's number and status on the row as soon as the core reports
  // them; a failed record throws with the row-not-recorded text.
  const bool ok = AuftragNew(
      Ini(), params.Text(), package, jobNr, status,
      [&](const QString &nr, int st) {
        if (!FAuftragProvider->SetJobStatus(recId, nr, st))
          throw EMerowinError(LangStr(kRowNotRecorded));
        recorded = true;
      },
      &stage);
  // Broke off again after going out: the mark comes back.
  if (stage == THandOverStage::PossiblySent) SavePossiblySent(params, jobFile);
  if (ok) {
    BroadcastNotification(ncJobChanged, 0);
    // When the row could not be recorded, the core has told the user where
    // the number is kept.
    if (recorded) MsgBox(MB_ICONINFORMATION, LangStr(kSetUpDone));
  } else {
    MsgBox(MB_ICONINFORMATION, LangStr(kSetUpFailed));
  }
}

// Copies a stored job under a new identifier and opens the wizard on the copy. The source needs a
// safe identifier and an existing document; otherwise the user sees the not-found message.
void TFrameAuftraege::acSendAgainExecute() {
  TTreeNode *node = vstStringTree->FocusedNode();
  if (!node) node = vstStringTree->GetFirstSelected();
  if (!Position(node)) return;
  const int kind = FAuftragProvider->RecJobType();
  const QString source = FAuftragProvider->RecLocalJobId();
  const QString folder = Ini().GetAufVerz();
  if (!IsSafeJobIdentifier(source) ||
      !QFileInfo::exists(folder + u'/' + FAuftragProvider->RecDocFilename())) {
    MsgBox(MB_ICONERROR, LangStr(kTemplateNotFound));
    return;
  }
  if (!NewJobKindAvailable(kind)) return;
  // The copy gets an identifier of its own that no file, journal or row
  // uses, so cancelling the wizard can never delete the source's files.
  TAuftragProvider rows(FAuftragProvider->QZConnection());
  const QString id = CopyJobForSendAgain(
      folder, Ini().GetProtVerz(), source, QDateTime::currentDateTime(),
      [&rows](const QString &c) { return rows.CountRecords(u"AuTitel = ?"_s, {c}) > 0; });
  if (id.isEmpty()) {
    MsgBox(MB_ICONERROR, LangStr(kCopyFailed));
    return;
  }
  // OnShowNewJob, when set, takes the place of the wizard; ReloadTree follows either call.
  if (OnShowNewJob)
    OnShowNewJob(kind, id);
  else
    ShowNewJob(&Ini(), FAuftragProvider->QZConnection(), kind, id);
  ReloadTree();
}

void TFrameAuftraege::acReleaseExecute() {
  TTreeNode *node = vstStringTree->FocusedNode();
  if (!node) node = vstStringTree->GetFirstSelected();
  if (!CanDoAction(node, aaRelease)) return;
  const int status = FAuftragProvider->RecStatus();
  // Status 4 asks the release question, any other status asks whether to start the job now.
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(status == 4 ? kAskRelease : kAskStartNow)) !=
      IDYES)
    return;
  DoRelease(node);
}

// Number 4711 named "Mailing" gives "Job 4711 (Mailing)" in English; a blank name gives "Job
// 4711".
QString TFrameAuftraege::CurrentJobSubject() const {
  const QString name = FAuftragProvider->RecJobName().trimmed();
  const QString number = FAuftragProvider->RecJobId();
  return name.isEmpty() ? LangStr(kJobNumberSubject).arg(number)
                        : LangStr(kJobSubject).arg(number, name);
}

void TFrameAuftraege::DoRelease(TTreeNode *node) {
  if (!Position(node)) return;
  // The row id is taken before the server call, because dialogs shown during it can paint, and
  // painting moves the provider to other rows.
  const std::int32_t recId = FAuftragProvider->RecId();
  if (!AuftragFreigeben(Ini(), FAuftragProvider->RecJobId(), CurrentJobSubject())) return;
  // The status is set to 1 only after the server has accepted the release.
  FAuftragProvider->SetJobStatus(recId, 1);
  BroadcastNotification(ncJobChanged, 0);
  MsgBox(MB_ICONINFORMATION, LangStr(kReleased));
}

void TFrameAuftraege::acCancelExecute() {
  TTreeNode *node = vstStringTree->FocusedNode();
  if (!node) node = vstStringTree->GetFirstSelected();
  if (!CanDoAction(node, aaCancel)) return;
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(kAskCancel)) != IDYES) return;
  DoCancel(node);
}

void TFrameAuftraege::DoCancel(TTreeNode *node) {
  if (!Position(node)) return;
  // The row id is kept before the call for the same reason as in DoRelease.
  const std::int32_t recId = FAuftragProvider->RecId();
  int status = 0;
  int32_t result = 0;
  const QString subject = CurrentJobSubject();
  if (!AuftragStornieren(Ini(), FAuftragProvider->RecJobId(), status, subject, &result)) {
    // A job the server does not have is never carried out: it counts as
    // cancelled, so it can be deleted.
    if (result == kUnknownJob) {
      FAuftragProvider->SetJobStatus(recId, 2);
      BroadcastNotification(ncJobChanged, 0);
      MsgBox(MB_ICONINFORMATION, LangStr(kUnknownMarkedCancelled).arg(subject));
    }
    return;
  }
  // The status the server returns is stored as it stands; statuses 0, 2 and 5 each get a message
  // and any other gets none.
  FAuftragProvider->SetJobStatus(recId, status);
  BroadcastNotification(ncJobChanged, 0);
  switch (status) {
    case 0:
      MsgBox(MB_ICONINFORMATION, LangStr(kAlreadyDone));
      break;
    case 2:
      MsgBox(MB_ICONINFORMATION, LangStr(kCancelled));
      break;
    case 5:
      MsgBox(MB_ICONINFORMATION, LangStr(kStoppedNow));
      break;
    default:
      break;
  }
}

void TFrameAuftraege::acDeleteExecute() {
  const std::vector<TTreeNode *> selected = vstStringTree->GetSelectedNodes();
  if (selected.empty()) return;
  // Two selected rows give "Delete 2 selected jobs?".
  const QString question =
      selected.size() == 1
          ? LangStr(kAskDeleteOne)
          : LangStr(kAskDeleteMany).replace(u"%d"_s, QString::number(selected.size()));
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, question) != IDYES) return;
  DoDelete(selected);
}

// Deletes every file matching <identifier>.* in the job folder. An identifier that fails
// IsSafeJobIdentifier is logged at level 3 and deletes nothing, because it would become part of
// the mask.
void TFrameAuftraege::DeleteJobFiles(const QString &identifier) {
  if (!IsSafeJobIdentifier(identifier)) {
    LogMessage(3, u"Job files not deleted: identifier \""_s + identifier + u"\" is no bare name"_s);
    return;
  }
  DeleteFilesByMask(Ini().GetAufVerz(), identifier + u".*"_s);
}

void TFrameAuftraege::DoDelete(const std::vector<TTreeNode *> &nodes) {
  std::vector<std::int32_t> ids;
  // The ids are copied out first, so the loop no longer depends on the nodes.
  for (const TTreeNode *node : nodes) ids.push_back(DataOf(node).RecId);
  for (const std::int32_t id : ids) {
    if (!FAuftragProvider->Locate(id)) continue;
    TAuftragFacts facts = FactsOfCurrent(aaDelete);
    // Each row is checked again against the delete rule; a row that no longer qualifies is skipped
    // without a message.
    if (!FRules.CanDoAction(facts, aaDelete)) continue;
    DeleteJobFiles(FAuftragProvider->RecLocalJobId());
    FAuftragProvider->DeleteRecord(id);
  }
  // The broadcast goes out once, even when no row was deleted.
  BroadcastNotification(ncJobDeleted, 0);
}

void TFrameAuftraege::acProtokollExecute() {
  TTreeNode *node = vstStringTree->FocusedNode();
  // Uses the focused row only; without it, or when the rule refuses, the user is told there is no
  // journal.
  if (!CanDoAction(node, aaProtokoll)) {
    MsgBox(MB_ICONWARNING, LangStr(kNoJournal));
    return;
  }
  ShowJournal(&Ini(), DataOf(node).RecId);
}

void TFrameAuftraege::acShowExecute() {
  TTreeNode *node = vstStringTree->FocusedNode();
  // The second Position makes sure the Rec* reads below come from this node's row.
  if (!CanDoAction(node, aaShow) || !Position(node)) return;
  ShowJobDocument(&Ini(), FAuftragProvider->RecJobType(), FAuftragProvider->RecDocFilename());
}

// Opens the journal when the rule allows it for the focused row; otherwise it tries to show the
// document.
void TFrameAuftraege::acDblClickExecute() {
  TTreeNode *node = vstStringTree->FocusedNode();
  if (CanDoAction(node, aaProtokoll))
    ShowJournal(&Ini(), DataOf(node).RecId);
  else
    acShowExecute();
}

void TFrameAuftraege::acCleanUpExecute() {
  // An empty list asks nothing.
  if (vstStringTree->RootNodeCount() == 0) return;
  if (MsgBox(MB_YESNO | MB_ICONQUESTION, LangStr(kAskCleanUp)) != IDYES) return;
  const int count = DoCleanUp();
  if (count == 0) {
    MsgBox(MB_ICONINFORMATION, LangStr(kNothingToClean));
  } else {
    MsgBox(MB_ICONINFORMATION, LangStr(kCleanedUp).replace(u"%d"_s, QString::number(count)));
  }
}

// Deletes rows with status 0, 2 or 3 sent at least 30 days before FRules.Now, together with their
// files. The 30 days are 2,592,000,000 ms, more than an int holds, hence qint64: a job sent 31
// days ago goes, one sent 29 days ago stays. It returns the count and broadcasts only when it is
// above 0.
int TFrameAuftraege::DoCleanUp() {
  // FetchAll first, so rows not yet loaded into the view are cleaned up too.
  vstStringTree->Model()->FetchAll();
  std::vector<std::int32_t> ids;
  for (TTreeNode *n = vstStringTree->GetFirst(); n; n = vstStringTree->GetNext(n))
    ids.push_back(DataOf(n).RecId);
  const QDateTime now = FRules.Now();
  int count = 0;
  for (const std::int32_t id : ids) {
    if (!FAuftragProvider->Locate(id)) continue;
    const int status = FAuftragProvider->RecStatus();
    if (status != 0 && status != 2 && status != 3) continue;
    const QDateTime sent = FAuftragProvider->RecSendeDatum();
    // A send time of 0 counts as long past.
    const bool old = !sent.isValid() || sent.date() <= QDate(1899, 12, 30) ||
                     sent.msecsTo(now) >= qint64(30) * 24 * 3600 * 1000;
    if (!old) continue;
    DeleteJobFiles(FAuftragProvider->RecLocalJobId());
    FAuftragProvider->DeleteRecord(id);
    ++count;
  }
  if (count > 0) BroadcastNotification(ncJobDeleted, 0);
  return count;
}

void TFrameAuftraege::acRestoreExecute() {
  const bool withKdNr = Ini().GetOrmundSpezial();
  // The input box allows 13 characters when a customer number may follow, and 6 otherwise.
  const QString input = InputBoxEx(LangStr(withKdNr ? kRestorePromptKdNr : kRestorePrompt),
                                   QString(), withKdNr ? 13 : 6, 0);
  DoRestore(input);
}

// "123456/789" asks for job 123456 with customer number 789; "123456" uses the configured user id.
// Blank input, or nothing before the slash, sends nothing. Each reply is stored by OnJobRestored.
void TFrameAuftraege::DoRestore(const QString &input) {
  if (input.trimmed().isEmpty()) return;
  QString rest = input.trimmed();
  const QString jobNr = StrNextToken(rest, u'/').trimmed();
  QString kdNr = rest.trimmed();
  if (jobNr.isEmpty()) return;
  if (kdNr.isEmpty()) kdNr = Ini().GetQZUserId();
  if (AuftragRequest(Ini(), jobNr, kdNr,
                     [this](const QString &nr, const QString &reply) { OnJobRestored(nr, reply); }))
    BroadcastNotification(ncJobCreated, 0);
}

void TFrameAuftraege::OnJobRestored(const QString &JobNr, const QString &Reply) {
  TBroadcastJobParams params;
  params.SetText(Reply);
  // The server's number from the reply, or the requested number when the reply has none.
  const QString serverId = params.GetServerJobId().isEmpty() ? JobNr : params.GetServerJobId();
  const QString clientId = params.GetClientJobId();
  // The identifier becomes the deletion mask of the job's files.
  if (!IsSafeJobIdentifier(clientId, kMaxJobIdLength)) {
    MsgBox(MB_ICONWARNING, LangStr(kBadRestoredId).arg(serverId, clientId));
    return;
  }
  QDateTime start;
  // An unreadable start time leaves start invalid.
  try {
    start = params.GetStartDateTime();
  } catch (const EMerowinError &) {
    // No readable start time: the job has none.
  }
  bool ok = false;
  // An existing row is updated, leaving out a start or send time that is not valid; otherwise a
  // new row is inserted with every value.
  if (FAuftragProvider->FindByJobId(serverId)) {
    TSqlValues values;
    values.AddText(u"AuTitel"_s, clientId);
    if (start.isValid()) values.AddDateTime(u"AuADatum"_s, start);
    values.AddText(u"AuFreiFeld"_s, params.GetJobDescription());
    const QDateTime sent = params.GetSendDateTime();
    if (sent.isValid()) values.AddDateTime(u"AuSDatum"_s, sent);
    values.AddInteger(u"AuSeiten"_s, params.GetPages());
    values.AddInteger(u"AuEmpf"_s, params.GetTotalRecipients());
    values.AddInteger(u"AuDokSize"_s, params.GetDocSize());
    values.AddInteger(u"AuStatus"_s, params.GetJobStatus());
    values.AddInteger(u"AuAnzSend"_s, params.GetSentOK());
    values.AddInteger(u"AuVerwModus"_s, params.GetJobArt());
    ok = FAuftragProvider->UpdateRecord(FAuftragProvider->RecId(), values);
  } else {
    ok = FAuftragProvider->Insert(serverId, clientId, start, params.GetJobDescription(),
                                  params.GetSendDateTime(), params.GetPages(),
                                  params.GetTotalRecipients(), params.GetDocSize(),
                                  params.GetJobStatus(), params.GetSentOK(), params.GetJobArt());
  }
  // ncJobCreated is broadcast only when the row was written.
  if (ok) BroadcastNotification(ncJobCreated, 0);
}
