#include "lines/delaytest.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "kernel/linuxpinger.h"
#include "lines/linesfixture.h"
#include "lines/threadpool.h"

namespace quorvin {
namespace {

using testing::linebox;
using names = std::vector<std::string>;

constexpr ctl batchbutton{"Tfrmmain", "btn_speed"};
constexpr ctl statuslabel{"Tfrmmain", "statuslabel"};

// The batch test on the virtual-time loop: the walker and the tasks run inline, so the
// walker's pacing and each echo's round trip move the clock, and what a user does is
// scheduled at a moment of that clock.
class delaytesttest : public ::testing::Test {
 protected:
  // Lines named after their round trips, on hosts that answer in exactly that time.
  void lines(const std::vector<std::pair<std::string, std::string>>& byaddress,
             const std::string& hosts) {
    std::string text = "[测试]\r\n";
    for (const auto& [name, address] : byaddress) {
      text += testing::catalogueline(w.cfg, name, address, "90%,1,1");
    }
    text += "[其他]\r\n" + testing::catalogueline(w.cfg, "其他-01", "10.9.9.9", "90%,1,1");
    w.network(hosts);
    w.load(text);
  }
  void standardlines() {
    lines({{"r111", "10.1.0.1"}, {"r10", "10.1.0.2"}, {"r1", "10.1.0.3"}, {"r0", "10.1.0.4"}},
          "[host 10.1.0.1]\ndelay = 111\n[host 10.1.0.2]\ndelay = 10\n"
          "[host 10.1.0.3]\ndelay = 1\n[host 10.1.0.4]\ndelay = 0\n");
  }
  void make(std::unique_ptr<executor> pool) {
    batch = std::make_unique<delaytest>(
        w.ctx, w.rows, std::make_unique<testing::countingexecutor>(walkers), std::move(pool));
  }
  void makeinline() { make(std::make_unique<inlineexecutor>()); }
  void click() { batch->btn_speedClick(); }
  std::string delay(const std::string& name) { return w.row(name).at(1); }

