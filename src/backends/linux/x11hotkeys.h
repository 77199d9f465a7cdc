#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkey.h"
#include "support/eventloop.h"

struct xcb_connection_t;

namespace quorvin {

// Hotkeys of an X11 session: passive key grabs on the root window over a connection of
// our own, so no error handler of the toolkit's connection is disturbed. A key is
// grabbed with every combination of the Caps Lock, Num Lock and Scroll Lock modifiers,
// so a lit lock light does not hide the key. A reader thread hands each press of a held
// key to the interface thread through the loop.
class x11hotkeys : public globalhotkeys {
 public:
  // Connects to `display`, or to $DISPLAY when it is empty. Without a display the object
  // is still made and every grab answers `failed`.
  explicit x11hotkeys(eventloop& loop, const std::string& display = "");
  ~x11hotkeys() override;
  x11hotkeys(const x11hotkeys&) = delete;
  x11hotkeys& operator=(const x11hotkeys&) = delete;

  // A key held by another X client is `taken`, and none of its combinations stays
  // grabbed; a key held under another of our ids is `taken` as well.
  hotkeygrab grab(int id, hotkeykey key) override;
  void release(int id) override;
  void onpress(std::function<void(int)> pressed) override;

  // Whether the connection to the display stands.
  bool connected() const;

 private:
  struct grabbed {
    hotkeykey key;
    std::vector<std::uint8_t> keycodes;
    std::vector<std::uint16_t> masks;
  };
  struct shared;

  void readloop();
  void wake();
  // The key codes that give `keysym` with no modifier down.
  std::vector<std::uint8_t> keycodesof(std::uint32_t keysym);
  // Every combination of the lock modifiers this server has, none included.
  std::vector<std::uint16_t> lockcombinations();
  void ungrab(const grabbed& g);

  eventloop& loop_;
  xcb_connection_t* conn_ = nullptr;
  std::uint32_t root_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::shared_ptr<shared> shared_;
  std::thread reader_;
};

}  // namespace quorvin
