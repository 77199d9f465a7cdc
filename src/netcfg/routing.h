#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/context.h"
#include "session/windows.h"

namespace quorvin {

// One route of the route set. Present when `destionation` is not empty; the mask and
// gateway of an absent entry mean nothing.
struct Tmyrouter {
  std::string destionation;
  std::string mask;
  std::string gateway;
  bool present() const { return !destionation.empty(); }
  bool operator==(const Tmyrouter&) const = default;
};

// The route set: exactly `routersize` entries for the whole run. Entry 0 anchors the
// rest: without it nothing is written and the DNS operations do nothing.
inline constexpr std::size_t routersize = 2000;
using Tmyrouters = std::vector<Tmyrouter>;

inline constexpr ctl routetypebox{mainform, "routetype"};

// How the last write into the forward table went.
struct routewrite {
  std::size_t asked = 0;   // rows handed to the table
  std::size_t failed = 0;  // rows the table refused
};

// The address text of a route entry as a value, after every space is taken out: strict
// dotted IPv4 only (see ipv4value), nothing otherwise.
std::optional<std::uint32_t> routeaddress(std::string_view text);

// The routes of global and overseas mode: the route set filled from the route list's
// section that the mode box names, written into the machine's forward table before a
// dial and removed from it when the link ends. Without a route table on the machine
// every operation does nothing.
class routeset {
 public:
  explicit routeset(appcontext& c);

  const Tmyrouters& routerlist() const { return routerlist_; }
  Tmyrouters& routerlist() { return routerlist_; }

  // Fills the set from the route list's section `name`.
  void loadroutes(const std::string& name);
  // Fills the set for global mode: the host route to `directip`.
  void setglobalroute();
  // Handler of the mode box.
  void routetypeChange();
  // Writes every present entry into the forward table.
  void addroutes();
  // Removes every row of the forward table whose destination is a present entry's.
  void delroutes();

  // The next hop of the forward table's first row; nothing when the table cannot be
  // read or is empty.
  std::optional<std::string> localgateway() const;

  const routewrite& lastadd() const { return lastadd_; }
  const routewrite& lastdelete() const { return lastdelete_; }

 private:
  void clear();

  appcontext& c_;
  Tmyrouters routerlist_;
  routewrite lastadd_;
  routewrite lastdelete_;
};

}  // namespace quorvin
