/*
 * Tests TSoapResponse::Parse and its typed readers on answers built in memory or loaded from test
 * data, and feeds one BuildSoapRequest envelope back through the same reader. Envelope wraps a
 * body, and an optional header, in a SOAP 1.1 envelope, so each test writes only the operation
 * element. Rejected envelopes raise from Parse. Bad values inside a well-formed answer raise only
 * when their accessor runs.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "serviceclient/ClientErrors.h"
#include "serviceclient/QuazelIntf.h"
#include "serviceclient/SoapEnvelope.h"
#include "tests/support/TestSupport.h"

namespace {

// Uses EXPECT rather than ASSERT, so a missing fixture is reported and the test goes on with an
// empty array.
QByteArray Fixture(const QString &name) {
  QFile f(TEST_DATA(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// An empty header leaves out e:Header entirely, which is what makes HasHeader() false; xsi is
// declared so bodies can use xsi:nil.
QByteArray Envelope(const QByteArray &body, const QByteArray &header = {}) {
  return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
         (header.isEmpty() ? QByteArray() : "<e:Header>" + header + "</e:Header>") + "<e:Body>" +
         body + "</e:Body></e:Envelope>";
}

TEST(SoapResponse, MultiRefValuesAndOldSchemaNamespace) {
  const TSoapResponse r = TSoapResponse::Parse(Fixture("answer-multiref-1999.xml"));
  EXPECT_EQ(r.OperationElement(), u"JobStatusResponse");
  EXPECT_EQ(r.Result({"Status"}), 200);
  // Empty entries and a CR LF inside an entry must come through the multiRef array decoding
  // unchanged.
  EXPECT_EQ(r.StringArray("Status"),
            QStringList({"Status=3", "Empfänger=<17>", "", "Zeile\r\nmit CR"}));
  ASSERT_TRUE(r.HasHeader());
  EXPECT_EQ(r.Header().UserId, u"K10042");
  EXPECT_EQ(r.Header().SessionId, u"7F3A");
}

TEST(SoapResponse, OutValuesOfEveryType) {
  const TSoapResponse r = TSoapResponse::Parse(
      Envelope("<n:GetFaxMsgResponse xmlns:n=\"urn:QuazelIntf-IQuazel\">"
               "<PageCount>4294967295</PageCount><return>201</return>"
               "<ReceiveDate>2026-12-13T09:08:07.5+01:00</ReceiveDate><RemoteId xsi:nil=\"true\"/>"
               "<Originator>+49 30 1234</Originator><Saldo>-12.25</Saldo><Flag>true</Flag>"
               "</n:GetFaxMsgResponse>"));
  // return wins although PageCount comes first, because the listed names are skipped when the
  // result is looked for.
  EXPECT_EQ(r.Result({"PageCount", "ReceiveDate"}), 201);
  // 4294967295 is the largest unsigned 32-bit value, so Cardinal must not pass through a signed
  // 32-bit type.
  EXPECT_EQ(r.Cardinal("PageCount"), 4294967295u);
  // The +01:00 offset is applied: 09:08:07.5 local becomes 08:08:07.500 UTC.
  EXPECT_EQ(r.DateTime("ReceiveDate").toUTC(),
            QDateTime(QDate(2026, 12, 13), QTime(8, 8, 7, 500), Qt::UTC));
  EXPECT_EQ(r.String("RemoteId"), u"");
  EXPECT_EQ(r.String("Originator"), u"+49 30 1234");
  EXPECT_EQ(r.Double("Saldo"), -12.25);
  EXPECT_TRUE(r.Boolean("Flag"));
  // Absent elements read as 0 and a missing attachment as nullptr; neither throws.
  EXPECT_EQ(r.Integer("Missing"), 0);
  EXPECT_EQ(r.Attachment("FaxImage"), nullptr);
  EXPECT_FALSE(r.HasHeader());
}

TEST(SoapResponse, ResultWithoutReturnElementIsTheFirstOtherChild) {
  const TSoapResponse r = TSoapResponse::Parse(
      Envelope("<n:JobActivateResponse xmlns:n=\"urn:QuazelIntf-IQuazel\"><JobId>17</JobId>"
               "<Result>200</Result><JobStatus>1</JobStatus></n:JobActivateResponse>"));
  // With no return element, the first child not named in the list is the result: JobId and
  // JobStatus are skipped, so Result gives 200.
  EXPECT_EQ(r.Result({"JobId", "JobStatus"}), 200);
  EXPECT_EQ(r.Integer("JobId"), 17);
}

TEST(SoapResponse, AttachmentByContentId) {
  QHash<QString, TSoapAttachmentPtr> parts;
  // The key is the content id without the cid: prefix that the href carries.
  parts.insert("part-1", TSoapAttachment::FromFile(TEST_DATA("attachment.bin")));
  const TSoapResponse r = TSoapResponse::Parse(
      Envelope("<n:JobProtokollResponse xmlns:n=\"urn:QuazelIntf-IQuazel\"><return>200</return>"
               "<Protokoll href=\"cid:part-1\"/></n:JobProtokollResponse>"),
      parts);
  ASSERT_NE(r.Attachment("Protokoll"), nullptr);
  EXPECT_EQ(r.Attachment("Protokoll")->Size(), 3000);
}

TEST(SoapResponse, FaultsAndBrokenAnswersRaise) {
  try {
    TSoapResponse::Parse(
        Envelope("<e:Fault><faultcode>e:Server</faultcode>"
                 "<faultstring>Access violation at 0040</faultstring></e:Fault>"));
    FAIL() << "no fault raised";
  } catch (const ESOAPFault &e) {
    EXPECT_EQ(e.Message(), u"Access violation at 0040");
  }
  // Non-XML text, empty input, a non-numeric result, an empty body, a DTD with an entity and a
  // SOAP 1.2 namespace must each raise EClientError.
  const QByteArray broken[] = {
      "<html><body>Bad Gateway</body></html>",
      "Internal Server Error",
      "",
      Envelope("<n:X xmlns:n=\"urn:QuazelIntf-IQuazel\"><return>abc</return></n:X>"),
      Envelope(""),
      "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>",
      "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<e:Body/></e:Envelope>",
  };
  for (const QByteArray &b : broken) {
    // Parse and Result share one block because some inputs parse and fail only when the result is
    // read.
    EXPECT_THROW(
        {
          const TSoapResponse r = TSoapResponse::Parse(b);
          r.Result({});
        },
        EClientError)
        << b.constData();
  }
  // 500 nested elements must be refused by Parse itself.
  QByteArray deep = Envelope(QByteArray("<a>").repeated(500) + QByteArray("</a>").repeated(500));
  EXPECT_THROW(TSoapResponse::Parse(deep), EClientError);
}

TEST(SoapResponse, MalformedNumbersRaise) {
  const TSoapResponse r = TSoapResponse::Parse(
      Envelope("<n:X xmlns:n=\"urn:QuazelIntf-IQuazel\"><return>200</return><JobId>12x</JobId>"
               "<When>yesterday</When></n:X>"));
  EXPECT_THROW(r.Integer("JobId"), EClientError);
  EXPECT_THROW(r.DateTime("When"), EClientError);
}

TEST(SoapResponse, AFractionOfASecondIsDigitsOnly) {
  // A sign, a space, no digit, or a stray character after the digits must each be refused.
  const QByteArray values[] = {"2024-01-01T00:00:00.-5Z", "2024-01-01T00:00:00.+5Z",
                               "2024-01-01T00:00:00. 5Z", "2024-01-01T00:00:00.Z",
                               "2024-01-01T00:00:00.5x+01:00"};
  for (const QByteArray &v : values) {
    const TSoapResponse r = TSoapResponse::Parse(
        Envelope("<n:X xmlns:n=\"urn:QuazelIntf-IQuazel\"><return>200</return><When>" + v +
                 "</When></n:X>"));
    EXPECT_THROW(r.DateTime("When"), EClientError) << v.constData();
  }
  const TSoapResponse r = TSoapResponse::Parse(
      Envelope("<n:X xmlns:n=\"urn:QuazelIntf-IQuazel\"><return>200</return>"
               "<When>2024-01-01T00:00:00.0625Z</When></n:X>"));
  // 0.0625 s is 62.5 ms; expecting 62 shows the fraction is cut to milliseconds, not rounded.
  EXPECT_EQ(r.DateTime("When").toUTC(), QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0, 62), Qt::UTC));
}

TEST(SoapResponse, RequestRoundTripThroughTheReader) {
  const TSoapRequest q = BuildSoapRequest(
      QString::fromUtf16(QuazelInterfaceNS), QString::fromUtf16(QuazelTypesNS), "JobSend",
      {{"JobParams", TSoapType::StringArray, QStringList({"a=1\r", "b=\"<&>\""})},
       {"Text", TSoapType::String, QStringLiteral("Grüße\r\n\tZeile")}},
      nullptr);
  const TSoapResponse r = TSoapResponse::Parse(q.Envelope);
  EXPECT_EQ(r.OperationElement(), u"JobSend");
  // A lone CR, quotes and <&> must be escaped by the writer and restored by the reader.
  EXPECT_EQ(r.StringArray("JobParams"), QStringList({"a=1\r", "b=\"<&>\""}));
  EXPECT_EQ(r.String("Text"), u"Grüße\r\n\tZeile");
}

}  // namespace
