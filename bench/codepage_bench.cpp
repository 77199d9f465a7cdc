#include <benchmark/benchmark.h>

#include <string>

#include "support/codepage.h"

namespace quorvin {
namespace {

// `count` characters GBK cannot hold (an emoji each), with a letter between every ten.
std::string unencodable(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "😀";
    if (i % 10 == 9) text += 'a';
  }
  return text;
}

void BM_codepage_encode_unencodable(benchmark::State& state) {
  const codepage gbk("GBK");
  const std::string text = unencodable(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string bytes = gbk.encode(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_codepage_encode_unencodable)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The everyday case beside it: Chinese text the code page holds, so a change for the
// bad case shows here if it slows the good one.
void BM_codepage_encode_chinese(benchmark::State& state) {
  const codepage gbk("GBK");
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += "线路";
  for (auto _ : state) {
    std::string bytes = gbk.encode(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_codepage_encode_chinese)->Arg(100000)->Unit(benchmark::kMillisecond);

// Decoding an answer full of bytes the code page rejects takes the same restart path.
void BM_codepage_decode_invalid(benchmark::State& state) {
  const codepage gbk("GBK");
  std::string bytes;
  for (int i = 0; i < state.range(0); ++i) bytes += "\xFF";
  for (auto _ : state) {
    std::string text = gbk.decode(bytes);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_codepage_decode_invalid)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvin
