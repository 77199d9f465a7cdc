/*
 * Runs the privileged helper as a Unix-socket server. It prepares the default folder, binds the
 * socket under a strict umask, and sets the socket's owner and mode. It then polls the listener
 * together with a self-pipe that SIGTERM and SIGINT write to. Each accepted connection is checked
 * against the peer's kernel credentials and counted in per-user and total slots. It is then served
 * on a detached thread: newline-ended requests are read against a deadline, handed to
 * helperservice::serve, and answered with reply lines. The accept loop and all connection threads
 * share the log lock, the stop pipe and the slot counts.
 */
#include "helper/helperdaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dialup.h"

namespace quorvin {

namespace {

using clock = std::chrono::steady_clock;

std::mutex loglock;

void logline(const std::string& text) {
  // The lock is held across both the write and the flush, so lines from different connection
  // threads never interleave.
  const std::lock_guard<std::mutex> hold(loglock);
  std::fprintf(stderr, "quorvin-helper: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

void helperlog(const std::string& text) {
  logline(text);
}

namespace {

std::string errnotext(int e) {
  return std::strerror(e);
}

// Self-pipe: onstop writes a byte to end [1] and the accept loop polls end [0], so a signal ends a
// poll that would otherwise wait forever.
int stoppipe[2] = {-1, -1};

void onstop(int) {
  const char b = 1;
  // write is async-signal-safe; its result is ignored because, if the non-blocking pipe is full,
  // it already holds a wake-up byte.
  [[maybe_unused]] const auto n = ::write(stoppipe[1], &b, 1);
}

sockaddr_un socketaddress(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL, so the path must be strictly shorter
  // than the array.
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    throw helperstarterror("the socket path is empty or too long: " + path);
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// Whether a helper already answers on `path`.
bool listening(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_un a = socketaddress(path);
  // A stale socket file left by a dead process refuses the connect, so only a live listener yields
  // true; failing to open a socket also yields false.
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

void preparefolder(const helperconfig& config) {
  // Only the default socket's folder is prepared; any other path's folder is left to whoever
  // configured it.
  if (config.socketpath != defaulthelpersocket) return;
  const std::string folder = "/run/quorvin";
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    throw helperstarterror("cannot make " + folder + ": " + errnotext(errno));
  }
  struct stat st {};
  // lstat rather than stat, so a symlink in the folder's place is refused instead of followed.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw helperstarterror(folder + " is not a folder");
  }
  // The owner and mode are also applied when the folder already existed, so one made earlier ends
  // up as root:root 0755 too.
  if (::chown(folder.c_str(), 0, 0) != 0 || ::chmod(folder.c_str(), 0755) != 0) {
    throw helperstarterror("cannot set the owner and mode of " + folder + ": " + errnotext(errno));
  }
}

int listensocket(const helperconfig& config) {
  const std::string& path = config.socketpath;
  const sockaddr_un a = socketaddress(path);
  struct stat st {};
  // An existing file must be a socket that nobody answers on; only then is it unlinked, since bind
  // fails on a path that already exists.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw helperstarterror(path + " exists and is not a socket");
    if (listening(path)) throw helperstarterror("a helper already listens on " + path);
    ::unlink(path.c_str());  // left by a helper that died
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw helperstarterror("cannot open a socket: " + errnotext(errno));
  // Nobody may connect before the owner and mode are right.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // bind's errno is saved at once, so the message reports bind's error and not one left by a later
  // call.
  const int binderrno = errno;
  ::umask(old);
  if (bound != 0) {
    ::close(fd);
    throw helperstarterror("cannot bind " + path + ": " + errnotext(binderrno));
  }
  // With neither group nor user configured, owned stays 0 and the socket keeps root ownership and
  // the 0600 that the umask gave it.
  int owned = 0;
  if (config.group) {
    owned = ::chown(path.c_str(), 0, *config.group) == 0 ? ::chmod(path.c_str(), 0660) : -1;
  } else if (config.user) {
    owned = ::chown(path.c_str(), *config.user, 0) == 0 ? ::chmod(path.c_str(), 0600) : -1;
  }
  // Room for a user's whole share arriving at once (the client's batch of echoes).
  if (owned != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // errno is saved before close and unlink can overwrite it.
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw helperstarterror("cannot set up " + path + ": " + errnotext(e));
  }
  return fd;
}

// The peer's supplementary groups as the kernel recorded them at connect.
std::vector<gid_t> peergroups(int fd) {
  // Starts with room for 64 groups; on ERANGE the kernel stores the needed size in len, and the
  // vector is resized for one more try. Any other failure yields no groups, so only the primary
  // gid can match.
  std::vector<gid_t> groups(64);
  for (int tries = 0; tries < 2; ++tries) {
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE) break;
    groups.resize(len / sizeof(gid_t) + 1);
  }
  return {};
}

// Checks in order: root, the configured user, the primary gid, then supplementary groups. Example:
// uid 1000 with gid 1000 and supplementary group 27, with config.group 27, passes only on the last
// check.
bool admitted(const helperconfig& config, int fd, const ucred& cred) {
  if (cred.uid == 0) return true;
  if (config.user && cred.uid == *config.user) return true;
  if (!config.group) return false;
  if (cred.gid == *config.group) return true;
  for (const gid_t g : peergroups(fd)) {
    if (g == *config.group) return true;
  }
  return false;
}

std::string who(const ucred& cred) {
  return "uid=" + std::to_string(cred.uid) + " pid=" + std::to_string(cred.pid);
}

int msleft(clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  // A passed deadline gives 0, so poll returns at once instead of waiting forever as a negative
  // timeout would.
  return left < 0 ? 0 : static_cast<int>(left);
}

bool sendall(int fd, const std::string& text, clock::time_point deadline) {
  std::size_t at = 0;
  while (at < text.size()) {
    // MSG_DONTWAIT keeps a peer that stops reading from holding the thread past the deadline;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, msleft(deadline)) <= 0) return false;
      continue;
    }
    // A send of 0 bytes or any other error gives up.
    return false;
  }
  return true;
}

bool sendlines(int fd, const std::vector<std::string>& lines, clock::time_point deadline) {
  std::string text;
  // All lines are joined into one buffer, so a reply goes out in as few sends as the socket
  // allows.
  for (const auto& l : lines) text += l + "\n";
  return sendall(fd, text, deadline);
}

// The connections being served, by the peer's uid.
class slots {
 public:
  // Root may go past shared by rootreserve; others are bound by both shared and peruser. Example
  // with 192 and 16: at 192 open connections a user is refused, while root is admitted up to 208.
  bool take(const helperconfig& config, uid_t uid) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (uid == 0) {
      if (total_ >= config.shared + config.rootreserve) return false;
    } else if (total_ >= config.shared || byuser_[uid] >= config.peruser) {
      return false;
    }
    ++byuser_[uid];
    ++total_;
    return true;
  }
  void give(uid_t uid) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Entries are erased at zero, so the map holds only users with open connections.
    if (--byuser_[uid] == 0) byuser_.erase(uid);
    --total_;
  }

