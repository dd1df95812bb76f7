#pragma once
// The progress window of a client session, as the session sees it.
//
// The session talks to its window only through this small interface, so it
// works the same with a window, without one, and with the stand-in windows
// of the tests. The process-wide SessionStatusFactory makes the windows: by
// default the foundation's status window (none while the foundation has no
// window factory installed); while it is empty every session runs without
// a window.
#include <functional>
#include <memory>

#include <QString>

class ISessionStatus {
 public:
  virtual ~ISessionStatus() = default;
  // Each call lets the user interface run; the cancel button's callback runs
  // inside it. They return false once the user has cancelled.
  virtual bool Message(const QString &message) = 0;
  virtual bool Range(int min, int max) = 0;
  virtual bool Position(int value) = 0;
  virtual bool Step(int step) = 0;
  virtual void Close() = 0;
};

using TSessionStatusFactory = std::function<std::unique_ptr<ISessionStatus>(
    const QString &title, const QString &message, int min, int max,
    std::function<void()> abortCallback, int language)>;
extern TSessionStatusFactory SessionStatusFactory;

// A window whose cancel button calls abortCallback (abortable exactly when a
// callback is given), made by SessionStatusFactory; null when no window can
// be made.
std::unique_ptr<ISessionStatus> CreateSessionStatus(const QString &title, const QString &message,
                                                    int min, int max,
                                                    std::function<void()> abortCallback,
                                                    int language);
