/*
 * Starts gnome-keyring-daemon on a given bus, with only its secrets component, as a child that
 * dies with the test process. HOME and the XDG folders all point inside `folder`, and the login
 * keyring is unlocked with an empty password sent on its standard input. The constructor then asks
 * the bus every 50 ms, for up to 20 seconds, which collection the default alias names, and sets
 * ready_ once there is one. installed() looks for a program along PATH, and stop() terminates and
 * reaps the daemon.
 */
#include "common/secretservice.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/children.h"

namespace quorvin::testing {

namespace {

// The object path the default alias names; empty while the service is not there.
std::string defaultcollection(const std::string& address) {
  // Each check opens its own connection and closes it; any failing step leaves the path empty.
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return {};
  std::string path;
  sd_bus_message* reply = nullptr;
  if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
      sd_bus_start(bus) >= 0 &&
      sd_bus_call_method(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                         "org.freedesktop.Secret.Service", "ReadAlias", nullptr, &reply, "s",
                         "default") >= 0) {
    const char* p = nullptr;
    if (sd_bus_message_read(reply, "o", &p) >= 0 && p) path = p;
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return path;
}

}  // namespace

// Tries each PATH entry in turn. For "/a:/b" it tests /a/program and then /b/program, and stops
// once `at` passes the end. Without PATH it searches /usr/bin and /bin.
bool installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

secretservice::secretservice(const std::string& busaddress, const std::string& folder) {
  // chmod sets 0700 explicitly, since create_directories applies the umask.
  for (const char* sub : {"/home", "/data", "/config", "/cache", "/run"}) {
    std::filesystem::create_directories(folder + sub);
    ::chmod((folder + sub).c_str(), 0700);
  }
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    if (!diewithparent(parent)) _exit(127);
    // The pipe becomes the daemon's standard input, where --unlock reads the password.
    dup2(input[0], 0);
    // The daemon's output goes to a log in the folder instead of the test's output.
    const int quiet = open((folder + "/daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (quiet >= 0) {
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", busaddress.c_str(), 1);
    setenv("HOME", (folder + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    // No display: the daemon must never put a prompt in front of anyone.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground",
           "--components=secrets", "--unlock", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  // The login keyring's password: an empty line.
  (void)!write(input[1], "\n", 1);
  close(input[1]);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    const std::string path = defaultcollection(busaddress);
    // A path of "/" means the alias names no collection, so it does not count as ready.
    if (!path.empty() && path != "/") {
      ready_ = true;
      return;
    }
    // If the daemon has exited, pid_ is cleared so stop() does nothing; ready_ stays false.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Does nothing when no daemon is running; afterwards ready_ is false.
void secretservice::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  ready_ = false;
}

}  // namespace quorvin::testing
