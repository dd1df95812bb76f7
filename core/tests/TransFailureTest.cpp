// Transport failures of a server operation, with the real client library
// against the provider stand-in: the error box names what happened, even
// though the session logs out and disconnects before the text is asked for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/tests/TransTestTools.h"
#include "core/uQZPTrans.h"

using namespace Qt::StringLiterals;
using namespace servertest;

namespace {

// A loopback port on which nothing listens (picked by the system, then freed).
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

class TransFailure : public ScenarioFixture {};

TEST_F(TransFailure, EachTransportFailureShowsItsOwnText) {
  struct Case {
    const char *Name;
    const char *Faults;    // on the release of the job, after the login
    bool Refused;          // no server listens at all
    const char *Expected;  // a part of the box text
  };
  const Case cases[] = {
      {"dropped answer", R"({"JobRelease": {"drop": true, "times": 1}})", false,
       "Empty reply from server"},
      {"HTTP 503", R"({"JobRelease": {"httpStatus": 503, "times": 1}})", false, "HTTP status 503"},
      {"time-out", R"({"JobRelease": {"delay": 3, "times": 1}})", false,
       "Timeout while waiting for server response"},
      {"refused connection", nullptr, true, "Failed to connect"},
  };
  const QByteArray standinAddress = qgetenv("MEROWIN_PROVIDER_LOOPBACK");
  Ini->SetQZTimeOut(1000);
  QStringList texts;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Boxes.clear();
    if (c.Faults) Faults(c.Faults);
    if (c.Refused) {
      const int port = FreeLoopbackPort();
      ASSERT_GT(port, 0);
      qputenv("MEROWIN_PROVIDER_LOOPBACK", "127.0.0.1:" + QByteArray::number(port));
    }
    EXPECT_FALSE(AuftragFreigeben(*Ini, u"1000"_s));
    qputenv("MEROWIN_PROVIDER_LOOPBACK", standinAddress);
    ASSERT_EQ(Boxes.size(), 1);
    const QString text = Boxes[0].Text;
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.Expected))) << text.toStdString();
    EXPECT_FALSE(text.startsWith(u"Error #"_s)) << text.toStdString();
    EXPECT_FALSE(texts.contains(text)) << text.toStdString();
    texts << text;

    // The next operation that works shows nothing of it.
    Boxes.clear();
    EXPECT_TRUE(AuftragRequest(*Ini, QString(), QString(), {}));
    EXPECT_TRUE(Boxes.isEmpty());
  }
}

}  // namespace
