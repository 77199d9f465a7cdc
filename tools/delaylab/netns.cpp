/*
 * Manages the life of a lab's network namespace and a thread's stay in it. labnamespace clears
 * namespaces of its prefix whose pid is dead, creates a new one with `ip netns add`, holds an open
 * handle to it and deletes it again on destruction. netnsscope moves the calling thread into a
 * namespace with setns and back on destruction, and runinnetns wraps one around work on a thread
 * of its own so the caller's namespace never changes. Every failure is passed to a labraise
 * callback, which throws the caller's error type.
 */
#include "delaylab/netns.h"

#include <dirent.h>
#include <fcntl.h>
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

#include "delaylab/commands.h"

namespace quorvin {
namespace {

// Must be called straight after the failing call, before anything else can overwrite errno.
std::string syserror(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Namespaces left behind by processes that died before cleaning up.
void removestale(const std::string& prefix) {
  // No /run/netns directory means no namespace was ever added, so there is nothing to clean.
  DIR* dir = ::opendir("/run/netns");
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.rfind(prefix, 0) != 0) continue;
    // The text after the prefix is read as a pid up to its first non-digit, e.g. an entry of
    // prefix + "4711-0" gives 4711. kill with signal 0 sends nothing; only ESRCH (no such process)
    // marks it stale, so namespaces of live processes, including other users' (EPERM), are kept.
    const long pid = std::strtol(entry.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      stale.push_back(entry);
    }
  }
  ::closedir(dir);
  // Deletion waits until the directory is closed so entries are not removed while it is being
  // read; the outcomes are not checked.
  for (const auto& entry : stale)
    runcommand({"ip", "netns", "del", entry}, std::chrono::seconds(10));
}

// Catches exceptions and only prints, because it runs from a destructor and from a failing
// constructor where a throw must not escape; `who` prefixes the message.
void removenamespace(const std::string& name, const char* who) {
  try {
    const commandrun r = runcommand({"ip", "netns", "del", name}, std::chrono::seconds(20));
    if (r.exitcode != 0)
      std::fprintf(stderr, "%s: cannot remove %s: %s", who, name.c_str(), r.output.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot remove %s: %s\n", who, name.c_str(), e.what());
  }
}

}  // namespace

void runlabcommand(const std::vector<std::string>& argv, labraise raise) {
  const commandrun r = runcommand(argv, std::chrono::seconds(20));
  if (r.exitcode != 0) {
    std::string line;
    // Joins the arguments with single spaces, e.g. {"ip","netns","add","x"} becomes "ip netns add
    // x".
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    raise("\"" + line + "\" failed: " + r.output);
  }
}

bool haslabcapabilities(unsigned long long needed) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      // CapEff holds the effective set as hex after the colon; stoull skips the leading
      // whitespace. With needed = 1ull << 12 (CAP_NET_ADMIN), a set whose 0x1000 bit is clear
      // fails.
      const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
      return (caps & needed) == needed;
    }
  }
  // No CapEff line, or an unreadable file, counts as lacking the capabilities.
  return false;
}

labnamespace::labnamespace(const std::string& prefix, const char* who, labraise raise) : who_(who) {
  // This process's own pid is alive, so its other labs are never removed here.
  removestale(prefix);
  // Shared by every labnamespace in the process and atomic across threads; with the pid it keeps
  // names unique, e.g. the second lab of pid 4711 becomes prefix + "4711-1".
  static std::atomic<int> count{0};
  const std::string name = prefix + std::to_string(::getpid()) + "-" + std::to_string(count++);
  runlabcommand({"ip", "netns", "add", name}, raise);
  // The open handle is what setns takes later; O_CLOEXEC keeps it out of the commands this process
  // runs.
  fd_ = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    // The destructor does not run for a half-made object.
    const std::string why = syserror("cannot open the namespace " + name);
    removenamespace(name, who_);
    raise(why);
  }
  // Set only after every step succeeded.
  name_ = name;
}

labnamespace::~labnamespace() {
  ::close(fd_);
  removenamespace(name_, who_);
}

netnsscope::netnsscope(int nsfd, labraise raise) {
  // thread-self, not self: setns changes only the calling thread, so its own namespace is the one
  // to return to.
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_ < 0) raise(syserror("cannot open this thread's namespace"));
  if (::setns(nsfd, CLONE_NEWNET) != 0) {
    const std::string why = syserror("cannot enter the lab");
    ::close(home_);
    raise(why);
  }
}

// The moved-from object keeps -1 and its destructor then does nothing.
netnsscope::netnsscope(netnsscope&& other) noexcept : home_(std::exchange(other.home_, -1)) {}

netnsscope::~netnsscope() {
  if (home_ < 0) return;
  // A thread left in the lab would carry on there unnoticed.
  if (::setns(home_, CLONE_NEWNET) != 0) {
    std::perror("cannot leave the lab");
    std::abort();
  }
  ::close(home_);
}

void runinnetns(int nsfd, labraise raise, const std::function<void()>& work) {
  std::exception_ptr failure;
  // Captures by reference, which holds because join comes before failure is read. Threads that
  // work starts inherit the lab and stay there.
  std::thread worker([&] {
    try {
      // A failure to enter is thrown inside the thread too, so it reaches the caller through
      // failure like any error of work.
      const netnsscope here(nsfd, raise);
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvin
