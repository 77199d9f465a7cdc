/*
 * Tests parsesimnetwork, which reads the [host ...] sections of seed text into simhost records and
 * ignores every other section. A malformed section is refused with a configerror carrying the file
 * name and line. loadsimnetwork does the same for a file on disk. The last test checks that the
 * demo seed's delays and jitter fall into distinct colour bands.
 */
#include "backends/sim/simnetwork.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/appfixture.h"
#include "standin/seed.h"

namespace quorvin {
namespace {

TEST(simnetwork, readsthehostsectionsandleavesothersalone) {
  // The other sections and the comment line are skipped, so only the four hosts are read. Section
  // and key names match in any case, spaces around the address are trimmed, and a host may be a
  // name rather than an address.
  const auto net = parsesimnetwork(
      "; comment\n"
      "[service]\nversion = 12.5\n"
      "[area 香港]\n香港-01 = 127.0.1.1, 98%, 1, 1\n"
      "[host 127.0.1.1]\ndelay = 35\njitter = 8\n"
      "[HOST   127.0.1.2 ]\nDelay = 320\nloss = 25\n"
      "[host vpn.example]\nsilent = yes\n"
      "[host 127.0.1.4]\nsilent = no\ndialtime = 500\ndial = fail 691\n",
      "seed.ini");
  ASSERT_EQ(net.hosts.size(), 4u);
  const simhost& a = net.host("127.0.1.1");
  EXPECT_EQ(a.delayms, 35);
  EXPECT_EQ(a.jitterms, 8);
  // Keys not given take their defaults: no loss and not silent.
  EXPECT_EQ(a.losspercent, 0);
  EXPECT_FALSE(a.silent);
  EXPECT_EQ(net.host("127.0.1.2").delayms, 320);
  EXPECT_EQ(net.host("127.0.1.2").losspercent, 25);
  EXPECT_TRUE(net.host("vpn.example").silent);
  EXPECT_FALSE(net.host("127.0.1.4").silent);
  EXPECT_EQ(net.host("127.0.1.4").dial, simhost::dialoutcome::fail);
  EXPECT_EQ(net.host("127.0.1.4").failcode, 691);
  // An address without a section behaves as a plain host.
  const simhost& plain = net.host("10.0.0.1");
  // Any unlisted address has a 50 ms delay and no jitter.
  EXPECT_EQ(plain.delayms, 50);
  EXPECT_EQ(plain.jitterms, 0);
  EXPECT_FALSE(plain.silent);
}

TEST(simnetwork, refusesmalformedhostsectionswithfileandline) {
  const struct {
    const char* text;
    int line;
    const char* reason;
  } table[] = {
      {"[host 1.2.3.4]\ndelay = fast\n", 2, "delay must be a whole number from 0 to 60000"},
      {"[host 1.2.3.4]\ndelay = -5\n", 2, "delay must be a whole number"},
      {"[host 1.2.3.4]\ndelay = 60001\n", 2, "delay must be a whole number"},
      {"[host 1.2.3.4]\njitter = 1.5\n", 2, "jitter must be a whole number"},
      {"[host 1.2.3.4]\n\nloss = 101\n", 3, "loss must be a whole number from 0 to 100"},
      {"[host 1.2.3.4]\nsilent = true\n", 2, "silent must be yes or no"},
      {"[host 1.2.3.4]\nspeed = 3\n", 2, "unknown key speed"},
      {"[host 1.2.3.4]\ndelay = 1\n[host 1.2.3.4]\n", 3, "a second section for host 1.2.3.4"},
      {"[service]\n[host ]\n", 2, "a host section needs an address"},
      {"[Host]\ndelay = 5\n", 1, "a host section needs an address"},
      {"[host 1.2.3.4]\ndelay =\n", 2, "delay must be a whole number"},
  };
  for (const auto& c : table) {
    try {
      parsesimnetwork(c.text, "seed.ini");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const configerror& e) {
      EXPECT_EQ(e.file(), "seed.ini") << c.text;
      EXPECT_EQ(e.line(), c.line) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.text << " gave: " << e.what();
    }
  }
}

TEST(simnetwork, loadsaseedfileandreportsonethatcannotberead) {
  testing::tempdir dir;
  const auto path = (dir.path() / "seed.ini").string();
  std::ofstream(path) << "[host 10.0.0.9]\ndelay = 77\n";
  EXPECT_EQ(loadsimnetwork(path).host("10.0.0.9").delayms, 77);
  // A file that cannot be opened is reported as a configerror too.
  EXPECT_THROW(loadsimnetwork((dir.path() / "missing.ini").string()), configerror);
}

TEST(simnetwork, thedemoseedgivesitslinesaspreadofdelays) {
  const auto net = loadsimnetwork(defaultseedpath());
  int lossy = 0;
  int silent = 0;
  // Counts of hosts per colour band, 0 to 3.
  int bands[4] = {};
  for (const auto& [address, h] : net.hosts) {
    if (h.silent) {
      ++silent;
      continue;
    }
    if (h.losspercent > 0) ++lossy;
    // The list shows nine tenths of the round trip and colours by it; the whole jitter
    // range stays in one band.
    const int low = (h.delayms - h.jitterms) * 9 / 10;
    const int high = (h.delayms + h.jitterms) * 9 / 10;
    auto band = [](int shown) {
      // Band limits fall at shown values of 200, 250 and 300.
      return shown <= 200 ? 0 : shown <= 250 ? 1 : shown <= 300 ? 2 : 3;
    };
    EXPECT_EQ(band(low), band(high)) << address;
    ++bands[band(low)];
  }
  // The demo has exactly one silent host, at least two lossy ones and at least one host in every
  // band.
  EXPECT_EQ(silent, 1);
  EXPECT_GE(lossy, 2);
  for (int b : bands) EXPECT_GE(b, 1);
}

}  // namespace
}  // namespace quorvin
