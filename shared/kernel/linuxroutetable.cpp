/*
 * Reads and writes the kernel's IPv4 main routing table and reads its IPv4 neighbour table,
 * converting between rtnetlink messages and ipforwardrow and ipnetrow rows. Reads go through
 * rtnetlink::dump with a callback that filters and converts each reply. routerow keeps only
 * main-table unicast routes that are not cached clones. Writes go through write, which uses
 * addrequest to put each row into a single netlinkbatch, runs it once and maps the answers back to
 * row positions. A socket failure gives nullopt for a read and EIO for each sent row of a write.
 */
#include "kernel/linuxroutetable.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel/rtnetlink.h"

namespace quorvin {

namespace {

// Bits 0 is a special case because shifting a 32-bit value by 32 is undefined. Example: bits 24
// gives ~0u << 8 = 0xffffff00 before ipv4fromhost.
std::uint32_t prefixmask(int bits) {
  return ipv4fromhost(bits == 0 ? 0u : ~0u << (32 - bits));
}

// A main-table unicast route as a row; nothing for any other route.
std::optional<ipforwardrow> routerow(const nlmsghdr& h) {
  if (h.nlmsg_type != RTM_NEWROUTE) return std::nullopt;
  const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(&h));
  if (rt->rtm_family != AF_INET || rt->rtm_type != RTN_UNICAST || (rt->rtm_flags & RTM_F_CLONED)) {
    return std::nullopt;
  }
  // The header holds only 8 bits of the table number, so a later RTA_TABLE attribute overrides it.
  // The main-table check waits until all attributes have been read.
  std::uint32_t table = rt->rtm_table;
  ipforwardrow r;
  r.dwForwardMask = prefixmask(rt->rtm_dst_len);
  r.dwForwardPolicy = rt->rtm_tos;
  r.dwForwardType = rt->rtm_type;
  r.dwForwardProto = rt->rtm_protocol;
  int len = static_cast<int>(RTM_PAYLOAD(&h));
  for (auto* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    switch (a->rta_type) {
      case RTA_TABLE:
        table = attributeu32(a);
        break;
      case RTA_DST:
        r.dwForwardDest = attributeu32(a);
        break;
      case RTA_GATEWAY:
        r.dwForwardNextHop = attributeu32(a);
        break;
      case RTA_OIF:
        r.dwForwardIfIndex = attributeu32(a);
        break;
      case RTA_PRIORITY:
        r.dwForwardMetric1 = attributeu32(a);
        break;
      // Used only when no interface has been set yet. An RTA_OIF that comes later still overwrites
      // it.
      case RTA_MULTIPATH: {
        // The first next hop stands for the route.
        if (RTA_PAYLOAD(a) < sizeof(rtnexthop) || r.dwForwardIfIndex != 0) break;
        const auto* nh = static_cast<const rtnexthop*>(RTA_DATA(a));
        r.dwForwardIfIndex = static_cast<std::uint32_t>(nh->rtnh_ifindex);
        // The next hop's own attributes follow its rtnexthop header and are bounded by rtnh_len.
        int nhlen = static_cast<int>(nh->rtnh_len) - static_cast<int>(sizeof(rtnexthop));
        for (auto* na = RTNH_DATA(nh); RTA_OK(na, nhlen); na = RTA_NEXT(na, nhlen)) {
          if (na->rta_type == RTA_GATEWAY) r.dwForwardNextHop = attributeu32(na);
        }
        break;
      }
      default:
        break;
    }
  }
  if (table != RT_TABLE_MAIN) return std::nullopt;
  return r;
}

// Permanent and no-ARP states are tested first, so they count as static even when other state bits
// are set.
std::uint32_t arptype(std::uint16_t state) {
  if (state & (NUD_PERMANENT | NUD_NOARP)) return arptypestatic;
  if (state & (NUD_INCOMPLETE | NUD_FAILED)) return 2;
  return arptypedynamic;
}

// The request for one row, or the errno value that refuses it before it is sent.
int addrequest(netlinkbatch& batch, const ipforwardrow& row, bool create) {
  const auto prefix = maskprefix(row.dwForwardMask);
  if (!prefix || row.dwForwardPolicy > 255 || row.dwForwardProto > 255 || row.dwForwardType > 255) {
    return EINVAL;
  }
  rtmsg rt{};
  rt.rtm_family = AF_INET;
  rt.rtm_dst_len = static_cast<unsigned char>(*prefix);
  rt.rtm_tos = static_cast<unsigned char>(row.dwForwardPolicy);
  rt.rtm_table = RT_TABLE_MAIN;
  rt.rtm_protocol = static_cast<unsigned char>(row.dwForwardProto);
  if (create) {
    // A route with a gateway gets universe scope and a directly attached one gets link scope. A
    // type of 0 becomes unicast and a protocol of 0 becomes static.
    rt.rtm_scope = row.dwForwardNextHop != 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    rt.rtm_type = static_cast<unsigned char>(row.dwForwardType == 0 ? std::uint32_t{RTN_UNICAST}
                                                                    : row.dwForwardType);
    if (rt.rtm_protocol == 0) rt.rtm_protocol = RTPROT_STATIC;
    // NLM_F_EXCL makes an existing identical route an error instead of a replacement.
    batch.begin(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL, &rt, sizeof rt);
  } else {
    rt.rtm_scope = RT_SCOPE_NOWHERE;  // any scope
    rt.rtm_type = static_cast<unsigned char>(row.dwForwardType);
    batch.begin(RTM_DELROUTE, NLM_F_REQUEST, &rt, sizeof rt);
  }
  batch.attribute32(RTA_TABLE, RT_TABLE_MAIN);
  // A prefix of 0 is the default route and is sent with no destination.
  if (*prefix > 0) batch.attribute32(RTA_DST, row.dwForwardDest);
  if (row.dwForwardNextHop != 0) batch.attribute32(RTA_GATEWAY, row.dwForwardNextHop);
  if (row.dwForwardIfIndex != 0 && row.dwForwardIfIndex != nointerface) {
    batch.attribute32(RTA_OIF, row.dwForwardIfIndex);
  }
  if (row.dwForwardMetric1 != 0) batch.attribute32(RTA_PRIORITY, row.dwForwardMetric1);
  return 0;
}

// A refused row keeps its errno, is not sent and is left out of sent. Example: rows [good, bad
// mask, good] give results[1] = EINVAL and sent = [0, 2], so answers[0] goes to row 0 and
// answers[1] to row 2.
std::vector<int> write(std::span<const ipforwardrow> rows, bool create) {
  std::vector<int> results(rows.size(), 0);
  netlinkbatch batch;
  std::vector<std::size_t> sent;  // the row of each request
  sent.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    results[i] = addrequest(batch, rows[i], create);
    if (results[i] == 0) sent.push_back(i);
  }
  // With nothing to send, no socket is opened.
  if (batch.empty()) return results;
  try {
    rtnetlink nl;
    const auto answers = nl.execute(batch);
    for (std::size_t k = 0; k < sent.size(); ++k) results[sent[k]] = answers[k];
  } catch (const netlinkerror&) {
    // Only rows that were actually sent get EIO. Refused rows keep the errno addrequest gave them.
    for (std::size_t i : sent) results[i] = EIO;
  }
  return results;
}

}  // namespace

