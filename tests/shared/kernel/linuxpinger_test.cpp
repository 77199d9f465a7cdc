/*
 * Tests linuxpinger, the ICMP echo sender, mostly inside a delaylab whose addresses answer after a
 * set delay or never. The parameterised fixture builds the lab with net.ipv4.ping_group_range
 * opened or closed, makes the pinger inside it, and sends each measurement back through
 * lab->inside, so the socket and every send belong to the lab. The lab's seen() counters show what
 * actually reached an address, which tells a failure before sending from one after it. Tests
 * outside the lab cover the machine's loopback, the pinger makeplatform chooses, an injected
 * socket opener that refuses, and a child process that has given up root.
 */
#include "kernel/linuxpinger.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "backends/platform.h"
#include "delaylab/delaylab.h"
#include "support/virtualloop.h"

namespace quorvin {

// Names the socket kind in failure messages.
static void PrintTo(linuxpinger::sockettype kind, std::ostream* os) {
  *os << (kind == linuxpinger::sockettype::raw ? "raw" : "datagram");
}

namespace {

using outcome = echoresult::outcome;
using sockettype = linuxpinger::sockettype;

// One lab host: its address and the delay its replies get, or no value for an address that never
// answers; the tests read delayms both to build the lab and as the lower bound of each expected
// round trip.
struct labaddress {
  std::string address;
  std::optional<int> delayms;
};

// Each address has its own delay, so a reply handed to the wrong request shows up as a round trip
// outside that address's band. untouched is kept for requests that must never be sent, so its seen
// counter has to stay at zero.
const labaddress instant{"198.18.1.1", 0};
const labaddress onems{"198.18.1.2", 1};
const labaddress near{"198.18.1.3", 30};
const labaddress far{"198.18.1.4", 120};
const labaddress late{"198.18.1.5", 250};
const labaddress slow{"198.18.1.6", 400};
const labaddress medium{"198.18.1.7", 150};
const labaddress silent{"198.18.1.8", std::nullopt};
const labaddress untouched{"198.18.1.9", 0};

// Builds the lab's host list from the constants above; a new address must be added here as well,
// or the lab will not serve it.
std::vector<labhost> labhosts() {
  std::vector<labhost> hosts;
  for (const auto& a : {instant, onems, near, far, late, slow, medium, silent, untouched}) {
    hosts.push_back({a.address, a.delayms});
  }
  return hosts;
}

// Sets only host and time-out, so data size and TTL keep echorequest's defaults; the loopback test
// expects those defaults to give 56-byte replies.
echorequest request(const std::string& host, int timeoutms = 2000) {
  echorequest r;
  r.host = host;
  r.timeoutms = timeoutms;
  return r;
}

// Linux takes a transmit stamp's identifier with each send from 6.13 on.
bool kerneltakesstampids() {
  // Reads the release as major.minor: "6.13.2-generic" gives 6 and 13 and so true, while "5.15"
  // gives false. A failed uname, or a release sscanf cannot read as two numbers, counts as an
  // older kernel.
  utsname u{};
  if (::uname(&u) != 0) return false;
  int major = 0;
  int minor = 0;
  if (std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 6 || (major == 6 && minor >= 13);
}

// A lab with a pinger made inside it, once for each kind of socket: the lab opens
// net.ipv4.ping_group_range for the datagram case and closes it for the raw one.
class linuxpingerlab : public ::testing::TestWithParam<sockettype> {
 protected:
  // The pinger is made inside the lab so that its socket is opened in the lab's namespace and its
  // kind is chosen under the lab's group range; the lab opens that range only for the datagram
  // parameter.
  void SetUp() override {
    if (const std::string why = delaylab::unavailable(); !why.empty()) GTEST_SKIP() << why;
    lab.emplace(labhosts(), laboptions{GetParam() == sockettype::datagram});
    pinger = lab->inside([] { return std::make_unique<linuxpinger>(); });
  }

  // Every send goes through inside(), so the request leaves from the lab's namespace and not from
  // the test's own.
  echomeasure measure(const echorequest& r) {
    return lab->inside([&] { return pinger->measure(r); });
  }

  // Optional so that SetUp can skip before any lab is built; emplace runs only once unavailable()
  // has come back empty.
  std::optional<delaylab> lab;
  std::unique_ptr<linuxpinger> pinger;  // goes before the lab
};

TEST_P(linuxpingerlab, OpensTheSocketKindTheGroupRangeAllows) {
  EXPECT_EQ(pinger->kind(), GetParam());
}

// The configured delays are only lower bounds, because the kernel adds its own time. kernelstamp
// must be set on every reply, while sendstamp follows the running kernel's version.
TEST_P(linuxpingerlab, RoundTripIsNeverBelowTheConfiguredDelay) {
  for (const auto& a : {instant, onems, near, far}) {
    for (int round = 0; round < 3; ++round) {
      const echomeasure m = measure(request(a.address));
      SCOPED_TRACE(a.address + " round " + std::to_string(round));
      ASSERT_EQ(m.result.what, outcome::replied);
      EXPECT_GE(m.result.rttms, *a.delayms);
      EXPECT_GE(m.rtt, std::chrono::milliseconds(*a.delayms));
      EXPECT_TRUE(m.kernelstamp);
      EXPECT_EQ(m.sendstamp, kerneltakesstampids());
    }
  }
}

// A send the kernel refuses (broadcast without SO_BROADCAST) fails that request alone;
// the sender goes on, and the next requests still get their own transmit stamps.
TEST_P(linuxpingerlab, RefusedSendFailsOnlyItsOwnRequest) {
  const echomeasure refused = measure(request("255.255.255.255"));
  EXPECT_EQ(refused.result.what, outcome::failed);
  for (int round = 0; round < 3; ++round) {
    const echomeasure m = measure(request(near.address));
    ASSERT_EQ(m.result.what, outcome::replied);
    EXPECT_GE(m.rtt, std::chrono::milliseconds(*near.delayms));
    EXPECT_EQ(m.sendstamp, kerneltakesstampids());
  }
}

// Uses echo(), which gives rttms only; 120 ms against 30 ms leaves a 90 ms margin for scheduling
// noise in each of the three rounds.
TEST_P(linuxpingerlab, FartherAddressMeasuresAboveNearerOne) {
  for (int round = 0; round < 3; ++round) {
    const echoresult n = lab->inside([&] { return pinger->echo(request(near.address)); });
    const echoresult f = lab->inside([&] { return pinger->echo(request(far.address)); });
    ASSERT_TRUE(n.replied());
    ASSERT_TRUE(f.replied());
    EXPECT_GT(f.rttms, n.rttms);
  }
}

// 300 ms, against the default 2000, keeps the test short; requests == 1 proves the time-out came
// after a send and not from a failure before one.
TEST_P(linuxpingerlab, SilentAddressTimesOutAfterItsRequestWentOut) {
  const echoresult r = lab->inside([&] { return pinger->echo(request(silent.address, 300)); });
  EXPECT_EQ(r.what, outcome::timedout);
  EXPECT_EQ(lab->seen(silent.address).requests, 1);
}

TEST_P(linuxpingerlab, ReplyAfterTheTimeoutIsNotTakenForTheNextRequest) {
  const echoresult first = lab->inside([&] { return pinger->echo(request(late.address, 100)); });
  EXPECT_EQ(first.what, outcome::timedout);
  // The first reply comes back while this one waits; taking it would give about 150 ms.
  const echoresult second = lab->inside([&] { return pinger->echo(request(late.address)); });
  ASSERT_TRUE(second.replied());
  EXPECT_GE(second.rttms, *late.delayms);
  // Exactly two requests reached the lab, so the second result answers the second send and does
  // not come from an extra one.
  EXPECT_EQ(lab->seen(late.address).requests, 2);
}

TEST_P(linuxpingerlab, RequestCarriesItsDataSizeAndTtl) {
  struct sizeandttl {
    int datasize;
    int ttl;
  };
  // The cases run from 0 to 1400 bytes of data and from TTL 1 to 255, the edges the
  // impossible-parameter test sits just outside. replybytes shows the size that came back, and the
  // lab's seen entry shows what went out.
  for (const auto& c : {sizeandttl{56, 64}, {32, 128}, {0, 1}, {7, 200}, {1400, 255}}) {
    echorequest r = request(instant.address);
    r.datasize = c.datasize;
    r.ttl = c.ttl;
    const echomeasure m = measure(r);
    SCOPED_TRACE("datasize " + std::to_string(c.datasize) + " ttl " + std::to_string(c.ttl));
    ASSERT_EQ(m.result.what, outcome::replied);
    EXPECT_EQ(m.replybytes, c.datasize);
    EXPECT_EQ(lab->seen(instant.address).lastdatasize, c.datasize);
    EXPECT_EQ(lab->seen(instant.address).lastttl, c.ttl);
  }
}

TEST_P(linuxpingerlab, RequestWithImpossibleParametersFailsWithoutSending) {
  struct bad {
    int datasize;
    int ttl;
    int timeoutms;
  };
  // Each row breaks one limit: negative or 65508-byte data, TTL 0 or 256, a time-out of 0 or
  // below.
  for (const auto& b : {bad{-1, 64, 1000},
                        {65508, 64, 1000},
                        {56, 0, 1000},
                        {56, 256, 1000},
                        {56, 64, 0},
                        {56, 64, -5}}) {
    echorequest r = request(untouched.address, b.timeoutms);
    r.datasize = b.datasize;
    r.ttl = b.ttl;
    EXPECT_EQ(measure(r).result.what, outcome::failed)
        << b.datasize << " bytes, ttl " << b.ttl << ", " << b.timeoutms << " ms";
  }
  // Zero requests at untouched shows that every one of these failures came before anything was
  // sent.
  EXPECT_EQ(lab->seen(untouched.address).requests, 0);
}

TEST_P(linuxpingerlab, HostNamesAreResolvedFirst) {
  // Inside the lab there is no route to a name server, so no query leaves it.
  for (const std::string name : {"quorvin-no-such-host.invalid", "", "300.1.2.3"}) {
    EXPECT_EQ(measure(request(name)).result.what, outcome::unresolved) << '"' << name << '"';
  }
  // From /etc/hosts, to the lab's own loopback.
  EXPECT_EQ(measure(request("localhost")).result.what, outcome::replied);
}

TEST_P(linuxpingerlab, ConcurrentRequestsNeverGetEachOthersReplies) {
  // Each address's round trips fall in a band that ends half-way to the next delay; a
  // reply handed to the wrong request lands in another band or carries another size.
  struct band {
    labaddress at;
    int belowms;
  };
  // Bands: instant (0 ms) below 75, medium (150 ms) below 275, slow (400 ms) with no practical
  // upper bound. silent's belowms is never read, because its results are only checked for a
  // time-out. Thread t takes bands[t % 4], so threads 0, 4, 8 … go to instant.
  const std::vector<band> bands{{instant, 75}, {medium, 275}, {slow, 1000000}, {silent, 0}};
  constexpr int threads = 40;
  constexpr int rounds = 3;
  struct seen {
    outcome what;
    int rttms;
    int replybytes;
  };
  std::vector<std::vector<seen>> results(threads);
  lab->inside([&] {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        const band& b = bands[t % bands.size()];
        // Threads sent to silent get 500 ms to keep the run short; the others get 2000 ms, well
        // past slow's 400 ms.
        echorequest r = request(b.at.address, b.at.delayms ? 2000 : 500);
        // Sizes 16 to 55 differ for every thread, so replybytes tells whose reply a thread was
        // given.
        r.datasize = 16 + t;
        for (int i = 0; i < rounds; ++i) {
          const echomeasure m = pinger->measure(r);
          results[t].push_back({m.result.what, m.result.rttms, m.replybytes});
        }
      });
    }
    for (auto& th : pool) th.join();
  });
  for (int t = 0; t < threads; ++t) {
    const band& b = bands[t % bands.size()];
    ASSERT_EQ(results[t].size(), static_cast<std::size_t>(rounds));
    for (const seen& s : results[t]) {
      SCOPED_TRACE("thread " + std::to_string(t) + " to " + b.at.address);
      if (!b.at.delayms) {
        EXPECT_EQ(s.what, outcome::timedout);
        continue;
      }
      ASSERT_EQ(s.what, outcome::replied);
      EXPECT_GE(s.rttms, *b.at.delayms);
      EXPECT_LT(s.rttms, b.belowms);
      EXPECT_EQ(s.replybytes, 16 + t);
    }
  }
  // 40 threads over 4 bands puts 10 threads on silent, each sending three times: 30 requests.
  EXPECT_EQ(lab->seen(silent.address).requests, threads / 4 * rounds);
}

