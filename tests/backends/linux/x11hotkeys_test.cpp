/*
 * Tests x11hotkeys against a real Xvfb server, with key strokes typed by xdotool. Each test first
 * grabs F12 under a marker id. pressesof then types the keys under test followed by F12, pumps the
 * loop until the marker's press arrives, and keeps only the presses that came before it.
 * otherclient is a second xcb connection that holds or releases grabs on the same root window, so
 * a test can see what x11hotkeys left grabbed on the server.
 */
#include "backends/linux/x11hotkeys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/xdisplay.h"
#include "support/virtualloop.h"

namespace quorvin {
namespace {

using testing::onpath;
using testing::xdotool;
using testing::xvfb;

// Another X client on the same display.
class otherclient {
 public:
  explicit otherclient(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~otherclient() { xcb_disconnect(conn_); }
  otherclient(const otherclient&) = delete;
  otherclient& operator=(const otherclient&) = delete;

  // Fetches the keyboard mapping for the whole keycode range and checks only the first keysym of
  // each keycode. Gives the lowest matching keycode, or 0 when no keycode maps to `sym`.
  xcb_keycode_t keycodeof(xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        conn_,
        xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr);
    xcb_keycode_t found = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    for (int i = 0; i < count && found == 0; ++i)
      if (syms[i * reply->keysyms_per_keycode] == sym)
        found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
    // xcb allocates replies with malloc, so free releases them.
    std::free(reply);
    return found;
  }
  // Whether grabbing `code` with exactly `mask` succeeds.
  bool grab(xcb_keycode_t code, std::uint16_t mask) {
    // xcb_request_check waits for the server's answer, so the result reflects the grab as the
    // server sees it. X reports an error when another client already holds the same key and
    // modifier combination.
    auto* error =
        xcb_request_check(conn_, xcb_grab_key_checked(conn_, 0, root_, mask, code,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return error == nullptr;
  }
  void ungrab(xcb_keycode_t code, std::uint16_t mask) {
    // Any error is dropped. The check only makes the ungrab complete before this returns.
    std::free(xcb_request_check(conn_, xcb_ungrab_key_checked(conn_, code, root_, mask)));
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_;
};

// Keysym looked up to find the keycode the other client holds before x11hotkeys is asked for
// hotkeykey::f7.
constexpr xcb_keysym_t f7sym = 0xffc4;
constexpr int markerid = 99;  // F12, pressed after each case

class x11hotkeystest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without these tools the fixture skips rather than fails.
    if (!onpath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!onpath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    server = std::make_unique<xvfb>();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    // The hotkeys connect to the Xvfb display, and their presses are handed out through `loop`.
    keys = std::make_unique<x11hotkeys>(loop, server->display());
    ASSERT_TRUE(keys->connected());
    keys->onpress([this](int id) { presses.push_back(id); });
    ASSERT_EQ(keys->grab(markerid, hotkeykey::f12), hotkeygrab::registered);
  }
  void TearDown() override {
    // The hotkeys are destroyed before the server so that they disconnect while the display still
    // exists.
    keys.reset();
    server.reset();
  }

  // Types `keys` and then the marker, and gives the presses that came before the
  // marker's: X delivers one client's events in order, so nothing of `typed` comes later.
  std::vector<int> pressesof(const std::string& typed) {
    presses.clear();
    EXPECT_TRUE(xdotool(server->display(), typed + " F12"));
    // Waits up to 20 s of real time, running the loop every 2 ms. If the marker never comes,
    // everything collected so far is returned.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::ranges::find(presses, markerid) == presses.end() &&
           std::chrono::steady_clock::now() < until) {
      loop.processevents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto marker = std::ranges::find(presses, markerid);
    EXPECT_NE(marker, presses.end()) << "the marker key never arrived";
    return {presses.begin(), marker};
  }

  virtualloop loop;
  std::unique_ptr<xvfb> server;
  std::unique_ptr<x11hotkeys> keys;
  std::vector<int> presses;
};

// Each lock is lit, F6 is typed once, and the lock is then put out again so the next case starts
// unlit. Exactly one press of id 1 must arrive each time.
TEST_F(x11hotkeystest, OnePressPerKeystrokeWhateverLockIsLit) {
  ASSERT_EQ(keys->grab(1, hotkeykey::f6), hotkeygrab::registered);
  struct lockcase {
    std::string name;
    std::string lock;  // the key that lights it, pressed again to put it out
  };
  for (const auto& c : std::vector<lockcase>{
           {"no lock", ""}, {"Num Lock", "Num_Lock"}, {"Caps Lock", "Caps_Lock"}}) {
    SCOPED_TRACE(c.name);
    if (!c.lock.empty()) {
      ASSERT_TRUE(xdotool(server->display(), c.lock));
    }
    EXPECT_EQ(pressesof("F6"), std::vector<int>{1});
    if (!c.lock.empty()) {
      ASSERT_TRUE(xdotool(server->display(), c.lock));
    }
  }
}

TEST_F(x11hotkeystest, AKeyNotHeldOrReleasedDeliversNothing) {
  ASSERT_EQ(keys->grab(1, hotkeykey::home), hotkeygrab::registered);
  // Neither F6 nor End is grabbed in this test, so typing them gives no press.
  EXPECT_EQ(pressesof("F6 End"), std::vector<int>{});
  EXPECT_EQ(pressesof("Home"), std::vector<int>{1});
  keys->release(1);
  EXPECT_EQ(pressesof("Home"), std::vector<int>{});
  // Releasing an id that no longer holds a key does nothing.
  keys->release(1);  // nothing held: no error
}

TEST_F(x11hotkeystest, AGrabUnderTheSameIdGivesTheOldKeyUp) {
  ASSERT_EQ(keys->grab(1, hotkeykey::f8), hotkeygrab::registered);
  ASSERT_EQ(keys->grab(1, hotkeykey::end), hotkeygrab::registered);
  // Only End, the later grab under id 1, still delivers. F8 typed first adds nothing.
  EXPECT_EQ(pressesof("F8 End"), std::vector<int>{1});
  // F8 is free on the server again.
  otherclient other(server->display());
  EXPECT_TRUE(other.grab(other.keycodeof(0xffc5), 0));
}

TEST_F(x11hotkeystest, AKeyAnotherClientHoldsIsTakenAndLeavesNothingGrabbed) {
  otherclient other(server->display());
  const xcb_keycode_t f7 = other.keycodeof(f7sym);
  ASSERT_NE(f7, 0);
  // The other client holds F7 with no modifiers before x11hotkeys tries it.
  ASSERT_TRUE(other.grab(f7, 0));

  // The grab is refused as taken, because the other client holds the unmodified combination.
  EXPECT_EQ(keys->grab(1, hotkeykey::f7), hotkeygrab::taken);
  // Our grabs with a lock lit were given up again: the other client gets them.
  EXPECT_TRUE(other.grab(f7, XCB_MOD_MASK_LOCK));
  other.ungrab(f7, XCB_MOD_MASK_LOCK);
  EXPECT_EQ(pressesof("F7"), std::vector<int>{});

  // Once the other client lets go, the same grab registers and F7 reaches id 1.
  other.ungrab(f7, 0);
  EXPECT_EQ(keys->grab(1, hotkeykey::f7), hotkeygrab::registered);
  EXPECT_EQ(pressesof("F7"), std::vector<int>{1});
}

TEST_F(x11hotkeystest, OneKeyIsNotHeldUnderTwoIds) {
  ASSERT_EQ(keys->grab(1, hotkeykey::f9), hotkeygrab::registered);
  // A second id asking for a key that is already held is refused, and the first id keeps the key.
  EXPECT_EQ(keys->grab(2, hotkeykey::f9), hotkeygrab::taken);
  EXPECT_EQ(pressesof("F9"), std::vector<int>{1});
}

TEST_F(x11hotkeystest, ALostDisplayFailsWithoutHarm) {
  // Stopping the server under a live connection must turn each later call into a failure, not a
  // crash.
  server->stop();
  EXPECT_EQ(keys->grab(1, hotkeykey::f6), hotkeygrab::failed);
  keys->release(markerid);
  EXPECT_FALSE(keys->connected());
}

TEST(x11hotkeys, NoDisplayFails) {
  virtualloop loop;
  // A display number no server listens on.
  x11hotkeys keys(loop, ":65000");
  EXPECT_FALSE(keys.connected());
  EXPECT_EQ(keys.grab(1, hotkeykey::f6), hotkeygrab::failed);
  keys.release(1);
}

}  // namespace
}  // namespace quorvin
