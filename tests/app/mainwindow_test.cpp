/*
 * Tests the main window as the application builds it. start() brings up the test service, queues
 * the login answer and runs application::start. The tests then replace single steps of the main
 * window through its hooks and record the order in which they run. The show work runs one second
 * after each show: it restores the selection, fills the area, applies the route type and reads
 * DNS, then sets the two chain keys and showpending. A step that throws does not stop the ones
 * after it. Further tests cover closing while connected, the one-key line change, exit from the
 * tray and the about box.
 */
#include "app/mainwindow.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/application.h"
#include "backends/sim/simdialup.h"
#include "common/appfixture.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

// The whole process entry on the recording view: login, remaining windows, first show.
class mainwindowtest : public ::testing::Test {
 protected:
  // The login answer is queued before app->start(), which shows the login window modally.
  void start(const std::string& seed = testing::standardseed()) {
    service = std::make_unique<testing::standin>(seed);
    service->pointclient(w.cfg);
    app = std::make_unique<application>(w.cfg, w.reg, w.v, w.loop, w.machine, w.dir.path().string() + "/",
                                        (w.dir.path() / "key").string());
    w.answerlogin("alice", "secret1");
    ASSERT_TRUE(app->start());
  }
  TSessionState& s() { return app->session(); }
  // Hooks let a test replace single steps and observe their order.
  mainwindowhooks& hooks() { return app->main().hooks(); }

  testing::appworld w;
  std::unique_ptr<testing::standin> service;
  std::unique_ptr<application> app;
};

TEST_F(mainwindowtest, theshowworkrunsonesecondaftereachshow) {
  start();
  std::vector<std::string> calls;
  hooks().restoreselection = [&] { calls.push_back("restore"); };
  hooks().fillselectedarea = [&] { calls.push_back("fill"); };
  hooks().routetypeChange = [&] { calls.push_back("routes"); };
  hooks().getlocaldns = [&] { calls.push_back("dns"); };
  // showpending reads "2" before the show work and "1" after it.
  EXPECT_EQ(s().showpending, "2");
  w.loop.advance(999);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(s().chainkey1.empty());
  // Set at 999 ms, just before the work runs, so the line label the work fills carries this line.
  w.v.settext({mainform, "IPAddrTxt"}, "香港-01");
  w.loop.advance(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"restore", "fill", "routes", "dns"}));
  // Both chain keys are 32 characters once the show work has run.
  EXPECT_EQ(s().chainkey1.size(), 32u);
  EXPECT_EQ(s().chainkey2.size(), 32u);
  EXPECT_EQ(s().showpending, "1");
  EXPECT_FALSE(app->main().mainshow().active());
  // The standard seed offers overseas mode: the mode label and box are shown.
  EXPECT_TRUE(w.v.visible({mainform, "sLabel5"}));
  EXPECT_TRUE(w.v.visible({mainform, "routetype"}));
  EXPECT_EQ(w.v.text({mainform, "linelabel"}), "当前节点：香港-01");
  EXPECT_EQ(w.v.text({mainform, "wbtop"}),
            "http://" + service->primary() + "/quorvinclient125/maintop.htm");
  EXPECT_EQ(w.v.text({mainform, "wbnews"}),
            "http://" + service->primary() + "/quorvinclient125/news.htm");

  // Every further show runs the whole show work again.
  w.v.showform(mainform);
  w.loop.advance(1000);
  // A second show runs the four hooked steps again: 4 + 4 = 8 calls.
  EXPECT_EQ(calls.size(), 8u);
}

TEST_F(mainwindowtest, failingstepsdonotstoptheshowwork) {
  // With overseas = no, the mode label and route box stay hidden.
  start(testing::standardseed("overseas = no\n"));
  bool firstarea = false;
  hooks().restoreselection = [] { throw std::runtime_error("no catalogue"); };
  // selectfirstarea is reached even though restoreselection threw, and its own throw is absorbed
  // as well.
  hooks().selectfirstarea = [&] {
    firstarea = true;
    throw std::runtime_error("no area either");
  };
  hooks().fillselectedarea = [] { throw std::runtime_error("nothing to fill"); };
  hooks().routetypeChange = [] { throw std::runtime_error("no routes"); };
  // An empty line box leaves the line label with only its prefix.
  w.v.settext({mainform, "IPAddrTxt"}, "");
  w.loop.advance(1000);
  EXPECT_TRUE(firstarea);
  EXPECT_EQ(s().chainkey1.size(), 32u);
  EXPECT_FALSE(w.v.visible({mainform, "sLabel5"}));
  EXPECT_FALSE(w.v.visible({mainform, "routetype"}));
  EXPECT_EQ(w.v.text({mainform, "linelabel"}), "当前节点：");
  EXPECT_FALSE(w.v.text({mainform, "wbnews"}).empty());
  EXPECT_EQ(s().showpending, "1");
}

