// Code-page decoding and encoding: valid UTF-8 out of any bytes, output bounded by the
// input (so linear), ASCII through both ways unchanged.
#include <algorithm>

#include "fuzzcheck.h"
#include "support/codepage.h"

using namespace quorvin;

namespace {
const codepage& page(std::uint8_t which) {
  static const codepage gbk("GBK");
  static const codepage big5("BIG5");
  static const codepage latin("ISO-8859-1");
  switch (which % 3) {
    case 0: return gbk;
    case 1: return big5;
    default: return latin;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const codepage& cp = page(data[0]);
  const std::string_view in = fuzz::asview(data + 1, size - 1);

  const std::string decoded = cp.decode(in);
  FUZZ_CHECK(fuzz::validutf8(decoded));
  // Every byte gives at most one character of at most three bytes (U+FFFD included).
  FUZZ_CHECK(decoded.size() <= 3 * in.size());

  const std::string encoded = cp.encode(in);
  // A character of n UTF-8 bytes takes at most n bytes in these pages; "?" stands for
  // one that does not fit and for each invalid byte.
  FUZZ_CHECK(encoded.size() <= in.size());

  const bool ascii = std::all_of(in.begin(), in.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    FUZZ_CHECK(encoded == in);
    FUZZ_CHECK(decoded == in);
  }
  // What was encoded from valid UTF-8 decodes back without a replacement character.
  if (fuzz::validutf8(in)) {
    FUZZ_CHECK(cp.decode(encoded).find("\xef\xbf\xbd") == std::string::npos ||
               in.find("\xef\xbf\xbd") != std::string_view::npos);
  }
  return 0;
}