 private:
  std::mutex lock_;
  std::map<uid_t, int> byuser_;
  int total_ = 0;
};

slots served;

// Serves one admitted connection: request after request, each to be complete within the
// time-out, until the peer closes, stalls or sends what cannot be a request.
void serveconnection(const helperconfig& config, helperservice& service, int fd,
                     const ucred& cred) {
  const auto timeout = std::chrono::milliseconds(config.requesttimeoutms);
  std::string buffer;
  for (;;) {
    // Each request gets a fresh deadline, so the time-out bounds one request, not the connection.
    const auto deadline = clock::now() + timeout;
    // A previous recv may already have brought the next request, so the buffer is searched before
    // polling.
    std::size_t eol = buffer.find('\n');
    while (eol == std::string::npos) {
      if (buffer.size() >= helpermaxline) {
        logline("refused " + who(cred) + ": too-long");
        sendlines(fd,
                  {"error too-long a request line is longer than " + std::to_string(helpermaxline) +
                   " bytes"},
                  clock::now() + timeout);
        return;
      }
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, msleft(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        // Idling between requests ends the connection silently; only a partly sent request gets
        // the timeout error.
        if (!buffer.empty()) {
          logline("refused " + who(cred) + ": timeout");
          sendlines(fd, {"error timeout the request was not complete in time"},
                    clock::now() + timeout);
        }
        return;
      }
      char chunk[4096];
      const ssize_t n =
          ::recv(fd, chunk, std::min(sizeof chunk, helpermaxline - buffer.size()), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;  // closed, also half-way through a line
      const std::size_t from = buffer.size();
      buffer.append(chunk, static_cast<std::size_t>(n));
      // The chunk may hold password bytes, so it is zeroed once copied.
      std::fill(std::begin(chunk), std::end(chunk), '\0');
      // Only the newly appended bytes are searched, since the earlier ones held no newline.
      const auto found = buffer.find('\n', from);
      if (found != std::string::npos) eol = found;
    }
    if (eol + 1 > helpermaxline) {
      logline("refused " + who(cred) + ": too-long");
      sendlines(fd,
                {"error too-long a request line is longer than " + std::to_string(helpermaxline) +
                 " bytes"},
                clock::now() + timeout);
      return;
    }
    // The line excludes its newline.
    std::string line = buffer.substr(0, eol);
    // A request may carry a password: its bytes stay nowhere once it is served.
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(eol + 1), '\0');
    buffer.erase(0, eol + 1);
    helperreply reply;
    try {
      // The uid and pid come from the kernel's credentials, never from the request text.
      reply = service.serve(line, cred.uid, cred.pid);
    } catch (const std::exception& e) {
      // One request's fault must not take down every user's links with the helper.
      reply = helperservice::refusal("failed", "the helper could not serve this request");
      logline("a request of " + who(cred) + " failed: " + e.what());
    }
    wipe(line);
    // Refusals are logged by verb, code and text; the request line itself is never logged.
    if (reply.refused) {
      logline("refused " + who(cred) + (reply.verb.empty() ? "" : " verb=" + reply.verb) + ": " +
              reply.code + " (" + reply.text + ")");
    }
    // A reply that cannot be sent before the deadline ends the connection.
    if (!sendlines(fd, reply.lines, clock::now() + timeout)) return;
  }
}

// Credentials, admission, then a slot. Each refusal gets a one-line error and is closed.
void startconnection(const helperconfig& config, helperservice& service, int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    logline("refused a connection whose credentials cannot be read: " + errnotext(errno));
    ::close(fd);
    return;
  }
  if (!admitted(config, fd, cred)) {
    logline("refused " + who(cred) + ": not served");
    // A deadline of now allows a single non-blocking send attempt, so a peer that is not reading
    // cannot stall the accept loop.
    sendall(fd, "error refused this user is not served\n", clock::now());
    ::close(fd);
    return;
  }
  if (!served.take(config, cred.uid)) {
    logline("refused " + who(cred) + ": busy");
    sendall(fd, "error busy too many connections\n", clock::now());
    ::close(fd);
    return;
  }
  // The thread closes the fd and gives back the slot only after serving ends, so the slot counts
  // match open connections.
  std::thread([&config, &service, fd, cred] {
    serveconnection(config, service, fd, cred);
    ::close(fd);
    served.give(cred.uid);
  }).detach();
}

}  // namespace

void runhelperdaemon(const helperconfig& config, helperservice& service) {
  // The pipe exists before the handlers are installed, so onstop always writes to a valid fd;
  // O_NONBLOCK keeps the handler from blocking.
  if (::pipe2(stoppipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw helperstarterror("cannot make a pipe: " + errnotext(errno));
  }
  struct sigaction sa {};
  sa.sa_handler = onstop;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  preparefolder(config);
  const int listener = listensocket(config);
  // No other helper runs on this socket: what an earlier one left is this one's to clear.
  if (config.started) config.started();
  logline("listening on " + config.socketpath);
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {stoppipe[0], POLLIN, 0}};
    // A signal interrupts poll with EINTR; the next poll then finds the pipe's byte and stops. Any
    // other poll error ends the loop.
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop request is checked before accept, so no new connection is taken once one has arrived.
    if (p[1].revents) break;
    if (p[0].revents & POLLIN) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is ignored, and the loop goes on listening.
      if (fd >= 0) startconnection(config, service, fd);
    }
  }
  ::close(listener);
  ::unlink(config.socketpath.c_str());
  logline("stopped");
}

}  // namespace quorvin
