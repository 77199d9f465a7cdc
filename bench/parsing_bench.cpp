/*
 * Times inidocument::parse over a generated catalogue of 100 sections with 100 keyed lines each.
 * Every line carries the same fixed value, so only the section and key names vary between lines.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "support/ini.h"

namespace quorvin {
namespace {

// A catalogue of `areas` sections with `perarea` lines each, in the service's form.
std::string makecatalogue(int areas, int perarea) {
  std::string text;
  for (int a = 0; a < areas; ++a) {
    text += "[地区" + std::to_string(a) + "]\r\n";
    for (int l = 0; l < perarea; ++l) {
      text += "线路" + std::to_string(a) + "-" + std::to_string(l) +
              "=TVRJM0xqQXVNQzR4TWpNPQ==,95%,1,3\r\n";
    }
  }
  return text;
}

void BM_ini_parse_catalogue_10000_lines_in_100_areas(benchmark::State& state) {
  const std::string text = makecatalogue(100, 100);
  for (auto _ : state) {
    auto doc = inidocument::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  // Throughput counts the whole text per pass, section headers and CRLF endings included.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ini_parse_catalogue_10000_lines_in_100_areas);

}  // namespace
}  // namespace quorvin
