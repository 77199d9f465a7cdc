/*
 * Runs preparel2tp against simulated processes, services and registry on virtual time, and checks
 * what it leaves behind. It always writes ProhibitIpSec = 1 under the RAS manager's parameters
 * key. If it finds a readable service host of the network group, it ends that process and sends
 * two start requests to each of six services, waiting a second after each service and then ten
 * seconds more. A loop that is ending cuts those waits short but not the requests. The last tests
 * cover the dial-up layer's L2TP readiness message, readcommandline and TServiceManager's handle
 * keeping on their own.
 */
#include "dialer/l2tpprep.h"

#include <gtest/gtest.h>

#include "backends/linux/linuxservices.h"
#include "backends/sim/simprocesses.h"
#include "backends/sim/simservices.h"
#include "common/appfixture.h"
#include "dialer/servicemanager.h"

namespace quorvin {
namespace {

using request = simservices::request;

class l2tpprep : public ::testing::Test {
 protected:
  // The default process list holds a network-group service host, so the first test finds one to
  // end.
  l2tpprep() { use(defaultsimprocesses()); }

  // Replaces both the process list and the service control, so the request log starts empty. The
  // raw pointers stay valid for inspection after ownership moves into the machine.
  void use(std::vector<simprocess> running) {
    auto p = std::make_unique<simprocesses>(std::move(running));
    procs = p.get();
    w.machine.procs = std::move(p);
    auto s = std::make_unique<simservices>();
    services = s.get();
    w.machine.services = std::move(s);
  }

  // Runs the preparation; returns the virtual time it took.
  std::int64_t prepare() {
    // Virtual time moves only through the waits inside preparel2tp, so the tick difference is
    // exactly their total.
    const std::int64_t start = w.loop.tickms();
    preparel2tp(w.ctx);
    return w.loop.tickms() - start;
  }

  // Returns nullopt when the key itself is missing, which keeps that case apart from a missing
  // value.
  std::optional<regvalue> prohibitipsec() {
    auto& lm = w.reg.root(regroot::localmachine);
    if (!lm.keyexists(rasmanparameterskey)) return std::nullopt;
    // Value names compare without regard to case, as the connect flow reads it.
    return lm.read(rasmanparameterskey, "ProhibitIpSec");
  }

  // The last field true marks the command line as readable. Compare the false entry at 1088, whose
  // command line cannot be read.
  static simprocess host(std::uint32_t id, std::string cmdline) {
    return {id, "svchost.exe", std::move(cmdline), true};
  }

