/*
 * Keeps a map from id to held key and a set of keys that other programs hold; grab checks both.
 * press posts a call of the current handler to the loop for the first id holding the key.
 */
#include "backends/sim/simhotkeys.h"

#include <memory>

namespace quorvin {

simhotkeys::simhotkeys(eventloop& loop)
    : loop_(loop), pressed_(std::make_shared<std::function<void(int)>>()) {}

simhotkeys::~simhotkeys() {
  *pressed_ = nullptr;
}

hotkeygrab simhotkeys::grab(int id, hotkeykey key) {
  // The release comes first, so re-grabbing an id's own key succeeds, and a refused grab leaves
  // the id holding nothing.
  release(id);
  if (elsewhere_.contains(key)) return hotkeygrab::taken;
  for (const auto& [other, k] : held_)
    if (k == key) return hotkeygrab::taken;  // as a second grab of one key is refused
  held_[id] = key;
  return hotkeygrab::registered;
}

void simhotkeys::release(int id) {
  held_.erase(id);
}

void simhotkeys::onpress(std::function<void(int)> pressed) {
  *pressed_ = std::move(pressed);
}

void simhotkeys::press(hotkeykey key) {
  for (const auto& [id, k] : held_) {
    if (k != key) continue;
    // The handler is read when the post runs, through the shared pointer that the destructor
    // empties.
    loop_.post([handler = pressed_, id = id] {
      if (*handler) (*handler)(id);
    });
    return;
  }
}

void simhotkeys::holdelsewhere(hotkeykey key, bool held) {
  if (held)
    elsewhere_.insert(key);
  else
    elsewhere_.erase(key);
}

const hotkeykey* simhotkeys::heldby(int id) const {
  const auto it = held_.find(id);
  return it == held_.end() ? nullptr : &it->second;
}

}  // namespace quorvin