TEST_F(mainwindowtest, closingwhileconnectedasksfirst) {
  start();
  w.loop.advance(1000);
  std::vector<std::string> calls;
  hooks().saveselection = [&] { calls.push_back("save"); };
  hooks().releasehotkey = [&] { calls.push_back("hotkey"); };
  hooks().delroutes = [&] { calls.push_back("routes"); };
  hooks().hangupentry = [&] { calls.push_back("hangup"); };
  // Route files in the working directory, which a confirmed close deletes.
  for (const char* name : {"route.bat", "delroute.bat"}) {
    std::ofstream(w.dir.path() / name) << "route add";
  }
  s().vpnconnected = true;
  s().routesadded = true;

  // Answering No refuses the close, minimizes the window once, runs no teardown hook and sets no
  // exit code.
  w.v.queueanswer(msganswer::no);
  EXPECT_FALSE(w.v.requestclose(mainform));
  ASSERT_EQ(w.v.messages().size(), 1u);
  EXPECT_EQ(w.v.messages()[0].text, "VPN正在连接,关闭将断开VPN连接,您确定要关闭吗");
  EXPECT_EQ(w.v.messages()[0].buttons, msgbuttons::yesno);
  EXPECT_EQ(w.v.minimized(), 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(w.v.exitcode().has_value());

  w.v.queueanswer(msganswer::yes);
  EXPECT_TRUE(w.v.requestclose(mainform));
  // Answering Yes runs save, hotkey release, route removal and hang-up in this order, then hides
  // the tray, sets exit code 0 and ends the loop.
  EXPECT_EQ(calls, (std::vector<std::string>{"save", "hotkey", "routes", "hangup"}));
  EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "route.bat"));
  EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "delroute.bat"));
  EXPECT_FALSE(w.v.trayvisible());
  EXPECT_EQ(w.v.exitcode(), 0);
  EXPECT_TRUE(w.loop.ending());
}

TEST_F(mainwindowtest, theonekeycommandmovesfromthelastrowtothefirst) {
  start();
  w.loop.advance(1000);
  const ctl vt1{mainform, "vt1"};
  const ctl linebox{mainform, "IPAddrTxt"};
  const auto rows = w.v.at(vt1).rows;
  ASSERT_GE(rows.size(), 2u);
  // With shortcutkeycheck at "2" and focus on the last row, the command wraps to row 0 and puts
  // that row's first cell in the line box.
  s().shortcutkeycheck = "2";
  w.v.setfocusedrow(vt1, static_cast<int>(rows.size()) - 1);
  w.v.fire({mainform, "onechangeline"}, uievent::click);
  EXPECT_EQ(w.v.at(vt1).focusedrow, 0);
  EXPECT_EQ(w.v.text(linebox), rows[0].cells[0]);
  // The next one goes on from there, once the throttle has ended.
  w.loop.advance(30000);
  w.v.fire({mainform, "onechangeline"}, uievent::click);
  EXPECT_EQ(w.v.at(vt1).focusedrow, 1);
  EXPECT_EQ(w.v.text(linebox), rows[1].cells[0]);
  // No warning box at any step, so the throttle refused neither press.
  for (const auto& m : w.v.messages()) EXPECT_NE(m.icon, msgicon::warning) << m.text;
}

TEST_F(mainwindowtest, exitfromthetraydisconnectsfirstandasksnothing) {
  // A real link on the simulated dial-up layer, ended by the real disconnect.
  const std::string seed = testing::standardseed();
  // The simulated dial-up is installed before start so that the application uses it. ras keeps a
  // reference after ownership moves to w.machine.
  auto dial = std::make_unique<simdialup>(w.loop, parsesimnetwork(seed, "seed.ini"),
                                          parsesimdialusers(seed, "seed.ini"));
  simdialup& ras = *dial;
  w.machine.dial = std::move(dial);
  start(seed);
  w.loop.advance(1000);
  w.v.settext({mainform, "AreaTxt2"}, "香港");
  w.v.settext({mainform, "IPAddrTxt"}, "香港-01");
  w.v.fire({mainform, "btn_conn"}, uievent::click);
  w.loop.advance(3000);
  ASSERT_TRUE(s().vpnconnected);
  ASSERT_EQ(w.v.text({mainform, "statuslabel"}), "连接成功");
  ASSERT_EQ(ras.connectioncount(), 1u);
  const std::size_t shown = w.v.messages().size();

  w.v.fire({mainform, "N7"}, uievent::click);
  // Disconnected before the close looked: no question, and the disconnect's own texts.
  EXPECT_EQ(w.v.messages().size(), shown);
  EXPECT_FALSE(s().vpnconnected);
  EXPECT_EQ(w.v.text({mainform, "statuslabel"}), "连接已经断开");
  EXPECT_EQ(w.v.text({mainform, "StatusBar1.0"}), "连接已断开");
  EXPECT_EQ(ras.connectioncount(), 0u);
  EXPECT_EQ(w.v.exitcode(), 0);
}

TEST_F(mainwindowtest, aboutspeakseachlanguage) {
  start();
  struct about {
    int mode;
    std::string text, caption;
  };
  for (const auto& a : std::vector<about>{
           {1, "QuorvinVPN（Quorvin国际网络加速器）12.5", "关于"},
           {2, "Quorvin Network Client 12.5", "About"},
           {3, "QuorvinVPN（Quorvin國際網絡加速器）12.5", "關於"},
       }) {
    // langmode 1, 2 and 3 give the simplified, English and traditional about text and caption.
    s().langmode = a.mode;
    w.v.fire({mainform, "N8"}, uievent::click);
    EXPECT_EQ(w.v.messages().back().text, a.text);
    EXPECT_EQ(w.v.messages().back().caption, a.caption);
  }
}

// Built without the fixture. The login window's exit button makes start() return false with exit
// code 0, and the main window is never shown.
TEST(mainwindowlogin, aloginwindowclosedwithoutloginendstheprocess) {
  testing::appworld w;
  application app(w.cfg, w.reg, w.v, w.loop, w.machine, w.dir.path().string() + "/",
                  (w.dir.path() / "key").string());
  bool saved = false;
  app.main().hooks().saveselection = [&] { saved = true; };
  w.v.onmodal(loginform, [&] { w.v.fire({loginform, "btn_exit"}, uievent::click); });
  EXPECT_FALSE(app.start());
  EXPECT_EQ(w.v.exitcode(), 0);
  EXPECT_FALSE(saved);  // the selection is saved only after a login
  EXPECT_FALSE(w.v.formvisible(mainform));
}

}  // namespace
}  // namespace quorvin
