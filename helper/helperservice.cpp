/*
 * Turns one request line into a reply: serve parses it, checks that the verb is offered by the
 * parts this service was given, and hands the fields to one handler per verb. Each handler checks
 * its fields with the readers here (onlykeys, number, address) and refuses at the first fault,
 * naming the key, before any value reaches the route table, the echo facility, the resolver, the
 * tunnel or a dialer. Dial verbs go to the PPTP or the L2TP dialer. For a dial the type field
 * picks the dialer. For a later query it is lastkind_, written under diallock_ when a dial is
 * accepted. Route and DNS writes go only through the tunnel, and only to the caller's own rows and
 * link.
 */
#include "helper/helperservice.h"

#include <net/if.h>

#include <cstdio>
#include <initializer_list>
#include <limits>

#include "helper/helperdialer.h"
#include "helper/helperl2tp.h"
#include "helper/tunnelrouting.h"
#include "platform/dialup.h"

namespace quorvin {

namespace {

// More servers than any adapter takes.
constexpr std::size_t maxlinkservers = 8;

// The plain success line with no fields, shared by dns-status and the DNS writes.
helperreply okreply() {
  helperreply r;
  r.lines.push_back(helperformat("ok", {}));
  return r;
}

// Why a field set is refused: its key, and the words after it.
struct fieldfault {
  std::string code;
  std::string text;
};

// Refuses keys a verb does not take.
std::optional<fieldfault> onlykeys(const helperfields& fields,
                                   std::initializer_list<std::string_view> allowed) {
  // The first key not in allowed, in field order, refuses the whole set. With an empty list, as
  // the field-less verbs pass, any field at all is refused.
  for (const auto& [key, value] : fields) {
    bool known = false;
    for (const auto a : allowed) known = known || key == a;
    if (!known) return fieldfault{"unknown-key", "unknown key " + key};
  }
  return std::nullopt;
}

std::string mactext(const ipnetrow& row) {
  std::string out;
  // The stated length is capped at the array's size, so a row claiming more bytes than the buffer
  // holds still reads only the buffer. Each byte becomes two lowercase hex digits joined by
  // colons, and a length of 0 gives an empty string.
  const std::size_t n = std::min<std::size_t>(row.dwPhysAddrLen, row.bPhysAddr.size());
  for (std::size_t i = 0; i < n; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", row.bPhysAddr[i]);
    if (i > 0) out += ':';
    out += b;
  }
  return out;
}

// Any value the switch does not return for, failed or out of range, falls through to "failed".
std::string outcometext(echoresult::outcome o) {
  switch (o) {
    case echoresult::outcome::replied:
      return "replied";
    case echoresult::outcome::timedout:
      return "timedout";
    case echoresult::outcome::unresolved:
      return "unresolved";
    case echoresult::outcome::failed:
      break;
  }
  return "failed";
}

// Reads the optional number `key` into `out`, within [low, high].
std::optional<fieldfault> number(const helperfields& fields, std::string_view key,
                                 std::uint64_t low, std::uint64_t high, std::uint64_t& out) {
  // An absent key leaves out untouched, so the caller's default stands: echo keeps a timeout of
  // 4000 when none is sent. A present value that helpernumber rejects refuses the set, and the
  // text states the range.
  const std::string* v = helperfield(fields, key);
  if (!v) return std::nullopt;
  const auto n = helpernumber(*v, low, high);
  if (!n) {
    return fieldfault{"bad-value", std::string(key) + " is not a number from " +
                                       std::to_string(low) + " to " + std::to_string(high)};
  }
  out = *n;
  return std::nullopt;
}

std::optional<fieldfault> address(const helperfields& fields, std::string_view key, bool required,
                                  std::uint32_t& out) {
  // A required key that is absent is refused as missing. out is written only on success, so an
  // absent optional nexthop leaves the row as it was built.
  const std::string* v = helperfield(fields, key);
  if (!v) {
    if (required) return fieldfault{"missing", "missing " + std::string(key)};
    return std::nullopt;
  }
  const auto a = ipv4value(*v);
  if (!a) return fieldfault{"bad-value", std::string(key) + " is not a dotted IPv4 address"};
  out = *a;
  return std::nullopt;
}

}  // namespace

// The code and text are kept apart for the log, and the one line sent back is "error CODE TEXT".
helperreply helperservice::refusal(const std::string& code, const std::string& text) {
  helperreply r;
  r.refused = true;
  r.code = code;
  r.text = text;
  r.lines.push_back("error " + code + " " + text);
  return r;
}

helperreply helperservice::serve(std::string_view line, uid_t user, pid_t pid) {
  // A line that does not parse is refused with the parser's own code and text, and its reply
  // carries no verb.
  helperparsed parsed = helperparse(line);
  if (!parsed.request) return refusal(parsed.refusal.code, parsed.refusal.text);
  helperrequest& req = *parsed.request;
  // Whatever the verb, a password sent with it goes no further than this request.
  struct wiper {
    helperfields& fields;
    // Runs on every return below, refusals and the unknown verb included, so every password and
    // psk value is wiped before the request's fields are freed.
    ~wiper() {
      for (auto& [key, value] : fields)
        if (key == "password" || key == "psk") wipe(value);
    }
  } guard{req.fields};
  helperreply reply;
  if (req.verb == "hello") {
    if (auto f = onlykeys(req.fields, {})) {
      reply = refusal(f->code, f->text);
    } else {
      // hello takes no fields and answers with the protocol version this helper speaks.
      reply.lines.push_back(
          helperformat("ok", {{"protocol", std::to_string(helperprotocolversion)}}));
    }
  } else if (req.verb == "route-list" || req.verb == "arp-list") {
    if (auto f = onlykeys(req.fields, {})) {
      reply = refusal(f->code, f->text);
    } else {
      // Both list verbs take no fields; route-list is given the user because the tunnel lists per
      // user.
      reply = req.verb == "route-list" ? routelist(user) : arplist();
    }
  } else if (req.verb == "route-add" || req.verb == "route-delete") {
    // Route writes check their own fields, including which keys are allowed.
    reply = routewrite(req.fields, req.verb == "route-add", user);
  } else if (req.verb == "echo") {
    reply = echo(req.fields);
  } else if (dns_ && req.verb == "dns-status") {
    if (auto f = onlykeys(req.fields, {})) {
      reply = refusal(f->code, f->text);
    } else {
      const std::lock_guard<std::mutex> hold(dnslock_);
      const std::string why = dns_->unavailable();
      reply = why.empty() ? okreply() : refusal("unavailable", why);
    }
  } else if (dns_ && (req.verb == "dns-set" || req.verb == "dns-revert")) {
    reply = dnswrite(req.fields, req.verb == "dns-set", user);
  } else if (dialer_ && req.verb == "dial") {
    // Every dial verb needs the PPTP dialer, even an L2TP dial, because dial asks it whether the
    // user is busy. pid is passed on as the client whose end hangs the dial up.
    reply = dial(user, req.fields, pid);
  } else if (dialer_ && (req.verb == "link-up" || req.verb == "link-down")) {
    // pppd runs the hooks as root; a served user must not make up a link's state.
    if (user != 0) {
      // Only uid 0 may report, so a served user cannot make a link look up or down.
      reply = refusal("forbidden", "only root may report a link");
    } else {
      // The token names the dialer: one table each.
      hooktable& hooks =
          l2tp_ && l2tp_->hooks().knows(req.fields) ? l2tp_->hooks() : dialer_->hooks();
      reply = req.verb == "link-up" ? hooks.linkup(req.fields) : hooks.linkdown(req.fields);
    }
  } else if (dialer_ &&
             (req.verb == "hangup" || req.verb == "dial-status" || req.verb == "dial-stats")) {
    // Each of these verbs goes to the dialer of the user's last accepted dial, or to PPTP when
    // there was none. The field check does not change that choice.
    const bool l2tp = l2tplast(user);
    if (auto f = onlykeys(req.fields, {})) {
      reply = refusal(f->code, f->text);
    } else if (req.verb == "hangup") {
      reply = l2tp ? l2tp_->hangup(user) : dialer_->hangup(user);
    } else if (req.verb == "dial-status") {
      reply = l2tp ? l2tp_->status(user) : dialer_->status(user);
    } else {
      reply = l2tp ? l2tp_->stats(user) : dialer_->stats(user);
    }
  } else if (l2tp_ && req.verb == "l2tp-check") {
    // ipsec is optional and absent counts as no. Any value other than yes or no is refused, and
    // only yes makes readiness ask about strongSwan and IKE's port.
    const std::string* ipsec = helperfield(req.fields, "ipsec");
    if (auto f = onlykeys(req.fields, {"ipsec"})) {
      reply = refusal(f->code, f->text);
    } else if (ipsec && *ipsec != "yes" && *ipsec != "no") {
      reply = refusal("bad-value", "ipsec is not yes or no");
    } else {
      reply = l2tp_->readiness(ipsec && *ipsec == "yes");
    }
  } else {
    // Returns before the verb is set, so this refusal carries no verb.
    return refusal("unknown-verb", "unknown verb");  // not logged: it could be anything
  }
  // Only a verb that was served gets here, so every non-early reply names its verb for the log.
  reply.verb = req.verb;
  return reply;
}

// Takes diallock_ so lastkind_ is never read while dial writes it. Gives false when L2TP is not
// offered, whatever was recorded, and when the user has no record.
bool helperservice::l2tplast(uid_t user) {
  const std::lock_guard<std::mutex> hold(diallock_);
  if (!l2tp_) return false;
  auto it = lastkind_.find(user);
  return it != lastkind_.end() && it->second;
}

helperreply helperservice::dial(uid_t user, helperfields& fields, pid_t client) {
  const std::string* type = helperfield(fields, "type");
  // No type means PPTP. "l2tp" picks the L2TP dialer, and any value other than pptp is refused.
  const bool l2tp = type && *type == "l2tp";
  if (type && !l2tp && *type != "pptp") return refusal("bad-value", "type is not pptp or l2tp");
  if (l2tp && !l2tp_) return refusal("bad-value", "this helper does not dial L2TP");
  // An explicit type=pptp is removed, so the PPTP dialer sees only its own keys. Only the first
  // type field is erased, and the loop stops there because erase invalidates the iterator.
  if (type && !l2tp) {
    // The PPTP dialer knows no type.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it->first == "type") {
        fields.erase(it);
        break;
      }
    }
  }
  // Held across the busy check and the dial, so two requests of one user cannot both pass the
  // check and start dials of two kinds at once.
  const std::lock_guard<std::mutex> hold(diallock_);
  // One dial per user, whatever its kind.
  if (l2tp ? dialer_->busy(user) : (l2tp_ && l2tp_->busy(user)))
    return refusal("in-use", "a dial of this user is running");
  helperreply r = l2tp ? l2tp_->dial(user, fields, client) : dialer_->dial(user, fields, client);
  // Only an accepted dial changes where the user's hangup, dial-status and dial-stats go; a
  // refused dial leaves the earlier kind in place.
  if (!r.refused) lastkind_[user] = l2tp;
  return r;
}

