/*
 * Routes each event through notify into DeliverGuarded. An exception from delivery goes to
 * OnApplicationException when one is set; otherwise it is logged at level 3 and shown in an error
 * box. The event then counts as not delivered.
 */
#include "program/MerowinApplication.h"

#include <exception>
#include <functional>

#include "core/dmQZPMain.h"
#include "foundation/Logging.h"
#include "foundation/MsgBox.h"

using namespace Qt::StringLiterals;

TMerowinApplication::TMerowinApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TMerowinApplication::notify(QObject *receiver, QEvent *event) {
  return DeliverGuarded(receiver, [&] { return QApplication::notify(receiver, event); });
}

namespace {

void Report(QObject *receiver, const std::exception &error) {
  if (OnApplicationException) {
    OnApplicationException(receiver, error);
    return;
  }
  const QString text = QString::fromUtf8(error.what());
  LogMessage(3, u"Unhandled exception: "_s + text);
  MsgBox(MB_ICONERROR, text);
}

}  // namespace

bool DeliverGuarded(QObject *receiver, const std::function<bool()> &deliver) {
  try {
    // An exception raised while reporting is swallowed, so none escapes into Qt's event loop.
    return deliver();
  } catch (const std::exception &error) {
    try {
      Report(receiver, error);
    } catch (...) {
      // Showing the error failed too; nothing is left to tell the user with.
    }
  } catch (...) {
    try {
      // An exception not derived from std::exception is reported as "Unknown exception".
      Report(receiver, std::runtime_error("Unknown exception"));
    } catch (...) {
    }
  }
  return false;
}
