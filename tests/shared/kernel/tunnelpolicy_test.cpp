// The tunnel by policy in a namespace of the test's own, checked with `ip route get`.
#include "kernel/tunnelpolicy.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "delaylab/commands.h"
#include "platform/routetable.h"
#include "routelab/routelab.h"

namespace quorvin {
namespace {

ipv4net net(const std::string& dotted, int prefix) {
  return {ipv4value(dotted).value(), prefix};
}

class tunnelpolicytest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = routelab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    lab = std::make_unique<routelab>();
    // The tunnel's stand-in: a point-to-point address on one end of a veth pair (this
    // kernel has no dummy links), and a dual-stack LAN.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"link", "add", "qtun0", "type", "veth", "peer", "name", "qtun1"},
             {"addr", "add", "10.64.0.2", "peer", "10.64.0.1", "dev", "qtun0"},
             {"link", "set", "qtun1", "up"},
             {"link", "set", "qtun0", "up"},
             {"-6", "addr", "add", "2001:db8:1::2/64", "dev", routelab::device, "nodad"},
             {"-6", "route", "add", "default", "via", "2001:db8:1::1", "dev", routelab::device},
             {"route", "add", "192.0.2.253/32", "dev", routelab::device},
         }) {
      ip(args, 0);
    }
    tun = lab->inside([] { return ::if_nametoindex("qtun0"); });
    ASSERT_GT(tun, 0u);
  }
  commandrun ip(std::vector<std::string> args, int expect = -1) {
    args.insert(args.begin(), {"ip", "-n", lab->name()});
    commandrun r = runcommand(args);
    if (expect >= 0) {
      EXPECT_EQ(r.exitcode, expect) << r.output;
    }
    return r;
  }
  // The first line of `ip route get`.
  std::string get(const std::string& address, const std::string& oif = "") {
    std::vector<std::string> args{address.find(':') == std::string::npos ? "-4" : "-6", "route",
                                  "get", address};
    if (!oif.empty()) args.insert(args.end(), {"oif", oif});
    const commandrun r = ip(args);
    if (r.exitcode != 0) return "refused: " + r.output;
    return r.output.substr(0, r.output.find('\n'));
  }
  // The rules and every IPv4 table, line by line in order. No IPv6 route is written here,
  // and the lab's fresh links still gain link-local ones.
  std::vector<std::string> snapshot() {
    std::vector<std::string> lines;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"rule"}, {"-4", "route", "show", "table", "all"}, {"-6", "rule"}}) {
      std::istringstream in(ip(args).output);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  std::unique_ptr<routelab> lab;
  unsigned tun = 0;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(tunnelpolicytest, EverythingButTheBypassesAndTheLanGoesThroughTheTunnel) {
  const std::vector<std::string> before = snapshot();
  {
    tunnelpolicy policy;
    lab->inside([&] {
      const std::vector<ipv4net> out{net("198.51.100.10", 32), net("10.99.0.0", 16)};
      EXPECT_EQ(policy.bypass(out), (std::vector<int>{0, 0}));
      EXPECT_EQ(policy.tunnel(tun), 0);
    });
    struct probe {
      const char* address;
      const char* expect;
      const char* oif = "";
    };
    for (const probe& p : std::vector<probe>{
             {"203.0.113.9", "dev qtun0"},                        // tunnelled
             {"10.99.4.4", "via 192.0.2.254 dev qroute0"},         // a listed network
             {"198.51.100.10", "via 192.0.2.254 dev qroute0"},     // the server
             {"192.0.2.7", "192.0.2.7 dev qroute0"},               // the LAN
             {"10.98.0.1", "dev qtun0"},                           // beside a listed network
             {"2001:db8:1::9", "dev qroute0"},                     // the LAN's own prefix
             {"fe80::9", "dev qroute0", "qroute0"},                // link-local
         }) {
      EXPECT_TRUE(has(get(p.address, p.oif), p.expect)) << p.address << ": " << get(p.address);
    }
    // A global IPv6 address would leave beside the tunnel: refused at once, so a program
    // falls back to IPv4 instead of waiting.
    EXPECT_TRUE(has(get("2001:db8:99::1"), "refused")) << get("2001:db8:99::1");
    const int refusal = lab->inside([] {
      const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(443);
      ::inet_pton(AF_INET6, "2001:db8:99::1", &a.sin6_addr);
      const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      const int e = r == 0 ? 0 : errno;
      ::close(fd);
      return e;
    });
    EXPECT_EQ(refusal, EACCES);
    // The main table is NetworkManager's: nothing of ours in it.
    EXPECT_EQ(ip({"route", "show", "table", "main", "proto", "113"}, 0).output, "");

    // A renewal or a roam moves the main default: the bypasses follow it.
    ip({"route", "replace", "default", "via", "192.0.2.253", "dev", routelab::device}, 0);
    EXPECT_TRUE(has(get("10.99.4.4"), "via 192.0.2.253")) << get("10.99.4.4");
    EXPECT_TRUE(has(get("198.51.100.10"), "via 192.0.2.253")) << get("198.51.100.10");
    EXPECT_TRUE(has(get("203.0.113.9"), "dev qtun0"));

    // The link goes: traffic falls back to the LAN while the rules stay.
    ip({"link", "set", "qtun0", "down"}, 0);
    EXPECT_TRUE(has(get("203.0.113.9"), "via 192.0.2.253")) << get("203.0.113.9");
    ip({"link", "set", "qtun0", "up"}, 0);
    ip({"route", "replace", "default", "via", "192.0.2.254", "dev", routelab::device}, 0);
    lab->inside([&] {
      const std::vector<ipv4net> back{net("10.99.0.0", 16)};
      EXPECT_EQ(policy.unbypass(back), std::vector<int>{0});
      // What it never wrote is not its to remove.
      const std::vector<ipv4net> other{net("10.97.0.0", 16)};
      EXPECT_EQ(policy.unbypass(other), std::vector<int>{ESRCH});
      policy.clear();
    });
  }
  // Back to exactly what was there, the link's own routes aside.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(tunnelpolicytest, WhatACrashedRunLeftIsFoundByItsMarkAndOnlyThatGoes) {
  // Someone else's rule and route in the same table and priorities: not ours.
  ip({"rule", "add", "priority", "20800", "lookup", "100"}, 0);
  ip({"route", "add", "10.1.0.0/16", "via", "192.0.2.254", "table", "20800"}, 0);
  const std::vector<std::string> before = snapshot();
  const unsigned index = tun;
  lab->inside([index] {
    const pid_t child = ::fork();
    if (child == 0) {
      // A run that dies without its clear.
      auto* policy = new tunnelpolicy;
      const std::vector<ipv4net> out{net("10.99.0.0", 16)};
      policy->bypass(out);
      policy->tunnel(index);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  });
  EXPECT_TRUE(has(ip({"rule"}).output, "20801")) << ip({"rule"}).output;
  EXPECT_TRUE(has(get("203.0.113.9"), "dev qtun0"));
  const int removed = lab->inside([] { return tunnelpolicy::clearleft(); });
  EXPECT_EQ(removed, 6);  // two routes, two IPv4 rules, two IPv6 rules
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace quorvin
