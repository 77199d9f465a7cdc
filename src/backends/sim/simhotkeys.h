#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "platform/hotkey.h"
#include "support/eventloop.h"

namespace quorvin {

// The simulated desktop's hotkeys. A test or the demo presses keys with `press`; a press
// of a held key reaches the handler through the loop, as a real press would. A key held
// under one id is refused to another, as the real desktops allow one holder per key.
class simhotkeys : public globalhotkeys {
 public:
  explicit simhotkeys(eventloop& loop);
  // Presses still posted are dropped.
  ~simhotkeys() override;

  hotkeygrab grab(int id, hotkeykey key) override;
  void release(int id) override;
  void onpress(std::function<void(int)> pressed) override;

  // The user presses `key` somewhere on the desktop; nothing happens unless an id
  // holds it.
  void press(hotkeykey key);
  // Another program holds `key` (or lets it go), so a grab of it is refused.
  void holdelsewhere(hotkeykey key, bool held = true);
  // The key `id` holds, if any.
  const hotkeykey* heldby(int id) const;

 private:
  eventloop& loop_;
  std::map<int, hotkeykey> held_;
  std::set<hotkeykey> elsewhere_;
  // Shared with posted presses, so a handler replaced before the post runs is the one
  // that runs.
  std::shared_ptr<std::function<void(int)>> pressed_;
};

}  // namespace quorvin
