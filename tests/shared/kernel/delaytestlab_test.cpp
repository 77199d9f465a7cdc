// The batch delay test on the real machine's echo facility, inside the delay lab.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "backends/platform.h"
#include "delaylab/delaylab.h"
#include "kernel/linuxpinger.h"
#include "lines/delaytest.h"
#include "lines/linesfixture.h"
#include "lines/threadpool.h"

namespace quorvin {
namespace {

// Virtual time for the interface thread; the walker's pacing really sleeps.
class threadedloop : public virtualloop {
 public:
  void sleepworker(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST(delaytestlab, BatchTestOnTheLinuxPlatformFillsRowsFromTheLab) {
  if (const std::string why = delaylab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  delaylab lab({{"198.18.3.1", 30}, {"198.18.3.2", 120}, {"198.18.3.3", std::nullopt}});
  // The walker and the pool start from this thread, so they run inside the lab too.
  const auto here = lab.enter();

  testing::linesworld w;
  threadedloop loop;
  const auto machine = makeplatform("linux", "", loop);
  ASSERT_NE(dynamic_cast<linuxpinger*>(machine->echo.get()), nullptr);
  appcontext ctx{w.s, w.cfg, w.reg, w.v, loop, w.http, *machine};
  std::string text = "[测试]\r\n";
  text += testing::catalogueline(w.cfg, "near", "198.18.3.1", "90%,1,1");
  text += testing::catalogueline(w.cfg, "far", "198.18.3.2", "90%,1,1");
  text += testing::catalogueline(w.cfg, "silent", "198.18.3.3", "90%,1,1");
  // No name server is reachable from inside the lab, so this name stays unresolved.
  text += testing::catalogueline(w.cfg, "noname", "quorvin-no-such-host.invalid", "90%,1,1");
  w.load(text);

  auto batch = std::make_unique<delaytest>(ctx, w.rows, std::make_unique<walkerthread>(),
                                           std::make_unique<threadpool>(10, 40, 2000));
  batch->btn_speedClick();
  ASSERT_TRUE(w.s.speedtesting);
  const auto filled = [&] {
    for (const char* name : {"near", "far", "silent", "noname"}) {
      if (w.row(name).at(1) == "NA") return false;
    }
    return true;
  };
  // The silent line needs the test's full 4000 ms time-out.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!filled() && std::chrono::steady_clock::now() < until) {
    loop.processevents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  batch->btn_speedClick();
  batch.reset();

  const int nearshown = std::stoi(w.row("near").at(1));
  const int farshown = std::stoi(w.row("far").at(1));
  EXPECT_GE(nearshown, 30 * 9 / 10);
  EXPECT_GE(farshown, 120 * 9 / 10);
  EXPECT_GT(farshown, nearshown);
  EXPECT_EQ(w.row("silent").at(1), "禁ping");
  EXPECT_EQ(w.row("noname").at(1), "禁ping");
  EXPECT_GE(w.record("silent")->losttimes, 1);
  EXPECT_EQ(w.record("near")->losttimes, 0);
  EXPECT_GE(lab.seen("198.18.3.1").requests, 1);
  EXPECT_EQ(lab.seen("198.18.3.1").lastdatasize, delaytest::datasize);
  EXPECT_EQ(lab.seen("198.18.3.1").lastttl, delaytest::ttl);
}

}  // namespace
}  // namespace quorvin
