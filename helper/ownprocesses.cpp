#include "helper/ownprocesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "kernel/kernelfile.h"

namespace quorvin {

namespace {

struct statfields {
  char state = '?';
  pid_t parent = 0;
  std::uint64_t start = 0;
};

// The parent and start time from /proc/PID/stat; the command name in parentheses may
// hold blanks and parentheses itself, so the fields are counted from its last ')'.
std::optional<statfields> readstat(pid_t pid) {
  const auto read = readkernelfile("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  statfields out;
  // After the name: field 3 is the state, 4 the parent, 22 the start time.
  for (int n = 3; n <= 22 && rest >> field; ++n) {
    if (n == 3) out.state = field.empty() ? '?' : field[0];
    if (n == 4) out.parent = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
    if (n == 22) {
      out.start = std::strtoull(field.c_str(), nullptr, 10);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> processstart(pid_t pid) {
  const auto s = readstat(pid);
  if (!s) return std::nullopt;
  return s->start;
}

std::vector<ownprocess> processtree(pid_t root) {
  std::vector<ownprocess> out;
  const auto top = readstat(root);
  if (!top) return out;
  std::multimap<pid_t, ownprocess> children;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      if (const auto s = readstat(static_cast<pid_t>(pid)))
        children.emplace(s->parent, ownprocess{static_cast<pid_t>(pid), s->start});
    }
    ::closedir(d);
  }
  out.push_back({root, top->start});
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto [from, to] = children.equal_range(out[i].pid);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
  }
  return out;
}

bool stillthere(const ownprocess& p) {
  const auto start = processstart(p.pid);
  return start && *start == p.start;
}

bool signalown(const ownprocess& p, int signal) {
  if (p.pid <= 0) return false;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
  if (fd < 0) return false;
  // The pidfd pins the process it was opened on; only that one is checked and signalled.
  const bool same = stillthere(p);
  const bool sent = same && ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
  ::close(fd);
  return sent;
}

void endown(const std::vector<ownprocess>& processes, std::chrono::milliseconds grace) {
  const auto running = [](const ownprocess& p) {
    const auto s = readstat(p.pid);
    return s && s->start == p.start && s->state != 'Z' && s->state != 'X';
  };
  const auto waitfor = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::any_of(processes.begin(), processes.end(), running)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  if (waitfor(grace)) return;
  for (const ownprocess& p : processes) {
    if (running(p)) signalown(p, SIGKILL);
  }
  // A killed process lets go of what it holds (a ppp unit, its link) only as it exits.
  waitfor(std::chrono::seconds(1));
}

clientwatch::clientwatch(pid_t pid) {
  if (pid > 0) fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

clientwatch::~clientwatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool clientwatch::ended() const {
  if (fd_ < 0) return false;
  // A pidfd reads as ready once its process has ended.
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace quorvin
