#pragma once
// Finding how this machine reaches the provider: TLS and plain probes over
// POSIX sockets with OpenSSL, and a route trace over ICMP datagram sockets
// when no probe answers. Both log live through a sink and stop soon after
// the stop flag is raised; they run off the GUI thread.
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

using TConnectLog = std::function<void(const QString &line)>;

struct TConnectionOutcome {
  QString Host;
  bool Soap = false;
  int Port = 0;
};

// The probe ports: the provider's own protocol, HTTPS and HTTP.
inline constexpr int kProbePortTcp = 10010;
inline constexpr int kProbePortHttps = 443;
inline constexpr int kProbePortHttp = 80;

struct TProbeRequest {
  QString Host;  // the host text: resolved, and checked against the certificate
  int Port = 0;
  bool Http = false;  // HTTP request line, else the command "TEST"
  bool Tls = false;   // TLS 1.2 or newer with a verified peer
  int TimeoutMs = 5000;
};

// One probe. True when the server answered as expected; the log receives
// the connection's status texts and, on failure, the reason, each line
// naming the host and the port it went to. The client library's loopback
// redirection (MEROWIN_PROVIDER_LOOPBACK, for TLS MEROWIN_PROVIDER_LOOPBACK_HTTPS
// when set) is followed as the library follows it: its address and port
// take the place of the host's; a redirection to anything but a loopback
// address fails the probe.
bool ProbeConnection(const TProbeRequest &request, const TConnectLog &log,
                     const std::atomic<bool> *stop = nullptr);

// The three probes over every host of the comma-separated list in order;
// the first answer sets outcome. Without an answer and with a log, each
// host's route is traced (30 hops, 5000 ms). The provider's own protocol is
// probed only when its client library is installed, since a stored outcome
// of it could not be used otherwise.
bool ConnectionTest(const QString &hostList, TConnectionOutcome &outcome, const TConnectLog &log,
                    const std::atomic<bool> *stop = nullptr);

// Appends the route to host to the log, one line per hop ("%2d  %4d ms  %s").
void TraceRoute(const QString &host, const TConnectLog &log, int maxHops, int timeoutMs,
                const std::atomic<bool> *stop = nullptr);
