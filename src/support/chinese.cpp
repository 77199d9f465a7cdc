#include "support/chinese.h"

#include <MarisaDict.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

namespace quorvin {

namespace {

constexpr const char* dictionaryfile = "/usr/share/opencc/STCharacters.ocd2";

// Length in bytes of the well-formed UTF-8 character at the start of `text` (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when the first byte
// does not begin one.
std::size_t charlength(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3;
    if (b0 == 0xe0) low = 0xa0;
    if (b0 == 0xed) high = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4;
    if (b0 == 0xf0) low = 0x90;
    if (b0 == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < low || b1 > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 || b > 0xbf) return 0;
  }
  return length;
}

// A four-byte character lies outside the basic plane and takes a surrogate pair.
std::size_t units(std::size_t charbytes) {
  return charbytes == 4 ? 2 : 1;
}

struct fileclose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::shared_ptr<opencc::MarisaDict> loaddictionary() {
  std::unique_ptr<std::FILE, fileclose> file(std::fopen(dictionaryfile, "rb"));
  if (!file) {
    throw std::runtime_error(std::string("cannot open the Chinese character dictionary ") +
                             dictionaryfile);
  }
  try {
    auto dict = opencc::MarisaDict::NewFromFile(file.get());
    if (!dict) throw std::runtime_error("no dictionary");
    return dict;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot read the Chinese character dictionary ") +
                             dictionaryfile + ": " + e.what());
  }
}

// Loaded on first use; a failed load throws and is tried again on the next call.
const opencc::MarisaDict& dictionary() {
  static const std::shared_ptr<opencc::MarisaDict> dict = loaddictionary();
  return *dict;
}

}  // namespace

std::string totraditional(std::string_view utf8) {
  const opencc::MarisaDict& dict = dictionary();
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const std::size_t length = charlength(utf8);
    if (length == 0) {
      out.push_back(utf8.front());
      utf8.remove_prefix(1);
      continue;
    }
    const std::string_view source = utf8.substr(0, length);
    utf8.remove_prefix(length);
    const auto match = dict.Match(source.data(), source.size());
    if (match.IsNull()) {
      out.append(source);
      continue;
    }
    // Only a single character of the same UTF-16 length may replace the source.
    const std::string mapped = match.Get()->GetDefault();
    const std::size_t mappedlength = charlength(mapped);
    if (mappedlength != 0 && mappedlength == mapped.size() &&
        units(mappedlength) == units(length)) {
      out.append(mapped);
    } else {
      out.append(source);
    }
  }
  return out;
}

std::string stripspaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::size_t utf16length(std::string_view utf8) {
  std::size_t count = 0;
  while (!utf8.empty()) {
    const std::size_t length = charlength(utf8);
    count += length == 0 ? 1 : units(length);
    utf8.remove_prefix(length == 0 ? 1 : length);
  }
  return count;
}

}  // namespace quorvin
