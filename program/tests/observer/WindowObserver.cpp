// Preloaded into the program by the process tests (LD_PRELOAD): records in
// the file named by MEROWIN_WINDOW_LOG every window and dialog the program
// shows or hides, one line each ("show <class> <object name>"), written at
// once, so a test sees from outside which windows came up and in which
// order. Without the variable it does nothing.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>

namespace {

class TWindowRecorder : public QObject {
 public:
  TWindowRecorder(const QString &file, QObject *parent) : QObject(parent), FFile(file) {}

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType()) {
      const auto *widget = static_cast<QWidget *>(watched);
      const Qt::WindowType kind = widget->windowType();
      // Menus and tool tips are windows too, but ask nothing.
      if (widget->isWindow() && (kind == Qt::Window || kind == Qt::Dialog))
        Record((type == QEvent::Show ? "show " : "hide ") +
               QByteArray(widget->metaObject()->className()) + ' ' + widget->objectName().toUtf8());
    }
    return false;
  }

 private:
  void Record(const QByteArray &line) {
    QFile f(FFile);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(line + '\n');
  }
  QString FFile;
};

void InstallWindowRecorder() {
  const QString file = qEnvironmentVariable("MEROWIN_WINDOW_LOG");
  auto *app = QCoreApplication::instance();
  if (file.isEmpty() || !app) return;
  app->installEventFilter(new TWindowRecorder(file, app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallWindowRecorder)
