#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "session/windows.h"
#include "lines/catalogue.h"
#include "lines/linelist.h"
#include "service/digests.h"
#include "support/recordingview.h"
#include "support/virtualloop.h"

namespace quorvin {
namespace {

constexpr ctl vt1{"Tfrmmain", "vt1"};

// The main window's line controls on the recording view, with the demo configuration.
struct linesbench {
  linesbench()
      : cfg(loadconfig(defaultconfigpath())),
        reg(opensqlitestore(":memory:"), opensqlitestore(":memory:")),
        http(codepage(cfg.codepage)),
        ctx{s, cfg, reg, v, loop, http, machine},
        rows(v, vt1),
        catalogue(ctx, rows) {}

  buildconfig cfg;
  TSessionState s;
  recordingview v;
  virtualloop loop;
  registry reg;
  httpclient http;
  platformset machine;
  appcontext ctx;
  linelist rows;
  linecatalogue catalogue;
};

// A catalogue of `areas` sections with `perarea` lines each, as the service sends it.
std::string makecatalogue(const buildconfig& cfg, int areas, int perarea) {
  std::string text;
  for (int a = 0; a < areas; ++a) {
    text += "[地区" + std::to_string(a) + "]\r\n";
    for (int l = 0; l < perarea; ++l) {
      const std::string address =
          "10." + std::to_string(a) + "." + std::to_string(l / 250) + "." + std::to_string(l % 250);
      text += "线路" + std::to_string(a) + "-" + std::to_string(l) + "=" +
              layeredencode(address, cfg.layerscheme2) + ",95%,1,3\r\n";
    }
  }
  return text;
}

// The catalogue text parsed and every one of its areas filled into the list, one after
// the other, as a user going through the area box would.
void BM_catalogue_parse_and_fill_10000_lines_in_100_areas(benchmark::State& state) {
  linesbench b;
  const std::string text = makecatalogue(b.cfg, 100, 100);
  for (auto _ : state) {
    loadlines(b.s, text);
    b.catalogue.restoreselection();
    for (int area = 0; area < 100; ++area) {
      b.v.setselected({"Tfrmmain", "AreaTxt2"}, area);
      b.catalogue.AreaTxt2Change();
    }
    benchmark::DoNotOptimize(b.rows.count());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_catalogue_parse_and_fill_10000_lines_in_100_areas)->Unit(benchmark::kMillisecond);

// One area of 10,000 lines filled into the list.
void BM_catalogue_fill_one_area_of_10000_lines(benchmark::State& state) {
  linesbench b;
  loadlines(b.s, makecatalogue(b.cfg, 1, 10000));
  b.catalogue.restoreselection();
  for (auto _ : state) {
    b.catalogue.fillselectedarea();
    benchmark::DoNotOptimize(b.rows.count());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_catalogue_fill_one_area_of_10000_lines)->Unit(benchmark::kMillisecond);

// The re-sort of a running batch test: 10,000 rows with measured, failed and unmeasured
// delays sorted by delay and handed to the view; each pass flips the direction, so every
// sort moves the rows.
void BM_linelist_sort_10000_rows_by_delay(benchmark::State& state) {
  linesbench b;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delay(0, 500);
  b.rows.clear();
  for (int i = 0; i < 10000; ++i) {
    ps row;
    row.name = "线路-" + std::to_string(i);
    const int d = delay(random);
    row.delay = d < 20 ? "NA" : d < 40 ? "禁ping" : std::to_string(d);
    b.rows.append(row);
  }
  b.rows.show();
  bool up = true;
  for (auto _ : state) {
    b.rows.setsort(linelist::delaycolumn, up);
    b.rows.sort();
    up = !up;
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_linelist_sort_10000_rows_by_delay)->Unit(benchmark::kMillisecond);

// The same rows sorted by name, compared as UTF-16 text.
void BM_linelist_sort_10000_rows_by_name(benchmark::State& state) {
  linesbench b;
  std::mt19937 random(11);
  b.rows.clear();
  for (int i = 0; i < 10000; ++i) {
    ps row;
    row.name = "线路-" + std::to_string(random() % 100000);
    b.rows.append(row);
  }
  b.rows.show();
  bool up = true;
  for (auto _ : state) {
    b.rows.setsort(linelist::namecolumn, up);
    b.rows.sort();
    up = !up;
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_linelist_sort_10000_rows_by_name)->Unit(benchmark::kMillisecond);

// One result written into its row of 10,000 and handed to the view.
void BM_linelist_apply_one_delay_in_10000_rows(benchmark::State& state) {
  linesbench b;
  b.rows.clear();
  for (int i = 0; i < 10000; ++i) {
    ps row;
    row.name = "线路-" + std::to_string(i);
    b.rows.append(row);
  }
  b.rows.show();
  int i = 0;
  for (auto _ : state) {
    b.rows.applydelay(b.rows.at(i), std::to_string(i % 400), false);
    i = (i + 1) % 10000;
  }
}
BENCHMARK(BM_linelist_apply_one_delay_in_10000_rows);

}  // namespace
}  // namespace quorvin
