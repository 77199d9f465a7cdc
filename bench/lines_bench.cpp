#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "lines/catalogue.h"
#include "lines/linelist.h"
#include "service/digests.h"
#include "session/windows.h"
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

// The peer: Qt's QSettings reading the same catalogue from an INI file and listing every
// value of every section. The file's time is moved before each pass, so QSettings reads
// and parses it again rather than answering from its cache.
void BM_qsettings_read_and_list_10000_lines_in_100_areas(benchmark::State& state) {
  linesbench b;
  const std::string text = makecatalogue(b.cfg, 100, 100);
  char folder[] = "/tmp/quorvin-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("cannot make a folder in /tmp");
    return;
  }
  const std::string path = std::string(folder) + "/lines.ini";
  std::ofstream(path, std::ios::binary) << text;
  const QString file = QString::fromStdString(path);
  std::int64_t values = 0;
  std::time_t stamp = std::time(nullptr) - 100000;
  for (auto _ : state) {
    state.PauseTiming();
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    ++stamp;
    state.ResumeTiming();
    QSettings settings(file, QSettings::IniFormat);
    for (const QString& group : settings.childGroups()) {
      settings.beginGroup(group);
      for (const QString& key : settings.childKeys()) {
        values += settings.value(key).toStringList().size();
      }
      settings.endGroup();
    }
  }
  benchmark::DoNotOptimize(values);
  std::filesystem::remove_all(folder);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_qsettings_read_and_list_10000_lines_in_100_areas)->Unit(benchmark::kMillisecond);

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

// Rows as a batch test leaves them: measured, failed and unmeasured delays, names with a
// number in them, in no order.
void fillrows(linesbench& b, int count) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delay(0, 500);
  b.rows.clear();
  for (int i = 0; i < count; ++i) {
    ps row;
    row.name = "线路-" + std::to_string(random() % 100000);
    const int d = delay(random);
    row.delay = d < 20 ? "NA" : d < 40 ? "禁ping" : std::to_string(d);
    b.rows.append(row);
  }
  b.rows.show();
}

// The re-sort of a running batch test: the rows sorted and handed to the view; each pass
// flips the direction, so every sort moves the rows.
void BM_linelist_sort(benchmark::State& state, int column) {
  linesbench b;
  const auto count = static_cast<int>(state.range(0));
  fillrows(b, count);
  bool up = true;
  for (auto _ : state) {
    b.rows.setsort(column, up);
    b.rows.sort();
    up = !up;
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK_CAPTURE(BM_linelist_sort, by_delay, linelist::delaycolumn)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_linelist_sort, by_name, linelist::namecolumn)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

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
