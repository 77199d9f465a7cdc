/*
 * Keeps each user's forward-table rows under one mutex and turns the holder's rows into bypasses
 * through `policy_`, so only rows of the user whose dial holds the tunnel reach the policy. A dial
 * goes through claim, then linkup once its interface exists, then release when it ends. Rows added
 * or deleted in between reach the policy only while their user is the holder. DNS for the holder's
 * link comes from applydns, which prefers the user's chosen servers over the peer's and runs again
 * whenever either changes.
 */
#include "helper/tunnelrouting.h"

#include <net/if.h>

#include <algorithm>
#include <cerrno>

namespace quorvin {

namespace {

// A mask that is not a prefix would fall back to /32, but addrows stores only prefix masks, so
// stored rows give their real prefix.
ipv4net netof(const ipforwardrow& row) {
  return {row.dwForwardDest, maskprefix(row.dwForwardMask).value_or(32)};
}

// Only destination and mask count: two rows for one network with different gateways or metrics are
// the same row here.
bool samenet(const ipforwardrow& a, const ipforwardrow& b) {
  return a.dwForwardDest == b.dwForwardDest && a.dwForwardMask == b.dwForwardMask;
}

}  // namespace

tunnelrouting::tunnelrouting(routetable& main, logger log, tunnelplace place)
    : main_(main), log_(std::move(log)), policy_(place) {}

// Takes no lock; its caller, claim, already holds `lock_`.
std::vector<ipv4net> tunnelrouting::netsof(uid_t user) const {
  std::vector<ipv4net> out;
  const auto it = rows_.find(user);
  if (it != rows_.end())
    for (const ipforwardrow& r : it->second) out.push_back(netof(r));
  return out;
}

// The main table is read before the lock is taken, and a failed read comes back as nullopt
// untouched; only this user's rows are merged in, never another user's.
std::optional<std::vector<ipforwardrow>> tunnelrouting::listing(uid_t user) {
  auto rows = main_.forwardtable();
  if (!rows) return rows;
  const std::lock_guard<std::mutex> hold(lock_);
  const auto it = rows_.find(user);
  if (it != rows_.end()) rows->insert(rows->end(), it->second.begin(), it->second.end());
  std::sort(rows->begin(), rows->end(), forwardrowless);
  return rows;
}

std::vector<int> tunnelrouting::addrows(uid_t user, std::span<const ipforwardrow> rows) {
  const std::lock_guard<std::mutex> hold(lock_);
  std::vector<int> results(rows.size(), 0);
  // Creates an empty entry for a user who has written no rows yet.
  auto& mine = rows_[user];
  std::vector<ipv4net> now;
  std::vector<std::size_t> placed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ipforwardrow r = rows[i];
    const auto prefix = maskprefix(r.dwForwardMask);
    if (!prefix || (r.dwForwardDest & ~r.dwForwardMask) != 0) {
      results[i] = EINVAL;
      continue;
    }
    // `mine` grows inside this loop, so a network given twice in one batch gets EEXIST the second
    // time.
    if (std::any_of(mine.begin(), mine.end(), [&](const auto& m) { return samenet(m, r); })) {
      results[i] = EEXIST;
      continue;
    }
    // The protocol number marks the row as ours in a listing.
    r.dwForwardProto = protocol();
    r.dwForwardType = routetypeindirect;
    mine.push_back(r);
    // False while nobody holds the tunnel; such rows are kept and bypassed when their user claims
    // it.
    if (holder_ == user) {
      now.push_back(netof(r));
      placed.push_back(i);
    }
  }
  if (!now.empty()) {
    // One result per net, in order; `placed` maps each back to its row, and the row stays stored
    // whatever the result.
    const std::vector<int> got = policy_.bypass(now);
    for (std::size_t k = 0; k < placed.size(); ++k) results[placed[k]] = got[k];
  }
  return results;
}

