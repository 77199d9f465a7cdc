/*
 * Tests simpinger, which answers echo requests from a simnetwork on a virtual loop. echo advances
 * the loop's clock by the round trip, or by the whole timeout when there is no reply. answer(host,
 * n, timeout) gives the reply to request n for a host and is the same in every run. Unresolvable
 * names return at once without moving the clock.
 */
#include "backends/sim/simpinger.h"

#include <gtest/gtest.h>

#include <set>

#include "support/virtualloop.h"

namespace quorvin {
namespace {

// One host for each case: plain, jittered, lossy, silent, a host name, a delay beyond the timeout,
// and jitter larger than the delay.
simnetwork network() {
  return parsesimnetwork(
      "[host 10.0.0.1]\ndelay = 35\n"
      "[host 10.0.0.2]\ndelay = 100\njitter = 20\n"
      "[host 10.0.0.3]\ndelay = 40\nloss = 30\n"
      "[host 10.0.0.4]\nsilent = yes\n"
      "[host vpn.example]\ndelay = 12\n"
      "[host 10.0.0.5]\ndelay = 5000\n"
      "[host 10.0.0.6]\ndelay = 3\njitter = 10\n",
      "test");
}

TEST(simpinger, answersintheroundtripofthehostontheloopsclock) {
  virtualloop loop;
  simpinger p(network(), loop);
  // The last field is the timeout in ms. The reply takes the host's 35 ms delay, and the loop's
  // clock moves by it.
  auto r = p.echo({"10.0.0.1", 56, 64, 4000});
  EXPECT_EQ(r.what, echoresult::outcome::replied);
  EXPECT_EQ(r.rttms, 35);
  EXPECT_EQ(loop.tickms(), 35);
  // A host name with a section resolves; an address without one is a plain host.
  EXPECT_EQ(p.echo({"vpn.example", 56, 64, 4000}).rttms, 12);
  EXPECT_EQ(p.echo({"10.9.9.9", 56, 64, 4000}).rttms, 50);
  EXPECT_EQ(loop.tickms(), 35 + 12 + 50);
}

TEST(simpinger, silenceandslownesswaitthetimeout) {
  virtualloop loop;
  simpinger p(network(), loop);
  EXPECT_EQ(p.echo({"10.0.0.4", 56, 64, 4000}).what, echoresult::outcome::timedout);
  EXPECT_EQ(loop.tickms(), 4000);
  // Delay 5000 against a 1000 ms timeout times out after 1000 ms, bringing the clock to 4000 +
  // 1000.
  EXPECT_EQ(p.echo({"10.0.0.5", 32, 64, 1000}).what, echoresult::outcome::timedout);
  EXPECT_EQ(loop.tickms(), 5000);
}

TEST(simpinger, anamewithoutasectiondoesnotresolveandtakesnotime) {
  virtualloop loop;
  simpinger p(network(), loop);
  // A malformed dotted form with no section is also unresolved, not treated as a plain host.
  for (const char* host : {"no.such.host", "", "10.0.0", "10.0.0.256", "1.2.3.4.5", "a.b.c.d"}) {
    EXPECT_EQ(p.echo({host, 56, 64, 4000}).what, echoresult::outcome::unresolved) << host;
  }
  EXPECT_EQ(loop.tickms(), 0);
}

TEST(simpinger, jitterandlossarethesameineveryrun) {
  virtualloop loop;
  // Two separately built pingers must agree for each sequence number, so the results depend only
  // on host and number.
  const simpinger a(network(), loop);
  const simpinger b(network(), loop);
  std::set<int> seen;
  int lost = 0;
  for (std::uint64_t n = 0; n < 400; ++n) {
    const auto x = a.answer("10.0.0.2", n, 4000);
    EXPECT_EQ(x.rttms, b.answer("10.0.0.2", n, 4000).rttms);
    ASSERT_TRUE(x.replied());
    // Jitter 20 around delay 100 keeps each round trip within 80 to 120 ms.
    EXPECT_GE(x.rttms, 80);
    EXPECT_LE(x.rttms, 120);
    seen.insert(x.rttms);
    const auto y = a.answer("10.0.0.3", n, 4000);
    EXPECT_EQ(y.what, b.answer("10.0.0.3", n, 4000).what);
    if (!y.replied()) ++lost;
    // Jitter never makes a round trip negative.
    EXPECT_GE(a.answer("10.0.0.6", n, 4000).rttms, 0);
  }
  // The jitter spreads the round trips; about 30 in 100 are lost.
  EXPECT_GT(seen.size(), 20u);
  // A loss of 30 in 100 should lose about 120 of 400 requests.
  EXPECT_GT(lost, 80);
  EXPECT_LT(lost, 160);
}

TEST(simpinger, eachaddresscountsitsownrequests) {
  virtualloop loop;
  simpinger p(network(), loop);
  const simpinger fresh(network(), loop);
  for (std::uint64_t n = 0; n < 5; ++n) {
    p.echo({"10.0.0.1", 56, 64, 4000});  // other traffic does not shift the sequence
    EXPECT_EQ(p.echo({"10.0.0.2", 56, 64, 4000}).rttms, fresh.answer("10.0.0.2", n, 4000).rttms);
  }
}

TEST(isipv4text, dotteddecimalonly) {
  EXPECT_TRUE(isipv4text("127.0.0.1"));
  EXPECT_TRUE(isipv4text("255.255.255.255"));
  // Refused: missing or extra parts, empty parts, a part above 255, letters and a sign.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", ".1.2.3", "1..2.3", "1.2.3.x", "1.2.3.1000",
                          "1.2.3.256", "-1.2.3.4"}) {
    EXPECT_FALSE(isipv4text(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvin
