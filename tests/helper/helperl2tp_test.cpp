// L2TP/IPsec dials in quorvin-helper, against stand-ins for strongSwan, xl2tpd and pppd.
#include "helper/helperl2tp.h"
#include "helper/tunnelrouting.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/helperproxies/helperdialup.h"
#include "common/appfixture.h"
#include "delaylab/commands.h"
#include "helper/helperdialer.h"
#include "helper/helperservice.h"
#include "helper/ownprocesses.h"
#include "helper/runninghelper.h"
#include "helperlink/helperclient.h"
#include "kernel/linuxroutetable.h"
#include "routelab/routelab.h"
#include "testprograms.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;
using testing::envvar;
using testing::readall;
using testing::runninghelper;
using testing::tempdir;

const std::string fakes = QUORVIN_FAKEL2TP;
const std::string fakepppd = QUORVIN_FAKEPPPD;
const std::string password = "s3cr#t \"pass\" word";
const std::string psk = "k3y;= \"shared\" #x";
// Parts of each secret that any quoting or escaping leaves as they are.
const std::string passwordmark = "s3cr#t";
const std::string pskmark = "k3y;=";
// The key as strongSwan's secrets file carries it.
std::string pskhex() {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : psk) {
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 0xf]);
  }
  return out;
}

const std::string uplines =
    "Using interface lo\n"
    "Connect: lo <--> /dev/pts/9\n"
    "local  IP address 10.64.0.2\n"
    "remote IP address 10.64.0.1\n"
    "primary   DNS address 10.64.0.53";

helperfields l2tpfields() {
  return {{"type", "l2tp"},        {"entry", "20240101120000"}, {"server", "192.0.2.1"},
          {"user", "alice"},       {"password", password},      {"psk", psk},
          {"options", "805306888"}};
}

std::string filesin(const fs::path& folder) {
  std::string out;
  if (!fs::exists(folder)) return out;
  for (const auto& f : fs::directory_iterator(folder)) out += readall(f.path());
  return out;
}

std::size_t countfiles(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(folder)) ++n;
  return n;
}

// What a dial's stand-ins do.
struct scenario {
  std::string pppdlog = uplines;
  bool hang = true;  // pppd waits for a signal after its log
  int exit = 0;
  std::string ipsec = "up";  // see fakeipsec
  bool starterdies = false;
  // What ip-up and ip-down are handed, when pppd is told to run them (see the stand-in).
  std::string up = "lo 10.64.0.2 10.64.0.1 10.64.0.53";
  std::string down;
  bool xl2tpdleavespppd = false;  // xl2tpd signals pppd as it ends and does not wait
  bool pppdignoresterm = false;
};

