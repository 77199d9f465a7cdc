// The tunnel by policy in a route lab, beside iproute2's `ip -batch` doing the same:
// keeping 2,000 and 10,000 listed networks outside the tunnel (throw routes in the
// tunnel's table) and removing them again; and what link-up itself writes, the tunnel's
// default route and its rules. Needs root; elsewhere each benchmark says why it cannot run.
#include <net/if.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "delaylab/commands.h"
#include "kernel/tunnelpolicy.h"
#include "platform/routetable.h"
#include "routelab/routelab.h"

namespace quorvin {
namespace {

// One lab for the whole run, with a veth end standing for the tunnel's link.
routelab* lab() {
  static std::unique_ptr<routelab> made;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (routelab::unavailable().empty()) {
      made = std::make_unique<routelab>();
      for (const auto& args : std::vector<std::vector<std::string>>{
               {"link", "add", "qtun0", "type", "veth", "peer", "name", "qtun1"},
               {"link", "set", "qtun1", "up"},
               {"link", "set", "qtun0", "up"}}) {
        std::vector<std::string> argv{"ip", "-n", made->name()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (runcommand(argv).exitcode != 0) made.reset();
        if (!made) break;
      }
    }
  }
  return made.get();
}

bool skipped(benchmark::State& state) {
  if (lab()) return false;
  state.SkipWithError(("no route lab: " + routelab::unavailable()).c_str());
  return true;
}

// The n-th network: 10.0.0.0/24, 10.0.1.0/24 ...
std::vector<ipv4net> networks(int count) {
  std::vector<ipv4net> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    out.push_back({ipv4fromhost(0x0a000000u + (static_cast<std::uint32_t>(i) << 8)), 24});
  return out;
}

void BM_tunnel_netlink_bypass_remove(benchmark::State& state) {
  if (skipped(state)) return;
  const auto nets = networks(static_cast<int>(state.range(0)));
  const auto here = lab()->enter();
  tunnelpolicy policy;
  for (auto _ : state) {
    const auto added = policy.bypass(nets);
    const auto removed = policy.unbypass(nets);
    for (std::size_t i = 0; i < nets.size(); ++i) {
      if (added[i] != 0 || removed[i] != 0) {
        state.SkipWithError("a route was refused");
        return;
      }
    }
  }
  state.counters["networks"] = static_cast<double>(nets.size());
}
BENCHMARK(BM_tunnel_netlink_bypass_remove)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_tunnel_ipbatch_bypass_remove(benchmark::State& state) {
  if (skipped(state)) return;
  const auto nets = networks(static_cast<int>(state.range(0)));
  const tunnelplace place;
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string add = dir + "/quorvin-tunnel-add.batch";
  const std::string del = dir + "/quorvin-tunnel-del.batch";
  {
    std::ofstream a(add), d(del);
    for (const ipv4net& n : nets) {
      const std::string net = ipv4text(n.address) + "/" + std::to_string(n.prefix);
      a << "route add throw " << net << " table " << place.table << " proto "
        << static_cast<int>(place.protocol) << "\n";
      d << "route del throw " << net << " table " << place.table << "\n";
    }
  }
  for (auto _ : state) {
    const commandrun a = runcommand({"ip", "-n", lab()->name(), "-batch", add});
    const commandrun d = runcommand({"ip", "-n", lab()->name(), "-batch", del});
    if (a.exitcode != 0 || d.exitcode != 0) {
      state.SkipWithError(("ip -batch failed: " + a.output + d.output).c_str());
      break;
    }
  }
  std::filesystem::remove(add);
  std::filesystem::remove(del);
  state.counters["networks"] = static_cast<double>(nets.size());
}
BENCHMARK(BM_tunnel_ipbatch_bypass_remove)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the link-up report sets off: the tunnel's default route and its four rules (the
// listed networks were kept outside at the dial's start), and their removal.
void BM_tunnel_linkup_and_clear(benchmark::State& state) {
  if (skipped(state)) return;
  const auto here = lab()->enter();
  const unsigned index = ::if_nametoindex("qtun0");
  tunnelpolicy policy;
  for (auto _ : state) {
    if (policy.tunnel(index) != 0) {
      state.SkipWithError("the tunnel's routes were refused");
      return;
    }
    policy.clear();
  }
}
BENCHMARK(BM_tunnel_linkup_and_clear)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quorvin
