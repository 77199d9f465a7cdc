/*
 * Drives the virtual loop by hand: advance moves its millisecond clock and fires timers as they
 * fall due, waitpumping lets time pass inside a handler while other timers fire, and post queues
 * work from any thread until processevents runs it.
 */
#include "support/virtualloop.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvin {
namespace {

TEST(virtualloop, timersfireintheirorderandcadence) {
  virtualloop loop;
  auto a = loop.maketimer();
  auto b = loop.maketimer();
  std::vector<std::pair<char, std::int64_t>> log;
  a->setinterval(1000);
  b->setinterval(1500);
  a->ontick([&] { log.emplace_back('a', loop.tickms()); });
  b->ontick([&] { log.emplace_back('b', loop.tickms()); });
  a->start();
  b->start();
  loop.advance(3000);
  // At 3000 both timers are due; a, made and started first, fires before b.
  EXPECT_EQ(log, (std::vector<std::pair<char, std::int64_t>>{
                     {'a', 1000}, {'b', 1500}, {'a', 2000}, {'a', 3000}, {'b', 3000}}));
  EXPECT_EQ(loop.tickms(), 3000);
  a->stop();
  loop.advance(1500);
  // With a stopped, b alone ticks on its 1500 cadence: 3000 plus 1500 gives 4500.
  EXPECT_EQ(log.back(), (std::pair<char, std::int64_t>{'b', 4500}));
}

TEST(virtualloop, waitpumpingletsanothertimerfireinsideit) {
  virtualloop loop;
  auto slow = loop.maketimer();
  auto fast = loop.maketimer();
  std::vector<std::string> log;
  slow->setinterval(1000);
  fast->setinterval(300);
  slow->ontick([&] {
    log.push_back("slow in " + std::to_string(loop.tickms()));
    loop.waitpumping(1000);
    log.push_back("slow out " + std::to_string(loop.tickms()));
    slow->stop();
  });
  fast->ontick([&] { log.push_back("fast " + std::to_string(loop.tickms())); });
  slow->start();
  fast->start();
  loop.advance(2000);
  // The wait in slow's handler spans 1000 to 2000, so fast's ticks at 1200, 1500 and 1800 land
  // inside it.
  EXPECT_EQ(log, (std::vector<std::string>{"fast 300", "fast 600", "fast 900", "slow in 1000",
                                           "fast 1200", "fast 1500", "fast 1800", "slow out 2000"}));
  loop.advance(100);
  // fast keeps its 300 ms grid after the wait, so 100 more ms reach its 2100 tick.
  EXPECT_EQ(log.back(), "fast 2100");
}

TEST(virtualloop, atimerisnotnestedinsideitsownwait) {
  virtualloop loop;
  auto t = loop.maketimer();
  int depth = 0;
  int maxdepth = 0;
  std::vector<std::int64_t> ticks;
  t->setinterval(100);
  t->ontick([&] {
    ticks.push_back(loop.tickms());
    maxdepth = std::max(maxdepth, ++depth);
    if (ticks.size() == 1) loop.waitpumping(350);
    --depth;
  });
  t->start();
  // The first tick waits from 100 to 450; the next comes at 500, on the 100 ms grid, not at 550.
  loop.advance(700);
  EXPECT_EQ(maxdepth, 1);
  // The ticks due during the wait are skipped; the cadence continues after it.
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 500, 600, 700}));
}

TEST(virtualloop, waitpumpingreturnsearlywhenending) {
  virtualloop loop;
  auto t = loop.maketimer();
  t->setinterval(200);
  t->ontick([&] { loop.setending(); });
  t->start();
  loop.waitpumping(60000);
  // The tick at 200 marks the loop as ending, which cuts the 60000 ms wait short there.
  EXPECT_EQ(loop.tickms(), 200);
  loop.waitpumping(5000);  // already ending: no wait at all
  EXPECT_EQ(loop.tickms(), 200);
}

TEST(virtualloop, workpostedfromanotherthreadrunswhentheloopturns) {
  virtualloop loop;
  std::vector<int> got;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) loop.post([&got, i] { got.push_back(i); });
  });
  worker.join();
  // Posting alone runs nothing; the work waits for the loop's turn and then runs in the order
  // posted.
  EXPECT_TRUE(got.empty());
  loop.processevents();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(virtualloop, clockandrandomdigits) {
  virtualloop loop;
  auto t0 = loop.now();
  loop.advance(1234);
  EXPECT_EQ(loop.now() - t0, std::chrono::milliseconds(1234));
  auto d = loop.randomdigits(8);
  EXPECT_EQ(d.size(), 8u);
  EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos);
  virtualloop same;
  EXPECT_EQ(same.randomdigits(8), d);  // a seeded loop repeats itself
}

TEST(virtualloop, atimerdeletedbyitsownhandlerisforgotten) {
  virtualloop loop;
  auto t = loop.maketimer();
  int ticks = 0;
  t->setinterval(10);
  t->ontick([&] {
    ++ticks;
    t.reset();
  });
  t->start();
  loop.advance(100);
  // Of the ten ticks due in 100 ms at a 10 ms interval, only the first runs, because it resets t.
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace quorvin
