// Knowing the helper's own processes by pid and start time, while others come and go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "helper/ownprocesses.h"

namespace quorvin {
namespace {

bool holds(const std::vector<ownprocess>& tree, pid_t pid) {
  return std::any_of(tree.begin(), tree.end(), [&](const ownprocess& p) { return p.pid == pid; });
}

// A process that ends between the opening and the reading of its /proc files makes the
// read fail with ESRCH; the helper must take that as "gone", not die of it.
TEST(ownprocesses, ProcessesEndingWhileTheTreeIsReadAreLeftOut) {
  std::atomic<bool> stop{false};
  std::atomic<int> churned{0};
  // Children that live a moment, so that some are always ending somewhere in the scan.
  auto churning = [&] {
    while (!stop) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::usleep(200);
        ::_exit(0);
      }
      if (child > 0) ::waitpid(child, nullptr, 0);
      ++churned;
    }
  };
  std::vector<std::thread> churn;
  for (int i = 0; i < 4; ++i) churn.emplace_back(churning);
  struct joiner {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~joiner() {
      stop = true;
      for (std::thread& t : threads) t.join();
    }
  } joined{stop, churn};
  const pid_t self = ::getpid();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int reads = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<ownprocess> tree;
    ASSERT_NO_THROW(tree = processtree(self));
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree.front().pid, self);
    ++reads;
  }
  EXPECT_GT(churned.load(), 0);
  EXPECT_GT(reads, 0);
}

TEST(ownprocesses, ATreeHoldsDescendantsAndASignalReachesOnlyTheRecordedProcess) {
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::execl("/bin/sh", "sh", "-c", "sleep 30 & wait", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::vector<ownprocess> tree;
  for (int i = 0; i < 200 && tree.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tree = processtree(shell);
  }
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].pid, shell);
  const ownprocess sleeper = tree[1];
  EXPECT_TRUE(stillthere(sleeper));
  EXPECT_EQ(processstart(sleeper.pid), sleeper.start);

  // A record whose start time is not the process's own is another process: left alone.
  ownprocess other = sleeper;
  other.start += 1;
  EXPECT_FALSE(stillthere(other));
  EXPECT_FALSE(signalown(other, SIGKILL));
  EXPECT_TRUE(holds(processtree(shell), sleeper.pid));

  // The shell reaps its sleeper, then ends.
  EXPECT_TRUE(signalown(sleeper, SIGKILL));
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  EXPECT_FALSE(stillthere(sleeper));
  EXPECT_TRUE(processtree(shell).empty());
}

}  // namespace
}  // namespace quorvin
