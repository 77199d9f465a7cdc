/*
 * Tests a hotkey wrapper that builds its real backend through a factory only when a key is first
 * grabbed. The fixture's factory counts its calls, keeps a raw pointer to what it made, and
 * returns a logging backend the test can press keys through. release and onpress before any grab
 * must not build the backend. A handler set early must still reach the backend once it is made. A
 * factory that yields nothing must be asked once and leave every grab unsupported.
 */
#include "backends/firstusehotkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvin {
namespace {

// A backend that notes what it is asked and presses keys on demand.
struct notedkeys : globalhotkeys {
  explicit notedkeys(std::vector<std::string>& log) : log(log) {}
  // Every grab here succeeds, so an unsupported result seen through the wrapper can only come from
  // a missing backend.
  hotkeygrab grab(int id, hotkeykey) override {
    log.push_back("grab " + std::to_string(id));
    return hotkeygrab::registered;
  }
  void release(int id) override { log.push_back("release " + std::to_string(id)); }
  void onpress(std::function<void(int)> handler) override { pressed = std::move(handler); }
  std::vector<std::string>& log;
  std::function<void(int)> pressed;
};

class firstusehotkeystest : public ::testing::Test {
 protected:
  int made = 0;
  notedkeys* inner = nullptr;
  std::vector<std::string> log;
  // The factory runs inside the wrapper: made counts how often it was asked, and inner lets the
  // test press keys straight on the backend it returned.
  firstusehotkeys keys{[this] {
    ++made;
    auto backend = std::make_unique<notedkeys>(log);
    inner = backend.get();
    return backend;
  }};
};

TEST_F(firstusehotkeystest, thebackendismadeatthefirstgrabandhearsthehandlersetbefore) {
  std::vector<int> presses;
  keys.onpress([&](int id) { presses.push_back(id); });
  // A release before any grab reaches no backend, so the log stays empty and nothing is made.
  keys.release(1);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(keys.made(), nullptr);

  EXPECT_EQ(keys.grab(1, hotkeykey::f6), hotkeygrab::registered);
  EXPECT_EQ(keys.grab(1, hotkeykey::f7), hotkeygrab::registered);
  keys.release(1);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(keys.made(), inner);
  // Both grabs and the later release reach the one backend, with no release of id 1 between the
  // two grabs.
  EXPECT_EQ(log, (std::vector<std::string>{"grab 1", "grab 1", "release 1"}));
  ASSERT_TRUE(inner->pressed);
  inner->pressed(1);
  EXPECT_EQ(presses, (std::vector<int>{1}));

  // A handler set later replaces the first on the made backend.
  keys.onpress([&](int id) { presses.push_back(id + 10); });
  inner->pressed(1);
  EXPECT_EQ(presses, (std::vector<int>{1, 11}));
}

TEST(firstusehotkeys, abackendthatcannotbemadeleavesthehotkeyunsupported) {
  int asked = 0;
  firstusehotkeys keys([&]() -> std::unique_ptr<globalhotkeys> {
    ++asked;
    return nullptr;
  });
  keys.onpress([](int) {});
  EXPECT_EQ(keys.grab(1, hotkeykey::f6), hotkeygrab::unsupported);
  EXPECT_EQ(keys.grab(1, hotkeykey::f6), hotkeygrab::unsupported);
  keys.release(1);
  EXPECT_EQ(asked, 1);  // asked once: a desktop without hotkeys does not gain them
  EXPECT_EQ(keys.made(), nullptr);
}

}  // namespace
}  // namespace quorvin
