#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "delaylab/netns.h"

namespace quorvin {

class routelaberror : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A network namespace of its own holding a veth pair: `device` has `address` on
// 192.0.2.0/24, the default route goes through `gateway`, and the neighbour table knows
// the gateway. Nothing written to its forward table reaches the machine's. The
// namespace goes with the object, also when a test fails half-way.
class routelab {
 public:
  static constexpr const char* device = "qroute0";
  static constexpr const char* peer = "qroute1";
  static constexpr const char* address = "192.0.2.1";
  static constexpr const char* gateway = "192.0.2.254";
  static constexpr const char* gatewaymac = "02:00:5e:00:02:fe";

  // Why a lab cannot be made on this machine; empty when it can.
  static std::string unavailable();

  routelab();
  ~routelab();
  routelab(const routelab&) = delete;
  routelab& operator=(const routelab&) = delete;

  // The namespace's name, for `ip -n`.
  const std::string& name() const;
  // The interface index of `device` inside the lab.
  int deviceindex() const;

  // While it lives, the calling thread is inside the lab. Must end on the thread that
  // made it, before the lab.
  using scope = netnsscope;
  scope enter() const;

  // Runs `work` on a fresh thread inside the lab and hands back its result or exception.
  template <class F>
  std::invoke_result_t<F&> inside(F work) const;

 private:
  void runinside(const std::function<void()>& work) const;
  struct state;
  std::unique_ptr<state> s;
};

template <class F>
std::invoke_result_t<F&> routelab::inside(F work) const {
  return resultof([this](const std::function<void()>& job) { runinside(job); }, work);
}

}  // namespace quorvin
