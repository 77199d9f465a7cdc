// The simulated dial-up layer on virtual time: outcomes by host, authentication,
// the phonebook, statistics, and its agreement with the stand-in's handed-out
// credentials.
#include "backends/sim/simdialup.h"

#include <gtest/gtest.h>

#include <set>

#include "backends/platform.h"
#include "common/appfixture.h"
#include "standin/seed.h"
#include "standin/servicestate.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

// Two accounts and four hosts. Each host has its own dial outcome: up after 1500 ms, failing with
// 800 after 800 ms, hanging with no dial time, and dropping 5 s after coming up at 1000 ms.
constexpr const char* seed = R"(
[service]
dialsecret = s3cret
[account alice]
password = secret1
[account Bob]
password = bobpass
[host 10.0.0.1]
dialtime = 1500
dial = up
[host 10.0.0.2]
dialtime = 800
dial = fail 800
[host 10.0.0.3]
dial = hang
[host 10.0.0.4]
dialtime = 1000
dial = drop 5
)";

// A PPP default entry whose phone number is the server address. Its device name and VPN strategy
// agree, either PPTP or L2TP, because a mismatch is refused with rasbaddevice.
rasentry vpnentry(const std::string& server, bool l2tp = false) {
  rasentry e = rasentry::pppdefault();
  e.LocalPhoneNumber = server;
  e.DeviceType = "vpn";
  e.DeviceName = l2tp ? "WAN Miniport (L2TP)" : "WAN Miniport (PPTP)";
  e.VpnStrategy = l2tp ? vpnL2tpOnly : vpnPptpOnly;
  return e;
}

class simdialuptest : public ::testing::Test {
 protected:
  // Writes an entry for `server` with the credentials and dials it; the handle.
  std::uint64_t dial(const std::string& server, const std::string& user = "alice",
                     const std::string& password = "secret1") {
    // Entry names run e1, e2 and so on, so repeated dials in one test never reuse an entry, since
    // an entry cannot be dialled twice at once.
    const std::string entry = "e" + std::to_string(++entries);
    EXPECT_EQ(ras.PutAllEntryProps(entry, vpnentry(server)), 0);
    EXPECT_EQ(ras.PutDialProps(entry, dialparams(user, password)), 0);
    // Dialling with the parameters read back also checks that PutDialProps and GetDialParams
    // round-trip the user name.
    dialparams loaded;
    EXPECT_EQ(ras.GetDialParams(entry, loaded), 0);
    EXPECT_EQ(loaded.UserName, user);
    std::uint64_t handle = 0;
    EXPECT_EQ(ras.ConnectEx(entry, loaded, handle), 0);
    EXPECT_NE(handle, 0u);
    return handle;
  }

  virtualloop loop;
  // Both the network and the accounts come from the same seed text, named "seed.ini" for error
  // reports.
  simdialup ras{loop, parsesimnetwork(seed, "seed.ini"), parsesimdialusers(seed, "seed.ini")};
  int entries = 0;
};

TEST_F(simdialuptest, OutcomesFollowTheHostAtItsDialTime) {
  const std::uint64_t h = dial("10.0.0.1");
  // A state below rasnone means the dial is still in progress.
  EXPECT_LT(ras.ConnectState(), rasnone);  // dialling
  // The host's dial time is an exact boundary: at 1499 ms the dial is still going, and at 1500 ms
  // it is connected.
  loop.advance(1499);
  EXPECT_LT(ras.ConnectState(), rasnone);
  loop.advance(1);
  EXPECT_EQ(ras.ConnectState(), rasconnected);
  EXPECT_EQ(ras.StatusStr(), simdialup::statetext(rasconnected));
  std::string ip;
  ASSERT_EQ(ras.GetProtocolEx(h, ip), 0);
  EXPECT_EQ(ip.rfind("10.77.", 0), 0u) << ip;
  // Querying a link that is up leaves the state connected.
  ras.CurrentStatusEx(h);
  EXPECT_EQ(ras.ConnectState(), rasconnected);

  // A failure stores its code; the connection is gone, so a query then gives 601.
  const std::uint64_t f = dial("10.0.0.2");
  loop.advance(800);
  // At the host's dial time, ConnectState holds the host's failure code, 800.
  EXPECT_EQ(ras.ConnectState(), 800);
  ras.CurrentStatusEx(f);
  EXPECT_EQ(ras.ConnectState(), rasnone);
  // Handle 0 is not a connection either.
  ras.CurrentStatusEx(0);
  EXPECT_EQ(ras.ConnectState(), rasnone);
}

