#include "helper/pppdrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "helper/ownprocesses.h"

namespace quorvin {

namespace {

// Longest log line kept whole; a longer one is cut into pieces.
constexpr std::size_t longestline = 4096;
// Descriptors made here sit above the ones the child is given.
constexpr int highfd = 10;

class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() { reset(); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

int lifted(int fd) {
  if (fd < 0) return fd;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, highfd);
  ::close(fd);
  return high;
}

void makepipe(descriptor& readend, descriptor& writeend) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw pppderror(std::string("cannot make a pipe: ") + std::strerror(errno));
  readend.reset(lifted(fds[0]));
  writeend.reset(lifted(fds[1]));
  if (readend.get() < 0 || writeend.get() < 0) throw pppderror("cannot place a pipe's ends");
}

struct wiper {
  std::string& secret;
  ~wiper() { wipe(secret); }
};

}  // namespace

pppdrun::pppdrun(const std::string& program, pppdfile options, std::string& password,
                 const std::vector<std::string>& extra)
    : options_(std::move(options)) {
  wiper guard{password};
  if (password.empty()) throw pppderror("the password is empty");
  if (password.size() >= pppdsecretlimit) throw pppderror("the password is too long for pppd");
  if (password.find('\0') != std::string::npos)
    throw pppderror("the password holds a null byte, where pppd would end it");
  if (options_.empty()) throw pppderror("pppd needs an options file");

  // The secret waits whole in the pipe, which holds far more than it; the write end is
  // closed before pppd starts, so its read ends at the secret's end.
  descriptor secretread, secretwrite;
  makepipe(secretread, secretwrite);
  for (std::size_t done = 0; done < password.size();) {
    const ssize_t n = ::write(secretwrite.get(), password.data() + done, password.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw pppderror("cannot hand the password over");
    done += static_cast<std::size_t>(n);
  }
  secretwrite.reset();

  descriptor logread, logwrite, failread, failwrite;
  makepipe(logread, logwrite);
  makepipe(failread, failwrite);
  descriptor null(lifted(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  if (null.get() < 0) throw pppderror("cannot open /dev/null");

  std::vector<std::string> words{program, "file", options_.path()};
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw pppderror(std::string("cannot start pppd: ") + std::strerror(errno));
  if (pid == 0) {
    // Only calls safe between fork and exec from here on. Its own session keeps pppd's
    // signals to its process group away from us, and lets a kill reach its children.
    ::setsid();
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaction(s, &deflt, nullptr);
    if (::dup2(null.get(), 0) < 0 || ::dup2(logwrite.get(), 1) < 0 ||
        ::dup2(logwrite.get(), 2) < 0 || ::dup2(secretread.get(), pppdpasswordfd) < 0 ||
        ::dup2(logwrite.get(), pppdlogfd) < 0) {
      const int error = errno;
      [[maybe_unused]] auto n = ::write(failwrite.get(), &error, sizeof error);
      ::_exit(127);
    }
    // Nothing else of ours reaches pppd; the failure pipe closes itself at exec.
    const auto fail = static_cast<unsigned>(failwrite.get());
    ::syscall(SYS_close_range, pppdlogfd + 1, fail - 1, 0);
    ::syscall(SYS_close_range, fail + 1, ~0u, 0);
    ::execv(program.c_str(), argv.data());
    const int error = errno;
    [[maybe_unused]] auto n = ::write(failwrite.get(), &error, sizeof error);
    ::_exit(127);
  }

  pid_ = pid;
  failwrite.reset();
  secretread.reset();
  logwrite.reset();
  int error = 0;
  ssize_t got;
  do {
    got = ::read(failread.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
    options_.remove();
    throw pppderror("cannot run " + program + ": " + std::strerror(error));
  }
  ::fcntl(logread.get(), F_SETFL, O_NONBLOCK);
  logfd_ = logread.release();
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

pppdrun::~pppdrun() {
  if (!ended_) hangup();
  if (logfd_ >= 0) ::close(logfd_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

void pppdrun::addline(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  signs_ |= pppdlogsigns(line);
  if (logup_ && pppdlinkup(line)) up_ = true;
  if (log_.size() == keptlines) log_.erase(log_.begin());
  log_.push_back(std::move(line));
}

void pppdrun::readlog() {
  if (logfd_ < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(logfd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) {
        // Every writer has gone.
        ::close(logfd_);
        logfd_ = -1;
        if (!partial_.empty()) addline(std::exchange(partial_, {}));
      }
      return;
    }
    partial_.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
      addline(partial_.substr(start, nl - start));
    partial_.erase(0, start);
    while (partial_.size() > longestline) {
      addline(partial_.substr(0, longestline));
      partial_.erase(0, longestline);
    }
  }
}

bool pppdrun::reap(bool block) {
  if (ended_) return true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  ended_ = true;
  if (got == pid_ && WIFEXITED(status)) {
    end_.exitcode = WEXITSTATUS(status);
  } else if (got == pid_ && WIFSIGNALED(status)) {
    end_.signal = WTERMSIG(status);
  }
  // What it wrote before it ended is in the pipe already.
  readlog();
  end_.wasup = up_;
  options_.remove();
  return true;
}

void pppdrun::pump(std::chrono::steady_clock::time_point until) {
  using namespace std::chrono;
  while (!reap(false)) {
    readlog();
    const auto now = steady_clock::now();
    if (now >= until) return;
    auto wait = duration_cast<milliseconds>(until - now) + milliseconds(1);
    // Without a process descriptor the end is noticed by looking now and then.
    if (pidfd_ < 0) wait = std::min(wait, milliseconds(50));
    pollfd fds[2] = {{logfd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    const int n =
        ::poll(fds, 2, static_cast<int>(std::min<milliseconds::rep>(wait.count(), 60000)));
    if (n < 0 && errno != EINTR) std::this_thread::sleep_for(milliseconds(10));
  }
}

void pppdrun::poll() {
  readlog();
  reap(false);
}

bool pppdrun::waitfor(std::chrono::milliseconds within) {
  pump(std::chrono::steady_clock::now() + within);
  return ended_;
}

const pppdend& pppdrun::wait() {
  pump(std::chrono::steady_clock::time_point::max());
  return end_;
}

const pppdend& pppdrun::hangup() {
  if (reap(false)) return end_;
  ::kill(pid_, SIGTERM);
  pump(std::chrono::steady_clock::now() + pppdgrace);
  if (!ended_) {
    // pppd and what descends from it now, each by its start time: never its process
    // group, where a process serving another dial (pptp's call manager) may be.
    // Still ours to signal: it has not been reaped. Stopped, it starts nothing more.
    ::kill(pid_, SIGSTOP);
    const std::vector<ownprocess> tree = processtree(pid_);
    for (const ownprocess& p : tree) {
      if (p.pid != pid_) signalown(p, SIGKILL);
    }
    ::kill(pid_, SIGKILL);
    end_.killed = true;
    reap(true);
  }
  return end_;
}

int pppdversionat(const std::string& program) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 0;
  descriptor readend(out[0]), writeend(out[1]);
  std::vector<std::string> words{program, "--version"};
  std::vector<char*> argv{words[0].data(), words[1].data(), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(writeend.get(), 1) < 0 ||
        ::dup2(writeend.get(), 2) < 0)
      ::_exit(127);
    ::syscall(SYS_close_range, 3u, ~0u, 0);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  writeend.reset();
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd p{readend.get(), POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char chunk[256];
    const ssize_t n = ::read(readend.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 4096) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  // Still ours: it has not been reaped.
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return pppdversionof(text).value_or(0);
}

}  // namespace quorvin
