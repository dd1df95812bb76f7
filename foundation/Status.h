#pragma once
// The status and progress window of long operations, behind an interface.
//
// An operation holds an IStatus obtained through the process-wide
// StatusFactory and calls the wrappers below, which accept a missing window:
// while no factory is installed every wrapper does nothing and reports that
// nothing was aborted, so the operation runs the same with or without a
// window. After every call on a window the wrappers let the user interface
// run (clicks, timers, repainting), so the cancel button works while the
// operation goes on; its abort handler runs inside that wrapper call.
//
// The window lives from the factory call until Free (StatusClose).
#include <QString>

#include <functional>

class QObject;

// Called with the window as sender when the user cancels.
using TStatusAbortHandler = std::function<void(QObject *sender)>;

class IStatus {
 public:
  virtual void SetTitle(const QString &title) = 0;
  virtual void SetMessage(const QString &message) = 0;
  // min at least max hides the bar.
  virtual void InitProgress(int min, int max) = 0;
  // Shows or hides the cancel button, clears the aborted state, keeps the
  // handler.
  virtual void InitAbort(bool abortable, TStatusAbortHandler handler) = 0;
  virtual void IncProgress(int step) = 0;
  virtual void SetProgress(int value) = 0;
  virtual bool Aborted() = 0;
  virtual void SetLanguage(int language) = 0;
  virtual void SetTopMost() = 0;
  virtual void Show() = 0;
  virtual void Close() = 0;
  virtual void Free() = 0;

 protected:
  ~IStatus() = default;  // only Free destroys a window
};

using TStatusFactory = std::function<IStatus *()>;
// Empty at start. InstallStatusWindowFactory sets it to TfrmQZStatus.
extern TStatusFactory StatusFactory;

// Makes StatusFactory create TfrmQZStatus windows; the program and the print
// plug-in call it at start-up.
void InstallStatusWindowFactory();

// nullptr when no factory is installed or the window could not be set up.
IStatus *CreateStatusEx(const QString &title, const QString &message, int min, int max,
                        bool abortable, TStatusAbortHandler abortHandler, int language);
IStatus *CreateStatus(const QString &title, const QString &message, int min, int max,
                      bool abortable, int language);
void StatusReset(IStatus *status, const QString &title, const QString &message, int min, int max);
// The next three return false once the user cancelled (true without window).
bool StatusMessage(IStatus *status, const QString &message);
bool StatusStep(IStatus *status, int step);
bool StatusPosition(IStatus *status, int value);
void StatusRange(IStatus *status, int min, int max);
// Closes and destroys the window; the pointer becomes nullptr.
void StatusClose(IStatus *&status);
// Shows the message with the cancel button and returns once the user
// pressed it; without a window it returns at once.
void StatusWaitForCancel(IStatus *status, const QString &message);
