// The INI reader the catalogue, route list, configuration and seed go through: names and
// values trimmed, line numbers in order, lookups finding the first match without case.
#include "fuzzcheck.h"
#include "support/ini.h"

using namespace quorvin;

namespace {
bool trimmed(std::string_view s) {
  return s.empty() || (static_cast<unsigned char>(s.front()) > 32 &&
                       static_cast<unsigned char>(s.back()) > 32);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::asview(data, size);
  const inidocument doc = inidocument::parse(in);
  int last = 0;
  std::size_t lines = 1;
  for (const char c : in) lines += c == '\n';
  for (const auto& sec : doc.sections()) {
    FUZZ_CHECK(sec.line > last);
    last = sec.line;
    FUZZ_CHECK(trimmed(sec.name));
    // The first section of a name, letter case aside, is the one found.
    const auto* found = doc.find(sec.name);
    FUZZ_CHECK(found != nullptr && sametext_nocase(found->name, sec.name));
    FUZZ_CHECK(found <= &sec);
    for (const auto& e : sec.entries) {
      FUZZ_CHECK(e.line > last);
      last = e.line;
      FUZZ_CHECK(trimmed(e.name) && trimmed(e.value));
      FUZZ_CHECK(e.name.find('=') == std::string::npos);
      const auto* first = sec.find(e.name);
      FUZZ_CHECK(first != nullptr && first <= &e);
      if (found == &sec) {
        const auto value = doc.value(sec.name, e.name);
        FUZZ_CHECK(value.has_value() && *value == first->value);
      }
    }
  }
  FUZZ_CHECK(static_cast<std::size_t>(last) <= lines);
  FUZZ_CHECK(doc.sectionnames().size() == doc.sections().size());
  FUZZ_CHECK(doc.empty() == doc.sections().empty());
  for (const auto& [line, text] : doc.strays()) {
    FUZZ_CHECK(line >= 1 && static_cast<std::size_t>(line) <= lines);
    (void)text;
  }
  return 0;
}
