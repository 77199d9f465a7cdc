/*
 * Exercises the route set: a chosen section of a route list text fills a fixed array of router
 * slots, addroutes writes rows for the filled slots into a simulated route table, and delroutes
 * removes table rows whose destination a slot lists. Each test builds a fresh networld, feeds it a
 * list with routelist, and picks an index with choose: 0 for global mode, 1 for the section
 * listwith fills. It then inspects routerlist, the rows created or deleted, and the recorded write
 * results. Later tests make the simulated table unreadable, empty its ARP rows or remove it, and
 * check what is written then.
 */
#include "netcfg/routing.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "netcfg/networld.h"

namespace quorvin {
namespace {

using testing::ip;
using testing::localgw;
using testing::networld;
using testing::wiredindex;

// A route list whose second section holds `entries` (one value a line).
std::string listwith(const std::string& name, const std::vector<std::string>& entries) {
  std::string text = "[全局加速]\n[" + name + "]\n";
  // Each entry becomes its own n= line, empty ones included, so an entry's position in the vector
  // is its slot number.
  for (const auto& e : entries) text += "n=" + e + "\n";
  return text + "[后面]\nn=9.9.9.0|255.255.255.0\n";
}

// One parameter set: the section name and its entries, the language mode, the slots expected
// filled keyed by slot number, and how many rows addroutes should create.
struct fillcase {
  const char* what;
  const char* section;
  std::vector<std::string> entries;
  int langmode;
  std::map<std::size_t, std::pair<std::string, std::string>> present;  // slot: dest, mask
  // Rows addroutes must create; 0 whenever slot 0 is empty, even if later slots are filled.
  std::size_t written;
};

class routefill : public ::testing::TestWithParam<fillcase> {};

TEST_P(routefill, SlotsFollowTheEntriesAndOnlyAnAnchoredSetIsWritten) {
  const fillcase& c = GetParam();
  networld n;
  n.w.s.langmode = c.langmode;
  n.routelist(listwith(c.section, c.entries));
  n.choose(1);

  const auto& list = n.set->routerlist();
  // The list always has routersize slots, however few entries the section holds.
  ASSERT_EQ(list.size(), routersize);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto want = c.present.find(i);
    // A slot not named in present must stay empty; the message shows what it holds instead.
    if (want == c.present.end()) {
      EXPECT_FALSE(list[i].present()) << "slot " << i << " holds " << list[i].destionation;
      continue;
    }
    // Every filled slot routes through the local gateway localgw.
    EXPECT_EQ(list[i], (Tmyrouter{want->second.first, want->second.second, localgw})) << i;
  }

  n.set->addroutes();
  const auto rows = n.created();
  ASSERT_EQ(rows.size(), c.written);
  // Created rows follow slot order with the gaps closed up, so the k-th row matches the k-th
  // present slot; the loop stops once rows run out, which for the skipped-first-entry case is at
  // once.
  std::size_t k = 0;
  for (const auto& [slot, route] : c.present) {
    if (k == rows.size()) break;
    EXPECT_EQ(rows[k].dwForwardDest, routeaddress(route.first)) << slot;
    EXPECT_EQ(rows[k].dwForwardMask, routeaddress(route.second)) << slot;
    ++k;
  }
  // Each recorded add must report result 0, unlike the errornotfound a failed deletion records.
  for (const auto& r : n.routes->writes()) EXPECT_EQ(r.result, 0);
  // lastadd().asked counts the writes attempted, which here equals the rows created.
  EXPECT_EQ(n.set->lastadd().asked, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    cases, routefill,
    ::testing::Values(
        fillcase{"skipped middle entry",
                 "海外",
                 {"1.0.1.0|255.255.255.0", "2.0.0.0|", "3.0.0.0|255.0.0.0"},
                 0,
                 {{0, {"1.0.1.0", "255.255.255.0"}}, {2, {"3.0.0.0", "255.0.0.0"}}},
                 2},
        fillcase{"empty pieces vanish, later pieces are ignored",
                 "海外",
                 {"10.0.0.0||255.0.0.0", "11.0.0.0|255.0.0.0|x", "", "|12.0.0.0|255.0.0.0"},
                 0,
                 {{0, {"10.0.0.0", "255.0.0.0"}},
                  {1, {"11.0.0.0", "255.0.0.0"}},
                  {3, {"12.0.0.0", "255.0.0.0"}}},
                 3},
        fillcase{"skipped first entry writes nothing",
                 "海外",
                 {"1.0.0.0", "2.0.0.0|255.0.0.0"},
                 0,
                 {{1, {"2.0.0.0", "255.0.0.0"}}},
                 0},
        fillcase{"english global", "global", {"1.0.1.0|255.255.255.0"}, 2, {}, 0},
        fillcase{"a section named global outside English",
                 "global",
                 {"1.0.1.0|255.255.255.0"},
                 0,
                 {{0, {"1.0.1.0", "255.255.255.0"}}},
                 1},
        fillcase{"malformed addresses are skipped",
                 "海外",
                 {"1.0.1.0|255.255.255.0", "1.2.3|255.0.0.0", "1.2.3.4.5|255.0.0.0",
                  "256.1.1.0|255.255.255.0", "010.1.1.0|255.255.255.0", "a.b.c.d|255.0.0.0",
                  "4.0.0.0|255.0.0", "4.0.0.0|255.0.0.0x", "4.0.0.0|-255.0.0.0",
                  "4.0.0.0|255.0.0.0.", " 5.6.0.0 | 255.255.0.0 ", "4.0.0.0|0x0.0.0.0"},
                 0,
                 {{0, {"1.0.1.0", "255.255.255.0"}}, {10, {"5.6.0.0 ", " 255.255.0.0"}}},
                 2}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other character of what
      // becomes an underscore: 'skipped middle entry' becomes 'skipped_middle_entry'.
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

// The table's first row, the default route with destination 0, is the model: a created row differs
// from it only in destination, mask, next hop (localgw) and interface (wiredindex).
TEST(routeset, RowsTakeTheFirstRowAsTemplateAndTheGatewaysInterface) {
  networld n;
  n.routelist(listwith("海外", {"1.0.1.0|255.255.255.0", "2.0.0.0|255.0.0.0"}));
  n.choose(1);
  n.set->addroutes();
  const auto model = n.routes->rows().front();
  ASSERT_EQ(model.dwForwardDest, 0u);
  for (const auto& r : n.created()) {
    ipforwardrow want = model;
    want.dwForwardDest = r.dwForwardDest;
    want.dwForwardMask = r.dwForwardMask;
    want.dwForwardNextHop = ip(localgw);
    want.dwForwardIfIndex = wiredindex;
    EXPECT_EQ(r, want);
  }
  EXPECT_EQ(n.routes->rowsto("1.0.1.0").size(), 1u);
  EXPECT_EQ(n.routes->rowsto("2.0.0.0").size(), 1u);
}

TEST(routeset, WithoutTheGatewayInTheArpCacheRoutesGoOnInterface65540) {
  networld n;
  // With the ARP rows gone, the gateway's interface cannot be looked up, and the created row
  // carries interface 65540 instead.
  n.routes->arp().clear();
  n.routelist(listwith("海外", {"1.0.1.0|255.255.255.0"}));
  n.choose(1);
  n.set->addroutes();
  ASSERT_EQ(n.created().size(), 1u);
  EXPECT_EQ(n.created()[0].dwForwardIfIndex, 65540u);
  // The machine routes it by the gateway alone.
  const auto rows = n.routes->rowsto("1.0.1.0");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dwForwardIfIndex, wiredindex);
}

TEST(routeset, TheFirstMatchingArpRowGivesTheInterface) {
  networld n;
  auto& arp = n.routes->arp();
  ipnetrow other = arp.front();
  other.dwAddr = ip("192.168.31.7");
  other.dwIndex = 99;
  ipnetrow second = arp.front();
  second.dwIndex = 12;  // a later row for the same gateway
  // The ARP list now holds an unrelated address with index 99, then the gateway's original row,
  // then a second gateway row with index 12; only the first row whose address is the gateway
  // decides, so wiredindex wins.
  arp.insert(arp.begin(), other);
  arp.push_back(second);
  n.routelist(listwith("海外", {"1.0.1.0|255.255.255.0"}));
  n.choose(1);
  n.set->addroutes();
  ASSERT_EQ(n.created().size(), 1u);
  EXPECT_EQ(n.created()[0].dwForwardIfIndex, wiredindex);
}

TEST(routeset, ASectionOf2500EntriesFillsExactly2000Slots) {
  networld n;
  std::vector<std::string> entries;
  for (int i = 0; i < 2500; ++i) {
    entries.push_back("10." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
                      ".0|255.255.255.0");
  }
  n.routelist(listwith("海外", entries));
  n.choose(1);
  for (const auto& e : n.set->routerlist()) EXPECT_TRUE(e.present());
  EXPECT_EQ(n.set->routerlist().back().destionation, "10.7.249.0");
  n.set->addroutes();
  // All 2000 slots are filled from slot 0 on, so every one is written.
  EXPECT_EQ(n.created().size(), 2000u);
  EXPECT_TRUE(n.routes->rowsto("10.7.249.0").size() == 1);
  EXPECT_TRUE(n.routes->rowsto("10.8.0.0").empty());
}

TEST(routeset, AnEmptyNameLeavesAFilledSetAsItWas) {
  networld n;
  n.routelist(listwith("海外", {"1.0.1.0|255.255.255.0"}));
  n.choose(1);
  const Tmyrouters before = n.set->routerlist();
  // An empty section name leaves the earlier fill in place rather than clearing it.
  n.set->loadroutes("");
  EXPECT_EQ(n.set->routerlist(), before);
  EXPECT_TRUE(before[0].present());
}

TEST(routeset, GlobalModeRoutesDirectipOnTheLocalGateway) {
  networld n;
  n.w.s.directip = "10.9.8.7";
  n.routelist(listwith("海外", {"1.0.1.0|255.255.255.0"}));
  n.choose(1);
  n.choose(0);
  EXPECT_EQ(n.set->routerlist()[0], (Tmyrouter{"10.9.8.7", "255.255.255.255", localgw}));
  for (std::size_t i = 1; i < routersize; ++i) EXPECT_FALSE(n.set->routerlist()[i].present());
  n.set->addroutes();
  ASSERT_EQ(n.created().size(), 1u);
  EXPECT_EQ(n.routes->rowsto("10.9.8.7").size(), 1u);
}

TEST(routeset, GlobalModeWithoutAWellFormedDirectipWritesNothing) {
  // An empty address, one with three parts, and a host name are each rejected, so slot 0 stays
  // empty and no write is even attempted.
  for (const char* directip : {"", "10.9.8", "host.example"}) {
    networld n;
    n.w.s.directip = directip;
    n.choose(0);
    EXPECT_FALSE(n.set->routerlist()[0].present()) << directip;
    n.set->addroutes();
    EXPECT_TRUE(n.routes->writes().empty()) << directip;
  }
}

TEST(routeset, AnUnreadableTableLeavesTheSetEmptyAndWritesNothing) {
  networld n;
  n.routelist(listwith("海外", {"1.0.1.0|255.255.255.0"}));
  n.choose(1);
  // Reloading while the table is unreadable clears the slots filled just before.
  n.routes->setreadable(false);
  n.choose(1);
  for (const auto& e : n.set->routerlist()) EXPECT_FALSE(e.present());
  // Filled while readable, written while not: nothing either.
  n.routes->setreadable(true);
  // Filled again while readable, then made unreadable before writing: addroutes and delroutes both
  // give up without touching the table.
  n.choose(1);
  n.routes->setreadable(false);
  n.set->addroutes();
  n.set->delroutes();
  EXPECT_TRUE(n.routes->writes().empty());
}

TEST(routeset, EveryRowToAListedDestinationIsDeletedOncePerEntry) {
  networld n;
  n.routelist(
      listwith("海外", {"10.0.0.0|255.0.0.0", "172.16.0.0|255.240.0.0", "172.16.0.0|255.240.0.0"}));
  n.choose(1);
  // Routes of another program: the client's destination with another mask and next hop.
  ipforwardrow foreign = n.routes->rows().front();
  foreign.dwForwardDest = ip("10.0.0.0");
  foreign.dwForwardMask = ip("255.255.0.0");
  foreign.dwForwardNextHop = ip("192.168.56.9");
  foreign.dwForwardIfIndex = simroutetable::adapterindex(0);
  n.routes->putrow(foreign);
  n.set->addroutes();
  ASSERT_EQ(n.routes->rowsto("10.0.0.0").size(), 2u);
  ASSERT_EQ(n.routes->rowsto("172.16.0.0").size(), 1u);  // the second write exists already
  // Forgetting the add writes makes writes() index only the deletions below.
  n.routes->clearwrites();

  // Deletion matches on destination alone, so the foreign row goes too.
  n.set->delroutes();
  EXPECT_TRUE(n.routes->rowsto("10.0.0.0").empty());
  EXPECT_TRUE(n.routes->rowsto("172.16.0.0").empty());
  // 10.0.0.0: two rows, one entry; 172.16.0.0: one row, two entries.
  const auto deleted = n.deleted();
  ASSERT_EQ(deleted.size(), 4u);
  EXPECT_EQ(deleted[2], deleted[3]);
  EXPECT_EQ(n.routes->writes()[3].result, simroutetable::errornotfound);
  EXPECT_EQ(n.set->lastdelete().asked, 4u);
  EXPECT_EQ(n.set->lastdelete().failed, 1u);
}

TEST(routeset, DeletionClampsTypesAbove4AndProtocolsAbove18) {
  struct clampcase {
    std::uint32_t type, proto, wanttype, wantproto;
  };
  // Type and protocol are each zeroed only when above their limit, 4 and 18, independently: 5/18
  // becomes 0/18, 4/19 becomes 4/0, and 4/18 or 3/2 pass unchanged.
  for (const auto& c : {clampcase{4, 18, 4, 18}, clampcase{5, 18, 0, 18}, clampcase{4, 19, 4, 0},
                        clampcase{7, 10002, 0, 0}, clampcase{3, 2, 3, 2}}) {
    networld n;
    ipforwardrow row = n.routes->rows().front();
    row.dwForwardDest = ip("1.0.1.0");
    row.dwForwardMask = ip("255.255.255.0");
    row.dwForwardType = c.type;
    row.dwForwardProto = c.proto;
    // A set age shows that every field but type and protocol reaches the deletion as read.
    row.dwForwardAge = 77;
    n.routes->putrow(row);
    n.routelist(listwith("海外", {"1.0.1.0|255.255.255.0"}));
    n.choose(1);
    n.set->delroutes();
    ASSERT_EQ(n.deleted().size(), 1u) << c.type << "/" << c.proto;
    ipforwardrow want = row;
    want.dwForwardType = c.wanttype;
    want.dwForwardProto = c.wantproto;
    EXPECT_EQ(n.deleted()[0], want) << c.type << "/" << c.proto;
    EXPECT_TRUE(n.routes->rowsto("1.0.1.0").empty()) << c.type << "/" << c.proto;
  }
}

// The deletions the straightforward loop makes: every row against every entry.
std::vector<ipforwardrow> deletionsbyloop(const std::vector<ipforwardrow>& table,
                                          const Tmyrouters& list) {
  std::vector<ipforwardrow> calls;
  // row is a copy, so the clamp changes only the expected call and not table.
  for (ipforwardrow row : table) {
    if (row.dwForwardType > 4) row.dwForwardType = 0;
    if (row.dwForwardProto > 18) row.dwForwardProto = 0;
    for (const auto& e : list) {
      // Empty slots never match, and a destination listed twice gives two calls for the same row.
      if (e.present() && routeaddress(e.destionation) == row.dwForwardDest) calls.push_back(row);
    }
  }
  return calls;
}

TEST(routeset, DeletionMakesTheSameCallsAsTheRowByEntryLoop) {
  // A fixed seed makes every round reproducible.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    networld n;
    // Destinations from a small pool, so rows and entries meet often and repeat.
    auto pick = [&] { return "10.0." + std::to_string(random() % 12) + ".0"; };
    std::vector<std::string> entries;
    for (int i = 0; i < 40; ++i) {
      // About one entry in five is 'bad', which leaves its slot empty, so the model must skip it.
      entries.push_back(random() % 5 == 0 ? "bad" : pick() + "|255.255.255.0");
    }
    n.routelist(listwith("海外", entries));
    n.choose(1);
    const ipforwardrow model = n.routes->rows().front();
    for (int i = 0; i < 30; ++i) {
      ipforwardrow r = model;
      r.dwForwardDest = ip(pick());
      r.dwForwardMask = ip(random() % 2 ? "255.255.255.0" : "255.255.0.0");
      r.dwForwardNextHop = ip("192.168.31." + std::to_string(2 + random() % 3));
      // Types 0 to 6 and a protocol of 10002 one time in three exercise both clamps.
      r.dwForwardType = random() % 7;
      r.dwForwardProto = random() % 3 == 0 ? 10002 : 3;
      n.routes->putrow(r);
    }
    // The table is copied before deletion, since delroutes removes the rows the model must still
    // see.
    const auto table = n.routes->rows();
    n.set->delroutes();
    EXPECT_EQ(n.deleted(), deletionsbyloop(table, n.set->routerlist())) << "round " << round;
  }
}

TEST(routeset, WithoutARouteTableNothingHappens) {
  networld n;
  n.routelist(listwith("海外", {"1.0.1.0|255.255.255.0"}));
  // With the machine's route table removed, loading fills nothing, and adding or deleting must
  // simply return.
  n.w.machine.routes.reset();
  n.choose(1);
  for (const auto& e : n.set->routerlist()) EXPECT_FALSE(e.present());
  n.set->addroutes();
  n.set->delroutes();
}

TEST(routeset, TheHandlerTakesGlobalModeAtIndex0AndASectionElsewhere) {
  // The box's index 0 is global mode whatever its text; another index names a section.
  networld n;
  n.w.s.directip = "10.9.8.7";
  n.routelist(listwith("海外", {"1.0.1.0|255.255.255.0"}));
  n.w.v.setselected(routetypebox, 1);
  n.set->routetypeChange();
  EXPECT_EQ(n.set->routerlist()[0].destionation, "1.0.1.0");
  n.w.v.setselected(routetypebox, -1);  // nothing selected: an empty name, nothing changes
  n.set->routetypeChange();
  EXPECT_EQ(n.set->routerlist()[0].destionation, "1.0.1.0");
  n.w.v.setselected(routetypebox, 0);
  n.set->routetypeChange();
  EXPECT_EQ(n.set->routerlist()[0].destionation, "10.9.8.7");
}

}  // namespace
}  // namespace quorvin