TEST_F(simdialuptest, AHangingDialNeverAnswers) {
  const std::uint64_t h = dial("10.0.0.3");
  // An hour of virtual time passes without an answer.
  loop.advance(3600 * 1000);
  ras.CurrentStatusEx(h);
  EXPECT_LT(ras.ConnectState(), rasnone);
  ASSERT_TRUE(ras.GetConnection().has_value());
  EXPECT_EQ(ras.GetConnection()->CurRasConn, h);
  ras.DisconnectEx(h, 3000);
  // Disconnecting clears the connection, so the next query of that handle gives rasnone.
  EXPECT_FALSE(ras.GetConnection().has_value());
  ras.CurrentStatusEx(h);
  EXPECT_EQ(ras.ConnectState(), rasnone);
}

TEST_F(simdialuptest, ADroppingLinkIsLostItsDropTimeAfterComingUp) {
  const std::uint64_t h = dial("10.0.0.4");
  // Up at the host's dial time of 1000 ms. The drop then comes exactly 5000 ms later: still up at
  // 4999 ms, gone at 5000 ms.
  loop.advance(1000);
  EXPECT_EQ(ras.ConnectState(), rasconnected);
  loop.advance(4999);
  ras.CurrentStatusEx(h);
  EXPECT_EQ(ras.ConnectState(), rasconnected);
  loop.advance(1);
  ras.CurrentStatusEx(h);
  EXPECT_EQ(ras.ConnectState(), rasnone);
  EXPECT_FALSE(ras.GetConnection().has_value());
}

