/*
 * Builds links into the web portal and opens them in the browser. For kinds 1 and 3 an access key
 * is requested and put into the link; OpenPortalPage hands the browser a local forwarding page,
 * readable by the user only, instead of that link. Kind 2 opens its link directly, and other kinds
 * do nothing.
 */
#include "jobs/PortalLinks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include "core/uQZTrans.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"

using namespace Qt::StringLiterals;

QString BuildPortalUrl(const QString &baseUrl, int Kind, const QString &AccessKey) {
  switch (Kind) {
    case 1:
    case 3: {
      if (AccessKey.isEmpty()) return baseUrl;
      // Percent-encoding keeps a key such as "a&b=c" inside one query value ("a%26b%3Dc").
      const QString key = QString::fromLatin1(QUrl::toPercentEncoding(AccessKey));
      return (Kind == 1 ? u"%1/center/profile?accessKey=%2"_s : u"%1/center/account?accessKey=%2"_s)
          .arg(baseUrl, key);
    }
    case 2:
      return u"%1/anmelden.html?agency=%2"_s.arg(baseUrl).arg(0);
    default:
      return {};
  }
}

QString BuildPortalUrl(TQZIniFile &Ini, int Kind) {
  const QString base = Ini.GetPortalBaseUrl();
  QString key;
  if (Kind == 1 || Kind == 3) {
    // A failed request leaves an empty key, so the bare base URL is returned.
    if (!RequestAccessKey(Ini, key)) key.clear();
  }
  return BuildPortalUrl(base, Kind, key);
}

namespace {

QString HtmlEscaped(const QString &text) {
  return text.toHtmlEscaped();
}

}  // namespace

QString WritePortalForwardingPage(TQZIniFile &Ini, const QString &url) {
  const QString folder = Ini.GetUserDataDir() + u"/portal"_s;
  if (!QDir().mkpath(folder)) return {};
  // Only the user may enter the folder, whatever the umask made of it.
  QFile::setPermissions(folder,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Pages of earlier calls go: each holds a key.
  const QDir dir(folder);
  for (const QString &old : dir.entryList({u"*.html"_s}, QDir::Files))
    QFile::remove(dir.filePath(old));

  // QTemporaryFile creates the file with mode 0600 before anything is
  // written into it.
  QTemporaryFile page(folder + u"/portal-XXXXXX.html"_s);
  page.setAutoRemove(false);
  if (!page.open()) return {};
  // The URL goes into two attributes, so an "&" must become "&amp;" and a quote must not close the
  // attribute.
  const QString target = HtmlEscaped(url);
  const QString html =
      u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
      u"<meta name=\"referrer\" content=\"no-referrer\">\n"
      u"<meta http-equiv=\"refresh\" content=\"0; url=%1\">\n"
      u"<title>Merowin</title></head>\n<body><p><a href=\"%1\">Merowin</a></p></body></html>\n"_s
          .arg(target);
  const QByteArray bytes = html.toUtf8();
  // A short or unflushed write removes the page, so no half-written file with a key stays behind.
  if (page.write(bytes) != bytes.size() || !page.flush()) {
    page.remove();
    return {};
  }
  page.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QString path = page.fileName();
  page.close();
  return path;
}

void OpenPortalPage(TQZIniFile &Ini, int Kind) {
  const QString base = Ini.GetPortalBaseUrl();
  if (Kind == 2) {
    ShellOpen(BuildPortalUrl(base, 2, QString()));
    return;
  }
  if (Kind != 1 && Kind != 3) return;
  QString key;
  // Without a key the portal's base page is opened instead, with nothing written to disk.
  if (!RequestAccessKey(Ini, key) || key.isEmpty()) {
    ShellOpen(base);
    return;
  }
  const QString page = WritePortalForwardingPage(Ini, BuildPortalUrl(base, Kind, key));
  // If the page could not be written, the base URL is opened and the key is not passed on.
  ShellOpen(page.isEmpty() ? base : QUrl::fromLocalFile(page).toString());
  // The browser has read the page long before; the key need not stay on
  // disk (a page left behind goes with the next call).
  if (!page.isEmpty() && QCoreApplication::instance())
    QTimer::singleShot(60000, QCoreApplication::instance(), [page] { QFile::remove(page); });
}
