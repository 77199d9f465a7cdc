#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace quorvin {

// SIGTERM and SIGINT reach the interface thread as a call of `onstop`: the signal
// handler only writes a byte into a pipe, which the event loop watches. One instance at
// a time; the previous handlers come back when it goes.
class stopsignals {
 public:
  explicit stopsignals(std::function<void()> onstop);
  ~stopsignals();
  stopsignals(const stopsignals&) = delete;
  stopsignals& operator=(const stopsignals&) = delete;

 private:
  std::function<void()> onstop_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quorvin