helperreply helperservice::routelist(uid_t user) {
  std::optional<std::vector<ipforwardrow>> rows;
  // With a tunnel the user gets the tunnel's listing for them; without one, the machine's forward
  // table under routeslock_.
  if (tunnel_) {
    rows = tunnel_->listing(user);
  } else {
    const std::lock_guard<std::mutex> hold(routeslock_);
    rows = routes_.forwardtable();
  }
  // No table at all is a failure, while an empty table answers ok with count=0 and no rows.
  if (!rows) return refusal("failed", "the forward table cannot be read");
  helperreply r;
  // The ok line carries the row count, then one route line follows per row, in the order given.
  r.lines.push_back(helperformat("ok", {{"count", std::to_string(rows->size())}}));
  for (const auto& row : *rows) {
    r.lines.push_back(helperformat("route", {{"dest", ipv4text(row.dwForwardDest)},
                                             {"mask", ipv4text(row.dwForwardMask)},
                                             {"nexthop", ipv4text(row.dwForwardNextHop)},
                                             {"ifindex", std::to_string(row.dwForwardIfIndex)},
                                             {"metric", std::to_string(row.dwForwardMetric1)},
                                             {"type", std::to_string(row.dwForwardType)},
                                             {"proto", std::to_string(row.dwForwardProto)},
                                             {"policy", std::to_string(row.dwForwardPolicy)}}));
  }
  return r;
}

