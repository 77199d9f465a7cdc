#include "support/settingnumber.h"

#include <charconv>

namespace quorvin {

std::optional<long long> settingnumber(std::string_view text) {
  long long v = 0;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a "-" of its own: "+-5" would pass for -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
  return v;
}

}  // namespace quorvin
