#pragma once
// The program's application object. An exception that leaves an event
// handler ends up here instead of unwinding through Qt's event loop (which
// would end the program): it goes to the core's handler
// (OnApplicationException, installed by InitApplication), which shows it,
// and the program goes on.
#include <QApplication>

class TMerowinApplication : public QApplication {
  Q_OBJECT
 public:
  TMerowinApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
};

// The delivery of one event with exceptions turned over to the handler
// (or, before one is installed, logged and shown); false when an exception
// was caught.
bool DeliverGuarded(QObject *receiver, const std::function<bool()> &deliver);