// Names the two instances raw and datagram in test output.
INSTANTIATE_TEST_SUITE_P(sockets, linuxpingerlab,
                         ::testing::Values(sockettype::raw, sockettype::datagram),
                         [](const auto& info) {
                           return info.param == sockettype::raw ? "raw" : "datagram";
                         });

// The machine's own loopback, outside any lab.
TEST(linuxpingerloopback, LoopbackAddressesAndLocalhostReply) {
  auto pinger = std::make_unique<linuxpinger>();
  if (const std::string why = pinger->unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const std::string host : {"127.0.0.1", "127.0.0.2", "localhost"}) {
    const echomeasure m = pinger->measure(request(host));
    EXPECT_EQ(m.result.what, outcome::replied) << host;
    EXPECT_EQ(m.replybytes, 56) << host;
  }
}

TEST(linuxplatform, EchoesThroughTheRealMachine) {
  virtualloop loop;
  std::unique_ptr<platformset> machine = makeplatform("linux", "", loop);
  ASSERT_NE(machine->echo, nullptr);
  // The type is checked before the skip, so makeplatform's choice is verified even where no ICMP
  // socket can be opened.
  EXPECT_NE(dynamic_cast<linuxpinger*>(machine->echo.get()), nullptr);
  if (const std::string why = machine->echo->unavailable(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_TRUE(machine->echo->echo(request("127.0.0.1")).replied());
}

// A user who may open neither kind of ICMP socket.
TEST(linuxpingerrefused, EveryRequestFailsAndTheReasonIsKept) {
  std::vector<int> asked;
  // The injected opener records each type it is asked for and fails with a different errno for
  // each, so the test can check that unavailable() keeps both reasons in the order they were
  // tried.
  linuxpinger pinger([&asked](int type) {
    asked.push_back(type);
    errno = type == SOCK_DGRAM ? EACCES : EPERM;
    return -1;
  });
  EXPECT_EQ(asked, (std::vector<int>{SOCK_DGRAM, SOCK_RAW}));
  EXPECT_EQ(pinger.unavailable(), "datagram: Permission denied; raw: Operation not permitted");
  for (const std::string host : {"127.0.0.1", "localhost", "198.18.1.1"}) {
    EXPECT_EQ(pinger.echo(request(host)).what, outcome::failed) << host;
    EXPECT_EQ(pinger.measure(request(host)).result.what, outcome::failed) << host;
  }
}

TEST(linuxpingerrefused, TheDatagramSocketIsTriedFirstAndTheRawOneOnlyWithoutIt) {
  std::vector<int> asked;
  linuxpinger pinger([&asked](int type) {
    asked.push_back(type);
    if (type == SOCK_DGRAM) {
      errno = EACCES;
      return -1;
    }
    // Only the datagram attempt is refused; the raw one goes to the real opensocket, which can
    // still fail without privilege, hence the skip below.
    return linuxpinger::opensocket(type);
  });
  EXPECT_EQ(asked, (std::vector<int>{SOCK_DGRAM, SOCK_RAW}));
  if (!pinger.unavailable().empty()) GTEST_SKIP() << pinger.unavailable();
  EXPECT_EQ(pinger.kind(), sockettype::raw);
}

// The platform as the client starts it, in a child of this test that has given up root
// and so may open no ICMP socket where net.ipv4.ping_group_range leaves its group out.
TEST(linuxplatform, StartsForAUserWhoMayOpenNoEchoSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without the right";
  // The child reports through its exit code: started means the platform was built, reported a
  // reason, and failed the echo without throwing.
  enum : int { started = 0, thrown = 1, cannotdrop = 2, socketopened = 3, replied = 4 };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = cannotdrop;
    // Supplementary groups go first, then the group, then the user, because after setuid to 65534
    // the process could no longer change its groups.
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        virtualloop loop;
        const auto machine = makeplatform("linux", "", loop);
        if (!machine->echo || machine->echo->unavailable().empty()) {
          code = socketopened;
        } else {
          const bool failed = machine->echo->echo(request("127.0.0.1")).what == outcome::failed;
          code = failed ? started : replied;
        }
      } catch (...) {
        code = thrown;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == cannotdrop) GTEST_SKIP() << "cannot become user 65534";
  if (WEXITSTATUS(status) == socketopened) {
    GTEST_SKIP() << "net.ipv4.ping_group_range admits group 65534";
  }
  EXPECT_EQ(WEXITSTATUS(status), started);
}

}  // namespace
}  // namespace quorvin
