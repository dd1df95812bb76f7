#pragma once
// Tests that use the program as a person would: the built merowin on a
// private X server, with real key presses and clicks (xdotool), screenshots
// of the whole screen (ImageMagick's import), and a small observer preloaded
// into the program that tells which windows came and which widgets are on
// the screen. The program gets the test's environment (MEROWIN_ROOT, the
// pinned fonts); it runs on the xcb platform, not offscreen.
#include <QProcess>
#include <QProcessEnvironment>
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>
#include <optional>
#include <vector>

namespace testsupport {

class TXvfb;

// One visible widget of the program, as the observer saw it.
struct TWidgetInfo {
  QString Class;   // the widget's class name
  QString Name;    // its objectName
  QString Text;    // what it shows: a button's, label's or line edit's text,
                   // a combo box's current text, a window's title
  QString Window;  // objectName of its top-level window
  QRect Rect;      // on the screen
  bool Enabled = false;
  bool Focus = false;         // has the keyboard focus
  bool ActiveWindow = false;  // lies in the active window
  // A list's or tree's rows now on the screen, top-level ones only, each
  // its columns' texts joined by tabs; empty for other widgets.
  QStringList Rows;
  quint64 XWindow = 0;  // a window's X window; 0 for other widgets
};

// Where the X server and the window manager have put a window.
struct TWindowPlace {
  QRect Client;        // the window's own area on the screen
  QMargins Frame;      // the window manager's frame around it (none without)
  QString SizeHints;   // WM_NORMAL_HINTS as xprop tells them
  QSize MinimumSize;   // the least size the hints ask for; empty without
  QRect FrameRect() const { return Client.marginsAdded(Frame); }
};

// The window managers a test's X server can run, each with settings of the
// test's own and nothing of the user's session: openbox, fluxbox (its
// toolbar along the bottom), icewm (its task bar along the bottom), xfwm4
// and metacity (each on a message bus of its own).
enum class TWindowManager { None, Openbox, Fluxbox, IceWM, Xfwm4, Metacity };
// Its program's name ("none" for none).
QString WindowManagerName(TWindowManager manager);

// The X server a driver starts: its screen's size, and the window manager
// that frames and places the windows on it.
struct TScreenSetup {
  QSize Size{1280, 1024};
  TWindowManager Manager = TWindowManager::None;
};

class TProgramDriver {
 public:
  TProgramDriver();
  // On an X server of that size, with or without a window manager.
  explicit TProgramDriver(const TScreenSetup &screen);
  // Another program on the screen of that driver's X server (a second copy
  // seen by the first one's user); the server lives while either driver does.
  explicit TProgramDriver(TProgramDriver *sameScreenAs);
  // Ends the program ("merowin -kill", then by force), every print receiver
  // started below the test's root or a root the program was started with,
  // and the X server; also when the test broke off.
  ~TProgramDriver();
  TProgramDriver(const TProgramDriver &) = delete;
  TProgramDriver &operator=(const TProgramDriver &) = delete;

  // Whether this machine can run such a test; why names what is missing.
  static bool Available(QString *why);
  // The same for a test with that window manager and the X tools that
  // read a window's place.
  static bool WindowManagerAvailable(TWindowManager manager, QString *why);
  // ":<number>" of the private X server, empty when it did not start.
  QString Display() const;
  // Why the X server or its window manager is not up as asked (each was
  // waited for a bounded time, the window manager started up to three
  // times); empty when both are.
  QString ScreenFailure() const;
  // The part of the screen the window manager leaves to windows, beside
  // its panels (_NET_WORKAREA); the whole screen without one.
  QRect WorkArea();

  // Starts bin/merowin with the arguments; extra adds to or overrides the
  // test's environment. False when the program could not be started.
  bool Start(const QStringList &args = {}, const QProcessEnvironment &extra = {});
  // The same with another merowin: one installed into a prefix of the
  // test's own.
  bool StartProgram(const QString &program, const QStringList &args = {},
                    const QProcessEnvironment &extra = {});
  // The built merowin as another account (the user uid with its own
  // primary group and no other): the observer's folder becomes that user's.
  bool StartAsUser(uid_t uid, const QStringList &args = {},
                   const QProcessEnvironment &extra = {});
  // The same with another merowin, the further groups given and the umask
  // given (-1: the test's); End() then asks that program as that user.
  bool StartProgramAsUser(const QString &program, uid_t uid, const std::vector<gid_t> &groups,
                          int umask, const QStringList &args = {},
                          const QProcessEnvironment &extra = {});
  // Waits until a window of the class is shown and not hidden again.
  bool WaitForWindow(const QString &className, int timeoutMs = 60000);
  // The observer's lines so far: "show <class> <objectName>", "hide ...".
  QStringList WindowLog() const;
  // The sizes windows of the class had when they went to the X server to be
  // mapped (the observer's "map <class> <objectName> <width>x<height>"
  // lines), in order.
  QList<QSize> MappedSizes(const QString &className) const;
  // Every visible widget of the program now; empty when the program does
  // not answer within ten seconds.
  QList<TWidgetInfo> Widgets();
  // The first visible widget whose objectName or text is the given one,
  // preferring one in the active window.
  std::optional<TWidgetInfo> Find(const QString &objectNameOrText);
  // Waits until such a widget is visible.
  std::optional<TWidgetInfo> WaitForWidget(const QString &objectNameOrText, int timeoutMs = 30000);

  // Keys as xdotool names them ("Return", "ctrl+a", "Delete"), pressed
  // where the keyboard focus is, as a person's keys arrive.
  bool Key(const QString &keys);
  // Text typed key by key into the focused widget.
  bool Type(const QString &text);
  // Where the window is on the screen and how its frame lies around it, as
  // xwininfo and xprop read them from the X server; none when it is gone.
  std::optional<TWindowPlace> WindowPlace(quint64 xWindow);

  // A left click at the middle of the widget.
  bool Click(const TWidgetInfo &widget);
  // The left button pressed at one place, the pointer moved to another in
  // steps and the button let go there, as a person drags a window by its
  // title bar.
  bool Drag(const QPoint &from, const QPoint &to);
  // The whole screen as a PNG file.
  bool Screenshot(const QString &pngPath);

  // "merowin -kill" and waits for the program; true when it ended normally
  // with exit code 0.
  bool End(int timeoutMs = 30000);
  QProcess &Process() { return FProgram; }
  // What the program wrote to standard output and error so far.
  QString Output();

 private:
  struct TScreen;
  explicit TProgramDriver(std::shared_ptr<TScreen> screen);
  bool Tool(const QString &program, const QStringList &args, QString *output = nullptr);

  // The X server, and the window manager on it while one runs.
  std::shared_ptr<TScreen> FServer;
  QProcess FProgram;
  QString FFolder, FWindowLog, FSocket, FOutput;
  // What End() starts with "-kill": the program and what runs it as its
  // account.
  QString FKillProgram;
  QStringList FKillPrefix;
  QStringList FRoots;  // the test's root and those the program ran under
};

// The running print receivers whose MEROWIN_ROOT is root or a folder below it.
QList<qint64> PrintReceiversBelow(const QString &root);
// Ends those of every root: asked to end, after ten seconds by force.
void EndPrintReceiversBelow(const QStringList &roots);

// The merowin the build made.
QString MerowinProgram();

}  // namespace testsupport
