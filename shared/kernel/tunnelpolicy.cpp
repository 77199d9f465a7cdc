/*
 * Sets up policy routing that sends traffic through one interface, and undoes exactly what it set
 * up. tunnel writes a default route into place_.table and four rules in one batch. For IPv4 these
 * are a main-table lookup that suppresses prefix length 0, then a lookup of place_.table. For IPv6
 * they are the same suppression, then a prohibit for 2000::/3. bypass adds throw routes to that
 * table so the listed IPv4 nets fall through to later rules. Successes are recorded in tunnelled_,
 * rules_ and throws_, which unbypass and clear use so that only this object's entries are removed.
 * The destructor calls clear. clearleft instead finds entries by protocol, priority and table.
 */
#include "kernel/tunnelpolicy.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "kernel/rtnetlink.h"

namespace quorvin {

namespace {

constexpr std::uint32_t sixmain = RT_TABLE_MAIN;

// Every answer of a batch, or EIO for each when the socket itself fails.
std::vector<int> run(netlinkbatch& batch) {
  // An empty batch gives an empty vector without opening a socket. A socket failure gives EIO for
  // every request.
  if (batch.empty()) return {};
  try {
    rtnetlink nl;
    return nl.execute(batch);
  } catch (const netlinkerror&) {
    return std::vector<int>(batch.size(), EIO);
  }
}

void routerequest(netlinkbatch& batch, const tunnelplace& place, bool create, bool throwing,
                  const ipv4net& net, unsigned ifindex) {
  rtmsg rt{};
  rt.rtm_family = AF_INET;
  rt.rtm_dst_len = static_cast<unsigned char>(net.prefix);
  rt.rtm_table = RT_TABLE_UNSPEC;  // the table goes in RTA_TABLE: ours is above 255
  // The protocol marks the route as this code's, which clearleft relies on.
  rt.rtm_protocol = place.protocol;
  // A throw route gets universe scope and no interface. The tunnel's unicast route gets link scope
  // and the interface.
  rt.rtm_scope = throwing ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  rt.rtm_type = throwing ? RTN_THROW : RTN_UNICAST;
  if (create) {
    batch.begin(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL, &rt, sizeof rt);
  } else {
    rt.rtm_scope = RT_SCOPE_NOWHERE;  // any scope
    batch.begin(RTM_DELROUTE, NLM_F_REQUEST, &rt, sizeof rt);
  }
  batch.attribute32(RTA_TABLE, place.table);
  if (net.prefix > 0) batch.attribute32(RTA_DST, net.address);
  if (!throwing) batch.attribute32(RTA_OIF, ifindex);
}

enum class rulekind { suppressmain, lookuptable, prohibitglobal6 };

void rulerequest(netlinkbatch& batch, const tunnelplace& place, bool create, int family,
                 rulekind kind) {
  fib_rule_hdr h{};
  h.family = static_cast<unsigned char>(family);
  h.action = kind == rulekind::prohibitglobal6 ? FR_ACT_PROHIBIT : FR_ACT_TO_TBL;
  if (kind == rulekind::prohibitglobal6) h.dst_len = 3;
  batch.begin(create ? RTM_NEWRULE : RTM_DELRULE,
              NLM_F_REQUEST | (create ? NLM_F_CREATE | NLM_F_EXCL : 0), &h, sizeof h);
  // The suppression rule sits at place.priority and the other rule of each family at
  // place.priority + 1, so the suppression is evaluated first.
  const std::uint32_t priority =
      kind == rulekind::suppressmain ? place.priority : place.priority + 1;
  batch.attribute32(FRA_PRIORITY, priority);
  const std::uint8_t protocol = place.protocol;
  // FRA_PROTOCOL is a single byte, unlike the 32-bit attributes.
  batch.attribute(FRA_PROTOCOL, &protocol, 1);
  switch (kind) {
    case rulekind::suppressmain:
      batch.attribute32(FRA_TABLE, sixmain);
      // A main-table result with a prefix length of 0 or less is ignored, so the main default
      // route never wins. More specific main routes still do.
      batch.attribute32(FRA_SUPPRESS_PREFIXLEN, 0);
      break;
    case rulekind::lookuptable:
      batch.attribute32(FRA_TABLE, place.table);
      break;
    case rulekind::prohibitglobal6: {
      std::array<std::uint8_t, 16> global{};
      global[0] = 0x20;  // 2000::/3
      batch.attribute(FRA_DST, global.data(), global.size());
      break;
    }
  }
}

// tunnel reads answer i + 1 for entry i, so this order must match the order in which the rules are
// added to the batch.
const std::array<std::pair<int, rulekind>, 4> tunnelrules{{
    {AF_INET, rulekind::suppressmain},
    {AF_INET, rulekind::lookuptable},
    {AF_INET6, rulekind::suppressmain},
    {AF_INET6, rulekind::prohibitglobal6},
}};

}  // namespace

tunnelpolicy::~tunnelpolicy() {
  clear();
}

int tunnelpolicy::tunnel(unsigned ifindex) {
  netlinkbatch batch;
  routerequest(batch, place_, true, false, {0, 0}, ifindex);
  for (const auto& [family, kind] : tunnelrules) rulerequest(batch, place_, true, family, kind);
  const std::vector<int> answers = run(batch);
  // The route's answer comes first, and its errno is returned when it fails.
  if (answers.empty() || answers[0] != 0) return answers.empty() ? EIO : answers[0];
  tunnelled_ = ifindex;
  int result = 0;
  for (std::size_t i = 0; i < tunnelrules.size(); ++i) {
    const int a = answers[i + 1];
    if (a == 0) {
      // Kind is stored as an int and cast back in clear to rebuild the same delete request.
      rules_.push_back({tunnelrules[i].first, static_cast<int>(tunnelrules[i].second)});
    } else if (tunnelrules[i].first == AF_INET6 && (a == EAFNOSUPPORT || a == EOPNOTSUPP)) {
      // A machine without IPv6 has nothing to bypass the tunnel with.
    } else if (result == 0) {
      // Only the first other failure is returned. Rules that did succeed are still recorded, so
      // clear removes them.
      result = a;
    }
  }
  return result;
}

std::vector<int> tunnelpolicy::bypass(std::span<const ipv4net> nets) {
  netlinkbatch batch;
  for (const ipv4net& n : nets) routerequest(batch, place_, true, true, n, 0);
  std::vector<int> answers = run(batch);
  // A net is recorded only when its throw route was created. A duplicate gets the kernel's error
  // and is not recorded twice.
  for (std::size_t i = 0; i < nets.size(); ++i)
    if (answers[i] == 0) throws_.insert(key(nets[i]));
  return answers;
}

std::vector<int> tunnelpolicy::unbypass(std::span<const ipv4net> nets) {
  // A net this object did not record keeps ESRCH and is never sent.
  std::vector<int> answers(nets.size(), ESRCH);
  netlinkbatch batch;
  std::vector<std::size_t> sent;
  for (std::size_t i = 0; i < nets.size(); ++i) {
    // Only what this object wrote.
    if (!throws_.contains(key(nets[i]))) continue;
    routerequest(batch, place_, false, true, nets[i], 0);
    sent.push_back(i);
  }
  const std::vector<int> got = run(batch);
  for (std::size_t k = 0; k < sent.size(); ++k) {
    const std::size_t i = sent[k];
    // Gone either way: what the kernel no longer has is not ours to remove later.
    if (got[k] == 0 || got[k] == ESRCH) {
      throws_.erase(key(nets[i]));
      answers[i] = 0;
    } else {
      answers[i] = got[k];
    }
  }
  return answers;
}

void tunnelpolicy::clear() {
  // With nothing recorded, no socket is opened.
  if (empty()) return;
  netlinkbatch batch;
  // Rules first: without them the table's routes decide nothing.
  for (const rule& r : rules_)
    rulerequest(batch, place_, false, r.family, static_cast<rulekind>(r.kind));
  if (tunnelled_) routerequest(batch, place_, false, false, {0, 0}, *tunnelled_);
  for (const std::uint64_t k : throws_) {
    // The key holds the address above the low 8 bits and the prefix in them.
    const ipv4net n{static_cast<std::uint32_t>(k >> 8), static_cast<int>(k & 0xff)};
    routerequest(batch, place_, false, true, n, 0);
  }
  // State is reset whatever the answers were.
  run(batch);
  rules_.clear();
  tunnelled_.reset();
  throws_.clear();
}

int tunnelpolicy::clearleft(tunnelplace place) {
  netlinkbatch batch;
  try {
    rtnetlink nl;
    for (const int family : {AF_INET, AF_INET6}) {
      fib_rule_hdr h{};
      h.family = static_cast<unsigned char>(family);
      // Dumps rules of both families and keeps those carrying place.protocol at place.priority or
      // place.priority + 1.
      nl.dump(RTM_GETRULE, &h, sizeof h, [&](const nlmsghdr& m) {
        if (m.nlmsg_type != RTM_NEWRULE) return;
        const auto* rh = static_cast<const fib_rule_hdr*>(NLMSG_DATA(&m));
        int len = static_cast<int>(m.nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *rh));
        std::uint32_t priority = 0;
        int protocol = -1;
        const auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(rh) +
                                                         NLMSG_ALIGN(sizeof *rh));
        for (; RTA_OK(a, len); a = RTA_NEXT(a, len)) {
          if (a->rta_type == FRA_PRIORITY) priority = attributeu32(a);
          if (a->rta_type == FRA_PROTOCOL && RTA_PAYLOAD(a) >= 1)
            protocol = *static_cast<const std::uint8_t*>(RTA_DATA(a));
        }
        if (protocol != place.protocol) return;
        if (priority != place.priority && priority != place.priority + 1) return;
        // The dumped message body, header and attributes, is sent back unchanged as the delete
        // request.
        batch.begin(RTM_DELRULE, NLM_F_REQUEST, NLMSG_DATA(&m), m.nlmsg_len - NLMSG_HDRLEN);
      });
    }
    rtmsg rt{};
    rt.rtm_family = AF_INET;
    // Only IPv4 routes are dumped. A route is kept when both its protocol and its table, with
    // RTA_TABLE overriding the header, match place.
    nl.dump(RTM_GETROUTE, &rt, sizeof rt, [&](const nlmsghdr& m) {
      if (m.nlmsg_type != RTM_NEWROUTE) return;
      const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(&m));
      if (r->rtm_protocol != place.protocol) return;
      std::uint32_t table = r->rtm_table;
      int len = static_cast<int>(RTM_PAYLOAD(&m));
      for (auto* a = RTM_RTA(r); RTA_OK(a, len); a = RTA_NEXT(a, len))
        if (a->rta_type == RTA_TABLE) table = attributeu32(a);
      if (table != place.table) return;
      batch.begin(RTM_DELROUTE, NLM_F_REQUEST, NLMSG_DATA(&m), m.nlmsg_len - NLMSG_HDRLEN);
    });
    int removed = 0;
    if (batch.empty()) return 0;
    // Counts only the deletions the kernel accepted. A socket failure anywhere gives 0.
    for (const int a : nl.execute(batch)) removed += a == 0;
    return removed;
  } catch (const netlinkerror&) {
    return 0;
  }
}

}  // namespace quorvin
