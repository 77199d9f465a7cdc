#pragma once

// quorvin-helper run as its own process on a temporary socket, for the tests.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/appfixture.h"
#include "delaylab/commands.h"
#include "helperlink/helperclient.h"
#include "routelab/routelab.h"
#include "testprograms.h"

namespace quorvin::testing {

// The served user and group of these tests: ids no account here has.
inline constexpr uid_t serveduid = 4242;
inline constexpr gid_t servedgid = 4300;

// One quorvin-helper process serving `serveduid` and `servedgid`, inside the network
// namespace `netns` or else one of its own (a dial's tunnel rules must never reach this
// machine's), with `extra` options; stopped by its PID with the object. It and the
// programs it starts inherit this process's environment.
class runninghelper {
 public:
  explicit runninghelper(const std::string& netns = "",
                         const std::vector<std::string>& extra = {}) {
    // Other users must reach the socket: what admits them is the helper's own check.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    socket_ = (dir_.path() / "helper.sock").string();
    log_ = (dir_.path() / "helper.log").string();
    if (netns.empty()) ownlab_ = std::make_unique<routelab>();
    std::vector<std::string> argv{findprogram("ip"), "netns", "exec",
                                  netns.empty() ? ownlab_->name() : netns};
    const std::vector<std::string> own{QUORVIN_HELPER,
                                       "--socket",
                                       socket_,
                                       "--user",
                                       std::to_string(serveduid),
                                       "--group",
                                       std::to_string(servedgid)};
    for (const std::string& a : own) {
      argv.push_back(a);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv_ = argv;
    start();
  }
  ~runninghelper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  runninghelper(const runninghelper&) = delete;
  runninghelper& operator=(const runninghelper&) = delete;

  const std::string& socket() const { return socket_; }
  // The folder the socket is in.
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::string log() const { return readall(log_); }
  pid_t pid() const { return pid_; }
  // Kills the helper with SIGKILL, as a crash would end it: nothing of its own stop runs.
  void crash() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Starts it again after `crash`, its log kept after the earlier run's.
  void restart() {
    crash();
    appendlog_ = true;
    start();
  }
  // Whether the process is still running.
  bool alive() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  // Starts the helper with the arguments it was made with, on the same socket and
  // folder, and waits until it answers.
  void start() {
    std::vector<std::string> argv = argv_;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int logfd = ::open(
          log_.c_str(), O_WRONLY | O_CREAT | (appendlog_ ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0600);
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(logfd, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("quorvin-helper ended at start: " + readall(log_));
      }
      try {
        helperclient c(socket_, std::chrono::seconds(2));
        if (c.request("hello").ok) {
          std::filesystem::permissions(socket_, std::filesystem::perms(0666));
          return;
        }
      } catch (const helpererror&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("quorvin-helper does not answer: " + readall(log_));
  }

  std::unique_ptr<routelab> ownlab_;
  tempdir dir_;
  std::vector<std::string> argv_;
  bool appendlog_ = false;
  std::string socket_;
  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace quorvin::testing
