#include "lines/threadpool.h"

#include <chrono>

#include "support/swallow.h"

namespace quorvin {

threadpool::threadpool(int minthreads, int maxthreads, int adjustms)
    : min_(minthreads),
      max_(maxthreads < minthreads ? minthreads : maxthreads),
      adjustms_(adjustms) {}

threadpool::~threadpool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& w : workers_) {
    if (w.thread.joinable()) w.thread.join();
  }
}

void threadpool::spawn() {
  // Threads that left on their own are reaped here rather than by themselves.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto& w = workers_.emplace_back();
  ++alive_;
  w.thread = std::thread([this, self = &w] { serve(self); });
}

void threadpool::run(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(work));
    while (alive_ < min_) spawn();
    if (static_cast<std::size_t>(idle_) < queue_.size() && alive_ < max_) spawn();
  }
  wake_.notify_one();
}

void threadpool::serve(worker* self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, std::chrono::milliseconds(adjustms_),
                                      [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) break;
    if (!woken) {
      if (alive_ > min_) break;
      continue;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // A task's failure ends that task, not the thread.
    swallow(work);
    lock.lock();
  }
  --alive_;
  self->done = true;
}

int threadpool::threads() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

std::size_t threadpool::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

walkerthread::~walkerthread() {
  if (thread_.joinable()) thread_.join();
}

void walkerthread::run(std::function<void()> work) {
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread(std::move(work));
}

}  // namespace quorvin
