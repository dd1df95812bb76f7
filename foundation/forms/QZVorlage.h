#pragma once
// TfrmQZVorlage: the dialog template, and TGroupPanel, its panel class.
//
//   pnlBackground (black, fills the client area)
//   +- pnlLeft   100 pixels wide (up to half as much again where its
//                buttons' captions need it; they break into lines beyond),
//                full height (signs, navigation buttons)
//   +- pnlRight  TGroupPanel, the content; white once shown
//   +- pnlBottom 32 pixels high under pnlRight, btnCancel at its right
//
// Descendants put their controls into the panels' layouts.
#include <QColor>
#include <QFrame>
#include <QRect>
#include <QSize>

#include <optional>

#include "foundation/forms/VelmoraScaledForm.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A panel with its own colour and an optional one-line caption. Under the
// visual style the style's panel colour replaces the colour only while the
// panel keeps the default (button face) colour.
class TGroupPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TGroupPanel(QWidget *parent = nullptr);

  // An invalid colour is the default button face colour.
  QColor Color() const { return FColor; }
  void SetColor(const QColor &color);
  // The colour actually painted.
  QColor EffectiveColor() const;

  QString Caption() const { return FCaption; }
  void SetCaption(const QString &caption);
  void SetCaptionAlignment(Qt::Alignment alignment);

 protected:
  void paintEvent(QPaintEvent *e) override;

 private:
  QColor FColor;
  QString FCaption;
  Qt::Alignment FCaptionAlignment = Qt::AlignCenter;
};

class TfrmQZVorlage : public TVelmoraScaledForm {
  Q_OBJECT
 public:
  explicit TfrmQZVorlage(QWidget *owner = nullptr);

  // Left, top, width and height of the form, as stored in the configuration:
  // the place of its frame as the window manager draws it, the size of its
  // inside.
  QRect GetFormRect() const;
  // Takes a stored rectangle when enough of it lies on the desktop (all
  // monitors): the frame at its place, the inside at its size; otherwise
  // centres a form at its designed position in the work area.
  void SetFormRect(const QRect &rect);
  // The same against a given desktop, centring in the area given or else
  // in the desktop (for the tests).
  void SetFormRect(const QRect &rect, const QRect &desktop, const QRect &area = QRect());

  // Switches the form's texts to the language (1 German, 2 English,
  // 3 Spanish); descendants add their own texts.
  virtual void SetLanguage(int language);

  // With the maximise border icon the form's border is sizeable.
  void SetMaximizeIcon(bool on);
  bool MaximizeIcon() const { return FMaximizeIcon; }

  QFrame *pnlBackground = nullptr;
  QFrame *pnlLeft = nullptr;
  TGroupPanel *pnlRight = nullptr;
  QFrame *pnlBottom = nullptr;
  QPushButton *btnCancel = nullptr;

  // Layouts of the content panels, for the descendants' controls.
  QVBoxLayout *LeftLayout() const { return FLeftLayout; }
  QVBoxLayout *RightLayout() const { return FRightLayout; }
  QHBoxLayout *BottomLayout() const { return FBottomLayout; }

 public slots:
  void CloseClick();

 protected:
  // Building blocks of the descendants' designs: the large white sign of
  // the left panel, a title line on the right panel, and the white content
  // panel below it with its line along the top (bvTitle).
  QLabel *AddSignLabel(const QString &sign, int pointSize, Qt::Alignment alignment);
  QLabel *AddTitleLabel(const QString &name);
  struct TContentPanel {
    QFrame *panel;
    QFrame *bevel;
    QVBoxLayout *layout;
  };
  TContentPanel AddContentPanel(const QString &name);

  // Enter on a control of the bottom panel presses it.
  void DlgChange(bool &noDlgChange) override;
  void showEvent(QShowEvent *e) override;
  void FitContents() override;

 private:
  // The left panel at its designed width, or wider where the language's
  // button captions need it, up to a bound beyond which they break into
  // lines.
  void FitLeftPanel();
  // Makes the form at least as large as its controls need with their
  // present texts, and at least its designed least size: when it opens,
  // never later by itself.
  void KeepContentsWhole();
  std::optional<int> FDesignLeftWidth;
  std::optional<QSize> FDesignMinimum;
  // The inside's size of a stored rectangle, given again once the layouts
  // have settled at show: their first needs, taken before the show work's
  // texts and panel widths, would leave the form taller than it was left.
  std::optional<QSize> FStoredSize;
  QVBoxLayout *FLeftLayout = nullptr;
  QVBoxLayout *FRightLayout = nullptr;
  QHBoxLayout *FBottomLayout = nullptr;
  bool FMaximizeIcon = false;
};

// A title line on a content panel: white bold text on the style's title
// colour, always plain text.
void StyleTitleLabel(class QLabel *label);

// The desktop spanning all monitors.
QRect VirtualDesktop();

// The caption as it is when it fits the width in those metrics; otherwise
// broken into lines at its spaces, as many words to a line as fit (a word
// wider than the width stands on a line of its own).
QString BrokenCaption(const QString &caption, const class QFontMetrics &metrics, int width);
