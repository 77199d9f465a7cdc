#include <benchmark/benchmark.h>

#include <string>

#include "standin/seed.h"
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
    text += "线路-" + std::to_string(i) + " = 127." + std::to_string(i / 62500) + "." +
            std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1) + ", 95%, 1, 3\n";
  }
  return text;
}

// At several sizes, so the time per line shows the checks stay linear.
void BM_seed_parse_one_area(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string text = largeseed(count);
  const codepage legacy("GBK");
  const auto today = localday(std::chrono::system_clock::now());
  for (auto _ : state) {
    const serviceseed seed = parseseed(text, "large.ini", today, legacy);
    benchmark::DoNotOptimize(seed.areas.size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_seed_parse_one_area)
    ->ArgName("lines")
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvin
