#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <random>

#include "support/eventloop.h"

namespace quorvin {

// The event loop in virtual time, for tests: the clock moves only when a test calls
// `advance` or when logic waits (`waitpumping`, `sleepworker`), and every timer and
// piece of posted work due by then runs in order of its due time, so a handler that
// waits still returns and a 15-minute timer is tested in microseconds. Timers made by
// the loop must not outlive it.
class virtualloop : public eventloop {
 public:
  explicit virtualloop(std::chrono::system_clock::time_point start = defaultstart(),
                       std::uint64_t seed = 1);
  ~virtualloop() override;

  // Moves the clock `ms` forward, firing what falls due on the way.
  void advance(std::int64_t ms);
  // Runs posted work and the timers due now.
  void processevents() override;

  std::unique_ptr<looptimer> maketimer() override;
  void waitpumping(int ms) override;
  void post(std::function<void()> work) override;
  std::chrono::system_clock::time_point now() const override;
  std::int64_t tickms() const override { return tick_; }
  void sleepworker(int ms) override { advance(ms); }
  std::string randomdigits(int n) override;
  void setending() override { ending_ = true; }
  bool ending() const override { return ending_; }

  // Work posted but not yet run.
  std::size_t pendingposts() const;

  static std::chrono::system_clock::time_point defaultstart();

 private:
  class vtimer;
  struct timerstate {
    int interval = 0;
    bool active = false;
    bool running = false;
    std::int64_t due = 0;
    std::function<void()> handler;
  };

  // Runs due work up to `target`; with `stoponending`, returns as soon as the
  // application is ending.
  void rununtil(std::int64_t target, bool stoponending);
  bool runposted();
  void fire(std::uint64_t id);

  std::chrono::system_clock::time_point start_;
  std::int64_t tick_ = 0;
  bool ending_ = false;
  std::uint64_t nextid_ = 1;
  std::map<std::uint64_t, timerstate> timers_;  // ordered by creation, breaks due ties
  mutable std::mutex postmutex_;
  std::deque<std::function<void()>> posted_;
  std::mt19937_64 random_;
};

}  // namespace quorvin
