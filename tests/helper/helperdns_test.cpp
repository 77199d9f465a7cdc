// The helper's DNS verbs: checked in the service, carried to resolved by the helper
// process, and the client's way to them.
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/helperproxies/helperresolver.h"
#include "backends/sim/simroutetable.h"
#include "common/appfixture.h"
#include "common/fakeresolved.h"
#include "common/privatebus.h"
#include "helper/dialfixture.h"
#include "helper/helperservice.h"
#include "helper/runninghelper.h"
#include "helper/tunnelrouting.h"
#include "routelab/routelab.h"

namespace quorvin {
namespace {

using testing::envvar;
using testing::fakeresolved;
using testing::privatebus;
using testing::runninghelper;

// Records what it is asked; throws `refusal` when set.
class recordingresolver : public resolver {
 public:
  // Every resolver call is appended here as one line of text, "set", "revert" or "all", then the
  // link and the servers in order.
  std::vector<std::string> calls;
  // Returned by unavailable(); an empty string means the resolver is available.
  std::string absent;
  // When not empty, each call is first recorded and then throws this text, so tests can see both
  // the attempt and the refusal.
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
  void takealllookups(const std::string& link, const std::vector<std::string>& servers) override {
    std::string call = "all " + link;
    for (const auto& s : servers) call += " " + s;
    calls.push_back(call);
    if (!refusal.empty()) throw resolvererror(refusal);
  }
};

// A pinger whose every echo returns a default result, so the service never sends a real probe.
class quietpinger : public pinger {
 public:
  echoresult echo(const echorequest&) override { return {}; }
};

// The service with root's dial up on `lo`, whose peer named 10.64.0.53, inside a lab
// namespace of the test's own: the tunnel's rules go there.
class helperdnsverbs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the tunnel's rules need root";
    if (const std::string why = routelab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    lab = std::make_unique<routelab>();
    inside.emplace(lab->enter());
    tunnel = std::make_unique<tunnelrouting>(routes, [](const std::string&) {});
    tunnel->setresolver(&dns);
    service.setresolver(&dns);
    service.settunnel(tunnel.get());
    ASSERT_TRUE(tunnel->claim(0, ipv4value("198.51.100.10").value()));
    // The pair holds the peer's two DNS servers; the second is empty.
    tunnel->linkup(0, "lo", {"10.64.0.53", ""});
    // The resolver calls made at link-up are kept apart and then cleared, so each test sees only
    // the calls its own steps cause.
    atlinkup = dns.calls;
    dns.calls.clear();
  }
  // The tunnel is dropped before the lab scope is left, so any teardown it does happens inside the
  // lab namespace.
  void TearDown() override {
    tunnel.reset();
    inside.reset();
  }
  // Serves one request line as the given uid, root by default.
  helperreply serve(const std::string& line, uid_t user = 0) { return service.serve(line, user); }
  simroutetable routes{{}};
  quietpinger echo;
  recordingresolver dns;
  helperservice service{routes, echo};
  std::unique_ptr<routelab> lab;
  std::optional<routelab::scope> inside;
  std::unique_ptr<tunnelrouting> tunnel;
  std::vector<std::string> atlinkup;
};

TEST_F(helperdnsverbs, EveryLookupGoesToTheTunnelsLinkWithTheChosenOrThePeersServers) {
  // At link-up, the peer's server takes every lookup.
  EXPECT_EQ(atlinkup, std::vector<std::string>{"all lo 10.64.0.53"});
  EXPECT_EQ(serve("dns-set link=lo servers=10.0.0.2%2C10.0.0.1").lines,
            std::vector<std::string>{"ok"});
  // An empty choice leaves the link without servers: it takes no lookups.
  EXPECT_EQ(serve("dns-set link=lo servers=").lines, std::vector<std::string>{"ok"});
  // Restoring puts the peer's servers back on the tunnel's link.
  EXPECT_EQ(serve("dns-revert link=lo").lines, std::vector<std::string>{"ok"});
  // Trace: the chosen pair is handed over as "all". The empty choice becomes "revert lo", leaving
  // the link without servers. dns-revert hands the peer's server back as "all".
  EXPECT_EQ(dns.calls, (std::vector<std::string>{"all lo 10.0.0.2 10.0.0.1", "revert lo",
                                                 "all lo 10.64.0.53"}));
}

TEST_F(helperdnsverbs, AChoiceHoldsForLaterLinksAndNoServersMeansNoLookups) {
  ASSERT_EQ(serve("dns-set link=lo servers=10.0.0.9").lines, std::vector<std::string>{"ok"});
  tunnel->release(0);
  ASSERT_TRUE(tunnel->claim(0, ipv4value("198.51.100.10").value()));
  tunnel->linkup(0, "lo", {"10.64.0.53", ""});
  // Reverting drops the stored choice, so the peer's server takes over. The next link, with
  // neither a peer server nor a choice, is only reverted.
  ASSERT_EQ(serve("dns-revert link=lo").lines, std::vector<std::string>{"ok"});
  // A peer that names no server, and no choice: the link is left without lookups.
  tunnel->release(0);
  ASSERT_TRUE(tunnel->claim(0, ipv4value("198.51.100.10").value()));
  tunnel->linkup(0, "lo", {"", ""});
  // Each dial's end gives the link back.
  EXPECT_EQ(dns.calls,
            (std::vector<std::string>{"all lo 10.0.0.9", "revert lo", "all lo 10.0.0.9",
                                      "all lo 10.64.0.53", "revert lo", "revert lo"}));
}

TEST_F(helperdnsverbs, OnlyTheCallersOwnTunnelLinkIsWritten) {
  struct attempt {
    const char* name;
    std::string line;
    uid_t user;
  };
  // Root may not write the lab's own device, and uid 4242 may not write root's tunnel link; each
  // try must be "forbidden".
  const std::vector<attempt> attempts{
      {"NetworkManager's link", std::string("dns-set link=") + routelab::device + " servers=10.0.0.1",
       0},
      {"its revert", std::string("dns-revert link=") + routelab::device, 0},
      {"another member on root's tunnel", "dns-set link=lo servers=10.0.0.1", 4242},
      {"another member's revert", "dns-revert link=lo", 4242},
  };
  for (const attempt& a : attempts) {
    const helperreply r = serve(a.line, a.user);
    EXPECT_EQ(r.code, "forbidden") << a.name << ": " << r.text;
  }
  // No forbidden request reaches the resolver, not even as a recorded call that then fails.
  EXPECT_TRUE(dns.calls.empty());
  // Once the dial has ended its link is nobody's.
  tunnel->release(0);
  // The only resolver call left is the revert done by release itself.
  EXPECT_EQ(serve("dns-set link=lo servers=10.0.0.1").code, "forbidden");
  EXPECT_EQ(dns.calls, std::vector<std::string>{"revert lo"});
}

TEST_F(helperdnsverbs, RefusesWhatIsNotALinkOrAServerListBeforeTheResolver) {
  struct bad {
    std::string line;
    std::string code;
  };
  // Commas travel percent-encoded, as every client sends them.
  const std::string nine =
      "1.1.1.1%2C1.1.1.2%2C1.1.1.3%2C1.1.1.4%2C1.1.1.5%2C1.1.1.6%2C1.1.1.7%2C1.1.1.8%2C1.1.1.9";
  // Each line must be refused with its code before any resolver call is made: missing fields, link
  // names that are not real interfaces, malformed or non-numeric server lists, too many servers,
  // and unknown keys.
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
  // dns-status reports "ok" while unavailable() returns an empty string; otherwise "unavailable"
  // carries the resolver's own text.
  EXPECT_EQ(serve("dns-status").lines, std::vector<std::string>{"ok"});
  dns.absent = "systemd-resolved is not running";
  helperreply r = serve("dns-status");
  EXPECT_EQ(r.code, "unavailable");
  EXPECT_EQ(r.text, dns.absent);
  dns.refusal = "Access denied";
  // A resolver that throws turns into a "failed" refusal whose text is the thrown message.
  r = serve("dns-set link=lo servers=10.0.0.1");
  EXPECT_EQ(r.code, "failed");
  EXPECT_EQ(r.text, "Access denied");
}

TEST(helperdnsnoresolver, WithoutAResolverTheVerbsAreUnknown) {
  simroutetable routes{{}};
  quietpinger echo;
  // No resolver was set on this service, so it does not accept the DNS verbs at all.
  helperservice service{routes, echo};
  EXPECT_EQ(service.serve("dns-set link=lo servers=10.0.0.1").code, "unknown-verb");
  EXPECT_EQ(service.serve("dns-status").code, "unknown-verb");
}

// The client asks the helper, which asks resolved as root; the client's own way to the
// bus is taken only while the helper cannot be reached.
class helperdnsprocess : public ::testing::Test {
 protected:
  // Needs root for the helper and a private D-Bus daemon. The fake resolved in each test listens
  // on that bus.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "quorvin-helper runs as root; these tests are not";
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
  }
  privatebus bus;
};

