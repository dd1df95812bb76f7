/*
 * Runs the status wrappers on the window from StatusFactory. Creation sets up the whole window
 * before showing it, and every later call on a window is followed by ProcessPendingMessages.
 */
#include "foundation/Status.h"

#include <QThread>

#include "foundation/SystemTools.h"
#include "foundation/forms/QZStatus.h"

TStatusFactory StatusFactory;

void InstallStatusWindowFactory() {
  StatusFactory = []() -> IStatus * { return new TfrmQZStatus(nullptr); };
}

IStatus *CreateStatusEx(const QString &title, const QString &message, int min, int max,
                        bool abortable, TStatusAbortHandler abortHandler, int language) {
  if (!StatusFactory) return nullptr;
  IStatus *status = nullptr;
  try {
    status = StatusFactory();
    if (!status) return nullptr;
    status->SetLanguage(language);
    status->SetTitle(title);
    status->SetMessage(message);
    status->InitProgress(min, max);
    status->InitAbort(abortable, std::move(abortHandler));
    status->Show();
    // Lets the window paint before the operation's first step.
    ProcessPendingMessages();
    return status;
  } catch (...) {
    // An operation runs on without a window rather than fail for it.
    if (status) status->Free();
    return nullptr;
  }
}

IStatus *CreateStatus(const QString &title, const QString &message, int min, int max,
                      bool abortable, int language) {
  return CreateStatusEx(title, message, min, max, abortable, nullptr, language);
}

void StatusReset(IStatus *status, const QString &title, const QString &message, int min, int max) {
  if (!status) return;
  status->SetTitle(title);
  status->SetMessage(message);
  status->InitProgress(min, max);
  ProcessPendingMessages();
}

bool StatusMessage(IStatus *status, const QString &message) {
  if (!status) return true;
  status->SetMessage(message);
  ProcessPendingMessages();
  // Pumping before reading Aborted lets a click on cancel during that pump count at once.
  return !status->Aborted();
}

void StatusRange(IStatus *status, int min, int max) {
  if (!status) return;
  status->InitProgress(min, max);
  ProcessPendingMessages();
}

bool StatusStep(IStatus *status, int step) {
  if (!status) return true;
  status->IncProgress(step);
  ProcessPendingMessages();
  return !status->Aborted();
}

bool StatusPosition(IStatus *status, int value) {
  if (!status) return true;
  status->SetProgress(value);
  ProcessPendingMessages();
  return !status->Aborted();
}

void StatusClose(IStatus *&status) {
  if (!status) return;
  ProcessPendingMessages();
  status->Close();
  status->Free();
  // Nulling the caller's pointer makes a second StatusClose a no-op.
  status = nullptr;
}

void StatusWaitForCancel(IStatus *status, const QString &message) {
  // Without a window nobody could ever cancel: do not wait.
  if (!status) return;
  status->SetMessage(message);
  // InitAbort clears an earlier abort, so a cancel pressed before this call does not end the wait.
  status->InitAbort(true, nullptr);
  while (!status->Aborted()) {
    ProcessPendingMessages();
    // The 10 ms sleep keeps the wait from spinning at full load between pumps.
    QThread::msleep(10);
  }
}
