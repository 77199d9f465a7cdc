/*
 * Runs dbus-daemon as a child that dies with the test process and reads the bus address it prints.
 * The default constructor uses the session configuration; the folder form first writes its own
 * configuration file there. start() forks, points the daemon's --print-address at a pipe on
 * descriptor 3, and waits up to 20 seconds for a first full line. The destructor sends SIGTERM and
 * reaps the child.
 */
#include "common/privatebus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "common/children.h"

namespace quorvin::testing {

privatebus::privatebus() { start("--session"); }

privatebus::privatebus(const std::string& folder) {
  const std::string config = folder + "/bus.conf";
  {
    std::ofstream out(config);
    // The bus listens in the folder, authenticates peers by credentials, and lets anyone send, own
    // any name and eavesdrop.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" << folder << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    // If the file could not be written, no daemon starts, pid_ stays -1 and the address stays
    // empty.
    if (!out) return;
  }
  start("--config-file=" + config);
}

void privatebus::start(const std::string& configarg) {
  int fds[2];
  // Both ends are close-on-exec; the dup2 to descriptor 3 in the child makes a copy without that
  // flag, so the daemon keeps it.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The child exits with 127 if the test process has already gone.
    if (!diewithparent(parent)) _exit(127);
    dup2(fds[1], 3);
    execlp("dbus-daemon", "dbus-daemon", configarg.c_str(), "--nofork", "--nopidfile",
           "--print-address=3", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes its write end, so read returns 0 once the daemon exits without printing.
  close(fds[1]);
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until && text.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    const auto n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // The address is kept only once a complete line has arrived.
  if (text.find('\n') != std::string::npos) address_ = text.substr(0, text.find('\n'));
}

privatebus::~privatebus() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace quorvin::testing
