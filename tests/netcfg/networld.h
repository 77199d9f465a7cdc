#pragma once

// Routes and DNS on the simulated machine: its forward table, ARP cache, adapters and
// dial-up layer, the route set and the DNS operations over a recording view.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backends/sim/simadapters.h"
#include "backends/sim/simdialup.h"
#include "backends/sim/simroutetable.h"
#include "common/appfixture.h"
#include "netcfg/dns.h"
#include "netcfg/routing.h"

namespace quorvin::testing {

// Two adapters: a host-only one without a gateway first, then the wired one behind the
// home router. The router's DHCP hands out its own address as the DNS server.
inline std::string adapterseed(const std::string& extra = "") {
  return extra + R"(
[adapter {0B9C1E44-5A7D-4B21-8E0F-3C6A9D2B7E11}]
address = 192.168.56.1/24
dhcpdns =

[adapter {4F1D2A6C-8B3E-4C57-9E21-6A0D3B7C5E18}]
address = 192.168.31.100/24
gateway = 192.168.31.1
dhcpdns = 192.168.31.1

[host 10.1.0.1]
dialtime = 1000
dial = up
)";
}

inline constexpr const char* hostonlyid = "{0B9C1E44-5A7D-4B21-8E0F-3C6A9D2B7E11}";
inline constexpr const char* wiredid = "{4F1D2A6C-8B3E-4C57-9E21-6A0D3B7C5E18}";
inline constexpr const char* localgw = "192.168.31.1";
inline constexpr std::uint32_t wiredindex = simroutetable::adapterindex(1);

class networld {
 public:
  // Without `keys` the adapters' interface keys are not made.
  explicit networld(const std::string& seed = adapterseed(), bool keys = true) {
    const simnetwork net = parsesimnetwork(seed, "seed.ini");
    auto dial = std::make_unique<simdialup>(w.loop, net, simdialusers{{{"u", "p"}}, ""});
    auto table = std::make_unique<simroutetable>(net.adapters);
    auto nics = std::make_unique<simadapters>(net.adapters, dial.get());
    sim = dial.get();
    routes = table.get();
    adapters = nics.get();
    w.machine.dial = std::move(dial);
    w.machine.routes = std::move(table);
    w.machine.nics = std::move(nics);
    if (keys) adapters->preparestore(w.reg.root(regroot::localmachine));
    w.v.setitems(routetypebox, {"全局加速"});
    w.v.setselected(routetypebox, 0);
    set = std::make_unique<routeset>(w.ctx);
    dns = std::make_unique<dnsmanager>(w.ctx, *set);
  }

  // A route list document and the mode box that offers its sections, global selected.
  void routelist(const std::string& text) {
    w.s.routelist = std::make_unique<inidocument>(inidocument::parse(text));
    w.v.setitems(routetypebox, w.s.routelist->sectionnames());
    w.v.setselected(routetypebox, 0);
  }
  void choose(int index) {
    w.v.setselected(routetypebox, index);
    set->routetypeChange();
  }

  // The rows created by the last writes, in the order handed over.
  std::vector<ipforwardrow> created() const { return written(simroutetable::write::kind::create); }
  std::vector<ipforwardrow> deleted() const { return written(simroutetable::write::kind::remove); }
  std::vector<ipforwardrow> written(simroutetable::write::kind what) const {
    std::vector<ipforwardrow> rows;
    for (const auto& x : routes->writes()) {
      if (x.what == what) rows.push_back(x.row);
    }
    return rows;
  }

  // A link to 10.1.0.1 that comes up; the session holds its handle.
  void linkup() {
    rasentry e = rasentry::pppdefault();
    e.LocalPhoneNumber = "10.1.0.1";
    e.DeviceType = "vpn";
    e.DeviceName = "WAN Miniport (PPTP)";
    e.VpnStrategy = vpnPptpOnly;
    ASSERT_EQ(sim->PutAllEntryProps("link", e), 0);
    std::uint64_t handle = 0;
    ASSERT_EQ(sim->ConnectEx("link", dialparams("u", "p"), handle), 0);
    w.loop.advance(1000);
    ASSERT_EQ(sim->linkaddresses().size(), 1u);
    w.s.connhandle = handle;
  }

  std::string nameserver(const std::string& adapter) {
    auto v = w.reg.root(regroot::localmachine).read(tcpipinterfaces + adapter, "NameServer");
    return v ? std::get<std::string>(*v) : "(none)";
  }
  void setnameserver(const std::string& adapter, const std::string& list) {
    w.reg.root(regroot::localmachine).write(tcpipinterfaces + adapter, "NameServer", list);
  }

  appworld w;
  simdialup* sim = nullptr;
  simroutetable* routes = nullptr;
  simadapters* adapters = nullptr;
  std::unique_ptr<routeset> set;
  std::unique_ptr<dnsmanager> dns;
};

inline std::uint32_t ip(const std::string& dotted) {
  return ipv4value(dotted).value();
}

}  // namespace quorvin::testing
