// The stand-in's form parser: names and values come out as valid UTF-8, "get" gives the
// first value of a name, and a body the client encodes reads back as its fields.
#include "fuzzcheck.h"
#include "standin/formfields.h"
#include "support/codepage.h"

using namespace quorvin;

namespace {
std::string encodeform(const std::string& bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(ch);
    } else {
      out += '%';
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const codepage gbk("GBK");
  const std::string_view in = fuzz::asview(data, size);

  const formfields f = formfields::parse(in, gbk);
  for (const auto& [name, value] : f.all()) {
    FUZZ_CHECK(fuzz::validutf8(name) && fuzz::validutf8(value));
    FUZZ_CHECK(f.has(name));
    for (const auto& [n2, v2] : f.all()) {
      if (n2 == name) {
        FUZZ_CHECK(f.get(name) == v2);
        break;
      }
    }
  }
  const std::string decoded = percentdecode(in);
  FUZZ_CHECK(decoded.size() <= in.size());

  // The input's halves as one field, encoded as the client does: it reads back whole.
  const std::string name = "f" + encodeform(gbk.encode(gbk.decode(in.substr(0, in.size() / 2))));
  const std::string value = gbk.decode(in.substr(in.size() / 2));
  const formfields one =
      formfields::parse("x=1&" + name + "=" + encodeform(gbk.encode(value)) + "&&", gbk);
  FUZZ_CHECK(one.all().size() == 2);
  const std::string expect = gbk.decode(gbk.encode(value));
  FUZZ_CHECK(one.all()[1].second == expect);
  FUZZ_CHECK(one.get("x") == "1");
  return 0;
}
