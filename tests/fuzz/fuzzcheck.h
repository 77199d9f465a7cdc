#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// A property that must hold for every input: a finding for libFuzzer when it does not.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace quorvin::fuzz {

inline std::string_view asview(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Well-formed UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool validutf8(std::string_view s);

// The input cut at `sep` into at most `count` parts, the last one taking the rest; parts
// that are missing are empty.
std::vector<std::string> cut(std::string_view data, char sep, std::size_t count);

}  // namespace quorvin::fuzz