helperreply helperservice::arplist() {
  std::optional<std::vector<ipnetrow>> rows;
  {
    const std::lock_guard<std::mutex> hold(routeslock_);
    // The ARP cache is read under the same lock as the forward table.
    rows = routes_.arpcache();
  }
  if (!rows) return refusal("failed", "the ARP cache cannot be read");
  helperreply r;
  r.lines.push_back(helperformat("ok", {{"count", std::to_string(rows->size())}}));
  for (const auto& row : *rows) {
    r.lines.push_back(helperformat("arp", {{"ifindex", std::to_string(row.dwIndex)},
                                           {"addr", ipv4text(row.dwAddr)},
                                           {"mac", mactext(row)},
                                           {"type", std::to_string(row.dwType)}}));
  }
  return r;
}

helperreply helperservice::routewrite(const helperfields& fields, bool create, uid_t user) {
  // dev and ifindex are both accepted here, but as alternatives: the check below refuses a request
  // that sends both.
  if (auto f = onlykeys(fields, {"dest", "mask", "nexthop", "ifindex", "dev", "metric", "type",
                                 "proto", "policy"})) {
    return refusal(f->code, f->text);
  }
  ipforwardrow row;
  std::uint64_t ifindex = 0, metric = 0, type = 0, proto = 0, policy = 0;
  // ifindex is capped at the int32 maximum, metric at the uint32 maximum, and type, proto and
  // policy at 255, so the casts to uint32 below lose nothing.
  constexpr std::uint64_t u32max = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t i32max = std::numeric_limits<std::int32_t>::max();
  // Every reader runs while the list is built, and then the first fault in this order is refused:
  // dest, mask, nexthop, then the numbers.
  for (auto f :
       {address(fields, "dest", true, row.dwForwardDest),
        address(fields, "mask", true, row.dwForwardMask),
        address(fields, "nexthop", false, row.dwForwardNextHop),
        number(fields, "ifindex", 0, i32max, ifindex), number(fields, "metric", 0, u32max, metric),
        number(fields, "type", 0, 255, type), number(fields, "proto", 0, 255, proto),
        number(fields, "policy", 0, 255, policy)}) {
    if (f) return refusal(f->code, f->text);
  }
  if (!maskprefix(row.dwForwardMask)) return refusal("bad-value", "mask is not contiguous");
  if ((row.dwForwardDest & ~row.dwForwardMask) != 0) {
    return refusal("bad-value", "dest has bits outside mask");
  }
  // dev names the interface instead of ifindex. It must look like an interface name and must name
  // one that exists now, since if_nametoindex gives 0 when none does.
  if (const std::string* dev = helperfield(fields, "dev")) {
    if (helperfield(fields, "ifindex")) return refusal("malformed", "both ifindex and dev given");
    if (!helperifname(*dev)) return refusal("bad-value", "dev is not an interface name");
    ifindex = ::if_nametoindex(dev->c_str());
    if (ifindex == 0) return refusal("bad-value", "dev names no interface");
  }
  row.dwForwardIfIndex = static_cast<std::uint32_t>(ifindex);
  row.dwForwardMetric1 = static_cast<std::uint32_t>(metric);
  row.dwForwardType = static_cast<std::uint32_t>(type);
  row.dwForwardProto = static_cast<std::uint32_t>(proto);
  row.dwForwardPolicy = static_cast<std::uint32_t>(policy);
  // The main table is NetworkManager's: a user's rows are their own, kept by the tunnel.
  if (!tunnel_) return refusal("forbidden", "this helper writes no routes");
  // The tunnel check comes only after the fields, so a malformed request is refused as malformed
  // even without a tunnel. The tunnel takes a batch and gives one result per row; one row is sent,
  // and its result goes back in the ok line's result field.
  const std::span<const ipforwardrow> one{&row, 1};
  const int result =
      create ? tunnel_->addrows(user, one).front() : tunnel_->deleterows(user, one).front();
  helperreply r;
  r.lines.push_back(helperformat("ok", {{"result", std::to_string(result)}}));
  return r;
}

