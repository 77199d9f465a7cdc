#pragma once

#include <memory>
#include <string>

namespace quorvin {

// One ICMP echo request and its outcome.
struct echorequest {
  std::string host;  // IPv4 text or a host name, resolved first
  int datasize = 56;
  int ttl = 64;
  int timeoutms = 4000;
};

struct echoresult {
  enum class outcome {
    replied,     // an echo reply came back within the time-out
    timedout,    // nothing came back in time
    unresolved,  // the host name has no IPv4 address
    failed,      // the request could not be sent
  };
  outcome what = outcome::failed;
  int rttms = 0;  // round trip in whole milliseconds, when replied
  bool replied() const { return what == outcome::replied; }
};

// The echo facility. `echo` blocks until the reply or the time-out and is safe to call
// from many threads at once (the delay test's pool does).
class pinger {
 public:
  virtual ~pinger() = default;
  virtual echoresult echo(const echorequest& request) = 0;
  // Why no request can be sent at all, in the system's words; empty when they can.
  virtual std::string unavailable() const { return {}; }
};

}  // namespace quorvin
