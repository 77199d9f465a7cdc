// The resolver against a real systemd-resolved that the test starts in a network
// namespace of its own, on a private bus. resolved is not installed (its package takes
// over /etc/resolv.conf): the setup script unpacks Debian's binary without installing it,
// or QUORVIN_RESOLVED names one; without any the tests skip and say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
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

// Where the setup script unpacks Debian's resolved (never installed: its package takes
// over /etc/resolv.conf); QUORVIN_RESOLVED names another binary.
constexpr const char* unpacked = "/var/cache/quorvin/resolved";

// A real systemd-resolved in a network namespace of its own, on a private bus that the
// object starts beside it; both go with the object.
class realresolved {
 public:
  // Why it cannot run here; empty when it runs. A resolved that does not start is a
  // failure, and so is none at all under QUORVIN_NEED_RESOLVED=1.
  std::string missing;

  realresolved() {
    binary_ = resolvedbinary();
    if (binary_.empty()) {
      missing = std::string("no systemd-resolved binary (scripts/setup.sh unpacks one into ") +
                unpacked + ", or set QUORVIN_RESOLVED)";
      // The project's own test run has one: there its absence is a failure.
      if (const char* need = std::getenv("QUORVIN_NEED_RESOLVED"); need && *need == '1')
        throw std::runtime_error(missing);
      return;
    }
    const std::string base = dir_.path().string();
    const std::string socket = base + "/bus";
    address_ = "unix:path=" + socket;
    // resolved drops to its own user: the bus takes every user.
    std::ofstream(base + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << address_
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
    ns_ = std::make_unique<labnamespace>("quorvinresolved", "resolvedlab", raise);
    stopbus_.pidfile = base + "/buspid";
    // The unpacked binary finds its shared library where its package unpacked it.
    const std::string libs = std::string(unpacked) + "/usr/lib/x86_64-linux-gnu/systemd:" +
                             std::string(unpacked) + "/usr/lib/systemd";
    const std::string script = "mount -t tmpfs tmpfs /run/systemd && mount --bind " + base +
                               "/passwd /etc/passwd && mount --bind " + base +
                               "/group /etc/group && dbus-daemon --config-file=" + base +
                               "/bus.conf --fork --nopidfile --print-pid=3 3>" + base +
                               "/buspid && DBUS_SYSTEM_BUS_ADDRESS='" + address_ +
                               "' LD_LIBRARY_PATH='" + libs + "' exec " + binary_;
    daemon_ = std::make_unique<child>(std::vector<std::string>{
        "ip", "netns", "exec", ns_->name(), "unshare", "-m", "--propagation", "private", "sh",
        "-c", script});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    linuxresolver r(address_);
    while (!r.unavailable().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!r.unavailable().empty()) throw std::runtime_error("resolved did not take its name");
  }
  ~realresolved() {
    daemon_.reset();
    std::ifstream in(stopbus_.pidfile);
    pid_t pid = 0;
    if (in >> pid && pid > 0) ::kill(pid, SIGTERM);
  }
  const std::string& address() const { return address_; }
  labnamespace& ns() { return *ns_; }

 private:
  static std::string resolvedbinary() {
    if (const char* given = std::getenv("QUORVIN_RESOLVED"); given && *given) return given;
    for (const std::string& p :
         {std::string("/lib/systemd/systemd-resolved"), std::string("/usr/lib/systemd/systemd-resolved"),
          std::string(unpacked) + "/lib/systemd/systemd-resolved",
          std::string(unpacked) + "/usr/lib/systemd/systemd-resolved"}) {
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
  }
  testing::tempdir dir_;
  std::string binary_;
  std::string address_;
  std::unique_ptr<labnamespace> ns_;
  struct {
    std::string pidfile;
  } stopbus_;
  std::unique_ptr<child> daemon_;
};

TEST(resolvedlab, SetLinkDnsAndRevertLinkReachARealResolved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  realresolved resolved;
  if (!resolved.missing.empty()) GTEST_SKIP() << resolved.missing;
  labnamespace& ns = resolved.ns();
  runlabcommand({"ip", "netns", "exec", ns.name(), "ip", "link", "add", "qv0", "type", "veth",
                 "peer", "name", "qv1"},
                raise);
  runlabcommand({"ip", "netns", "exec", ns.name(), "ip", "link", "set", "qv0", "up"}, raise);
  runlabcommand({"ip", "netns", "exec", ns.name(), "ip", "link", "set", "qv1", "up"}, raise);
  linuxresolver r(resolved.address());
  int index = 0;
  runinnetns(ns.fd(), raise, [&] {
    index = static_cast<int>(::if_nametoindex("qv0"));
    r.setlinkdns("qv0", {"8.8.8.8", "8.8.4.4"});
  });
  ASSERT_GT(index, 0);
  EXPECT_EQ(linkservers(resolved.address(), index),
            (std::vector<std::string>{"8.8.8.8", "8.8.4.4"}));
  runinnetns(ns.fd(), raise, [&] { r.revertlink("qv0"); });
  EXPECT_EQ(linkservers(resolved.address(), index), std::vector<std::string>{});
}

// A DNS server of the test's own on `address`:53 that answers every A query with
// `answer` and notes each name asked.
class tinydns {
 public:
  tinydns(const std::string& address, const std::string& answer) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      raise("cannot bind " + address + ":53");
    ::inet_pton(AF_INET, answer.c_str(), answer_);
    thread_ = std::thread([this] { serve(); });
  }
  ~tinydns() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::vector<std::string> asked() {
    const std::lock_guard<std::mutex> hold(lock_);
    return asked_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      // The question: labels, then type and class.
      std::size_t at = 12;
      std::string name;
      while (at < static_cast<std::size_t>(n) && q[at] != 0) {
        const std::size_t l = q[at];
        if (at + 1 + l > static_cast<std::size_t>(n)) break;
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(q + at + 1), l);
        at += 1 + l;
      }
      if (at + 5 > static_cast<std::size_t>(n)) continue;
      const bool a = q[at + 1] == 0 && q[at + 2] == 1;
      const std::size_t question = at + 5;
      {
        const std::lock_guard<std::mutex> hold(lock_);
        asked_.push_back(name);
      }
      std::vector<unsigned char> r(q, q + question);
      r[2] = 0x84 | (q[2] & 0x01);  // a response, authoritative, RD as asked
      r[3] = 0x80;                   // RA, no error
      r[6] = 0, r[7] = a ? 1 : 0;    // answers
      r[8] = r[9] = r[10] = r[11] = 0;
      if (a) {
        const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
        r.insert(r.end(), std::begin(record), std::end(record));
        r.insert(r.end(), answer_, answer_ + 4);
      }
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  unsigned char answer_[4] = {};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

// The first IPv4 address resolved gives for `name`, looked up on every link as a program
// would through the stub; "" when there is none.
std::string lookup(const std::string& address, const std::string& name) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  std::string out;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_start(bus) >= 0 &&
      sd_bus_call_method(bus, "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                         "org.freedesktop.resolve1.Manager", "ResolveHostname", &error, &reply,
                         "isit", 0, name.c_str(), AF_INET, std::uint64_t{0}) >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0 &&
      sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
    int ifindex = 0, family = 0;
    const void* bytes = nullptr;
    std::size_t size = 0;
    sd_bus_message_read(reply, "ii", &ifindex, &family);
    sd_bus_message_read_array(reply, 'y', &bytes, &size);
    char text[INET_ADDRSTRLEN] = "";
    if (size == 4) ::inet_ntop(AF_INET, bytes, text, sizeof text);
    out = text;
  } else if (error.message) {
    out = std::string("error: ") + error.message;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return out;
}

// What NetworkManager puts on its link: servers and a search domain.
void managerlink(const std::string& address, int ifindex, const std::string& server,
                 const std::string& domain) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  in_addr a{};
  ::inet_pton(AF_INET, server.c_str(), &a);
  sd_bus_message* m = nullptr;
  bool ok = sd_bus_start(bus) >= 0;
  ok = ok && sd_bus_message_new_method_call(bus, &m, "org.freedesktop.resolve1",
                                            "/org/freedesktop/resolve1",
                                            "org.freedesktop.resolve1.Manager", "SetLinkDNS") >= 0;
  ok = ok && sd_bus_message_append(m, "i", ifindex) >= 0 &&
       sd_bus_message_open_container(m, 'a', "(iay)") >= 0 &&
       sd_bus_message_open_container(m, 'r', "iay") >= 0 &&
       sd_bus_message_append(m, "i", AF_INET) >= 0 &&
       sd_bus_message_append_array(m, 'y', &a, sizeof a) >= 0 &&
       sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0 &&
       sd_bus_call(bus, m, 0, nullptr, nullptr) >= 0;
  sd_bus_message_unref(m);
  ok = ok && sd_bus_call_method(bus, "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                                "org.freedesktop.resolve1.Manager", "SetLinkDomains", nullptr,
                                nullptr, "ia(sb)", ifindex, 1, domain.c_str(), 0) >= 0;
  sd_bus_flush_close_unref(bus);
  if (!ok) raise("cannot set the LAN link's DNS as NetworkManager would");
}

