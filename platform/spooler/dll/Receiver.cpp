// The print receiver: one per user, no GUI, started by the session's
// autostart and by merowin. It takes the jobs the fax printer's backend
// brings (only from root, the CUPS user or its own user), keeps each in the
// user's spool folder until it is played, and plays them one at a time,
// one player process per job. At its start it releases its user's jobs
// that the backend held because no receiver took them.
#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "platform/PlatformPaths.h"
#include "platform/SharedFolder.h"
#include "platform/SocketAddress.h"
#include "platform/spooler/PrintMessages.h"
#include "platform/spooler/PrintSpool.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnStop(int) {
  g_stop = 1;
}

const char *kQueue = "Merowin_Fax";

std::string SpoolFolder() {
  return (platform::UserDataDir() + QStringLiteral("/PrintSpool")).toStdString();
}

// The spool folder, made when missing and reached by the rule for links
// (platform/SharedFolder.h); everything in it is done below this
// descriptor. -1 with errno set when it cannot be.
int OpenSpool() {
  return platform::OpenOrMakeFolder(QString::fromStdString(SpoolFolder()));
}

void Tell(const char *code, std::initializer_list<std::string> args) {
  // No window here and no language: the message goes to the session's log
  // and, as its code, beside the jobs, where merowin shows it.
  const std::string line = spool::MessageLine(code, args);
  std::fprintf(stderr, "merowin-printreceiver: %s", line.c_str());
  const platform::UniqueFd spool(OpenSpool());
  if (spool.valid()) spool::AppendMessageAt(spool.get(), line);
}

// The name a job keeps in the spool folder: the digits of its CUPS id.
std::string JobName(const spool::Fields &f) {
  std::string id;
  auto it = f.find("job-id");
  if (it != f.end())
    for (char c : it->second)
      if (c >= '0' && c <= '9' && id.size() < 12) id += c;
  return "job-" + (id.empty() ? std::string("0") : id) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(time(nullptr));
}

// Writes the file `name` of the folder held by dir whole (a temporary file
// renamed into place).
bool WriteWhole(int dir, const std::string &name, const std::string &bytes) {
  const std::string tmp = name + ".tmp";
  unlinkat(dir, tmp.c_str(), 0);
  const int fd =
      openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
  close(fd);
  if (!ok || renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    const int err = errno;
    unlinkat(dir, tmp.c_str(), 0);
    errno = err;
    return false;
  }
  return true;
}

// Where a document that cannot be converted is kept: "Nicht umgewandelt"
// in the user's own data folder, beside the spool folder.
std::string KeptFolder() {
  return (platform::UserDataDir() + QStringLiteral("/Nicht umgewandelt")).toStdString();
}

// A file name from the job's title: no folder parts, no control
// characters, the format's extension when the title has none.
std::string KeptName(const std::string &title, const std::string &format) {
  std::string name;
  for (const char c : title) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == 0x7f)
      name += '_';
    else
      name += c;
  }
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
  if (name.size() > 120) {
    size_t n = 120;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    name.resize(n);
  }
  if (name.empty()) name = "Druckauftrag";
  static const struct {
    const char *format, *extension;
  } kExtensions[] = {{"application/pdf", ".pdf"}, {"application/postscript", ".ps"},
                     {"text/plain", ".txt"},      {"image/jpeg", ".jpg"},
                     {"image/png", ".png"},       {"image/tiff", ".tif"}};
  for (const auto &e : kExtensions) {
    const std::string ext = e.extension;
    if (format != e.format) continue;
    std::string tail = name.size() >= ext.size() ? name.substr(name.size() - ext.size()) : "";
    for (char &c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ext) name += ext;
  }
  return name;
}

