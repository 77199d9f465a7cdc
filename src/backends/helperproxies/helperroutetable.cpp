/*
 * Reads and writes the route table and ARP cache by sending text requests over a helperclient
 * connection to the socket at path_. It turns answer rows of named fields into ipforwardrow and
 * ipnetrow structs, and turns those structs back into fields. Each reader opens its own connection
 * and sends one list request. A reader gives up the whole list, returning nullopt, on a refused
 * answer, an unexpected row verb, any missing or malformed field, or a helpererror. Writes share
 * one connection for every row and give one errno-style code per row, in row order.
 */
#include "backends/helperproxies/helperroutetable.h"

#include <cerrno>
#include <limits>

#include "helperlink/helperclient.h"

namespace quorvin {

namespace {

// Caps every number field so the cast to uint32 in number() never drops bits.
constexpr std::uint64_t u32max = std::numeric_limits<std::uint32_t>::max();

// Reads the fields of a row line; false when one is missing or bad.
struct rowreader {
  // Once any read fails, good stays false and that field reads as 0. The caller can fill every
  // field and check good once per row.
  const helperfields& fields;
  bool good = true;

  std::uint32_t address(std::string_view key) {
    const std::string* v = helperfield(fields, key);
    const auto a = v ? ipv4value(*v) : std::nullopt;
    good = good && a.has_value();
    return a.value_or(0);
  }
  std::uint32_t number(std::string_view key) {
    const std::string* v = helperfield(fields, key);
    const auto n = v ? helpernumber(*v, 0, u32max) : std::nullopt;
    good = good && n.has_value();
    return static_cast<std::uint32_t>(n.value_or(0));
  }
};

// Accepts only lowercase hex digits; any other character, uppercase included, gives -1. Example:
// "1f" gives (1 << 4) | 15 = 31.
int macbyte(std::string_view two) {
  int v = 0;
  for (const char c : two) {
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v |= c - 'a' + 10;
    } else {
      return -1;
    }
  }
  return v;
}

}  // namespace

helperroutetable::helperroutetable(std::string socketpath) : path_(std::move(socketpath)) {}

std::optional<std::vector<ipforwardrow>> helperroutetable::forwardtable() {
  try {
    helperclient client(path_);
    const helperanswer a = client.request("route-list");
    // A refused request yields nullopt rather than an empty list, so an empty table stays
    // distinguishable from a failure.
    if (!a.ok) return std::nullopt;
    std::vector<ipforwardrow> rows;
    for (const auto& line : a.rows) {
      // A row with any other verb rejects the whole table, not just that row.
      if (line.verb != "route") return std::nullopt;
      rowreader in{line.fields};
      ipforwardrow r;
      r.dwForwardDest = in.address("dest");
      r.dwForwardMask = in.address("mask");
      r.dwForwardNextHop = in.address("nexthop");
      r.dwForwardIfIndex = in.number("ifindex");
      r.dwForwardMetric1 = in.number("metric");
      r.dwForwardType = in.number("type");
      r.dwForwardProto = in.number("proto");
      r.dwForwardPolicy = in.number("policy");
      if (!in.good) return std::nullopt;
      rows.push_back(r);
    }
    return rows;
  } catch (const helpererror&) {
    return std::nullopt;
  }
}

std::optional<std::vector<ipnetrow>> helperroutetable::arpcache() {
  try {
    helperclient client(path_);
    const helperanswer a = client.request("arp-list");
    if (!a.ok) return std::nullopt;
    std::vector<ipnetrow> rows;
    for (const auto& line : a.rows) {
      if (line.verb != "arp") return std::nullopt;
      rowreader in{line.fields};
      ipnetrow r;
      r.dwIndex = in.number("ifindex");
      r.dwAddr = in.address("addr");
      r.dwType = in.number("type");
      const std::string* mac = helperfield(line.fields, "mac");
      if (!in.good || !mac) return std::nullopt;
      // "aa:bb:..." : two hex digits per byte, colons between.
      const std::string_view m = *mac;
      // Valid lengths are 3n-1. One byte "aa" is 2; "aa:bb:cc:dd:ee:ff" is 17, and (17+1)/3 = 6
      // bytes. An empty mac is accepted and gives a zero-length address.
      if (!m.empty() && (m.size() + 1) % 3 != 0) return std::nullopt;
      const std::size_t n = m.empty() ? 0 : (m.size() + 1) / 3;
      if (n > r.bPhysAddr.size()) return std::nullopt;
      for (std::size_t i = 0; i < n; ++i) {
        const int b = macbyte(m.substr(i * 3, 2));
        // The separator is checked after every byte but the last. The slice is always two
        // characters, because the length check above keeps i*3+2 within the string.
        if (b < 0 || (i + 1 < n && m[i * 3 + 2] != ':')) return std::nullopt;
        r.bPhysAddr[i] = static_cast<std::uint8_t>(b);
      }
      r.dwPhysAddrLen = static_cast<std::uint32_t>(n);
      rows.push_back(r);
    }
    return rows;
  } catch (const helpererror&) {
    return std::nullopt;
  }
}

std::vector<int> helperroutetable::write(std::span<const ipforwardrow> rows,
                                         const std::string& verb) {
  std::vector<int> results(rows.size(), 0);
  // One connection carries every row, and the rows are sent in order.
  helperclient client(path_);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ipforwardrow& r = rows[i];
    helperfields f{{"dest", ipv4text(r.dwForwardDest)}, {"mask", ipv4text(r.dwForwardMask)}};
    // Zero-valued fields are left out of the request, so only dest and mask are always sent.
    if (r.dwForwardNextHop != 0) f.emplace_back("nexthop", ipv4text(r.dwForwardNextHop));
    if (r.dwForwardIfIndex != 0) f.emplace_back("ifindex", std::to_string(r.dwForwardIfIndex));
    if (r.dwForwardMetric1 != 0) f.emplace_back("metric", std::to_string(r.dwForwardMetric1));
    if (r.dwForwardType != 0) f.emplace_back("type", std::to_string(r.dwForwardType));
    if (r.dwForwardProto != 0) f.emplace_back("proto", std::to_string(r.dwForwardProto));
    if (r.dwForwardPolicy != 0) f.emplace_back("policy", std::to_string(r.dwForwardPolicy));
    try {
      const helperanswer a = client.request(verb, f);
      const std::string* result = a.ok ? helperfield(a.fields, "result") : nullptr;
      const auto n = result ? helpernumber(*result, 0, 4095) : std::nullopt;
      // A refused answer gives EINVAL. An accepted one must carry a result from 0 to 4095, or the
      // row gets EPROTO.
      results[i] = a.ok ? (n ? static_cast<int>(*n) : EPROTO) : EINVAL;
    } catch (const helpererror& e) {
      // After a transport failure no further rows are sent. This row and every later one take the
      // error's code, or EIO when that code is 0, while earlier rows keep their answers.
      for (std::size_t j = i; j < rows.size(); ++j) results[j] = e.code() != 0 ? e.code() : EIO;
      break;
    }
  }
  return results;
}

// The two public writers differ only in the verb they pass to write.
std::vector<int> helperroutetable::createroutes(std::span<const ipforwardrow> rows) {
  return write(rows, "route-add");
}

std::vector<int> helperroutetable::deleteroutes(std::span<const ipforwardrow> rows) {
  return write(rows, "route-delete");
}

}  // namespace quorvin
