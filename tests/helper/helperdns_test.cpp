// The helper's DNS verbs: checked in the service, carried to resolved by the helper
// process, and the client's way to them.
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "backends/helperproxies/helperresolver.h"
#include "backends/sim/simroutetable.h"
#include "common/appfixture.h"
#include "common/fakeresolved.h"
#include "common/privatebus.h"
#include "helper/helperservice.h"
#include "helper/runninghelper.h"

namespace quorvin {
namespace {

using testing::envvar;
using testing::fakeresolved;
using testing::privatebus;
using testing::runninghelper;

// Records what it is asked; throws `refusal` when set.
class recordingresolver : public resolver {
 public:
  std::vector<std::string> calls;
  std::string absent;
  std::string refusal;
  std::string unavailable() override { return absent; }
  void setlinkdns(const std::string& link, const std::vector<std::string>& servers) override {
    std::string call = "set " + link;
    for (const auto& s : servers) call += " " + s;
    calls.push_back(call);
    if (!refusal.empty()) throw resolvererror(refusal);
  }
  void revertlink(const std::string& link) override {
    calls.push_back("revert " + link);
    if (!refusal.empty()) throw resolvererror(refusal);
  }
};

class quietpinger : public pinger {
 public:
  echoresult echo(const echorequest&) override { return {}; }
};

class helperdnsverbs : public ::testing::Test {
 protected:
  helperdnsverbs() { service.setresolver(&dns); }
  helperreply serve(const std::string& line) { return service.serve(line); }
  simroutetable routes{{}};
  quietpinger echo;
  recordingresolver dns;
  helperservice service{routes, echo};
};

TEST_F(helperdnsverbs, SetsAndRevertsALinksServersInTheirOrder) {
  EXPECT_EQ(serve("dns-set link=lo servers=10.0.0.2%2C10.0.0.1").lines,
            std::vector<std::string>{"ok"});
  EXPECT_EQ(serve("dns-set link=lo servers=").lines, std::vector<std::string>{"ok"});
  EXPECT_EQ(serve("dns-revert link=lo").lines, std::vector<std::string>{"ok"});
  EXPECT_EQ(dns.calls,
            (std::vector<std::string>{"set lo 10.0.0.2 10.0.0.1", "set lo", "revert lo"}));
}

TEST_F(helperdnsverbs, RefusesWhatIsNotALinkOrAServerListBeforeTheResolver) {
  struct bad {
    std::string line;
    std::string code;
  };
  // Commas travel percent-encoded, as every client sends them.
  const std::string nine =
      "1.1.1.1%2C1.1.1.2%2C1.1.1.3%2C1.1.1.4%2C1.1.1.5%2C1.1.1.6%2C1.1.1.7%2C1.1.1.8%2C1.1.1.9";
  const bad table[] = {
      {"dns-set servers=10.0.0.1", "missing"},
      {"dns-set link=lo", "missing"},
      {"dns-revert", "missing"},
      {"dns-set link=.. servers=10.0.0.1", "bad-value"},
      {"dns-set link=a%2Fb servers=10.0.0.1", "bad-value"},
      {"dns-set link=qdnsnosuch0 servers=10.0.0.1", "bad-value"},
      {"dns-revert link=qdnsnosuch0", "bad-value"},
      {"dns-set link=lo servers=10.0.0", "bad-value"},
      {"dns-set link=lo servers=10.0.0.1%2C", "bad-value"},
      {"dns-set link=lo servers=%2C10.0.0.1", "bad-value"},
      {"dns-set link=lo servers=10.0.0.1%2C%2C10.0.0.2", "bad-value"},
      {"dns-set link=lo servers=10.0.0.1%20", "bad-value"},
      {"dns-set link=lo servers=localhost", "bad-value"},
      {"dns-set link=lo servers=" + nine, "bad-value"},
      {"dns-set link=lo servers=10.0.0.1 order=1", "unknown-key"},
      {"dns-revert link=lo servers=10.0.0.1", "unknown-key"},
      {"dns-status link=lo", "unknown-key"},
  };
  for (const bad& b : table) {
    const helperreply r = serve(b.line);
    EXPECT_TRUE(r.refused) << b.line;
    EXPECT_EQ(r.code, b.code) << b.line << ": " << r.text;
  }
  EXPECT_TRUE(dns.calls.empty());
  // Eight is the most taken.
  EXPECT_FALSE(serve("dns-set link=lo servers=" + nine.substr(0, nine.rfind("%2C"))).refused);
}

TEST_F(helperdnsverbs, TheResolversRefusalAndAbsenceComeBackAsRefusals) {
  EXPECT_EQ(serve("dns-status").lines, std::vector<std::string>{"ok"});
  dns.absent = "systemd-resolved is not running";
  helperreply r = serve("dns-status");
  EXPECT_EQ(r.code, "unavailable");
  EXPECT_EQ(r.text, dns.absent);
  dns.refusal = "Access denied";
  r = serve("dns-set link=lo servers=10.0.0.1");
  EXPECT_EQ(r.code, "failed");
  EXPECT_EQ(r.text, "Access denied");
}

TEST(helperdnsnoresolver, WithoutAResolverTheVerbsAreUnknown) {
  simroutetable routes{{}};
  quietpinger echo;
  helperservice service{routes, echo};
  EXPECT_EQ(service.serve("dns-set link=lo servers=10.0.0.1").code, "unknown-verb");
  EXPECT_EQ(service.serve("dns-status").code, "unknown-verb");
}

// The client asks the helper, which asks resolved as root; the client's own way to the
// bus is taken only while the helper cannot be reached.
class helperdnsprocess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "quorvin-helper runs as root; these tests are not";
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
  }
  privatebus bus;
};

