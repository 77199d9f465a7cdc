/*
 * Maps the hotkey names the settings use to keys by a linear search of a fixed nine-entry table.
 */
#include "platform/hotkey.h"

#include <array>
#include <utility>

namespace quorvin {

std::optional<hotkeykey> hotkeynamed(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, hotkeykey>, 9> names{{
      {"F6", hotkeykey::f6},
      {"F7", hotkeykey::f7},
      {"F8", hotkeykey::f8},
      {"F9", hotkeykey::f9},
      {"F10", hotkeykey::f10},
      {"F11", hotkeykey::f11},
      {"F12", hotkeykey::f12},
      {"HOME", hotkeykey::home},
      {"END", hotkeykey::end},
  }};
  // Exact, case-sensitive comparison: "f6" or " F6" names no key.
  for (const auto& [text, key] : names)
    if (text == name) return key;
  return std::nullopt;
}

}  // namespace quorvin