TEST_F(simdialuptest, ServersTakeOwnAndHandedOutCredentialsOnly) {
  struct row {
    const char* what;
    std::string user;
    std::string password;
    bool accepted;
  };
  // User names match in any case and may carry the velmora05 or velmora07 prefix, but not
  // velmora02. A handed-out name works with the account's own password, or with a handed-out
  // password made from the dial secret, that name and this exact server. Every refusal shows as
  // 691.
  const row rows[] = {
      {"own", "alice", "secret1", true},
      {"own, name in another case", "ALICE", "secret1", true},
      {"line-type form", "velmora05\\alice", "secret1", true},
      {"line-type form of another type", "velmora07\\Bob", "bobpass", true},
      {"handed-out name, own password", "qvalice", "secret1", true},
      {"handed out for this server", "qvalice",
       handoutdialpassword("s3cret", "qvalice", "10.0.0.1"), true},
      {"handed out for another server", "qvalice",
       handoutdialpassword("s3cret", "qvalice", "10.0.0.9"), false},
      {"handed out under another secret", "qvalice",
       handoutdialpassword("other", "qvalice", "10.0.0.1"), false},
      {"wrong password", "alice", "secret2", false},
      {"another account's password", "alice", "bobpass", false},
      {"unknown account", "carol", "secret1", false},
      {"empty password", "alice", "", false},
      {"line-type form of type 2", "velmora02\\alice", "secret1", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row dials a new entry. Only the latest dial reports into the connection, so the state
    // read after the host's 1500 ms belongs to this row.
    dial("10.0.0.1", r.user, r.password);
    loop.advance(1500);
    EXPECT_EQ(ras.ConnectState(), r.accepted ? rasconnected : 691);
  }
}

TEST_F(simdialuptest, OnlyTheLatestDialReportsIntoTheConnection) {
  const std::uint64_t slow = dial("10.0.0.2");  // would fail at 800 ms
  const std::uint64_t fast = dial("10.0.0.1");
  loop.advance(1000);
  // The older dial would have failed at 800 ms, but its failure is not seen. The newer dial comes
  // up 1500 ms after it started.
  EXPECT_LT(ras.ConnectState(), rasnone);  // the failure of the older dial is not seen
  loop.advance(500);
  EXPECT_EQ(ras.ConnectState(), rasconnected);
  EXPECT_NE(slow, fast);
}

TEST_F(simdialuptest, PhonebookNamesAndEntries) {
  // Names are refused when empty, starting with a dot, containing a colon or 257 characters long.
  // An all-digit name is accepted.
  EXPECT_NE(ras.ValidateName(""), 0);
  EXPECT_NE(ras.ValidateName(".hidden"), 0);
  EXPECT_NE(ras.ValidateName("a:b"), 0);
  EXPECT_NE(ras.ValidateName(std::string(257, 'x')), 0);
  EXPECT_EQ(ras.ValidateName("121495745"), 0);
  ASSERT_EQ(ras.PutAllEntryProps("121495745", vpnentry("10.0.0.1")), 0);
  // The name is refused once an entry already has it.
  EXPECT_NE(ras.ValidateName("121495745"), 0);
  std::string phone;
  EXPECT_EQ(ras.GetEntryProperties("121495745", phone), 0);
  EXPECT_EQ(phone, "10.0.0.1");
  EXPECT_EQ(ras.DeletePhonebook("121495745"), 0);
  // Deleting twice gives rasnoentry the second time. After that, every call on the missing entry
  // gives rasnoentry, and StatusStr reports the text of that last code.
  EXPECT_EQ(ras.DeletePhonebook("121495745"), rasnoentry);
  EXPECT_EQ(ras.GetEntryProperties("121495745", phone), rasnoentry);
  EXPECT_EQ(ras.PutDialProps("121495745", dialparams("a", "b")), rasnoentry);
  dialparams none;
  EXPECT_EQ(ras.GetDialParams("121495745", none), rasnoentry);
  std::uint64_t h = 0;
  EXPECT_EQ(ras.ConnectEx("121495745", none, h), rasnoentry);
  EXPECT_EQ(ras.StatusStr(), simdialup::statetext(rasnoentry));
  // A device that does not match the strategy is no usable VPN device.
  rasentry odd = vpnentry("10.0.0.1");
  odd.VpnStrategy = vpnL2tpOnly;
  EXPECT_EQ(ras.PutAllEntryProps("odd", odd), rasbaddevice);
  EXPECT_EQ(ras.PutAllEntryProps("l2tp", vpnentry("10.0.0.1", true)), 0);
}

TEST_F(simdialuptest, AnEntryIsDialledOnceAtATime) {
  ASSERT_EQ(ras.PutAllEntryProps("one", vpnentry("10.0.0.3")), 0);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  EXPECT_EQ(ras.ConnectEx("one", dialparams("alice", "secret1"), a), 0);
  // While the first dial of the entry is still hanging, a second dial of it gives 756. Once the
  // first is disconnected, the entry can be dialled again.
  EXPECT_EQ(ras.ConnectEx("one", dialparams("alice", "secret1"), b), 756);
  ras.DisconnectEx(a, 3000);
  EXPECT_EQ(ras.ConnectEx("one", dialparams("alice", "secret1"), b), 0);
}

TEST_F(simdialuptest, CountersGrowWhileUpAndReset) {
  const std::uint64_t h = dial("10.0.0.1");
  // The counters follow only the connection chosen here.
  ras.setperfconnection(h);
  loop.advance(1500);
  ras.GetPerfStats();
  // Right at coming up nothing has been sent. 2000 ms later both counters hold twice the
  // per-second rate.
  EXPECT_EQ(ras.perfstats().fPerfXmitCur, 0u);
  loop.advance(2000);
  ras.GetPerfStats();
  EXPECT_EQ(ras.perfstats().fPerfXmitCur, 2 * simdialup::sendrate);
  EXPECT_EQ(ras.perfstats().fPerfRecvCur, 2 * simdialup::receiverate);
  ras.ResetPerfStats();
  EXPECT_EQ(ras.perfstats().fPerfRecvCur, 0u);
  // A connection that is gone leaves the counters as they were.
  ras.GetPerfStats();
  ras.DisconnectEx(h, 3000);
  const auto before = ras.perfstats();
  loop.advance(5000);
  ras.GetPerfStats();
  EXPECT_EQ(ras.perfstats().fPerfRecvCur, before.fPerfRecvCur);
  std::string ip;
  // The old handle is no longer known once its connection is gone.
  EXPECT_EQ(ras.GetProtocolEx(h, ip), rasbadhandle);
}

TEST_F(simdialuptest, EachLinkGetsItsOwnTunnelAddress) {
  std::set<std::string> seen;
  // 300 links, each disconnected before the next, still never repeat a tunnel address.
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t h = dial("10.0.0.1");
    loop.advance(1500);
    std::string ip;
    ASSERT_EQ(ras.GetProtocolEx(h, ip), 0);
    EXPECT_TRUE(seen.insert(ip).second) << ip;
    ras.DisconnectEx(h, 3000);
  }
}

