#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvin {

// An interface-thread timer, as the windows' timers: an interval, an enabled state and a
// tick handler. Changing the interval of a running timer restarts its period. A tick is
// not delivered again while the same timer's handler is still running (inside a
// waitpumping of its own); that tick is skipped rather than nested.
class looptimer {
 public:
  virtual ~looptimer() = default;
  virtual void setinterval(int ms) = 0;
  virtual int interval() const = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool active() const = 0;
  virtual void ontick(std::function<void()> handler) = 0;
  void setenabled(bool on) { on ? start() : stop(); }
};

// Runs work somewhere: inline for virtual-time tests, on pool threads for real.
class executor {
 public:
  virtual ~executor() = default;
  virtual void run(std::function<void()> work) = 0;
};

// The interface thread's event loop. Implementations: the Qt loop and a virtual-time
// loop for tests. Everything but `post`, `now`, `tickms` and `ending` is called on the
// interface thread only.
class eventloop {
 public:
  virtual ~eventloop() = default;

  virtual std::unique_ptr<looptimer> maketimer() = 0;

  // Waits until `ms` have passed on the tick counter while timers, posted work and user
  // input go on being handled; returns early once the application is ending.
  virtual void waitpumping(int ms) = 0;
  // Handles whatever is pending now and returns ("let the interface process events").
  virtual void processevents() = 0;

  // Hands work to the interface thread; safe from any thread.
  virtual void post(std::function<void()> work) = 0;

  // Wall-clock time with milliseconds, and a monotonic tick counter in milliseconds.
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::int64_t tickms() const = 0;

  // Pauses the calling worker thread; in virtual time the clock moves instead.
  virtual void sleepworker(int ms) = 0;

  // `n` random decimal digits.
  virtual std::string randomdigits(int n) = 0;

  // Set when the application is ending; waits return early from then on.
  virtual void setending() = 0;
  virtual bool ending() const = 0;
};

// Runs every piece of work at once on the calling thread.
class inlineexecutor : public executor {
 public:
  void run(std::function<void()> work) override { work(); }
};

}  // namespace quorvin
