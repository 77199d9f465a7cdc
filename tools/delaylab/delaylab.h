#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "delaylab/netns.h"

namespace quorvin {

// One address in the lab and how it answers ICMP echo.
struct labhost {
  std::string address;         // IPv4 text inside delaylab::labnetwork
  std::optional<int> delayms;  // time before the answer; empty: never answers
};

struct laboptions {
  // Lets every group open unprivileged ICMP datagram sockets in the lab; otherwise the
  // lab's net.ipv4.ping_group_range is closed and only raw sockets work.
  bool pingsockets = false;
};

// What the responder saw sent to one address.
struct labsighting {
  int requests = 0;
  int lastttl = 0;
  int lastdatasize = 0;
};

class delaylaberror : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A network namespace of its own with a TUN device into which all of labnetwork is routed.
// A responder thread answers each ICMP echo request to a configured address once that
// address's delay has passed, and never answers the rest. Packets sent from inside the
// lab cannot leave it. The namespace and the device go with the object, also when a test
// fails half-way.
class delaylab {
 public:
  // The range set aside for network benchmark tests.
  static constexpr const char* labnetwork = "198.18.0.0/16";

  // Why a lab cannot be made on this machine; empty when it can.
  static std::string unavailable();

  explicit delaylab(std::vector<labhost> hosts, laboptions options = {});
  ~delaylab();
  delaylab(const delaylab&) = delete;
  delaylab& operator=(const delaylab&) = delete;

  // The namespace's name, for `ip netns exec`.
  const std::string& name() const;

  // While it lives, the calling thread is inside the lab; threads it starts meanwhile stay
  // there for life. Must end on the thread that made it, before the lab.
  using scope = netnsscope;
  scope enter() const;

  // Runs `work` on a fresh thread inside the lab and hands back its result or exception.
  template <class F>
  std::invoke_result_t<F&> inside(F work) const;

  // The requests seen so far for `address`.
  labsighting seen(const std::string& address) const;
  // CPU time the responder thread has used, to take out of measurements of the process.
  std::chrono::nanoseconds respondercputime() const;

 private:
  void runinside(const std::function<void()>& work) const;

  struct state;
  std::unique_ptr<state> s;
};

template <class F>
std::invoke_result_t<F&> delaylab::inside(F work) const {
  return resultof([this](const std::function<void()>& job) { runinside(job); }, work);
}

}  // namespace quorvin