  testing::linesworld w;
  int walkers = 0;
  std::unique_ptr<delaytest> batch;
};

TEST_F(delaytesttest, showsninetenthsoftheroundtriptruncated) {
  standardlines();
  makeinline();
  // The user had sorted by name; the test sorts by delay, ascending.
  w.rows.headerclick(0);
  bool running = false;
  w.at(1000, [&] {
    running = w.s.speedtesting && w.v.text(batchbutton) == "暂停测速" && batch->Timer1().active();
    click();
  });
  click();
  EXPECT_TRUE(running);
  EXPECT_EQ(delay("r0"), "0");
  EXPECT_EQ(delay("r1"), "0");
  EXPECT_EQ(delay("r10"), "9");
  EXPECT_EQ(delay("r111"), "99");
  EXPECT_EQ(w.v.at(testing::vt1).sortcolumn, 1);
  EXPECT_TRUE(w.v.at(testing::vt1).sortascending);
  // The pause sorts once: by delay, equal ones in their order.
  EXPECT_EQ(w.names(), (names{"r1", "r0", "r10", "r111"}));
  EXPECT_FALSE(w.s.speedtesting);
  EXPECT_EQ(w.v.text(batchbutton), "批量测速");
  EXPECT_FALSE(batch->Timer1().active());
  EXPECT_FALSE(batch->walking());
  EXPECT_EQ(walkers, 1);
  EXPECT_EQ(w.v.rows(testing::vt1)[3].background, (rgb{170, 255, 155}));
}

TEST_F(delaytesttest, resortsevery2000mswhilerunningonly) {
  standardlines();
  // A walker that never gets going: the rows change only by this test's hand.
  auto walker = std::make_unique<testing::heldexecutor>();
  batch = std::make_unique<delaytest>(w.ctx, w.rows, std::move(walker),
                                      std::make_unique<inlineexecutor>());
  click();
  ASSERT_TRUE(batch->Timer1().active());
  w.rows.applydelay(w.rows.at(0), "500", false);
  w.rows.applydelay(w.rows.at(3), "5", false);
  w.loop.advance(1999);
  EXPECT_EQ(w.names(), (names{"r111", "r10", "r1", "r0"}));
  w.loop.advance(1);
  EXPECT_EQ(w.names(), (names{"r0", "r111", "r10", "r1"}));
  click();
  EXPECT_FALSE(batch->Timer1().active());
  w.rows.applydelay(w.rows.at(3), "1", false);
  w.loop.advance(10000);
  EXPECT_EQ(w.names()[0], "r0");
}

TEST_F(delaytesttest, asilentlineshowsthefailuretextandcountseverypass) {
  lines({{"silent", "10.1.1.1"}}, "[host 10.1.1.1]\nsilent = yes\n");
  makeinline();
  std::vector<int> lost;
  auto look = [&] { lost.push_back(w.record("silent")->losttimes); };
  w.at(4500, look);
  w.at(8500, look);
  w.at(8600, [&] { click(); });
  click();
  EXPECT_EQ(lost, (std::vector<int>{1, 2}));
  // The pass that was under way when the pause came drops its result.
  EXPECT_EQ(w.record("silent")->losttimes, 2);
  EXPECT_EQ(delay("silent"), "禁ping");
  EXPECT_EQ(w.v.rows(testing::vt1)[0].background, (rgb{170, 255, 155}));
}

TEST_F(delaytesttest, thefailuretextfollowsthelanguage) {
  w.s.langmode = 2;
  lines({{"silent", "10.1.1.1"}, {"noname", "no.such.host"}}, "[host 10.1.1.1]\nsilent = yes\n");
  w.v.settext(batchbutton, "Bat Speed");
  makeinline();
  w.at(9000, [&] {
    EXPECT_EQ(w.v.text(batchbutton), "Pause Speed");
    click();
  });
  click();
  EXPECT_EQ(delay("silent"), "Unknown");
  // A host name that does not resolve counts as no reply.
  EXPECT_EQ(delay("noname"), "Unknown");
  EXPECT_GE(w.record("noname")->losttimes, 1);
  EXPECT_EQ(w.v.text(batchbutton), "Bat Speed");
}

TEST_F(delaytesttest, resultsoftasksqueuedatapausechangenorow) {
  lines({{"a", "10.1.2.1"}, {"b", "10.1.2.2"}, {"c", "10.1.2.3"}, {"d", "10.1.2.4"}},
        "[host 10.1.2.1]\ndelay = 20\n[host 10.1.2.2]\ndelay = 20\n"
        "[host 10.1.2.3]\ndelay = 20\n[host 10.1.2.4]\ndelay = 20\n");
  auto pool = std::make_unique<testing::heldexecutor>();
  auto& held = *pool;
  make(std::move(pool));
  // The tasks of a and b run while the test runs; c and d wait in the queue.
  w.at(120, [&] { held.release(); });
  w.at(300, [&] { click(); });
  click();
  EXPECT_EQ(delay("a"), "18");
  EXPECT_EQ(delay("b"), "18");
  ASSERT_FALSE(held.held.empty());
  held.release();
  w.loop.advance(1000);
  EXPECT_EQ(delay("c"), "NA");
  EXPECT_EQ(delay("d"), "NA");
  EXPECT_EQ(w.loop.pendingposts(), 0u);
}

TEST_F(delaytesttest, resultsforrowsrebuiltmidtestaredropped) {
  lines({{"a1", "10.1.3.1"}, {"a2", "10.1.3.2"}},
        "[host 10.1.3.1]\ndelay = 30\n[host 10.1.3.2]\ndelay = 40\n");
  auto pool = std::make_unique<testing::heldexecutor>();
  auto& held = *pool;
  make(std::move(pool));
  std::vector<std::string> between;
  w.at(120, [&] {
    // Pause, the same area filled again (new rows, same lines), and start at once.
    click();
    w.catalogue.AreaTxt2Change();
    click();
  });
  // The four tasks queued for the old rows come back while the new rows are tested.
  w.at(320, [&] {
    ASSERT_GE(held.held.size(), 6u);
    held.release(4);
  });
  w.at(330, [&] { between = {delay("a1"), delay("a2")}; });
  w.at(340, [&] { held.release(); });
  w.at(600, [&] { click(); });
  click();
  EXPECT_EQ(between, (names{"NA", "NA"}));
  EXPECT_EQ(delay("a1"), "27");
  EXPECT_EQ(delay("a2"), "36");
  EXPECT_TRUE(w.v.messages().empty());
  EXPECT_EQ(walkers, 1);
}

TEST_F(delaytesttest, pauseandstartatoncekeepsthewalkerinchargeofitspass) {
  standardlines();
  makeinline();
  names afterrestart;
  // Both clicks come while the first row's echo is out.
  w.at(75, [&] {
    click();
    click();
    EXPECT_TRUE(w.s.speedtesting);
  });
  // The same pass goes on: that echo's answer counts, and the next rows follow.
  w.at(300, [&] { afterrestart = {delay("r111"), delay("r10")}; });
  w.at(2000, [&] { click(); });
  click();
  EXPECT_EQ(walkers, 1);
  EXPECT_EQ(afterrestart, (names{"99", "9"}));
}

TEST_F(delaytesttest, anareachangeisrefusedwhilethetestruns) {
  standardlines();
  makeinline();
  w.at(100, [&] {
    w.v.setselected(testing::areabox, 1);
    w.catalogue.AreaTxt2Change();
  });
  w.at(500, [&] { click(); });
  click();
  ASSERT_EQ(w.v.messages().size(), 1u);
  EXPECT_EQ(w.v.messages()[0].text, "请先关闭测速");
  EXPECT_EQ(w.v.text(testing::areabox), "其他");
  EXPECT_EQ(w.names().size(), 4u);
  EXPECT_EQ(delay("r111"), "99");
}

TEST_F(delaytesttest, timer2endsthetestoncetheconnectedtextshows) {
  standardlines();
  makeinline();
  w.v.settext({"Tfrmmain", ""}, "QuorvinVPN 12.5");
  w.v.settext(statuslabel, "正在建立连接");
  w.s.username = "alice";
  w.s.accountinfo = "到期时间: 2026-12-31";
  w.s.taskmincheck = "2";
  batch->startTimer2();
  bool stillrunning = false;
  w.at(2500, [&] {
    stillrunning = w.s.speedtesting;
    w.v.settext(statuslabel, "连接成功");
  });
  click();
  EXPECT_TRUE(stillrunning);
  // The tick at 3000 ends it; the walker leaves at its next step.
  EXPECT_LT(w.loop.tickms(), 3200);
  EXPECT_FALSE(w.s.speedtesting);
  EXPECT_EQ(w.v.text(batchbutton), "批量测速");
  EXPECT_FALSE(batch->Timer1().active());
  EXPECT_FALSE(batch->Timer2().active());
  EXPECT_EQ(w.v.minimizedtotray(), 1);
  EXPECT_EQ(w.v.trayhint(), "QuorvinVPN 12.5");
  ASSERT_EQ(w.v.balloons().size(), 1u);
  EXPECT_EQ(w.v.balloons()[0].title, "QuorvinVPN 12.5");
  EXPECT_EQ(w.v.balloons()[0].text, "用户名:alice\n到期时间: 2026-12-31");
  EXPECT_EQ(w.v.balloons()[0].icon, msgicon::information);
  EXPECT_EQ(w.v.balloons()[0].timeoutms, 10000);
}

TEST_F(delaytesttest, timer2intraditionalchineseconvertsprefixandaccountinfo) {
  w.s.langmode = 3;
  makeinline();
  w.s.username = "愛麗絲";
  w.s.accountinfo = "到期时间";
  w.s.taskmincheck = "1";
  w.v.settext(statuslabel, "连接成功");  // simplified: not the text of this language
  batch->startTimer2();
  w.loop.advance(3000);
  EXPECT_TRUE(w.v.balloons().empty());
  EXPECT_TRUE(batch->Timer2().active());
  w.v.settext(statuslabel, totraditional("连接成功"));
  w.loop.advance(1000);
  ASSERT_EQ(w.v.balloons().size(), 1u);
  EXPECT_EQ(w.v.balloons()[0].text,
            totraditional("用户名:") + "愛麗絲\n" + totraditional("到期时间"));
  EXPECT_EQ(w.v.minimizedtotray(), 0);
  EXPECT_EQ(w.v.text(batchbutton), totraditional("批量测速"));
}

TEST_F(delaytesttest, ablanklineboxonlytakesthefocus) {
  standardlines();
  makeinline();
  w.v.at(linebox).items.clear();
  w.v.at(linebox).text = "  ";
  click();
  EXPECT_EQ(w.v.focus(), "Tfrmmain.IPAddrTxt");
  EXPECT_FALSE(w.s.speedtesting);
  EXPECT_EQ(w.v.text(batchbutton), "批量测速");
  EXPECT_EQ(walkers, 0);
}

// Answers every echo at once with one round trip, without moving the clock.
class steadypinger : public pinger {
 public:
  explicit steadypinger(int rttms) : rttms_(rttms) {}
  echoresult echo(const echorequest&) override { return {echoresult::outcome::replied, rttms_}; }