std::vector<int> tunnelrouting::deleterows(uid_t user, std::span<const ipforwardrow> rows) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Starts at EPERM, so a row from the main table or from another user is refused.
  std::vector<int> results(rows.size(), EPERM);
  auto& mine = rows_[user];
  std::vector<ipv4net> gone;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto at =
        std::find_if(mine.begin(), mine.end(), [&](const auto& m) { return samenet(m, rows[i]); });
    if (at == mine.end()) continue;
    mine.erase(at);
    results[i] = 0;
    if (holder_ == user) gone.push_back(netof(rows[i]));
  }
  if (!gone.empty()) policy_.unbypass(gone);
  return results;
}

bool tunnelrouting::claim(uid_t user, std::uint32_t server) {
  const std::lock_guard<std::mutex> hold(lock_);
  // The same user claiming again goes ahead.
  if (holder_ && *holder_ != user) return false;
  // What an earlier dial of this user left goes first.
  policy_.clear();
  holder_ = user;
  std::vector<ipv4net> out = netsof(user);
  // The dial's server goes outside the tunnel as a /32.
  out.push_back({server, 32});
  const std::vector<int> got = policy_.bypass(out);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // EEXIST is taken as success here.
    if (got[i] != 0 && got[i] != EEXIST)
      log_("a network cannot be kept outside the tunnel: error " + std::to_string(got[i]));
  }
  return true;
}

void tunnelrouting::linkup(uid_t user, const std::string& ifname,
                           const std::vector<std::string>& peerdns) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (holder_ != user) return;
  const unsigned index = ::if_nametoindex(ifname.c_str());
  // With no such interface the result is ENODEV, but `link_` is still recorded below and DNS is
  // still applied.
  const int result = index == 0 ? ENODEV : policy_.tunnel(index);
  if (result != 0)
    log_("the tunnel's routes on " + ifname + " cannot be set: error " + std::to_string(result));
  link_ = ifname;
  peerdns_.clear();
  // Peer servers that do not parse as IPv4 are dropped.
  for (const std::string& s : peerdns)
    if (ipv4value(s)) peerdns_.push_back(s);
  // Resolver errors are only logged here; choosedns and restoredns let them reach their callers.
  try {
    applydns();
  } catch (const resolvererror& e) {
    log_("the tunnel's DNS on " + ifname + " cannot be set: " + e.what());
  }
}

void tunnelrouting::applydns() {
  // Choices made earlier stay in `chosen_` and take effect when linkup calls this again.
  if (!dns_ || link_.empty() || !holder_) return;
  const auto chosen = chosen_.find(*holder_);
  // A chosen list wins even when it is empty: choosing no servers reverts the link though the peer
  // named some.
  const std::vector<std::string>& servers = chosen != chosen_.end() ? chosen->second : peerdns_;
  if (servers.empty()) {
    // Neither the user nor the peer names a server: the link takes no lookups.
    dns_->revertlink(link_);
    return;
  }
  dns_->takealllookups(link_, servers);
}

void tunnelrouting::setresolver(resolver* dns) {
  const std::lock_guard<std::mutex> hold(lock_);
  dns_ = dns;
}

bool tunnelrouting::ownlink(uid_t user, const std::string& link) {
  const std::lock_guard<std::mutex> hold(lock_);
  return holder_ == user && !link_.empty() && link == link_;
}

void tunnelrouting::choosedns(uid_t user, const std::vector<std::string>& servers) {
  const std::lock_guard<std::mutex> hold(lock_);
  chosen_[user] = servers;
  if (holder_ == user) applydns();
}

void tunnelrouting::restoredns(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  // `chosen_` is cleared only here; release keeps it, so a choice outlives the dial.
  chosen_.erase(user);
  if (holder_ == user) applydns();
}

void tunnelrouting::release(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Any user's rows go, holder or not.
  rows_.erase(user);
  if (holder_ != user) return;
  policy_.clear();
  // The link usually goes with the dial, and the resolver forgets it then; one that
  // stays must not keep taking every lookup.
  if (dns_ && !link_.empty()) {
    // A failed revert is ignored so the reset below always happens.
    try {
      dns_->revertlink(link_);
    } catch (const resolvererror&) {
    }
  }
  holder_.reset();
  link_.clear();
  peerdns_.clear();
}

std::optional<uid_t> tunnelrouting::holder() {
  const std::lock_guard<std::mutex> hold(lock_);
  return holder_;
}

}  // namespace quorvin
