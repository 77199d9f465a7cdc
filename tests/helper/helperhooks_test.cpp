// The link hooks pppd runs, reporting to quorvin-helper, and the host route to the server
// a dial keeps while it lasts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/appfixture.h"
#include "delaylab/commands.h"
#include "helper/asuser.h"
#include "helper/dialfixture.h"
#include "helper/helperdialer.h"
#include "helper/helperservice.h"
#include "helper/tunnelrouting.h"
#include "kernel/linuxroutetable.h"
#include "routelab/routelab.h"

namespace quorvin {
namespace {

using namespace testing;

// Runs `verb` with `fields` as the peer `uid`; the answer's code, "ok", or "<none>".
std::string askas(const std::string& socket, uid_t uid, const std::string& verb,
                  const helperfields& fields) {
  const std::string got = asuser(uid, uid, inheritedgroups(), [&]() -> std::string {
    helperclient c(socket, std::chrono::seconds(5));
    const helperanswer a = c.request(verb, fields);
    return a.ok ? "ok" : a.code;
  });
  return got.rfind("threw: ", 0) == 0 ? "<none>" : got;
}

// Runs a hook program as pppd would, with `args` after its name; its exit status.
int runhook(const std::string& program, std::vector<std::string> args,
            const std::vector<std::string>& environment = {}) {
  args.insert(args.begin(), program);
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class helperhooks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "quorvin-helper runs as root; these tests are not";
    record = (scratch.path() / "record").string();
  }
  tempdir scratch;
  std::string record;
};

TEST_F(helperhooks, IpUpBringsTheLinkUpAndIpDownEndsIt) {
  auto helper = dialhelper({"Connect: ppp0 <--> /dev/pts/9",
                            "lo 10.64.0.2 10.64.0.1 10.64.0.53 10.64.0.54", true, "1234 5678 42"},
                           record);
  helperclient c(helper->socket());
  ASSERT_TRUE(c.request("dial", dialfields()).ok);
  const helperanswer up = settled(c);
  ASSERT_EQ(field(up, "state"), "up") << helper->log();
  EXPECT_EQ(field(up, "ifname"), "lo");
  EXPECT_EQ(field(up, "local"), "10.64.0.2");
  EXPECT_EQ(field(up, "remote"), "10.64.0.1");
  EXPECT_EQ(field(up, "dns1"), "10.64.0.53");
  EXPECT_EQ(field(up, "dns2"), "10.64.0.54");

  // pppd was told the hooks and a word of the helper's: a fresh token and the socket.
  const std::string given = readall(record);
  EXPECT_NE(given.find("value-ip-up-script " + std::to_string(ipuphook.size()) + ":" + ipuphook),
            std::string::npos)
      << given;
  EXPECT_NE(
      given.find("value-ip-down-script " + std::to_string(ipdownhook.size()) + ":" + ipdownhook),
      std::string::npos)
      << given;
  const std::string ipparam = ipparamof(record);
  EXPECT_EQ(ipparam.size(), 32 + 1 + helper->socket().size()) << ipparam;
  EXPECT_EQ(ipparam.substr(32), ":" + helper->socket());
  EXPECT_EQ(tokenof(record).find_first_not_of("0123456789abcdef"), std::string::npos);

  // pppd hangs up the link by itself: its ip-down ends the dial, with its counters.
  const pid_t pid = startedpid(helper->log());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  const helperanswer down = settled(c, "up");
  EXPECT_EQ(field(down, "state"), "ended") << helper->log();
  EXPECT_EQ(field(down, "code"), "619");
  EXPECT_EQ(field(down, "sent"), "1234");
  EXPECT_EQ(field(down, "received"), "5678");
  EXPECT_EQ(field(down, "time"), "42");
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(helper->log().find("refused"), std::string::npos) << helper->log();
}

TEST_F(helperhooks, EachDialHasItsOwnToken) {
  auto helper = dialhelper({"", "", false, "", 19}, record);
  helperclient c(helper->socket());
  ASSERT_TRUE(c.request("dial", dialfields()).ok);
  ASSERT_EQ(field(settled(c), "state"), "ended");
  const std::string first = tokenof(record);
  ASSERT_TRUE(c.request("dial", dialfields()).ok);
  ASSERT_EQ(field(settled(c), "state"), "ended");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(tokenof(record), first);
}

// The pid written into `folder`/`name`, once it is there.
pid_t pidfile(const std::filesystem::path& folder, const std::string& name) {
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(folder / name)) return std::stoi(readall(folder / name));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return -1;
}

