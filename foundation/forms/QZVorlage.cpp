#include "foundation/forms/QZVorlage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/Language.h"
#include "foundation/forms/FormStyle.h"

namespace {

using namespace Qt::StringLiterals;
const TLangText kClose = {u"Schließen"_s};

QFrame *MakePanel(const QString &name, QWidget *parent, const QColor &color) {
  auto *panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameShape(QFrame::NoFrame);
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, color);
  panel->setPalette(pal);
  return panel;
}

}  // namespace

QString BrokenCaption(const QString &caption, const QFontMetrics &metrics, int width) {
  const auto wide = [&](const QString &line) {
    return metrics.size(Qt::TextShowMnemonic, line).width() > width;
  };
  if (!wide(caption)) return caption;
  QStringList lines;
  for (const QString &word : caption.split(u' ', Qt::SkipEmptyParts)) {
    if (!lines.isEmpty() && !wide(lines.last() + u' ' + word))
      lines.last() += u' ' + word;
    else
      lines << word;
  }
  return lines.join(u'\n');
}

// TGroupPanel -----------------------------------------------------------------

TGroupPanel::TGroupPanel(QWidget *parent) : QFrame(parent) {
  setFrameShape(QFrame::NoFrame);
}

void TGroupPanel::SetColor(const QColor &color) {
  FColor = color;
  update();
}

QColor TGroupPanel::EffectiveColor() const {
  if (!FColor.isValid())
    return VisualStyleActive() ? VelmoraColors().Panel : palette().color(QPalette::Button);
  return FColor;
}

void TGroupPanel::SetCaption(const QString &caption) {
  FCaption = caption;
  update();
}

void TGroupPanel::SetCaptionAlignment(Qt::Alignment alignment) {
  FCaptionAlignment = alignment;
  update();
}

void TGroupPanel::paintEvent(QPaintEvent *e) {
  {
    QPainter p(this);
    p.fillRect(rect(), EffectiveColor());
    if (!FCaption.isEmpty()) {
      // One line, never interpreted as markup.
      QString line = FCaption;
      line.replace(QLatin1Char('\n'), QLatin1Char(' '))
          .replace(QLatin1Char('\r'), QLatin1Char(' '));
      p.setPen(palette().color(QPalette::WindowText));
      p.drawText(contentsRect(), int(FCaptionAlignment | Qt::AlignVCenter) | Qt::TextSingleLine,
                 line);
    }
  }
  QFrame::paintEvent(e);  // frame and bevels
}

// TfrmQZVorlage ---------------------------------------------------------------

TfrmQZVorlage::TfrmQZVorlage(QWidget *owner) : TVelmoraScaledForm(owner) {
  setWindowTitle(QString());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, VelmoraColors().FormGrey);
  setPalette(pal);

  auto *formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(1, 1, 1, 1);  // border width 1
  formLayout->setSpacing(0);
  pnlBackground = MakePanel(QStringLiteral("pnlBackground"), this, Qt::black);
  formLayout->addWidget(pnlBackground);

  auto *grid = new QGridLayout(pnlBackground);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(1);
  pnlLeft = MakePanel(QStringLiteral("pnlLeft"), pnlBackground, VelmoraColors().Panel);
  // 100 pixels by design; wider when shown where a language's button
  // captions need it.
  pnlLeft->setFixedWidth(100);
  pnlRight = new TGroupPanel(pnlBackground);
  pnlRight->setObjectName(QStringLiteral("pnlRight"));
  pnlBottom = MakePanel(QStringLiteral("pnlBottom"), pnlBackground, VelmoraColors().Panel);
  pnlBottom->setFixedHeight(32);
  grid->addWidget(pnlLeft, 0, 0, 2, 1);
  grid->addWidget(pnlRight, 0, 1);
  grid->addWidget(pnlBottom, 1, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(0, 1);

  FLeftLayout = new QVBoxLayout(pnlLeft);
  FLeftLayout->setContentsMargins(4, 4, 4, 4);
  FRightLayout = new QVBoxLayout(pnlRight);
  FRightLayout->setContentsMargins(8, 8, 8, 8);
  FBottomLayout = new QHBoxLayout(pnlBottom);
  FBottomLayout->setContentsMargins(4, 4, 4, 4);
  FBottomLayout->addStretch(1);

  btnCancel = new QPushButton(LangStr(kClose), pnlBottom);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setMinimumWidth(75);
  FBottomLayout->addWidget(btnCancel, 0, Qt::AlignTop | Qt::AlignRight);
  SetButtonModalResult(btnCancel, mrCancel);
}

void TfrmQZVorlage::CloseClick() {
  close();
}

void TfrmQZVorlage::SetLanguage(int language) {
  btnCancel->setText(LangStrIdx(kClose, language));
}

void StyleTitleLabel(QLabel *label) {
  label->setTextFormat(Qt::PlainText);
  label->setAutoFillBackground(true);
  QPalette pal = label->palette();
  pal.setColor(QPalette::Window, VelmoraColors().TitleBar);
  pal.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(pal);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  label->setContentsMargins(4, 2, 4, 2);
}

QLabel *TfrmQZVorlage::AddSignLabel(const QString &sign, int pointSize, Qt::Alignment alignment) {
  auto *label = new QLabel(sign, pnlLeft);
  label->setObjectName(QStringLiteral("lblSign"));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(alignment);
  QFont font = label->font();
  font.setPointSize(pointSize);
  font.setBold(true);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(pal);
  LeftLayout()->addWidget(label, 1);
  return label;
}

QLabel *TfrmQZVorlage::AddTitleLabel(const QString &name) {
  auto *label = new QLabel(pnlRight);
  label->setObjectName(name);
  StyleTitleLabel(label);
  RightLayout()->addWidget(label);
  return label;
}