// The folder of the kept documents, opened without following a link: a
// folder of this user's that nobody else may list or change (0700), in a
// folder of this user's that only the user (and root) can change, so that
// no other user can delete, rename or list the copies. -1 when there is no
// such place.
int OpenKeptFolder(const std::string &folder) {
  const size_t slash = folder.rfind('/');
  const std::string parentPath = folder.substr(0, slash), name = folder.substr(slash + 1);
  const int parent = platform::OpenOrMakeFolder(QString::fromStdString(parentPath));
  struct stat st {};
  if (parent < 0 || fstat(parent, &st) != 0 || st.st_uid != geteuid() ||
      !platform::OnlyRootOrUserChange(parent)) {
    if (parent >= 0) close(parent);
    return -1;
  }
  mkdirat(parent, name.c_str(), 0700);
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(parent);
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
      ((st.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0))
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Keeps a copy of the job's document as CUPS holds it (the user's own job,
// asked for in the user's name) in the client's folder; its path, or "".
std::string KeepDocument(const spool::Fields &fields) {
  const auto id = fields.find("job-id");
  const int job = id == fields.end() ? 0 : std::atoi(id->second.c_str());
  const std::string folder = KeptFolder();
  if (job <= 0 || folder.empty()) return {};
  const int dir = OpenKeptFolder(folder);
  if (dir < 0) return {};
  const std::string tmp = ".job-" + std::to_string(job) + "-" + std::to_string(getpid()) + ".part";
  unlinkat(dir, tmp.c_str(), 0);
  const int out =
      openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    close(dir);
    return {};
  }
  ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_DOCUMENT);
  char uri[256];
  std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "document-number", 1);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ipp_t *answer = cupsDoIORequest(CUPS_HTTP_DEFAULT, request, "/", -1, out);
  std::string format;
  if (ipp_attribute_t *a =
          answer ? ippFindAttribute(answer, "document-format", IPP_TAG_MIMETYPE) : nullptr)
    if (const char *f = ippGetString(a, 0, nullptr)) format = f;
  ippDelete(answer);
  struct stat st {};
  const bool got = cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE && fsync(out) == 0 &&
                   fstat(out, &st) == 0 && st.st_size > 0;
  close(out);
  std::string kept;
  if (got) {
    // Whole under its name, never over another file.
    const auto title = fields.find("title");
    const std::string name = KeptName(title == fields.end() ? "" : title->second, format);
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot),
                      ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 1; n < 1000; ++n) {
      const std::string file = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
      if (linkat(dir, tmp.c_str(), dir, file.c_str(), 0) == 0) {
        kept = folder + "/" + file;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  unlinkat(dir, tmp.c_str(), 0);
  close(dir);
  return kept;
}

bool PeerAllowed(int fd) {
  uid_t uid = 0;
  pid_t pid = 0;
  if (!spool::PeerOf(fd, &uid, &pid)) return false;
  if (uid == 0 || uid == geteuid()) return true;
  const passwd *lp = getpwnam("lp");
  return lp && uid == lp->pw_uid;
}

class Receiver {
 public:
  // Stores one connection's job; the answer the backend gets.
  char Take(int fd) {
    spool::Fields fields;
    if (!spool::ReadHead(fd, &fields)) return spool::kRefused;
    const platform::UniqueFd spoolFd(OpenSpool());
    const int dir = spoolFd.get();
    const std::string name = JobName(fields), pdf = name + ".pdf", tmp = "." + name + ".part",
                      job = name + ".job";
    if (dir >= 0) unlinkat(dir, tmp.c_str(), 0);
    const int out = dir < 0 ? -1
                            : openat(dir, tmp.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
      Tell(spool::kMsgNotStored, {fields["title"], spool::FileErrorArg(errno, SpoolFolder())});
      return spool::kRefused;
    }
    uint64_t total = 0;
    std::string chunk;
    bool ok = true;
    for (;;) {
      uint32_t n = 0;
      if (!spool::ReadChunkSize(fd, &n)) {
        ok = false;
        break;
      }
      if (n == 0) break;
      chunk.resize(n);
      total += n;
      if (total > spool::kMaxDocumentBytes || !spool::ReadAll(fd, chunk.data(), n) ||
          write(out, chunk.data(), n) != ssize_t(n)) {
        ok = false;
        break;
      }
    }
    ok = ok && fsync(out) == 0;
    close(out);
    if (!ok) {
      unlinkat(dir, tmp.c_str(), 0);
      return spool::kRefused;
    }
    if (total == 0) {
      // The filters made nothing of the document: it would fail again
      // whenever it were tried. Its copy is kept and the job cancelled;
      // without a copy the job stays held in the queue, losing nothing.
      unlinkat(dir, tmp.c_str(), 0);
      const std::string kept = KeepDocument(fields);
      if (kept.empty()) {
        Tell(spool::kMsgNotConverted, {fields["title"]});
        return spool::kEmpty;
      }
      Tell(spool::kMsgNotConvertedKept, {fields["title"], kept});
      return spool::kCancel;
    }
    std::string meta;
    for (const auto &[k, v] : fields) {
      std::string value = v;
      for (char &c : value)
        if (c == '\n' || c == '\r') c = ' ';
      meta += k + "=" + value + "\n";
    }
    if (!WriteWhole(dir, job, meta) || renameat(dir, tmp.c_str(), dir, pdf.c_str()) != 0) {
      const std::string reason = std::strerror(errno);
      unlinkat(dir, tmp.c_str(), 0);
      unlinkat(dir, job.c_str(), 0);
      Tell(spool::kMsgNotStored, {fields["title"], reason});
      return spool::kRefused;
    }
    queue_.push_back({name, fields["title"]});
    return spool::kStored;
  }

  // Starts the next job's player when none runs; reaps a finished one.
  void Play() {
    if (player_ > 0) {
      int status = 0;
      const pid_t r = waitpid(player_, &status, WNOHANG);
      if (r == 0) return;
      if (r == player_ && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        const platform::UniqueFd dir(OpenSpool());
        if (dir.valid()) {
          unlinkat(dir.get(), (playing_.name + ".pdf").c_str(), 0);
          unlinkat(dir.get(), (playing_.name + ".job").c_str(), 0);
        }
      } else {
        Failed(playing_);
      }
      player_ = 0;
    }
    if (queue_.empty()) return;
    playing_ = queue_.front();
    queue_.pop_front();
    const std::string player = PlayerProgram(), job = SpoolFolder() + "/" + playing_.name + ".job";
    const pid_t pid = fork();
    if (pid == 0) {
      closefrom(3);
      execl(player.c_str(), player.c_str(), job.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    player_ = pid > 0 ? pid : 0;
    if (pid < 0) Failed(playing_);
  }

  bool Busy() const { return player_ > 0 || !queue_.empty(); }

 private:
  static std::string PlayerProgram() {
    // A test root may name its own player; an installation plays with ours.
    const char *root = std::getenv("MEROWIN_ROOT");
    const char *test = std::getenv("MEROWIN_PRINT_PLAYER");
    if (root && *root && test && *test == '/') return test;
    return (platform::LibraryDir() + QStringLiteral("/merowin-printplayer")).toStdString();
  }

  struct Job {
    std::string name, title;
  };

  // The job stays in the spool folder, marked as done with, and the user
  // is told where its document is.
  static void Failed(const Job &job) {
    // Told first: whoever sees the mark finds the message already there.
    Tell(spool::kMsgPlayFailed, {job.title, SpoolFolder() + "/" + job.name + ".pdf"});
    const platform::UniqueFd dir(OpenSpool());
    if (dir.valid())
      renameat(dir.get(), (job.name + ".job").c_str(), dir.get(), (job.name + ".failed").c_str());
  }

  std::deque<Job> queue_;
  pid_t player_ = 0;
  Job playing_;
};

// Releases this user's jobs of the fax queue that the backend held because
// no receiver took them. A job held for another reason stays: one that
// could not be converted would only fail again (its user was told when it
// came), and one the user held is the user's to release.
void ReleaseHeldJobs() {
  ipp_t *request = ippNewRequest(IPP_OP_GET_JOBS);
  char printer[256];
  std::snprintf(printer, sizeof printer, "ipp://localhost/printers/%s", kQueue);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
               "not-completed");
  static const char *const kWanted[] = {"job-id", "job-state", "job-printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                kWanted);
  ipp_t *answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  std::vector<int> release;
  int id = 0, state = 0;
  std::string message;
  auto take = [&] {
    if (id > 0 && state == IPP_JSTATE_HELD && spool::HeldForWantOfReceiver(message))
      release.push_back(id);
    id = 0, state = 0, message.clear();
  };
  for (ipp_attribute_t *a = answer ? ippFirstAttribute(answer) : nullptr; a;
       a = ippNextAttribute(answer)) {
    const char *name = ippGetName(a);
    if (!name) {  // the end of one job's group
      take();
      continue;
    }
    if (!std::strcmp(name, "job-id")) id = ippGetInteger(a, 0);
    if (!std::strcmp(name, "job-state")) state = ippGetInteger(a, 0);
    if (!std::strcmp(name, "job-printer-state-message")) {
      const char *text = ippGetString(a, 0, nullptr);
      message = text ? text : "";
    }
  }
  take();
  ippDelete(answer);
  for (const int job : release) {
    ipp_t *r = ippNewRequest(IPP_OP_RELEASE_JOB);
    char uri[256];
    std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", job);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, r, "/jobs/"));
  }
}

// One receiver per user: the first holds the lock of its spool folder for
// its lifetime, so two started at the same moment never take each other's
// socket. 1 when taken, 0 when another one holds it, -1 on an error.
int TakeReceiverLock(std::string *error) {
  const std::string path = SpoolFolder() + "/receiver.lock";
  const platform::UniqueFd dir(OpenSpool());
  const int fd =
      dir.valid() ? openat(dir.get(), "receiver.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
                  : -1;
  if (fd < 0) {
    *error = spool::FileErrorArg(errno, path);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    if (e == EWOULDBLOCK) return 0;
    *error = "cannot lock " + path + ": " + std::strerror(e);
    return -1;
  }
  return 1;  // kept open (and locked) until the process ends
}

// Listens on a socket in a folder of this user's own; the socket's path
// in *path. -2 when a receiver of this user already answers.
int Listen(std::string *path, std::string *error) {
  // A receiver of this user that still answers keeps its place.
  std::string reason;
  const int probe = spool::ConnectReceiver(geteuid(), &reason);
  if (probe >= 0) {
    close(probe);
    *error = "already running";
    return -2;
  }
  *path = spool::MakeReceiverSocketFolder(error);
  if (path->empty()) return -1;
  const platform::TUnixSocketAddress addr(*path);
  if (!addr.Valid()) {
    *error = "socket path too long: " + *path;
    spool::RemoveReceiverSocket(*path);
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, addr.Address(), addr.Size()) != 0 || chmod(path->c_str(), 0666) != 0 ||
      listen(fd, 8) != 0) {
    *error = std::string("cannot listen on ") + *path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    spool::RemoveReceiverSocket(*path);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // Started by merowin, the receiver outlives it: away from its terminal's
  // session and hang-up.
  setsid();
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, OnStop);
  signal(SIGINT, OnStop);
  std::string error;
  const int lock = TakeReceiverLock(&error);
  if (lock == 0) return 0;
  if (lock < 0) {
    Tell(spool::kMsgReceiverFailed, {error});
    return 1;
  }
  std::string socketPath;
  const int listener = Listen(&socketPath, &error);
  if (listener == -2) return 0;
  if (listener < 0) {
    Tell(spool::kMsgReceiverFailed, {error});
    return 1;
  }
  // A backend that found no receiver just before we listened has its job
  // held only once cupsd has seen it exit, which can be after our first
  // look: look again a few times while starting.
  ReleaseHeldJobs();
  const time_t started = time(nullptr);
  int lateLooks = 0;
  Receiver receiver;
  while (!g_stop) {
    static constexpr int kLateLook[] = {2, 10, 30};
    if (lateLooks < 3 && time(nullptr) - started >= kLateLook[lateLooks]) {
      ReleaseHeldJobs();
      ++lateLooks;
    }
    pollfd p{listener, POLLIN, 0};
    const int r = poll(&p, 1, receiver.Busy() ? 50 : 500);
    if (r > 0 && (p.revents & POLLIN)) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (PeerAllowed(fd)) {
          const char answer = receiver.Take(fd);
          spool::WriteAll(fd, &answer, 1);
        }
        close(fd);
      }
    }
    receiver.Play();
  }
  spool::RemoveReceiverSocket(socketPath);
  close(listener);
  return 0;
}