  testing::appworld w;
  simprocesses* procs = nullptr;
  simservices* services = nullptr;
};

TEST_F(l2tpprep, EndsTheNetworkServicesHostAndStartsTheServicesInOrder) {
  const std::int64_t took = prepare();

  EXPECT_EQ(prohibitipsec(), regvalue(std::uint32_t{1}));
  ASSERT_EQ(procs->terminated().size(), 1u);
  EXPECT_EQ(procs->terminated()[0].commandline, "C:\\Windows\\system32\\svchost.exe -k netsvcs");

  // Two start requests per service; the second is refused once the first started it,
  // and both are refused for one already running.
  const std::vector<request> expected{{"AudioSrv", false},
                                      {"AudioSrv", false},
                                      {"CryptSvc", false},
                                      {"CryptSvc", false},
                                      {"RasMan", true},
                                      {"RasMan", false},
                                      {"Dhcp", false},
                                      {"Dhcp", false},
                                      {"lanmanworkstation", false},
                                      {"lanmanworkstation", false},
                                      {"netman", true},
                                      {"netman", false}};
  EXPECT_EQ(services->requests(), expected);
  EXPECT_TRUE(services->running("RasMan"));
  EXPECT_TRUE(services->running("netman"));
  // Every manager and service handle opened during the preparation is closed again.
  EXPECT_EQ(services->openhandles(), 0u);
  // One second between the starts of each of six services, then ten seconds.
  EXPECT_EQ(took, 6 * 1000 + 10000);
}

// The rows show the executable name compared without case but requiring exactly svchost.exe. The
// command line must contain "-k netsvc" with that spacing and in lower case.
TEST_F(l2tpprep, FindsOnlyAServiceHostOfTheNetworkGroup) {
  struct row {
    const char* exename;
    const char* cmdline;
    bool target;
  };
  const row rows[] = {
      {"svchost.exe", "C:\\Windows\\system32\\svchost.exe -k netsvcs", true},
      {"svchost.exe", "svchost.exe -k netsvc", true},
      {"svchost.exe", "C:\\Windows\\system32\\svchost.exe -k netsvcsgroup -p", true},
      {"SvcHost.EXE", "C:\\WINDOWS\\system32\\svchost.exe -k netsvcs", true},
      {"svchost.exe", "C:\\Windows\\system32\\svchost.exe -k NetSvcs", false},
      {"svchost.exe", "C:\\Windows\\system32\\svchost.exe -knetsvcs", false},
      {"svchost.exe", "C:\\Windows\\system32\\svchost.exe -k LocalService", false},
      {"svchost.exe", "", false},
      {"svchost.exe.old", "C:\\svchost.exe.old -k netsvcs", false},
      {"svchost", "svchost -k netsvcs", false},
      {"explorer.exe", "explorer.exe -k netsvcs", false},
  };
  for (const auto& r : rows) {
    // Each row gets its own world, so terminations, requests and the clock do not carry over.
    testing::appworld fresh;
    auto p = std::make_unique<simprocesses>(
        std::vector<simprocess>{{4, "System", "", false}, {700, r.exename, r.cmdline, true}});
    auto* seen = p.get();
    fresh.machine.procs = std::move(p);
    auto s = std::make_unique<simservices>();
    auto* started = s.get();
    fresh.machine.services = std::move(s);

    preparel2tp(fresh.ctx);
    // A match gives one termination, twelve requests and 16 s. No match gives none of these.
    EXPECT_EQ(seen->terminated().size(), r.target ? 1u : 0u) << r.exename << " " << r.cmdline;
    EXPECT_EQ(started->requests().size(), r.target ? 12u : 0u) << r.cmdline;
    EXPECT_EQ(fresh.loop.tickms(), r.target ? 16000 : 0) << r.cmdline;
  }
}

TEST_F(l2tpprep, WithoutSuchAHostOnlyTheValueIsWrittenAndNothingWaits) {
  use({{4, "System", "", false},
       host(876, "C:\\Windows\\system32\\svchost.exe -k DcomLaunch"),
       host(1212, "C:\\Windows\\system32\\svchost.exe -k LocalService"),
       // Its command line cannot be read, as for a process of another account.
       {1088, "svchost.exe", "C:\\Windows\\system32\\svchost.exe -k netsvcs", false}});
  // The netsvcs host at 1088 is passed over only because its command line is unreadable.
  EXPECT_EQ(prepare(), 0);
  EXPECT_EQ(prohibitipsec(), regvalue(std::uint32_t{1}));
  EXPECT_TRUE(procs->terminated().empty());
  EXPECT_EQ(procs->running().size(), 4u);
  EXPECT_TRUE(services->requests().empty());
}

TEST_F(l2tpprep, TheWalkStopsAtTheFirstHostFound) {
  use({host(600, "svchost.exe -k DcomLaunch"), host(610, "svchost.exe -k netsvcs"),
       host(620, "svchost.exe -k netsvcs"), host(630, "svchost.exe -k LocalService")});
  prepare();
  ASSERT_EQ(procs->terminated().size(), 1u);
  // 620 has the same command line but is never reached. Only 600 and 610 have their command lines
  // read.
  EXPECT_EQ(procs->terminated()[0].id, 610u);
  EXPECT_EQ(procs->commandlinereads(), 2);
}

TEST_F(l2tpprep, ClosingTheProgramDuringTheFinalWaitEndsItEarly) {
  int ticks = 0;
  // The timer ticks every 500 ms and ends the loop at 10 s: 6 s of starts plus 4 s into the final
  // 10 s wait. 10000 / 500 gives the 20 ticks.
  auto timer = w.loop.maketimer();
  timer->setinterval(500);
  timer->ontick([&] {
    ++ticks;
    // Six seconds of service starts, then four into the final wait.
    if (w.loop.tickms() == 10000) w.loop.setending();
  });
  timer->start();

  EXPECT_EQ(prepare(), 10000);
  EXPECT_EQ(ticks, 20);  // the waits let timers run
  EXPECT_EQ(services->requests().size(), 12u);
}

TEST_F(l2tpprep, ClosingDuringTheServiceStartsLeavesNoWaitBehind) {
  auto timer = w.loop.maketimer();
  // The end arrives 2.5 s in, during the per-service waits. Every later wait is then skipped.
  timer->setinterval(2500);
  timer->ontick([&] { w.loop.setending(); });
  timer->start();

  EXPECT_EQ(prepare(), 2500);
  // The requests still go out; only the waits are cut short.
  EXPECT_EQ(services->requests().size(), 12u);
  EXPECT_EQ(procs->terminated().size(), 1u);
}

TEST_F(l2tpprep, RefusedServiceControlIsPassedOver) {
  // As on Linux: the manager cannot be opened, so no service is ever started.
  w.machine.services = std::make_unique<linuxservices>();
  // The replacement destroyed the simservices, so the old pointer would dangle.
  services = nullptr;
  // Start requests fail to reach any service here, yet the fixed waits still add up to 16 s.
  EXPECT_EQ(prepare(), 16000);
  EXPECT_EQ(procs->terminated().size(), 1u);

  // No service control at all, and no processes to look at.
  testing::appworld bare;
  preparel2tp(bare.ctx);
  EXPECT_EQ(bare.loop.tickms(), 0);
  EXPECT_EQ(bare.reg.root(regroot::localmachine).read(rasmanparameterskey, prohibitipsecvalue),
            regvalue(std::uint32_t{1}));
}

TEST_F(l2tpprep, TheValueReplacesAnotherOne) {
  auto& lm = w.reg.root(regroot::localmachine);
  // The same value under another letter case is overwritten in place rather than joined by a
  // second value, so exactly one name remains.
  lm.createkey(rasmanparameterskey);
  lm.write(rasmanparameterskey, "PROHIBITIPSEC", regvalue(std::uint32_t{0}));
  use({});
  prepare();
  EXPECT_EQ(prohibitipsec(), regvalue(std::uint32_t{1}));
  EXPECT_EQ(lm.valuenames(rasmanparameterskey).size(), 1u);
}

// A dial-up layer that only checks what L2TP needs, as the real machine's does.
class checkingdialup : public dialup {
 public:
  // Counts how often readiness is asked and returns the configured problems. Every dial call in
  // this class returns an error code.
  std::vector<l2tpproblem> readyl2tp() override {
    ++asked;
    return problems;
  }
  std::vector<l2tpproblem> problems;
  int asked = 0;

