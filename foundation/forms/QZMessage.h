#pragma once
// TfrmQZMessage: the program's own message box (see foundation/MsgBox.h).
#include "foundation/forms/QZVorlage.h"

class QCheckBox;
class QLabel;

class TfrmQZMessage : public TfrmQZVorlage {
  Q_OBJECT
 public:
  // Size limits of the message text, and its designed size.
  static constexpr int kTextMinWidth = 300;
  static constexpr int kTextMaxWidth = 600;
  static constexpr int kTextMinHeight = 150;
  static constexpr int kTextMaxHeight = 300;
  static constexpr int kTextDesignWidth = 300;
  static constexpr int kTextDesignHeight = 157;

  explicit TfrmQZMessage(QWidget *owner = nullptr);

  // Switches the check box caption; the other texts are set by SetupMessage.
  void SetLanguage(int language) override;
  // Title, sign, buttons, caption, text and size from the message-box flags.
  void SetupMessage(int flags, const QString &text);
  // A non-empty caption sets the button's caption and modal result (and
  // makes it the active control when asked); the empty caption hides it.
  void SetupButton(QPushButton *button, const QString &caption, int modalResult, bool makeActive);

  QLabel *lblSign = nullptr;
  QLabel *lblMsg = nullptr;
  QFrame *pnlMsg = nullptr;
  QFrame *bvTitle = nullptr;
  QLabel *lblMsgText = nullptr;
  QCheckBox *cbDontShowAgain = nullptr;
  QPushButton *btnMB1 = nullptr;
  QPushButton *btnMB2 = nullptr;
  QPushButton *btnMB3 = nullptr;  // the template's btnCancel

 protected:
  // The dialog keeps Enter for its buttons.
  void DlgChange(bool &noDlgChange) override;
};

// The message text with every line break, CR LF, lone CR or lone LF, as the
// box shows it: CR LF and lone CR become CR LF, a lone LF stays.
QString MessageLineBreaks(const QString &text);
