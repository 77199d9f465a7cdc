/*
 * Checks the simulated network from the text form up: IPv4 parsing and mask prefixes, the
 * simulated route table's starting rows, ARP cache and logged route writes, the adapter list as a
 * dial-up link comes and goes, the registry store the adapters prepare, seed validation, and the
 * demo seed. Most tests parse the two-adapter seed with parsesimnetwork and hand its adapters to
 * simroutetable or simadapters. Where a dial-up link is involved, simdialup runs on a virtualloop,
 * so a link comes up only when the test advances virtual time.
 */
#include "backends/sim/simroutetable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "backends/platform.h"
#include "backends/sim/simadapters.h"
#include "backends/sim/simdialup.h"
#include "standin/seed.h"
#include "standin/standin.h"
#include "support/codepage.h"
#include "support/config.h"
#include "support/registry.h"
#include "support/virtualloop.h"

namespace quorvin {
namespace {

// Calls value() on the parse result, so a string that does not parse throws instead of giving a
// number; only valid literals are passed.
std::uint32_t ip(const std::string& dotted) {
  return ipv4value(dotted).value();
}

// Adapter A has a dotted mask and no gateway. Adapter B has a /24 prefix, a gateway and a DHCP
// name server, so B, at adapterindex(1), is the only adapter that can carry the default route.
const char* twoadapters = R"(
[adapter {A}]
address = 192.168.56.1/255.255.255.0

[adapter {B}]
address = 192.168.31.100/24
gateway = 192.168.31.1
dhcpdns = 192.168.31.1
)";

TEST(ipv4, ValuesAreInNetworkOrderAndTextIsStrict) {
  const auto v = ipv4value("1.2.3.4");
  ASSERT_TRUE(v.has_value());
  // Reading the value's bytes in memory order shows network order on any host: the first byte is 1
  // and the last is 4.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&*v);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(ipv4tohost(*v), 0x01020304u);
  EXPECT_EQ(ipv4fromhost(0x01020304u), *v);
  EXPECT_EQ(ipv4text(*v), "1.2.3.4");
  for (const char* good : {"0.0.0.0", "255.255.255.255", "10.0.0.1"}) {
    EXPECT_EQ(ipv4text(ipv4value(good).value()), good);
  }
  // Each rejected form breaks one rule: wrong part count, an empty part, a part over 255, a
  // leading zero, surrounding spaces, a sign, too many digits, hex, or another separator.
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.", ".1.2.3", "1..2.3", "1.2.3.256", "1.2.3.04", "1.2.3.4 ",
        " 1.2.3.4", "+1.2.3.4", "1.2.3.-4", "1.2.3.1234", "0x1.2.3.4", "1,2,3,4"}) {
    EXPECT_FALSE(ipv4value(bad).has_value()) << bad;
  }
  EXPECT_EQ(maskprefix(ip("255.255.255.0")), 24);
  EXPECT_EQ(maskprefix(ip("0.0.0.0")), 0);
  EXPECT_EQ(maskprefix(ip("255.255.255.255")), 32);
  EXPECT_FALSE(maskprefix(ip("255.0.255.0")).has_value());
}

TEST(simroutetable, StartsWithTheDefaultRouteConnectedNetworksAndTheGatewayInTheCache) {
  simroutetable t(parsesimnetwork(twoadapters, "seed.ini").adapters);
  const auto rows = t.forwardtable().value();
  ASSERT_FALSE(rows.empty());
  // The sort puts destination 0 first, which is why rows[0] must be the default route through B's
  // gateway.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), forwardrowless));
  EXPECT_EQ(rows[0].dwForwardDest, 0u);
  EXPECT_EQ(rows[0].dwForwardNextHop, ip("192.168.31.1"));
  EXPECT_EQ(rows[0].dwForwardIfIndex, simroutetable::adapterindex(1));
  EXPECT_EQ(rows[0].dwForwardType, routetypeindirect);
  // Each connected network and the loopback network has exactly one row.
  EXPECT_EQ(t.rowsto("192.168.56.0").size(), 1u);
  EXPECT_EQ(t.rowsto("192.168.31.0").size(), 1u);
  EXPECT_EQ(t.rowsto("127.0.0.0").size(), 1u);
  // The cache starts with a single entry, B's gateway on B's interface.
  const auto arp = t.arpcache().value();
  ASSERT_EQ(arp.size(), 1u);
  EXPECT_EQ(arp[0].dwAddr, ip("192.168.31.1"));
  EXPECT_EQ(arp[0].dwIndex, simroutetable::adapterindex(1));
  // With reading switched off, forwardtable fails and returns an empty optional.
  t.setreadable(false);
  EXPECT_FALSE(t.forwardtable().has_value());
}

TEST(simroutetable, WritesKeepTheHelpersRulesAndAreLogged) {
  simroutetable t(parsesimnetwork(twoadapters, "seed.ini").adapters);
  // Each case copies the default route and changes only what it tests, so any other field cannot
  // cause the error.
  const ipforwardrow model = t.rows().front();
  auto row = [&](const char* dest, const char* mask, std::function<void(ipforwardrow&)> change) {
    ipforwardrow r = model;
    r.dwForwardDest = ip(dest);
    r.dwForwardMask = ip(mask);
    if (change) change(r);
    return r;
  };
  struct writecase {
    const char* what;
    ipforwardrow r;
    int result;
  };
  const writecase cases[] = {
      {"new", row("1.0.1.0", "255.255.255.0", nullptr), 0},
      {"again", row("1.0.1.0", "255.255.255.0", nullptr), simroutetable::errorobjectexists},
      {"other metric, same route",
       row("1.0.1.0", "255.255.255.0", [](ipforwardrow& r) { r.dwForwardMetric1 = 99; }),
       simroutetable::errorobjectexists},
      {"host bits", row("1.0.1.1", "255.255.255.0", nullptr), simroutetable::errorinvalidparameter},
      {"not a mask", row("1.0.0.0", "255.0.255.0", nullptr), simroutetable::errorinvalidparameter},
      {"unknown interface",
       row("2.0.0.0", "255.0.0.0", [](ipforwardrow& r) { r.dwForwardIfIndex = 77; }),
       simroutetable::errorinvalidparameter},
      {"by gateway",
       row("3.0.0.0", "255.0.0.0", [](ipforwardrow& r) { r.dwForwardIfIndex = nointerface; }), 0},
      {"by an unreachable gateway",
       row("4.0.0.0", "255.0.0.0",
           [](ipforwardrow& r) {
             r.dwForwardIfIndex = nointerface;
             r.dwForwardNextHop = ip("203.0.113.1");
           }),
       simroutetable::errornetworkunreachable},
  };
  std::vector<ipforwardrow> rows;
  std::vector<int> want;
  for (const auto& c : cases) {
    rows.push_back(c.r);
    want.push_back(c.result);
  }
  EXPECT_EQ(t.createroutes(rows), want);
  // Every attempt is logged, failures included, with the row as given and its result.
  ASSERT_EQ(t.writes().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(t.writes()[i].row, rows[i]) << cases[i].what;
    EXPECT_EQ(t.writes()[i].result, want[i]) << cases[i].what;
  }
  // The "by gateway" row is stored with the interface resolved to B, not with nointerface.
  EXPECT_EQ(t.rowsto("3.0.0.0").at(0).dwForwardIfIndex, simroutetable::adapterindex(1));

  ipforwardrow gone = rows[0];
  gone.dwForwardMetric1 = 5;  // the metric does not identify a route
  ipforwardrow strange = rows[6];
  strange.dwForwardIfIndex = simroutetable::adapterindex(1);
  strange.dwForwardProto = 10002;
  EXPECT_EQ(
      t.deleteroutes(std::vector<ipforwardrow>{gone, gone, strange}),
      (std::vector<int>{0, simroutetable::errornotfound, simroutetable::errorinvalidparameter}));
  EXPECT_TRUE(t.rowsto("1.0.1.0").empty());
  EXPECT_EQ(t.rowsto("3.0.0.0").size(), 1u);
}

TEST(simadapters, ListsThePhysicalAdaptersThenOneForEachLinkThatIsUp) {
  const std::string seed = std::string(twoadapters) + "[host 10.1.0.1]\ndialtime = 100\n";
  virtualloop loop;
  const simnetwork net = parsesimnetwork(seed, "seed.ini");
  simdialup dial(loop, net, simdialusers{{{"u", "p"}}, ""});
  simadapters nics(net.adapters, &dial);
  // A's dotted mask and B's /24 both come out as 255.255.255.0. A shows an empty gateway, and the
  // last field is false for physical adapters.
  const std::vector<adapterinfo> physical{
      {"{A}", "192.168.56.1", "255.255.255.0", "", false},
      {"{B}", "192.168.31.100", "255.255.255.0", "192.168.31.1", false}};
  EXPECT_EQ(nics.GetAdaptersInfo(), physical);

  rasentry e = rasentry::pppdefault();
  e.LocalPhoneNumber = "10.1.0.1";
  e.DeviceType = "vpn";
  e.DeviceName = "WAN Miniport (PPTP)";
  e.VpnStrategy = vpnPptpOnly;
  ASSERT_EQ(dial.PutAllEntryProps("x", e), 0);
  std::uint64_t handle = 0;
  ASSERT_EQ(dial.ConnectEx("x", dialparams("u", "p"), handle), 0);
  // ConnectEx returns at once, but the link only appears after the loop passes the dial time.
  EXPECT_EQ(nics.GetAdaptersInfo(), physical);  // dialling, not up yet
  loop.advance(100);
  auto all = physical;
  // The link adds one adapter, named linkid(0), with a host mask and the last field true.
  all.push_back({simadapters::linkid(0), "10.77.0.2", "255.255.255.255", "", true});
  EXPECT_EQ(nics.GetAdaptersInfo(), all);
  dial.DisconnectEx(handle, 0);
  EXPECT_EQ(nics.GetAdaptersInfo(), physical);
}

