#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "support/eventloop.h"

namespace quorvin {

// The delay test's pool: keeps at least `minthreads` threads once it has had work,
// adds threads while queued work outnumbers idle threads, up to `maxthreads`, and lets
// a thread beyond the minimum go after it has been idle for `adjustms`. The queue has
// no limit and a task runs as long as it takes. The destructor drops work still queued
// and waits for the running tasks.
class threadpool : public executor {
 public:
  threadpool(int minthreads, int maxthreads, int adjustms);
  threadpool(const threadpool&) = delete;
  threadpool& operator=(const threadpool&) = delete;
  ~threadpool() override;

  void run(std::function<void()> work) override;

  int threads() const;
  std::size_t queued() const;

 private:
  struct worker {
    std::thread thread;
    bool done = false;
  };
  void spawn();  // under mutex_
  void serve(worker* self);

  const int min_;
  const int max_;
  const int adjustms_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<worker> workers_;
  int alive_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

// Runs each piece of work on a thread of its own, one after the other: the delay
// test's walker. A new run waits for the previous thread to have finished.
class walkerthread : public executor {
 public:
  walkerthread() = default;
  walkerthread(const walkerthread&) = delete;
  walkerthread& operator=(const walkerthread&) = delete;
  ~walkerthread() override;

  void run(std::function<void()> work) override;

 private:
  std::thread thread_;
};

}  // namespace quorvin
