/*
 * Tests the DNS manager on the simulated machine that `networld` builds: finding the local adapter
 * through the route set's anchor, writing fixed and custom server lists into each adapter's
 * NameServer value, restoring what `getlocaldns` read at start, and matching the VPN adapter by
 * its address. Every world sets `directip` and selects mode 0 before any DNS call, because without
 * that anchor no adapter is found and no operation has an effect. A restore depends on
 * `getlocaldns` having filled `localdns` and `localdnssource` in the session, and on an earlier
 * change having set `dnschanged` to "2".
 */
#include "netcfg/dns.h"

#include <gtest/gtest.h>

#include <string>

#include "netcfg/networld.h"

namespace quorvin {
namespace {

using testing::hostonlyid;
using testing::networld;
using testing::wiredid;

// A world in global mode whose route set is anchored on the wired adapter's gateway.
class dnstest : public ::testing::Test {
 protected:
  // A TEST_F fixture can take no arguments, so these tests always get the default seed; tests that
  // need another seed or a fresh world per case build their own `networld`.
  explicit dnstest(const std::string& seed = testing::adapterseed()) : n(seed) {
    n.w.s.directip = "10.9.8.7";
    n.choose(0);
  }
  TSessionState& s() { return n.w.s; }
  std::string vpnid() const { return simadapters::linkid(0); }
  networld n;
};

TEST_F(dnstest, TheLocalAdapterIsTheOneBehindTheLocalGateway) {
  const auto local = n.dns->localadapter();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->AdapterName, wiredid);
  EXPECT_FALSE(n.dns->vpnadapter().has_value());  // no link
}

// Only the local adapter is written: the host-only adapter and the not yet dialled link keep their
// empty values, and `dnschanged` becomes "2" once the list has been written.
TEST_F(dnstest, WithoutAConnectionAFixedListChangesTheLocalAdapterOnly) {
  EXPECT_EQ(n.dns->applychoice(dnschoice::google, ""), dnsapplied::done);
  EXPECT_EQ(n.nameserver(wiredid), "8.8.8.8,8.8.4.4");
  EXPECT_EQ(n.nameserver(hostonlyid), "");
  EXPECT_EQ(n.nameserver(vpnid()), "");
  EXPECT_EQ(s().dnschanged, "2");
}

// After `linkup` the link's adapter is found and flagged as dial-up, and the same list goes to it
// and to the wired adapter.
TEST_F(dnstest, WhileConnectedBothAdaptersTakeTheList) {
  n.linkup();
  const auto vpn = n.dns->vpnadapter();
  ASSERT_TRUE(vpn.has_value());
  EXPECT_TRUE(vpn->dialup);
  EXPECT_EQ(n.dns->applychoice(dnschoice::security, ""), dnsapplied::done);
  EXPECT_EQ(n.nameserver(wiredid), "114.114.114.119,114.114.115.119");
  EXPECT_EQ(n.nameserver(vpn->AdapterName), "114.114.114.119,114.114.115.119");
  EXPECT_EQ(n.nameserver(hostonlyid), "");
}

// No change has set `dnschanged`, so the restore writes nothing and leaves the value another
// program wrote.
TEST_F(dnstest, ARestoreBeforeAnyChangeDoesNothing) {
  n.setnameserver(wiredid, "1.1.1.1");
  n.dns->getlocaldns();
  n.setnameserver(wiredid, "9.9.9.9");  // changed by someone else since
  EXPECT_EQ(n.dns->applychoice(dnschoice::restore, ""), dnsapplied::done);
  EXPECT_EQ(n.nameserver(wiredid), "9.9.9.9");
  EXPECT_EQ(s().dnschanged, "");
}

TEST_F(dnstest, RestoreGoesBackToWhatTheAdapterHadAtStart) {
  struct restorecase {
    const char* atstart;  // NameServer when the client started
    const char* localdns;
    const char* source;
    const char* restored;
  };
  for (const auto& c : {restorecase{"1.1.1.1", "1.1.1.1", "2", "1.1.1.1"},
                        // An empty NameServer is restored empty, not from DhcpNameServer.
                        restorecase{"", "192.168.31.1", "3", ""}}) {
    networld w;
    w.w.s.directip = "10.9.8.7";
    w.choose(0);
    w.setnameserver(wiredid, c.atstart);
    w.dns->getlocaldns();
    EXPECT_EQ(w.w.s.localdns, c.localdns);
    EXPECT_EQ(w.w.s.localdnssource, c.source);
    w.dns->applychoice(dnschoice::opendns, "");
    EXPECT_EQ(w.nameserver(wiredid), "208.67.222.222,208.67.220.220");
    w.dns->applychoice(dnschoice::restore, "");
    EXPECT_EQ(w.nameserver(wiredid), c.restored) << c.atstart;
  }
}

// With the source cleared, the restore leaves the Google list in place even though `dnschanged` is
// set.
TEST_F(dnstest, RestoreWithoutASourceDoesNothing) {
  n.dns->applychoice(dnschoice::google, "");
  s().localdnssource.clear();  // nothing was read at start
  n.dns->applychoice(dnschoice::restore, "");
  EXPECT_EQ(n.nameserver(wiredid), "8.8.8.8,8.8.4.4");
}

// Choosing mode 0 again with `directip` cleared leaves the route set with no anchor. `getlocaldns`
// then records nothing, and neither a fixed nor a custom list reaches the wired or the VPN
// adapter, even while linked.
TEST_F(dnstest, WithoutTheAnchorNoOperationHasAnEffect) {
  s().directip.clear();
  n.choose(0);
  n.setnameserver(wiredid, "1.1.1.1");
  n.dns->getlocaldns();
  EXPECT_EQ(s().localdns, "");
  EXPECT_EQ(s().localdnssource, "");
  n.linkup();
  n.dns->applychoice(dnschoice::google, "");
  n.dns->applychoice(dnschoice::custom, "4.4.4.4");
  EXPECT_EQ(n.nameserver(wiredid), "1.1.1.1");
  EXPECT_EQ(n.nameserver(vpnid()), "");
  EXPECT_EQ(s().dnschanged, "");
}

TEST_F(dnstest, CustomListsAreWrittenAsTypedOrRefusedBeforeAnyWrite) {
  struct customcase {
    const char* typed;
    dnsapplied outcome;
  };
  for (const auto& c :
       {customcase{" 8.8.8.8,8.8.4.4", dnsapplied::done},
        customcase{"1.1.1.1 , 1.0.0.1\t", dnsapplied::done},
        customcase{"9.9.9.9", dnsapplied::done}, customcase{"", dnsapplied::emptylist},
        customcase{" ", dnsapplied::malformedlist},
        customcase{"8.8.8.8 8.8.4.4", dnsapplied::malformedlist},
        customcase{"8.8.8.8;8.8.4.4", dnsapplied::malformedlist},
        customcase{"8.8.8.8,", dnsapplied::malformedlist},
        customcase{",8.8.8.8", dnsapplied::malformedlist},
        customcase{"8.8.8.8,,8.8.4.4", dnsapplied::malformedlist},
        customcase{"8.8.8", dnsapplied::malformedlist},
        customcase{"dns.google", dnsapplied::malformedlist},
        customcase{"8.8.8.8\n8.8.4.4", dnsapplied::malformedlist},
        customcase{"8.8.8.8,8.8.4.4\"", dnsapplied::malformedlist}}) {
    networld w;
    w.w.s.directip = "10.9.8.7";
    w.choose(0);
    w.setnameserver(wiredid, "1.1.1.1");
    EXPECT_EQ(w.dns->applychoice(dnschoice::custom, c.typed), c.outcome) << c.typed;
    if (c.outcome == dnsapplied::done) {
      EXPECT_EQ(w.nameserver(wiredid), c.typed);
      EXPECT_EQ(w.w.s.dnschanged, "2");
    } else {
      EXPECT_EQ(w.nameserver(wiredid), "1.1.1.1") << c.typed;
      EXPECT_EQ(w.w.s.dnschanged, "") << c.typed;
    }
  }
}

// `keep` ignores the text passed with it.
TEST_F(dnstest, KeepDoesNothing) {
  n.setnameserver(wiredid, "1.1.1.1");
  n.dns->applychoice(dnschoice::keep, "4.4.4.4");
  EXPECT_EQ(n.nameserver(wiredid), "1.1.1.1");
  EXPECT_EQ(s().dnschanged, "");
}

// With `keys` false the interface keys are not prepared. `getlocaldns` creates the wired key,
// records an empty `localdns` with source "3", and a later choice writes into that key.
TEST(dnskeys, MissingInterfaceKeysAreCreated) {
  networld bare(testing::adapterseed(), false);
  bare.w.s.directip = "10.9.8.7";
  bare.choose(0);
  auto& lm = bare.w.reg.root(regroot::localmachine);
  const std::string key = std::string(tcpipinterfaces) + wiredid;
  ASSERT_FALSE(lm.keyexists(key));
  bare.dns->getlocaldns();
  EXPECT_TRUE(lm.keyexists(key));
  EXPECT_EQ(bare.w.s.localdns, "");
  EXPECT_EQ(bare.w.s.localdnssource, "3");
  bare.dns->applychoice(dnschoice::google, "");
  EXPECT_EQ(bare.nameserver(wiredid), "8.8.8.8,8.8.4.4");
}

// The client address matched by containment: an earlier adapter whose address begins
// with the link's address is taken for the VPN adapter.
struct containcase {
  // The address given to the extra adapter that the seed places before the others.
  const char* address;
  // Whether that earlier adapter is expected to be taken for the VPN adapter.
  bool earlier;
};

class dnscontainment : public ::testing::TestWithParam<containcase> {};

TEST_P(dnscontainment, TheFirstAdapterWhoseAddressHoldsTheClientAddressIsTheVpnAdapter) {
  const auto& c = GetParam();
  networld n(
      testing::adapterseed(std::string("[adapter {EARLIER}]\naddress = ") + c.address + "\n"));
  n.w.s.directip = "10.9.8.7";
  n.choose(0);
  n.linkup();
  ASSERT_EQ(n.sim->linkaddresses().front(), "10.77.0.2");
  const auto vpn = n.dns->vpnadapter();
  ASSERT_TRUE(vpn.has_value());
  EXPECT_EQ(vpn->AdapterName, c.earlier ? "{EARLIER}" : simadapters::linkid(0));
  n.dns->applychoice(dnschoice::google, "");
  EXPECT_EQ(n.nameserver(vpn->AdapterName), "8.8.8.8,8.8.4.4");
}

INSTANTIATE_TEST_SUITE_P(cases, dnscontainment,
                         ::testing::Values(containcase{"10.77.0.25/24", true},
                                           containcase{"10.77.0.2/8", true},
                                           containcase{"10.77.0.3/24", false},
                                           containcase{"110.77.0.2/24", true}));

// Blanks around each address are accepted. An empty list, a trailing comma, a leading zero in an
// octet and an octet above 255 are all rejected.
TEST(dnslist, AcceptsOnlyCommaSeparatedAddresses) {
  EXPECT_TRUE(dnslistvalid("202.96.128.86,202.96.134.33"));
  EXPECT_TRUE(dnslistvalid("\t8.8.8.8 ,  8.8.4.4 "));
  EXPECT_FALSE(dnslistvalid(""));
  EXPECT_FALSE(dnslistvalid("8.8.8.8,8.8.4.4,"));
  EXPECT_FALSE(dnslistvalid("08.8.8.8"));
  EXPECT_FALSE(dnslistvalid("8.8.8.256"));
}

}  // namespace
}  // namespace quorvin
