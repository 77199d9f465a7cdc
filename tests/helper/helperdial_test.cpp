// Dialling through quorvin-helper with the stand-in pppd.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backends/helperproxies/helperdialup.h"
#include "backends/sim/simnetwork.h"
#include "common/appfixture.h"
#include "dialer/l2tpprep.h"
#include "helper/dialfixture.h"
#include "helper/helperdialer.h"
#include "helper/helperservice.h"
#include "helper/pppdrun.h"
#include "helper/runninghelper.h"
#include "helperlink/helperclient.h"
#include "testprograms.h"

namespace quorvin {
namespace {

using namespace testing;

class helperdial : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "quorvin-helper runs as root; these tests are not";
  }
  // A helper dialling with the stand-in, which plays `log`, brings the link up through
  // the hook when `up`, then hangs or exits `exit`.
  std::unique_ptr<runninghelper> start(const std::string& log, bool hang, int exit = 0,
                                       bool up = true) {
    record_ = (scratch_.path() / "record").string();
    return dialhelper({log, up ? uplink : "", hang, "", exit}, record_);
  }
  tempdir scratch_;
  std::string record_;
};

TEST_F(helperdial, ALinkThatComesUpReportsItsAddressesAndCountersAndHangsUp) {
  auto helper = start("Connect: ppp0 <--> /dev/pts/9", true);
  helperclient c(helper->socket());
  helperfields fields = dialfields();
  // The first answer comes back before pppd settles, so it reports "dialling"; `settled` then
  // waits for the final state.
  const helperanswer dialled = c.request("dial", fields);
  ASSERT_TRUE(dialled.ok) << dialled.text;
  EXPECT_EQ(field(dialled, "state"), "dialling");

  const helperanswer up = settled(c);
  ASSERT_EQ(field(up, "state"), "up") << helper->log();
  EXPECT_EQ(field(up, "ifname"), "lo");
  EXPECT_EQ(field(up, "local"), "10.64.0.2");
  EXPECT_EQ(field(up, "remote"), "10.64.0.1");
  EXPECT_EQ(field(up, "dns1"), "10.64.0.53");
  EXPECT_EQ(field(up, "dns2"), "<none>");

  const helperanswer stats = c.request("dial-stats");
  ASSERT_TRUE(stats.ok) << stats.text;
  // Only checks that each counter parses as a number from 0 up to a tenth of the largest 64-bit
  // value; the exact counts depend on traffic over `lo`.
  EXPECT_TRUE(helpernumber(field(stats, "sent"), 0, ~0ull / 10));
  EXPECT_TRUE(helpernumber(field(stats, "received"), 0, ~0ull / 10));

  // One dial at a time.
  const helperanswer again = c.request("dial", dialfields());
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.code, "in-use");

  // The secret reached pppd on its descriptor, and nowhere else this test can see.
  const pid_t pid = startedpid(helper->log());
  ASSERT_GT(pid, 0) << helper->log();
  const auto record = testing::readall(record_);
  EXPECT_NE(record.find("password " + std::to_string(secret.size()) + ":" + secret),
            std::string::npos);
  const std::string cmdline = readall("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(cmdline.find(fakepppd), std::string::npos);
  EXPECT_EQ(cmdline.find(secret), std::string::npos);
  const std::filesystem::path options = helper->folder() / "ppp";
  // While the dial is live exactly one options file exists under the helper's ppp folder. It names
  // the user but must hold no fragment of the password.
  ASSERT_EQ(countfiles(options), 1u);
  const std::string written = filesin(options);
  EXPECT_NE(written.find("alice"), std::string::npos);
  EXPECT_EQ(written.find("s3cr"), std::string::npos);

  const helperanswer down = c.request("hangup");
  ASSERT_TRUE(down.ok) << down.text;
  EXPECT_EQ(field(down, "state"), "ended");
  // Any ended dial keeps its code, so a later dial-status still says "ended". dial-stats is
  // refused once the link is gone.
  EXPECT_EQ(field(down, "code"), "619");  // a link that was up was lost
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(countfiles(options), 0u);
  EXPECT_EQ(field(c.request("dial-status"), "state"), "ended");
  EXPECT_FALSE(c.request("dial-stats").ok);
  EXPECT_EQ(helper->log().find("s3cr"), std::string::npos) << helper->log();
}

struct failure {
  const char* name;
  std::string log;
  int exit;
  int code;
};

TEST_F(helperdial, ADialThatFailsEndsWithTheCodeOfItsExitAndLog) {
  const std::vector<failure> cases{
      {"authentication refused", "MS-CHAP authentication failed: E=691", 19, 691},
      {"authentication refused, then hung up", "MS-CHAP authentication failed", 16, 691},
      {"pptp cannot reach the server", "Script pptp finished (pid 7), status = 0x1", 8, 800},
      {"negotiation failed", "LCP: timeout sending Config-Requests", 10, 734},
  };
  for (const failure& f : cases) {
    auto helper = start(f.log, false, f.exit, false);
    helperclient c(helper->socket());
    ASSERT_TRUE(c.request("dial", dialfields()).ok) << f.name;
    const helperanswer a = settled(c);
    EXPECT_EQ(field(a, "state"), "ended") << f.name;
    EXPECT_EQ(field(a, "code"), std::to_string(f.code)) << f.name;
    // The options file is removed when a dial ends in failure, just as after a hangup.
    EXPECT_EQ(countfiles(helper->folder() / "ppp"), 0u) << f.name;
    // An ended dial makes way for the next.
    EXPECT_TRUE(c.request("dial", dialfields()).ok) << f.name;
  }
}

TEST_F(helperdial, MalformedDialsAreRefusedWithoutTheirValuesAndTheHelperCarriesOn) {
  auto helper = start("Connect: ppp0 <--> /dev/pts/9", true);
  // A 300-character password made of 'q'. Searching replies and the log for "qqqq" shows that a
  // refusal never echoes the value it refused.
  const std::string longsecret(300, 'q');
  struct bad {
    const char* name;
    helperfields fields;
    std::string code;
  };
  // Copies the good dial fields with every entry for `key` removed, so the dial fails with
  // "missing".
  auto without = [](const std::string& key) {
    helperfields f = dialfields();
    std::erase_if(f, [&](const auto& kv) { return kv.first == key; });
    return f;
  };
  // Copies the good dial fields with the value of `key` replaced. The key stays, so the check is
  // on the value alone.
  auto with = [](const std::string& key, const std::string& value) {
    helperfields f = dialfields();
    for (auto& kv : f)
      if (kv.first == key) kv.second = value;
    return f;
  };
  // A well-formed dial plus a key the dial verb does not accept, which gives "unknown-key".
  helperfields extra = dialfields();
  extra.emplace_back("phone", "1");
  const std::vector<bad> cases{
      {"no password", without("password"), "missing"},
      {"no server", without("server"), "missing"},
      {"a server name", with("server", "vpn.example.com"), "bad-value"},
      {"a broadcast server", with("server", "255.255.255.255"), "bad-value"},
      {"a line break in the user", with("user", "al\nice"), "bad-value"},
      {"a DEL in the entry", with("entry", "e\x7f"), "bad-value"},
      {"encryption out of range", with("encryption", "4"), "bad-value"},
      {"options not a number", with("options", "-1"), "bad-value"},
      {"a password pppd would cut", with("password", longsecret), "bad-value"},
      {"an unknown key", extra, "unknown-key"},
  };
  helperclient c(helper->socket());
  for (const bad& b : cases) {
    const helperanswer a = c.request("dial", b.fields);
    EXPECT_FALSE(a.ok) << b.name;
    EXPECT_EQ(a.code, b.code) << b.name << ": " << a.text;
    EXPECT_EQ(a.text.find("qqqq"), std::string::npos) << b.name;
    // A refused dial leaves no dial behind; the status stays "none" after each case, not "ended".
    EXPECT_EQ(field(c.request("dial-status"), "state"), "none") << b.name;
  }
  // requestline sends the raw line. dial-status accepts no fields, and a bare word after hangup is
  // not a key=value field.
  EXPECT_EQ(c.requestline("dial-status state=up").code, "unknown-key");
  EXPECT_EQ(c.requestline("hangup now").code, "malformed");
  EXPECT_EQ(countfiles(helper->folder() / "ppp"), 0u);
  // After every malformed request the helper process is still running and has written no options
  // file.
  EXPECT_TRUE(helper->alive());
  // After all of that a good dial still comes up.
  ASSERT_TRUE(c.request("dial", dialfields()).ok);
  EXPECT_EQ(field(settled(c), "state"), "up") << helper->log();
  const std::string log = helper->log();
  EXPECT_EQ(log.find("qqqq"), std::string::npos);
  EXPECT_EQ(log.find("s3cr"), std::string::npos);
  // Refusals are logged with the caller's uid, which is 0 because the fixture only runs as root.
  EXPECT_NE(log.find("refused uid=0"), std::string::npos) << log;
}