helperreply helperservice::echo(const helperfields& fields) {
  if (auto f = onlykeys(fields, {"host", "timeout", "size", "ttl"})) {
    return refusal(f->code, f->text);
  }
  std::uint32_t host = 0;
  std::uint64_t timeout = 4000, size = 56, ttl = 64;
  // Defaults are a 4000 ms timeout, 56 data bytes and ttl 64. The first faulty field, in this
  // order, refuses the request.
  for (auto f : {address(fields, "host", true, host), number(fields, "timeout", 1, 10000, timeout),
                 number(fields, "size", 0, 65507, size), number(fields, "ttl", 1, 255, ttl)}) {
    if (f) return refusal(f->code, f->text);
  }
  echorequest req;
  // The host is passed on as dotted text rebuilt from the parsed address, so only a checked IPv4
  // literal reaches the pinger.
  req.host = ipv4text(host);
  req.timeoutms = static_cast<int>(timeout);
  req.datasize = static_cast<int>(size);
  req.ttl = static_cast<int>(ttl);
  const echoresult got = echo_.echo(req);
  helperreply r;
  helperfields out{{"outcome", outcometext(got.what)}};
  // rtt is added only when the host replied; every other outcome is reported alone.
  if (got.replied()) out.emplace_back("rtt", std::to_string(got.rttms));
  r.lines.push_back(helperformat("ok", out));
  return r;
}

