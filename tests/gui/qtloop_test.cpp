/*
 * Tests qtloop, the loop the interface runs on. It covers timers made by maketimer, nested
 * waitpumping calls that keep events flowing, posting work across threads, the ending flag that
 * cuts waits short, handler exceptions and randomdigits. Each test builds its own qtloop and binds
 * ontick or posted closures that count into locals by reference. It then pumps with waitpumping or
 * pumpuntil and checks the counts, so all pumping happens while those locals are still alive.
 */
#include "gui/qtloop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <thread>
#include <vector>

namespace quorvin {
namespace {

// Pumps until `done` holds; a generous limit only keeps a broken loop from hanging.
template <class F>
bool pumpuntil(qtloop& loop, F done, int limitms = 20000) {
  // done is tested before any pumping, so a condition that already holds returns true at once. The
  // elapsed time is checked before each 5 ms slice, so a failing run ends about one slice past
  // limitms.
  const auto start = loop.tickms();
  while (!done()) {
    if (loop.tickms() - start > limitms) return false;
    loop.waitpumping(5);
  }
  return true;
}

// The slow timer's first handler blocks for 200 ms, twenty of its 10 ms periods, inside its own
// tick. depth counts its handlers on the stack at once, so deepest stays 1 only if the ticks
// falling due meanwhile are dropped, not run nested. The other timer must still tick during that
// wait.
TEST(qtloop, tickfallingduewhileitshandlerwaitsisskipped) {
  qtloop loop;
  auto slow = loop.maketimer();
  auto other = loop.maketimer();
  int slowticks = 0;
  int depth = 0;
  int deepest = 0;
  int otherticksduringwait = 0;
  int otherticks = 0;
  other->setinterval(5);
  other->ontick([&] { ++otherticks; });
  slow->setinterval(10);
  slow->ontick([&] {
    ++slowticks;
    deepest = std::max(deepest, ++depth);
    if (slowticks == 1) {
      const int before = otherticks;
      loop.waitpumping(200);  // many of its own periods
      otherticksduringwait = otherticks - before;
    }
    --depth;
  });
  slow->start();
  other->start();
  // Reaching three slow ticks shows the slow timer resumed after the dropped ones rather than
  // stopping.
  ASSERT_TRUE(pumpuntil(loop, [&] { return slowticks >= 3; }));
  EXPECT_EQ(deepest, 1) << "a tick ran inside the same timer's waiting handler";
  EXPECT_GT(otherticksduringwait, 0) << "the wait did not pump the other timer";
}

// A top-level wait of 150 ms must run both a 10 ms timer's ticks and work posted before the wait
// began.
TEST(qtloop, waitpumpingletsanothertimerandpostedworkrun) {
  qtloop loop;
  auto timer = loop.maketimer();
  int ticks = 0;
  timer->setinterval(10);
  timer->ontick([&] { ++ticks; });
  timer->start();
  bool posted = false;
  loop.post([&] { posted = true; });
  loop.waitpumping(150);
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(posted);
}

// outer's handler opens a second waitpumping nested inside the test's own wait. ender fires after
// about 50 ms and calls setending, which has to unwind the nested wait first and then the outer
// one.
TEST(qtloop, setendingreturnsfromeverywaitandlaterwaitsreturnatonce) {
  qtloop loop;
  auto outer = loop.maketimer();
  auto ender = loop.maketimer();
  bool innerreturned = false;
  outer->setinterval(5);
  outer->ontick([&] {
    // Stopped before its long wait so outer ticks only once and the nested wait is the only one it
    // opens.
    outer->stop();
    loop.waitpumping(600000);  // nested in the test's own wait
    innerreturned = true;
  });
  ender->setinterval(50);
  ender->ontick([&] {
    ender->stop();
    loop.setending();
  });
  outer->start();
  ender->start();
  const auto start = loop.tickms();
  loop.waitpumping(600000);
  // Ten minutes each: coming back at all means both waits were cut short.
  EXPECT_LT(loop.tickms() - start, 300000);
  EXPECT_TRUE(innerreturned);
  EXPECT_TRUE(loop.ending());
  // runningwaits counts waitpumping calls still on the stack; both have returned, so it is zero.
  EXPECT_EQ(loop.runningwaits(), 0u);
  // Once ending is set, a fresh wait of ten minutes also has to return almost at once.
  const auto again = loop.tickms();
  loop.waitpumping(600000);
  EXPECT_LT(loop.tickms() - again, 300000);
}

TEST(qtloop, postfromworkerthreadsrunsontheinterfacethreadinorder) {
  qtloop loop;
  std::vector<int> got;
  std::vector<bool> onmain;
  constexpr int count = 200;
  // All 200 posts are queued from the worker and joined before any pumping. The closures then run
  // in posting order, each recording whether it ran on the application's thread.
  std::thread worker([&] {
    for (int i = 0; i < count; ++i) {
      loop.post([&, i] {
        got.push_back(i);
        onmain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
      });
    }
  });
  worker.join();
  ASSERT_TRUE(pumpuntil(loop, [&] { return got.size() == count; }));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(onmain[static_cast<std::size_t>(i)]);
  }
}

// once stops itself in its first tick, so 100 ms of 5 ms periods still give one tick. zero is
// active with interval 0 yet ticks no time in the same wait.
TEST(qtloop, stopinsidehandlerendstheticksandzerointervalnevertics) {
  qtloop loop;
  auto once = loop.maketimer();
  auto zero = loop.maketimer();
  int onceticks = 0;
  int zeroticks = 0;
  once->setinterval(5);
  once->ontick([&] {
    ++onceticks;
    once->stop();
  });
  zero->setinterval(0);
  zero->ontick([&] { ++zeroticks; });
  once->start();
  zero->start();
  EXPECT_TRUE(zero->active());
  loop.waitpumping(100);
  EXPECT_EQ(onceticks, 1);
  EXPECT_FALSE(once->active());
  EXPECT_EQ(zeroticks, 0);
}

// The handler drops the test's handle to its own timer from inside the tick. The loop has to carry
// on, and no second tick may arrive over the next 50 ms.
TEST(qtloop, handlermaydeleteitsowntimer) {
  qtloop loop;
  auto timer = loop.maketimer();
  int ticks = 0;
  timer->setinterval(5);
  timer->ontick([&] {
    ++ticks;
    timer.reset();
  });
  timer->start();
  ASSERT_TRUE(pumpuntil(loop, [&] { return ticks == 1; }));
  loop.waitpumping(50);
  EXPECT_EQ(ticks, 1);
}

// The timer starts with a ten-minute period and is shortened while running. Two ticks within the
// pump limit prove the new period took effect without a restart.
TEST(qtloop, settingtheintervalkeepsarunningtimerrunningwiththenewperiod) {
  qtloop loop;
  auto timer = loop.maketimer();
  int ticks = 0;
  timer->setinterval(600000);
  timer->ontick([&] { ++ticks; });
  timer->start();
  timer->setinterval(5);
  EXPECT_TRUE(timer->active());
  EXPECT_EQ(timer->interval(), 5);
  ASSERT_TRUE(pumpuntil(loop, [&] { return ticks >= 2; }));
  timer->setenabled(false);
  EXPECT_FALSE(timer->active());
}

// The first posted closure throws; the loop has to swallow it and still run the second one.
TEST(qtloop, anexceptionfromahandlerdoesnotstoptheloop) {
  qtloop loop;
  bool after = false;
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] { after = true; });
  ASSERT_TRUE(pumpuntil(loop, [&] { return after; }));
}

TEST(qtloop, randomdigitsaredecimaldigitsofthelengthasked) {
  qtloop loop;
  // Lengths 0, 1, 8 and 40, so an empty request must return an empty string.
  for (int n : {0, 1, 8, 40}) {
    const std::string digits = loop.randomdigits(n);
    ASSERT_EQ(digits.size(), static_cast<std::size_t>(n));
    for (char c : digits) EXPECT_TRUE(c >= '0' && c <= '9') << digits;
  }
  // Forty digits from a seeded generator: two equal draws would mean a fixed seed.
  EXPECT_NE(loop.randomdigits(40), loop.randomdigits(40));
}

}  // namespace
}  // namespace quorvin
