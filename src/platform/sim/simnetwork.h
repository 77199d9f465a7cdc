#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/config.h"

namespace quorvin {

// How one address behaves on the simulated network: its echo replies and what a dial to
// it comes to. Read from the seed's [host ADDRESS] sections, so the demo's delays and
// dial outcomes stay the same from run to run.
struct simhost {
  int delayms = 50;   // round trip of an echo
  int jitterms = 0;   // each round trip lies within delay ± jitter
  int losspercent = 0;  // share of echoes that get no reply
  bool silent = false;  // never answers an echo

  enum class dialoutcome { up, fail, hang, drop };
  int dialms = 2000;                   // time until the dial's outcome
  dialoutcome dial = dialoutcome::up;  // what the dial comes to
  int failcode = 0;                    // the RAS error code of `fail`
  int dropafters = 0;                  // seconds up before a `drop`
};

// The simulated network: hosts by address; an address not named behaves as a plain
// `simhost`.
struct simnetwork {
  std::map<std::string, simhost> hosts;
  const simhost& host(const std::string& address) const;
};

// Reads the [host ADDRESS] sections of a seed text; other sections are not looked at.
// Keys:  delay = MS   jitter = MS   loss = PERCENT   silent = yes|no
//        dialtime = MS   dial = up | fail CODE | hang | drop SECONDS
// A malformed host section raises configerror with the file and the line.
simnetwork parsesimnetwork(std::string_view seedtext, const std::string& path);
simnetwork loadsimnetwork(const std::string& path);

}  // namespace quorvin
