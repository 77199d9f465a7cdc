#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "support/eventloop.h"

class QEventLoop;

namespace quorvin {

// The interface thread's event loop on Qt: timers are QTimers, waits are nested
// QEventLoops, posted work is a queued call on an object of the interface thread. Made
// after the QApplication and on its thread; timers it made must not outlive it.
class qtloop : public eventloop {
 public:
  qtloop();
  ~qtloop() override;

  std::unique_ptr<looptimer> maketimer() override;
  void waitpumping(int ms) override;
  void processevents() override;
  void post(std::function<void()> work) override;
  std::chrono::system_clock::time_point now() const override;
  std::int64_t tickms() const override;
  void sleepworker(int ms) override;
  std::string randomdigits(int n) override;
  void setending() override;
  bool ending() const override { return ending_; }

  // Waits running now, innermost last.
  std::size_t runningwaits() const { return waits_.size(); }

 private:
  class qttimer;

  std::unique_ptr<QObject> context_;  // receives posted work on the interface thread
  std::vector<QEventLoop*> waits_;
  std::atomic<bool> ending_{false};
  std::mutex randommutex_;
  std::mt19937_64 random_;
};

}  // namespace quorvin
