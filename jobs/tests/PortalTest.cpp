// The portal pages: the sign-up address goes to the opener as it is; the
// pages that carry the access key reach the opener only as a private
// forwarding page, and the key shows up in no log and on no command line.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "core/tests/TransTestTools.h"
#include "jobs/PortalLinks.h"
#include "jobs/fmQZPOffice.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::WaitUntil;

namespace {

class Portal : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    oldPath_ = qgetenv("PATH");
    oldRedirect_ = qgetenv("MEROWIN_PROVIDER_LOOPBACK");
    // A recording opener first on the PATH: each call appends its
    // arguments, one per line, to the record.
    bin_ = initest::FreshDir(u"bin"_s);
    record_ = bin_ + u"/record"_s;
    QFile opener(bin_ + u"/xdg-open"_s);
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                 QFile::encodeName(record_) + "\"; done\n");
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin_) + ":" + oldPath_);

    Standin = std::make_unique<servertest::TStandinServer>();
    ASSERT_GT(Standin->Port(), 0);
    qputenv("MEROWIN_PROVIDER_LOOPBACK",
            QByteArray("127.0.0.1:") + QByteArray::number(Standin->Port()));
    jobstest::UseStandinAccount(*Ini);
    Ini->SetSprache(kLangEnglish);
  }
  void TearDown() override {
    Standin.reset();
    qputenv("PATH", oldPath_);
    qputenv("MEROWIN_PROVIDER_LOOPBACK", oldRedirect_);
    MainDataFixture::TearDown();
  }
  // The opener's argument of the next call.
  QString Opened() {
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo(record_).size() > 0; }, 20000));
    QFile f(record_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(f.readAll()).trimmed();
    f.close();
    QFile::remove(record_);
    return text;
  }
  // Every file below the test's root and the opener's record that holds
  // the text, apart from the forwarding pages.
  QStringList FilesHolding(const QString &text) {
    QStringList found;
    for (const QString &top : {root_, bin_}) {
      QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(u"/portal/"_s)) continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8())) found << path;
      }
    }
    return found;
  }

  std::unique_ptr<servertest::TStandinServer> Standin;
  QString bin_, record_;

 private:
  QByteArray oldPath_, oldRedirect_;
};

TEST_F(Portal, SignUpAddressGoesToTheOpener) {
  OpenPortalPage(*Ini, 2);
  EXPECT_EQ(Opened(), u"https://www.merowin.de/anmelden.html?agency=0"_s);
}

TEST_F(Portal, KeyPagesGoThroughAPrivateForwardingPage) {
  struct Case {
    int kind;
    QString path;
  };
  for (const Case &c :
       {Case{1, u"/center/profile?accessKey="_s}, Case{3, u"/center/account?accessKey="_s}}) {
    SCOPED_TRACE(c.kind);
    OpenPortalPage(*Ini, c.kind);
    const QString opened = Opened();
    const QUrl url(opened);
    ASSERT_TRUE(url.isLocalFile()) << opened.toStdString();
    const QString page = url.toLocalFile();
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    // Mode 0600: nobody but the user reads it.
    const QFileDevice::Permissions mode = QFileInfo(page).permissions();
    EXPECT_TRUE(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(mode & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
    const QFileDevice::Permissions folder = QFileInfo(QFileInfo(page).path()).permissions();
    EXPECT_FALSE(folder & (QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                           QFileDevice::ExeOther));
    const auto key = QRegularExpression(u"accessKey=(AK-[0-9A-F]{12})"_s).match(html);
    ASSERT_TRUE(key.hasMatch()) << html.toStdString();
    EXPECT_TRUE(html.contains(u"url=https://www.merowin.de"_s + c.path + key.captured(1)))
        << html.toStdString();
    // The key is on no command line and in no log or other file.
    EXPECT_FALSE(opened.contains(key.captured(1)));
    EXPECT_EQ(FilesHolding(key.captured(1)), QStringList());
    EXPECT_TRUE(Boxes.isEmpty());
  }
}

TEST_F(Portal, WithoutAKeyTheBaseAddressOpens) {
  ASSERT_TRUE(Standin->Faults(R"({"GetAccessKey": {"result": 500}})"));
  OpenPortalPage(*Ini, 3);
  EXPECT_EQ(Opened(), u"https://www.merowin.de"_s);
  // The core told the user why.
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
}

TEST_F(Portal, OnlyAnHttpsBaseAddressIsTaken) {
  struct Case {
    const char *stored;
    QString used;
  };
  const Case cases[] = {{"https://portal.example.test/", u"https://portal.example.test"_s},
                        {"http://portal.example.test", u"https://www.merowin.de"_s},
                        {"https://", u"https://www.merowin.de"_s},
                        {"file:///etc/passwd", u"https://www.merowin.de"_s},
                        {"", u"https://www.merowin.de"_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    Ini->WriteString(u"SYSTEM"_s, u"PortalURL"_s, QString::fromLatin1(c.stored));
    EXPECT_EQ(Ini->GetPortalBaseUrl(), c.used);
  }
}

}  // namespace
