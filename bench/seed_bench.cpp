#include <benchmark/benchmark.h>

#include <string>

#include "service-sim/seed.h"
#include "support/codepage.h"

namespace quorvin {
namespace {

// The stand-in's seed with one area of `count` lines: every name is checked against the
// area's others without regard to case.
std::string largeseed(int count) {
  std::string text =
      "[service]\nversion = 12.5\nupdatemode = 1\ndownload = http://127.0.0.1:1/dl/new.exe\n"
      "directip = 10.9.8.7\n\n[area 大区]\n";
  for (int i = 0; i < count; ++i) {
    text += "线路-" + std::to_string(i) + " = 127.0." + std::to_string(i / 250) + "." +
            std::to_string(i % 250 + 1) + ", 95%, 1, 3\n";
  }
  return text;
}

void BM_seed_parse_one_area_of_20000_lines(benchmark::State& state) {
  const std::string text = largeseed(20000);
  const codepage legacy("GBK");
  const auto today = localday(std::chrono::system_clock::now());
  for (auto _ : state) {
    const serviceseed seed = parseseed(text, "large.ini", today, legacy);
    benchmark::DoNotOptimize(seed.areas.size());
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_seed_parse_one_area_of_20000_lines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvin
