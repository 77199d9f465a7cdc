// The DNS choices reaching the system's resolver, on the simulated one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/sim/simresolver.h"
#include "netcfg/dns.h"
#include "netcfg/networld.h"
#include "session/windows.h"

namespace quorvin {
namespace {

using testing::networld;
using testing::wiredid;
using call = simresolver::call;
using list = std::vector<std::string>;

constexpr ctl statusbar{mainform, "StatusBar1.0"};

// The routes anchored in global mode, with a resolver that runs.
struct resolverworld {
  resolverworld() {
    auto r = std::make_unique<simresolver>();
    resolved = r.get();
    n.w.machine.dns = std::move(r);
    n.w.s.directip = "10.9.8.7";
    n.choose(0);
  }
  networld n;
  simresolver* resolved = nullptr;
};

// Only the VPN's adapter reaches the resolver: the physical link's DNS is the network
// manager's, and the store alone keeps what the choice wrote for it.
TEST(dnsresolver, TheVpnsAdapterIsPutOnTheResolverAndARestoreGivesItThePeersServers) {
  struct caseof {
    const char* what;
    bool connected;
    std::string atstart;  // the wired adapter's NameServer when the client started
    std::vector<std::pair<dnschoice, std::string>> choices;
    // The calls of the last choice; the VPN adapter's name is filled in below.
    std::vector<call> want;
  };
  const std::string vpn = "{vpn}";
  const caseof table[] = {
      {"a fixed list without a link", false, "", {{dnschoice::google, ""}}, {}},
      {"a fixed list while connected",
       true,
       "",
       {{dnschoice::opendns, ""}},
       {{vpn, list{"208.67.222.222", "208.67.220.220"}}}},
      {"a custom list as typed, blanks around each address",
       true,
       "",
       {{dnschoice::custom, " 1.2.3.4 ,\t5.6.7.8"}},
       {{vpn, list{"1.2.3.4", "5.6.7.8"}}}},
      {"keep", true, "", {{dnschoice::keep, ""}}, {}},
      {"a restore before any change", true, "", {{dnschoice::restore, ""}}, {}},
      {"a restore while connected",
       true,
       "",
       {{dnschoice::security, ""}, {dnschoice::restore, ""}},
       {{vpn, std::nullopt}}},
      {"a restore without a link",
       false,
       "9.9.9.9,1.1.1.1",
       {{dnschoice::google, ""}, {dnschoice::restore, ""}},
       {}},
  };
  for (const caseof& c : table) {
    SCOPED_TRACE(c.what);
    resolverworld fresh;
    if (!c.atstart.empty()) fresh.n.setnameserver(wiredid, c.atstart);
    fresh.n.dns->getlocaldns();
    if (c.connected) fresh.n.linkup();
    std::string vpnname;
    if (const auto a = fresh.n.dns->vpnadapter()) vpnname = a->AdapterName;
    for (const auto& [choice, text] : c.choices) {
      fresh.resolved->calls.clear();
      EXPECT_EQ(fresh.n.dns->applychoice(choice, text), dnsapplied::done);
    }
    std::vector<call> want = c.want;
    for (call& w : want) {
      if (w.link == vpn) w.link = vpnname;
    }
    EXPECT_EQ(fresh.resolved->calls, want);
    EXPECT_EQ(fresh.n.w.v.text(statusbar), "");
    // Whatever reached the resolver, the store holds the choice for the physical link.
    if (c.choices.back().first == dnschoice::google) {
      EXPECT_EQ(fresh.n.nameserver(wiredid), "8.8.8.8,8.8.4.4");
    }
  }
}

TEST(dnsresolver, WithoutTheAnchorTheResolverIsNotAsked) {
  resolverworld w;
  w.n.w.s.directip = "";
  w.n.choose(0);
  w.n.dns->applychoice(dnschoice::google, "");
  EXPECT_TRUE(w.resolved->calls.empty());
  EXPECT_EQ(w.n.nameserver(wiredid), "");
}

// The store keeps the choice all the same; the status bar says it did not take effect.
TEST(dnsresolver, WithoutTheResolverOrWhenItRefusesTheStatusBarSaysSo) {
  struct caseof {
    int langmode;
    bool absent;
    std::string text;
  };
  // The VPN's adapter, the one the resolver is asked for.
  std::string vpnlink;
  {
    resolverworld probe;
    probe.n.linkup();
    const auto a = probe.n.dns->vpnadapter();
    ASSERT_TRUE(a.has_value());
    vpnlink = a->AdapterName;
  }
  const caseof table[] = {
      {2, true,
       "DNS servers for " + vpnlink +
           " were saved but not applied: systemd-resolved is not running."},
      {1, true, "已保存" + vpnlink + "的DNS服务器，但没有生效：systemd-resolved没有运行。"},
      {3, true, "已保存" + vpnlink + "的DNS服務器，但沒有生效：systemd-resolved沒有運行。"},
      {2, false, "DNS servers for " + vpnlink + " were not applied: Access denied"},
      {1, false, vpnlink + "的DNS服务器没有生效：Access denied"},
      {3, false, vpnlink + "的DNS服務器沒有生效：Access denied"},
  };
  for (const caseof& c : table) {
    SCOPED_TRACE(c.text);
    resolverworld fresh;
    fresh.n.linkup();
    fresh.n.w.s.langmode = c.langmode;
    (c.absent ? fresh.resolved->absent : fresh.resolved->refusal) =
        c.absent ? "no owner" : "Access denied";
    EXPECT_EQ(fresh.n.dns->applychoice(dnschoice::google, ""), dnsapplied::done);
    EXPECT_EQ(fresh.n.w.v.text(statusbar), c.text);
    EXPECT_TRUE(fresh.resolved->calls.empty());
    EXPECT_EQ(fresh.n.nameserver(wiredid), "8.8.8.8,8.8.4.4");
    EXPECT_EQ(fresh.n.w.s.dnschanged, "2");
  }
}

}  // namespace
}  // namespace quorvin
