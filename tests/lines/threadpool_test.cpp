#include "lines/threadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvin {
namespace {

// A gate the tasks wait at until the test opens it.
class gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (bounded, so a fault cannot hang the run) until `n` tasks wait at the gate.
  bool waitfor(int n) {
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Polls until `done` holds, bounded.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(threadpool, growswiththequeuetoitsmaximumandrunseverytask) {
  gate g;
  std::atomic<int> done{0};
  {
    threadpool pool(10, 40, 2000);
    EXPECT_EQ(pool.threads(), 0);
    for (int i = 0; i < 50; ++i) {
      pool.run([&] {
        g.wait();
        ++done;
      });
    }
    // Forty tasks run at once; the other ten wait in the queue for a free thread.
    ASSERT_TRUE(g.waitfor(40));
    EXPECT_EQ(pool.threads(), 40);
    EXPECT_EQ(pool.queued(), 10u);
    g.open();
    ASSERT_TRUE(eventually([&] { return done == 50; }));
  }
  EXPECT_EQ(done, 50);
}

TEST(threadpool, keepstheminimumwhenidleandletstherestgo) {
  threadpool pool(3, 8, 20);
  gate g;
  for (int i = 0; i < 8; ++i) pool.run([&] { g.wait(); });
  ASSERT_TRUE(g.waitfor(8));
  EXPECT_EQ(pool.threads(), 8);
  g.open();
  EXPECT_TRUE(eventually([&] { return pool.threads() == 3; }));
  // It stays at the minimum and still takes work.
  std::atomic<bool> ran{false};
  pool.run([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_GE(pool.threads(), 3);
}

TEST(threadpool, afailingtaskdoesnotcostathread) {
  threadpool pool(1, 1, 2000);
  pool.run([] { throw std::runtime_error("no reply"); });
  std::atomic<bool> ran{false};
  pool.run([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.threads(), 1);
}

TEST(walkerthread, runsworkonanotherthreadoneafteranother) {
  std::atomic<int> runs{0};
  std::thread::id where;
  {
    walkerthread walker;
    walker.run([&] {
      where = std::this_thread::get_id();
      ++runs;
    });
    walker.run([&] { ++runs; });
  }
  EXPECT_EQ(runs, 2);
  EXPECT_NE(where, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvin
