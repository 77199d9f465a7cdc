#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "backends/sim/simnetwork.h"
#include "platform/routetable.h"

namespace quorvin {

// The simulated machine's forward table and ARP cache, as a Windows machine's IP Helper
// shows them. At start the table holds, for every adapter with a gateway, a default
// route through it; for every adapter its connected network and its own address; and
// the loopback network. The ARP cache knows each gateway. Writes keep the IP Helper's
// rules and error codes, and every write is kept in a log for tests and the demo.
class simroutetable : public routetable {
 public:
  // Error codes of the IP Helper.
  static constexpr int errorinvalidparameter = 87;
  static constexpr int errornetworkunreachable = 1231;
  static constexpr int errornotfound = 1168;
  static constexpr int errorobjectexists = 5010;

  static constexpr std::uint32_t loopbackindex = 1;
  // Interface index of the adapter at `position` in the machine's order.
  static constexpr std::uint32_t adapterindex(std::size_t position) {
    return 11 + static_cast<std::uint32_t>(position);
  }

  explicit simroutetable(const std::vector<simadapter>& adapters);

  std::optional<std::vector<ipforwardrow>> forwardtable() override;
  std::optional<std::vector<ipnetrow>> arpcache() override;
  std::vector<int> createroutes(std::span<const ipforwardrow> rows) override;
  std::vector<int> deleteroutes(std::span<const ipforwardrow> rows) override;

  // One write as it was asked for, and its result.
  struct write {
    enum class kind { create, remove };
    kind what = kind::create;
    ipforwardrow row;
    int result = 0;
  };
  const std::vector<write>& writes() const { return writes_; }
  void clearwrites() { writes_.clear(); }

  // What the machine shows of itself, for tests and the demo: the table, sorted, and
  // the rows whose destination is `dest` (dotted).
  std::vector<ipforwardrow> rows() const;
  std::vector<ipforwardrow> rowsto(const std::string& dest) const;

  // A machine whose forward table cannot be read (the IP Helper answers its sizing call
  // with something other than "buffer too small").
  void setreadable(bool on) { readable_ = on; }
  // Puts a row into the table as another program would, without the write rules.
  void putrow(const ipforwardrow& row);
  std::vector<ipnetrow>& arp() { return arp_; }

 private:
  using routekey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
  static routekey keyof(const ipforwardrow& r);
  int create(const ipforwardrow& row);
  int remove(const ipforwardrow& row);
  bool knownindex(std::uint32_t index) const;

  struct network {
    std::uint32_t index = 0;
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
  };
  std::vector<network> networks_;
  std::map<routekey, ipforwardrow> table_;  // by destination, mask, next hop, interface
  std::vector<ipnetrow> arp_;
  std::vector<write> writes_;
  bool readable_ = true;
};

}  // namespace quorvin