TEST_F(helperdnsprocess, TheTunnelsLinkTakesEveryLookupAndTheClientsChoiceReachesResolved) {
  fakeresolved resolved(bus.address());
  ASSERT_TRUE(resolved.ready());
  // Points the helper's system-bus connection at the private bus, so it reaches the fake resolved.
  envvar system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  testing::tempdir scratch;
  // The stand-in pppd brings its link up on `lo`, the peer naming 10.64.0.53.
  auto helper = testing::dialhelper({"", testing::uplink, true, "", 0},
                                    (scratch.path() / "record").string());
  helperclient c(helper->socket());
  ASSERT_TRUE(c.request("dial", testing::dialfields()).ok);
  ASSERT_EQ(testing::field(testing::settled(c), "state"), "up") << helper->log();
  const int lo = static_cast<int>(if_nametoindex("lo"));
  using call = fakeresolved::call;
  // Builds the three resolved calls made each time the tunnel's link takes every lookup: a "."
  // routing domain, the default route, then the given DNS servers.
  const auto takes = [&](std::vector<std::pair<int, std::string>> servers) {
    return std::vector<call>{{"SetLinkDomains", lo, {}, true, {{".", true}}, -1},
                             {"SetLinkDefaultRoute", lo, {}, true, {}, 1},
                             {"SetLinkDNS", lo, std::move(servers), true, {}, -1}};
  };
  EXPECT_EQ(resolved.calls(), takes({{AF_INET, "10.64.0.53"}})) << helper->log();

  auto direct = std::make_unique<recordingresolver>();
  recordingresolver& own = *direct;
  // The client prefers the helper; the wrapped recordingresolver is the fallback, used only when
  // the helper's socket cannot be reached.
  helperresolver r(std::move(direct), helper->socket());
  EXPECT_EQ(r.unavailable(), "");
  r.setlinkdns("lo", {"10.0.0.2", "10.0.0.1"});
  r.revertlink("lo");
  std::vector<call> expected = takes({{AF_INET, "10.64.0.53"}});
  // The client's set gives the chosen pair to the link, and its revert gives the peer's server
  // back, each as a full set of three calls.
  for (const auto& servers : {std::vector<std::pair<int, std::string>>{{AF_INET, "10.0.0.2"},
                                                                         {AF_INET, "10.0.0.1"}},
                              std::vector<std::pair<int, std::string>>{{AF_INET, "10.64.0.53"}}}) {
    for (const call& k : takes(servers)) expected.push_back(k);
  }
  EXPECT_EQ(resolved.calls(), expected);
  // The fallback resolver was never used, because the helper answered every call.
  EXPECT_TRUE(own.calls.empty());
  // Links the helper will not write are refused in its words.
  for (const auto& [link, text] : std::vector<std::pair<std::string, std::string>>{
           {"qdnsnosuch0", "link names no interface"},
           {routelab::device, "link is not the link of the caller's VPN connection"}}) {
    try {
      r.setlinkdns(link, {"10.0.0.1"});
      ADD_FAILURE() << "no refusal for " << link;
    } catch (const resolvererror& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  // The refused links caused no resolved calls at all.
  EXPECT_EQ(resolved.calls().size(), expected.size());
  // The dial's end leaves the link as it found it.
  EXPECT_EQ(testing::field(c.request("hangup"), "state"), "ended");
  // The hangup reverts the tunnel's link in resolved.
  expected.push_back({"RevertLink", lo, {}, true, {}, -1});
  EXPECT_EQ(resolved.calls(), expected);
  EXPECT_TRUE(helper->alive());
}

TEST_F(helperdnsprocess, WithoutResolvedTheHelperSaysSoAndTheClientDoesNotGoAroundIt) {
  envvar system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  // No fake resolved is started on the bus, so the helper finds nothing to talk to.
  runninghelper helper;
  auto direct = std::make_unique<recordingresolver>();
  recordingresolver& own = *direct;
  helperresolver r(std::move(direct), helper.socket());
  EXPECT_EQ(r.unavailable(), "systemd-resolved is not running");
  // The helper's refusal reaches the client as a throw; the client does not fall back to its own
  // resolver.
  EXPECT_THROW(r.setlinkdns("lo", {"10.0.0.1"}), resolvererror);
  EXPECT_TRUE(own.calls.empty());
}

TEST(helperresolverfallback, WithoutTheHelperTheClientAsksTheResolverItself) {
  testing::tempdir dir;
  auto direct = std::make_unique<recordingresolver>();
  recordingresolver& own = *direct;
  own.absent = "systemd-resolved is not running";
  // The socket path names nothing, so every call goes to the wrapped resolver, and unavailable()
  // reports that resolver's own text.
  helperresolver r(std::move(direct), (dir.path() / "none.sock").string());
  EXPECT_EQ(r.unavailable(), own.absent);
  r.setlinkdns("lo", {"10.0.0.1"});
  r.revertlink("lo");
  EXPECT_EQ(own.calls, (std::vector<std::string>{"set lo 10.0.0.1", "revert lo"}));
}

}  // namespace
}  // namespace quorvin
