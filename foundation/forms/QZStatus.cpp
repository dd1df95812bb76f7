#include "foundation/forms/QZStatus.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "foundation/Language.h"

namespace {
using namespace Qt::StringLiterals;
const TLangText kCancel = {u"Abbruch"_s, u"Abort"_s, u"Cancelar"_s};
// How long showing the window waits at most for the window manager to map
// it (it usually takes a few milliseconds).
constexpr int kExposeWaitMs = 2000;

// The hourglass sign, drawn: no font on every machine has one.
QPixmap HourglassSign(int width, int height) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = width, h = height, bar = h / 10;
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(0, 0, w, bar));
  p.drawRect(QRectF(0, h - bar, w, bar));
  QPainterPath glass;
  glass.moveTo(w * 0.12, bar);
  glass.lineTo(w * 0.88, bar);
  glass.lineTo(w * 0.56, h / 2);
  glass.lineTo(w * 0.88, h - bar);
  glass.lineTo(w * 0.12, h - bar);
  glass.lineTo(w * 0.44, h / 2);
  glass.closeSubpath();
  p.setPen(QPen(Qt::white, qMax<qreal>(2, w / 16)));
  p.setBrush(Qt::NoBrush);
  p.drawPath(glass);
  // Sand running down into the lower half.
  QPainterPath sand;
  sand.moveTo(w * 0.5, h * 0.62);
  sand.lineTo(w * 0.80, h - bar);
  sand.lineTo(w * 0.20, h - bar);
  sand.closeSubpath();
  p.fillPath(sand, Qt::white);
  return pixmap;
}

}  // namespace

TfrmQZStatus::TfrmQZStatus(QWidget *owner) : TfrmQZVorlage(owner) {
  setObjectName(u"frmQZStatus"_s);
  // No close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowIcon(QApplication::windowIcon());
  // Stays above the window that started the operation (without belonging
  // to it: the window lives until Free).
  FParentWindow = QApplication::activeWindow();

  lblSign = AddSignLabel(QString(), 48, Qt::AlignHCenter | Qt::AlignBottom);
  lblSign->setPixmap(HourglassSign(48, 64));
  lblStatus = AddTitleLabel(u"lblStatus"_s);
  const TContentPanel content = AddContentPanel(u"pnlStatus"_s);
  pnlStatus = content.panel;
  pnlStatus->setFixedSize(320, 110);
  bvTitle = content.bevel;
  QVBoxLayout *layout = content.layout;
  layout->setContentsMargins(6, 0, 6, 6);
  bvTitle->hide();
  layout->addWidget(bvTitle);
  lbStatusText = new QLabel(pnlStatus);
  lbStatusText->setObjectName(u"lbStatusText"_s);
  lbStatusText->setTextFormat(Qt::PlainText);
  lbStatusText->setWordWrap(true);
  lbStatusText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(lbStatusText, 1);
  pbStatus = new QProgressBar(pnlStatus);
  pbStatus->setObjectName(u"pbStatus"_s);
  pbStatus->setTextVisible(false);
  pbStatus->hide();
  layout->addWidget(pbStatus);

  // The cancel button does not close the window: the operation decides.
  SetButtonModalResult(btnCancel, mrNone);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmQZStatus::CancelClick);
  btnCancel->hide();
  SetLanguage(CurrentLanguage);
}

void TfrmQZStatus::SetLanguage(int language) {
  btnCancel->setText(LangStrIdx(kCancel, language));
}

void TfrmQZStatus::SetTitle(const QString &title) {
  SetPlainWindowTitle(this, title);
  lblStatus->setText(title);
  bvTitle->setVisible(!title.isEmpty());
}

void TfrmQZStatus::SetMessage(const QString &message) {
  lbStatusText->setText(message);
}

void TfrmQZStatus::InitProgress(int min, int max) {
  if (min < max) {
    pbStatus->setRange(min, max);
    pbStatus->setValue(min);
    pbStatus->show();
    FPosition = min;
    const qint64 values = qint64(max) - min + 1;
    FStepWidth = values > 100 ? int(values / 100) : 1;
  } else {
    pbStatus->hide();
    FStepWidth = 100;
  }
}

void TfrmQZStatus::InitAbort(bool abortable, TStatusAbortHandler handler) {
  btnCancel->setVisible(abortable);
  FAbbruch = false;
  FOnCancel = std::move(handler);
}

void TfrmQZStatus::IncProgress(int step) {
  FPosition += step;
  if (FPosition % FStepWidth == 0) pbStatus->setValue(FPosition);
}

void TfrmQZStatus::SetProgress(int value) {
  pbStatus->setValue(value);
}

void TfrmQZStatus::Show() {
  show();
  // On X11 a window is painted at its first expose, which comes only once
  // the window manager has mapped it. The operation starts as soon as this
  // returns and a short one would end before that: the user would see an
  // empty frame. So wait (a bounded time, the user interface running) for
  // the expose and paint the window now.
  QWindow *window = windowHandle();
  if (!window) return;
  QDeadlineTimer deadline(kExposeWaitMs);
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(kExposeWaitMs);
  while (isVisible() && !window->isExposed() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  if (isVisible() && window->isExposed()) repaint();
}

void TfrmQZStatus::Close() {
  hide();
}

void TfrmQZStatus::Free() {
  delete this;
}

void TfrmQZStatus::CancelClick() {
  FAbbruch = true;
  if (FOnCancel) FOnCancel(this);
}

void TfrmQZStatus::HandleEscape() {
  if (btnCancel->isVisible()) CancelClick();
}

void TfrmQZStatus::reject() {
  HandleEscape();
}

void TfrmQZStatus::showEvent(QShowEvent *e) {
  if (!e->spontaneous() && FParentWindow && FParentWindow != this && windowHandle() &&
      FParentWindow->windowHandle())
    windowHandle()->setTransientParent(FParentWindow->windowHandle());
  TfrmQZVorlage::showEvent(e);
  setWindowIcon(QApplication::windowIcon());
  if (FParentWindow) SetTopMost();
}
