/*
 * Helpers shared by the fuzz targets. A strict UTF-8 check decodes one sequence at a time and
 * refuses on the first bad byte. A splitter cuts the input into a fixed number of parts.
 */
#include "fuzzcheck.h"

namespace quorvin::fuzz {

bool validutf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A lead byte needs n continuation bytes after it, so fewer than n+1 bytes left means the
    // sequence is cut short.
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3f);
    }
    // Overlong three- and four-byte forms, surrogates and values above U+10FFFF are refused; lead
    // bytes 0xc0 and 0xc1 already exclude overlong two-byte forms.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

std::vector<std::string> cut(std::string_view data, char sep, std::size_t count) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < count) {
    const auto at = data.find(sep);
    if (at == std::string_view::npos) break;
    parts.emplace_back(data.substr(0, at));
    data.remove_prefix(at + 1);
  }
  parts.emplace_back(data);
  // This pads the result with empty strings, so callers can index every part; for example cut("a",
  // '\n', 2) gives {"a", ""}.
  parts.resize(count);
  return parts;
}

}  // namespace quorvin::fuzz
