#include "jobs/fmQZPProtokoll.h"

#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/db/TableProviders.h"
#include "core/dmQZPMain.h"
#include "foundation/Language.h"
#include "foundation/Notification.h"
#include "foundation/StringTools.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/AuftragRules.h"
#include "jobs/JournalFile.h"
#include "jobs/fmeProtokoll.h"

using namespace Qt::StringLiterals;

namespace {
const TLangText kCaption = {u"Sendeprotokoll"_s, u"Protocol of Transmission"_s,
                            u"Protocolo de transmisión"_s};
const TLangText kClose = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};
const char kWindowName[] = "Protocol";
}  // namespace

TfrmDispProtokoll::TfrmDispProtokoll(QWidget *owner, TQZIniFile *ini, std::int32_t auId)
    : TfrmQZVorlage(owner), FIniFile(ini), FAuId(auId) {
  setObjectName(u"frmDispProtokoll"_s);
  SetMaximizeIcon(true);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  resize(735, 539);
  lblCaption = new QLabel(pnlRight);
  lblCaption->setObjectName(u"lblCaption"_s);
  lblCaption->setTextFormat(Qt::PlainText);
  QFont font(u"Verdana"_s, 13);
  font.setBold(true);
  lblCaption->setFont(font);
  RightLayout()->addWidget(lblCaption);
  pnlTree = new QFrame(pnlRight);
  pnlTree->setObjectName(u"pnlTree"_s);
  auto *treeLayout = new QVBoxLayout(pnlTree);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  RightLayout()->addWidget(pnlTree, 1);

  const QSqlDatabase connection = dmQZPMainData ? dmQZPMainData->QZPConnection() : QSqlDatabase();
  FEmpfaengerProvider = std::make_unique<TEmpfaengerProvider>(connection);
  FAuftragProvider = std::make_unique<TAuftragProvider>(connection);
  FFrameProtokoll = new TFrameProtokoll(pnlTree);
  treeLayout->addWidget(FFrameProtokoll);
  FFrameProtokoll->SetIniFile(FIniFile);
  SetLanguage(CurrentLanguage);
}

TfrmDispProtokoll::~TfrmDispProtokoll() = default;

void TfrmDispProtokoll::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  if (lblCaption) lblCaption->setText(LangStrIdx(kCaption, language));
  if (btnCancel) btnCancel->setText(LangStrIdx(kClose, language));
}

QString TfrmDispProtokoll::LayoutFile() const {
  return FIniFile->GetUserDataDir() + u"/Layout.ini"_s;
}

void TfrmDispProtokoll::LoadJournal() {
  // The row is in the database all members share: its name for the job's
  // files becomes a file name only when it is a bare one.
  const QString identifier = FAuftragProvider->RecLocalJobId();
  if (!IsSafeJobIdentifier(identifier)) throw EInOutError(BadJobIdentifierText(identifier));
  const QString path = FIniFile->GetProtVerz() + u'/' + FAuftragProvider->RecProtokollFilename();
  const QDateTime sent = FAuftragProvider->RecSendeDatum();
  const int defaultYear = sent.isValid() ? sent.date().year() : 1899;
  LoadJournalFile(cdsProtokoll, path, defaultYear, ProviderLookup(*FEmpfaengerProvider),
                  FIniFile->GetSprache());
}

void TfrmDispProtokoll::FormShow() {
  SetLanguage(FIniFile->GetSprache());
  const TRect stored = FIniFile->GetWindowRect(QString::fromLatin1(kWindowName));
  SetFormRect(QRect(stored.Left, stored.Top, stored.Width(), stored.Height()));
  if (!FAuftragProvider->Find(FAuId)) throw EInOutError(u"No job %1"_s.arg(FAuId));
  LoadJournal();
  FFrameProtokoll->SetDataset(&cdsProtokoll);
  FFrameProtokoll->LoadLayout(LayoutFile(), QString::fromLatin1(kWindowName));
  FFrameProtokoll->SetAuftragProvider(FAuftragProvider.get());
  FFrameProtokoll->ReloadTree();
  FShown = true;
}

void TfrmDispProtokoll::FormHide() {
  if (!FShown) return;
  FFrameProtokoll->SaveLayout(LayoutFile(), QString::fromLatin1(kWindowName));
  // A maximised window keeps the rectangle stored before.
  if (!isMaximized() && !isFullScreen() && !isMinimized()) {
    const QRect r = GetFormRect();
    FIniFile->SetWindowRect(QString::fromLatin1(kWindowName),
                            TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
  }
}

void TfrmDispProtokoll::hideEvent(QHideEvent *e) {
  if (!e->spontaneous()) FormHide();
  TfrmQZVorlage::hideEvent(e);
}

void TfrmDispProtokoll::DefaultHandler(const TWindowMessage &message) {
  if (message.Msg == NotificationMessage && NotificationMessage != 0)
    PostWindowMessage(FFrameProtokoll, message.Msg, message.WParam, message.LParam);
  TfrmQZVorlage::DefaultHandler(message);
}

int ShowJournal(TQZIniFile *ini, std::int32_t auId) {
  TfrmDispProtokoll form(nullptr, ini, auId);
  form.FormShow();
  return form.exec();
}
