#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

// One row of the IPv4 forward table, with the fields of the IP Helper's row in their
// order. Addresses are in network byte order: the first octet of the dotted text is the
// lowest-addressed byte of the value.
struct ipforwardrow {
  std::uint32_t dwForwardDest = 0;
  std::uint32_t dwForwardMask = 0;
  std::uint32_t dwForwardPolicy = 0;
  std::uint32_t dwForwardNextHop = 0;
  std::uint32_t dwForwardIfIndex = 0;
  std::uint32_t dwForwardType = 0;
  std::uint32_t dwForwardProto = 0;
  std::uint32_t dwForwardAge = 0;
  std::uint32_t dwForwardNextHopAS = 0;
  std::uint32_t dwForwardMetric1 = 0;
  std::uint32_t dwForwardMetric2 = 0;
  std::uint32_t dwForwardMetric3 = 0;
  std::uint32_t dwForwardMetric4 = 0;
  std::uint32_t dwForwardMetric5 = 0;
  bool operator==(const ipforwardrow&) const = default;
};

// One row of the ARP cache.
struct ipnetrow {
  std::uint32_t dwIndex = 0;  // interface index
  std::uint32_t dwPhysAddrLen = 0;
  std::array<std::uint8_t, 8> bPhysAddr{};
  std::uint32_t dwAddr = 0;  // network byte order
  std::uint32_t dwType = 0;  // 1 other, 2 invalid, 3 dynamic, 4 static
  bool operator==(const ipnetrow&) const = default;
};

// Row types and protocols as the IP Helper numbers them.
inline constexpr std::uint32_t routetypedirect = 3;
inline constexpr std::uint32_t routetypeindirect = 4;
inline constexpr std::uint32_t routeprotolocal = 2;
inline constexpr std::uint32_t routeprotonetmgmt = 3;
inline constexpr std::uint32_t arptypedynamic = 3;
inline constexpr std::uint32_t arptypestatic = 4;

// The interface index that means "no interface known: route by the gateway alone".
inline constexpr std::uint32_t nointerface = 65540;

// The machine's IPv4 forward table and ARP cache. Called on the interface thread.
//
// Results of writes are 0 for success or the platform's code for the failure (an IP
// Helper error code on the simulated machine, an errno value on Linux), one per row.
class routetable {
 public:
  virtual ~routetable() = default;

  // The whole forward table, sorted by destination, then mask, metric, next hop and
  // interface; nothing when it cannot be read.
  virtual std::optional<std::vector<ipforwardrow>> forwardtable() = 0;
  // The ARP cache in the cache's own order; nothing when it cannot be read.
  virtual std::optional<std::vector<ipnetrow>> arpcache() = 0;
  // Adds the route each row describes. An interface index of `nointerface` leaves the
  // interface to the system, found from the next hop.
  virtual std::vector<int> createroutes(std::span<const ipforwardrow> rows) = 0;
  // Removes the route each row identifies (destination, mask, next hop, interface; a
  // type, protocol or metric of 0 matches any).
  virtual std::vector<int> deleteroutes(std::span<const ipforwardrow> rows) = 0;

  int createroute(const ipforwardrow& row) { return createroutes({&row, 1}).front(); }
  int deleteroute(const ipforwardrow& row) { return deleteroutes({&row, 1}).front(); }
};

// Strict dotted IPv4 text: four decimal numbers of 0 to 255 joined by ".", without
// blanks, signs or leading zeros (whose meaning, octal or decimal, readers disagree on).
// The value is in network byte order; nothing when the text is not such an address.
std::optional<std::uint32_t> ipv4value(std::string_view dotted);
// The dotted text of a value in network byte order.
std::string ipv4text(std::uint32_t value);
// A value in network byte order from the address in host order (a << 24 | b << 16 ...).
std::uint32_t ipv4fromhost(std::uint32_t host);
std::uint32_t ipv4tohost(std::uint32_t value);
// The prefix length of a contiguous mask (network byte order); nothing for another mask.
std::optional<int> maskprefix(std::uint32_t mask);
// The forward table's order.
bool forwardrowless(const ipforwardrow& a, const ipforwardrow& b);

}  // namespace quorvin
