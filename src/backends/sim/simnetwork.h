#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// One physical network adapter of the simulated machine.
struct simadapter {
  std::string id;       // the system's identifier, as "{GUID}"
  std::string address;  // IPv4, dotted
  std::string mask;
  std::string gateway;  // empty: no gateway
  std::string dhcpdns;  // the DNS servers DHCP gives it
};

// The simulated network: hosts by address, an address not named behaving as a plain
// `simhost`; and the machine's adapters in the system's order.
struct simnetwork {
  std::map<std::string, simhost> hosts;
  std::vector<simadapter> adapters;
  const simhost& host(const std::string& address) const;
};

// The adapter of a seed without [adapter ...] sections: a wired one behind a home router.
simadapter defaultsimadapter();

// Reads the [host ADDRESS] and [adapter ID] sections of a seed text; other sections are
// not looked at.
// Host keys:     delay = MS   jitter = MS   loss = PERCENT   silent = yes|no
//                dialtime = MS   dial = up | fail CODE | hang | drop SECONDS
// Adapter keys:  address = A.B.C.D/PREFIX (or /M.M.M.M)   gateway = A.B.C.D
//                dhcpdns = LIST
// A malformed section raises configerror with the file and the line.
simnetwork parsesimnetwork(std::string_view seedtext, const std::string& path);
simnetwork loadsimnetwork(const std::string& path);

}  // namespace quorvin
