#pragma once

#include <string>
#include <vector>

#include "backends/sim/simnetwork.h"
#include "platform/adapters.h"

namespace quorvin {

class simdialup;

// The simulated machine's adapters: its physical adapters in the seed's order, then one
// dial-up adapter for each link of the simulated dial-up layer that is up, with the
// link's client address and a host mask.
class simadapters : public adapters {
 public:
  // `links` may be null: a machine without dial-up networking.
  simadapters(std::vector<simadapter> physical, const simdialup* links);

  std::vector<adapterinfo> GetAdaptersInfo() override;
  // Gives every physical adapter and the first dial-up adapter their interface keys: the
  // servers DHCP gives as `DhcpNameServer`, and an empty `NameServer` where none is set.
  void preparestore(registrystore& localmachine) override;

  // Identifier of the dial-up adapter of the n-th link that is up (from 0).
  static std::string linkid(std::size_t n);

 private:
  std::vector<simadapter> physical_;
  const simdialup* links_;
};

}  // namespace quorvin
