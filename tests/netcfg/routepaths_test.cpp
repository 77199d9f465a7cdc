// The application's wiring of routes and DNS: the mode box, the show work, the connect
// flow, every way a link ends and the close, on the simulated machine with the stand-in.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/application.h"
#include "app/mainwindow.h"
#include "backends/sim/simadapters.h"
#include "backends/sim/simdialup.h"
#include "backends/sim/simroutetable.h"
#include "common/appfixture.h"
#include "netcfg/netconfig.h"
#include "netcfg/networld.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

constexpr ctl AreaTxt2{mainform, "AreaTxt2"};
constexpr ctl IPAddrTxt{mainform, "IPAddrTxt"};
constexpr ctl btn_conn{mainform, "btn_conn"};
constexpr ctl btn_disconn{mainform, "btn_disconn"};
constexpr ctl statuslabel{mainform, "statuslabel"};

std::string pathseed() {
  return testing::servicesection() + R"(
[account alice]
password = secret1
expires = +30
computers = 2

[area TEST]
up = 10.1.0.1, 99%, 1, 1
dropping = 10.2.0.4, 50%, 1, 1
failing = 10.2.0.1, 50%, 1, 1
hanging = 10.2.0.3, 50%, 1, 1

[routes 全局加速]

[routes 海外]
net = 1.0.1.0/24
net = 2.0.0.0/8

[routes 空]

[host 10.2.0.4]
dialtime = 1000
dial = drop 30

[host 10.2.0.1]
dialtime = 1000
dial = fail 691

[host 10.2.0.3]
dial = hang
)" + testing::adapterseed();
}

class routepaths : public ::testing::Test {
 public:
  void SetUp() override {
    const std::string seed = pathseed();
    service = std::make_unique<testing::standin>(seed);
    service->pointclient(w.cfg);
    const simnetwork net = parsesimnetwork(seed, "seed.ini");
    auto dial = std::make_unique<simdialup>(w.loop, net, parsesimdialusers(seed, "seed.ini"));
    auto table = std::make_unique<simroutetable>(net.adapters);
    routes = table.get();
    w.machine.nics = std::make_unique<simadapters>(net.adapters, dial.get());
    w.machine.dial = std::move(dial);
    w.machine.routes = std::move(table);
    app =
        std::make_unique<application>(w.cfg, w.reg, w.v, w.loop, w.machine,
                                      w.dir.path().string() + "/", (w.dir.path() / "key").string());
    w.answerlogin("alice", "secret1");
    ASSERT_TRUE(app->start());
    w.loop.advance(1000);  // the show work
  }

  TSessionState& s() { return app->session(); }
  const Tmyrouters& list() { return app->network().routes().routerlist(); }
  // This fires the change event, so the switch goes through the application's own wiring rather
  // than calling `routetypeChange` directly as `networld::choose` does.
  void choose(int index) {
    w.v.setselected(routetypebox, index);
    w.v.fire(routetypebox, uievent::change);
  }
  void connect(const std::string& line) {
    w.v.settext(AreaTxt2, "TEST");
    w.v.settext(IPAddrTxt, line);
    w.v.fire(btn_conn, uievent::click);
  }
  // Mode 1 writes one row for each of its two nets, so this count is 2 after a connect in that
  // mode and 0 after the rows are removed.
  std::size_t overseasrows() {
    return routes->rowsto("1.0.1.0").size() + routes->rowsto("2.0.0.0").size();
  }

  testing::appworld w;
  std::unique_ptr<testing::standin> service;
  std::unique_ptr<application> app;
  simroutetable* routes = nullptr;
};

// Mode-box items follow the route list's section order. Global mode's only route is the host route
// to `directip` through the wired gateway. The wired adapter has no NameServer, so the local DNS
// comes from DHCP with source "3".
TEST_F(routepaths, TheShowWorkFillsGlobalModeAndReadsTheLocalDns) {
  EXPECT_EQ(w.v.items(routetypebox), (std::vector<std::string>{"全局加速", "海外", "空"}));
  EXPECT_EQ(list()[0], (Tmyrouter{"10.9.8.7", "255.255.255.255", testing::localgw}));
  EXPECT_EQ(s().localdns, "192.168.31.1");
  EXPECT_EQ(s().localdnssource, "3");
  // The adapters' keys were made at start.
  EXPECT_TRUE(w.reg.root(regroot::localmachine)
                  .keyexists(std::string(tcpipinterfaces) + testing::hostonlyid));
}

// Each switch refills the router list; back in global mode only the first entry is present.
TEST_F(routepaths, TheModeBoxFillsTheSetOfItsSection) {
  choose(1);
  EXPECT_EQ(list()[0].destionation, "1.0.1.0");
  EXPECT_EQ(list()[1].destionation, "2.0.0.0");
  choose(0);
  EXPECT_EQ(list()[0].destionation, "10.9.8.7");
  EXPECT_FALSE(list()[1].present());
}

