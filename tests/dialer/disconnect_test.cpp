// Disconnects, the link-loss watcher with its redial, and the hand-off to the line
// change, on virtual time with the simulated dial-up layer.
#include <gtest/gtest.h>

#include "dialer/dialworld.h"

namespace quorvin {
namespace {

using namespace dialctl;
using testing::dialworld;

class disconnecttest : public ::testing::Test {
 protected:
  // Connects to `line` and waits until the link is up.
  void connected(const std::string& line = "direct") {
    d.connect(line);
    d.w.loop.advance(2000);
    ASSERT_TRUE(s.vpnconnected);
  }

  dialworld d;
  recordingview& v = d.w.v;
  TSessionState& s = d.w.s;
};

TEST_F(disconnecttest, TheUsersDisconnectInEnglishAndChinese) {
  for (int lang : {2, 1}) {
    dialworld fresh;
    fresh.w.s.langmode = lang;
    fresh.connect("direct");
    fresh.w.loop.advance(4000);
    ASSERT_TRUE(fresh.w.s.vpnconnected);
    fresh.w.v.fire(btn_disconn, uievent::click);
    EXPECT_EQ(fresh.text(statuslabel), lang == 2 ? "Disconected" : "连接已经断开");
    EXPECT_EQ(fresh.text(panel0), lang == 2 ? "Disconnected" : "连接已断开");
    EXPECT_EQ(fresh.w.v.at(linelabel).color, windowtextcolor);
    EXPECT_EQ(fresh.w.v.at(datalabel).color, windowtextcolor);
    EXPECT_TRUE(fresh.controlsare(true));
    EXPECT_FALSE(fresh.w.s.vpnconnected);
    EXPECT_EQ(fresh.w.s.connhandle, 0u);
    EXPECT_EQ(fresh.probe->sim().connectioncount(), 0u);
    EXPECT_EQ(fresh.probe->sim().perfstats().fPerfRecvCur, 0u);
    for (auto* t : {fresh.timers().rast12.get(), fresh.timers().autodialstatus.get(),
                    fresh.timers().statuscheck.get(), fresh.timers().datecheck.get(),
                    fresh.timers().dialupcheck.get()}) {
      EXPECT_FALSE(t->active());
    }
    // Nothing more happens afterwards.
    const std::string after = fresh.text(statuslabel);
    fresh.w.loop.advance(120000);
    EXPECT_EQ(fresh.text(statuslabel), after);
    EXPECT_TRUE(fresh.w.v.balloons().empty());
  }
}

TEST_F(disconnecttest, RoutesGoFirstInTheSilentDisconnectAndLastInTheFullOne) {
  std::string seen;
  d.d->hooks().delroutes = [&] { seen = d.text(statuslabel); };
  connected();
  s.routesadded = true;
  v.fire(btn_disconn, uievent::click);
  EXPECT_EQ(seen, "连接已经断开");
  EXPECT_FALSE(s.routesadded);

  connected();
  s.routesadded = true;
  d.d->disconnect().btn_disconn2Click();
  EXPECT_EQ(seen, "正在断开");
  EXPECT_EQ(d.text(statuslabel), "连接已经断开");
  EXPECT_FALSE(s.routesadded);
}

TEST_F(disconnecttest, OnlyTheUsersDisconnectStopsTheLineChange) {
  s.aclcheck = "2";
  s.acltime = "60";
  connected();
  ASSERT_TRUE(d.timers().autochangeline->active());
  d.d->disconnect().btn_disconn2Click();
  EXPECT_TRUE(d.timers().autochangeline->active());
  v.fire(btn_disconn, uievent::click);
  EXPECT_FALSE(d.timers().autochangeline->active());
}

TEST_F(disconnecttest, ALostLinkIsRedialledAtOnceThenEveryRedialtime) {
  s.redialcheck = "2";
  s.redialtime = "15";
  connected("dropping");  // up at 1.5 s, lost 30 s later
  const std::int64_t up = 1500;
  EXPECT_EQ(d.timers().autodialstatus->interval(), 20000);
  // The watcher ticks every 20 s from the tick that saw the link up (2 s).
  d.w.loop.advance(30000);  // 32 s: the link went at 31.5 s
  EXPECT_TRUE(v.balloons().empty());
  d.w.loop.advance(10000);  // 42 s: the tick notices
  ASSERT_EQ(v.balloons().size(), 1u);
  EXPECT_EQ(v.balloons()[0].title, "断开提示");
  EXPECT_EQ(v.balloons()[0].text, "已经断开连接");
  EXPECT_EQ(v.balloons()[0].icon, msgicon::information);
  EXPECT_EQ(v.balloons()[0].timeoutms, 10000);
  ASSERT_EQ(d.probe->dialticks.size(), 2u);
  EXPECT_EQ(d.probe->dialticks[1], 42000);
  EXPECT_LE(d.probe->dialticks[1] - (up + 30000), 20000);
  EXPECT_EQ(s.autodialcount, 1);
  EXPECT_EQ(d.timers().autodialstatus->interval(), 15000);
  // The redial comes up; later ticks every 15 s find it up and do nothing.
  d.w.loop.advance(2000);
  EXPECT_TRUE(s.vpnconnected);
  EXPECT_EQ(d.text(statuslabel), "连接成功");
  // Up at 43.5 s, lost at 73.5 s, noticed at the tick of 87 s (57, 72, 87).
  d.w.loop.advance(87000 - 44000 - 1);
  EXPECT_EQ(d.probe->dialticks.size(), 2u);
  d.w.loop.advance(1);
  ASSERT_EQ(d.probe->dialticks.size(), 3u);
  EXPECT_EQ(d.probe->dialticks[2], 87000);
  EXPECT_EQ(s.autodialcount, 2);
  EXPECT_EQ(v.balloons().size(), 2u);
}

TEST_F(disconnecttest, WithoutRedialEveryTickRemindsUntilALinkComesUp) {
  s.langmode = 2;
  s.redialcheck = "1";
  connected("dropping");
  d.w.loop.advance(40000);  // noticed at 42 s
  ASSERT_EQ(v.balloons().size(), 1u);
  EXPECT_EQ(v.balloons()[0].title, "Status Info");
  EXPECT_EQ(v.balloons()[0].text, "vpn is disconnected");
  EXPECT_EQ(d.text(statuslabel), "Disconnected");
  EXPECT_EQ(v.at(statuslabel).color, alertred);
  EXPECT_TRUE(d.controlsare(true));
  EXPECT_FALSE(s.vpnconnected);
  EXPECT_EQ(d.probe->count("ConnectEx"), 1);
  EXPECT_TRUE(d.timers().autodialstatus->active());
  EXPECT_EQ(d.timers().autodialstatus->interval(), 20000);
  d.w.loop.advance(40000);
  EXPECT_EQ(v.balloons().size(), 3u);
  EXPECT_EQ(d.probe->count("ConnectEx"), 1);
}

TEST_F(disconnecttest, The200thRedialSwitchesTheWatcherOffButStillDials) {
  s.redialcheck = "2";
  s.redialtime = "15";
  s.autodialcount = 199;
  connected("dropping");
  d.w.loop.advance(40000);
  EXPECT_EQ(s.autodialcount, 200);
  EXPECT_FALSE(d.timers().autodialstatus->active());
  ASSERT_EQ(d.probe->count("ConnectEx"), 2);
  EXPECT_NE(s.connhandle, 0u);
  EXPECT_TRUE(d.timers().dialupstatus->active());
  d.w.loop.advance(2000);
  EXPECT_TRUE(s.vpnconnected);
  // Each later link-up still allows one loss with one redial.
  EXPECT_TRUE(d.timers().autodialstatus->active());
}

TEST_F(disconnecttest, ARedialtimeThatIsNoNumberKeepsTheInterval) {
  s.redialcheck = "2";
  s.redialtime = "soon";
  connected("dropping");
  d.w.loop.advance(40000);
  EXPECT_EQ(s.autodialcount, 1);
  EXPECT_EQ(d.timers().autodialstatus->interval(), 20000);
}

TEST_F(disconnecttest, AFailedRedialIsNotCounted) {
  s.redialcheck = "2";
  s.redialtime = "15";
  connected("dropping");
  // The redial's connect raises after its dial has started (in the delay test's hook).
  d.d->hooks().startTimer2 = [] { throw std::runtime_error("broken"); };
  d.w.loop.advance(40000);
  EXPECT_EQ(d.probe->count("ConnectEx"), 2);
  EXPECT_EQ(s.autodialcount, 0);
  EXPECT_EQ(d.timers().autodialstatus->interval(), 15000);
}

TEST_F(disconnecttest, AFailedDialHandsOverToTheLineChange) {
  s.aclcheck = "2";
  s.acltime = "30";
  std::vector<std::int64_t> ticks;
  std::vector<bool> runningduringtick;
  d.d->setautochangelinetick([&] {
    ticks.push_back(d.w.loop.tickms());
    runningduringtick.push_back(d.timers().autochangeline->active());
  });
  d.connect("fail720");
  ASSERT_TRUE(d.timers().autochangeline->active());
  d.timers().autochangeline->setinterval(99000);
  d.w.loop.advance(3000);  // fails at 3 s, hands over a second later
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0], 4000);
  EXPECT_FALSE(runningduringtick[0]);
  EXPECT_TRUE(d.timers().autochangeline->active());
  EXPECT_EQ(d.timers().autochangeline->interval(), 40000);
  // Its own timer then ticks 40 s later.
  d.w.loop.advance(40000);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[1], 44000);
}

