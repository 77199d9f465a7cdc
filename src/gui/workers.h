#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace quorvin {

// Threads for work that must not hold up a window (page loads). Each piece of work gets
// a thread of its own; finished threads are reaped when new work comes, and the
// destructor waits for the rest, so nothing runs past its owner.
class workers {
 public:
  workers() = default;
  workers(const workers&) = delete;
  workers& operator=(const workers&) = delete;
  ~workers();

  void run(std::function<void()> work);
  // Threads still running.
  std::size_t busy() const;

 private:
  struct job {
    std::thread thread;
    bool done = false;
  };
  void reap();

  mutable std::mutex mutex_;
  std::list<job> jobs_;
};

}  // namespace quorvin
