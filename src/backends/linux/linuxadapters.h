#pragma once

#include "platform/adapters.h"

namespace quorvin {

// The network interfaces of the calling thread's network namespace, over rtnetlink, in
// the kernel's order, loopback left out. The identifier is the interface's name; the
// gateway is that of the interface's first default route in the main table; PPP
// interfaces are the dial-up ones.
class linuxadapters : public adapters {
 public:
  std::vector<adapterinfo> GetAdaptersInfo() override;
  // The interface keys are made when DNS servers are first written.
  void preparestore(registrystore&) override {}
};

}  // namespace quorvin