// The stand-ins' environment, a dialer on a clock of the test's, and what it logs.
class l2tplab {
 public:
  explicit l2tplab(const scenario& s)
      : code_(std::to_string(s.exit)),
        d_("FAKEL2TP_DIR", (dir_.path()).c_str()),
        pppd_("FAKEL2TP_PPPD", fakepppd.c_str()),
        record_("FAKEPPPD_RECORD", (dir_.path() / "pppd.record").c_str()),
        log_("FAKEPPPD_LOG", s.pppdlog.c_str()),
        hang_("FAKEPPPD_HANG", s.hang ? "1" : "0"),
        exit_("FAKEPPPD_EXIT", code_.c_str()),
        ipsec_("FAKEL2TP_IPSEC", s.ipsec.c_str()),
        starter_("FAKEL2TP_STARTER", s.starterdies ? "die" : "run"),
        up_("FAKEPPPD_UP", s.up.empty() ? nullptr : s.up.c_str()),
        down_("FAKEPPPD_DOWN", s.down.empty() ? nullptr : s.down.c_str()),
        leave_("FAKEL2TP_XL2TPD", s.xl2tpdleavespppd ? "leave" : nullptr),
        ignoreterm_("FAKEPPPD_IGNORETERM", s.pppdignoresterm ? "1" : nullptr) {
    std::ofstream(dir_.path() / "udp") << udpheading;
    config.xl2tpd = fakes + "/fakexl2tpd";
    config.starter = fakes + "/fakestarter";
    config.charon = fakes + "/fakestarter";
    config.ipsec = fakes + "/fakeipsec";
    config.udptables = {(dir_.path() / "udp").string()};
    config.folder = folder().string();
    config.watcher = false;
    config.now = [this] { return now; };
    config.log = [this](const std::string& line) { logged += line + "\n"; };
  }
  fs::path folder() const { return dir_.path() / "ppp"; }
  std::string record() const { return readall(dir_.path() / "record"); }
  std::string pppdrecord() const { return readall(dir_.path() / "pppd.record"); }
  std::string xl2tpdconf() const { return readall(dir_.path() / "xl2tpd.conf"); }
  bool exists(const std::string& name) const { return fs::exists(dir_.path() / name); }
  pid_t pppdpid() const { return std::atoi(readall(dir_.path() / "pppd.pid").c_str()); }
  // Moves the dial on until it is no longer dialling, or until `stop` says so.
  std::string settle(
      helperl2tp& dialer, uid_t user, const std::function<bool()>& stop = [] { return false; }) {
    // By the wall clock, not a count of rounds: on a loaded machine the stand-ins may
    // take seconds to start.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string state;
    for (;;) {
      dialer.refreshall();
      state = dialer.status(user).lines.at(0);
      if (state != "ok state=dialling" || stop() || std::chrono::steady_clock::now() >= until)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return state;
  }

  static constexpr const char* udpheading =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
  l2tpdialconfig config;
  std::chrono::steady_clock::time_point now =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::string logged;

 private:
  tempdir dir_;
  std::string code_;
  envvar d_, pppd_, record_, log_, hang_, exit_, ipsec_, starter_, up_, down_, leave_, ignoreterm_;
};

TEST(helperl2tpdial, ALinkComesUpOverIpsecAndHangingUpTakesEverythingDown) {
  l2tplab lab({});
  helperl2tp dialer(lab.config);
  helperfields fields = l2tpfields();
  const helperreply dialled = dialer.dial(7, fields);
  ASSERT_FALSE(dialled.refused) << dialled.text;
  EXPECT_TRUE(helperfield(fields, "password")->empty());
  EXPECT_TRUE(helperfield(fields, "psk")->empty());
  EXPECT_EQ(dialled.lines.at(0), "ok state=dialling");

  const std::string up = lab.settle(dialer, 7);
  ASSERT_EQ(up, "ok state=up ifname=lo local=10.64.0.2 remote=10.64.0.1 dns1=10.64.0.53")
      << lab.logged << lab.record();
  EXPECT_TRUE(dialer.busy(7));
  EXPECT_FALSE(dialer.busy(8));
  EXPECT_EQ(dialer.status(8).lines.at(0), "ok state=none");
  const helperreply stats = dialer.stats(7);
  EXPECT_FALSE(stats.refused) << stats.text;

  // strongSwan got our connection and key from files of ours, and the SA was checked up
  // before xl2tpd started; xl2tpd dialled the helper's section with pppd's options.
  const std::string record = lab.record();
  const std::string folder = lab.folder().string();
  EXPECT_NE(record.find("starter --nofork --conf " + folder + "/ipsec."), std::string::npos)
      << record;
  EXPECT_NE(record.find("starter STRONGSWAN_CONF=" + folder + "/strongswan."), std::string::npos);
  const std::size_t upat = record.find("ipsec up quorvin-7\n");
  const std::size_t statusat = record.find("ipsec status quorvin-7\n");
  const std::size_t xl2tpdat = record.find("xl2tpd -D -c " + folder + "/xl2tpd.");
  ASSERT_NE(upat, std::string::npos) << record;
  ASSERT_NE(statusat, std::string::npos) << record;
  ASSERT_NE(xl2tpdat, std::string::npos) << record;
  EXPECT_LT(upat, statusat);
  EXPECT_LT(statusat, xl2tpdat);
  EXPECT_NE(record.find("-C " + folder + "/quorvin-7.xl2tpd.control"), std::string::npos);
  const std::string conf = lab.xl2tpdconf();
  EXPECT_NE(conf.find("[lac quorvin-7]"), std::string::npos) << conf;
  EXPECT_NE(conf.find("autodial = yes"), std::string::npos) << conf;
  const std::string pppd = lab.pppdrecord();
  EXPECT_NE(pppd.find("password " + std::to_string(password.size()) + ":" + password),
            std::string::npos)
      << pppd;
  EXPECT_NE(pppd.find("value-remotename 14:20240101120000"), std::string::npos) << pppd;

  // Settled: the password's file is gone; the others stay while the link does. The key
  // is in the secrets file only, in hex, and the password in none.
  const std::string files = filesin(lab.folder());
  EXPECT_EQ(files.find(passwordmark), std::string::npos);
  EXPECT_EQ(files.find(pskmark), std::string::npos);
  EXPECT_NE(files.find(pskhex()), std::string::npos);
  EXPECT_NE(files.find("Using interface lo"), std::string::npos);  // pppd's own log

  const helperreply down = dialer.hangup(7);
  EXPECT_EQ(down.lines.at(0), "ok state=ended code=619");
  const std::string after = lab.record();
  EXPECT_NE(after.find("ipsec down quorvin-7"), std::string::npos) << after;
  EXPECT_NE(after.find("starter stopped"), std::string::npos) << after;
  EXPECT_NE(after.find("xl2tpd stopped"), std::string::npos) << after;
  EXPECT_FALSE(lab.exists("sa.up"));
  EXPECT_FALSE(lab.exists("charon.up"));
  EXPECT_EQ(countfiles(lab.folder()), 0u);
  EXPECT_FALSE(dialer.busy(7));
  EXPECT_TRUE(dialer.stats(7).refused);
  EXPECT_EQ(dialer.status(7).lines.at(0), "ok state=ended code=619");

  // Neither secret on any command line, nor in the helper's log.
  for (const std::string& text : {after, lab.logged}) {
    EXPECT_EQ(text.find(passwordmark), std::string::npos) << text;
    EXPECT_EQ(text.find(pskmark), std::string::npos) << text;
    EXPECT_EQ(text.find(pskhex()), std::string::npos) << text;
  }
  // An ended dial makes way for the next.
  helperfields again = l2tpfields();
  EXPECT_FALSE(dialer.dial(7, again).refused);
}

TEST(helperl2tpdial, WithoutAKeyXl2tpdDialsTheServerAndStrongswanNeverRuns) {
  l2tplab lab({});
  // Nothing of strongSwan is there: a plain dial must not need it.
  lab.config.starter = (lab.folder() / "none").string();
  lab.config.ipsec = (lab.folder() / "none").string();
  helperl2tp dialer(lab.config);
  helperfields fields = l2tpfields();
  std::erase_if(fields, [](const auto& f) { return f.first == "psk"; });
  const helperreply dialled = dialer.dial(7, fields);
  ASSERT_FALSE(dialled.refused) << dialled.text;
  EXPECT_TRUE(helperfield(fields, "password")->empty());

  const std::string up = lab.settle(dialer, 7);
  ASSERT_EQ(up, "ok state=up ifname=lo local=10.64.0.2 remote=10.64.0.1 dns1=10.64.0.53")
      << lab.logged << lab.record();
  const std::string record = lab.record();
  const std::string folder = lab.folder().string();
  EXPECT_NE(record.find("xl2tpd -D -c " + folder + "/xl2tpd."), std::string::npos) << record;
  EXPECT_EQ(record.find("starter"), std::string::npos) << record;
  EXPECT_EQ(record.find("ipsec"), std::string::npos) << record;
  const std::string conf = lab.xl2tpdconf();
  EXPECT_NE(conf.find("lns = 192.0.2.1"), std::string::npos) << conf;
  EXPECT_NE(lab.pppdrecord().find("password " + std::to_string(password.size()) + ":" + password),
            std::string::npos);
  // Only xl2tpd's and pppd's files: no strongSwan configuration, no secrets.
  for (const auto& f : fs::directory_iterator(lab.folder())) {
    const std::string name = f.path().filename().string();
    EXPECT_FALSE(name.starts_with("ipsec") || name.starts_with("secrets") ||
                 name.starts_with("strongswan"))
        << name;
  }

  EXPECT_EQ(dialer.hangup(7).lines.at(0), "ok state=ended code=619");
  const std::string after = lab.record();
  EXPECT_NE(after.find("xl2tpd stopped"), std::string::npos) << after;
  EXPECT_EQ(after.find("ipsec"), std::string::npos) << after;
  EXPECT_EQ(countfiles(lab.folder()), 0u);
  EXPECT_FALSE(dialer.busy(7));
  EXPECT_EQ(lab.logged.find(passwordmark), std::string::npos);
}

struct ipsecfailure {
  const char* name;
  scenario s;
  bool timesout;  // only the time-out ends it
};

TEST(helperl2tpdial, EveryIpsecFailureEndsWith789BeforeXl2tpdAndCleansUp) {
  scenario silent, refused, uninstalled, dead;
  silent.ipsec = "silent";
  refused.ipsec = "refused";
  uninstalled.ipsec = "uninstalled";
  dead.starterdies = true;
  const std::vector<ipsecfailure> cases{
      {"a wrong key: no answer", silent, true},
      {"the peer refuses", refused, false},
      {"up, yet no SA installed", uninstalled, false},
      {"strongSwan does not start", dead, false},
  };
  for (const ipsecfailure& f : cases) {
    SCOPED_TRACE(f.name);
    l2tplab lab(f.s);
    helperl2tp dialer(lab.config);
    helperfields fields = l2tpfields();
    ASSERT_FALSE(dialer.dial(7, fields).refused);
    if (f.timesout) {
      // Until its time is up the step is pending, however long strongSwan retransmits.
      const std::string pending =
          lab.settle(dialer, 7, [&] { return lab.record().find("ipsec up") != std::string::npos; });
      EXPECT_EQ(pending, "ok state=dialling");
      lab.now += ipsecwatchdog - std::chrono::seconds(1);
      dialer.refreshall();
      EXPECT_EQ(dialer.status(7).lines.at(0), "ok state=dialling");
      lab.now += std::chrono::seconds(1);
    }
    EXPECT_EQ(lab.settle(dialer, 7), "ok state=ended code=789") << lab.record() << lab.logged;
    const std::string record = lab.record();
    EXPECT_EQ(record.find("xl2tpd"), std::string::npos) << record;
    EXPECT_FALSE(lab.exists("charon.up")) << record;
    EXPECT_FALSE(lab.exists("sa.up"));
    EXPECT_EQ(countfiles(lab.folder()), 0u);
    EXPECT_EQ(lab.logged.find(pskmark), std::string::npos);
  }
}

struct pppdfailure {
  const char* name;
  std::string log;
  int exit;
  int code;
};

TEST(helperl2tpdial, PppdsLogFileGivesTheReasonOfAFailedDial) {
  const std::vector<pppdfailure> cases{
      {"wrong password", "Connect: ppp0 <--> /dev/pts/3\nMS-CHAP authentication failed: E=691", 19,
       691},
      {"echoes lost on a link that was up",
       "Using interface ppp0\nlocal  IP address 10.64.0.2\nNo response to 6 echo-requests", 15,
       629},
      {"the server hangs up", "Connect: ppp0 <--> /dev/pts/3\nModem hangup", 16, 800},
  };
  for (const pppdfailure& f : cases) {
    SCOPED_TRACE(f.name);
    scenario s;
    s.pppdlog = f.log;
    s.hang = false;
    s.exit = f.exit;
    l2tplab lab(s);
    helperl2tp dialer(lab.config);
    helperfields fields = l2tpfields();
    ASSERT_FALSE(dialer.dial(7, fields).refused);
    EXPECT_EQ(lab.settle(dialer, 7), "ok state=ended code=" + std::to_string(f.code))
        << lab.record() << lab.logged;
    EXPECT_NE(lab.record().find("starter stopped"), std::string::npos);
    EXPECT_EQ(countfiles(lab.folder()), 0u);
  }
}

// pppd still running after it logged why it failed: the dial ends with that reason at
// once, not when pppd gets round to ending or the watchdog fires (the test's clock
// stands still, so only the log can end it).
TEST(helperl2tpdial, AFailureInPppdsLogEndsTheDialWhilePppdLingers) {
  const std::vector<std::pair<std::string, int>> cases{
      {"Connect: ppp0 <--> /dev/pts/3\nMS-CHAP authentication failed: E=691", 691},
      {"Connect: ppp0 <--> /dev/pts/3\nMPPE required but peer negotiation failed", 742},
  };
  for (const auto& [log, code] : cases) {
    SCOPED_TRACE(log);
    scenario s;
    s.pppdlog = log;
    s.hang = true;
    l2tplab lab(s);
    helperl2tp dialer(lab.config);
    helperfields fields = l2tpfields();
    ASSERT_FALSE(dialer.dial(7, fields).refused);
    EXPECT_EQ(lab.settle(dialer, 7), "ok state=ended code=" + std::to_string(code))
        << lab.record() << lab.logged;
    EXPECT_NE(lab.record().find("xl2tpd stopped"), std::string::npos);
    EXPECT_EQ(countfiles(lab.folder()), 0u);
  }
}

// Running, not a zombie nobody has reaped yet.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(helperl2tpdial, AHangUpEndsOnlyOncePppdHasEndedAfterXl2tpd) {
  // pppd holds the link until it ends; xl2tpd only signals it, and it may be slow to go.
  scenario s;
  s.xl2tpdleavespppd = true;
  s.pppdignoresterm = true;
  l2tplab lab(s);
  helperl2tp dialer(lab.config);
  helperfields fields = l2tpfields();
  std::erase_if(fields, [](const auto& f) { return f.first == "psk"; });
  ASSERT_FALSE(dialer.dial(7, fields).refused);
  ASSERT_EQ(lab.settle(dialer, 7).rfind("ok state=up", 0), 0u) << lab.logged << lab.record();
  const pid_t pppd = lab.pppdpid();
  ASSERT_GT(pppd, 0);
  ASSERT_TRUE(running(pppd));

