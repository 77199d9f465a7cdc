// The resolver's calls against a stand-in for systemd-resolved on a private bus.
#include "kernel/linuxresolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/platform.h"
#include "common/appfixture.h"
#include "common/fakeresolved.h"
#include "common/privatebus.h"
#include "support/virtualloop.h"

namespace quorvin {
namespace {

using testing::envvar;
using testing::fakeresolved;
using testing::privatebus;

// Each test gets its own private bus; an empty address means dbus-daemon failed to start, so the
// test skips rather than fails.
class linuxresolvertest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
  }
  // Index of the loopback interface, which every call below targets, so the expected calls need no
  // real network link.
  static int lo() { return static_cast<int>(if_nametoindex("lo")); }
  privatebus bus;
};

TEST_F(linuxresolvertest, SetLinkDnsCarriesTheLinkAndEachAddressAndRevertLinkTheLink) {
  fakeresolved resolved(bus.address());
  ASSERT_TRUE(resolved.ready());
  linuxresolver r(bus.address());
  EXPECT_EQ(r.unavailable(), "");
  r.setlinkdns("lo", {"8.8.8.8", "208.67.220.220"});
  r.setlinkdns("lo", {"114.114.114.119"});
  r.revertlink("lo");
  // A VPN's link takes every lookup: the routing domain "~." and the default route for
  // lookups first, then its servers.
  r.takealllookups("lo", {"10.64.0.53"});
  using call = fakeresolved::call;
  // The order is part of the check: for takealllookups, the routing domain "." and the default
  // route are sent before the servers, and each setlinkdns sends its full list in a single call.
  const std::vector<call> want{
      {"SetLinkDNS", lo(), {{AF_INET, "8.8.8.8"}, {AF_INET, "208.67.220.220"}}, true, {}, -1},
      {"SetLinkDNS", lo(), {{AF_INET, "114.114.114.119"}}, true, {}, -1},
      {"RevertLink", lo(), {}, true, {}, -1},
      {"SetLinkDomains", lo(), {}, true, {{".", true}}, -1},
      {"SetLinkDefaultRoute", lo(), {}, true, {}, 1},
      {"SetLinkDNS", lo(), {{AF_INET, "10.64.0.53"}}, true, {}, -1},
  };
  EXPECT_EQ(resolved.calls(), want);
}

TEST_F(linuxresolvertest, WhatCannotBeSentIsRefusedBeforeTheBus) {
  fakeresolved resolved(bus.address());
  ASSERT_TRUE(resolved.ready());
  linuxresolver r(bus.address());
  struct caseof {
    std::string link;
    std::vector<std::string> servers;
    std::string says;
  };
  // A missing link, an empty link name, a three-part address and an address with a leading space
  // must each throw resolvererror with exactly this message.
  const caseof table[] = {
      {"nosuchlink0", {"8.8.8.8"}, "no network interface named \"nosuchlink0\""},
      {"", {"8.8.8.8"}, "no network interface named \"\""},
      {"lo", {"8.8.8.8", "8.8.4"}, "\"8.8.4\" is not an IPv4 address"},
      {"lo", {" 8.8.8.8"}, "\" 8.8.8.8\" is not an IPv4 address"},
  };
  for (const auto& c : table) {
    try {
      r.setlinkdns(c.link, c.servers);
      ADD_FAILURE() << c.says << ": accepted";
    } catch (const resolvererror& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
    }
  }
  EXPECT_THROW(r.revertlink("nosuchlink0"), resolvererror);
  // An empty call list proves every one of these was refused before any bus message was sent.
  EXPECT_TRUE(resolved.calls().empty());
}

TEST_F(linuxresolvertest, ARefusalComesBackInResolvedsWords) {
  // The fake answers every call with this error text, and both setlinkdns and revertlink must pass
  // it through unchanged as what().
  fakeresolved resolved(bus.address(), "Access denied");
  ASSERT_TRUE(resolved.ready());
  linuxresolver r(bus.address());
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) r.setlinkdns("lo", {"8.8.8.8"});
      if (i == 1) r.revertlink("lo");
      ADD_FAILURE() << i << ": accepted";
    } catch (const resolvererror& e) {
      EXPECT_EQ(std::string(e.what()), "Access denied") << i;
    }
  }
}

TEST_F(linuxresolvertest, WithoutResolvedOnTheBusOrWithoutABusItSaysWhy) {
  // No fakeresolved is started, so the bus runs but no one owns resolved's name; the bus path that
  // cannot exist gives the other message, which is checked by its prefix only.
  linuxresolver r(bus.address());
  EXPECT_EQ(r.unavailable(), "systemd-resolved is not running");
  EXPECT_THROW(r.setlinkdns("lo", {"8.8.8.8"}), resolvererror);
  linuxresolver nobus("unix:path=/nonexistent/quorvin-bus");
  EXPECT_EQ(nobus.unavailable().rfind("cannot reach the system bus: ", 0), 0u)
      << nobus.unavailable();
}

// The platform as the client starts it finds resolved on the system bus.
TEST_F(linuxresolvertest, TheLinuxPlatformUsesTheSystemBus) {
  fakeresolved resolved(bus.address());
  ASSERT_TRUE(resolved.ready());
  // envvar points DBUS_SYSTEM_BUS_ADDRESS at the private bus for this scope, so the resolver
  // makeplatform builds reaches the fake.
  envvar system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  virtualloop loop;
  const auto machine = makeplatform("linux", "", loop);
  ASSERT_NE(machine->dns, nullptr);
  EXPECT_EQ(machine->dns->unavailable(), "");
  machine->dns->setlinkdns("lo", {"1.1.1.1"});
  // A single call carrying the loopback's index shows the platform passed the link name through to
  // its interface index.
  ASSERT_EQ(resolved.calls().size(), 1u);
  EXPECT_EQ(resolved.calls()[0].ifindex, lo());
}

}  // namespace
}  // namespace quorvin