helperreply helperservice::dnswrite(const helperfields& fields, bool set, uid_t user) {
  // dns-set takes link and servers; dns-revert takes link alone.
  if (auto f = set ? onlykeys(fields, {"link", "servers"}) : onlykeys(fields, {"link"})) {
    return refusal(f->code, f->text);
  }
  const std::string* link = helperfield(fields, "link");
  if (!link) return refusal("missing", "missing link");
  if (!helperifname(*link)) return refusal("bad-value", "link is not an interface name");
  // The link must be an interface that exists when the request is served.
  if (::if_nametoindex(link->c_str()) == 0) return refusal("bad-value", "link names no interface");
  std::vector<std::string> servers;
  if (set) {
    const std::string* list = helperfield(fields, "servers");
    if (!list) return refusal("missing", "missing servers");
    // An empty list leaves the link without servers of its own.
    std::size_t from = 0;
    while (!list->empty() && from <= list->size()) {
      const std::size_t comma = std::min(list->find(',', from), list->size());
      const std::string one = list->substr(from, comma - from);
      if (!ipv4value(one))
        return refusal("bad-value", "servers holds what is not a dotted IPv4 address");
      if (servers.size() == maxlinkservers) {
        return refusal("bad-value", "servers holds more than " + std::to_string(maxlinkservers));
      }
      servers.push_back(one);
      from = comma + 1;
    }
  }
  // NetworkManager's links are its own; a user sets DNS only on their own tunnel's link.
  if (!tunnel_ || !tunnel_->ownlink(user, *link))
    return refusal("forbidden", "link is not the link of the caller's VPN connection");
  // Choosing and restoring run under dnslock_, one at a time with dns-status. A resolvererror
  // becomes a failed refusal carrying its message.
  try {
    const std::lock_guard<std::mutex> hold(dnslock_);
    if (set) {
      tunnel_->choosedns(user, servers);
    } else {
      tunnel_->restoredns(user);
    }
  } catch (const resolvererror& e) {
    return refusal("failed", e.what());
  }
  return okreply();
}

}  // namespace quorvin
