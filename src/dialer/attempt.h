#pragma once

#include <cstdint>

#include "session/sessionstate.h"
#include "support/eventloop.h"

namespace quorvin {

// One connect attempt. Every connect begins a new one and every disconnect ends the one
// under way, so a connect that resumes after a wait, in which clicks and timers ran, can
// tell whether it was called off meanwhile and must not go on to dial.
class connectattempt {
 public:
  // Begins a new attempt; one still waiting somewhere is called off by it.
  static connectattempt begin(TSessionState& s) {
    ++s.attemptgeneration;
    return connectattempt(s);
  }
  // The attempt under way now, for a step the connect calls (the L2TP preparation).
  static connectattempt current(TSessionState& s) { return connectattempt(s); }
  // Calls off the attempt under way, if any.
  static void end(TSessionState& s) { ++s.attemptgeneration; }

  bool calledoff() const { return s_->attemptgeneration != generation_; }

  // Waits as `waitpumping` does; false when the attempt was called off meanwhile.
  bool wait(eventloop& loop, int ms) const {
    loop.waitpumping(ms);
    return !calledoff();
  }

 private:
  explicit connectattempt(TSessionState& s) : s_(&s), generation_(s.attemptgeneration) {}

  const TSessionState* s_;
  std::uint64_t generation_;
};

}  // namespace quorvin
