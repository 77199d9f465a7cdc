// A setting's number: exactly an optional sign and decimal digits that fit, checked
// against a plain reading of the rule.
#include <optional>

#include "fuzzcheck.h"
#include "support/settingnumber.h"

using namespace quorvin;

namespace {
std::optional<long long> reference(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // Accumulated as a negative number so that the lowest value fits.
  long long v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (v < (std::numeric_limits<long long>::min() + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  if (v == std::numeric_limits<long long>::min()) return std::nullopt;
  return -v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::asview(data, size);
  const auto got = settingnumber(in);
  const auto want = reference(in);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (got) FUZZ_CHECK(*got == *want);
  return 0;
}
