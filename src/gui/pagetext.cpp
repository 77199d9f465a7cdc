/*
 * Turns fetched page bytes into text the way a browser picks a charset: a meta charset found in
 * the first 4096 bytes wins, then bytes that pass a strict UTF-8 check are kept unchanged, and the
 * caller's legacy code page takes the rest. declaredcharset and validutf8 feed decodepage, while
 * latin1bytes goes the other way, back from text decoded as Latin-1 to its bytes.
 */
#include "gui/pagetext.h"

#include <cctype>
#include <stdexcept>

namespace quorvin {

namespace {

// The cast to unsigned char matters because std::tolower on a negative char, which any byte of
// 0x80 or above is where char is signed, is undefined.
char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool tokenchar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
         c == '.';
}

}  // namespace

std::string declaredcharset(std::string_view bytes) {
  // Browsers look at the first kilobytes only; the meta tag belongs in the head.
  const std::string_view head = bytes.substr(0, 4096);
  // A lowercased copy lets "<META CHARSET=UTF-8>" match, so the name returned is lowercase too
  // ("utf-8").
  std::string folded(head.size(), '\0');
  for (std::size_t i = 0; i < head.size(); ++i) folded[i] = lower(head[i]);
  std::size_t at = 0;
  while ((at = folded.find("<meta", at)) != std::string::npos) {
    const std::size_t end = folded.find('>', at);
    // The tag runs from "<meta" up to the '>', or to the end of the head when no '>' follows.
    const std::string_view tag = std::string_view(folded).substr(
        at, end == std::string::npos ? std::string::npos : end - at);
    if (auto c = tag.find("charset"); c != std::string_view::npos) {
      // 7 is the length of "charset". Both `charset="utf-8"` and `content="text/html;
      // charset=gb2312"` work: the spaces, '=' and quotes are skipped, and the name ends at the
      // first non-token character, such as the closing quote.
      std::size_t i = c + 7;
      while (i < tag.size() &&
             (tag[i] == ' ' || tag[i] == '=' || tag[i] == '"' || tag[i] == '\'')) {
        ++i;
      }
      std::size_t j = i;
      while (j < tag.size() && tokenchar(tag[j])) ++j;
      // An empty value moves the search on to the next meta tag.
      if (j > i) return std::string(tag.substr(i, j - i));
    }
    // Skipping past "<meta" keeps find from matching the same tag again.
    at += 5;
  }
  return {};
}

bool validutf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    int more = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, min = 0x80, cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, min = 0x800, cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, min = 0x10000, cp = c & 0x07u;
    } else {
      return false;
    }
    // The lead byte and all `more` continuation bytes must lie inside the input, so E2 82 at the
    // very end is rejected.
    if (i + static_cast<std::size_t>(more) >= bytes.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto n = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3Fu);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, which is below 0x80. The range test
    // rejects surrogates such as ED A0 80 (0xD800).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

std::string decodepage(std::string_view bytes, const codepage& legacy) {
  if (const std::string declared = declaredcharset(bytes); !declared.empty()) {
    try {
      return codepage(declared).decode(bytes);
    } catch (const std::invalid_argument&) {
      // A charset iconv does not know: read the page as if it declared none.
    }
  }
  // Valid UTF-8 is returned as it is, without any conversion.
  if (validutf8(bytes)) return std::string(bytes);
  return legacy.decode(bytes);
}

std::string latin1bytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += cp < 0x100 ? static_cast<char>(cp) : '?';
      ++i;
    } else {
      // A longer sequence, a stray continuation byte, or a lead byte at the very end gives one
      // '?'. Any continuation bytes that follow are consumed, so a three-byte character yields a
      // single '?'.
      out += '?';
      while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

}  // namespace quorvin
