/*
 * Tests linuxroutetable, linuxadapters and routelab inside a routelab network namespace that holds
 * a device, its peer and a gateway. Rows use the ipforwardrow and ipnetrow fields, and every read
 * or write runs through lab->inside so that it sees the lab's tables, while `ip -n` lists the same
 * table on its own for comparison. Batch creates and deletes return one errno value per row, 0 for
 * success, and the tests check both those per-row results and the table read back afterwards.
 */
#include "kernel/linuxroutetable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "backends/linux/linuxadapters.h"
#include "delaylab/commands.h"
#include "routelab/routelab.h"

namespace quorvin {
namespace {

// The tests pass only well-formed literals, so value() always finds a value here.
std::uint32_t ip(const std::string& dotted) {
  return ipv4value(dotted).value();
}

// A named namespace is kept as a file under /run/netns, so whether that file exists tells whether
// the lab's namespace is still there.
bool namespaceexists(const std::string& name) {
  struct stat st {};
  return ::stat(("/run/netns/" + name).c_str(), &st) == 0;
}

// Rows for 10.64.0.0/24, 10.64.1.0/24 ... through the lab's gateway, built on `model`.
std::vector<ipforwardrow> networks(const ipforwardrow& model, int count, std::uint32_t index) {
  std::vector<ipforwardrow> rows;
  for (int i = 0; i < count; ++i) {
    ipforwardrow r = model;
    r.dwForwardDest = ipv4fromhost(0x0a400000u + (static_cast<std::uint32_t>(i) << 8));
    r.dwForwardMask = ip("255.255.255.0");
    r.dwForwardNextHop = ip(routelab::gateway);
    r.dwForwardIfIndex = index;
    rows.push_back(r);
  }
  return rows;
}

// The main table's routes as `ip` lists them, one line each.
std::vector<std::string> iproutes(const routelab& lab) {
  // Reads the table through the ip tool, independently of linuxroutetable, so that row counts can
  // be cross-checked.
  const commandrun r = runcommand({"ip", "-n", lab.name(), "-4", "route", "show", "table", "main"});
  std::vector<std::string> lines;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class linuxroutes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = routelab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    lab = std::make_unique<routelab>();
  }
  // Reads the forward table inside the lab; a failed read is recorded as a test failure and gives
  // an empty table.
  std::vector<ipforwardrow> table() {
    auto rows = lab->inside([] { return linuxroutetable().forwardtable(); });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<ipforwardrow>{});
  }
  std::unique_ptr<routelab> lab;
};

TEST_F(linuxroutes, TheTableIsTheMainTablesUnicastRoutesSortedWithTheDefaultRouteFirst) {
  // Routes the forward table must not show: another table, and a blackhole.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"10.99.0.0/16", "via", routelab::gateway, "table", "100"},
           {"blackhole", "10.98.0.0/16"}}) {
    std::vector<std::string> argv{"ip", "-n", lab->name(), "route", "add"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(runcommand(argv).exitcode, 0);
  }
  const auto rows = table();
  ASSERT_EQ(rows.size(), 2u);  // the default route and the connected network
  EXPECT_EQ(rows[0].dwForwardDest, 0u);
  EXPECT_EQ(rows[0].dwForwardMask, 0u);
  EXPECT_EQ(ipv4text(rows[0].dwForwardNextHop), routelab::gateway);
  EXPECT_EQ(rows[0].dwForwardIfIndex, static_cast<std::uint32_t>(lab->deviceindex()));
  EXPECT_EQ(ipv4text(rows[1].dwForwardDest), "192.0.2.0");
  EXPECT_EQ(ipv4text(rows[1].dwForwardMask), "255.255.255.0");
  EXPECT_EQ(rows[1].dwForwardNextHop, 0u);

  // The gateway's neighbour entry must be static, on the lab device, with a 6-byte hardware
  // address whose last byte is 0xfe.
  const auto arp = lab->inside([] { return linuxroutetable().arpcache(); });
  ASSERT_TRUE(arp.has_value());
  const auto gw = std::find_if(arp->begin(), arp->end(),
                               [](const ipnetrow& n) { return n.dwAddr == ip(routelab::gateway); });
  ASSERT_NE(gw, arp->end());
  EXPECT_EQ(gw->dwIndex, static_cast<std::uint32_t>(lab->deviceindex()));
  EXPECT_EQ(gw->dwType, arptypestatic);
  EXPECT_EQ(gw->dwPhysAddrLen, 6u);
  EXPECT_EQ(gw->bPhysAddr[5], 0xfe);
}

TEST_F(linuxroutes, TwoThousandRoutesAreWrittenReadBackAndRemoved) {
  const auto before = table();
  ASSERT_FALSE(before.empty());
  const auto index = static_cast<std::uint32_t>(lab->deviceindex());
  // before[0] is the default route; copying it keeps its protocol and other fields, and networks
  // changes only destination, mask, gateway and interface.
  auto rows = networks(before[0], 2000, index);
  // Half of them without an interface: the kernel finds it from the gateway.
  for (std::size_t i = 0; i < rows.size(); i += 2) rows[i].dwForwardIfIndex = nointerface;

  const auto written = lab->inside([&] { return linuxroutetable().createroutes(rows); });
  ASSERT_EQ(written.size(), 2000u);
  // A 0 in every slot means every row was created.
  EXPECT_EQ(std::count(written.begin(), written.end(), 0), 2000);

  const auto after = table();
  ASSERT_EQ(after.size(), before.size() + 2000);
  EXPECT_EQ(iproutes(*lab).size(), after.size());
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end(), forwardrowless));
  for (const auto& r : rows) {
    const auto found = std::find_if(after.begin(), after.end(), [&](const ipforwardrow& t) {
      return t.dwForwardDest == r.dwForwardDest;
    });
    ASSERT_NE(found, after.end()) << ipv4text(r.dwForwardDest);
    EXPECT_EQ(found->dwForwardMask, r.dwForwardMask);
    EXPECT_EQ(found->dwForwardNextHop, r.dwForwardNextHop);
    // Rows written without an interface still come back with the lab device's index, the one the
    // kernel found from the gateway.
    EXPECT_EQ(found->dwForwardIfIndex, index);
    EXPECT_EQ(found->dwForwardProto, before[0].dwForwardProto);
  }

  // Removed through the rows the table gave back.
  std::vector<ipforwardrow> ours;
  for (const auto& r : after) {
    const bool written = std::any_of(rows.begin(), rows.end(), [&](const ipforwardrow& w) {
      return w.dwForwardDest == r.dwForwardDest;
    });
    if (written) ours.push_back(r);
  }
  ASSERT_EQ(ours.size(), 2000u);
  const auto removed = lab->inside([&] { return linuxroutetable().deleteroutes(ours); });
  EXPECT_EQ(std::count(removed.begin(), removed.end(), 0), 2000);
  // The table must be back to exactly what it was before the batch.
  EXPECT_EQ(table(), before);
  EXPECT_EQ(iproutes(*lab).size(), before.size());

  // Gone already: every one of them is answered with its own failure.
  const auto again = lab->inside([&] { return linuxroutetable().deleteroutes(ours); });
  // ESRCH in all 2000 slots: each row is reported as not found on its own.
  EXPECT_EQ(std::count(again.begin(), again.end(), ESRCH), 2000);
}

TEST_F(linuxroutes, EachRowOfABatchGetsItsOwnResult) {
  const auto model = table().at(0);
  const auto index = static_cast<std::uint32_t>(lab->deviceindex());
  auto rows = networks(model, 6, index);
  rows[2] = rows[0];                             // already there by then
  rows[3].dwForwardDest = ip("10.64.3.1");       // host bits outside the mask
  rows[4].dwForwardMask = ip("255.0.255.0");     // not a mask
  rows[5].dwForwardNextHop = ip("203.0.113.9");  // a gateway no interface reaches
  rows[5].dwForwardIfIndex = nointerface;
  const auto results = lab->inside([&] { return linuxroutetable().createroutes(rows); });
  // Rows 0 and 1 are created; row 2 repeats row 0, which exists by then, so EEXIST; rows 3 and 4
  // give EINVAL; row 5 gives ENETUNREACH.
  EXPECT_EQ(results, (std::vector<int>{0, 0, EEXIST, EINVAL, EINVAL, ENETUNREACH}));

  // Deletion matches by the row; a type and protocol of 0 match any.
  ipforwardrow any = rows[1];
  any.dwForwardType = 0;
  any.dwForwardProto = 0;
  const auto removed = lab->inside([&] {
    return linuxroutetable().deleteroutes(std::vector<ipforwardrow>{any, rows[0], rows[3]});
  });
  // any removes rows[1] although its type and protocol are 0, and rows[0] is removed as written.
  // rows[3] was never created, yet it gives EINVAL rather than ESRCH. That leaves two rows: the
  // default route and the connected network.
  EXPECT_EQ(removed, (std::vector<int>{0, 0, EINVAL}));
  EXPECT_EQ(table().size(), 2u);
}

TEST_F(linuxroutes, AdaptersAreTheLabsInterfacesWithTheirAddressAndDefaultGateway) {
  const auto all = lab->inside([] { return linuxadapters().GetAdaptersInfo(); });
  ASSERT_EQ(all.size(), 2u);  // the veth pair; the loopback is left out
  for (const auto& a : all) {
    SCOPED_TRACE(a.AdapterName);
    // Only the lab device carries an address, mask and gateway; the peer reports empty strings,
    // and neither is marked dialup.
    const bool device = a.AdapterName == routelab::device;
    EXPECT_TRUE(device || a.AdapterName == routelab::peer);
    EXPECT_EQ(a.IpAddress, device ? routelab::address : "");
    EXPECT_EQ(a.IpMask, device ? "255.255.255.0" : "");
    EXPECT_EQ(a.Gateway, device ? routelab::gateway : "");
    EXPECT_FALSE(a.dialup);
  }
}

TEST(routelab, RemovesItsNamespace) {
  if (const std::string why = routelab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  // The name is captured inside the scope and checked after it, so the test shows that the lab's
  // destructor removes its namespace.
  std::string name;
  {
    routelab lab;
    name = lab.name();
    EXPECT_TRUE(namespaceexists(name));
  }
  EXPECT_FALSE(namespaceexists(name));
}

}  // namespace
}  // namespace quorvin
