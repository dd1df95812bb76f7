#pragma once
// A private cupsd for tests: its own cupsd.conf and cups-files.conf in a
// folder below the test root, listening on a socket there, ServerBin
// linking the installed CUPS programs except the backends (the folder of
// backends is the test's own) and MEROWIN_ROOT passed to what it runs.
// CUPS_SERVER points the CUPS clients of the process at it while it runs.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "tests/support/TestSupport.h"

namespace testsupport {

class PrivateCups {
 public:
  ~PrivateCups() { Stop(); }

  static QString Run(const QString &program, const QStringList &args, int *code = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    if (code) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
  }

  static bool Available() {
    for (const char *tool : {"cupsd", "lpadmin", "lp", "lpstat"})
      if (!HaveProgram(QString::fromLatin1(tool))) return false;
    return true;
  }

  // Starts the server in <root>/cups; false with the log's end in why.
  // What it runs gets machineRoot (when given, else root) as MEROWIN_ROOT.
  bool Start(const QString &root, std::string *why, const QString &machineRoot = {}) {
    root_ = root;
    const QString machine = machineRoot.isEmpty() ? root : machineRoot;
    cups_ = root + QStringLiteral("/cups");
    socket_ = cups_ + QStringLiteral("/cups.sock");
    QDir(cups_).removeRecursively();
    // The CUPS user runs filters and backend: it must reach the spool and
    // whatever the backend opens below the root. The folders above the root
    // only gain the right to pass through: /tmp keeps its sticky bit.
    for (const char *sub : {"/machine", "/rootdata"}) {
      QDir().mkpath(machine + QLatin1String(sub));
      for (QString d = machine + QLatin1String(sub); d.size() > 1; d = QFileInfo(d).path()) {
        const QByteArray path = QFile::encodeName(d);
        struct stat st {};
        if (d.size() <= machine.size() && d != machine) {
          if (stat(path.constData(), &st) == 0)
            chmod(path.constData(), (st.st_mode & 07777) | 0011);
        } else {
          chmod(path.constData(), 0755);
        }
      }
    }
    for (const char *sub :
         {"ppd", "spool", "spool/tmp", "cache", "state", "log", "serverbin", "serverbin/backend"})
      QDir().mkpath(cups_ + QLatin1Char('/') + QLatin1String(sub));
    chmod(cups_.toLocal8Bit().constData(), 0755);
    for (const QString &entry :
         QDir(QStringLiteral("/usr/lib/cups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (entry == QLatin1String("backend")) continue;
      QFile::link(QStringLiteral("/usr/lib/cups/") + entry,
                  cups_ + QStringLiteral("/serverbin/") + entry);
    }
    const QByteArray c = cups_.toUtf8();
    Write(cups_ + QStringLiteral("/cupsd.conf"),
          "Listen " + socket_.toUtf8() +
              // Every request logged, so that tests can count them.
              "\nLogLevel debug\nAccessLogLevel all\nBrowsing Off\nWebInterface No\n"
              "DefaultPolicy default\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
              // Debian's policy for queues that want to know who prints.
              "DefaultAuthType Basic\n<Policy authenticated>\n"
              "  <Limit Create-Job Print-Job Print-URI Validate-Job>\n    AuthType Default\n"
              "    Order deny,allow\n  </Limit>\n"
              "  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs "
              "Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription "
              "Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job "
              "Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>\n    AuthType Default\n"
              "    Require user @OWNER @SYSTEM\n    Order deny,allow\n  </Limit>\n"
              "  <Limit Cancel-Job CUPS-Authenticate-Job>\n    AuthType Default\n"
              "    Require user @OWNER @SYSTEM\n    Order deny,allow\n  </Limit>\n"
              "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    Write(cups_ + QStringLiteral("/cups-files.conf"),
          "ServerRoot " + c + "\nServerBin " + c +
              "/serverbin\nDataDir /usr/share/cups\nDocumentRoot /usr/share/cups/doc-root\n"
              "RequestRoot " +
              c + "/spool\nTempDir " + c + "/spool/tmp\nCacheDir " + c + "/cache\nStateDir " + c +
              "/state\nAccessLog " + c + "/log/access_log\nErrorLog " + c +
              "/log/error_log\nPageLog " + c +
              "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\nSetEnv MEROWIN_ROOT " +
              machine.toUtf8() + "\n");
    cupsd_.start(QStringLiteral("cupsd"),
                 {QStringLiteral("-f"), QStringLiteral("-c"), cups_ + QStringLiteral("/cupsd.conf"),
                  QStringLiteral("-s"), cups_ + QStringLiteral("/cups-files.conf")});
    if (!cupsd_.waitForStarted()) {
      *why = "cupsd does not start";
      return false;
    }
    if (!WaitUntil(
            [&] {
              return Run(QStringLiteral("lpstat"),
                         {QStringLiteral("-h"), socket_, QStringLiteral("-r")})
                  .contains(QStringLiteral("scheduler is running"));
            },
            20000)) {
      *why = Log();
      return false;
    }
    qputenv("CUPS_SERVER", socket_.toUtf8());
    // The clients' server root too: lpadmin, run as root against a server
    // on this machine, edits the PPD it finds below that root, not the one
    // the server holds; the machine's own print server may have a queue of
    // the same name.
    qputenv("CUPS_SERVERROOT", cups_.toUtf8());
    return true;
  }

  void Stop() {
    if (cupsd_.state() != QProcess::NotRunning) {
      cupsd_.terminate();
      cupsd_.waitForFinished(testsupport::kChildWaitMs);
    }
    qputenv("CUPS_SERVER", savedServer_);
    if (savedServerRoot_.isNull())
      qunsetenv("CUPS_SERVERROOT");
    else
      qputenv("CUPS_SERVERROOT", savedServerRoot_);
  }

  QString Socket() const { return socket_; }
  QString ServerBin() const { return cups_ + QStringLiteral("/serverbin"); }
  std::string Log() const {
    QFile f(cups_ + QStringLiteral("/log/error_log"));
    f.open(QIODevice::ReadOnly);
    return f.readAll().right(4000).toStdString();
  }

 private:
  static void Write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
  }

  QString root_, cups_, socket_;
  QProcess cupsd_;
  // What the process had before (the test main's server of none).
  const QByteArray savedServer_ = qgetenv("CUPS_SERVER");
  const QByteArray savedServerRoot_ =
      qEnvironmentVariableIsSet("CUPS_SERVERROOT") ? qgetenv("CUPS_SERVERROOT") : QByteArray();
};

}  // namespace testsupport
