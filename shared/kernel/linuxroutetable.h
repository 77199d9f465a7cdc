#pragma once

#include "platform/routetable.h"

namespace quorvin {

// The IPv4 forward table and neighbour (ARP) table of the calling thread's network
// namespace, over rtnetlink. "The forward table" is the main routing table's unicast
// routes; other tables and route types are neither listed nor written.
//
// Row fields hold the kernel's values where it has them: the type is the route type
// (1, unicast), the protocol the routing protocol that made the route, the policy the
// TOS and metric 1 the priority. Age, next-hop AS and metrics 2 to 5 are 0. An
// interface index of `nointerface` sends no interface, so the kernel picks it from the
// gateway. Results are errno values.
class linuxroutetable : public routetable {
 public:
  std::optional<std::vector<ipforwardrow>> forwardtable() override;
  std::optional<std::vector<ipnetrow>> arpcache() override;
  std::vector<int> createroutes(std::span<const ipforwardrow> rows) override;
  std::vector<int> deleteroutes(std::span<const ipforwardrow> rows) override;
};

}  // namespace quorvin
