/*
 * Converts IPv4 addresses between strict dotted text, network-order values and host-order numbers,
 * derives prefix lengths from masks, and orders forward-table rows. Network order is kept by
 * copying octets through memcpy, so results do not depend on the machine's byte order.
 */
#include "platform/routetable.h"

#include <cstring>
#include <tuple>

namespace quorvin {

std::optional<std::uint32_t> ipv4value(std::string_view dotted) {
  std::array<std::uint8_t, 4> octets{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= dotted.size() || dotted[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // At most three digits per octet keeps value below 1000; "1234" stops after "123" and the next
    // dot check then fails.
    while (at < dotted.size() && dotted[at] >= '0' && dotted[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(dotted[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    // Leading zeros are refused: "01" fails, a lone "0" passes.
    if (digits == 0 || value > 255 || (digits > 1 && dotted[start] == '0')) return std::nullopt;
    octets[i] = static_cast<std::uint8_t>(value);
  }
  if (at != dotted.size()) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, octets.data(), 4);
  return v;
}

std::string ipv4text(std::uint32_t value) {
  std::array<std::uint8_t, 4> octets{};
  std::memcpy(octets.data(), &value, 4);
  std::string text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(octets[i]);
  }
  return text;
}

std::uint32_t ipv4fromhost(std::uint32_t host) {
  const std::array<std::uint8_t, 4> octets{
      static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
      static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
  std::uint32_t v = 0;
  std::memcpy(&v, octets.data(), 4);
  return v;
}

std::uint32_t ipv4tohost(std::uint32_t value) {
  std::array<std::uint8_t, 4> o{};
  std::memcpy(o.data(), &value, 4);
  return std::uint32_t{o[0]} << 24 | std::uint32_t{o[1]} << 16 | std::uint32_t{o[2]} << 8 | o[3];
}

std::optional<int> maskprefix(std::uint32_t mask) {
  const std::uint32_t host = ipv4tohost(mask);
  const std::uint32_t inverted = ~host;
  if ((inverted & (inverted + 1)) != 0) return std::nullopt;  // ones must come first
  int bits = 0;
  // Counts left shifts until the ones are gone: 0xffffff00 takes 24.
  for (std::uint32_t m = host; m != 0; m <<= 1) ++bits;
  return bits;
}

bool forwardrowless(const ipforwardrow& a, const ipforwardrow& b) {
  auto key = [](const ipforwardrow& r) {
    return std::make_tuple(ipv4tohost(r.dwForwardDest), ipv4tohost(r.dwForwardMask),
                           r.dwForwardMetric1, ipv4tohost(r.dwForwardNextHop), r.dwForwardIfIndex);
  };
  return key(a) < key(b);
}

}  // namespace quorvin