TEST_F(helperdial, TheHelperHangsUpItsDialsWhenItStops) {
  auto helper = start("Connect: ppp0 <--> /dev/pts/9", true);
  {
    helperclient c(helper->socket());
    ASSERT_TRUE(c.request("dial", dialfields()).ok);
    ASSERT_EQ(field(settled(c), "state"), "up");
  }
  const pid_t pid = startedpid(helper->log());
  ASSERT_GT(pid, 0);
  // Destroying the runninghelper stops the helper; its live pppd must be ended with it.
  helper.reset();
  EXPECT_TRUE(gone(pid));
}

TEST_F(helperdial, TheClientsDialGoesUpThroughTheHelperAndDisconnects) {
  auto helper = start("Connect: ppp0 <--> /dev/pts/9", true);
  // Goes through the client-side dial-up object rather than raw helper requests, so it exercises
  // the translation between entry and dial parameters and helper verbs.
  helperdialup d(helper->socket());
  rasentry e = rasentry::pppdefault();
  e.VpnStrategy = vpnPptpOnly;
  e.EncryptionType = encrypt128bit;
  e.LocalPhoneNumber = "127.0.0.1";
  // The entry and its credentials are stored under one name and read back through GetDialParams,
  // so ConnectEx dials with the stored credentials.
  ASSERT_EQ(d.PutAllEntryProps("20240101120000", e), 0);
  ASSERT_EQ(d.PutDialProps("20240101120000", dialparams("alice", secret)), 0);
  dialparams creds;
  ASSERT_EQ(d.GetDialParams("20240101120000", creds), 0);
  std::uint64_t handle = 0;
  ASSERT_EQ(d.ConnectEx("20240101120000", creds, handle), 0) << d.refusal();
  EXPECT_NE(handle, 0u);
  // The fake may come up before the first look: dialling or already up, nothing else.
  int state = d.ConnectState();
  // A state below rasnone means the dial is still in progress.
  EXPECT_TRUE(state < rasnone || state == rasconnected) << state;
  // Polls every 25 ms, at most 400 times, about ten seconds in all, until the dial leaves the
  // in-progress range.
  for (int i = 0; i < 400 && state < rasnone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state = d.ConnectState();
  }
  ASSERT_EQ(state, rasconnected) << d.StatusStr() << "\n" << helper->log();
  std::string local;
  EXPECT_EQ(d.GetProtocolEx(handle, local), 0);
  EXPECT_EQ(local, "10.64.0.2");
  ASSERT_TRUE(d.GetConnection());
  EXPECT_EQ(d.GetConnection()->CurConnName, "20240101120000");
  // Exercises the statistics and status paths on the live handle; none of them may change the
  // connected state.
  d.setperfconnection(handle);
  d.GetPerfStats();
  d.CurrentStatusEx(handle);
  EXPECT_EQ(d.ConnectState(), rasconnected);

  const pid_t pid = startedpid(helper->log());
  d.DisconnectEx(handle, 3000);
  // Straight after DisconnectEx the state is no longer connected. It reads rasnone only after
  // CurrentStatusEx refreshes it.
  EXPECT_NE(d.ConnectState(), rasconnected);
  d.CurrentStatusEx(handle);
  EXPECT_EQ(d.ConnectState(), rasnone);
  EXPECT_FALSE(d.GetConnection());
  // Once disconnected the handle no longer yields a protocol address, and the helper reports the
  // dial as ended.
  EXPECT_NE(d.GetProtocolEx(handle, local), 0);
  EXPECT_TRUE(gone(pid));
  helperclient c(helper->socket());
  EXPECT_EQ(field(c.request("dial-status"), "state"), "ended");
}

