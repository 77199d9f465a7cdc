// totraditional: the output keeps the input's UTF-16 length, stays valid UTF-8 when the
// input is, and leaves text without simplified Chinese alone.
#include <algorithm>

#include "fuzzcheck.h"
#include "support/chinese.h"

using namespace quorvin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::asview(data, size);
  const std::string out = totraditional(in);
  FUZZ_CHECK(utf16length(out) == utf16length(in));
  if (fuzz::validutf8(in)) FUZZ_CHECK(fuzz::validutf8(out));
  if (std::all_of(in.begin(), in.end(), [](char c) { return (c & 0x80) == 0; }))
    FUZZ_CHECK(out == in);

  const std::string stripped = stripspaces(in);
  FUZZ_CHECK(stripped.find(' ') == std::string::npos);
  FUZZ_CHECK(stripped.size() ==
             in.size() - static_cast<std::size_t>(std::count(in.begin(), in.end(), ' ')));
  return 0;
}
