#pragma once
// TVelmoraScaledForm: the base of every window of the program.
//
// - Designs are made at 96 pixels per inch and scaled to the screen before
//   the form first shows (ScaleToScreenDpi).
// - The form sees every key before its controls: Enter moves to the next
//   control unless DlgChange keeps it for the focused control, Esc runs
//   HandleEscape (closes as cancelled), Ctrl+Enter runs HandleCtrlEnter.
// - When shown, the form posts AfterShowAction to itself; when that arrives
//   (the window is visible and the show events are done) it runs AfterShow
//   and SetTopMost.
// - A form gets its size for what its show work prepared before its window
//   is mapped, and keeps it (FitContents).
// - A form centred on the screen is centred with its window manager's frame
//   in the work area (CentreWhileOpening).
// - Modal results are the Windows values (mrOk 1 ... mrNo 7).
#include <QDialog>
#include <QLabel>
#include <QPointer>

#include <functional>
#include <optional>

#include "foundation/Notification.h"

class QComboBox;

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// Number of the registered message "AfterShowAction".
extern quint16 AfterShowAction;

// Scales the control and its children by the screen's pixels per inch over
// 96: positions, sizes, size limits, layout margins and spacing, and fonts
// given in pixels (fonts in points follow the screen by themselves).
void ScaleToScreenDpi(QWidget *control);
// The same by multiplier / divisor.
void ScaleControl(QWidget *control, int multiplier, int divisor);

// A window caption shown exactly as given.
void SetPlainWindowTitle(QWidget *window, const QString &title);
// A tool tip that shows the text as plain text with its line breaks.
QString PlainToolTip(const QString &text);

// A label with a click handler. When Alt with a character finds no other
// control, every enabled one of the form whose caption holds that
// accelerator ("&X") is clicked.
class TAccelLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TAccelLabel(const QString &caption = QString(), QWidget *parent = nullptr);
  // True when the caption marks the character as its accelerator.
  bool HasAccelerator(QChar c) const;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent *e) override;
};

class TVelmoraScaledForm : public QDialog {
  Q_OBJECT
 public:
  // Where the form shows: at its own position, or centred on the screen.
  enum TPosition { poDesigned, poScreenCenter };

  explicit TVelmoraScaledForm(QWidget *owner = nullptr);
  ~TVelmoraScaledForm() override;

  // Fires from AfterShow (event with the sender).
  std::function<void(QObject *sender)> OnAfterShow;

  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition position) { FPosition = position; }

  // Brings the window to the top and shows it.
  void SetTopMost();

  // Puts the window's frame in the middle of the area, whole on it where it
  // fits and with its title bar on it always, and keeps it there while the
  // form opens: until its window has shown with the window manager's frame
  // around it, the after-show hook has come and its size has then stayed
  // for half a second, whatever size the form takes meanwhile. A form
  // centred on the screen does this when it shows; an empty area ends it
  // (the form was given a place of its own).
  void CentreWhileOpening(const QRect &area);
  // The part of the form's screen the window manager leaves to windows,
  // beside its panels.
  QRect WorkArea() const;
  // Puts the window's frame, as the window manager draws it, at that place
  // of the screen: the place pos() tells once the window is framed.
  void PlaceFrameAt(const QPoint &at);

  // Closes a modal form with the result (as a button with a modal result).
  void SetModalResult(int result) { done(result); }
  int ModalResult() const { return result(); }
  // Clicking the button closes the form with the result (mrNone: it does
  // not close).
  void SetButtonModalResult(class QAbstractButton *button, int result);

  // Shows the form modally. When the program ends (TerminateApplication)
  // while the form is open, or the form opens then, it returns mrCancel
  // without being closed: no close query runs.
  int exec() override;
  void done(int result) override;
  void setVisible(bool visible) override;
  void reject() override;

 protected:
  // Descendants set noDlgChange to keep Enter (and Esc) for the focused
  // control.
  virtual void DlgChange(bool &noDlgChange);
  // Closes the form (modal result Cancel).
  virtual void HandleEscape();
  virtual void HandleCtrlEnter();
  // Fires OnAfterShow.
  virtual void AfterShow();
  // Gives the form its size for the contents its show work prepared, once
  // every layout has settled, before its window is mapped; a form centred
  // on the screen takes the size its contents ask for.
  virtual void FitContents();
  // Every window message posted to the form; the base runs the after-show
  // action.
  virtual void DefaultHandler(const TWindowMessage &message);

  bool event(QEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

 private:
  // Every layout of the form brought up to date with its contents, the
  // deepest first.
  void SettleLayouts();
  // The frame in the middle of the area, now.
  void Centre();
  // Ends the centring once the window has its frame and the after-show
  // hook has come.
  void CentredWhenOpen();
  bool HandleKey(QObject *receiver, class QKeyEvent *key);
  bool HandleDialogChar(class QKeyEvent *key);
  QComboBox *DroppedDownCombo() const;
  void PostNextControl();

  TPosition FPosition = poScreenCenter;
  bool FScaled = false;
  bool FDone = false;  // done() ran since exec() began
  // Set while the form opens centred on the area.
  std::optional<QRect> FCentreArea;
  bool FCentreFramed = false;  // the window has shown in its frame since
  bool FCentreShown = false;   // the after-show hook has come since
  // A place of its own for the frame while the form opens, until framed.
  std::optional<QPoint> FFrameAt;
  // The frame's place last asked of the window manager.
  std::optional<QPoint> FAskedFrameAt;
  // A place of the frame held back while the window system still told of
  // an older size (PlaceFrameAt), until the size asked last arrives.
  std::optional<QPoint> FHeldFrameAt;
  // The sizes the program gave the window since it was last shown, the
  // newest last: the window system tells of each in turn, also after a
  // newer one was asked.
  QList<QSize> FAskedSizes;
  bool IsOlderAskedSize(const QSize &size) const;
};
