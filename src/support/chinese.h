#pragma once

#include <string>
#include <string_view>

namespace quorvin {

// Simplified to traditional Chinese, character by character through OpenCC's
// character dictionary (STCharacters). Where a mapping would change the UTF-16 length
// (a character of the basic plane mapping outside it, or the reverse), the input
// character is kept, so the output has exactly as many UTF-16 units as the input.
// Text other than simplified Chinese passes unchanged. Throws std::runtime_error when
// the dictionary cannot be loaded.
std::string totraditional(std::string_view utf8);

// The text with every space character (U+0020) removed; other white space stays.
std::string stripspaces(std::string_view text);

// Number of UTF-16 code units the UTF-8 text takes (invalid bytes count one each).
std::size_t utf16length(std::string_view utf8);

}  // namespace quorvin
