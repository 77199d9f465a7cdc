#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace quorvin {

// The keys the change-line hotkey can be, pressed with no modifier key.
enum class hotkeykey { f6, f7, f8, f9, f10, f11, f12, home, end };

// The key of a hotkey name: "F6" to "F12", "HOME" or "END", exactly as written. Any
// other text names no key.
std::optional<hotkeykey> hotkeynamed(std::string_view name);

// What asking for a hotkey came to.
enum class hotkeygrab {
  registered,   // presses now arrive
  taken,        // another program holds the key
  unsupported,  // this desktop offers no global hotkey to its programs
  failed,       // anything else (no display, a refused request)
};

// Keys held for the client across the whole desktop, whichever window has the focus.
// Every call is made on the interface thread, and presses are delivered there too.
class globalhotkeys {
 public:
  virtual ~globalhotkeys() = default;
  // Holds `key` under `id`. An id that already holds a key gives it up first, so one id
  // never answers to two keys.
  virtual hotkeygrab grab(int id, hotkeykey key) = 0;
  // Gives up the key held under `id`; an id holding nothing is no error.
  virtual void release(int id) = 0;
  // `pressed(id)` runs on the interface thread for each press of a held key. Setting it
  // again replaces the handler.
  virtual void onpress(std::function<void(int)> pressed) = 0;
};

}  // namespace quorvin