TEST_F(helperdial, TheClientSeesAFailedDialsCode) {
  auto helper = start("MS-CHAP authentication failed: E=691", false, 19, false);
  helperdialup d(helper->socket());
  rasentry e = rasentry::pppdefault();
  e.VpnStrategy = vpnPptpOnly;
  e.LocalPhoneNumber = "127.0.0.1";
  ASSERT_EQ(d.PutAllEntryProps("x", e), 0);
  std::uint64_t handle = 0;
  ASSERT_EQ(d.ConnectEx("x", dialparams("alice", "wrong"), handle), 0);
  int state = d.ConnectState();
  for (int i = 0; i < 400 && state < rasnone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state = d.ConnectState();
  }
  EXPECT_EQ(state, 691);
  EXPECT_FALSE(d.GetConnection());
}

// Needs no root: nothing answers on the socket.
TEST(helperdialup, WithoutTheHelperADialFailsWithAPlainReason) {
  tempdir dir;
  // The socket path lies in an empty temporary folder, so nothing is listening and the test needs
  // no root.
  helperdialup d((dir.path() / "none.sock").string());
  rasentry e = rasentry::pppdefault();
  e.VpnStrategy = vpnPptpOnly;
  e.LocalPhoneNumber = "127.0.0.1";
  ASSERT_EQ(d.PutAllEntryProps("x", e), 0);
  std::uint64_t handle = 0;
  // The connect fails with rasbaddevice, no handle is issued, and the refusal text names
  // quorvin-helper.
  EXPECT_EQ(d.ConnectEx("x", dialparams("alice", "pw"), handle), rasbaddevice);
  EXPECT_EQ(handle, 0u);
  EXPECT_NE(d.refusal().find("quorvin-helper"), std::string::npos) << d.refusal();
  EXPECT_EQ(d.ConnectState(), rasbaddevice);
  EXPECT_FALSE(d.GetConnection());
  // PPTP and L2TP entries only.
  e.VpnStrategy = 0;
  EXPECT_EQ(d.PutAllEntryProps("y", e), rasbaddevice);
  e.VpnStrategy = vpnL2tpOnly;
  EXPECT_EQ(d.PutAllEntryProps("y", e), 0);
  dialparams none;
  // Asking for credentials of an entry never stored gives rasnoentry.
  EXPECT_EQ(d.GetDialParams("nothere", none), rasnoentry);
}

// The connect flow dials L2TP only where the dial-up layer's parameters key exists; a
// first start on this platform must make it, and a later start must keep what the L2TP
// preparation wrote there.
TEST(helperdialup, AFreshStoreGetsTheParametersKeyThatLetsTheClientDialL2tp) {
  tempdir dir;
  helperdialup d((dir.path() / "none.sock").string());
  // An in-memory store starts without the parameters key.
  const auto store = opensqlitestore(":memory:");
  ASSERT_FALSE(store->keyexists(rasmanparameterskey));
  d.preparestore(*store);
  EXPECT_TRUE(store->keyexists(rasmanparameterskey));
  // A value is written under the key between the two preparations; the second preparestore must
  // keep it.
  store->write(rasmanparameterskey, prohibitipsecvalue, std::uint32_t{1});
  d.preparestore(*store);
  const auto kept = store->read(rasmanparameterskey, prohibitipsecvalue);
  ASSERT_TRUE(kept.has_value());
  ASSERT_NE(std::get_if<std::uint32_t>(&*kept), nullptr);
  EXPECT_EQ(*std::get_if<std::uint32_t>(&*kept), 1u);
}