TEST(simdialupstore, TheMachineHasTheRasKeyButNotTheValue) {
  testing::appworld w;
  simdialup ras(w.loop, simnetwork{}, simdialusers{});
  registrystore& lm = w.reg.root(regroot::localmachine);
  // preparestore creates the RasMan Parameters key but no ProhibitIpSec value under it.
  ras.preparestore(lm);
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";
  EXPECT_TRUE(lm.keyexists(key));
  EXPECT_FALSE(lm.read(key, "ProhibitIpSec").has_value());
  // A value written since stays, as on a real machine.
  lm.write(key, "ProhibitIpSec", std::uint32_t{1});
  // Preparing the store again keeps the value written in between.
  ras.preparestore(lm);
  EXPECT_TRUE(lm.read(key, "ProhibitIpSec").has_value());
}

TEST(simdialusers, ReadsAccountsAndTheSecretFromTheSeed) {
  const simdialusers u = parsesimdialusers(seed, "seed.ini");
  // Accounts keep seed order and the case of their names.
  ASSERT_EQ(u.accounts.size(), 2u);
  EXPECT_EQ(u.accounts[1].first, "Bob");
  EXPECT_EQ(u.dialsecret, "s3cret");
  // A seed without dialsecret falls back to defaultdialsecret. An account with an expires key of
  // +1 is refused with configerror.
  EXPECT_EQ(parsesimdialusers("[service]\n", "x").dialsecret, std::string(defaultdialsecret));
  EXPECT_THROW(parsesimdialusers("[account x]\nexpires = +1\n", "x"), configerror);
  const std::string p = handoutdialpassword("s3cret", "qvalice", "10.0.0.1");
  // A handed-out password is 12 lowercase hex digits and differs between user names.
  EXPECT_EQ(p.size(), 12u);
  EXPECT_EQ(p.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(p, handoutdialpassword("s3cret", "qvbob", "10.0.0.1"));
}

TEST(simdialusers, TheStandInHandsOutWhatTheServersTake) {
  for (const std::string extra : {"", "dialsecret = another\n"}) {
    const std::string text = testing::standardseed(extra);
    testing::standin service(text);
    const simdialusers u = parsesimdialusers(text, "seed.ini");
    const std::string name = servicestate::handoutname("alice");
    const std::string password = service.state().handoutpassword("alice", "127.0.1.2");
    EXPECT_TRUE(u.accepts(name, password, "127.0.1.2"));
    EXPECT_FALSE(u.accepts(name, password, "127.0.1.1"));
  }
}

TEST(simdialupdemo, TheDemoMachineDialsItsFirstLineAndHasEveryOutcome) {
  virtualloop loop;
  auto machine = makeplatform("sim", defaultseedpath(), loop);
  ASSERT_NE(machine->dial, nullptr);
  const buildconfig cfg = testing::standinconfig();
  const serviceseed demo = loadseed(defaultseedpath(), localday(std::chrono::system_clock::now()),
                                    codepage(cfg.codepage));
  ASSERT_FALSE(demo.areas.empty());
  const seedline& first = demo.areas[0].lines[0];
  // The first area's first line has four fields. Field 0 is the server address dialled below, and
  // field 3 is checked for "1".
  ASSERT_EQ(first.fields.size(), 4u);
  EXPECT_EQ(first.fields[3], "1");  // dialled with the account's own name

  dialup& ras = *machine->dial;
  rasentry e = vpnentry(first.fields[0]);
  ASSERT_EQ(ras.PutAllEntryProps("first", e), 0);
  std::uint64_t h = 0;
  ASSERT_EQ(ras.ConnectEx("first", dialparams("demo", "quorvin"), h), 0);
  // The dial must be connected within 5000 ms of virtual time.
  loop.advance(5000);
  EXPECT_EQ(ras.ConnectState(), rasconnected);

  const simnetwork net = loadsimnetwork(defaultseedpath());
  std::set<std::string> outcomes;
  // Up hosts add nothing. The set must come out as exactly these four outcomes, so the demo has no
  // other failure code.
  for (const auto& [address, host] : net.hosts) {
    switch (host.dial) {
      case simhost::dialoutcome::up:
        break;
      case simhost::dialoutcome::fail:
        outcomes.insert("fail " + std::to_string(host.failcode));
        break;
      case simhost::dialoutcome::hang:
        outcomes.insert("hang");
        break;
      case simhost::dialoutcome::drop:
        outcomes.insert("drop");
        // A dropping demo host stays up at least 60 s.
        EXPECT_GE(host.dropafters, 60);
        break;
    }
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"fail 691", "fail 800", "hang", "drop"}));
}

}  // namespace
}  // namespace quorvin