TEST_F(helperdnsprocess, TheClientsServersReachResolvedThroughTheHelper) {
  fakeresolved resolved(bus.address());
  ASSERT_TRUE(resolved.ready());
  envvar system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  runninghelper helper;
  auto direct = std::make_unique<recordingresolver>();
  recordingresolver& own = *direct;
  helperresolver r(std::move(direct), helper.socket());
  EXPECT_EQ(r.unavailable(), "");
  r.setlinkdns("lo", {"10.0.0.2", "10.0.0.1"});
  r.revertlink("lo");
  const auto calls = resolved.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "SetLinkDNS");
  EXPECT_EQ(calls[0].ifindex, static_cast<int>(if_nametoindex("lo")));
  EXPECT_EQ(calls[0].addresses, (std::vector<std::pair<int, std::string>>{{AF_INET, "10.0.0.2"},
                                                                          {AF_INET, "10.0.0.1"}}));
  EXPECT_EQ(calls[1].method, "RevertLink");
  EXPECT_TRUE(own.calls.empty());
  // A link the helper will not take is refused in its words.
  try {
    r.setlinkdns("qdnsnosuch0", {"10.0.0.1"});
    ADD_FAILURE() << "no refusal";
  } catch (const resolvererror& e) {
    EXPECT_EQ(std::string(e.what()), "link names no interface");
  }
  EXPECT_TRUE(helper.alive());
}

TEST_F(helperdnsprocess, WithoutResolvedTheHelperSaysSoAndTheClientDoesNotGoAroundIt) {
  envvar system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  runninghelper helper;
  auto direct = std::make_unique<recordingresolver>();
  recordingresolver& own = *direct;
  helperresolver r(std::move(direct), helper.socket());
  EXPECT_EQ(r.unavailable(), "systemd-resolved is not running");
  EXPECT_THROW(r.setlinkdns("lo", {"10.0.0.1"}), resolvererror);
  EXPECT_TRUE(own.calls.empty());
}

TEST(helperresolverfallback, WithoutTheHelperTheClientAsksTheResolverItself) {
  testing::tempdir dir;
  auto direct = std::make_unique<recordingresolver>();
  recordingresolver& own = *direct;
  own.absent = "systemd-resolved is not running";
  helperresolver r(std::move(direct), (dir.path() / "none.sock").string());
  EXPECT_EQ(r.unavailable(), own.absent);
  r.setlinkdns("lo", {"10.0.0.1"});
  r.revertlink("lo");
  EXPECT_EQ(own.calls, (std::vector<std::string>{"set lo 10.0.0.1", "revert lo"}));
}

}  // namespace
}  // namespace quorvin
