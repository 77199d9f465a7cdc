/*
 * Builds the adapter list from three reads. An rtnetlink link dump gives each non-loopback
 * interface's index, name and whether it is PPP. An IPv4 address dump keeps the first address and
 * prefix reported per interface index, and linuxroutetable's forward table supplies each
 * interface's first default next hop. These are joined by interface index in link-dump order, and
 * address, mask and gateway stay at their defaults when nothing matches.
 */
#include "backends/linux/linuxadapters.h"

#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <map>

#include "kernel/linuxroutetable.h"
#include "kernel/rtnetlink.h"
#include "platform/routetable.h"

namespace quorvin {

namespace {

struct address {
  std::uint32_t value = 0;
  // Prefix length in bits, as ifa_prefixlen gives it.
  int prefix = 0;
};

}  // namespace

std::vector<adapterinfo> linuxadapters::GetAdaptersInfo() {
  rtnetlink nl;
  struct link {
    int index = 0;
    std::string name;
    bool dialup = false;
  };
  std::vector<link> links;
  ifinfomsg askl{};
  askl.ifi_family = AF_UNSPEC;
  nl.dump(RTM_GETLINK, &askl, sizeof askl, [&links](const nlmsghdr& h) {
    if (h.nlmsg_type != RTM_NEWLINK) return;
    const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(&h));
    if (ifi->ifi_type == ARPHRD_LOOPBACK) return;
    // Every link except loopback gets a record, even one whose dump carries no IFLA_IFNAME.
    link l{ifi->ifi_index, {}, ifi->ifi_type == ARPHRD_PPP};
    int len = static_cast<int>(IFLA_PAYLOAD(&h));
    for (auto* a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type == IFLA_IFNAME) l.name = static_cast<const char*>(RTA_DATA(a));
    }
    links.push_back(l);
  });

  std::map<int, address> first;
  ifaddrmsg aska{};
  aska.ifa_family = AF_INET;
  nl.dump(RTM_GETADDR, &aska, sizeof aska, [&first](const nlmsghdr& h) {
    if (h.nlmsg_type != RTM_NEWADDR) return;
    const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
    const int index = static_cast<int>(ifa->ifa_index);
    // Only the first IPv4 address dumped for an index is kept; later ones fail the count check.
    if (ifa->ifa_family != AF_INET || first.count(index) != 0) return;
    address found{0, ifa->ifa_prefixlen};
    bool local = false;
    int len = static_cast<int>(IFA_PAYLOAD(&h));
    for (auto* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is ours.
      if (a->rta_type == IFA_LOCAL) {
        found.value = attributeu32(a);
        local = true;
      } else if (a->rta_type == IFA_ADDRESS && !local) {
        found.value = attributeu32(a);
      }
    }
    first[index] = found;
  });

  std::map<std::uint32_t, std::uint32_t> gateways;  // interface: first default gateway
  if (const auto rows = linuxroutetable().forwardtable()) {
    for (const auto& r : *rows) {
      // A default route is destination 0 with mask 0 and a next hop. emplace keeps the first one
      // found per interface.
      if (r.dwForwardDest == 0 && r.dwForwardMask == 0 && r.dwForwardNextHop != 0) {
        gateways.emplace(r.dwForwardIfIndex, r.dwForwardNextHop);
      }
    }
  }

  std::vector<adapterinfo> all;
  for (const auto& l : links) {
    adapterinfo a;
    a.AdapterName = l.name;
    a.dialup = l.dialup;
    if (const auto f = first.find(l.index); f != first.end()) {
      a.IpAddress = ipv4text(f->second.value);
      const int bits = f->second.prefix;
      // Example: prefix 24 gives ~0u << 8 = 0xFFFFFF00, which formats as 255.255.255.0. A prefix
      // of 0 is handled separately because a 32-bit shift by 32 is undefined.
      a.IpMask = ipv4text(ipv4fromhost(bits == 0 ? 0u : ~0u << (32 - bits)));
    }
    // The gateway map is keyed by the route's unsigned interface index, hence the cast.
    if (const auto g = gateways.find(static_cast<std::uint32_t>(l.index)); g != gateways.end()) {
      a.Gateway = ipv4text(g->second);
    }
    all.push_back(std::move(a));
  }
  return all;
}

}  // namespace quorvin
