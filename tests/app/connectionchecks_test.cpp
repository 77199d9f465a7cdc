// The application's own wiring of the L2TP preparation and of the status report and
// expiry check timers: a signed-in user on the simulated machine and the stand-in.

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/mainwindow.h"
#include "backends/sim/simdialup.h"
#include "backends/sim/simprocesses.h"
#include "backends/sim/simservices.h"
#include "common/appfixture.h"
#include "dialer/l2tpprep.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

// Handles to the main form's controls that the test drives: the area and line text boxes, the two
// protocol radio buttons and the connect button.
constexpr ctl AreaTxt2{mainform, "AreaTxt2"};
constexpr ctl IPAddrTxt{mainform, "IPAddrTxt"};
constexpr ctl rb_pptp{mainform, "rb_pptp"};
constexpr ctl rb_lp2p{mainform, "rb_lp2p"};
constexpr ctl btn_conn{mainform, "btn_conn"};

// Each test calls start() itself. The simulated dial-up, process and service layers must be in
// w.machine before the application is built. procs and services are raw pointers to objects that
// w.machine owns, so they stay valid only while w lives.
class connectionchecks : public ::testing::Test {
 protected:
  void start() {
    // One seed text configures both the test service and the simulated dial-up network and users,
    // so accounts and lines agree on both sides.
    const std::string seed = testing::standardseed("linecheck = handout\n");
    service = std::make_unique<testing::standin>(seed);
    service->pointclient(w.cfg);
    w.machine.dial = std::make_unique<simdialup>(w.loop, parsesimnetwork(seed, "seed.ini"),
                                                 parsesimdialusers(seed, "seed.ini"));
    // The raw pointer is taken before the move, because afterwards the unique_ptr is empty.
    auto p = std::make_unique<simprocesses>();
    procs = p.get();
    w.machine.procs = std::move(p);
    auto sc = std::make_unique<simservices>();
    services = sc.get();
    w.machine.services = std::move(sc);

    app =
        std::make_unique<application>(w.cfg, w.reg, w.v, w.loop, w.machine,
                                      w.dir.path().string() + "/", (w.dir.path() / "key").string());
    // The login answer has to be queued before start(), because start() shows the login window
    // modally and waits for it.
    w.answerlogin("alice", "secret1");
    ASSERT_TRUE(app->start());
    w.loop.advance(1000);  // the show work
  }

  // Counts the service's log lines that contain the given text, at most one per line.
  int served(const std::string& what) {
    int n = 0;
    for (const auto& line : service->loglines()) n += line.find(what) != std::string::npos;
    return n;
  }

  testing::appworld w;
  std::unique_ptr<testing::standin> service;
  std::unique_ptr<application> app;
  simprocesses* procs = nullptr;
  simservices* services = nullptr;
};

TEST_F(connectionchecks, AFirstL2tpConnectPreparesTheMachineThenReportsRun) {
  start();
  TSessionState& s = app->session();
  // Asked for at start, before any window.
  EXPECT_TRUE(procs->debugprivilege());

  w.v.settext(AreaTxt2, "香港");
  w.v.settext(IPAddrTxt, "香港-02");
  w.v.setchecked(rb_pptp, false);
  w.v.setchecked(rb_lp2p, true);
  // The tick is read before the click because the preparation advances the loop clock inside the
  // click handler. The difference afterwards (16000 ms) measures the preparation alone.
  const std::int64_t pressed = w.loop.tickms();
  w.v.fire(btn_conn, uievent::click);

  // The notice, then the preparation's sixteen seconds inside the click.
  ASSERT_FALSE(w.v.messages().empty());
  EXPECT_EQ(w.v.messages()[0].text.rfind("1、此台电脑是第一次使用L2TP模式", 0), 0u);
  ASSERT_EQ(procs->terminated().size(), 1u);
  EXPECT_EQ(procs->terminated()[0].commandline, "C:\\Windows\\system32\\svchost.exe -k netsvcs");
  EXPECT_EQ(services->requests().size(), 12u);
  EXPECT_EQ(w.loop.tickms() - pressed, 16000);
  EXPECT_EQ(w.reg.root(regroot::localmachine).read(rasmanparameterskey, "ProhibitIpSec"),
            regvalue(std::uint32_t{1}));

  // Polls one simulated second at a time, for at most twenty seconds, until the dial has
  // completed.
  for (int i = 0; i < 20 && !s.vpnconnected; ++i) w.loop.advance(1000);
  ASSERT_TRUE(s.vpnconnected);
  ASSERT_FALSE(s.owncredentials);
  EXPECT_EQ(served("statuscheckquorvin125"), 0);
  // No status request is made at connect time. The first one arrives 218000 ms later, and the date
  // check arrives once the total reaches 900000 ms (218000 + 682000).
  w.loop.advance(218000);
  EXPECT_EQ(served("statuscheckquorvin125"), 1);
  w.loop.advance(900000 - 218000);
  EXPECT_EQ(served("datecheckquorvin125"), 1);
  EXPECT_TRUE(s.vpnconnected);

  // Once prepared, the next L2TP connect goes straight to the dial.
  w.v.fire({mainform, "btn_disconn"}, uievent::click);
  ASSERT_FALSE(s.vpnconnected);
  const std::size_t messages = w.v.messages().size();
  const std::int64_t again = w.loop.tickms();
  // Clock unchanged, no new message and still twelve service requests: the second L2TP connect
  // skipped the preparation.
  w.v.fire(btn_conn, uievent::click);
  EXPECT_EQ(w.loop.tickms(), again);
  EXPECT_EQ(w.v.messages().size(), messages);
  EXPECT_EQ(services->requests().size(), 12u);
}

}  // namespace
}  // namespace quorvin