  int PutAllEntryProps(const std::string&, const rasentry&) override { return rasbaddevice; }
  int PutDialProps(const std::string&, const dialparams&) override { return rasbaddevice; }
  int GetDialParams(const std::string&, dialparams&) override { return rasbaddevice; }
  int ConnectEx(const std::string&, const dialparams&, std::uint64_t&) override {
    return rasbaddevice;
  }
  int ConnectState() const override { return rasnone; }
  std::string StatusStr() const override { return {}; }
  void CurrentStatusEx(std::uint64_t) override {}
  void DisconnectEx(std::uint64_t, int) override {}
  int ValidateName(const std::string&) const override { return 0; }
  std::optional<activeconnection> GetConnection() const override { return std::nullopt; }
  int DeletePhonebook(const std::string&) override { return rasnoentry; }
  int GetProtocolEx(std::uint64_t, std::string&) const override { return rasbadhandle; }
  int GetEntryProperties(const std::string&, std::string&) const override { return rasnoentry; }
  void setperfconnection(std::uint64_t) override {}
  void GetPerfStats() override {}
  trafficcounters perfstats() const override { return {}; }
  void ResetPerfStats() override {}
  void preparestore(registrystore&) override {}
};

// The message is a header in the session language, followed by each problem's text in that
// language on its own line. An empty problem list shows no message at all.
TEST_F(l2tpprep, WhatTheDialupLayerFindsMissingIsSaidPlainly) {
  use({});
  struct row {
    int langmode;
    std::vector<l2tpproblem> problems;
    std::string message;  // empty: none shown
  };
  const std::vector<row> cases{
      {2, {}, ""},
      {2,
       {{"xl2tpd is not installed.", "未安装 xl2tpd。"},
        {"Port 500 is taken.", "端口 500 被占用。"}},
       "L2TP cannot be used on this computer yet:\nxl2tpd is not installed.\nPort 500 "
       "is taken."},
      {1,
       {{"xl2tpd is not installed.", "未安装 xl2tpd。"}},
       "本机暂时无法使用 L2TP：\n未安装 xl2tpd。"},
  };
  for (const row& r : cases) {
    testing::appworld fresh;
    fresh.s.langmode = r.langmode;
    auto d = std::make_unique<checkingdialup>();
    checkingdialup& dial = *d;
    dial.problems = r.problems;
    fresh.machine.dial = std::move(d);
    preparel2tp(fresh.ctx);
    EXPECT_EQ(dial.asked, 1);
    if (r.message.empty()) {
      EXPECT_TRUE(fresh.v.messages().empty());
    } else {
      ASSERT_EQ(fresh.v.messages().size(), 1u);
      EXPECT_EQ(fresh.v.messages()[0].text, r.message);
      EXPECT_EQ(fresh.v.messages()[0].icon, msgicon::warning);
    }
    // The value is written whatever the layer says.
    EXPECT_EQ(fresh.reg.root(regroot::localmachine).read(rasmanparameterskey, prohibitipsecvalue),
              regvalue(std::uint32_t{1}));
  }
}

// The id 11 process has an unreadable command line and 12 does not exist; both give "". An
// exception from the process list is swallowed into "" as well.
TEST(readcommandline, GivesTheTextOrNothing) {
  simprocesses procs({{10, "a.exe", "a.exe /x", true}, {11, "b.exe", "b.exe", false}});
  EXPECT_EQ(readcommandline(procs, 10), "a.exe /x");
  EXPECT_EQ(readcommandline(procs, 11), "");
  EXPECT_EQ(readcommandline(procs, 12), "");

  struct throwing : simprocesses {
    std::string commandline(std::uint32_t) override { throw std::runtime_error("denied"); }
  } broken;
  EXPECT_EQ(readcommandline(broken, 1088), "");
}

// Opening a service before Connect fails. Opening another service closes the one held before, so
// only the manager and the latest service stay open (2 handles). A second start of a running
// service fails. A failed open drops the held handle. The destructor closes the rest. Connecting
// to a named remote machine fails.
TEST(servicemanager, KeepsOneServiceOpenAndClosesEverythingAtTheEnd) {
  simservices sc;
  {
    TServiceManager m(sc);
    EXPECT_FALSE(m.OpenServiceConnection("RasMan"));  // not connected yet
    EXPECT_FALSE(m.StartService());
    ASSERT_TRUE(m.Connect());
    EXPECT_NE(m.ServiceControlManager(), 0u);
    ASSERT_TRUE(m.OpenServiceConnection("rasman"));
    const servicehandle first = m.ServiceHandle();
    ASSERT_TRUE(m.OpenServiceConnection("netman"));
    EXPECT_NE(m.ServiceHandle(), first);
    EXPECT_EQ(sc.openhandles(), 2u);  // the manager and the service opened last
    EXPECT_TRUE(m.StartService());
    EXPECT_FALSE(m.StartService());
    EXPECT_FALSE(m.OpenServiceConnection("NoSuchService"));
    EXPECT_EQ(m.ServiceHandle(), 0u);
    EXPECT_EQ(sc.openhandles(), 1u);
    EXPECT_FALSE(m.StartService());
  }
  EXPECT_EQ(sc.openhandles(), 0u);
  EXPECT_TRUE(sc.running("netman"));
  EXPECT_FALSE(sc.running("RasMan"));

  TServiceManager remote(sc);
  EXPECT_FALSE(remote.Connect("otherpc"));
}

}  // namespace
}  // namespace quorvin
