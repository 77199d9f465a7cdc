// The resolver against a real systemd-resolved that the test starts in a network
// namespace of its own, on a private bus. resolved is not installed by the setup script
// (its package takes over /etc/resolv.conf), so the binary comes from QUORVIN_RESOLVED or
// the usual places; without one the test skips and says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/appfixture.h"
#include "delaylab/netns.h"
#include "kernel/linuxresolver.h"

namespace quorvin {
namespace {

void raise(const std::string& why) {
  throw std::runtime_error(why);
}

std::string resolvedbinary() {
  if (const char* given = std::getenv("QUORVIN_RESOLVED"); given && *given) return given;
  for (const char* p : {"/lib/systemd/systemd-resolved", "/usr/lib/systemd/systemd-resolved"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

// A child started with `argv`, stopped by its PID when the object goes.
class child {
 public:
  explicit child(const std::vector<std::string>& argv, int outfd = -1) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (outfd >= 0) ::dup2(outfd, 3);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

 private:
  pid_t pid_ = -1;
};

// The servers resolved keeps for the link `ifindex`, dotted, as its Link object says.
std::vector<std::string> linkservers(const std::string& address, int ifindex) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  std::vector<std::string> out;
  sd_bus_message* reply = nullptr;
  const char* path = nullptr;
  if (sd_bus_start(bus) >= 0 &&
      sd_bus_call_method(bus, "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                         "org.freedesktop.resolve1.Manager", "GetLink", nullptr, &reply, "i",
                         ifindex) >= 0 &&
      sd_bus_message_read(reply, "o", &path) >= 0) {
    const std::string link = path;
    sd_bus_message_unref(reply);
    reply = nullptr;
    if (sd_bus_get_property(bus, "org.freedesktop.resolve1", link.c_str(),
                            "org.freedesktop.resolve1.Link", "DNS", nullptr, &reply,
                            "a(iay)") >= 0) {
      sd_bus_message_enter_container(reply, 'a', "(iay)");
      while (sd_bus_message_enter_container(reply, 'r', "iay") > 0) {
        int family = 0;
        const void* bytes = nullptr;
        std::size_t size = 0;
        sd_bus_message_read(reply, "i", &family);
        sd_bus_message_read_array(reply, 'y', &bytes, &size);
        const auto* b = static_cast<const unsigned char*>(bytes);
        if (size == 4) {
          out.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                        std::to_string(b[2]) + "." + std::to_string(b[3]));
        }
        sd_bus_message_exit_container(reply);
      }
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return out;
}

TEST(resolvedlab, SetLinkDnsAndRevertLinkReachARealResolved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const std::string resolved = resolvedbinary();
  if (resolved.empty()) {
    GTEST_SKIP() << "no systemd-resolved binary (set QUORVIN_RESOLVED to one, e.g. extracted "
                    "from the systemd-resolved package with dpkg-deb -x)";
  }
  testing::tempdir dir;
  const std::string base = dir.path().string();
  const std::string socket = base + "/bus";
  const std::string address = "unix:path=" + socket;
  // resolved drops to its own user: the bus takes every user.
  std::ofstream(base + "/bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>"
      << address
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
         "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
         "</policy></busconfig>\n";
  // Its user, and a /run/systemd of its own, exist only in its mount namespace.
  {
    std::ifstream passwd("/etc/passwd"), group("/etc/group");
    std::ofstream(base + "/passwd")
        << passwd.rdbuf() << "systemd-resolve:x:64991:64991::/:/usr/sbin/nologin\n";
    std::ofstream(base + "/group") << group.rdbuf() << "systemd-resolve:x:64991:\n";
  }
  ::chmod(base.c_str(), 0755);
  std::unique_ptr<labnamespace> ns;
  try {
    ns = std::make_unique<labnamespace>("quorvinresolved", "resolvedlab", raise);
    runlabcommand({"ip", "netns", "exec", ns->name(), "ip", "link", "add", "qv0", "type", "veth",
                   "peer", "name", "qv1"},
                  raise);
    runlabcommand({"ip", "netns", "exec", ns->name(), "ip", "link", "set", "qv0", "up"}, raise);
    runlabcommand({"ip", "netns", "exec", ns->name(), "ip", "link", "set", "qv1", "up"}, raise);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no lab: " << e.what();
  }
  // The bus runs beside resolved, where its user exists; its PID comes back in a file.
  const std::string script = "mount -t tmpfs tmpfs /run/systemd && mount --bind " + base +
                             "/passwd /etc/passwd && mount --bind " + base +
                             "/group /etc/group && dbus-daemon --config-file=" + base +
                             "/bus.conf --fork --nopidfile --print-pid=3 3>" + base +
                             "/buspid && DBUS_SYSTEM_BUS_ADDRESS='" + address + "' exec " +
                             resolved;
  struct busstop {
    std::string pidfile;
    ~busstop() {
      std::ifstream in(pidfile);
      pid_t pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, SIGTERM);
    }
  } stopbus{base + "/buspid"};
  child daemon({"ip", "netns", "exec", ns->name(), "unshare", "-m", "--propagation", "private",
                "sh", "-c", script});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  linuxresolver r(address);
  while (!r.unavailable().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(r.unavailable(), "") << "resolved did not take its name";

  int index = 0;
  runinnetns(ns->fd(), raise, [&] {
    index = static_cast<int>(::if_nametoindex("qv0"));
    r.setlinkdns("qv0", {"8.8.8.8", "8.8.4.4"});
  });
  ASSERT_GT(index, 0);
  EXPECT_EQ(linkservers(address, index), (std::vector<std::string>{"8.8.8.8", "8.8.4.4"}));
  runinnetns(ns->fd(), raise, [&] { r.revertlink("qv0"); });
  EXPECT_EQ(linkservers(address, index), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvin
