#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/tunnelpolicy.h"
#include "platform/resolver.h"
#include "platform/routetable.h"

namespace quorvin {

// The machine's one tunnel and the rows each user has written for it.
//
// Users speak in forward-table rows, as the client's routing logic does. A row a user
// writes is theirs: "this network leaves the tunnel through the local gateway". It is
// kept, listed back to that user beside the main table, and becomes a bypass (a throw
// route, which follows whatever gateway the main table has) while that user's dial holds
// the tunnel. Its next hop, interface and metric decide nothing. A user deletes only
// rows they wrote; the main table is never written. The default route is the machine's,
// so one user's dial holds the tunnel at a time; when it ends, the tunnel and that
// user's rows go. Safe to call from many threads.
class tunnelrouting {
 public:
  using logger = std::function<void(const std::string&)>;
  // `main` lists the main table; `place` is where the policy lives.
  tunnelrouting(routetable& main, logger log, tunnelplace place = {});
  tunnelrouting(const tunnelrouting&) = delete;
  tunnelrouting& operator=(const tunnelrouting&) = delete;

  // The main table with `user`'s own rows among it, in the forward table's order.
  std::optional<std::vector<ipforwardrow>> listing(uid_t user);
  // Results as the forward table's writes give them: 0 or an errno value each.
  std::vector<int> addrows(uid_t user, std::span<const ipforwardrow> rows);
  // Only a row `user` wrote, matched by destination and mask; EPERM for any other.
  std::vector<int> deleterows(uid_t user, std::span<const ipforwardrow> rows);

  // The tunnel for `user`'s dial to `server`, which stays outside it; false while
  // another user's dial holds it.
  bool claim(uid_t user, std::uint32_t server);
  // `user`'s link is up on `ifname`: everything not bypassed goes through it, and every
  // lookup to the servers `user` chose, else the peer's (`peerdns`); with neither the
  // lookups stay where they were.
  void linkup(uid_t user, const std::string& ifname, const std::vector<std::string>& peerdns);
  // `user`'s dial ended: the tunnel and the user's rows go.
  void release(uid_t user);
  // The user whose dial holds the tunnel.
  std::optional<uid_t> holder();

  // The resolver that takes the tunnel's lookups; none leaves DNS alone.
  void setresolver(resolver* dns);
  // Whether `link` is the link of `user`'s dial, now up.
  bool ownlink(uid_t user, const std::string& link);
  // `user`'s choice of servers for their links, this one and later ones while the helper
  // runs; applied to the link now up. Throws resolvererror.
  void choosedns(uid_t user, const std::vector<std::string>& servers);
  // Back to the peer's own servers on `user`'s link. Throws resolvererror.
  void restoredns(uid_t user);

  // The protocol number that marks the rows of ours in a listing.
  std::uint8_t protocol() const { return policy_.place().protocol; }

 private:
  std::vector<ipv4net> netsof(uid_t user) const;
  // Puts the servers in force for the holder's link on it. Throws resolvererror.
  void applydns();

  routetable& main_;
  logger log_;
  std::mutex lock_;
  tunnelpolicy policy_;
  std::optional<uid_t> holder_;
  std::map<uid_t, std::vector<ipforwardrow>> rows_;
  resolver* dns_ = nullptr;
  std::string link_;                  // the holder's link, once up
  std::vector<std::string> peerdns_;  // the peer's servers on it
  std::map<uid_t, std::vector<std::string>> chosen_;
};

}  // namespace quorvin
