// The configuration file: either a configerror naming the file, or a configuration whose
// every value has the documented form; a layer scheme reads back from its own text.
#include <algorithm>

#include "fuzzcheck.h"
#include "support/codepage.h"
#include "support/config.h"

using namespace quorvin;

namespace {
bool all(const std::string& s, bool (*ok)(char)) { return std::all_of(s.begin(), s.end(), ok); }
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }

void checkscheme(const layerscheme& scheme) {
  FUZZ_CHECK(!scheme.empty());
  FUZZ_CHECK(scheme.back().what == layerstep::kind::decode);
  FUZZ_CHECK(parselayerscheme(formatlayerscheme(scheme)) == scheme);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::asview(data, size));
  try {
    const buildconfig c = parseconfig(text, "fuzz.ini");
    FUZZ_CHECK(c.path == "fuzz.ini");
    FUZZ_CHECK(c.usersalt.size() == 4 && all(c.usersalt, lower));
    FUZZ_CHECK(c.passsalt.size() == 5 && all(c.passsalt, lower));
    FUZZ_CHECK(c.chainsalt1.size() == 7 && all(c.chainsalt1, lower));
    FUZZ_CHECK(c.chainsalt2.size() == 7 && all(c.chainsalt2, lower));
    FUZZ_CHECK(c.checksalt.size() == 3 && all(c.checksalt, digit));
    FUZZ_CHECK(c.ipcheckmark.size() == 32);
    FUZZ_CHECK(c.ipchecksep1.size() == 32 && all(c.ipchecksep1, hex));
    FUZZ_CHECK(c.ipchecksep2.size() == 32 && all(c.ipchecksep2, hex));
    FUZZ_CHECK(c.ipchecksep1.compare(0, 31, c.ipchecksep2, 0, 31) == 0);
    FUZZ_CHECK(c.ipchecksep1 != c.ipchecksep2);
    FUZZ_CHECK(c.limitcode.size() == 32 && all(c.limitcode, hex));
    for (const hostport* h : {&c.discovery, &c.fallback, &c.account, &c.banner}) {
      FUZZ_CHECK(h->port >= 1 && h->port <= 65535);
      FUZZ_CHECK(!h->host.empty());
    }
    checkscheme(c.layerscheme1);
    checkscheme(c.layerscheme2);
    // The code page it names can be opened.
    const codepage cp(c.codepage);
    (void)cp;
  } catch (const configerror& e) {
    FUZZ_CHECK(e.file() == "fuzz.ini");
    FUZZ_CHECK(e.line() >= 0);
  }

  // The first line as a scheme on its own.
  try {
    checkscheme(parselayerscheme(text.substr(0, text.find('\n'))));
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