TEST_F(disconnecttest, NoHandOverBelow30OrWhenTheLineChangeIsOff) {
  struct row {
    const char* acltime;  // when the dial fails
    bool running;         // the line-change timer
  };
  // "29" while the timer runs (the setting was lowered during the dial), and "30" with
  // the timer off: neither hands over, and the timer is left as it was.
  for (const row r : {row{"29", true}, row{"30", false}}) {
    SCOPED_TRACE(r.acltime);
    dialworld fresh;
    fresh.w.s.aclcheck = "2";
    fresh.w.s.acltime = "30";
    int ticks = 0;
    fresh.d->setautochangelinetick([&] { ++ticks; });
    fresh.connect("fail720");  // "30" starts the line-change timer with 40 s
    ASSERT_TRUE(fresh.timers().autochangeline->active());
    fresh.w.s.acltime = r.acltime;
    if (!r.running) fresh.timers().autochangeline->stop();
    fresh.w.loop.advance(5000);  // the dial fails at 3 s
    ASSERT_EQ(fresh.probe->count("ConnectEx"), 1);
    EXPECT_FALSE(fresh.w.s.vpnconnected);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(fresh.timers().autochangeline->active(), r.running);
    EXPECT_EQ(fresh.timers().autochangeline->interval(), 40000);
  }
}

TEST_F(disconnecttest, TheTimeOutHandsOverToo) {
  s.aclcheck = "2";
  s.acltime = "45";
  std::vector<std::int64_t> ticks;
  d.d->setautochangelinetick([&] { ticks.push_back(d.w.loop.tickms()); });
  d.connect("hanging");
  d.w.loop.advance(17000);
  // The time-out at 17 s; the hand-off waits a second first.
  EXPECT_EQ(ticks, std::vector<std::int64_t>{18000});
  EXPECT_EQ(d.text(statuslabel), "不能连接，请更换其它线路再试");
  EXPECT_EQ(d.timers().autochangeline->interval(), 55000);
  EXPECT_FALSE(d.timers().dialupcheck->active());
}

TEST_F(disconnecttest, ALinkUpAtTheTimeOutKeepsItsLine) {
  s.aclcheck = "2";
  s.acltime = "45";
  int ticks = 0;
  d.d->setautochangelinetick([&] { ++ticks; });
  d.connect("direct");
  d.timers().dialupstatus->stop();  // the outcome is left to the 17 s check
  const int deletes = d.probe->count("DeletePhonebook");
  d.w.loop.advance(17000);
  EXPECT_TRUE(s.vpnconnected);
  EXPECT_FALSE(d.timers().dialupcheck->active());
  EXPECT_TRUE(d.timers().autodialstatus->active());
  d.w.loop.advance(5000);
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(d.timers().autochangeline->active());
  EXPECT_EQ(d.probe->count("DeletePhonebook"), deletes + 1);
}

}  // namespace
}  // namespace quorvin