TfrmQZVorlage::TContentPanel TfrmQZVorlage::AddContentPanel(const QString &name) {
  TContentPanel c;
  c.panel = new QFrame(pnlRight);
  c.panel->setObjectName(name);
  c.panel->setAutoFillBackground(true);
  QPalette white = c.panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  c.panel->setPalette(white);
  RightLayout()->addWidget(c.panel, 1);
  c.layout = new QVBoxLayout(c.panel);
  c.layout->setContentsMargins(0, 0, 0, 0);
  c.bevel = new QFrame(c.panel);
  c.bevel->setObjectName(QStringLiteral("bvTitle"));
  c.bevel->setFrameShape(QFrame::HLine);
  c.bevel->setFrameShadow(QFrame::Sunken);
  c.layout->addWidget(c.bevel);
  return c;
}

void TfrmQZVorlage::SetMaximizeIcon(bool on) {
  FMaximizeIcon = on;
  setWindowFlag(Qt::WindowMaximizeButtonHint, on);
  setSizeGripEnabled(on);
}

void TfrmQZVorlage::DlgChange(bool &noDlgChange) {
  QWidget *focused = focusWidget();
  if (focused && focused->parentWidget() == pnlBottom) noDlgChange = true;
}

void TfrmQZVorlage::showEvent(QShowEvent *e) {
  if (!e->spontaneous()) {
    pnlRight->SetColor(Qt::white);
    StyleNavigationButtons(pnlLeft);
    StyleDialogButtons(pnlRight);
    StyleBottomButtons(pnlBottom);
    FitLeftPanel();
  }
  TVelmoraScaledForm::showEvent(e);
}

void TfrmQZVorlage::FitContents() {
  // Before the window is mapped, with every layout settled: once open, the
  // form changes its size only when its user changes it.
  KeepContentsWhole();
  // A stored size comes back as it was left (no smaller than the contents
  // need).
  if (FStoredSize) resize(FStoredSize->expandedTo(minimumSize()));
  FStoredSize.reset();
  TVelmoraScaledForm::FitContents();
}

void TfrmQZVorlage::FitLeftPanel() {
  // The designed width, and at most half as much again for the language's
  // button captions, which break into lines at their spaces beyond it; a
  // single word wider still widens the panel.
  if (!FDesignLeftWidth) FDesignLeftWidth = pnlLeft->minimumWidth();
  const int bound = *FDesignLeftWidth * 3 / 2;
  const int width = std::clamp(pnlLeft->sizeHint().width(), *FDesignLeftWidth, bound);
  for (QAbstractButton *button : pnlLeft->findChildren<QAbstractButton *>()) {
    if (button->minimumWidth() == button->maximumWidth()) continue;  // a fixed width
    // Room for the caption: the panel's width less the button's own margins
    // and those of the panels around it.
    const QFontMetrics fm(button->font());
    int beside = button->sizeHint().width() - fm.size(Qt::TextShowMnemonic, button->text()).width();
    for (QWidget *w = button->parentWidget(); w; w = w->parentWidget()) {
      const QMargins m = w->contentsMargins() + (w->layout() ? w->layout()->contentsMargins() : QMargins());
      beside += m.left() + m.right();
      if (w == pnlLeft) break;
    }
    const QString caption = button->text().replace(u'\n', u' ');
    button->setText(BrokenCaption(caption, fm, width - beside));
  }
  pnlLeft->setFixedWidth(std::max(width, pnlLeft->sizeHint().width()));
}

void TfrmQZVorlage::KeepContentsWhole() {
  // A designed least size would otherwise win over what the layout needs,
  // and a longer caption (another language, a page entered) be cut.
  if (!FDesignMinimum) FDesignMinimum = minimumSize();
  QLayout *top = layout();
  if (!top) return;
  const QSize need = FDesignMinimum->expandedTo(top->totalMinimumSize());
  if (need != minimumSize()) setMinimumSize(need);
  // The least size is the form's own from now on: a layout that asks for
  // more room later (for a moment) no longer raises it, and with it the
  // window, also where the layout gave the form that least size.
  top->setSizeConstraint(QLayout::SetNoConstraint);
}

QRect TfrmQZVorlage::GetFormRect() const {
  // The frame's place (as SetFormRect takes it) and the inside's size.
  return QRect(pos(), size());
}

void TfrmQZVorlage::SetFormRect(const QRect &rect) {
  // Centred, its frame goes in the middle of the work area (beside the
  // window manager's panels).
  SetFormRect(rect, VirtualDesktop(), WorkArea());
}

void TfrmQZVorlage::SetFormRect(const QRect &r, const QRect &desktop, const QRect &area) {
  const int w = r.width(), h = r.height();
  if (w > 0 && h > 0 && r.left() < desktop.left() + desktop.width() - w / 4 &&
      r.top() < desktop.top() + desktop.height() - h / 4 &&
      r.left() > desktop.left() - (3 * w) / 4 && r.top() > desktop.top()) {
    // The stored place wins over any centring at show.
    SetPosition(poDesigned);
    CentreWhileOpening(QRect());
    resize(r.size());
    FStoredSize = r.size();
    // The place stored is the frame's (GetFormRect): the frame goes there.
    PlaceFrameAt(r.topLeft());
    return;
  }
  // Its frame, as the window manager draws it, in the middle.
  if (Position() == poDesigned) CentreWhileOpening(area.isEmpty() ? desktop : area);
}

QRect VirtualDesktop() {
  QRect desktop;
  for (const QScreen *screen : QGuiApplication::screens()) desktop |= screen->geometry();
  return desktop;
}
