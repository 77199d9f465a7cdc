/*
 * Runs external programs for the delay lab. findprogram turns a name into an executable path.
 * runcommand spawns the program with standard input from /dev/null and its standard output and
 * error merged into one pipe, then reads that pipe until end of file or a deadline and kills the
 * program once the deadline passes. Last, it reaps the program and returns its exit code, its
 * output, its CPU time and its context switches.
 */
#include "delaylab/commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorvin {
namespace {

// The cap on kept output, 4 MiB. Reading goes on past it so that the program never blocks on a
// full pipe, but nothing more is kept; the last append can overshoot the cap by less than one
// buffer.
constexpr std::size_t outputcap = 4 << 20;

std::chrono::microseconds totime(const timeval& tv) {
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

}  // namespace

std::string findprogram(const std::string& program) {
  // A name with a slash is taken as a path and is only checked for execute permission, never
  // searched.
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  }
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The sbin directories are searched after PATH, and empty entries are skipped. For example,
  // PATH=/bin tries /bin, then /usr/sbin, then /sbin.
  path += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= path.size()) {
    // When no colon is left, end becomes the string's length and start moves one past it, which
    // ends the loop.
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      const std::string full = dir + "/" + program;
      if (::access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return {};
}

commandrun runcommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) throw std::runtime_error("no program to run");
  const std::string program = findprogram(argv[0]);
  if (program.empty()) throw std::runtime_error("cannot find the program " + argv[0]);

  int pipefds[2];
  // With close-on-exec the program inherits neither original pipe end; only the dup2 copies on
  // descriptors 1 and 2 survive exec.
  if (::pipe2(pipefds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefds[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefds[1]);
  if (spawned != 0) {
    ::close(pipefds[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }

  commandrun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      run.killed = true;
      break;
    }
    pollfd p{pipefds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above ends it
    const ssize_t n = ::read(pipefds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once every writer has closed the pipe; a read error also ends reading.
    if (n <= 0) break;
    if (run.output.size() < outputcap) run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipefds[0]);

  int status = 0;
  rusage usage{};
  // wait4 is retried when a signal interrupts it, so the child is always reaped.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.cputime = totime(usage.ru_utime) + totime(usage.ru_stime);
  run.switches = usage.ru_nvcsw + usage.ru_nivcsw;
  return run;
}

}  // namespace quorvin
