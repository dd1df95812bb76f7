#include "serviceclient/SessionStatus.h"

TSessionStatusFactory SessionStatusFactory;

std::unique_ptr<ISessionStatus> CreateStatusWithAbort(const QString &title, const QString &message,
                                                      int min, int max,
                                                      std::function<void()> abortCallback,
                                                      int language) {
  if (!SessionStatusFactory) return nullptr;
  try {
    return SessionStatusFactory(title, message, min, max, std::move(abortCallback), language);
  } catch (...) {
    return nullptr;  // no window: the session works the same without one
  }
}