// The tunnel's link takes every lookup, whatever servers it is given: none of a fresh name
// per lookup reaches the LAN's server, while names under the LAN's own search domain still
// go there. The user's side (resolved, the LAN link and the tunnel's link) is one
// namespace; the two servers are in another, behind the links.
TEST(resolvedlab, EveryChoiceIsAnsweredByTheTunnelsServersOnlyAndTheLansDomainStaysLocal) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  realresolved resolved;
  if (!resolved.missing.empty()) GTEST_SKIP() << resolved.missing;
  labnamespace& user = resolved.ns();
  labnamespace servers("quorvinresolved", "resolvedlab", raise);
  const std::string u = user.name(), s = servers.name();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", "lan0", "netns", u, "type", "veth", "peer", "name", "lan1",
            "netns", s},
           {"ip", "link", "add", "tun0", "netns", u, "type", "veth", "peer", "name", "tun1",
            "netns", s},
           {"ip", "-n", u, "addr", "add", "192.0.2.1/24", "dev", "lan0"},
           {"ip", "-n", u, "addr", "add", "10.64.0.2/24", "dev", "tun0"},
           {"ip", "-n", s, "addr", "add", "192.0.2.254/24", "dev", "lan1"},
           {"ip", "-n", s, "addr", "add", "10.64.0.1/24", "dev", "tun1"},
           {"ip", "-n", s, "addr", "add", "10.64.0.3/24", "dev", "tun1"},
           {"ip", "-n", u, "link", "set", "lan0", "up"},
           {"ip", "-n", u, "link", "set", "tun0", "up"},
           {"ip", "-n", s, "link", "set", "lan1", "up"},
           {"ip", "-n", s, "link", "set", "tun1", "up"},
       }) {
    runlabcommand(args, raise);
  }
  std::unique_ptr<tinydns> lan, tunnel, tunnel2;
  {
    const netnsscope there(servers.fd(), raise);
    lan = std::make_unique<tinydns>("192.0.2.254", "198.18.0.1");
    tunnel = std::make_unique<tinydns>("10.64.0.1", "198.18.0.2");
    tunnel2 = std::make_unique<tinydns>("10.64.0.3", "198.18.0.2");
  }
  const std::string lananswer = "198.18.0.1", tunnelanswer = "198.18.0.2";
  int lanindex = 0;
  runinnetns(user.fd(), raise, [&] { lanindex = static_cast<int>(::if_nametoindex("lan0")); });
  managerlink(resolved.address(), lanindex, "192.0.2.254", "lan.example");
  int fresh = 0;
  const auto name = [&] { return "fresh" + std::to_string(++fresh) + ".example.com"; };
  // Before the tunnel: the LAN answers.
  ASSERT_EQ(lookup(resolved.address(), name()), lananswer) << "the lab's own resolution";

  linuxresolver r(resolved.address());
  struct choice {
    const char* what;
    std::vector<std::string> servers;
  };
  for (const choice& c : std::vector<choice>{{"the peer's server (keep)", {"10.64.0.1"}},
                                             {"a fixed pair", {"10.64.0.1", "10.64.0.3"}},
                                             {"a custom list", {"10.64.0.3"}}}) {
    SCOPED_TRACE(c.what);
    runinnetns(user.fd(), raise, [&] { r.takealllookups("tun0", c.servers); });
    const std::size_t lanseen = lan->asked().size();
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
      names.push_back(name());
      EXPECT_EQ(lookup(resolved.address(), names.back()), tunnelanswer) << names.back();
    }
    const auto leaked = lan->asked();
    for (std::size_t i = lanseen; i < leaked.size(); ++i) {
      for (const std::string& n : names) EXPECT_NE(leaked[i], n) << "the LAN's server was asked";
    }
    // The LAN's own names stay on the LAN.
    EXPECT_EQ(lookup(resolved.address(), "printer" + std::to_string(fresh) + ".lan.example"),
              lananswer);
  }
  // The link's end takes its settings with it: the LAN answers again.
  runinnetns(user.fd(), raise, [&] { r.revertlink("tun0"); });
  EXPECT_EQ(lookup(resolved.address(), name()), lananswer);
  EXPECT_FALSE(tunnel->asked().empty());
}

}  // namespace
}  // namespace quorvin