std::optional<std::vector<ipforwardrow>> linuxroutetable::forwardtable() {
  try {
    rtnetlink nl;
    std::vector<ipforwardrow> rows;
    rtmsg ask{};
    ask.rtm_family = AF_INET;
    // Asks the kernel to filter to the main table. routerow checks the table again for kernels
    // that ignore the filter.
    ask.rtm_table = RT_TABLE_MAIN;
    nl.dump(RTM_GETROUTE, &ask, sizeof ask, [&rows](const nlmsghdr& h) {
      if (auto r = routerow(h)) rows.push_back(*r);
    });
    // Sorted with forwardrowless, so the order does not depend on dump order.
    std::sort(rows.begin(), rows.end(), forwardrowless);
    return rows;
  } catch (const netlinkerror&) {
    return std::nullopt;
  }
}

std::optional<std::vector<ipnetrow>> linuxroutetable::arpcache() {
  try {
    rtnetlink nl;
    std::vector<ipnetrow> rows;
    ndmsg ask{};
    ask.ndm_family = AF_INET;
    nl.dump(RTM_GETNEIGH, &ask, sizeof ask, [&rows](const nlmsghdr& h) {
      if (h.nlmsg_type != RTM_NEWNEIGH) return;
      const auto* nd = static_cast<const ndmsg*>(NLMSG_DATA(&h));
      if (nd->ndm_family != AF_INET) return;
      ipnetrow n;
      n.dwIndex = static_cast<std::uint32_t>(nd->ndm_ifindex);
      n.dwType = arptype(nd->ndm_state);
      bool hasaddress = false;
      // Attributes start just past the aligned ndmsg and run to the end of the message.
      int len = static_cast<int>(h.nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
      for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(nd) +
                                                     NLMSG_ALIGN(sizeof(ndmsg)));
           RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        // Only a 4-byte destination counts, and an entry without one is skipped.
        if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4) {
          n.dwAddr = attributeu32(a);
          hasaddress = true;
        } else if (a->rta_type == NDA_LLADDR) {
          // A link-layer address longer than bPhysAddr is cut to fit, and dwPhysAddrLen records
          // the copied length.
          n.dwPhysAddrLen = std::min<std::uint32_t>(RTA_PAYLOAD(a), n.bPhysAddr.size());
          std::memcpy(n.bPhysAddr.data(), RTA_DATA(a), n.dwPhysAddrLen);
        }
      }
      if (hasaddress) rows.push_back(n);
    });
    return rows;
  } catch (const netlinkerror&) {
    return std::nullopt;
  }
}

std::vector<int> linuxroutetable::createroutes(std::span<const ipforwardrow> rows) {
  return write(rows, true);
}

std::vector<int> linuxroutetable::deleteroutes(std::span<const ipforwardrow> rows) {
  return write(rows, false);
}

}  // namespace quorvin
