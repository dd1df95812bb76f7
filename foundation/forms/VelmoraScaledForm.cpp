#include "foundation/forms/VelmoraScaledForm.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "foundation/SystemTools.h"

quint16 AfterShowAction = RegisterWindowMessage(QStringLiteral("AfterShowAction"));

namespace {

int Scaled(int value, int multiplier, int divisor) {
  if (value >= QWIDGETSIZE_MAX) return value;
  return int((qint64(value) * multiplier + (value >= 0 ? divisor / 2 : -divisor / 2)) / divisor);
}

QSize Scaled(QSize size, int multiplier, int divisor) {
  return {Scaled(size.width(), multiplier, divisor), Scaled(size.height(), multiplier, divisor)};
}

void ScaleLayout(QLayout *layout, int m, int d) {
  if (!layout) return;
  const QMargins g = layout->contentsMargins();
  layout->setContentsMargins(Scaled(g.left(), m, d), Scaled(g.top(), m, d), Scaled(g.right(), m, d),
                             Scaled(g.bottom(), m, d));
  if (layout->spacing() > 0) layout->setSpacing(Scaled(layout->spacing(), m, d));
  for (int i = 0; i < layout->count(); ++i) ScaleLayout(layout->itemAt(i)->layout(), m, d);
}

void ScaleOne(QWidget *w, int m, int d) {
  const QSize minimum = w->minimumSize(), maximum = w->maximumSize();
  w->setMinimumSize(Scaled(minimum, m, d));
  w->setMaximumSize(Scaled(maximum, m, d));
  if (w->isWindow()) {
    w->resize(Scaled(w->size(), m, d));
  } else {
    const QRect r = w->geometry();
    w->setGeometry(Scaled(r.x(), m, d), Scaled(r.y(), m, d), Scaled(r.width(), m, d),
                   Scaled(r.height(), m, d));
  }
  if (w->testAttribute(Qt::WA_SetFont) && w->font().pixelSize() > 0) {
    QFont f = w->font();
    f.setPixelSize(Scaled(f.pixelSize(), m, d));
    w->setFont(f);
  }
  ScaleLayout(w->layout(), m, d);
  for (QObject *child : w->children())
    if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow()) ScaleOne(cw, m, d);
}

// The frame the window manager puts around the window: known once the
// window has shown in it; until then that of another shown window of the
// program, since a window manager frames them alike (none without one).
QMargins FrameMargins(const QWidget *window) {
  if (const QWindow *w = window->windowHandle(); w && w->isExposed()) return w->frameMargins();
  for (const QWidget *other : QApplication::topLevelWidgets()) {
    const QWindow *w = other->windowHandle();
    if (other != window && other->isVisible() && w && w->isExposed()) return w->frameMargins();
  }
  return {};
}

// The timer that ends the centring of an open form once its size has
// stayed for that long.
constexpr char kCentreQuiet[] = "merowinCentreQuiet";
constexpr int kCentreQuietMs = 500;

bool IsEnterKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

TAccelLabel::TAccelLabel(const QString &caption, QWidget *parent) : QLabel(caption, parent) {
  setTextFormat(Qt::PlainText);
}

bool TAccelLabel::HasAccelerator(QChar c) const {
  const QString caption = text();
  const QString wanted = QString(c).toUpper();
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption.at(i) != QLatin1Char('&')) continue;
    if (caption.at(i + 1) == QLatin1Char('&')) {
      ++i;  // "&&" is a plain ampersand
      continue;
    }
    if (QString(caption.at(i + 1)).toUpper() == wanted) return true;
  }
  return false;
}

