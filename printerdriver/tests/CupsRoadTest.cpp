// The whole road from "lp" to the control side: a private cupsd with our
// queue, the backend, the user's print receiver, the real print player,
// the driver, the control server and the fake control library.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "DocCtrlSupport.h"
#include "platform/spooler/PrintSpool.h"
#include "tests/support/PrivateCups.h"

using namespace drivertest;

namespace {

const QString kBuild = QStringLiteral(MEROWIN_BUILD_DIR);

// A PDF of the given pages, each one line of Helvetica text.
std::string PagesPdf(const std::vector<std::string> &lines) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const size_t font = 3 + 2 * lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t page = 3 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    const std::string content = "0 g BT /F1 12 Tf 72 700 Td (" + lines[i] + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                      std::to_string(page + 1) + " 0 R /Resources << /Font << /F1 " +
                      std::to_string(font) + " 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(lines.size()) + " >>";
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    const std::string n = std::to_string(o);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class CupsRoad : public DocCtrlFixture {
 protected:
  void SetUp() override {
    if (!testsupport::PrivateCups::Available()) GTEST_SKIP() << "no CUPS server programs";
    DocCtrlFixture::SetUp();
    WriteQueue("Merowin_Fax", {{"CtrlDLL", "libfakectrl.so"}, {"Port", "NUL:"}});
    root_ = testsupport::TestRoot();
    std::string why;
    ASSERT_TRUE(cups_.Start(root_, &why)) << why;
    const QString backend = cups_.ServerBin() + QStringLiteral("/backend/merowinfax");
    ASSERT_TRUE(QFile::copy(kBuild + QStringLiteral("/lib/merowin/cups/merowinfax"), backend));
    chmod(backend.toLocal8Bit().constData(), 0755);
    int code = 0;
    const QString out = testsupport::PrivateCups::Run(
        QStringLiteral("lpadmin"),
        {QStringLiteral("-p"), QStringLiteral("Merowin_Fax"), QStringLiteral("-E"),
         QStringLiteral("-v"), QStringLiteral("merowinfax:/"), QStringLiteral("-P"),
         kBuild + QStringLiteral("/lib/merowin/cups/Merowin_Fax.ppd")},
        &code);
    ASSERT_EQ(code, 0) << out.toStdString();
    setenv("FAKECTRL_TAKE", "$FAX", 1);
    receiver_.setProcessChannelMode(QProcess::ForwardedChannels);
    receiver_.start(kBuild + QStringLiteral("/bin/merowin-printreceiver"), {});
    ASSERT_TRUE(receiver_.waitForStarted());
    ASSERT_TRUE(testsupport::WaitUntil(
        [] { return QFileInfo::exists(QString::fromStdString(spool::ReceiverSocket(getuid()))); },
        10000));
  }
  void TearDown() override {
    receiver_.terminate();
    receiver_.waitForFinished(10000);
    cups_.Stop();
    DocCtrlFixture::TearDown();
  }
  bool Ended() {
    for (const std::string &c : Calls())
      if (c.rfind("EndDocW", 0) == 0) return true;
    return false;
  }

  QString root_;
  testsupport::PrivateCups cups_;
  QProcess receiver_;
};

}  // namespace

TEST_F(CupsRoad, ATwoPagePdfReachesTheControlSideWithItsOptions) {
  const QString pdf = root_ + QStringLiteral("/letter.pdf");
  {
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string bytes = PagesPdf({"An $FAX+4930123456$ bitte", "Seite zwei"});
    f.write(bytes.data(), qint64(bytes.size()));
  }
  const QString out = testsupport::PrivateCups::Run(
      QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Merowin_Fax"),
                             QStringLiteral("-o"), QStringLiteral("FaxResolution=Fine"), pdf});
  ASSERT_TRUE(out.contains(QStringLiteral("Merowin_Fax-"))) << out.toStdString();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Ended(); }, 120000))
      << cups_.Log() << ::testing::PrintToString(Calls());
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "StartDocW letter.pdf 0");
  EXPECT_EQ(calls[3], "JobInfoW ok 3 color=1 y=1440");
  std::vector<std::string> rest(calls.begin() + 4, calls.end());
  for (std::string &c : rest)
    if (c.rfind("TextOutW", 0) == 0) c = c.substr(0, c.find(']') + 1);
  const std::vector<std::string> expected = {"StartPageW ok",
                                             "TextOutW ok [An $FAX+4930123456$ bitte]",
                                             "SendPageW ok emf",
                                             "StartPageW ok",
                                             "TextOutW ok [Seite zwei]",
                                             "SendPageW ok emf",
                                             "EndDocW ok 0"};
  EXPECT_EQ(rest, expected);
}