TEST(simadapters, PreparingTheStoreKeepsWhatWasSet) {
  auto store = opensqlitestore(":memory:");
  const simnetwork net = parsesimnetwork(twoadapters, "seed.ini");
  simadapters nics(net.adapters, nullptr);
  // The first pass writes B's values: an empty NameServer and DhcpNameServer from the seed's
  // dhcpdns.
  nics.preparestore(*store);
  const std::string b = std::string(tcpipinterfaces) + "{B}";
  EXPECT_EQ(std::get<std::string>(*store->read(b, "NameServer")), "");
  EXPECT_EQ(std::get<std::string>(*store->read(b, "DhcpNameServer")), "192.168.31.1");
  store->write(b, "NameServer", std::string("8.8.8.8"));
  store->write(b, "DhcpNameServer", std::string("old"));
  // A second pass keeps the NameServer that was set but rewrites DhcpNameServer from the seed.
  // With no dial-up object there is no link, so no key is made for linkid(0).
  nics.preparestore(*store);
  EXPECT_EQ(std::get<std::string>(*store->read(b, "NameServer")), "8.8.8.8");
  EXPECT_EQ(std::get<std::string>(*store->read(b, "DhcpNameServer")), "192.168.31.1");
  EXPECT_FALSE(store->keyexists(std::string(tcpipinterfaces) + simadapters::linkid(0)));
}

TEST(simnetwork, AdapterSectionsAreCheckedAndAMachineWithoutThemGetsOne) {
  // A seed with no adapter section gets the default adapter.
  EXPECT_EQ(parsesimnetwork("[host 1.2.3.4]\n", "seed.ini").adapters.at(0).id,
            defaultsimadapter().id);
  // Each seed fails one check: no id, no address, no mask, a prefix over 32, a mask that is not
  // contiguous, a malformed gateway, an unknown key, or two ids that differ only in case.
  for (const char* bad :
       {"[adapter]\naddress = 1.2.3.4/24\n", "[adapter {X}]\ngateway = 1.2.3.1\n",
        "[adapter {X}]\naddress = 1.2.3.4\n", "[adapter {X}]\naddress = 1.2.3.4/33\n",
        "[adapter {X}]\naddress = 1.2.3.4/255.0.255.0\n",
        "[adapter {X}]\naddress = 1.2.3.4/24\ngateway = 1.2.3\n",
        "[adapter {X}]\naddress = 1.2.3.4/24\nspeed = 100\n",
        "[adapter {X}]\naddress = 1.2.3.4/24\n[adapter {x}]\naddress = 1.2.3.5/24\n"}) {
    EXPECT_THROW(parsesimnetwork(bad, "seed.ini"), configerror) << bad;
  }
}

TEST(simplatform, TheDemoMachineRoutesThroughTheGatewayOfOneOfItsAdapters) {
  virtualloop loop;
  auto machine = makeplatform("sim", defaultseedpath(), loop);
  ASSERT_NE(machine->routes, nullptr);
  ASSERT_NE(machine->nics, nullptr);
  const auto rows = machine->routes->forwardtable().value();
  ASSERT_FALSE(rows.empty());
  // The first row is the default route; its next hop must be the gateway of exactly one adapter.
  const std::string gateway = ipv4text(rows.front().dwForwardNextHop);
  int behind = 0;
  for (const auto& a : machine->nics->GetAdaptersInfo()) behind += a.Gateway == gateway;
  EXPECT_EQ(behind, 1);
  EXPECT_GT(machine->nics->GetAdaptersInfo().size(), 1u);
}

TEST(simplatform, TheDemoRouteListHasGlobalModeAndTwoNamedSections) {
  // The seed is read for today's local day in the configured code page.
  const buildconfig cfg = testing::standinconfig();
  const serviceseed demo = loadseed(defaultseedpath(), localday(std::chrono::system_clock::now()),
                                    codepage(cfg.codepage));
  // The first section is empty (global mode); the other two list entries in the form
  // "address|mask".
  ASSERT_EQ(demo.routes.size(), 3u);
  EXPECT_TRUE(demo.routes[0].entries.empty());
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_FALSE(demo.routes[i].entries.empty()) << demo.routes[i].name;
    for (const auto& e : demo.routes[i].entries) {
      const auto bar = e.find('|');
      ASSERT_NE(bar, std::string::npos) << e;
      EXPECT_TRUE(ipv4value(e.substr(0, bar)).has_value()) << e;
      // An unparsable mask becomes 1, which is not a contiguous mask in either byte order, so a
      // bad entry fails the expectation instead of throwing.
      EXPECT_TRUE(maskprefix(ipv4value(e.substr(bar + 1)).value_or(1)).has_value()) << e;
    }
  }
}

}  // namespace
}  // namespace quorvin
