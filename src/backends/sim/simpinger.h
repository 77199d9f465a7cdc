#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "backends/sim/simnetwork.h"
#include "platform/pinger.h"
#include "support/eventloop.h"

namespace quorvin {

// Echo replies on the simulated network. A host's round trip is its delay plus a jitter
// and a loss that follow from its address and the number of the request, so a run of the
// demo looks like a real network and the next run looks the same. The answer takes its
// round trip on the loop's clock (the time-out when nothing comes back), so the demo's
// delays stream in as a real network's would and virtual time stays exact.
// An address that is no IPv4 text and has no host section does not resolve.
class simpinger : public pinger {
 public:
  simpinger(simnetwork net, eventloop& loop);

  echoresult echo(const echorequest& request) override;

  // What the `n`th request (from 0) to `address` comes to, without waiting.
  echoresult answer(const std::string& address, std::uint64_t n, int timeoutms) const;

 private:
  simnetwork net_;
  eventloop& loop_;
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> sent_;
};

// Whether `text` is an IPv4 address in dotted decimal.
bool isipv4text(const std::string& text);

}  // namespace quorvin