void TAccelLabel::mouseReleaseEvent(QMouseEvent *e) {
  QLabel::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

void ScaleControl(QWidget *control, int multiplier, int divisor) {
  if (!control || divisor <= 0 || multiplier == divisor) return;
  ScaleOne(control, multiplier, divisor);
}

void ScaleToScreenDpi(QWidget *control) {
  if (!control) return;
  const QScreen *screen = control->screen();
  if (!screen) return;
  ScaleControl(control, qRound(screen->logicalDotsPerInchX()), 96);
}

TVelmoraScaledForm::TVelmoraScaledForm(QWidget *owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont f(QStringLiteral("Verdana"), 8);
  f.setBold(true);
  setFont(f);
  // Key preview: the form sees the keys of its controls first.
  qApp->installEventFilter(this);
  ListenToOtherCopies();
}

TVelmoraScaledForm::~TVelmoraScaledForm() {
  if (qApp) qApp->removeEventFilter(this);
}

void TVelmoraScaledForm::SetButtonModalResult(QAbstractButton *button, int result) {
  if (!button) return;
  button->setProperty("modalResult", result);
  if (button->property("modalResultBound").toBool()) return;
  button->setProperty("modalResultBound", true);
  connect(button, &QAbstractButton::clicked, this, [this, button] {
    const int r = button->property("modalResult").toInt();
    if (r != mrNone) done(r);
  });
}

void SetPlainWindowTitle(QWidget *window, const QString &title) {
  // "[*]" would be taken for the modified-marker; doubled it shows as is.
  QString plain = title;
  plain.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  window->setWindowTitle(plain);
}

QString PlainToolTip(const QString &text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

void TVelmoraScaledForm::setVisible(bool visible) {
  if (visible && !isVisible()) {
    FAskedSizes.clear();
    FHeldFrameAt.reset();
    if (!FScaled) {
      FScaled = true;
      ScaleToScreenDpi(this);
    }
    if (FPosition == poScreenCenter) {
      adjustSize();
      CentreWhileOpening(WorkArea());
    }
  }
  QDialog::setVisible(visible);
}

int TVelmoraScaledForm::exec() {
  const QPointer<TVelmoraScaledForm> alive(this);
  FDone = false;
  const int result = QDialog::exec();
  if (!alive || FDone || !ApplicationTerminating()) return result;
  // Not closed: its loop ended with the program's. It ends as cancelled,
  // without the questions closing it would ask.
  hide();
  setResult(mrCancel);
  return mrCancel;
}

void TVelmoraScaledForm::done(int result) {
  FDone = true;
  QDialog::done(result);
}

void TVelmoraScaledForm::reject() {
  done(mrCancel);
}

void TVelmoraScaledForm::DlgChange(bool &) {}

void TVelmoraScaledForm::HandleEscape() {
  close();
}

void TVelmoraScaledForm::HandleCtrlEnter() {}

void TVelmoraScaledForm::AfterShow() {
  if (OnAfterShow) OnAfterShow(this);
}

void TVelmoraScaledForm::SetTopMost() {
  raise();
  activateWindow();
  show();
}

QRect TVelmoraScaledForm::WorkArea() const {
  const QScreen *s = screen();
  return s ? s->availableGeometry() : QRect();
}

void TVelmoraScaledForm::CentreWhileOpening(const QRect &area) {
  if (auto *quiet = findChild<QTimer *>(QString::fromLatin1(kCentreQuiet),
                                        Qt::FindDirectChildrenOnly))
    quiet->stop();
  if (area.isEmpty()) {
    FCentreArea.reset();
    return;
  }
  FCentreArea = area;
  FCentreFramed = FCentreShown = false;
  Centre();
}

void TVelmoraScaledForm::Centre() {
  if (!FCentreArea || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
  const QRect area = *FCentreArea;
  const QSize frame = size().grownBy(FrameMargins(this));
  // A frame larger than the area keeps its title bar on the area.
  const QPoint at(area.left() + std::max(0, (area.width() - frame.width()) / 2),
                  area.top() + std::max(0, (area.height() - frame.height()) / 2));
  PlaceFrameAt(at);
}

void TVelmoraScaledForm::PlaceFrameAt(const QPoint &at) {
  // A place of its own: the dialog's own placing at show leaves it alone.
  setAttribute(Qt::WA_Moved);
  // Told again when the show work is done and when the window is first
  // framed: a resize meanwhile tells the place as the inside's.
  QWindow *window = windowHandle();
  if (!FCentreArea && !(window && window->isExposed())) FFrameAt = at;
  if (!window || !window->handle()) {
    move(at);  // before the window exists: the place of its frame
  } else if (IsOlderAskedSize(window->size())) {
    // The window system tells of a size asked before the last one, and the
    // frame's place is asked with the size it tells: the window would take
    // that older size again. Placed once the last one has arrived.
    FHeldFrameAt = at;
  } else if (!window->isExposed() || window->framePosition() != at || FAskedFrameAt != at) {
    // The frame's place, told to the window manager as such (a move()
    // would place the window's inside there while it has no frame yet).
    // Asked again when the place shown is already the one wanted but
    // another was asked last: the window manager may carry that out yet.
    window->setFramePosition(at);
    FAskedFrameAt = at;
    FHeldFrameAt.reset();
  }
}

bool TVelmoraScaledForm::IsOlderAskedSize(const QSize &size) const {
  return !FAskedSizes.isEmpty() && size != FAskedSizes.last() && FAskedSizes.contains(size);
}

void TVelmoraScaledForm::CentredWhenOpen() {
  if (!FCentreFramed || !FCentreShown) return;
  // Layouts of the shown form can still grow it a few turns of the event
  // loop later: it is kept centred until its size has stayed a while.
  auto *quiet = findChild<QTimer *>(QString::fromLatin1(kCentreQuiet), Qt::FindDirectChildrenOnly);
  if (!quiet) {
    quiet = new QTimer(this);
    quiet->setObjectName(QString::fromLatin1(kCentreQuiet));
    quiet->setSingleShot(true);
    quiet->setInterval(kCentreQuietMs);
    connect(quiet, &QTimer::timeout, this, [this] { FCentreArea.reset(); });
  }
  quiet->start();
}

void TVelmoraScaledForm::DefaultHandler(const TWindowMessage &message) {
  if (message.Msg == AfterShowAction && AfterShowAction != 0) {
    if (FCentreArea) {
      // The sizes the shown form's layouts ask for first.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      FCentreShown = true;
      Centre();
      CentredWhenOpen();
    }
    AfterShow();
    SetTopMost();
  }
}

bool TVelmoraScaledForm::event(QEvent *e) {
  if (e->type() == TWindowMessageEvent::EventType()) {
    DefaultHandler(static_cast<TWindowMessageEvent *>(e)->Message);
    return true;
  }
  const bool result = QDialog::event(e);
  if (e->type() == QEvent::Resize) {
    if (!e->spontaneous()) {
      FAskedSizes.removeOne(size());
      FAskedSizes.append(size());
    } else if (IsOlderAskedSize(size())) {
      return result;  // a newer size is on its way
    }
    // A form that grows or shrinks while it opens stays in the middle.
    if (FCentreArea && isVisible()) {
      Centre();
      CentredWhenOpen();
    } else if (FHeldFrameAt && isVisible()) {
      PlaceFrameAt(*FHeldFrameAt);
    }
  }
  return result;
}

void TVelmoraScaledForm::SettleLayouts() {
  // Each layout computes its needs from those of the widgets it holds, and
  // tells its own widget's parent when they changed: the deepest first, so
  // that one pass reaches the form's own layout with every text and page
  // the show work gave them.
  QList<QPair<int, QLayout *>> layouts;
  for (QWidget *w : findChildren<QWidget *>()) {
    if (!w->layout() || w->window() != this) continue;
    int depth = 0;
    for (const QWidget *p = w; p != this; p = p->parentWidget()) ++depth;
    layouts.append({depth, w->layout()});
  }
  std::stable_sort(layouts.begin(), layouts.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  for (const auto &[depth, layout] : layouts) layout->activate();
  // Requests posted meanwhile (a style, a font) are answered before the
  // form's own layout takes its size.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (layout()) layout()->activate();
}

void TVelmoraScaledForm::FitContents() {
  // A form centred on the screen takes the size its contents ask for.
  if (FPosition == poScreenCenter) adjustSize();
}

void TVelmoraScaledForm::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  if (!e->spontaneous()) {
    // The size the form's show work gave it, before its window is mapped:
    // it keeps it once on the screen.
    SettleLayouts();
    FitContents();
    if (FCentreArea) Centre();
    if (FFrameAt) PlaceFrameAt(*FFrameAt);
  }
  // A window restored from the task bar is not shown anew.
  if (!e->spontaneous()) PostWindowMessage(this, AfterShowAction, 0, 0);
}

void TVelmoraScaledForm::keyPressEvent(QKeyEvent *e) {
  // Enter and Esc were handled when the key passed the form (HandleKey);
  // the dialog's own default-button and reject handling stays out.
  if (IsEnterKey(e->key()) || e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

bool TVelmoraScaledForm::HandleDialogChar(QKeyEvent *key) {
  const QString text = key->text();
  if (text.size() != 1 || !text.at(0).isPrint()) return false;
  // Upper case, so Alt with a German umlaut finds "&Ä", "&Ö", "&Ü".
  const QChar c = text.at(0).toUpper();
  bool handled = false;
  for (TAccelLabel *label : findChildren<TAccelLabel *>()) {
    if (label->window() != this || !label->isEnabled() || !label->HasAccelerator(c)) continue;
    emit label->clicked();
    handled = true;  // every such label, not only the first
  }
  return handled;
}

QComboBox *TVelmoraScaledForm::DroppedDownCombo() const {
  auto *combo = qobject_cast<QComboBox *>(focusWidget());
  return combo && combo->view() && combo->view()->isVisible() ? combo : nullptr;
}

void TVelmoraScaledForm::PostNextControl() {
  QTimer::singleShot(0, this, [self = QPointer<TVelmoraScaledForm>(this)] {
    if (self) self->focusNextChild();
  });
}

bool TVelmoraScaledForm::eventFilter(QObject *watched, QEvent *e) {
  if (e->type() == QEvent::KeyPress && watched->isWidgetType())
    return HandleKey(watched, static_cast<QKeyEvent *>(e));
  // Shown in the window manager's frame: its size is known now.
  if (e->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
    if (FFrameAt) {
      // Framed: the frame where it was placed, once more; later the user
      // moves it.
      PlaceFrameAt(*FFrameAt);
      FFrameAt.reset();
    }
    if (FCentreArea) {
      FCentreFramed = true;
      Centre();
      CentredWhenOpen();
    }
  }
  return false;
}

bool TVelmoraScaledForm::HandleKey(QObject *receiver, QKeyEvent *key) {
  auto *widget = static_cast<QWidget *>(receiver);
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  const bool enter = IsEnterKey(key->key());

  // The open list of one of our combo boxes is a window of its own.
  if (QWidget *popup = QApplication::activePopupWidget(); popup && widget->window() == popup) {
    QComboBox *combo = DroppedDownCombo();
    if (!combo || !popup->isAncestorOf(widget) || popup->parentWidget() != combo) return false;
    if (key->key() == Qt::Key_Tab) {
      combo->hidePopup();
      PostNextControl();
      return true;
    }
    if (enter && mods == Qt::NoModifier) {
      bool noDlgChange = false;
      DlgChange(noDlgChange);
      if (!noDlgChange) PostNextControl();
    }
    return false;  // the list takes its own keys
  }

  // Each key once, where it first arrives: at the focused control of this
  // form, or at the form itself when nothing has the focus.
  if (widget->window() != this) return false;
  QWidget *first = QApplication::focusWidget();
  if (widget != (first && first->window() == this ? first : this)) return false;

  // Alt with a character that no control took as its shortcut.
  if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier && HandleDialogChar(key))
    return true;

  bool noDlgChange = false;
  if (enter || key->key() == Qt::Key_Escape) DlgChange(noDlgChange);
  if (enter && !noDlgChange && mods == Qt::NoModifier) PostNextControl();
  if (key->key() == Qt::Key_Escape) HandleEscape();
  if (enter && mods == Qt::ControlModifier) HandleCtrlEnter();
  // The character of Enter and Esc reaches the control only when kept for it.
  if ((enter && !(mods & Qt::ControlModifier)) || key->key() == Qt::Key_Escape)
    return !(noDlgChange || DroppedDownCombo());
  return false;
}
