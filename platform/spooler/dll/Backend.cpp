// The CUPS backend of the virtual fax printer ("merowinfax"). It runs as
// the CUPS user, never reads the document's content, and hands the job
// (title, options, the queue's defaults and the PDF that the filters made)
// to the print receiver of the user CUPS names for the job. It exits 0
// only once the receiver has stored the job, and cancels a job whose
// document the filters could not convert once the receiver has kept a copy
// of it and told the user. Without a receiver it holds
// the job with the reason as the state message; the receiver releases its
// user's jobs held for want of a receiver when it starts. Never the plain failure code: what that
// does depends on the server's error policy.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/spooler/PrintSpool.h"

namespace {

int Hold(const std::string &reason) {
  std::fprintf(stderr, "ERROR: %s\n", reason.c_str());
  return spool::kBackendHold;
}

// The queue's defaults from its PPD: "*DefaultColorModel: Gray" and alike.
void PpdDefaults(spool::Fields &fields) {
  const char *ppd = std::getenv("PPD");
  if (!ppd) return;
  std::ifstream in(ppd);
  std::string line;
  for (const char *key : {"ColorModel", "FaxResolution"}) fields[std::string("default-") + key];
  while (std::getline(in, line)) {
    for (const char *key : {"ColorModel", "FaxResolution"}) {
      const std::string head = std::string("*Default") + key + ":";
      if (line.rfind(head, 0) != 0) continue;
      std::string v = line.substr(head.size());
      v.erase(0, v.find_first_not_of(" \t"));
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
      fields[std::string("default-") + key] = v;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 1) {
    std::printf("direct merowinfax \"Merowin Fax\" \"Merowin Fax\"\n");
    return 0;
  }
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return spool::kBackendHold;
  }
  const passwd *pw = getpwnam(argv[2]);
  if (!pw) return Hold(std::string("unknown user ") + argv[2]);
  std::string reason;
  const int fd = spool::ConnectReceiver(pw->pw_uid, &reason);
  if (fd < 0) {
    // The filters' last word would overwrite ours, and ours tells the
    // receiver that this job waits for it: they finish first.
    if (argc == 6) {
      static char sink[1 << 16];
      for (;;) {
        const ssize_t n = read(0, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
    }
    return Hold(reason);
  }

  spool::Fields fields{{"job-id", argv[1]},
                       {"user", argv[2]},
                       {"title", argv[3]},
                       {"copies", argv[4]},
                       {"options", argv[5]}};
  if (const char *printer = std::getenv("PRINTER")) fields["printer"] = printer;
  PpdDefaults(fields);
  int in = 0;
  if (argc == 7) {
    in = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (in < 0) return Hold(std::string("cannot open the job's file: ") + std::strerror(errno));
  }
  if (!spool::WriteHead(fd, fields)) return Hold(spool::kHoldNotTaken);
  static char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Hold(std::string("cannot read the job: ") + std::strerror(errno));
    if (!spool::WriteChunk(fd, buffer, uint32_t(n)))
      return Hold(spool::kHoldNotTaken);
    if (n == 0) break;
  }
  char answer = 0;
  if (!spool::ReadAll(fd, &answer, 1)) return Hold(spool::kHoldNotStored);
  switch (answer) {
    case spool::kStored:
      std::fprintf(stderr, "INFO: handed to the print receiver\n");
      return spool::kBackendOk;
    case spool::kEmpty:
      return Hold(spool::kHoldNotConverted);
    case spool::kCancel:
      // It would fail again each time: the receiver kept a copy of the
      // document and told the user, so the job goes.
      std::fprintf(stderr, "ERROR: %s\n", spool::kCancelNotConverted);
      return spool::kBackendCancel;
    default:
      return Hold("the print receiver refused the job");
  }
}
