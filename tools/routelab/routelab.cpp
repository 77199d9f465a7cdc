#include "routelab/routelab.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <thread>
#include <vector>

#include "delaylab/commands.h"

namespace quorvin {

namespace {

constexpr const char* nameprefix = "quorvinroutes-";

std::string syserror(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void run(const std::vector<std::string>& argv) {
  const commandrun r = runcommand(argv, std::chrono::seconds(20));
  if (r.exitcode != 0) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    throw routelaberror("\"" + line + "\" failed: " + r.output);
  }
}

bool hascapabilities() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
      const unsigned long long needed = (1ull << 12) | (1ull << 21);
      return (caps & needed) == needed;  // NET_ADMIN, SYS_ADMIN
    }
  }
  return false;
}

// Labs left behind by processes that died before cleaning up.
void removestalelabs() {
  DIR* dir = ::opendir("/run/netns");
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.rfind(nameprefix, 0) != 0) continue;
    const long pid = std::strtol(entry.c_str() + std::strlen(nameprefix), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      stale.push_back(entry);
    }
  }
  ::closedir(dir);
  for (const auto& entry : stale)
    runcommand({"ip", "netns", "del", entry}, std::chrono::seconds(10));
}

}  // namespace

struct routelab::state {
  std::string name;
  bool created = false;
  int ns = -1;
  int index = 0;

  ~state() {
    if (ns >= 0) ::close(ns);
    if (!created) return;
    try {
      const commandrun r = runcommand({"ip", "netns", "del", name}, std::chrono::seconds(20));
      if (r.exitcode != 0) {
        std::fprintf(stderr, "routelab: cannot remove %s: %s", name.c_str(), r.output.c_str());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "routelab: cannot remove %s: %s\n", name.c_str(), e.what());
    }
  }
};

std::string routelab::unavailable() {
  if (::geteuid() != 0) return "the route lab needs root for network namespaces";
  if (findprogram("ip").empty()) return "the route lab needs the ip program (iproute2)";
  if (!hascapabilities()) return "the route lab needs CAP_NET_ADMIN and CAP_SYS_ADMIN";
  return {};
}

routelab::routelab() : s(std::make_unique<state>()) {
  if (const std::string why = unavailable(); !why.empty()) throw routelaberror(why);
  removestalelabs();
  static std::atomic<int> count{0};
  s->name = nameprefix + std::to_string(::getpid()) + "-" + std::to_string(count++);
  run({"ip", "netns", "add", s->name});
  s->created = true;
  s->ns = ::open(("/run/netns/" + s->name).c_str(), O_RDONLY | O_CLOEXEC);
  if (s->ns < 0) throw routelaberror(syserror("cannot open the namespace " + s->name));
  const std::string& n = s->name;
  run({"ip", "-n", n, "link", "add", device, "type", "veth", "peer", "name", peer});
  run({"ip", "-n", n, "link", "set", "lo", "up"});
  run({"ip", "-n", n, "link", "set", device, "up"});
  run({"ip", "-n", n, "link", "set", peer, "up"});
  run({"ip", "-n", n, "addr", "add", std::string(address) + "/24", "dev", device});
  run({"ip", "-n", n, "neigh", "replace", gateway, "lladdr", gatewaymac, "dev", device, "nud",
       "permanent"});
  run({"ip", "-n", n, "route", "add", "default", "via", gateway, "dev", device});
  s->index = inside([] { return static_cast<int>(::if_nametoindex(device)); });
  if (s->index == 0) throw routelaberror("the lab's device has no index");
}

routelab::~routelab() = default;

const std::string& routelab::name() const {
  return s->name;
}

int routelab::deviceindex() const {
  return s->index;
}

routelab::scope::scope(int labfd) {
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_ < 0) throw routelaberror(syserror("cannot open this thread's namespace"));
  if (::setns(labfd, CLONE_NEWNET) != 0) {
    const std::string why = syserror("cannot enter the lab");
    ::close(home_);
    throw routelaberror(why);
  }
}

routelab::scope::scope(scope&& other) noexcept : home_(std::exchange(other.home_, -1)) {}

routelab::scope::~scope() {
  if (home_ < 0) return;
  // A thread left in the lab would carry on there unnoticed.
  if (::setns(home_, CLONE_NEWNET) != 0) {
    std::perror("routelab: cannot leave the lab");
    std::abort();
  }
  ::close(home_);
}

routelab::scope routelab::enter() const {
  return scope(s->ns);
}

void routelab::runinside(const std::function<void()>& work) const {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      const scope here = enter();
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvin
