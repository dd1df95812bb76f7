// Preloaded into the program by the process tests (LD_PRELOAD). With
// MEROWIN_WINDOW_LOG it records in that file every window and dialog the
// program shows or hides, one line each ("show <class> <object name>"),
// and the size each has when it goes to the X server to be mapped ("map
// <class> <object name> <width>x<height>"), written at once, so a test sees
// from outside which windows came up, in which order and how large. With
// MEROWIN_DRIVER_SOCKET it answers the request "widgets" on that local
// socket with every visible widget (class, name, text, screen rectangle,
// enabled, focus, active window; a list's rows on the screen; a window's X
// window) as JSON, so a test knows where to click. Without the variables it
// does nothing.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <QWindow>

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
    } else if (type == QEvent::Show && watched->isWindowType()) {
      // A window's platform window is shown right after this: the size it
      // goes to the X server with to be mapped.
      const auto *window = static_cast<QWindow *>(watched);
      for (const QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType kind = widget->windowType();
        if (widget->windowHandle() != window || (kind != Qt::Window && kind != Qt::Dialog))
          continue;
        Record("map " + QByteArray(widget->metaObject()->className()) + ' ' +
               widget->objectName().toUtf8() + ' ' + QByteArray::number(window->width()) + 'x' +
               QByteArray::number(window->height()));
        break;
      }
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

// What a widget shows as its text.
QString ShownText(const QWidget *w) {
  if (w->isWindow()) return w->windowTitle();
  if (const auto *b = qobject_cast<const QAbstractButton *>(w)) return b->text();
  if (const auto *l = qobject_cast<const QLabel *>(w)) return l->text();
  if (const auto *e = qobject_cast<const QLineEdit *>(w)) return e->text();
  if (const auto *c = qobject_cast<const QComboBox *>(w)) return c->currentText();
  if (const auto *g = qobject_cast<const QGroupBox *>(w)) return g->title();
  return {};
}

// The top-level rows of a list or tree that lie in its visible part, each
// its columns' display texts joined by tabs.
QJsonArray ShownRows(const QWidget *w) {
  QJsonArray rows;
  const auto *view = qobject_cast<const QAbstractItemView *>(w);
  const QAbstractItemModel *model = view ? view->model() : nullptr;
  if (!model) return rows;
  const QRect shown = view->viewport()->rect();
  const int columns = model->columnCount(view->rootIndex());
  for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
    // Where the row is, from its first column that is not hidden.
    QRect at;
    for (int c = 0; c < columns && at.isEmpty(); ++c)
      at = view->visualRect(model->index(r, c, view->rootIndex()));
    if (at.isEmpty()) continue;  // a hidden row
    if (at.top() > shown.bottom()) break;
    if (at.bottom() < shown.top()) continue;
    QStringList texts;
    for (int c = 0; c < columns; ++c)
      texts << model->index(r, c, view->rootIndex()).data(Qt::DisplayRole).toString();
    rows.append(texts.join(u'\t'));
  }
  return rows;
}

void Describe(const QWidget *w, QJsonArray *out) {
  if (!w->isVisible()) return;
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  const QWidget *window = w->window();
  out->append(QJsonObject{
      {QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className())},
      {QStringLiteral("name"), w->objectName()},
      {QStringLiteral("text"), ShownText(w)},
      {QStringLiteral("window"), window->objectName()},
      {QStringLiteral("rect"), QJsonArray{at.x(), at.y(), w->width(), w->height()}},
      {QStringLiteral("enabled"), w->isEnabled()},
      {QStringLiteral("focus"), w->hasFocus()},
      {QStringLiteral("active"), window->isActiveWindow()},
      {QStringLiteral("rows"), ShownRows(w)},
      // The X window of a top-level window, for the tools that ask the X
      // server and its window manager where the window really is.
      {QStringLiteral("xid"),
       w->isWindow() ? QString::number(quint64(w->internalWinId())) : QString()}});
  for (const QObject *child : w->children())
    if (child->isWidgetType()) Describe(static_cast<const QWidget *>(child), out);
}

void Answer(QLocalSocket *socket) {
  if (!socket->canReadLine()) return;
  const QByteArray request = socket->readLine().trimmed();
  QByteArray answer;
  if (request == "widgets") {
    QJsonArray widgets;
    for (const QWidget *top : QApplication::topLevelWidgets()) Describe(top, &widgets);
    answer = QJsonDocument(widgets).toJson(QJsonDocument::Compact);
  }
  socket->write(answer);
  socket->disconnectFromServer();
}

void InstallObserver() {
  auto *app = QCoreApplication::instance();
  if (!app) return;
  const QString file = qEnvironmentVariable("MEROWIN_WINDOW_LOG");
  if (!file.isEmpty()) app->installEventFilter(new TWindowRecorder(file, app));
  const QString socketPath = qEnvironmentVariable("MEROWIN_DRIVER_SOCKET");
  // Only the first copy answers: copies that inherit the variables (one a
  // printout starts) leave its socket alone.
  if (socketPath.isEmpty() || !qobject_cast<QApplication *>(app)) return;
  {
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    if (probe.waitForConnected(500)) return;
  }
  auto *server = new QLocalServer(app);
  QLocalServer::removeServer(socketPath);
  if (!server->listen(socketPath)) return;
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    while (QLocalSocket *socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { Answer(socket); });
      Answer(socket);
    }
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallObserver)