// The watchdog on a clock of the test's: no ip-up comes, so the dial is hung up when its
// time is out, and not before. pppd's log saying the link is up does not count.
TEST(helperdialer, TheWatchdogEndsADialThatNeverComesUp) {
  tempdir dir;
  const std::string record = (dir.path() / "record").string();
  envvar r("FAKEPPPD_RECORD", record.c_str());
  // This log names an interface and both addresses, yet only the ip-up hook may mark the link as
  // up.
  envvar l("FAKEPPPD_LOG",
           "Using interface ppp0\nlocal  IP address 10.64.0.2\nremote IP address 10.64.0.1");
  envvar h("FAKEPPPD_HANG", "1");
  // A fixed starting point on the steady clock; the test only ever moves it forward.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  dialerconfig config;
  config.pppd = fakepppd;
  config.folder = (dir.path() / "ppp").string();
  // With the watcher off, the dialer checks the clock only when the test calls refreshall.
  config.watcher = false;
  config.now = [&now] { return now; };
  config.ipup = ipuphook;
  config.ipdown = ipdownhook;
  helperdialer dialer(config);
  // A refused dial wipes the password too.
  helperfields refused = dialfields();
  refused.emplace_back("phone", "1");
  // The extra "phone" key makes the dial refused, and the password field is still emptied in the
  // caller's fields.
  EXPECT_TRUE(dialer.dial(7, refused).refused);
  EXPECT_TRUE(helperfield(refused, "password")->empty());
  helperfields fields = dialfields();
  const helperreply dialled = dialer.dial(7, fields);
  ASSERT_FALSE(dialled.refused) << dialled.text;
  EXPECT_TRUE(helperfield(fields, "password")->empty());     // wiped once handed over
  // Dials are kept per uid: uid 8 sees no dial while uid 7's dial is in progress.
  EXPECT_EQ(dialer.status(8).lines.at(0), "ok state=none");  // another user's
  ASSERT_TRUE(recordwaiting(record));

  // One second short of the watchdog the dial is still dialling and its options file still exists;
  // one more second ends it with 800 and removes the file.
  now += dialwatchdog - std::chrono::seconds(1);
  dialer.refreshall();
  EXPECT_EQ(dialer.status(7).lines.at(0), "ok state=dialling");
  EXPECT_EQ(countfiles(dir.path() / "ppp"), 1u);
  now += std::chrono::seconds(1);
  dialer.refreshall();
  EXPECT_EQ(dialer.status(7).lines.at(0), "ok state=ended code=800");
  EXPECT_EQ(countfiles(dir.path() / "ppp"), 0u);
}

TEST(helperdialer, AnIpUpInTimeKeepsTheWatchdogAwayAndTheLinkIsUpFromThen) {
  tempdir dir;
  const std::string record = (dir.path() / "record").string();
  envvar r("FAKEPPPD_RECORD", record.c_str());
  envvar h("FAKEPPPD_HANG", "1");
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  dialerconfig config;
  config.pppd = fakepppd;
  config.folder = (dir.path() / "ppp").string();
  config.watcher = false;
  config.now = [&now] { return now; };
  config.ipup = ipuphook;
  config.ipdown = ipdownhook;
  helperdialer dialer(config);
  helperfields fields = dialfields();
  ASSERT_FALSE(dialer.dial(7, fields).refused);
  const std::string token = tokenof(record);
  ASSERT_EQ(token.size(), 32u) << readall(record);

  // The linkup arrives one second before the watchdog would fire. After that, even an hour later,
  // refreshall leaves the link up.
  now += dialwatchdog - std::chrono::seconds(1);
  const helperreply up = dialer.hooks().linkup(
      {{"token", token}, {"ifname", "ppp3"}, {"local", "10.64.0.2"}, {"remote", "10.64.0.1"}});
  ASSERT_FALSE(up.refused) << up.text;
  now += std::chrono::hours(1);
  dialer.refreshall();
  EXPECT_EQ(dialer.status(7).lines.at(0),
            "ok state=up ifname=ppp3 local=10.64.0.2 remote=10.64.0.1");
  // The link went down: the dial ends with the code of a link that was up.
  ASSERT_FALSE(
      dialer.hooks().linkdown({{"token", token}, {"ifname", "ppp3"}, {"sent", "10"}}).refused);
  // The linkdown's counter is carried into the ended status, next to code 619.
  EXPECT_EQ(dialer.status(7).lines.at(0), "ok state=ended code=619 sent=10");
  // Its token died with it.
  EXPECT_EQ(dialer.hooks()
                .linkup({{"token", token},
                         {"ifname", "ppp3"},
                         {"local", "10.64.0.2"},
                         {"remote", "10.64.0.1"}})
                .code,
            "bad-value");
}

}  // namespace
}  // namespace quorvin
