/*
 * Tests hotkeynamed, which maps exact key names to hotkeykey, and simhotkeys, the simulated
 * desktop's hotkeys. A grab ties an id to a key. press() only posts the delivery to the virtual
 * loop, so the press callback runs when the loop processes events. The tests cover releasing,
 * re-grabbing under the same id, keys held by another program, one key for one id, and
 * makeplatform("sim") handing out simhotkeys.
 */
#include "backends/sim/simhotkeys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backends/platform.h"
#include "standin/seed.h"
#include "support/virtualloop.h"

namespace quorvin {
namespace {

// Expected result for one name: a key, or nullopt when the name must be refused.
struct namecase {
  std::string name;
  std::optional<hotkeykey> key;
};

// Only the nine uppercase names are known: no lowercase or mixed case, no surrounding spaces,
// nothing outside F6 to F12, HOME and END.
TEST(hotkeynamed, NamesTheNineKeysExactlyAsWritten) {
  const std::vector<namecase> cases{
      {"F6", hotkeykey::f6},   {"F7", hotkeykey::f7},     {"F8", hotkeykey::f8},
      {"F9", hotkeykey::f9},   {"F10", hotkeykey::f10},   {"F11", hotkeykey::f11},
      {"F12", hotkeykey::f12}, {"HOME", hotkeykey::home}, {"END", hotkeykey::end},
      {"f6", std::nullopt},    {" F6", std::nullopt},     {"F6 ", std::nullopt},
      {"F13", std::nullopt},   {"F5", std::nullopt},      {"Home", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hotkeynamed(c.name), c.key) << '"' << c.name << '"';
}

// A sim desktop with its presses recorded as they reach the interface thread.
struct simdesk {
  virtualloop loop;
  simhotkeys keys{loop};
  std::vector<int> presses;

  simdesk() {
    // Every press delivered to the loop is recorded in order.
    keys.onpress([this](int id) { presses.push_back(id); });
  }
  // Presses `key` and lets the loop deliver what it will.
  std::vector<int> pressed(hotkeykey key) {
    // Clearing first means the result holds only what this one press delivered.
    presses.clear();
    keys.press(key);
    loop.processevents();
    return presses;
  }
};

TEST(simhotkeys, EachHeldKeyDeliversOnePressWithItsIdOnTheLoop) {
  for (const auto& name : {"F6", "F7", "F8", "F9", "F10", "F11", "F12", "HOME", "END"}) {
    // A fresh desk per key, so no earlier grab can interfere.
    simdesk d;
    const hotkeykey key = *hotkeynamed(name);
    ASSERT_EQ(d.keys.grab(7, key), hotkeygrab::registered) << name;
    d.keys.press(key);
    // The callback never runs inside press itself.
    EXPECT_TRUE(d.presses.empty()) << name << ": delivered before the loop ran";
    d.loop.processevents();
    EXPECT_EQ(d.presses, std::vector<int>{7}) << name;
  }
}

TEST(simhotkeys, AKeyNobodyHoldsDeliversNothing) {
  simdesk d;
  ASSERT_EQ(d.keys.grab(1, hotkeykey::f6), hotkeygrab::registered);
  EXPECT_TRUE(d.pressed(hotkeykey::f7).empty());
  // A press of a key nobody holds posts nothing to the loop.
  EXPECT_EQ(d.loop.pendingposts(), 0u);
}

TEST(simhotkeys, AReleasedKeyDeliversNothing) {
  simdesk d;
  ASSERT_EQ(d.keys.grab(1, hotkeykey::end), hotkeygrab::registered);
  d.keys.release(1);
  EXPECT_TRUE(d.pressed(hotkeykey::end).empty());
  d.keys.release(1);  // nothing held: no error
  // Releasing an id that never held a key does nothing.
  d.keys.release(42);
  EXPECT_EQ(d.keys.heldby(1), nullptr);
}

TEST(simhotkeys, AGrabUnderTheSameIdGivesTheOldKeyUp) {
  simdesk d;
  ASSERT_EQ(d.keys.grab(1, hotkeykey::f6), hotkeygrab::registered);
  ASSERT_EQ(d.keys.grab(1, hotkeykey::home), hotkeygrab::registered);
  // After id 1 moves to HOME, F6 delivers nothing.
  EXPECT_TRUE(d.pressed(hotkeykey::f6).empty());
  EXPECT_EQ(d.pressed(hotkeykey::home), std::vector<int>{1});
  // The freed key can be held again under another id.
  EXPECT_EQ(d.keys.grab(2, hotkeykey::f6), hotkeygrab::registered);
  EXPECT_EQ(d.pressed(hotkeykey::f6), std::vector<int>{2});
}

TEST(simhotkeys, AKeyHeldByAnotherProgramIsTaken) {
  simdesk d;
  // holdelsewhere marks the key as held by another program, and passing false frees it again.
  d.keys.holdelsewhere(hotkeykey::f9);
  EXPECT_EQ(d.keys.grab(1, hotkeykey::f9), hotkeygrab::taken);
  EXPECT_TRUE(d.pressed(hotkeykey::f9).empty());
  // A refused grab leaves the id holding no key.
  EXPECT_EQ(d.keys.heldby(1), nullptr);
  d.keys.holdelsewhere(hotkeykey::f9, false);
  EXPECT_EQ(d.keys.grab(1, hotkeykey::f9), hotkeygrab::registered);
  EXPECT_EQ(d.pressed(hotkeykey::f9), std::vector<int>{1});
}

TEST(simhotkeys, AFailedGrabStillGivesUpTheIdsOldKey) {
  simdesk d;
  ASSERT_EQ(d.keys.grab(1, hotkeykey::f6), hotkeygrab::registered);
  d.keys.holdelsewhere(hotkeykey::f8);
  // Even though the new grab is refused, id 1 has already given up F6.
  EXPECT_EQ(d.keys.grab(1, hotkeykey::f8), hotkeygrab::taken);
  EXPECT_TRUE(d.pressed(hotkeykey::f6).empty());
}

TEST(simhotkeys, OneKeyIsNotHeldUnderTwoIds) {
  simdesk d;
  ASSERT_EQ(d.keys.grab(1, hotkeykey::f10), hotkeygrab::registered);
  // A second id asking for a held key is refused, and the first id keeps it.
  EXPECT_EQ(d.keys.grab(2, hotkeykey::f10), hotkeygrab::taken);
  EXPECT_EQ(d.pressed(hotkeykey::f10), std::vector<int>{1});
}

TEST(simhotkeys, TheSimulatedMachineHoldsKeys) {
  virtualloop loop;
  const auto machine = makeplatform("sim", defaultseedpath(), loop);
  ASSERT_NE(machine->keys, nullptr);
  // The machine's hotkeys are the simulated type, so the test can press keys on it directly.
  auto* sim = dynamic_cast<simhotkeys*>(machine->keys.get());
  ASSERT_NE(sim, nullptr);
  std::vector<int> presses;
  machine->keys->onpress([&](int id) { presses.push_back(id); });
  ASSERT_EQ(machine->keys->grab(3, hotkeykey::f12), hotkeygrab::registered);
  sim->press(hotkeykey::f12);
  loop.processevents();
  EXPECT_EQ(presses, std::vector<int>{3});
}

}  // namespace
}  // namespace quorvin
