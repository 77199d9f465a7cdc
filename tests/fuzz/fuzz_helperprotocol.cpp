// The helper's request parser: a request it takes has tokens of the allowed set, each key
// once, and formats back to a line that parses to the same request; the percent coding
// is its own inverse.
#include <set>

#include "fuzzcheck.h"
#include "helperlink/helperprotocol.h"

using namespace quorvin;

namespace {
bool token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::asview(data, size);

  const helperparsed p = helperparse(in);
  if (p.request) {
    const helperrequest& r = *p.request;
    FUZZ_CHECK(token(r.verb));
    std::set<std::string> keys;
    for (const auto& [key, value] : r.fields) {
      FUZZ_CHECK(token(key));
      FUZZ_CHECK(keys.insert(key).second);
      FUZZ_CHECK(value.find('\0') == std::string::npos);
      FUZZ_CHECK(helperfield(r.fields, key) == &value);
    }
    const helperparsed again = helperparse(helperformat(r.verb, r.fields));
    FUZZ_CHECK(again.request.has_value());
    FUZZ_CHECK(again.request->verb == r.verb && again.request->fields == r.fields);
  } else {
    FUZZ_CHECK(token(p.refusal.code));
    FUZZ_CHECK(p.refusal.text.find('\n') == std::string::npos);
    FUZZ_CHECK(p.refusal.text.find('\r') == std::string::npos);
  }

  const std::string enc = helperencode(in);
  for (const char c : enc) FUZZ_CHECK(c > ' ' && c < 0x7f && c != '=');
  const auto dec = helperdecode(enc);
  FUZZ_CHECK(dec.has_value() && *dec == in);
  if (const auto raw = helperdecode(in)) FUZZ_CHECK(helperdecode(helperencode(*raw)) == raw);

  if (const auto n = helpernumber(in, 5, 100000)) {
    FUZZ_CHECK(*n >= 5 && *n <= 100000);
    FUZZ_CHECK(std::to_string(*n) == in);
  }
  if (helperifname(in)) {
    FUZZ_CHECK(!in.empty() && in.size() <= 15 && in != "." && in != "..");
    for (const char c : in) FUZZ_CHECK(c != '/' && c > ' ' && c < 0x7f);
  }
  return 0;
}
