// The one-key change driven by real key events: the X11 hotkey on a private Xvfb, keys
// typed by xdotool, the change on the virtual-time loop as the application wires it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "automation/changeworld.h"
#include "backends/linux/x11hotkeys.h"
#include "common/xdisplay.h"

namespace quorvin {
namespace {

using testing::changeworld;
using testing::onpath;
using testing::xdotool;
using testing::xvfb;

constexpr int markerid = 99;

// The real X11 hotkeys with a marker key of the test's own: a press of the marker is
// counted and kept from the line change; every other press goes through.
class markedhotkeys : public globalhotkeys {
 public:
  markedhotkeys(eventloop& loop, const std::string& display) : inner_(loop, display) {}
  hotkeygrab grab(int id, hotkeykey key) override { return inner_.grab(id, key); }
  void release(int id) override { inner_.release(id); }
  void onpress(std::function<void(int)> pressed) override {
    inner_.onpress([this, pressed = std::move(pressed)](int id) {
      if (id == markerid) {
        ++markers;
      } else {
        pressed(id);
      }
    });
  }
  int markers = 0;

 private:
  x11hotkeys inner_;
};

class hotkeychangetest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onpath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!onpath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    server = std::make_unique<xvfb>();
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
    world = std::make_unique<changeworld>(
        std::vector<std::string>{"direct", "prefixed", "untyped"}, [this](eventloop& loop) {
          auto keys = std::make_unique<markedhotkeys>(loop, server->display());
          marked = keys.get();
          return keys;
        });
    ASSERT_EQ(world->change.SetHotKeyClick(hotkeykey::f6), hotkeygrab::registered);
    ASSERT_EQ(marked->grab(markerid, hotkeykey::f12), hotkeygrab::registered);
  }

  // Types `keys` and then the marker, and handles what the display sends until the
  // marker's press is in: X delivers one client's events in order, so every press of
  // `keys` has been handled by then.
  void type(const std::string& keys) {
    const int before = marked->markers;
    ASSERT_TRUE(xdotool(server->display(), keys + " F12"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (marked->markers == before && std::chrono::steady_clock::now() < until) {
      world->d.w.loop.processevents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(marked->markers, before) << "the marker key never arrived";
  }

  std::unique_ptr<xvfb> server;
  std::unique_ptr<changeworld> world;
  markedhotkeys* marked = nullptr;
};

TEST_F(hotkeychangetest, EachKeystrokeChangesToTheNextLineOnceWhateverLockIsLit) {
  auto& c = *world;
  c.d.w.s.shortcutkeycheck = "2";
  c.connectrow(0);
  struct lockcase {
    const char* name;
    const char* lock;  // the key that lights it, pressed again to put it out
    const char* line;  // dialled after the keystroke
  };
  for (const auto& k :
       {lockcase{"no lock", "", "prefixed"}, lockcase{"Num Lock", "Num_Lock", "untyped"},
        lockcase{"Caps Lock", "Caps_Lock", "direct"}}) {
    SCOPED_TRACE(k.name);
    const int dials = c.dials();
    if (*k.lock) {
      ASSERT_TRUE(xdotool(server->display(), k.lock));
    }
    type("F6");
    EXPECT_EQ(c.dials(), dials + 1);
    EXPECT_EQ(c.line(), k.line);
    EXPECT_EQ(c.warnings(), 0u) << "a second press reached the throttle";
    if (*k.lock) {
      ASSERT_TRUE(xdotool(server->display(), k.lock));
    }
    // Past the throttle before the next keystroke.
    c.d.w.loop.advance(30000);
  }
}

TEST_F(hotkeychangetest, AReleasedHotkeyChangesNothing) {
  auto& c = *world;
  c.d.w.s.shortcutkeycheck = "2";
  c.connectrow(0);
  c.change.releasehotkey();
  const int dials = c.dials();
  type("F6");
  EXPECT_EQ(c.dials(), dials);
  EXPECT_EQ(c.line(), "direct");
}

}  // namespace
}  // namespace quorvin