// The routes are written at the click, before the link is up, and the disconnect removes them
// again.
TEST_F(routepaths, GlobalModeWritesTheHostRouteAndTheDisconnectRemovesIt) {
  connect("up");
  EXPECT_TRUE(s().routesadded);
  ASSERT_EQ(routes->rowsto("10.9.8.7").size(), 1u);
  EXPECT_EQ(ipv4text(routes->rowsto("10.9.8.7")[0].dwForwardMask), "255.255.255.255");
  w.loop.advance(2000);
  ASSERT_TRUE(s().vpnconnected);
  w.v.fire(btn_disconn, uievent::click);
  EXPECT_TRUE(routes->rowsto("10.9.8.7").empty());
  EXPECT_FALSE(s().routesadded);
}

// Every way a link ends removes the routes its connect wrote.
struct endcase {
  const char* what;
  const char* line;
  int upafterms;  // time for the dial to settle (0: it never comes up)
  std::function<void(routepaths&)> end;
  bool linkended = true;  // the close ends the process instead
};

class routeends : public routepaths, public ::testing::WithParamInterface<endcase> {};

// Clearing the writes after the connect means the exactly two writes counted afterwards are the
// removals of the two overseas rows.
TEST_P(routeends, RoutesWrittenAtConnectAreRemoved) {
  const endcase& c = GetParam();
  choose(1);
  connect(c.line);
  ASSERT_TRUE(s().routesadded);
  ASSERT_EQ(overseasrows(), 2u);
  if (c.upafterms > 0) {
    w.loop.advance(c.upafterms);
    ASSERT_TRUE(s().vpnconnected);
  }
  routes->clearwrites();
  c.end(*this);
  EXPECT_EQ(overseasrows(), 0u);
  EXPECT_EQ(routes->writes().size(), 2u);
  EXPECT_EQ(s().routesadded, !c.linkended);
}

INSTANTIATE_TEST_SUITE_P(
    cases, routeends,
    ::testing::Values(
        endcase{"disconnect", "up", 2000,
                [](routepaths& t) { t.w.v.fire(btn_disconn, uievent::click); }},
        endcase{"linkloss", "dropping", 2000,
                [](routepaths& t) {
                  // Down 30 s after it came up; the watcher looks every 20 s.
                  t.w.loop.advance(45000);
                  // The link comes up at 2 s and drops 30 s later. With the watcher looking every
                  // 20 s, 45 s covers the drop and its detection.
                  EXPECT_EQ(t.w.v.text(statuslabel), "已断开连接");
                }},
        endcase{"dialfails", "failing", 0, [](routepaths& t) { t.w.loop.advance(2000); }},
        endcase{"dialtimesout", "hanging", 0, [](routepaths& t) { t.w.loop.advance(18000); }},
        endcase{"close", "up", 2000,
                [](routepaths& t) {
                  // The queued "yes" answers the close confirmation, so the request succeeds and
                  // the process exits with code 0.
                  t.w.v.queueanswer(msganswer::yes);
                  EXPECT_TRUE(t.w.v.requestclose(mainform));
                  EXPECT_EQ(t.w.v.exitcode(), 0);
                },
                false}),
    [](const auto& info) { return std::string(info.param.what); });

// No rows can be written while the table is unreadable, but `routesadded` is still set.
TEST_F(routepaths, AnUnreadableTableStillMarksTheRoutesWritten) {
  choose(1);
  routes->setreadable(false);
  connect("up");
  EXPECT_TRUE(s().routesadded);
  EXPECT_TRUE(routes->writes().empty());
  EXPECT_EQ(overseasrows(), 0u);
}

// An empty mode text with index 1 still selected makes the connect write no rows, although
// `routesadded` is set.
TEST_F(routepaths, AnEmptyModeTextAtAnotherIndexWritesNothing) {
  choose(1);
  w.v.settext(routetypebox, "");
  connect("up");
  EXPECT_TRUE(s().routesadded);
  EXPECT_TRUE(routes->writes().empty());
}

// An empty section gives an empty router list, so nothing is written, and the disconnect still
// clears `routesadded`.
TEST_F(routepaths, AnEmptySectionWritesNothingButTheLinkStillEndsCleanly) {
  choose(2);
  EXPECT_FALSE(list()[0].present());
  connect("up");
  w.loop.advance(2000);
  EXPECT_TRUE(routes->writes().empty());
  w.v.fire(btn_disconn, uievent::click);
  EXPECT_FALSE(s().routesadded);
}

// A choice applied through the application while the link is up is written to both the wired
// adapter and the link's adapter.
TEST_F(routepaths, TheSettingsWindowsChoiceReachesTheVpnAdapterWhileConnected) {
  connect("up");
  w.loop.advance(2000);
  ASSERT_TRUE(s().vpnconnected);
  EXPECT_EQ(app->network().dns().applychoice(dnschoice::google, ""), dnsapplied::done);
  auto& lm = w.reg.root(regroot::localmachine);
  const auto read = [&lm](const std::string& id) {
    return std::get<std::string>(*lm.read(std::string(tcpipinterfaces) + id, "NameServer"));
  };
  EXPECT_EQ(read(testing::wiredid), "8.8.8.8,8.8.4.4");
  EXPECT_EQ(read(simadapters::linkid(0)), "8.8.8.8,8.8.4.4");
}

}  // namespace
}  // namespace quorvin
