#pragma once

#include <atomic>
#include <memory>

#include "session/context.h"
#include "lines/linelist.h"
#include "support/eventloop.h"

namespace quorvin {

// One pool task: the row to measure and its address.
struct MythreadData {
  linenoderef Pv;
  std::string ip;
  static MythreadData create(const linetarget& p) { return {p.ref, p.ip}; }
};

// The batch delay test: a walker that hands every row of the list to a pool of
// pinging threads, pass after pass, while `speedtesting` is set; each result goes to
// the interface thread, which writes it into its row. The walker runs on `walker` and
// the tasks on `pool`; both wait on the loop's clock, so a virtual-time test can run
// them inline, where the walker's waits move the clock. Real threads need a loop whose
// `sleepworker` may be called from any thread.
class delaytest {
 public:
  delaytest(appcontext& c, linelist& rows, std::unique_ptr<executor> walker,
            std::unique_ptr<executor> pool);
  ~delaytest();

  // The batch button: starts or pauses the test.
  void btn_speedClick();
  // Re-sort while the test runs.
  void Timer1Timer();
  // Ends the test once the status label shows the connected text.
  void Timer2Timer();
  // The connect flow calls this once a dial has succeeded.
  void startTimer2() { timer2_->start(); }

  looptimer& Timer1() { return *timer1_; }
  looptimer& Timer2() { return *timer2_; }
  bool walking() const { return walking_.load(); }

  // The echo each task sends.
  static constexpr int datasize = 56;
  static constexpr int ttl = 64;
  static constexpr int timeoutms = 4000;
  static constexpr int pacingms = 50;
  // The delay the list shows for a round trip: nine tenths, truncated.
  static int delayof(int rttms) { return rttms > 0 ? rttms * 9 / 10 : 0; }

 private:
  // Once a run, at the first start: why every row will fail when no echo can be sent.
  void tellnoecho();
  void startwalker();
  void pingthreadExecute();
  void walk();
  void tp1ProcessRequest(const MythreadData& task);
  bool going() const { return !stopping_.load() && c_.s.speedtesting.load(); }

  appcontext& c_;
  linelist& rows_;
  std::unique_ptr<looptimer> timer1_;
  std::unique_ptr<looptimer> timer2_;
  std::atomic<bool> walking_{false};
  std::atomic<bool> stopping_{false};
  bool toldnoecho_ = false;
  // Posted results check it: they may arrive after this object is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<executor> walker_;
  std::unique_ptr<executor> pool_;
};

}  // namespace quorvin