  EXPECT_EQ(dialer.hangup(7).lines.at(0), "ok state=ended code=619");
  EXPECT_NE(lab.record().find("xl2tpd stopped"), std::string::npos);
  EXPECT_FALSE(running(pppd)) << "pppd " << pppd << " outlived its dial";
}

TEST(helperl2tpdial, TheWatchdogEndsALinkThatNeverComesUp) {
  scenario s;
  s.pppdlog = "Connect: ppp0 <--> /dev/pts/3";
  l2tplab lab(s);
  helperl2tp dialer(lab.config);
  helperfields fields = l2tpfields();
  ASSERT_FALSE(dialer.dial(7, fields).refused);
  lab.settle(dialer, 7,
             [&] { return filesin(lab.folder()).find("fakepppd: waiting") != std::string::npos; });
  // pppd has read its options once it logs: the password's file is gone before the link
  // is up.
  dialer.refreshall();
  EXPECT_EQ(filesin(lab.folder()).find(passwordmark), std::string::npos);
  EXPECT_NE(lab.pppdrecord().find("password " + std::to_string(password.size())),
            std::string::npos);
  lab.now += dialwatchdog - std::chrono::seconds(1);
  dialer.refreshall();
  EXPECT_EQ(dialer.status(7).lines.at(0), "ok state=dialling");
  lab.now += std::chrono::seconds(1);
  dialer.refreshall();
  EXPECT_EQ(dialer.status(7).lines.at(0), "ok state=ended code=800");
  EXPECT_NE(lab.record().find("xl2tpd stopped"), std::string::npos);
  EXPECT_EQ(countfiles(lab.folder()), 0u);
}