// Whether `pid` has ended: gone, or a zombie its new parent has not reaped yet.
bool ended(pid_t pid) {
  if (gone(pid)) return true;
  const std::string stat = readall("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

// Waits until `pid` has ended (or the tries run out).
bool ends(pid_t pid) {
  for (int i = 0; i < 200 && !ended(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return ended(pid);
}

TEST_F(helperhooks, AHangUpKillsItsOwnDialsProcessesAndNoOtherDials) {
  // Two members dial one server in turn; each pppd ignores SIGTERM and has a pptp that
  // does, and the first one's started the call manager the next dial uses: in that
  // pppd's process group, but no process of that dial once it has left its parent.
  const std::filesystem::path kids = scratch.path() / "kids";
  std::filesystem::create_directory(kids);
  envvar ignore("FAKEPPPD_IGNORETERM", "1");
  envvar children("FAKEPPPD_CHILDREN", kids.c_str());
  auto helper = dialhelper({"", "", true, "", 0}, record);
  constexpr uid_t first = serveduid;
  constexpr uid_t second = servedgid;  // a member by its primary group
  ASSERT_EQ(askas(helper->socket(), first, "dial", dialfields()), "ok");
  const pid_t firstpppd = startedpid(helper->log());
  const pid_t manager = pidfile(kids, "manager");
  const pid_t firstpptp = pidfile(kids, "pptp." + std::to_string(firstpppd));
  ASSERT_GT(firstpppd, 0);
  ASSERT_GT(manager, 0);
  ASSERT_GT(firstpptp, 0);
  ASSERT_EQ(::getpgid(manager), firstpppd);

  EXPECT_EQ(askas(helper->socket(), first, "hangup", {}), "ok");
  EXPECT_TRUE(ends(firstpppd));
  EXPECT_TRUE(ends(firstpptp));
  // What the next dial stands on is untouched.
  EXPECT_FALSE(ended(manager));

  ASSERT_EQ(askas(helper->socket(), second, "dial", dialfields()), "ok");
  const pid_t secondpppd = startedpid(helper->log());
  const pid_t secondpptp = pidfile(kids, "pptp." + std::to_string(secondpppd));
  ASSERT_GT(secondpptp, 0);
  ASSERT_NE(firstpppd, secondpppd);
  EXPECT_EQ(askas(helper->socket(), second, "hangup", {}), "ok");
  EXPECT_TRUE(ends(secondpppd));
  EXPECT_TRUE(ends(secondpptp));
  EXPECT_FALSE(ended(manager));
  // The test's own leftover: the manager no dial ends.
  if (!ended(manager)) ::kill(manager, SIGKILL);
}

struct badhook {
  const char* name;
  std::string verb;
  helperfields fields;
  std::string code;
};

TEST_F(helperhooks, ReportsFromOthersWithWrongTokensOrMalformedValuesAreRefused) {
  auto helper = dialhelper({"", "", true, "", 0}, record);
  helperclient c(helper->socket());
  ASSERT_TRUE(c.request("dial", dialfields()).ok);
  const std::string token = tokenof(record);
  ASSERT_EQ(token.size(), 32u) << readall(record);
  const std::string other = token.substr(1) + (token[0] == 'a' ? "b" : "a");
  auto up = [&](const std::string& key, const std::string& value) {
    helperfields f{
        {"token", token}, {"ifname", "ppp0"}, {"local", "10.64.0.2"}, {"remote", "10.64.0.1"}};
    bool set = false;
    for (auto& kv : f) {
      if (kv.first == key) {
        kv.second = value;
        set = true;
      }
    }
    if (!set) f.emplace_back(key, value);
    return f;
  };
  auto without = [&](const std::string& key) {
    helperfields f = up("dns1", "10.64.0.53");
    std::erase_if(f, [&](const auto& kv) { return kv.first == key; });
    return f;
  };
  const std::vector<badhook> cases{
      {"another token", "link-up", up("token", other), "bad-value"},
      {"an upper-case token", "link-up", up("token", "A" + token.substr(1)), "bad-value"},
      {"a short token", "link-up", up("token", token.substr(1)), "bad-value"},
      {"no token", "link-up", without("token"), "missing"},
      {"no local address", "link-up", without("local"), "missing"},
      {"no interface", "link-down", {{"token", token}}, "missing"},
      {"a slash in the interface", "link-up", up("ifname", "ppp0/.."), "bad-value"},
      {"a 16-byte interface", "link-up", up("ifname", "ppp0123456789abc"), "bad-value"},
      {"a local address out of range", "link-up", up("local", "10.64.0.256"), "bad-value"},
      {"a short remote address", "link-up", up("remote", "10.64.1"), "bad-value"},
      {"a DNS name", "link-up", up("dns1", "dns.example"), "bad-value"},
      {"a key pppd does not give", "link-up", up("speed", "0"), "unknown-key"},
      {"negative bytes",
       "link-down",
       {{"token", token}, {"ifname", "ppp0"}, {"sent", "-1"}},
       "bad-value"},
      {"a time past 32 bits",
       "link-down",
       {{"token", token}, {"ifname", "ppp0"}, {"time", "4294967296"}},
       "bad-value"},
  };
  for (const badhook& b : cases) {
    const helperanswer a = c.request(b.verb, b.fields);
    EXPECT_FALSE(a.ok) << b.name;
    EXPECT_EQ(a.code, b.code) << b.name << ": " << a.text;
    EXPECT_EQ(field(c.request("dial-status"), "state"), "dialling") << b.name;
  }
  // The served user may dial, not report its link, even with the right token.
  EXPECT_EQ(askas(helper->socket(), serveduid, "link-up", up("token", token)), "forbidden");
  EXPECT_EQ(askas(helper->socket(), serveduid, "link-down", {{"token", token}, {"ifname", "lo"}}),
            "forbidden");
  EXPECT_EQ(field(c.request("dial-status"), "state"), "dialling");
  // The hook program itself refuses to go on without a token and passes the helper's
  // refusal on.
  const std::string ipparam = ipparamof(record);
  EXPECT_EQ(runhook(ipuphook,
                    {"ppp0", "/dev/pts/9", "0", "10.64.0.2", "10.64.0.1", "x" + ipparam.substr(1)}),
            1);
  EXPECT_EQ(runhook(ipuphook, {"ppp0", "/dev/pts/9", "0", "10.64.0.999", "10.64.0.1", ipparam}), 1);
  EXPECT_EQ(field(c.request("dial-status"), "state"), "dialling");

  EXPECT_TRUE(helper->alive());
  const std::string log = helper->log();
  EXPECT_NE(log.find("refused uid=0 pid="), std::string::npos) << log;
  EXPECT_NE(log.find("verb=link-up: bad-value"), std::string::npos) << log;
  EXPECT_NE(log.find("verb=link-down: missing"), std::string::npos) << log;
  EXPECT_NE(log.find("refused uid=" + std::to_string(serveduid)), std::string::npos) << log;
  EXPECT_NE(log.find("verb=link-up: forbidden"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(log.find("10.64.0.256"), std::string::npos) << log;

  // After all of that the hook as pppd runs it still brings the link up.
  EXPECT_EQ(runhook(ipuphook, {"lo", "/dev/pts/9", "0", "10.64.0.2", "10.64.0.1", ipparam},
                    {"DNS1=10.64.0.53"}),
            0)
      << helper->log();
  const helperanswer a = c.request("dial-status");
  EXPECT_EQ(field(a, "state"), "up");
  EXPECT_EQ(field(a, "dns1"), "10.64.0.53");
}

// The tunnel's routing, in a lab namespace whose default route goes through
// `routelab::gateway` on `routelab::device`; the stand-in link comes up on `lo`.
class tunnelroutes : public helperhooks {
 protected:
  void SetUp() override {
    helperhooks::SetUp();
    if (IsSkipped()) return;
    if (const std::string why = routelab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    lab = std::make_unique<routelab>();
  }
  void TearDown() override { lab.reset(); }

  std::string ip(std::vector<std::string> args) const {
    args.insert(args.begin(), {"ip", "-n", lab->name()});
    return runcommand(args).output;
  }
  // Every rule and IPv4 route of the lab, as a test compares before and after. The helper
  // writes no IPv6 route, and the lab's fresh links still gain link-local ones.
  std::string snapshot() const {
    return ip({"rule"}) + ip({"-4", "route", "show", "table", "all"}) + ip({"-6", "rule"});
  }
  std::string get(const std::string& address) const { return ip({"-4", "route", "get", address}); }

  static constexpr const char* offlink = "203.0.113.9";
  const std::string through = "via 192.0.2.254 dev qroute0";
  std::unique_ptr<routelab> lab;
};

// How a dial ends, done to a helper whose dial is up (or given up).
struct ending {
  const char* name;
  scenario play;
  std::function<void(std::unique_ptr<runninghelper>&, helperclient&)> end;
};

TEST_F(tunnelroutes, TheServerStaysOutsideTheTunnelAndEveryEndLeavesTheTablesAsTheyWere) {
  // Someone else's host route to the server, which must stay.
  ASSERT_EQ(runcommand({"ip", "-n", lab->name(), "route", "add", std::string(offlink) + "/32",
                        "via", routelab::gateway, "dev", routelab::device, "metric", "5"})
                .exitcode,
            0);
  const std::string before = snapshot();
  const scenario upandwait{"", uplink, true, "", 0};
  const std::vector<ending> endings{
      {"hang-up", upandwait,
       [](auto&, helperclient& c) { EXPECT_EQ(field(c.request("hangup"), "code"), "619"); }},
      {"pppd hangs up", upandwait,
       [](auto& helper, helperclient& c) {
         ASSERT_EQ(::kill(startedpid(helper->log()), SIGHUP), 0);
         EXPECT_EQ(field(settled(c, "up"), "code"), "619");
       }},
      {"the helper stops", upandwait, [](auto& helper, helperclient&) { helper.reset(); }},
      {"the helper is killed and started again", upandwait,
       [](auto& helper, helperclient&) { helper->restart(); }},
      {"authentication fails",
       {"MS-CHAP authentication failed: E=691", "", false, "", 19},
       [](auto&, helperclient& c) { EXPECT_EQ(field(settled(c), "code"), "691"); }},
  };
  for (const ending& e : endings) {
    SCOPED_TRACE(e.name);
    auto helper = dialhelper(e.play, record, lab->name());
    helperclient c(helper->socket());
    ASSERT_TRUE(c.request("dial", dialfields(secret, "198.51.100.10")).ok);
    if (e.play.hang) {
      // Before pptp sends a packet the server already leaves by the LAN's gateway.
      EXPECT_NE(ip({"route", "show", "table", "20800"}).find("throw 198.51.100.10"),
                std::string::npos);
      ASSERT_EQ(field(settled(c), "state"), "up") << helper->log();
      EXPECT_NE(get("198.51.100.10").find(through), std::string::npos) << get("198.51.100.10");
      EXPECT_NE(get("198.18.7.7").find("dev lo table 20800"), std::string::npos)
          << get("198.18.7.7");
      EXPECT_NE(get("192.0.2.9").find("dev qroute0"), std::string::npos) << get("192.0.2.9");
      // NetworkManager's table is not written.
      EXPECT_EQ(ip({"route", "show", "table", "main", "proto", "113"}), "");
    }
    e.end(helper, c);
    EXPECT_EQ(snapshot(), before) << helper->log();
  }
}

TEST_F(tunnelroutes, AnotherUsersDialIsRefusedWhileOneHoldsTheTunnel) {
  const scenario upandwait{"", uplink, true, "", 0};
  auto helper = dialhelper(upandwait, record, lab->name());
  helperclient root(helper->socket());
  ASSERT_TRUE(root.request("dial", dialfields(secret, offlink)).ok);
  ASSERT_EQ(field(settled(root), "state"), "up");
  const auto dialas = [&](bool hangup) {
    return asuser(serveduid, servedgid, {}, [&]() -> std::string {
      helperclient other(helper->socket());
      const helperanswer a = other.request("dial", dialfields(secret, offlink));
      if (hangup) other.request("hangup");
      return a.ok ? "ok" : a.code + " " + a.text;
    });
  };
  const std::string refused = dialas(false);
  EXPECT_EQ(refused.rfind("tunnel-busy another user", 0), 0u) << refused;
  // Once the first ends, the other may dial.
  root.request("hangup");
  EXPECT_EQ(dialas(true), "ok");
}

TEST_F(tunnelroutes, AClientKilledWithSignal9TakesItsDialAndTunnelWithIt) {
  const std::string before = snapshot();
  const scenario upandwait{"", uplink, true, "", 0};
  auto helper = dialhelper(upandwait, record, lab->name());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t client = ::fork();
  if (client == 0) {
    ::close(ready[0]);
    helperclient c(helper->socket());
    const bool ok = c.request("dial", dialfields(secret, offlink)).ok;
    [[maybe_unused]] auto n = ::write(ready[1], ok ? "y" : "n", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char dialled = 0;
  ASSERT_EQ(::read(ready[0], &dialled, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(dialled, 'y');
  // The same user asks from here.
  helperclient c(helper->socket());
  EXPECT_EQ(field(settled(c), "state"), "up") << helper->log();
  EXPECT_NE(ip({"rule"}).find("20801"), std::string::npos);
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  EXPECT_EQ(field(settled(c, "up"), "state"), "ended") << helper->log();
  EXPECT_EQ(snapshot(), before) << helper->log();
  EXPECT_NE(helper->log().find("the client that dialled for uid=0 has ended"), std::string::npos);
}

// The watchdog's end on the test's clock, the dialer working inside the lab.
TEST_F(tunnelroutes, GoWhenTheWatchdogEndsTheDial) {
  envvar r("FAKEPPPD_RECORD", record.c_str());
  envvar h("FAKEPPPD_HANG", "1");
  const std::string before = snapshot();
  {
    auto inside = lab->enter();
    linuxroutetable routes;
    tunnelrouting tunnel(routes, [](const std::string&) {});
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    dialerconfig config;
    config.pppd = fakepppd;
    config.folder = (scratch.path() / "ppp").string();
    config.watcher = false;
    config.now = [&now] { return now; };
    config.ipup = ipuphook;
    config.ipdown = ipdownhook;
    config.tunnel = &tunnel;
    helperdialer dialer(config);
    helperfields fields = dialfields(secret, offlink);
    ASSERT_FALSE(dialer.dial(7, fields).refused);
    EXPECT_NE(get(offlink).find(through), std::string::npos);
    EXPECT_NE(ip({"route", "show", "table", "20800"}), "");
    now += dialwatchdog;
    dialer.refreshall();
    EXPECT_EQ(dialer.status(7).lines.at(0), "ok state=ended code=800");
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
}  // namespace quorvin
