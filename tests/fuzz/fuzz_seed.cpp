// The stand-in's seed: a seederror naming the file and line, or a seed whose names
// survive the service's code page and whose numbers are in range.
#include "fuzzcheck.h"
#include "standin/seed.h"
#include "support/codepage.h"

using namespace quorvin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const codepage gbk("GBK");
  const std::string_view in = fuzz::asview(data, size);
  const std::chrono::sys_days today{std::chrono::days(20000)};
  auto survives = [](const std::string& s) { return gbk.decode(gbk.encode(s)) == s; };
  try {
    const serviceseed seed = parseseed(in, "seed.ini", today, gbk);
    FUZZ_CHECK(seed.path == "seed.ini");
    for (const auto& a : seed.areas) {
      FUZZ_CHECK(survives(a.name));
      for (const auto& l : a.lines) FUZZ_CHECK(survives(l.name));
    }
    for (const auto& r : seed.routes) FUZZ_CHECK(survives(r.name));
    for (const auto& a : seed.accounts) {
      FUZZ_CHECK(!a.name.empty());
      FUZZ_CHECK(a.computers >= 0);
      (void)formatday(a.expires);
    }
    for (const auto& c : seed.cards) FUZZ_CHECK(!c.id.empty());
  } catch (const seederror& e) {
    FUZZ_CHECK(e.file() == "seed.ini");
    FUZZ_CHECK(std::string_view(e.what()).find("seed.ini") != std::string_view::npos);
  }
  return 0;
}
