/*
 * Checks the delay lab: argument checks run anywhere, while the namespace tests need what
 * unavailable reports missing and are skipped otherwise.
 */
#include "delaylab/delaylab.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

namespace quorvin {
namespace {

// A named network namespace appears as a file under /run/netns; a successful stat means it exists.
bool namespaceexists(const std::string& name) {
  struct stat st {};
  return ::stat(("/run/netns/" + name).c_str(), &st) == 0;
}

// The inode of the thread's namespace link tells one network namespace from another.
ino_t ownnamespace() {
  struct stat st {};
  if (::stat("/proc/thread-self/ns/net", &st) != 0) throw std::runtime_error("no namespace link");
  return st.st_ino;
}

TEST(delaylab, RefusesAddressesOutsideItsNetworkAndImpossibleDelays) {
  // Each host is refused: three addresses off the lab's range, one with only three parts, and the
  // delays -1 and 600001.
  for (const auto& h :
       {labhost{"10.0.0.1", 5}, labhost{"127.0.0.1", 5}, labhost{"198.19.0.1", 5},
        labhost{"198.18.1", 5}, labhost{"198.18.0.7", -1}, labhost{"198.18.0.7", 600001}}) {
    EXPECT_THROW(delaylab lab({h}), std::invalid_argument) << h.address;
  }
}

class delaylabroot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = delaylab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(delaylabroot, RemovesItsNamespaceAlsoWhenTheTestFailsHalfWay) {
  std::string name;
  try {
    delaylab lab({{"198.18.0.7", 5}});
    name = lab.name();
    ASSERT_TRUE(namespaceexists(name));
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(name.empty());
  // The thrown exception runs the lab's destructor, which must remove the namespace before the
  // catch.
  EXPECT_FALSE(namespaceexists(name));
}

TEST_F(delaylabroot, WorkRunsInsideAndTheCallerComesBackHome) {
  delaylab lab({{"198.18.0.7", 5}});
  const ino_t home = ownnamespace();
  EXPECT_NE(lab.inside([] { return ownnamespace(); }), home);
  ino_t entered = 0;
  {
    // Entering holds this thread inside until here goes out of scope; inside does the same around
    // one call, returning its value or passing its exception on.
    const auto here = lab.enter();
    entered = ownnamespace();
  }
  EXPECT_NE(entered, home);
  EXPECT_EQ(ownnamespace(), home);
  EXPECT_THROW(lab.inside([]() -> int { throw std::logic_error("inside"); }), std::logic_error);
}

TEST_F(delaylabroot, TwoLabsAtOnceAreSeparate) {
  delaylab a({{"198.18.0.7", 5}});
  delaylab b({{"198.18.0.7", 5}});
  EXPECT_NE(a.name(), b.name());
  EXPECT_NE(a.inside([] { return ownnamespace(); }), b.inside([] { return ownnamespace(); }));
}

}  // namespace
}  // namespace quorvin