 private:
  int rttms_;
};

TEST_F(delaytesttest, aresultarrivingafteritsengineisgonechangesnorow) {
  standardlines();
  w.machine.echo = std::make_unique<steadypinger>(500);
  auto walker = std::make_unique<testing::heldexecutor>();
  auto pool = std::make_unique<testing::heldexecutor>();
  auto* walkers = walker.get();
  auto* tasks = pool.get();
  // Destroyed in place: the rows and the view outlive it, so a result that still reached
  // the engine would show in them.
  std::optional<delaytest> engine(std::in_place, w.ctx, w.rows, std::move(walker), std::move(pool));
  engine->btn_speedClick();
  // The first walker queues a pass of tasks and is paused early in the second.
  w.at(300, [&] { engine->btn_speedClick(); });
  walkers->release();
  ASSERT_GE(tasks->held.size(), 4u);
  // Running again, with its new walker not yet under way, one task measures and hands
  // its result to the interface thread.
  engine->btn_speedClick();
  ASSERT_TRUE(w.s.speedtesting);
  tasks->release(1);
  ASSERT_EQ(w.loop.pendingposts(), 1u);
  const auto shown = [&] {
    std::vector<std::vector<std::string>> cells;
    for (const auto& r : w.v.rows(testing::vt1)) cells.push_back(r.cells);
    return cells;
  };
  const auto before = shown();

  engine.reset();
  w.loop.processevents();
  EXPECT_EQ(w.loop.pendingposts(), 0u);
  EXPECT_EQ(shown(), before);
  for (const auto& r : shown()) EXPECT_NE(r.at(1), "450") << r.at(0);
}

// A user who may open no ICMP socket at all: the real echo facility as it then starts.
std::unique_ptr<linuxpinger> refusedpinger() {
  return std::make_unique<linuxpinger>([](int type) {
    errno = type == SOCK_DGRAM ? EACCES : EPERM;
    return -1;
  });
}

TEST_F(delaytesttest, withoutanechosocketthefirststartsayswhyonce) {
  const std::string why = "datagram: Permission denied; raw: Operation not permitted";
  struct row {
    int langmode;
    std::string text, failure;
  };
  const row rows[] = {
      {1,
       "无法发送ICMP回显请求，所有线路的延迟都将显示为\"禁ping\"：当前用户无权打开ICMP套接字（" +
           why +
           "）。如需测速，请启动特权助手（sudo systemctl start quorvin-helper），"
           "或把net.ipv4.ping_group_range扩大到包含当前用户的组，或授予本程序CAP_NET_RAW权限。",
       "禁ping"},
      {2,
       "Delay tests cannot send ICMP echo requests, so every line shows \"Unknown\": this user "
       "may not open an ICMP socket (" +
           why +
           "). To measure delays, start the privileged helper (sudo systemctl start "
           "quorvin-helper), widen net.ipv4.ping_group_range to a group of this user, or give "
           "the program the CAP_NET_RAW capability.",
       "Unknown"},
      {3,
       "無法發送ICMP回顯請求，所有線路的延遲都將顯示爲\"禁ping\"：當前用戶無權打開ICMP套接字（" +
           why +
           "）。如需測速，請啓動特權助手（sudo systemctl start quorvin-helper），"
           "或把net.ipv4.ping_group_range擴大到包含當前用戶的組，或授予本程序CAP_NET_RAW權限。",
       "禁ping"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.langmode);
    testing::linesworld fresh;
    fresh.s.langmode = r.langmode;
    fresh.v.settext(batchbutton, r.langmode == 2 ? "Bat Speed" : "批量测速");
    std::string text = "[测试]\r\n";
    text += testing::catalogueline(fresh.cfg, "a", "127.0.0.1", "90%,1,1");
    text += testing::catalogueline(fresh.cfg, "b", "127.0.0.2", "90%,1,1");
    fresh.load(text);
    fresh.machine.echo = refusedpinger();
    int runs = 0;
    delaytest engine(fresh.ctx, fresh.rows, std::make_unique<testing::countingexecutor>(runs),
                     std::make_unique<inlineexecutor>());
    // Two starts, each paused a second later.
    fresh.at(1000, [&] { engine.btn_speedClick(); });
    engine.btn_speedClick();
    fresh.at(1000, [&] { engine.btn_speedClick(); });
    engine.btn_speedClick();
    EXPECT_EQ(runs, 2);
    ASSERT_EQ(fresh.v.messages().size(), 1u);
    EXPECT_EQ(fresh.v.messages()[0].text, r.text);
    EXPECT_EQ(fresh.v.messages()[0].caption, fresh.ctx.title());
    EXPECT_EQ(fresh.v.messages()[0].icon, msgicon::warning);
    // The test ran all the same: every row failed, pass after pass.
    for (const char* name : {"a", "b"}) {
      EXPECT_EQ(fresh.row(name).at(1), r.failure) << name;
      EXPECT_GE(fresh.record(name)->losttimes, 10) << name;
    }
  }
}

TEST(delayof, ninetenthstruncated) {
  const std::pair<int, int> table[] = {{0, 0}, {1, 0}, {10, 9}, {111, 99}, {4000, 3600}, {-3, 0}};
  for (const auto& [rtt, shown] : table) EXPECT_EQ(delaytest::delayof(rtt), shown) << rtt;
}

// A virtual-time loop whose workers really sleep, for the test on real threads.
class threadedloop : public virtualloop {
 public:
  void sleepworker(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST(delaytestthreads, resultscrosstotheinterfacethreadbyitsloop) {
  testing::linesworld w;
  threadedloop loop;
  appcontext ctx{w.s, w.cfg, w.reg, w.v, loop, w.http, w.machine};
  w.machine.echo = std::make_unique<simpinger>(
      parsesimnetwork("[host 10.2.0.1]\ndelay = 5\n[host 10.2.0.2]\ndelay = 12\n", "test"), loop);
  std::string text = "[测试]\r\n";
  text += testing::catalogueline(w.cfg, "a", "10.2.0.1", "90%,1,1");
  text += testing::catalogueline(w.cfg, "b", "10.2.0.2", "90%,1,1");
  w.load(text);
  auto batch = std::make_unique<delaytest>(ctx, w.rows, std::make_unique<walkerthread>(),
                                           std::make_unique<threadpool>(2, 4, 100));
  batch->btn_speedClick();
  ASSERT_TRUE(batch->walking());
  // Results arrive only when the interface thread handles its posted work.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((w.row("a")[1] == "NA" || w.row("b")[1] == "NA") &&
         std::chrono::steady_clock::now() < until) {
    loop.processevents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(w.row("a")[1], "4");
  EXPECT_EQ(w.row("b")[1], "10");
  batch->btn_speedClick();
  EXPECT_FALSE(w.s.speedtesting);
  // Started again and ended with the window: the walker and the tasks finish before
  // the engine is gone.
  batch->btn_speedClick();
  EXPECT_TRUE(w.s.speedtesting);
  batch.reset();
  loop.processevents();
  EXPECT_EQ(w.row("a")[1], "4");
}

}  // namespace
}  // namespace quorvin
