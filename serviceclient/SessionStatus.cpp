/*
 * Puts the foundation's status window behind the session's ISessionStatus interface. The adapter
 * forwards each progress call to the foundation functions and closes the window when it is
 * destroyed. CreateSessionStatus calls whichever factory SessionStatusFactory holds, so callers
 * must accept nullptr, meaning no window.
 */
#include "serviceclient/SessionStatus.h"

#include <QApplication>

#include "foundation/Status.h"
#include "serviceclient/ClientSupport.h"

namespace {

// The foundation's status window behind the session's interface.
class TFoundationStatus : public ISessionStatus {
 public:
  explicit TFoundationStatus(IStatus *status) : FStatus(status) {}
  // Destroying the adapter closes the window, so the owning unique_ptr decides how long it stays
  // open.
  ~TFoundationStatus() override { StatusClose(FStatus); }
  bool Message(const QString &message) override { return StatusMessage(FStatus, message); }
  bool Range(int min, int max) override {
    StatusRange(FStatus, min, max);
    // Returns false once the user has aborted; with no status it returns true, so the work goes
    // on.
    return FStatus ? !FStatus->Aborted() : true;
  }
  bool Position(int value) override { return StatusPosition(FStatus, value); }
  bool Step(int step) override { return StatusStep(FStatus, step); }
  void Close() override { StatusClose(FStatus); }

 private:
  IStatus *FStatus;
};

std::unique_ptr<ISessionStatus> FoundationStatusWindow(const QString &title, const QString &message,
                                                       int min, int max,
                                                       std::function<void()> abortCallback,
                                                       int language) {
  // A window needs the caller's widget application; without one the session
  // runs without a window.
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return nullptr;
  IStatus *status = CreateStatusWithAbort(title, message, min, max, abortCallback, language);
  // A failed window creation is reported as no window rather than as an error.
  if (!status) return nullptr;
  return std::make_unique<TFoundationStatus>(status);
}

}  // namespace

// Can be replaced or set empty; CreateSessionStatus reads it on every call.
TSessionStatusFactory SessionStatusFactory = FoundationStatusWindow;

std::unique_ptr<ISessionStatus> CreateSessionStatus(const QString &title, const QString &message,
                                                    int min, int max,
                                                    std::function<void()> abortCallback,
                                                    int language) {
  // An empty factory, like a throwing one, gives no window.
  if (!SessionStatusFactory) return nullptr;
  try {
    return SessionStatusFactory(title, message, min, max, std::move(abortCallback), language);
  } catch (...) {
    return nullptr;  // no window: the session works the same without one
  }
}
