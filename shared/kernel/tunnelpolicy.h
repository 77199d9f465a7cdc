#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvin {

// Where the tunnel's routing lives: a table and two rule priorities of our own, and a
// routing protocol number that marks every route and rule written here, so they are told
// apart from NetworkManager's and the kernel's and found again after a crash.
struct tunnelplace {
  std::uint32_t table = 20800;
  std::uint32_t priority = 20800;  // this one and the next
  std::uint8_t protocol = 113;
};

// An IPv4 network: address in network byte order, prefix length.
struct ipv4net {
  std::uint32_t address = 0;
  int prefix = 32;
  bool operator==(const ipv4net&) const = default;
};

// Sends everything through a tunnel by policy, never touching the main table:
//   priority P:   lookup main suppress_prefixlength 0  (the LAN and any more specific
//                 route of NetworkManager's keep working; its default does not)
//   priority P+1: lookup TABLE                          (IPv4: the tunnel's default)
//   priority P+1: to 2000::/3 prohibit                  (IPv6: no global address bypasses
//                                                         the tunnel; link-local, ULA and
//                                                         the LAN's prefix still route)
// Networks that stay outside the tunnel are `throw` routes in TABLE: the lookup falls
// through to the main table's default, whichever gateway NetworkManager puts there later.
// Without the tunnel's interface (the link gone) TABLE holds only throws and traffic
// falls back to the LAN. Results are 0 or errno values. One thread at a time.
class tunnelpolicy {
 public:
  explicit tunnelpolicy(tunnelplace place = {}) : place_(place) {}
  ~tunnelpolicy();
  tunnelpolicy(const tunnelpolicy&) = delete;
  tunnelpolicy& operator=(const tunnelpolicy&) = delete;

  // The tunnel's default route through `ifindex` and the rules. An IPv6 rule the kernel
  // refuses for want of IPv6 is left out.
  int tunnel(unsigned ifindex);
  // Networks that leave the tunnel again; one result each.
  std::vector<int> bypass(std::span<const ipv4net> nets);
  std::vector<int> unbypass(std::span<const ipv4net> nets);
  // Removes exactly what this object wrote.
  void clear();
  bool empty() const { return !tunnelled_ && throws_.empty() && rules_.empty(); }

  // What a run killed before its clear left: the routes in our table and the rules at our
  // priorities that carry our protocol. How many were removed.
  static int clearleft(tunnelplace place = {});

  const tunnelplace& place() const { return place_; }

 private:
  struct rule {
    int family;
    int kind;
  };
  // A network as one number, address above prefix, for a set of thousands.
  static std::uint64_t key(const ipv4net& n) {
    return (std::uint64_t{n.address} << 8) | static_cast<std::uint64_t>(n.prefix);
  }
  tunnelplace place_;
  std::optional<unsigned> tunnelled_;  // the link of the default route written
  std::unordered_set<std::uint64_t> throws_;
  std::vector<rule> rules_;
};

}  // namespace quorvin
