// quorvin-helper run as its own process on a temporary socket.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backends/helperproxies/helperpinger.h"
#include "backends/helperproxies/helperroutetable.h"
#include "common/appfixture.h"
#include "delaylab/commands.h"
#include "helper/asuser.h"
#include "helper/runninghelper.h"
#include "helperlink/helperclient.h"
#include "routelab/routelab.h"

namespace quorvin {
namespace {

using testing::readall;
using testing::runninghelper;
using testing::servedgid;
using testing::serveduid;
using testing::tempdir;

// value() throws when the text does not parse as an address, which fails the calling test.
std::uint32_t ip(const std::string& dotted) {
  return ipv4value(dotted).value();
}

class helperdaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips instead of failing when the process is not root; helperinlab checks IsSkipped after
    // calling this.
    if (::geteuid() != 0) GTEST_SKIP() << "quorvin-helper runs as root; these tests are not";
  }
};

// Who connects: the ids a forked child takes before it asks.
struct peer {
  const char* name;
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  // Whether the helper must serve these ids; askas must then give 0, and 1 otherwise.
  bool admitted;
};

// 0: served; 1: refused with "refused"; 2: anything else.
int askas(const std::string& socket, const peer& p) {
  // The child takes the ids for good before it connects, so the helper sees that peer's
  // credentials. Exit code 3 means the ids could not be taken, and -1 means the child did not exit
  // normally.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(p.groups.size(), p.groups.data()) != 0 ||
        ::setresgid(p.gid, p.gid, p.gid) != 0 || ::setresuid(p.uid, p.uid, p.uid) != 0) {
      ::_exit(3);
    }
    int code = 2;
    // Any exception, such as a failed connection, leaves code at 2.
    try {
      helperclient c(socket, std::chrono::seconds(5));
      const helperanswer a = c.request("hello");
      code = a.ok ? 0 : (a.code == "refused" ? 1 : 2);
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(helperdaemon, ServesRootTheUserAndTheGroupsMembersAndRefusesEveryoneElse) {
  runninghelper helper;
  // The peers are asked one after another, each in its own child. The last one has the served
  // group's id only as its uid, and that must not count as membership.
  const std::vector<peer> peers{
      {"root", 0, 0, {}, true},
      {"the served user", serveduid, serveduid, {}, true},
      {"nobody", 65534, 65534, {}, false},
      {"a member by primary group", 5000, servedgid, {}, true},
      {"a member by supplementary group", 5000, 5000, {servedgid}, true},
      {"a member of other groups", 5000, 5000, {4301, 4302}, false},
      {"the served user's group id as uid", servedgid, 5000, {}, false},
  };
  for (const peer& p : peers) {
    EXPECT_EQ(askas(helper.socket(), p), p.admitted ? 0 : 1) << p.name;
  }
  EXPECT_NE(helper.log().find("refused uid=65534 pid="), std::string::npos) << helper.log();
  EXPECT_TRUE(helper.alive());
  helperclient root(helper.socket());
  EXPECT_TRUE(root.request("hello").ok);
}

// A running helper inside a lab namespace of its own, so that no write a fault lets
// through can reach this machine's table.
class helperinlab : public helperdaemon {
 protected:
  // Skips when the base class skipped or when no lab namespace can be made. Otherwise the helper
  // runs inside the lab, so its route writes land in the lab's table.
  void SetUp() override {
    helperdaemon::SetUp();
    if (IsSkipped()) return;
    if (const std::string why = routelab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    lab = std::make_unique<routelab>();
    helper = std::make_unique<runninghelper>(lab->name());
  }
  // The helper is reset before the lab, so it stops before its namespace is removed.
  void TearDown() override {
    helper.reset();
    lab.reset();
  }
  std::unique_ptr<routelab> lab;
  std::unique_ptr<runninghelper> helper;
};

struct badrequest {
  std::string line;
  std::string code;
};

TEST_F(helperinlab, RefusesMalformedRequestsAndCarriesOnServing) {
  const std::string route = "route-add dest=10.64.0.0 mask=255.255.255.0 ";
  // Each line pairs with the code it must get. Shape faults give malformed: case, underscores,
  // extra spaces, duplicate or repeated keys, raw control bytes, broken escapes, and dev given
  // with ifindex. Unknown names give unknown-verb or unknown-key, and absent required keys give
  // missing. Values that parse but are out of range give bad-value: an octet above 255, leading
  // zeros, a non-contiguous mask, host bits set under the mask, or a metric, type or ifindex
  // beyond its width.
  const std::vector<badrequest> table{
      {"", "malformed"},
      {"frobnicate", "unknown-verb"},
      {"ROUTE-LIST", "malformed"},
      {"route_list", "malformed"},
      {"route-list ", "malformed"},
      {"route-add  dest=10.64.0.0 mask=255.255.255.0", "malformed"},
      {"route-add dest=1.2.3 mask=255.255.255.0", "bad-value"},
      {"route-add dest=1.2.3.4.5 mask=255.255.255.0", "bad-value"},
      {"route-add dest=01.2.3.0 mask=255.255.255.0", "bad-value"},
      {"route-add dest=10.64.0.256 mask=255.255.255.0", "bad-value"},
      {"route-add dest=10.0.0.0 mask=255.0.255.0", "bad-value"},
      {"route-add dest=0.0.0.0 mask=0.255.255.255", "bad-value"},
      {"route-add dest=10.64.0.0 mask=255.255.255.1", "bad-value"},
      {"route-add dest=10.64.0.1 mask=255.255.255.0", "bad-value"},
      {"route-add dest=%2010.64.0.0 mask=255.255.255.0", "bad-value"},
      {route + "metric=99999999999999999999999", "bad-value"},
      {route + "metric=4294967296", "bad-value"},
      {route + "metric=-1", "bad-value"},
      {route + "metric=010", "bad-value"},
      {route + "ifindex=2147483648", "bad-value"},
      {route + "type=256", "bad-value"},
      {route + "nexthop=192.0.2", "bad-value"},
      {route + "dev=..", "bad-value"},
      {route + "dev=a%2Fb", "bad-value"},
      {route + "dev=qroute0qroute0q", "bad-value"},
      {route + "dev=qroute0 ifindex=2", "malformed"},
      {route + "colour=red", "unknown-key"},
      {route + "dest=10.64.0.0", "malformed"},
      {route + "metric", "malformed"},
      {"route-add mask=255.255.255.0", "missing"},
      {"route-delete dest=10.64.0.0", "missing"},
      {"echo", "missing"},
      {"echo host=localhost", "bad-value"},
      {"echo host=127.0.0.1 timeout=0", "bad-value"},
      {"echo host=127.0.0.1 timeout=10001", "bad-value"},
      {"echo host=127.0.0.1 ttl=0", "bad-value"},
      {"echo host=127.0.0.1 size=65508", "bad-value"},
      {"echo host=127.0.0.%", "malformed"},
      {"echo host=127.0.0.%3", "malformed"},
      {"echo host=127.0.0.%zz", "malformed"},
      {"echo host=127.0.0.1%00", "bad-value"},
      {std::string("echo host=127.0.0.1\0", 20), "malformed"},
      {"echo host=127.0.0.1\r", "malformed"},
      {"echo host=127.0.0.1 host=127.0.0.1", "malformed"},
      {"hello extra=1", "unknown-key"},
      {"route-list all=1", "unknown-key"},
  };
  for (const badrequest& b : table) {
    // A fresh client for each line, so a refusal that closes its connection cannot spill onto the
    // next line.
    helperclient c(helper->socket());
    const helperanswer a = c.requestline(b.line);
    EXPECT_FALSE(a.ok) << b.line;
    EXPECT_EQ(a.code, b.code) << b.line << ": " << a.text;
  }
  // None of them reached the table.
  const auto rows = helperroutetable(helper->socket()).forwardtable();
  ASSERT_TRUE(rows.has_value());
  // The count is still 2 after every bad route line, so none of them added a row.
  EXPECT_EQ(rows->size(), 2u);

  // The longest line is served; one byte more is refused and the connection closed.
  const std::string prefix = "hello pad=";
  {
    helperclient c(helper->socket());
    // A line of helpermaxline - 1 characters is read in full and refused only for its unknown key
    // pad; one character more gives too-long.
    const helperanswer a =
        c.requestline(prefix + std::string(helpermaxline - 1 - prefix.size(), 'x'));
    EXPECT_EQ(a.code, "unknown-key");
    const helperanswer b = c.requestline(prefix + std::string(helpermaxline - prefix.size(), 'x'));
    EXPECT_EQ(b.code, "too-long");
    // The helper closed that connection; the client's next request goes out on a new one.
    EXPECT_TRUE(c.request("hello").ok);
  }
  {
    helperclient c(helper->socket());
    // Far past the limit, 100000 bytes still get a too-long answer rather than a silent drop.
    EXPECT_EQ(c.requestline(std::string(100000, 'a')).code, "too-long");
  }
  {
    // The refusal is the last thing on its connection: after it, the helper's end is closed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, helper->socket().c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    const std::string line = prefix + std::string(helpermaxline - prefix.size(), 'x') + "\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    // The 5 s receive timeout keeps the loop from hanging if the helper leaves the connection
    // open. recv then fails with EAGAIN, which the check below does not accept.
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<size_t>(n));
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    // A close with the rest of the long line unread reaches this end as a reset.
    EXPECT_TRUE(n == 0 || error == ECONNRESET) << "the connection stayed open: " << std::strerror(error);
    // rfind at position 0 checks that the reply starts with error too-long.
    EXPECT_EQ(got.rfind("error too-long", 0), 0u) << got;
  }
  EXPECT_TRUE(helper->alive());
  helperclient after(helper->socket());
  EXPECT_TRUE(after.request("hello").ok);
  EXPECT_TRUE(after.request("route-list").ok);
  // The log names the refusals without repeating what was sent.
  const std::string log = helper->log();
  EXPECT_NE(log.find("unknown-verb"), std::string::npos) << log;
  EXPECT_NE(log.find("too-long"), std::string::npos) << log;
  EXPECT_EQ(log.find("frobnicate"), std::string::npos) << log;
  EXPECT_EQ(log.find("10.64.0.256"), std::string::npos) << log;
}

// An open connection to the socket that sends `text` and then nothing.
class silentpeer {
 public:
  // Connects and sends text at once; connected is false if either step fails. An empty text sends
  // nothing, yet still counts as connected when connect succeeds.
  silentpeer(const std::string& path, const std::string& text) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ =
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // The descriptor is closed only here, so the connection stays open and silent for the peer's
  // whole life.
  ~silentpeer() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(helperdaemon, ASilentClientDoesNotHoldUpAnother) {
  runninghelper helper;
  silentpeer quiet(helper.socket(), "");
  // quiet sends nothing and halfway sends part of a verb with no newline; both stay open while c
  // asks.
  silentpeer halfway(helper.socket(), "route-li");
  ASSERT_TRUE(quiet.connected());
  ASSERT_TRUE(halfway.connected());
  // Well within the helper's time-out for the silent ones.
  helperclient c(helper.socket(), std::chrono::seconds(3));
  const helperanswer a = c.request("hello");
  EXPECT_TRUE(a.ok);
  // A protocol field of 1 shows that the answer is the full hello reply.
  EXPECT_EQ(*helperfield(a.fields, "protocol"), "1");
}

// A user's route writes as another member, NetworkManager and the kernel see them.
TEST_F(helperinlab, ARowIsItsWritersOwnListedToThemAloneAndNeverInTheMainTable) {
  // Every IPv4 route in all tables plus the policy rules, read inside the lab namespace; comparing
  // this with before shows whether a request reached the kernel.
  const auto kernel = [&] {
    return runcommand({"ip", "-n", lab->name(), "-4", "route", "show", "table", "all"}).output +
           runcommand({"ip", "-n", lab->name(), "rule"}).output;
  };
  const std::string before = kernel();
  helperroutetable table(helper->socket());
  ipforwardrow row;
  row.dwForwardDest = ip("10.64.3.0");
  row.dwForwardMask = ip("255.255.255.0");
  row.dwForwardNextHop = ip(routelab::gateway);
  row.dwForwardIfIndex = static_cast<std::uint32_t>(lab->deviceindex());
  row.dwForwardMetric1 = 7;
  ASSERT_EQ(table.createroute(row), 0);
  // Creating the same row a second time gives EEXIST instead of adding a duplicate.
  EXPECT_EQ(table.createroute(row), EEXIST);
  // Kept for the writer's tunnel: nothing reaches the kernel before a dial holds it.
  EXPECT_EQ(kernel(), before);

  // Listed back to its writer among the main table's rows, in the table's order.
  const auto rows = table.forwardtable();
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(std::is_sorted(rows->begin(), rows->end(), forwardrowless));
  const auto mine = std::find_if(rows->begin(), rows->end(), [&](const ipforwardrow& r) {
    return r.dwForwardDest == row.dwForwardDest;
  });
  ASSERT_NE(mine, rows->end());
  EXPECT_EQ(mine->dwForwardMask, row.dwForwardMask);
  EXPECT_EQ(mine->dwForwardNextHop, row.dwForwardNextHop);
  EXPECT_EQ(ipv4text(rows->front().dwForwardNextHop), routelab::gateway);

  // What another member may do: nothing to rows not their own.
  struct attempt {
    const char* name;
    std::string verb;
    helperfields fields;
    std::string result;  // the result field, or the refusal's code
  };
  const std::string gw = routelab::gateway;
  // Deleting a row that is not the caller's is accepted as a request but answered with EPERM in
  // its result field, not with a refusal code.
  const std::vector<attempt> attempts{
      {"root's row", "route-delete",
       {{"dest", "10.64.3.0"}, {"mask", "255.255.255.0"}, {"nexthop", gw}},
       std::to_string(EPERM)},
      {"NetworkManager's default route", "route-delete",
       {{"dest", "0.0.0.0"}, {"mask", "0.0.0.0"}, {"nexthop", gw}},
       std::to_string(EPERM)},
      {"the kernel's connected route", "route-delete",
       {{"dest", "192.0.2.0"}, {"mask", "255.255.255.0"}},
       std::to_string(EPERM)},
      {"a row of its own", "route-add",
       {{"dest", "0.0.0.0"}, {"mask", "128.0.0.0"}, {"nexthop", "192.0.2.77"}},
       "0"},
      {"a row of its own again", "route-delete",
       {{"dest", "0.0.0.0"}, {"mask", "128.0.0.0"}},
       "0"},
      {"the main table's listing", "route-list", {}, "ok"},
  };
  for (const attempt& a : attempts) {
    // asuser forks and takes the served ids for good with no supplementary groups, so the helper
    // sees a member other than root. A throw inside the lambda comes back as threw: text and fails
    // the comparison.
    const std::string got = testing::asuser(serveduid, servedgid, {}, [&]() -> std::string {
      helperclient c(helper->socket());
      const helperanswer answer = c.request(a.verb, a.fields);
      if (!answer.ok) return answer.code;
      if (const std::string* r = helperfield(answer.fields, "result")) return *r;
      // The listing: the member must not see root's row.
      for (const helperrequest& r : answer.rows)
        if (*helperfield(r.fields, "dest") == "10.64.3.0") return "sees root's row";
      return "ok";
    });
    EXPECT_EQ(got, a.result) << a.name;
  }
  EXPECT_EQ(kernel(), before);

  // The writer removes its own row; a second time there is none.
  ASSERT_EQ(table.deleteroute(row), 0);
  // The second delete reports EPERM, the same result another member gets for a row that is not
  // theirs.
  EXPECT_EQ(table.deleteroute(row), EPERM);
  EXPECT_EQ(kernel(), before);

  // The gateway the lab's neighbour table knows, with its hardware address.
  const auto arp = table.arpcache();
  ASSERT_TRUE(arp.has_value());
  bool gateway = false;
  for (const auto& n : *arp) {
    if (n.dwAddr == ip(routelab::gateway)) {
      gateway = true;
      EXPECT_EQ(n.dwPhysAddrLen, 6u);
      EXPECT_EQ(n.bPhysAddr[0], 0x02);
      EXPECT_EQ(n.bPhysAddr[5], 0xfe);
    }
  }
  EXPECT_TRUE(gateway);

  // By interface name.
  helperclient c(helper->socket());
  // dev names the interface in place of ifindex; the table above refuses a request that gives
  // both.
  const helperanswer a = c.request("route-add", {{"dest", "10.65.0.0"},
                                                 {"mask", "255.255.0.0"},
                                                 {"nexthop", routelab::gateway},
                                                 {"dev", routelab::device}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(*helperfield(a.fields, "result"), "0");
  // An interface name that does not exist is a bad-value refusal rather than an error result.
  EXPECT_EQ(c.request("route-add",
                      {{"dest", "10.66.0.0"}, {"mask", "255.255.0.0"}, {"dev", "nosuchdev0"}})
                .code,
            "bad-value");
}

TEST_F(helperinlab, EchoesThroughTheHelper) {
  helperpinger echo(helper->socket());
  // An empty text means the helper was reached and echo is available.
  EXPECT_EQ(echo.unavailable(), "");
  echorequest r;
  r.host = "127.0.0.1";
  r.timeoutms = 2000;
  EXPECT_EQ(echo.echo(r).what, echoresult::outcome::replied);
  // On the lab's link nothing answers.
  r.host = "192.0.2.77";
  r.timeoutms = 300;
  EXPECT_EQ(echo.echo(r).what, echoresult::outcome::timedout);
  // Names under .invalid never resolve, so the outcome is unresolved rather than a timeout.
  r.host = "no.such.host.invalid";
  EXPECT_EQ(echo.echo(r).what, echoresult::outcome::unresolved);
}

TEST_F(helperdaemon, WithoutTheHelperEchoFailsAndSaysHowToStartIt) {
  tempdir dir;
  // Still running as root, but pointed at a socket path nothing listens on.
  helperpinger echo((dir.path() / "none.sock").string());
  echorequest r;
  r.host = "127.0.0.1";
  EXPECT_EQ(echo.echo(r).what, echoresult::outcome::failed);
  EXPECT_NE(echo.unavailable().find("quorvin-helper"), std::string::npos);
  helperroutetable table((dir.path() / "none.sock").string());
  EXPECT_FALSE(table.forwardtable().has_value());
  ipforwardrow row;
  row.dwForwardDest = ip("10.64.0.0");
  row.dwForwardMask = ip("255.255.255.0");
  const std::vector<ipforwardrow> rows{row, row};
  // createroutes answers one result for each row, so two identical rows give two ENOENT entries
  // rather than one.
  EXPECT_EQ(table.createroutes(rows), (std::vector<int>{ENOENT, ENOENT}));
}

}  // namespace
}  // namespace quorvin
