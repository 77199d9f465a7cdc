/*
 * Implements the event loop interface on Qt for the interface thread. Timers wrap a QTimer,
 * waitpumping runs nested QEventLoops until a steady-clock deadline, and post queues work onto
 * context_. Each running wait is recorded in waits_ so that setending can quit them all, and after
 * that every waitpumping returns at once. Timer handlers and posted work run through runguarded.
 */
#include "gui/qtloop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "gui/guard.h"

namespace quorvin {

// A window timer. Its handler may wait (pumping events); a tick that falls due meanwhile
// is dropped, and the handler may delete the timer itself.
class qtloop::qttimer : public looptimer {
 public:
  qttimer() {
    timer_.setTimerType(Qt::PreciseTimer);
    // PreciseTimer keeps Qt from coarsening the interval.
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  // alive_ is shared with a tick in progress, so a handler that deletes its own timer leaves the
  // flag false for tick to see.
  ~qttimer() override { *alive_ = false; }

  void setinterval(int ms) override {
    // A new interval on a running timer restarts its period from now.
    interval_ = ms;
    if (active_) arm();
  }
  int interval() const override { return interval_; }
  void start() override {
    if (active_) return;
    active_ = true;
    arm();
  }
  void stop() override {
    active_ = false;
    timer_.stop();
  }
  bool active() const override { return active_; }
  void ontick(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  // (Re)starts the period; a zero interval never ticks, as in the virtual loop.
  void arm() {
    timer_.stop();
    if (interval_ > 0) timer_.start(interval_);
  }

  void tick() {
    // running_ drops a tick that falls due while the handler is still waiting and pumping events.
    if (running_ || !handler_) return;
    running_ = true;
    auto alive = alive_;
    // The local copy keeps the function alive even if the handler calls ontick or deletes the
    // timer.
    auto handler = handler_;  // the handler may replace itself
    runguarded("timer", handler);
    // If the timer was deleted, `this` is gone, so only the local shared_ptr copy is read.
    if (*alive) running_ = false;
  }

  QTimer timer_;
  std::function<void()> handler_;
  int interval_ = 0;
  bool active_ = false;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

qtloop::qtloop() : context_(std::make_unique<QObject>()), random_(std::random_device{}()) {}

qtloop::~qtloop() = default;

std::unique_ptr<looptimer> qtloop::maketimer() {
  return std::make_unique<qttimer>();
}

void qtloop::waitpumping(int ms) {
  if (ending_) return;
  // A negative ms counts as 0, which makes the loop below return at once.
  const std::int64_t deadline = tickms() + std::max(ms, 0);
  QEventLoop wait;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &wait, &QEventLoop::quit);
  waits_.push_back(&wait);
  // exec can return before the deadline, for instance when setending quits it. Recomputing `left`
  // each time either ends the wait or restarts the timer for the time that remains.
  for (;;) {
    const std::int64_t left = deadline - tickms();
    if (left <= 0 || ending_) break;
    // The clamp to 2^30 ms keeps the value within the int that QTimer::start takes.
    timer.start(static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
    wait.exec();
  }
  waits_.erase(std::find(waits_.begin(), waits_.end(), &wait));
}

void qtloop::processevents() {
  QCoreApplication::processEvents();
}

void qtloop::post(std::function<void()> work) {
  // A queued invocation always runs the work later from the event loop, even when post is called
  // on the interface thread itself.
  QMetaObject::invokeMethod(
      context_.get(), [work = std::move(work)] { runguarded("posted work", work); },
      Qt::QueuedConnection);
}

std::chrono::system_clock::time_point qtloop::now() const {
  return std::chrono::system_clock::now();
}

std::int64_t qtloop::tickms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void qtloop::sleepworker(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string qtloop::randomdigits(int n) {
  // The engine is shared, so each call draws its digits under the lock.
  std::lock_guard lock(randommutex_);
  std::uniform_int_distribution<int> digit(0, 9);
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>('0' + digit(random_));
  return out;
}

void qtloop::setending() {
  // ending_ is atomic, so it can be read from any thread.
  ending_ = true;
  // Every running wait returns; the outer ones as soon as the inner ones have.
  for (QEventLoop* wait : waits_) wait->quit();
}

}  // namespace quorvin