TEST(helperl2tpdial, ReadinessNamesWhatIsMissingInPlainWords) {
  struct row {
    const char* name;
    bool ipsec;  // whether the dial will use a pre-shared key
    std::function<void(l2tpdialconfig&, const fs::path&)> change;
    std::vector<std::string> problems;  // words each problem's text holds
  };
  const auto nostrongswan = [](l2tpdialconfig& c, const fs::path& d) {
    c.starter = (d / "none").string();
    c.charon = (d / "none").string();
    c.ipsec = (d / "none").string();
  };
  const auto systemike = [](l2tpdialconfig&, const fs::path& d) {
    std::ofstream(d / "udp", std::ios::app)
        << "  812: 00000000:01F4 00000000:0000 07 00000000:00000000 00:00000000 00000000  0\n";
  };
  const auto systemxl2tpd = [](l2tpdialconfig&, const fs::path& d) {
    std::ofstream(d / "udp", std::ios::app)
        << "  813: 0100007F:06A5 00000000:0000 07 00000000:00000000 00:00000000 00000000  0\n";
  };
  const auto noxl2tpd = [](l2tpdialconfig& c, const fs::path& d) {
    c.xl2tpd = (d / "none").string();
  };
  const std::vector<row> cases{
      {"ready", true, [](l2tpdialconfig&, const fs::path&) {}, {}},
      {"ready without IPsec", false, [](l2tpdialconfig&, const fs::path&) {}, {}},
      {"no xl2tpd", true, noxl2tpd, {"xl2tpd is not installed"}},
      {"no xl2tpd, without IPsec", false, noxl2tpd, {"xl2tpd is not installed"}},
      {"no charon nor ipsec",
       true,
       [](l2tpdialconfig& c, const fs::path& d) {
         c.charon = (d / "none").string();
         c.ipsec = (d / "none").string();
       },
       {"ipsec command is not installed", "charon is not installed"}},
      {"no strongSwan at all, without IPsec", false, nostrongswan, {}},
      {"a system IKE daemon", true, systemike, {"UDP port 500"}},
      {"a system IKE daemon, without IPsec", false, systemike, {}},
      {"a system xl2tpd", true, systemxl2tpd, {"UDP port 1701"}},
      {"a system xl2tpd, without IPsec", false, systemxl2tpd, {"UDP port 1701"}},
  };
  for (const row& r : cases) {
    SCOPED_TRACE(r.name);
    l2tplab lab({});
    r.change(lab.config, fs::path(lab.config.udptables.at(0)).parent_path());
    helperl2tp dialer(lab.config);
    const helperreply reply = dialer.readiness(r.ipsec);
    ASSERT_EQ(reply.lines.size(), r.problems.size() + 1);
    EXPECT_EQ(reply.lines[0], r.problems.empty()
                                  ? "ok ready=yes count=0"
                                  : "ok ready=no count=" + std::to_string(r.problems.size()));
    for (std::size_t i = 0; i < r.problems.size(); ++i) {
      const auto parsed = helperparse(reply.lines[i + 1]);
      ASSERT_TRUE(parsed.request);
      EXPECT_EQ(parsed.request->verb, "problem");
      EXPECT_NE(helperfield(parsed.request->fields, "text")->find(r.problems[i]), std::string::npos)
          << reply.lines[i + 1];
      EXPECT_FALSE(helperfield(parsed.request->fields, "chinese")->empty());
    }
  }
}

// The helper as the client meets it: its own process, the socket, the verbs.
class helperl2tpserved : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "quorvin-helper runs as root; these tests are not";
  }
  std::unique_ptr<runninghelper> start(const std::string& strongswan = fakes) {
    return std::make_unique<runninghelper>(
        "", std::vector<std::string>{"--pppd", fakepppd, "--xl2tpd", fakes + "/fakexl2tpd",
                                     "--ipsec", strongswan + "/fakeipsec", "--starter",
                                     strongswan + "/fakestarter", "--charon",
                                     strongswan + "/fakestarter"});
  }
};

std::string field(const helperanswer& a, const std::string& key) {
  const std::string* v = helperfield(a.fields, key);
  return v ? *v : "<none>";
}

