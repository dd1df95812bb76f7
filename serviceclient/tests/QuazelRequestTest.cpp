// Every operation of the remote interface, built from fixtures and judged by
// xmllint: well-formed, right action, body namespace, header and array type.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "serviceclient/ClientErrors.h"
#include "serviceclient/QuazelIntf.h"
#include "tests/support/TestSupport.h"

namespace {

// Keeps each request and answers with a plain 200.
class TCaptureTransport : public ISoapTransport {
 public:
  void SetURL(const QString &url) override { FURL = url; }
  QString URL() const override { return FURL; }
  TSoapReply Execute(const QString &methodName, const QString &soapAction,
                     const TSoapRequest &request) override {
    LastMethod = methodName;
    LastAction = soapAction;
    LastRequest = request;
    TSoapReply reply;
    reply.HttpStatus = 200;
    // The preset Answer is used when one is set, otherwise DefaultAnswer, so Invoke reads 200 from
    // every operation unless a test sets Answer.
    reply.Envelope = Answer.isEmpty() ? DefaultAnswer(methodName) : Answer;
    return reply;
  }
  // Builds a minimal envelope whose body holds "<method>Response" in urn:QuazelIntf-IQuazel with
  // return 200. For "Quit" that gives NS1:QuitResponse.
  static QByteArray DefaultAnswer(const QString &method) {
    return QByteArray(
               "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
               "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
               "<NS1:") +
           method.toUtf8() +
           "Response xmlns:NS1=\"urn:QuazelIntf-IQuazel\"><return>200</return></NS1:" +
           method.toUtf8() + "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  }
  QString FURL;
  QString LastMethod, LastAction;
  // Only the latest request is kept, so each check must run before the next Invoke overwrites it.
  TSoapRequest LastRequest;
  QByteArray Answer;
};

// Runs xmllint --xpath and returns its trimmed stdout. When xmllint prints nothing, the result is
// empty and the comparison fails instead of aborting the test.
QString XPath(const QString &file, const QString &expr) {
  QProcess p;
  p.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expr, file});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Returns xmllint's exit code, 0 when the file is well-formed, and hands stderr back so a failure
// shows the parser message.
int XmllintNoout(const QString &file, QString *err) {
  QProcess p;
  p.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
  p.waitForFinished(30000);
  *err = QString::fromUtf8(p.readAllStandardError());
  return p.exitCode();
}

QString ReadFixtureText(const QString &name) {
  QFile f(TEST_DATA(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  return QString::fromUtf8(f.readAll());
}

// Each wire type gets one fixed value so its encoding can be checked exactly. The string mixes
// umlauts, XML-special characters, a quote and CR LF; 0x1F must come out as "31"; the date is UTC.
TSoapValue FixtureValue(TSoapType type) {
  switch (type) {
    case TSoapType::String:
      return QStringLiteral("Müller & <Söhne> \"Büro\"\r\nzweite Zeile");
    case TSoapType::Integer:
      return qint32(12345);
    case TSoapType::Cardinal:
      return quint32(0x1F);
    case TSoapType::Boolean:
      return true;
    case TSoapType::Double:
      return 12.5;
    case TSoapType::DateTime:
      return QDateTime(QDate(2026, 12, 13), QTime(10, 20, 30), Qt::UTC);
    case TSoapType::StringArray:
      // The array checks below expect this fixture to split into four items, the second being the
      // Absender line.
      return TextToStringArray(ReadFixtureText("jobparams.txt"));
    case TSoapType::Attachment:
      return TSoapAttachment::FromFile(TEST_DATA("attachment.bin"));
  }
  return {};
}

// Builds an XPath to the Body's first child, the operation element, plus child. It matches by
// local name, so no prefixes need binding. The per-thread buffer is overwritten by the next call,
// so each result must be copied before Path runs again.
const char *Path(const char *child) {
  static thread_local QByteArray buf;
  buf = QByteArray("/*[local-name()='Envelope']/*[local-name()='Body']/*[1]") + child;
  return buf.constData();
}

TEST(QuazelRequest, AllFortyOperationsOnTheWire) {
  if (!testsupport::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint missing";
  const auto &ops = QuazelOperations();
  // Invoke is called by index, so index i and ops[i] must describe the same operation.
  ASSERT_EQ(ops.size(), 40u);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TCaptureTransport transport;
  // Port 1 is neither 80 nor 4711, so by the endpoint rules it selects https and quazelws.exe, as
  // the final check confirms.
  auto service = GetIQuazel("provider.example", "quazelws.exe", 1, transport);
  for (size_t i = 0; i < ops.size(); ++i) {
    const TQuazelOperation &op = ops[i];
    const QString name = QString::fromLatin1(op.Name);
    SCOPED_TRACE(name.toStdString());
    std::vector<TSoapValue> values;
    // Only in parameters get values, in declaration order.
    for (const TQuazelParam &p : op.Params)
      if (!p.Out) values.push_back(FixtureValue(p.Type));
    // ClientInfo goes without a header. For the others the header travels with one request only,
    // so it is set again before each Invoke.
    const bool withHeader = name != u"ClientInfo";
    // The session id holds & < >, so the header check proves it is escaped and reads back
    // unchanged.
    if (withHeader) service->SendHeader({QStringLiteral("K10042"), QStringLiteral("S-77&<>")});
    const TSoapResponse r = service->Invoke(static_cast<int>(i), values);
    EXPECT_EQ(r.Result(op.OutNames()), 200);
    EXPECT_EQ(transport.LastAction, QStringLiteral("urn:QuazelIntf-IQuazel#") + name);

    const QString file = dir.filePath(name + ".xml");
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(transport.LastRequest.Envelope);
    }
    QString err;
    EXPECT_EQ(XmllintNoout(file, &err), 0) << err.toStdString();
    EXPECT_EQ(XPath(file, QString::fromLatin1("namespace-uri(") + Path("") + ")"),
              u"urn:QuazelIntf-IQuazel");
    EXPECT_EQ(XPath(file, QString::fromLatin1("local-name(") + Path("") + ")"), name);
    EXPECT_EQ(XPath(file, "namespace-uri(/*)"), u"http://schemas.xmlsoap.org/soap/envelope/");
    EXPECT_EQ(XPath(file, "string(/*/*[local-name()='Body']/@*[local-name()='encodingStyle'])"),
              u"http://schemas.xmlsoap.org/soap/encoding/");
    // Parameters: the in parameters, in declaration order, unqualified.
    QStringList names;
    const QStringList in = op.InNames();
    // XPath positions start at 1, so child k is compared with in[k-1].
    for (int k = 1; k <= in.size(); ++k)
      names << XPath(file,
                     QString::fromLatin1("local-name(") + Path("/*[") + QString::number(k) + "])");
    EXPECT_EQ(names, in);
    EXPECT_EQ(XPath(file, QString::fromLatin1("count(") + Path("/*") + ")"),
              QString::number(in.size()));
    // No child may have a namespace, so every parameter element is unqualified.
    EXPECT_EQ(XPath(file, QString::fromLatin1("count(") + Path("/*[namespace-uri()!='']") + ")"),
              u"0");
    // Header: AuthHeader of urn:QuazelIntf with UserId and SessionId, in this order.
    const QString hdr =
        "/*/*[local-name()='Header']/*[local-name()='AuthHeader' and "
        "namespace-uri()='urn:QuazelIntf']";
    if (withHeader) {
      EXPECT_EQ(XPath(file, "count(" + hdr + "/*)"), u"2");
      // Besides the order, the concat reads the SessionId text back as "S-77&<>" after unescaping.
      EXPECT_EQ(XPath(file, "concat(local-name(" + hdr + "/*[1]),',',local-name(" + hdr +
                                "/*[2]),',',string(" + hdr + "/*[2]))"),
                u"UserId,SessionId,S-77&<>");
    } else {
      // ClientInfo must carry no Header element at all, not even an empty one.
      EXPECT_EQ(XPath(file, "count(/*/*[local-name()='Header'])"), u"0");
    }
    // Types of every in parameter.
    for (const TQuazelParam &p : op.Params) {
      if (p.Out) continue;
      const QString el = QString::fromLatin1(Path("/*[local-name()='")) + p.Name + "']";
      const QString type = XPath(file, "string(" + el + "/@*[local-name()='type'])");
      switch (p.Type) {
        case TSoapType::StringArray: {
          EXPECT_EQ(type, u"NS3:ArrayofString") << p.Name;
          // The NS3 prefix used in the type attribute must be declared on the element itself.
          EXPECT_EQ(XPath(file, "string(" + el + "/namespace::NS3)"), u"urn:QuazelIntf");
          EXPECT_EQ(XPath(file, "concat(namespace-uri(" + el +
                                    "/@*[local-name()='arrayType']),'|',string(" + el +
                                    "/@*[local-name()='arrayType']))"),
                    u"http://schemas.xmlsoap.org/soap/encoding/|xsd:string[4]");
          EXPECT_EQ(XPath(file, "count(" + el + "/item)"), u"4");
          EXPECT_EQ(XPath(file, "string(" + el + "/item[2])"), u"Absender=Müller & Söhne <Büro>");
          break;
        }
        case TSoapType::Attachment:
          // An attachment is referenced by a cid: href, not sent inline, and exactly one goes with
          // the request.
          EXPECT_TRUE(XPath(file, "string(" + el + "/@href)").startsWith(u"cid:")) << p.Name;
          EXPECT_EQ(transport.LastRequest.Attachments.size(), 1);
          break;
        case TSoapType::String:
          EXPECT_EQ(type, u"xsd:string");
          EXPECT_EQ(XPath(file, "string(" + el + ")"),
                    u"Müller & <Söhne> \"Büro\"\r\nzweite Zeile");
          break;
        case TSoapType::Integer:
          EXPECT_EQ(type, u"xsd:int");
          EXPECT_EQ(XPath(file, "string(" + el + ")"), u"12345");
          break;
        case TSoapType::Cardinal:
          EXPECT_EQ(type, u"xsd:unsignedInt");
          EXPECT_EQ(XPath(file, "string(" + el + ")"), u"31");
          break;
        case TSoapType::Boolean:
          EXPECT_EQ(type, u"xsd:boolean");
          EXPECT_EQ(XPath(file, "string(" + el + ")"), u"true");
          break;
        // Doubles and date-times are not checked here; an operation taking one as an in parameter
        // fails the test.
        default:
          ADD_FAILURE() << "no in parameter of this type expected: " << p.Name;
      }
    }
  }
  EXPECT_EQ(transport.URL(), u"https://provider.example/quazelws.exe/soap/iquazel");
}

// The second Quit goes without AuthHeader because the first call used up the header set by
// SendHeader.
TEST(QuazelRequest, HeaderTravelsWithTheNextRequestOnly) {
  TCaptureTransport transport;
  IQuazel service(transport);
  service.SendHeader({"U", "S"});
  service.Quit();
  EXPECT_TRUE(transport.LastRequest.Envelope.contains("AuthHeader"));
  service.Quit();
  EXPECT_FALSE(transport.LastRequest.Envelope.contains("AuthHeader"));
}

// A control character other than tab, CR or LF throws before the transport is reached, so
// LastMethod stays empty.
TEST(QuazelRequest, ControlCharactersAreRefusedBeforeSending) {
  TCaptureTransport transport;
  IQuazel service(transport);
  // The literal is split so that "b" is not read as part of the hex escape \x01.
  EXPECT_THROW(service.SendSMSText(QStringLiteral("a\x01"
                                                  "b")),
               EClientError);
  EXPECT_TRUE(transport.LastMethod.isEmpty());
  EXPECT_EQ(service.SendSMSText(QStringLiteral("tab\tcr\rlf\n")), 200);
}

struct EndpointCase {
  int port;
  const char16_t *url;
};

// Ports 80 and 4711 give http, and only 4711 gives quazelws2.exe. Every other tested port, 0
// included, gives https.
TEST(QuazelEndpoint, PortChoosesSchemeAndProgram) {
  const EndpointCase cases[] = {
      {80, u"http://qz.example.com/quazelws.exe/soap/iquazel"},
      {4711, u"http://qz.example.com/quazelws2.exe/soap/iquazel"},
      {443, u"https://qz.example.com/quazelws.exe/soap/iquazel"},
      {10010, u"https://qz.example.com/quazelws.exe/soap/iquazel"},
      {0, u"https://qz.example.com/quazelws.exe/soap/iquazel"},
  };
  for (const EndpointCase &c : cases) {
    const TQuazelEndpoint e = QuazelEndpointForPort(c.port);
    EXPECT_EQ(QuazelEndpointURL("qz.example.com", e.Program, e.SchemeIndex),
              QString::fromUtf16(c.url))
        << c.port;
  }
}

TEST(QuazelEndpoint, HostThatWouldChangeTheAddressIsRefused) {
  for (const char *host : {"", "evil.example/x", "a@b", "h:81", "h?x", "h#x", "h x", "[::1"}) {
    EXPECT_THROW(QuazelEndpointURL(host, "quazelws.exe", 0), ESOAPHTTPException) << host;
  }
  // A closed bracketed IPv6 literal is accepted, and scheme index 0 gives http.
  EXPECT_EQ(QuazelEndpointURL("[::1]", "quazelws.exe", 0),
            u"http://[::1]/quazelws.exe/soap/iquazel");
}

// Text splits at CR LF, lone CR or lone LF, and a final break adds no item, so "\r\n" gives one
// empty item. StringArrayToText ends every item with CR LF, so such text round-trips.
TEST(QuazelConventions, TextAndArrays) {
  EXPECT_EQ(TextToStringArray("a\r\nb\rc\n"), QStringList({"a", "b", "c"}));
  EXPECT_EQ(TextToStringArray("a\r\nb\r\nc"), QStringList({"a", "b", "c"}));
  EXPECT_EQ(TextToStringArray("a\r\n\r\nb"), QStringList({"a", "", "b"}));
  EXPECT_EQ(TextToStringArray(""), QStringList());
  EXPECT_EQ(TextToStringArray("\r\n"), QStringList({""}));
  EXPECT_EQ(StringArrayToText({}), u"");
  EXPECT_EQ(StringArrayToText({"a", "b"}), u"a\r\nb\r\n");
  const QString text = "x=1\r\ny=2\r\n";
  EXPECT_EQ(StringArrayToText(TextToStringArray(text)), text);
}

TEST(QuazelConventions, NumbersOfDocumentsAndJobs) {
  struct DocCase {
    const char *text;
    bool number;
    quint32 value;
  };
  // DocIdFromText reads at most eight hex digits, allows blanks around them and takes no prefix or
  // sign. Nine digits, as in "100000000", are refused.
  const DocCase docs[] = {
      {"1F", true, 31u},   {"ffffffff", true, 0xFFFFFFFFu},
      {"0", true, 0u},     {" 1f ", true, 31u},
      {"", false, 0u},     {"xyz", false, 0u},
      {"1G", false, 0u},   {"100000000", false, 0u},
      {"$1F", false, 0u},  {"-1", false, 0u},
      {"0x1F", false, 0u},
  };
  for (const DocCase &c : docs) {
    SCOPED_TRACE(c.text);
    quint32 doc = 7;
    EXPECT_EQ(DocIdFromText(c.text, doc), c.number);
    // A refused text sets the output to 0 rather than leaving the starting 7.
    EXPECT_EQ(doc, c.value);
  }
  struct JobCase {
    const char *text;
    bool number;
    qint32 value;
  };
  // JobIdFromText takes a decimal within qint32 with an optional sign. Overflow, exponent forms
  // and a lone sign return false and set 0.
  const JobCase jobs[] = {
      {"12345", true, 12345},
      {"0", true, 0},
      {"-5", true, -5},
      {"+7", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"", false, 0},
      {"12a", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"1e3", false, 0},
      {"-", false, 0},
      {"../../x", false, 0},
  };
  for (const JobCase &c : jobs) {
    SCOPED_TRACE(c.text);
    qint32 job = 7;
    EXPECT_EQ(JobIdFromText(c.text, job), c.number);
    EXPECT_EQ(job, c.value);
  }
  EXPECT_EQ(JobIdToText(0), u"0");
  EXPECT_EQ(JobIdToText(12345), u"12345");
}

}  // namespace
