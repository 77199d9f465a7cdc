#include "gui/workers.h"

#include "gui/guard.h"

namespace quorvin {

workers::~workers() {
  std::list<job> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  for (auto& j : jobs) j.thread.join();
}

void workers::run(std::function<void()> work) {
  reap();
  std::lock_guard lock(mutex_);
  auto& j = jobs_.emplace_back();
  j.thread = std::thread([this, &j, work = std::move(work)] {
    runguarded("worker", work);
    std::lock_guard done(mutex_);
    j.done = true;
  });
}

std::size_t workers::busy() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& j : jobs_) n += j.done ? 0 : 1;
  return n;
}

void workers::reap() {
  std::list<job> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), jobs_, it);
      it = next;
    }
  }
  for (auto& j : finished) j.thread.join();
}

}  // namespace quorvin
