#pragma once
// The one message box of the program, and the one-line input box.
//
// MsgBox takes the Windows message-box flags and returns the Windows button
// result. Without a hook it shows the platform's message box; the program
// and the print plug-in set MsgBoxHook to ShowMessageBox, the program's own
// dialog in the interface language. Texts are always shown as plain text.
#include <QString>

#include <functional>

// Flags: button group (flags & MB_TYPEMASK) ...
constexpr int MB_OK = 0x00;
constexpr int MB_OKCANCEL = 0x01;
constexpr int MB_YESNOCANCEL = 0x03;
constexpr int MB_YESNO = 0x04;
constexpr int MB_TYPEMASK = 0x0F;
// ... and icon group (flags & MB_ICONMASK).
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONQUESTION = 0x20;
constexpr int MB_ICONWARNING = 0x30;
constexpr int MB_ICONINFORMATION = 0x40;
constexpr int MB_ICONMASK = 0xF0;
// ... and the default button (the one Enter presses): the first unless the
// second is asked for.
constexpr int MB_DEFBUTTON2 = 0x100;
constexpr int MB_DEFMASK = 0xF00;
// The platform box shows above every other window.
constexpr int MB_SERVICE_NOTIFICATION = 0x00200000;

// Button results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

using TMsgBoxHook = std::function<int(int flags, const QString &text)>;
using TMsgBoxDontShowAgainHook =
    std::function<int(int flags, const QString &text, bool &dontShowAgain)>;

// Replace the platform box when set; empty at start.
extern TMsgBoxHook MsgBoxHook;
extern TMsgBoxDontShowAgainHook MsgBoxDontShowAgainHook;
// Caption of message boxes; when empty the program's dialog shows the
// application's title.
extern QString MsgBoxCaption;

int MsgBox(int flags, const QString &text);
// With a check box "don't show this message again"; without its hook a
// plain MsgBox that never reports the box ticked.
int MsgBoxDontShowAgain(int flags, const QString &text, bool &dontShowAgain);

// The program's dialog (TfrmQZMessage), modal, in CurrentLanguage.
int ShowMessageBox(int flags, const QString &text);
int ShowMessageBoxDontShowAgain(int flags, const QString &text, bool &dontShowAgain);

// Input boxes: flag bit 0 shows "*" for each character (passwords).
constexpr int ibPassword = 0x01;

// The text's value is shown for editing and written back whatever way the
// dialog closes; true when it closed with OK.
bool InputQueryEx(const QString &prompt, QString &text, int maxLength, int flags);
// The edited text on OK, the empty text otherwise.
QString InputBoxEx(const QString &prompt, const QString &defaultText, int maxLength, int flags);
