/*
 * Keeps the forward table in a map keyed by destination, mask, next hop and interface, built at
 * construction from the adapter list, and answers reads and batched writes against it. The
 * constructor also fills networks_, which create uses to place a row that has no interface and to
 * check a given index. Batched writes run row by row and append each request with its result to
 * writes_.
 */
#include "backends/sim/simroutetable.h"

#include <algorithm>

namespace quorvin {

namespace {

constexpr std::uint32_t adaptermetric = 25;
constexpr std::uint32_t loopbackmetric = 306;

std::uint32_t value(const std::string& dotted) {
  // Text that does not parse becomes 0, so an empty mask or gateway yields 0.0.0.0.
  return ipv4value(dotted).value_or(0);
}

}  // namespace

simroutetable::simroutetable(const std::vector<simadapter>& adapters) {
  // Loopback comes first in networks_, so create tests it before any adapter.
  networks_.push_back({loopbackindex, value("127.0.0.1"), value("255.0.0.0")});
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const auto& a = adapters[i];
    networks_.push_back({adapterindex(i), value(a.address), value(a.mask)});
  }
  const auto direct = [](std::uint32_t dest, std::uint32_t mask, std::uint32_t via,
                         std::uint32_t index, std::uint32_t metric) {
    ipforwardrow r;
    r.dwForwardDest = dest;
    r.dwForwardMask = mask;
    r.dwForwardNextHop = via;
    r.dwForwardIfIndex = index;
    r.dwForwardType = routetypedirect;
    r.dwForwardProto = routeprotolocal;
    r.dwForwardMetric1 = metric;
    return r;
  };
  for (const auto& n : networks_) {
    const std::uint32_t metric = n.index == loopbackindex ? loopbackmetric : adaptermetric;
    // Each network gets a route to its subnet and a /32 route to its own address, both with that
    // address as the next hop.
    putrow(direct(n.address & n.mask, n.mask, n.address, n.index, metric));
    putrow(direct(n.address, value("255.255.255.255"), n.address, n.index, metric));
  }
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const auto& a = adapters[i];
    if (a.gateway.empty()) continue;
    ipforwardrow r;
    r.dwForwardNextHop = value(a.gateway);
    r.dwForwardIfIndex = adapterindex(i);
    r.dwForwardType = routetypeindirect;
    r.dwForwardProto = routeprotonetmgmt;
    // Adapters at positions 0 and 1 get metrics 25 and 26, so the earlier adapter's gateway ranks
    // first.
    r.dwForwardMetric1 = adaptermetric + static_cast<std::uint32_t>(i);
    putrow(r);
    ipnetrow n;
    n.dwIndex = adapterindex(i);
    n.dwPhysAddrLen = 6;
    // The last byte is the position plus one, so each gateway's ARP entry has its own hardware
    // address.
    n.bPhysAddr = {0x00, 0x1e, 0xe5, 0x10, 0x20, static_cast<std::uint8_t>(i + 1)};
    n.dwAddr = value(a.gateway);
    n.dwType = arptypedynamic;
    arp_.push_back(n);
  }
}

simroutetable::routekey simroutetable::keyof(const ipforwardrow& r) {
  // The metric is not part of the key, so two rows that differ only in metric collide.
  return {ipv4tohost(r.dwForwardDest), ipv4tohost(r.dwForwardMask), ipv4tohost(r.dwForwardNextHop),
          r.dwForwardIfIndex};
}

void simroutetable::putrow(const ipforwardrow& row) {
  table_[keyof(row)] = row;
}

std::vector<ipforwardrow> simroutetable::rows() const {
  std::vector<ipforwardrow> all;
  all.reserve(table_.size());
  for (const auto& [key, row] : table_) all.push_back(row);
  // The sort is stable, so rows that forwardrowless counts as equal keep the map's key order.
  std::stable_sort(all.begin(), all.end(), forwardrowless);
  return all;
}

std::vector<ipforwardrow> simroutetable::rowsto(const std::string& dest) const {
  std::vector<ipforwardrow> found;
  const auto wanted = ipv4value(dest);
  for (const auto& r : rows()) {
    // A dest that does not parse matches nothing and gives an empty result.
    if (wanted && r.dwForwardDest == *wanted) found.push_back(r);
  }
  return found;
}

std::optional<std::vector<ipforwardrow>> simroutetable::forwardtable() {
  if (!readable_) return std::nullopt;
  return rows();
}

std::optional<std::vector<ipnetrow>> simroutetable::arpcache() {
  return arp_;
}

bool simroutetable::knownindex(std::uint32_t index) const {
  return std::any_of(networks_.begin(), networks_.end(),
                     [index](const network& n) { return n.index == index; });
}

int simroutetable::create(const ipforwardrow& row) {
  if (!maskprefix(row.dwForwardMask) || (row.dwForwardDest & ~row.dwForwardMask) != 0) {
    return errorinvalidparameter;
  }
  ipforwardrow stored = row;
  stored.dwForwardAge = 0;
  // With no interface given, the first entry in networks_ whose subnet holds the next hop is used.
  if (row.dwForwardIfIndex == nointerface) {
    // The interface whose network holds the next hop.
    const auto on = std::find_if(networks_.begin(), networks_.end(), [&](const network& n) {
      return (row.dwForwardNextHop & n.mask) == (n.address & n.mask);
    });
    if (on == networks_.end()) return errornetworkunreachable;
    stored.dwForwardIfIndex = on->index;
  } else if (!knownindex(row.dwForwardIfIndex)) {
    return errorinvalidparameter;
  }
  // emplace keeps an existing row, unlike putrow, which overwrites it.
  if (!table_.emplace(keyof(stored), stored).second) return errorobjectexists;
  return 0;
}

int simroutetable::remove(const ipforwardrow& row) {
  // The IP Helper refuses a deletion whose type or protocol it does not know.
  if (row.dwForwardType > 4 || row.dwForwardProto > 18) return errorinvalidparameter;
  return table_.erase(keyof(row)) != 0 ? 0 : errornotfound;
}

std::vector<int> simroutetable::createroutes(std::span<const ipforwardrow> rows) {
  std::vector<int> results;
  results.reserve(rows.size());
  for (const auto& r : rows) {
    // A failed row does not stop later ones; the log keeps the row as asked, not as stored with
    // its resolved interface.
    results.push_back(create(r));
    writes_.push_back({write::kind::create, r, results.back()});
  }
  return results;
}

std::vector<int> simroutetable::deleteroutes(std::span<const ipforwardrow> rows) {
  std::vector<int> results;
  results.reserve(rows.size());
  for (const auto& r : rows) {
    results.push_back(remove(r));
    writes_.push_back({write::kind::remove, r, results.back()});
  }
  return results;
}

}  // namespace quorvin