helperanswer settled(helperclient& c) {
  helperanswer a;
  for (int i = 0; i < 400; ++i) {
    a = c.request("dial-status");
    if (field(a, "state") != "dialling") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return a;
}

TEST_F(helperl2tpserved, MalformedL2tpDialsAreRefusedAndTheHelperCarriesOn) {
  l2tplab lab({});  // the stand-ins' environment, which the helper passes on
  auto helper = start();
  helperclient c(helper->socket());
  auto with = [](const std::string& key, const std::string& value) {
    helperfields f = l2tpfields();
    for (auto& kv : f)
      if (kv.first == key) kv.second = value;
    return f;
  };
  auto without = [](const std::string& key) {
    helperfields f = l2tpfields();
    std::erase_if(f, [&](const auto& kv) { return kv.first == key; });
    return f;
  };
  helperfields extra = l2tpfields();
  extra.emplace_back("phone", "1");
  struct bad {
    const char* name;
    helperfields fields;
    std::string code;
  };
  const std::string longkey(257, 'q');
  const std::vector<bad> cases{
      {"an empty key", with("psk", ""), "bad-value"},
      {"a key of 257 bytes", with("psk", longkey), "bad-value"},
      {"no password", without("password"), "missing"},
      {"a server name", with("server", "vpn.example.com"), "bad-value"},
      {"a multicast server", with("server", "224.0.0.1"), "bad-value"},
      {"a line break in the user", with("user", "al\nice"), "bad-value"},
      {"a DEL in the entry", with("entry", "e\x7f"), "bad-value"},
      {"an unknown type", with("type", "sstp"), "bad-value"},
      {"an unknown key", extra, "unknown-key"},
  };
  for (const bad& b : cases) {
    const helperanswer a = c.request("dial", b.fields);
    EXPECT_FALSE(a.ok) << b.name;
    EXPECT_EQ(a.code, b.code) << b.name << ": " << a.text;
    EXPECT_EQ(a.text.find("qqqq"), std::string::npos) << b.name;
    EXPECT_EQ(field(c.request("dial-status"), "state"), "none") << b.name;
  }
  EXPECT_EQ(c.requestline("l2tp-check now=1").code, "unknown-key");
  EXPECT_EQ(c.requestline("l2tp-check ipsec=maybe").code, "bad-value");
  EXPECT_TRUE(helper->alive());
  EXPECT_EQ(countfiles(helper->folder() / "ppp"), 0u);
  EXPECT_EQ(lab.record().find("starter"), std::string::npos);  // nothing was started

  // A good dial still comes up; a PPTP dial waits for it to end.
  ASSERT_TRUE(c.request("dial", l2tpfields()).ok);
  const helperanswer up = settled(c);
  ASSERT_EQ(field(up, "state"), "up") << helper->log();
  EXPECT_EQ(field(up, "local"), "10.64.0.2");
  helperfields pptp = l2tpfields();
  std::erase_if(pptp, [](const auto& kv) { return kv.first == "psk"; });
  pptp[0].second = "pptp";
  EXPECT_EQ(c.request("dial", pptp).code, "in-use");
  EXPECT_TRUE(c.request("dial-stats").ok);
  const helperanswer down = c.request("hangup");
  EXPECT_EQ(field(down, "code"), "619");
  EXPECT_EQ(countfiles(helper->folder() / "ppp"), 0u);
  const std::string log = helper->log();
  EXPECT_EQ(log.find("qqqq"), std::string::npos);
  EXPECT_EQ(log.find(pskmark), std::string::npos);
  EXPECT_EQ(log.find(pskhex()), std::string::npos);
  EXPECT_EQ(log.find("s3cr"), std::string::npos);
}

// A refused secret is named by its kind alone: no length, byte value or position of it
// reaches the answer or the log.
TEST_F(helperl2tpserved, RefusedPasswordsAndKeysLeaveNoTraceOfTheirProperties) {
  l2tplab lab({});
  auto helper = start();
  helperclient c(helper->socket());
  struct refused {
    const char* name;
    std::string type;
    std::string key;
    std::string value;
  };
  const std::string longer(300, 'Q');
  const std::vector<refused> cases{
      {"a PPTP password too long", "pptp", "password", longer},
      {"a PPTP password with a NUL", "pptp", "password", std::string("QQ\0QQ", 5)},
      {"an L2TP password too long", "l2tp", "password", longer},
      {"an L2TP password with a line break", "l2tp", "password", "QQ\nQQQ"},
      {"an L2TP password with a DEL", "l2tp", "password", "QQQQQ\x7fQ"},
      {"an L2TP password with a NUL", "l2tp", "password", std::string("Q\0QQQ", 6)},
      {"a key too long", "l2tp", "psk", longer},
      {"a key with a NUL", "l2tp", "psk", std::string("QQQ\0Q", 6)},
  };
  for (const refused& r : cases) {
    helperfields f = l2tpfields();
    f[0].second = r.type;
    if (r.type == "pptp") std::erase_if(f, [](const auto& kv) { return kv.first == "psk"; });
    for (auto& kv : f)
      if (kv.first == r.key) kv.second = r.value;
    const helperanswer a = c.request("dial", f);
    ASSERT_FALSE(a.ok) << r.name;
    EXPECT_TRUE(a.code == "bad-value" || a.code == "malformed") << r.name << ": " << a.code;
    // The kind of value named, none of its properties.
    const bool named = r.key == "psk" ? a.text.find("key") != std::string::npos ||
                                            a.text.find("psk") != std::string::npos
                                      : a.text.find("password") != std::string::npos;
    EXPECT_TRUE(named) << r.name << ": " << a.text;
    EXPECT_EQ(a.text.find_first_of("0123456789"), std::string::npos) << r.name << ": " << a.text;
    EXPECT_EQ(a.text.find("QQ"), std::string::npos) << r.name << ": " << a.text;
  }
  // Each refusal is logged with its text; none carries a number but the peer's ids.
  std::istringstream log(helper->log());
  int refusals = 0;
  for (std::string line; std::getline(log, line);) {
    EXPECT_EQ(line.find("QQ"), std::string::npos) << line;
    if (line.find("refused uid=") == std::string::npos) continue;
    ++refusals;
    const std::string reason = line.substr(line.find(": ", line.find("refused uid=")));
    EXPECT_EQ(reason.find_first_of("0123456789"), std::string::npos) << line;
  }
  EXPECT_EQ(refusals, static_cast<int>(cases.size())) << helper->log();
  EXPECT_EQ(countfiles(helper->folder() / "ppp"), 0u);
}

// Whether `p` has ended: gone or given to another process, or a zombie nobody reaped yet.
bool over(const ownprocess& p) {
  if (!stillthere(p)) return true;
  const std::string stat = readall("/proc/" + std::to_string(p.pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

TEST_F(helperl2tpserved, AfterACrashTheNextHelperTakesDownWhatTheLastOneLeftAndNothingElse) {
  l2tplab lab({});
  auto helper = start();
  // One tunnel at a time: an L2TP/IPsec dial, then after a crash a PPTP dial.
  helperfields pptp = l2tpfields();
  std::erase_if(pptp, [](const auto& kv) { return kv.first == "psk" || kv.first == "type"; });
  struct kind {
    const char* name;
    std::function<void()> dial;
    std::size_t processes;  // at least: starter, charon, xl2tpd and pppd; or pppd
    bool keyfile;           // the IPsec key's file
  };
  const std::vector<kind> dials{
      {"L2TP/IPsec of root's",
       [&] {
         helperclient c(helper->socket());
         ASSERT_TRUE(c.request("dial", l2tpfields()).ok);
         ASSERT_EQ(field(settled(c), "state"), "up") << helper->log();
       },
       4, true},
      {"PPTP",
       [&] {
         // From this process: a dial whose client has ended is hung up.
         helperclient c(helper->socket());
         ASSERT_TRUE(c.request("dial", pptp).ok);
         for (int i = 0; i < 200 && helper->log().rfind("started pppd pid=") == std::string::npos;
              ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(25));
       },
       1, false},
  };
  for (const kind& k : dials) {
    SCOPED_TRACE(k.name);
    const std::size_t logged = helper->log().size();
    k.dial();
    if (HasFatalFailure()) return;
    ASSERT_NE(helper->log().find("started", logged), std::string::npos) << helper->log();

    // What the helper has now: the dial's programs and their descendants, and its files.
    std::vector<ownprocess> earlier = processtree(helper->pid());
    std::erase_if(earlier, [&](const ownprocess& p) { return p.pid == helper->pid(); });
    std::vector<fs::path> files;
    bool secret = false;
    for (const auto& f : fs::directory_iterator(helper->folder() / "ppp")) {
      files.push_back(f.path());
      secret = secret || f.path().filename().string().starts_with("secrets");
    }
    ASSERT_GE(earlier.size(), k.processes) << helper->log();
    ASSERT_GE(files.size(), 1u);
    ASSERT_EQ(secret, k.keyfile);
    // Not the helper's: a process beside its dials, and a file beside its own.
    const pid_t bystander = ::fork();
    if (bystander == 0) {
      ::setsid();
      for (;;) ::pause();
    }
    const fs::path strangers = helper->folder() / "ppp" / "secrets.someone-elses";
    std::ofstream(strangers) << "x";

    helper->restart();
    for (const fs::path& f : files) EXPECT_FALSE(fs::exists(f)) << f;
    for (const ownprocess& p : earlier) {
      for (int i = 0; i < 200 && !over(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(over(p)) << p.pid << " of the earlier run is still there";
    }
    EXPECT_TRUE(fs::exists(strangers));
    EXPECT_EQ(::kill(bystander, 0), 0);
    helperclient again(helper->socket());
    EXPECT_EQ(field(again.request("dial-status"), "state"), "none");

    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, nullptr, 0);
    fs::remove(strangers);
    // Whatever a fault left of the earlier run.
    for (const ownprocess& p : earlier) signalown(p, SIGKILL);
  }
}

TEST_F(helperl2tpserved, TheClientDialsAnL2tpEntryAndAsksForReadiness) {
  l2tplab lab({});
  auto helper = start();
  helperdialup d(helper->socket());
  rasentry e = rasentry::pppdefault();
  e.VpnStrategy = vpnL2tpOnly;
  e.EncryptionType = encryptOptional;
  e.LocalPhoneNumber = "192.0.2.1";
  ASSERT_EQ(d.PutAllEntryProps("20240101120000", e), 0);
  std::uint64_t handle = 0;
  // The usual entry has no key: plain L2TP, strongSwan never started.
  ASSERT_EQ(d.ConnectEx("20240101120000", dialparams("alice", password), handle), 0) << d.refusal();
  int state = d.ConnectState();
  for (int i = 0; i < 400 && state < rasnone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state = d.ConnectState();
  }
  ASSERT_EQ(state, rasconnected) << d.StatusStr() << "\n" << helper->log();
  EXPECT_NE(lab.record().find("xl2tpd -D"), std::string::npos);
  EXPECT_EQ(lab.record().find("starter"), std::string::npos) << lab.record();
  d.DisconnectEx(handle, 3000);
  EXPECT_EQ(d.ConnectState(), rasnone);
  EXPECT_NE(lab.record().find("xl2tpd stopped"), std::string::npos);

  e.PresharedKey = psk;
  ASSERT_EQ(d.PutAllEntryProps("20240101120000", e), 0);
  ASSERT_EQ(d.ConnectEx("20240101120000", dialparams("alice", password), handle), 0) << d.refusal();
  state = d.ConnectState();
  for (int i = 0; i < 400 && state < rasnone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state = d.ConnectState();
  }
  ASSERT_EQ(state, rasconnected) << d.StatusStr() << "\n" << helper->log();
  std::string local;
  EXPECT_EQ(d.GetProtocolEx(handle, local), 0);
  EXPECT_EQ(local, "10.64.0.2");
  // The key went to strongSwan's secrets file, as the stand-in's record shows.
  EXPECT_NE(lab.record().find("ipsec up quorvin-"), std::string::npos);
  d.DisconnectEx(handle, 3000);
  d.CurrentStatusEx(handle);
  EXPECT_EQ(d.ConnectState(), rasnone);
  EXPECT_NE(lab.record().find("starter stopped"), std::string::npos);

  const l2tpreadiness ready = d.checkl2tp();
  EXPECT_TRUE(ready.ready);
  EXPECT_TRUE(ready.problems.empty());
}

// strongSwan's own starter, charon and ipsec with the helper's files, in network and
// mount namespaces of a child process of the test's: the connection loads, a peer that
// never answers (as with a wrong key over IKEv1) keeps the step pending until its time
// is up, which is 789, and the end stops charon and removes every file.
TEST(helperl2tpreal, StrongswanLoadsTheDialAndASilentPeerTimesOutWith789) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
  l2tpdialconfig real;
  for (const std::string& p : {real.starter, real.charon, real.ipsec})
    if (::access(p.c_str(), X_OK) != 0) GTEST_SKIP() << p << " is not installed";
  tempdir dir;
  const fs::path results = dir.path() / "results";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ofstream out(results);
    // Only this child is in the namespaces; /run there is a tmpfs of its own, so no
    // strongSwan of the machine is touched.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/run", "tmpfs", 0, nullptr) != 0) {
      out << "setup failed\n";
      ::_exit(1);
    }
    // A default route into a veth pair with nobody on the far end: the peer's packets
    // go out and nothing answers.
    if (std::system("ip link set lo up && ip link add d0 type veth peer name d1 && "
                    "ip addr add 198.51.100.2/24 dev d0 && ip link set d0 up && "
                    "ip link set d1 up && ip route add default via 198.51.100.1") != 0) {
      out << "network failed\n";
      ::_exit(1);
    }
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::string logged;
    l2tpdialconfig config;
    config.folder = (dir.path() / "ppp").string();
    config.watcher = false;
    config.now = [&now] { return now; };
    config.log = [&logged](const std::string& line) { logged += line + "\n"; };
    {
      helperl2tp dialer(config);
      helperfields fields = l2tpfields();
      const helperreply r = dialer.dial(7, fields);
      out << "dial " << r.lines.at(0) << "\n";
      for (int i = 0; i < 300 && logged.find("bringing it up") == std::string::npos; ++i) {
        dialer.refreshall();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      out << "charon " << fs::exists("/run/charon.pid") << "\n";
      const std::string charonpid = readall("/run/charon.pid");
      // strongSwan retransmits for real while the step waits.
      for (int i = 0; i < 60; ++i) {
        dialer.refreshall();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      out << "waiting " << dialer.status(7).lines.at(0) << "\n";
      now += ipsecwatchdog;
      dialer.refreshall();
      out << "end " << dialer.status(7).lines.at(0) << "\n";
      // charon and starter have ended and taken their pid files with them.
      out << "charon after " << fs::exists("/run/charon.pid")
          << fs::exists("/run/starter.charon.pid")
          << fs::exists("/proc/" + charonpid.substr(0, charonpid.find('\n'))) << "\n";
      out << "files after " << countfiles(config.folder) << "\n";
    }
    out << "log\n" << logged;
    out.close();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string got = readall(results);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
  EXPECT_NE(got.find("dial ok state=dialling\n"), std::string::npos) << got;
  EXPECT_NE(got.find("bringing it up"), std::string::npos) << got;
  EXPECT_NE(got.find("charon 1\n"), std::string::npos) << got;
  EXPECT_NE(got.find("waiting ok state=dialling\n"), std::string::npos) << got;
  EXPECT_NE(got.find("end ok state=ended code=789\n"), std::string::npos) << got;
  EXPECT_NE(got.find("charon after 000\n"), std::string::npos) << got;
  EXPECT_NE(got.find("files after 0\n"), std::string::npos) << got;
  EXPECT_EQ(got.find(pskmark), std::string::npos) << got;
}

// The real xl2tpd run as the helper runs it, after a stand-in IPsec step: with its own
// configuration, pid file and control pipe it dials the server as it starts. A server
// in a second network namespace takes the first L2TP control message.
TEST(helperl2tpreal, ItsOwnXl2tpdDialsTheServerAtStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
  if (::access("/usr/sbin/xl2tpd", X_OK) != 0) GTEST_SKIP() << "xl2tpd is not installed";
  tempdir dir;
  const fs::path results = dir.path() / "results";
  const fs::path received = dir.path() / "received";
  scenario s;
  l2tplab lab(s);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ofstream out(results);
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/run", "tmpfs", 0, nullptr) != 0) {
      out << "setup failed\n";
      ::_exit(1);
    }
    // The server's side of a veth pair in a namespace of its own, listening on 1701.
    const std::string listen =
        "import socket\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "s.bind(('192.0.2.1', 1701))\n"
        "s.settimeout(20)\n"
        "d, a = s.recvfrom(4096)\n"
        "open('" +
        received.string() + "', 'wb').write(d)\n";
    std::ofstream(dir.path() / "listen.py") << listen;
    if (std::system(("ip link set lo up && ip netns add srv && "
                     "ip link add d0 type veth peer name d1 && ip link set d1 netns srv && "
                     "ip addr add 192.0.2.2/24 dev d0 && ip link set d0 up && "
                     "ip netns exec srv ip addr add 192.0.2.1/24 dev d1 && "
                     "ip netns exec srv ip link set d1 up && "
                     "(ip netns exec srv python3 " +
                     (dir.path() / "listen.py").string() + " &) && sleep 0.5")
                        .c_str()) != 0) {
      out << "network failed\n";
      ::_exit(1);
    }
    lab.config.xl2tpd = "/usr/sbin/xl2tpd";
    {
      helperl2tp dialer(lab.config);
      helperfields fields = l2tpfields();
      out << "dial " << dialer.dial(7, fields).lines.at(0) << "\n";
      for (int i = 0; i < 200 && !fs::exists(received); ++i) {
        dialer.refreshall();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      out << "status " << dialer.status(7).lines.at(0) << "\n";
      out << "hangup " << dialer.hangup(7).lines.at(0) << "\n";
      out << "files after " << countfiles(lab.folder()) << "\n";
    }
    out << "log\n" << lab.logged;
    out.close();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string got = readall(results);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
  EXPECT_NE(got.find("IPsec is up; started xl2tpd"), std::string::npos) << got;
  EXPECT_NE(got.find("status ok state=dialling\n"), std::string::npos) << got;
  EXPECT_NE(got.find("hangup ok state=ended code=800\n"), std::string::npos) << got;
  EXPECT_NE(got.find("files after 0\n"), std::string::npos) << got;
  // An L2TP control message (T, L and S bits, version 2): a start-control-connection
  // request from the dial's own xl2tpd.
  const std::string message = readall(received);
  ASSERT_GE(message.size(), 12u) << got;
  EXPECT_EQ(static_cast<unsigned char>(message[0]) & 0xc8, 0xc8);
  EXPECT_EQ(static_cast<unsigned char>(message[1]) & 0x0f, 2);
}

// Needs no root: nothing answers on the socket.
// The value pppd was given for `option`, once the stand-in has recorded it; "<none>" if not.
std::string pppdvalue(const l2tplab& lab, const std::string& option) {
  const std::string mark = "value-" + option + " ";
  for (int i = 0; i < 400; ++i) {
    const std::string text = lab.pppdrecord();
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) {
      const std::size_t colon = text.find(':', at);
      return text.substr(colon + 1, std::stoul(text.substr(at + mark.size(), colon)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "<none>";
}

TEST_F(helperl2tpserved, OnlyIpUpBringsTheLinkUpAndIpDownReportsItsEnd) {
  scenario s;
  s.up = "lo 10.64.0.2 10.64.0.1 10.64.0.53 10.64.0.54";
  s.down = "1234 5678 42";
  l2tplab lab(s);
  auto helper = start();
  helperclient c(helper->socket());
  ASSERT_TRUE(c.request("dial", l2tpfields()).ok);
  const helperanswer up = settled(c);
  ASSERT_EQ(field(up, "state"), "up") << helper->log() << lab.record();
  // Only ip-up knows the second DNS server; pppd's log here does not say it.
  EXPECT_EQ(field(up, "dns2"), "10.64.0.54");
  EXPECT_EQ(field(up, "local"), "10.64.0.2");

  // pppd under xl2tpd was told the hooks and the dial's own token with the socket.
  const std::string ipparam = pppdvalue(lab, "ipparam");
  ASSERT_EQ(ipparam.size(), 32 + 1 + helper->socket().size()) << ipparam;
  EXPECT_EQ(ipparam.substr(0, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ipparam.substr(32), ":" + helper->socket());
  const std::string self = fs::path(QUORVIN_HELPER).parent_path().string();
  EXPECT_EQ(pppdvalue(lab, "ip-up-script"), self + "/quorvin-ppp-up");
  EXPECT_EQ(pppdvalue(lab, "ip-down-script"), self + "/quorvin-ppp-down");

  // The hang-up takes pppd down, whose ip-down reports the link's totals.
  EXPECT_EQ(field(c.request("hangup"), "code"), "619");
  const helperanswer ended = c.request("dial-status");
  EXPECT_EQ(field(ended, "state"), "ended");
  EXPECT_EQ(field(ended, "sent"), "1234") << helper->log();
  EXPECT_EQ(field(ended, "received"), "5678");
  EXPECT_EQ(field(ended, "time"), "42");
  EXPECT_EQ(helper->log().find("refused"), std::string::npos) << helper->log();
  EXPECT_EQ(helper->log().find(passwordmark), std::string::npos);
}

TEST_F(helperl2tpserved, PppdsLogSayingUpIsNotEnoughWithoutIpUp) {
  scenario s;
  s.up = "";  // pppd logs its addresses yet never runs ip-up
  l2tplab lab(s);
  auto helper = start();
  helperclient c(helper->socket());
  helperfields fields = l2tpfields();
  std::erase_if(fields, [](const auto& f) { return f.first == "psk"; });
  ASSERT_TRUE(c.request("dial", fields).ok);
  bool waiting = false;
  for (int i = 0; i < 400 && !waiting; ++i) {
    waiting = lab.pppdrecord().find("state 7:waiting") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(waiting) << lab.record();
  EXPECT_EQ(field(c.request("dial-status"), "state"), "dialling") << helper->log();
  EXPECT_FALSE(c.request("dial-stats").ok);
  // The password's file goes once pppd has read it, up or not.
  EXPECT_EQ(filesin(lab.folder()).find(passwordmark), std::string::npos);
  EXPECT_EQ(field(c.request("hangup"), "state"), "ended");
}

// The server kept outside the tunnel, in a lab namespace whose default route goes through
// `routelab::gateway`; the dialer works inside it on the test's clock.
struct routeending {
  const char* name;
  scenario s;
  bool plain;  // without IPsec
  std::function<void(std::unique_ptr<helperl2tp>&, l2tplab&)> end;
};

TEST(helperl2tproute, TheServerLeavesByTheLanWhileTheDialLastsAndNothingStaysWhateverTheEnd) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
  if (const std::string why = routelab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  routelab net;
  const std::string offlink = "203.0.113.9";
  const std::string through = "via 192.0.2.254 dev qroute0";
  const auto route = [&] {
    return runcommand({"ip", "-n", net.name(), "-4", "route", "get", offlink}).output;
  };
  const auto snapshot = [&] {
    std::string out;
    for (const auto& what : std::vector<std::vector<std::string>>{
             {"rule"}, {"-4", "route", "show", "table", "all"}, {"-6", "rule"}}) {
      std::vector<std::string> argv{"ip", "-n", net.name()};
      argv.insert(argv.end(), what.begin(), what.end());
      out += runcommand(argv).output;
    }
    return out;
  };
  const std::string before = snapshot();
  scenario failing;
  failing.pppdlog = "MS-CHAP authentication failed: E=691";
  failing.hang = false;
  failing.exit = 19;
  scenario silent;
  silent.ipsec = "silent";
  const auto hangup = [](auto& d, l2tplab&) {
    EXPECT_EQ(d->hangup(7).lines.at(0), "ok state=ended code=619");
  };
  const std::vector<routeending> endings{
      {"hang-up", {}, false, hangup},
      {"hang-up of a plain dial", {}, true, hangup},
      {"the dialer stops", {}, false, [](auto& d, l2tplab&) { d.reset(); }},
      {"authentication fails", failing, true,
       [](auto& d, l2tplab& lab) {
         EXPECT_EQ(lab.settle(*d, 7), "ok state=ended code=691") << lab.logged;
       }},
      {"the IPsec step times out", silent, false,
       [](auto& d, l2tplab& lab) {
         lab.now += ipsecwatchdog;
         EXPECT_EQ(lab.settle(*d, 7), "ok state=ended code=789") << lab.logged;
       }},
  };
  auto inside = net.enter();
  linuxroutetable routes;
  tunnelrouting tunnel(routes, [](const std::string&) {});
  for (const routeending& e : endings) {
    SCOPED_TRACE(e.name);
    l2tplab lab(e.s);
    lab.config.tunnel = &tunnel;
    auto dialer = std::make_unique<helperl2tp>(lab.config);
    helperfields fields = l2tpfields();
    for (auto& [key, value] : fields)
      if (key == "server") value = offlink;
    if (e.plain) std::erase_if(fields, [](const auto& f) { return f.first == "psk"; });
    ASSERT_FALSE(dialer->dial(7, fields).refused);
    // Before IKE or L2TP send anything.
    EXPECT_NE(runcommand({"ip", "-n", net.name(), "route", "show", "table", "20800"})
                  .output.find("throw " + offlink),
              std::string::npos)
        << lab.logged;
    if (e.s.hang && e.s.ipsec == "up") {
      EXPECT_EQ(lab.settle(*dialer, 7).substr(0, 11), "ok state=up") << lab.logged;
    }
    if (e.s.hang && e.s.ipsec == "up") {
      EXPECT_NE(route().find(through), std::string::npos) << route() << lab.logged;
    }
    e.end(dialer, lab);
    EXPECT_EQ(snapshot(), before) << lab.logged;
  }
}

TEST(helperdialupl2tp, WithoutTheHelperReadinessSaysHowToStartIt) {
  tempdir dir;
  helperdialup d((dir.path() / "none.sock").string());
  const l2tpreadiness ready = d.checkl2tp();
  EXPECT_FALSE(ready.ready);
  ASSERT_EQ(ready.problems.size(), 1u);
  EXPECT_NE(ready.problems[0].english.find("quorvin-helper"), std::string::npos);
  EXPECT_NE(ready.problems[0].chinese.find("quorvin-helper"), std::string::npos);
}

TEST_F(helperl2tpserved, WithoutStrongswanTheClientIsReadyForPlainL2tpOnly) {
  l2tplab lab({});
  tempdir empty;
  auto helper = start(empty.path().string());
  helperdialup d(helper->socket());
  rasentry e = rasentry::pppdefault();
  e.VpnStrategy = vpnL2tpOnly;
  e.LocalPhoneNumber = "192.0.2.1";
  ASSERT_EQ(d.PutAllEntryProps("20240101120000", e), 0);
  const l2tpreadiness plain = d.checkl2tp();
  EXPECT_TRUE(plain.ready);
  EXPECT_TRUE(plain.problems.empty()) << plain.problems.at(0).english;

  // An entry with a key needs strongSwan, and hears that it is missing.
  e.PresharedKey = psk;
  ASSERT_EQ(d.PutAllEntryProps("20240101120000", e), 0);
  const l2tpreadiness keyed = d.checkl2tp();
  EXPECT_FALSE(keyed.ready);
  ASSERT_FALSE(keyed.problems.empty());
  EXPECT_NE(keyed.problems[0].english.find("strongSwan"), std::string::npos)
      << keyed.problems[0].english;
}

}  // namespace
}  // namespace quorvin
