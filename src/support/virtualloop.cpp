/*
 * Runs an event loop on a simulated millisecond counter. Timer state lives in the loop's `timers_`
 * map, keyed by an id. Each `vtimer` handle holds only that id and looks its state up on every
 * call. `rununtil` alternates between draining posted work and firing the active timer with the
 * earliest due time. It moves `tick_` forward to each due time and ends on the target.
 */
#include "support/virtualloop.h"

#include <limits>

namespace quorvin {

// A timer's destruction erases its map entry, so `rununtil` never picks a timer whose handle is
// gone.
class virtualloop::vtimer : public looptimer {
 public:
  vtimer(virtualloop& loop, std::uint64_t id) : loop_(loop), id_(id) {}
  ~vtimer() override { loop_.timers_.erase(id_); }

  // A running timer restarts its period from the current tick. For example, at tick 500,
  // `setinterval(200)` makes it due at 700. A stopped timer only keeps the value for its next
  // start.
  void setinterval(int ms) override {
    auto& t = state();
    t.interval = ms;
    if (t.active) t.due = loop_.tick_ + ms;
  }
  int interval() const override { return loop_.timers_.at(id_).interval; }
  // Starting a timer that is already active keeps its due time. An interval of 0 or less leaves
  // the timer active, but `rununtil` never chooses it.
  void start() override {
    auto& t = state();
    if (t.active) return;
    t.active = true;
    t.due = loop_.tick_ + t.interval;
  }
  void stop() override { state().active = false; }
  bool active() const override { return loop_.timers_.at(id_).active; }
  void ontick(std::function<void()> handler) override { state().handler = std::move(handler); }

 private:
  timerstate& state() { return loop_.timers_.at(id_); }
  virtualloop& loop_;
  std::uint64_t id_;
};

std::chrono::system_clock::time_point virtualloop::defaultstart() {
  // A fixed, ordinary moment so that dates in tests are reproducible.
  return std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours{9};
}

virtualloop::virtualloop(std::chrono::system_clock::time_point start, std::uint64_t seed)
    : start_(start), random_(seed) {}

virtualloop::~virtualloop() = default;

// Ids count up from 1 and are never reused, so `rununtil` can use 0 to mean no timer.
std::unique_ptr<looptimer> virtualloop::maketimer() {
  auto id = nextid_++;
  timers_.emplace(id, timerstate{});
  return std::make_unique<vtimer>(*this, id);
}

std::chrono::system_clock::time_point virtualloop::now() const {
  return start_ + std::chrono::milliseconds(tick_);
}

void virtualloop::post(std::function<void()> work) {
  std::lock_guard lock(postmutex_);
  posted_.push_back(std::move(work));
}

std::size_t virtualloop::pendingposts() const {
  std::lock_guard lock(postmutex_);
  return posted_.size();
}

// Each item is taken under the lock and run outside it. Work that posts more work is therefore run
// in the same call. Returns whether anything ran.
bool virtualloop::runposted() {
  bool ran = false;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(postmutex_);
      if (posted_.empty()) return ran;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ran = true;
  }
}

// `due` is set before the handler runs. `running` keeps a handler that waits, and so re-enters
// `rununtil`, from firing this timer again.
void virtualloop::fire(std::uint64_t id) {
  auto& t = timers_.at(id);
  t.due = tick_ + t.interval;
  if (!t.handler) return;
  t.running = true;
  auto handler = t.handler;  // the handler may replace itself or delete the timer
  handler();
  // The timer is looked up again because the handler may have destroyed its `vtimer`, which erases
  // the entry that `t` referred to.
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // Example: a timer with interval 100 fires at tick 100 and becomes due at 200. Its handler waits
  // 250 ms, so the clock reaches 350. The catch-up loop below then moves `due` to 400, so it does
  // not fire at 200 and 300.
  it->second.running = false;
  // Ticks that fell due while the handler waited are skipped, keeping the cadence.
  if (it->second.interval > 0) {
    while (it->second.due <= tick_) it->second.due += it->second.interval;
  }
}

// The strict `<` over the map's ascending ids lets the lowest id win a tie. An overdue timer fires
// at the current tick, because the clock never moves back.
void virtualloop::rununtil(std::int64_t target, bool stoponending) {
  for (;;) {
    runposted();
    if (stoponending && ending_) return;
    std::uint64_t next = 0;
    std::int64_t nextdue = std::numeric_limits<std::int64_t>::max();
    for (const auto& [id, t] : timers_) {
      if (t.active && !t.running && t.interval > 0 && t.due < nextdue) {
        nextdue = t.due;
        next = id;
      }
    }
    if (next == 0 || nextdue > target) break;
    if (nextdue > tick_) tick_ = nextdue;
    fire(next);
  }
  // Example: from tick 0, `advance(1000)` with a timer due at 600 (interval 600) fires at 600,
  // moves its due time to 1200, stops there, and sets the tick to 1000.
  if (tick_ < target) tick_ = target;
  runposted();
}

// A negative `ms` is treated as 0.
void virtualloop::advance(std::int64_t ms) { rununtil(tick_ + (ms > 0 ? ms : 0), false); }

// Since the target is the current tick, only work already due runs and the clock stays put.
void virtualloop::processevents() { rununtil(tick_, false); }

// Once `ending_` is set, a wait returns without moving the clock. A wait already under way stops
// at the next round.
void virtualloop::waitpumping(int ms) {
  if (ending_) return;
  rununtil(tick_ + (ms > 0 ? ms : 0), true);
}

// Digits come from `random_`, which is seeded in the constructor, so equal seeds give equal
// sequences. An `n` of 0 or less gives an empty string.
std::string virtualloop::randomdigits(int n) {
  std::uniform_int_distribution<int> digit(0, 9);
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>('0' + digit(random_));
  return out;
}

}  // namespace quorvin
