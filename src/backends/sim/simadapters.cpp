/*
 * Simulated adapter list: the seed's physical adapters, then one host-masked, gatewayless link per
 * address the dial-up simulation reports, plus their registry interface keys.
 */
#include "backends/sim/simadapters.h"

#include <cstdio>

#include "backends/sim/simdialup.h"
#include "support/registry.h"

namespace quorvin {

simadapters::simadapters(std::vector<simadapter> physical, const simdialup* links)
    : physical_(std::move(physical)), links_(links) {}

// The id ends in n mod 1000 as three digits, so link 1234 gets the same id as link 234.
std::string simadapters::linkid(std::size_t n) {
  char id[64];
  std::snprintf(id, sizeof id, "{7A3F0C52-1D9B-4E86-B2C4-5F8E1A06D%03zu}", n % 1000);
  return id;
}

std::vector<adapterinfo> simadapters::GetAdaptersInfo() {
  std::vector<adapterinfo> all;
  for (const auto& a : physical_) all.push_back({a.id, a.address, a.mask, a.gateway, false});
  if (links_) {
    const auto up = links_->linkaddresses();
    for (std::size_t i = 0; i < up.size(); ++i) {
      all.push_back({linkid(i), up[i], "255.255.255.255", "", true});
    }
  }
  return all;
}

void simadapters::preparestore(registrystore& localmachine) {
  auto prepare = [&localmachine](const std::string& id, const std::string& dhcpdns) {
    const std::string key = tcpipinterfaces + id;
    localmachine.createkey(key);
    localmachine.write(key, "DhcpNameServer", dhcpdns);
    // What the user or this client set earlier stays.
    if (!localmachine.read(key, "NameServer")) localmachine.write(key, "NameServer", "");
  };
  for (const auto& a : physical_) prepare(a.id, a.dhcpdns);
  // Only the first link's key is prepared, with no DHCP name server.
  if (links_) prepare(linkid(0), "");
}

}  // namespace quorvin
