// The program merowin.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Merowin"));
  QApplication::setOrganizationName(QStringLiteral("Merowin"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Merowin"));
  window.resize(900, 600);
  window.show();
  return app.exec();
}
