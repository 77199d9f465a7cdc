// The forward table in the route lab, beside iproute2's `ip -batch` on the same routes:
// writing and removing 2000 routes, and the route set's removal against a table of
// 200,000 routes. Needs root; elsewhere each benchmark says why it cannot run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delaylab/commands.h"
#include "kernel/linuxroutetable.h"
#include "netcfg/routing.h"
#include "routelab/routelab.h"
#include "support/config.h"
#include "support/recordingview.h"
#include "support/virtualloop.h"

namespace quorvin {
namespace {

constexpr int setsize = 2000;
constexpr int bigtable = 200000;

// One lab for the whole run: making one takes longer than the work measured.
routelab* lab() {
  static std::unique_ptr<routelab> made;
  // Set on the first call even when the lab cannot be made, so later calls return null at once
  // instead of trying again.
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (routelab::unavailable().empty()) made = std::make_unique<routelab>();
  }
  return made.get();
}

bool skipped(benchmark::State& state) {
  // Every benchmark calls this first; the helpers below use lab() without checking it for null.
  if (lab()) return false;
  state.SkipWithError(("no route lab: " + routelab::unavailable()).c_str());
  return true;
}

// The n-th network: 10.0.0.0/24, 10.0.1.0/24 ... up to 10.255.255.0/24, then 11.x.
std::uint32_t network(int n) {
  return ipv4fromhost(0x0a000000u + (static_cast<std::uint32_t>(n) << 8));
}

std::vector<ipforwardrow> rowsfor(int first, int count) {
  ipforwardrow model;
  {
    // Scoped so the lab is left again before the rows are built and returned.
    const auto here = lab()->enter();
    // The lab's first route is copied as the model, so every field not overwritten below comes
    // from a route the kernel accepted.
    model = linuxroutetable().forwardtable().value().front();
  }
  std::vector<ipforwardrow> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = first; i < first + count; ++i) {
    ipforwardrow r = model;
    r.dwForwardDest = network(i);
    r.dwForwardMask = ipv4value("255.255.255.0").value();
    r.dwForwardIfIndex = static_cast<std::uint32_t>(lab()->deviceindex());
    rows.push_back(r);
  }
  return rows;
}

void BM_routes_netlink_write_remove_2000(benchmark::State& state) {
  if (skipped(state)) return;
  const auto rows = rowsfor(0, setsize);
  const auto here = lab()->enter();
  linuxroutetable table;
  for (auto _ : state) {
    // Both calls return one code per row, 0 meaning accepted; each pass removes what it added, so
    // every pass starts from the same table.
    const auto added = table.createroutes(rows);
    const auto removed = table.deleteroutes(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (added[i] != 0 || removed[i] != 0) {
        state.SkipWithError("a route was refused");
        return;
      }
    }
  }
  state.counters["routes"] = setsize;
}
BENCHMARK(BM_routes_netlink_write_remove_2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_routes_ipbatch_write_remove_2000(benchmark::State& state) {
  if (skipped(state)) return;
  // The batch files are written once, outside the timed loop; each pass starts two ip processes,
  // so their start-up is in the timing.
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string add = dir + "/quorvin-routes-add.batch";
  const std::string del = dir + "/quorvin-routes-del.batch";
  {
    std::ofstream a(add), d(del);
    for (int i = 0; i < setsize; ++i) {
      const std::string net = ipv4text(network(i)) + "/24";
      a << "route add " << net << " via " << routelab::gateway << " dev " << routelab::device
        << "\n";
      d << "route del " << net << " via " << routelab::gateway << " dev " << routelab::device
        << "\n";
    }
  }
  for (auto _ : state) {
    const commandrun a = runcommand({"ip", "-n", lab()->name(), "-batch", add});
    const commandrun d = runcommand({"ip", "-n", lab()->name(), "-batch", del});
    if (a.exitcode != 0 || d.exitcode != 0) {
      state.SkipWithError(("ip -batch failed: " + a.output + d.output).c_str());
      // Break rather than return, so the batch files are still removed.
      break;
    }
  }
  std::filesystem::remove(add);
  std::filesystem::remove(del);
  state.counters["routes"] = setsize;
}
BENCHMARK(BM_routes_ipbatch_write_remove_2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The route set's removal in a table of 200,000 routes, 2000 of them the set's: the
// table is read whole, the set's rows removed, and (outside the measured time) put back.
class bigworld {
 public:
  // Members are built in declaration order: cfg before http, which reads its code page, and ctx
  // before set.
  bigworld()
      : cfg(loadconfig(defaultconfigpath())),
        reg(opensqlitestore(":memory:"), opensqlitestore(":memory:")),
        http(codepage(cfg.codepage)),
        ctx{s, cfg, reg, v, loop, http, machine},
        set(ctx) {
    // The route table is put in place after set is built; set is first used later, by delroutes in
    // the loop.
    machine.routes = std::make_unique<linuxroutetable>();
  }
  TSessionState s;
  buildconfig cfg;
  recordingview v;
  virtualloop loop;
  registry reg;
  httpclient http;
  platformset machine;
  appcontext ctx;
  routeset set;
};

void BM_delroutes_200000(benchmark::State& state) {
  if (skipped(state)) return;
  // Networks 0 to 1999 are the set's and 2000 onward the rest, so the two groups never share a
  // destination.
  const auto others = rowsfor(setsize, bigtable - setsize);
  const auto ours = rowsfor(0, setsize);
  const auto here = lab()->enter();
  linuxroutetable table;
  // The 198,000 other routes are written once, before any timing, and removed again after the
  // loop.
  for (int r : table.createroutes(others)) {
    if (r != 0) {
      state.SkipWithError("the big table could not be written");
      return;
    }
  }
  bigworld w;
  const std::string gateway = routelab::gateway;
  for (int i = 0; i < setsize; ++i) {
    // The set's list is filled with the same networks as ours, so delroutes has its 2000 routes to
    // find.
    w.set.routerlist()[static_cast<std::size_t>(i)] = {ipv4text(network(i)), "255.255.255.0",
                                                       gateway};
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Putting the set's routes back happens outside the timer, so only delroutes is measured.
    table.createroutes(ours);
    state.ResumeTiming();
    w.set.delroutes();
    if (w.set.lastdelete().asked != setsize || w.set.lastdelete().failed != 0) {
      state.SkipWithError("delroutes did not remove the set's routes");
      break;
    }
  }
  // Read after the last removal, so ours are absent; the counter adds them back to show the table
  // size each removal faced.
  rows = table.forwardtable().value().size();
  table.deleteroutes(others);
  state.counters["table_rows"] = static_cast<double>(rows + setsize);
}
BENCHMARK(BM_delroutes_200000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace quorvin
