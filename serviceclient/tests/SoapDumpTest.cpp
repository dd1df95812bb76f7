/*
 * Checks that SOAP traffic is turned into readable log dumps. Requests are built with the Quazel
 * namespaces and a fixed MIME boundary, then reduced to log text by SoapBodyLogText.
 * SoapMessageForLog formats that text, and the result is compared with stored golden files. The
 * tests also check that session ids, passwords and access keys are masked, that attachment and
 * element content is replaced by short notes, and that nested elements are indented two spaces per
 * level with CR LF line ends.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "serviceclient/QuazelIntf.h"
#include "serviceclient/SoapDump.h"
#include "serviceclient/SoapMime.h"
#include "tests/support/TestSupport.h"

namespace {

// Returns the expected text stored under the test data name. When MEROWIN_UPDATE_GOLDEN is set, it
// writes actual to that file and returns it, so the comparison passes and the file is regenerated.
// A file that cannot be opened fails the test with its name and yields empty text.
QString Golden(const QString &name, const QString &actual) {
  QFile f(TEST_DATA(name));
  if (qEnvironmentVariableIsSet("MEROWIN_UPDATE_GOLDEN")) {
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(actual.toUtf8());
    return actual;
  }
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  return QString::fromUtf8(f.readAll());
}

QString LogTextOf(const QString &operation, const std::vector<TSoapParam> &params,
                  const AuthHeader *header) {
  TSoapRequest q = BuildSoapRequest(QString::fromUtf16(QuazelInterfaceNS),
                                    QString::fromUtf16(QuazelTypesNS), operation, params, header);
  // The fixed boundary keeps the log text identical from run to run, so it can match a golden
  // file.
  return QString::fromUtf8(SoapBodyLogText(BuildSoapBody(q, "MIME_boundaryTEST")));
}

TEST(SoapDump, RequestWithAttachmentAndSessionId) {
  auto file = TSoapAttachment::FromFile(TEST_DATA("attachment.bin"));
  file->SetContentId("c0ffee");
  const AuthHeader header{"K10042", "SECRET-SESSION"};
  const QString text = LogTextOf(
      "JobSend",
      {{"JobParams", TSoapType::StringArray, QStringList({"Name=Rundschreiben", "Tarif=2"})},
       {"JobData", TSoapType::Attachment, file}},
      &header);
  const QString dump = SoapMessageForLog(text, false);
  EXPECT_EQ(dump, Golden("dump-jobsend.txt", dump));
  // The session id passed in the header must not reach the dump.
  EXPECT_FALSE(dump.contains("SECRET-SESSION"));
  EXPECT_TRUE(dump.contains("Attachment snipped"));
}

TEST(SoapDump, PasswordsAndKeysAreMasked) {
  const AuthHeader header{"K10042", "S1"};
  const QString login = LogTextOf("Login",
                                  {{"UserId", TSoapType::String, QStringLiteral("K10042")},
                                   {"Password", TSoapType::String, QStringLiteral("geheim<&>")},
                                   {"Version", TSoapType::String, QString()}},
                                  &header);
  const QString dump = SoapMessageForLog(login, false);
  EXPECT_EQ(dump, Golden("dump-login.txt", dump));
  EXPECT_FALSE(dump.contains("geheim"));
  // The test expects NewPassword, AccessKey and a prefixed SessionId to be masked, while Passwords
  // keeps its content.
  const QString change = SoapMessageForLog(
      "<x:ChangePassword><NewPassword xsi:type=\"xsd:string\">neu</NewPassword></x:ChangePassword>"
      "<AccessKey>AK-1</AccessKey><ns:SessionId>s</ns:SessionId><Passwords>keep</Passwords>",
      false);
  EXPECT_FALSE(change.contains("neu"));
  EXPECT_FALSE(change.contains("AK-1"));
  EXPECT_TRUE(change.contains("keep"));
  // An empty Password element has nothing to mask, so the text is returned unchanged.
  EXPECT_EQ(MaskSoapSecrets("<Password/><UserId>u</UserId>"), u"<Password/><UserId>u</UserId>");
}

TEST(SoapDump, Base64ContentBecomesOneLine) {
  const QString b64(3000, u'A');
  const QString msg = "<r><FaxImage xsi:type=\"xsd:base64Binary\">" + b64 + "</FaxImage><Data>" +
                      QString(10, u'B') + "</Data></r>";
  const QString dump = SoapMessageForLog(msg, false);
  // Both the base64-typed element and the plain Data element are expected to collapse to one line
  // stating their length.
  EXPECT_TRUE(dump.contains("3000 chars binary data\r\n")) << dump.toStdString();
  EXPECT_TRUE(dump.contains("10 chars binary data\r\n"));
  EXPECT_FALSE(dump.contains("AAAA"));
  EXPECT_EQ(SoapMessageForLog("<a><b>x</b></a>", false),
            u"<a>\r\n  <b>\r\n    x\r\n  </b>\r\n</a>\r\n");
}

}  // namespace
