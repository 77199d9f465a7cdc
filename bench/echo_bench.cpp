// The echo facility in the delay lab, beside Debian's fping on the same addresses: how far
// the measured round trips are from the lab's delays, and the CPU time each echo costs.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "delaylab/commands.h"
#include "delaylab/delaylab.h"
#include "kernel/linuxpinger.h"

namespace quorvin {
namespace {

const std::vector<labhost> benchhosts{{"198.18.2.1", 1},   {"198.18.2.2", 5},  {"198.18.2.3", 10},
                                      {"198.18.2.4", 20},  {"198.18.2.5", 30}, {"198.18.2.6", 60},
                                      {"198.18.2.7", 120}, {"198.18.2.8", 250}};
constexpr int rounds = 20;
const labhost immediatehost{"198.18.2.9", 0};
constexpr int immediaterounds = 500;

// Measured minus configured delay, in milliseconds.
class errortally {
 public:
  void add(double measuredms, int delayms) {
    const double e = measuredms - delayms;
    ++count_;
    sum_ += e;
    max_ = std::max(max_, e);
    min_ = std::min(min_, e);
  }
  void lose() { ++lost_; }
  int echoes() const { return count_ + lost_; }
  void report(benchmark::State& state, const std::string& prefix) const {
    state.counters[prefix + "err_mean_ms"] = count_ ? sum_ / count_ : 0.0;
    state.counters[prefix + "err_max_ms"] = count_ ? max_ : 0.0;
    state.counters[prefix + "err_min_ms"] = count_ ? min_ : 0.0;
    state.counters["lost"] = lost_;
  }

 private:
  int count_ = 0;
  int lost_ = 0;
  double sum_ = 0;
  double max_ = -std::numeric_limits<double>::infinity();
  double min_ = std::numeric_limits<double>::infinity();
};

std::chrono::nanoseconds cputime(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

clockid_t threadclock(std::thread& t) {
  clockid_t clock{};
  ::pthread_getcpuclockid(t.native_handle(), &clock);
  return clock;
}

double tous(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// One round sends to every address from a thread of its own, as the delay test's pool
// does, either 1 ms apart (as fping -i 1 does) or all at once, and waits for every answer.
// The pinger's CPU time is what the callers spend inside measure() plus what its receiver
// thread spends: the rest of the process less the lab's responder, this thread and the
// callers' time outside the calls.
void BM_linuxpinger_echo_error_and_cpu_in_delay_lab(benchmark::State& state,
                                                    linuxpinger::sockettype kind, bool paced) {
  if (const std::string why = delaylab::unavailable(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  delaylab lab(benchhosts, laboptions{kind == linuxpinger::sockettype::datagram});
  const auto here = lab.enter();
  linuxpinger pinger;
  if (pinger.kind() != kind) {
    state.SkipWithError("the lab did not give the socket kind asked for");
    return;
  }

  const std::size_t hosts = benchhosts.size();
  std::barrier sync(static_cast<std::ptrdiff_t>(hosts + 1));
  std::atomic<bool> done{false};
  std::vector<echomeasure> last(hosts);
  std::vector<std::chrono::nanoseconds> incall(hosts);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < hosts; ++i) {
    workers.emplace_back([&, i] {
      echorequest r;
      r.host = benchhosts[i].address;
      r.timeoutms = 1000;
      for (;;) {
        sync.arrive_and_wait();
        if (done) return;
        if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(i));
        const auto before = cputime(CLOCK_THREAD_CPUTIME_ID);
        last[i] = pinger.measure(r);
        incall[i] += cputime(CLOCK_THREAD_CPUTIME_ID) - before;
        sync.arrive_and_wait();
      }
    });
  }
  const auto workerscpu = [&] {
    std::chrono::nanoseconds sum{0};
    for (auto& w : workers) sum += cputime(threadclock(w));
    return sum;
  };

  errortally whole;
  errortally fine;
  const auto process0 = cputime(CLOCK_PROCESS_CPUTIME_ID);
  const auto responder0 = lab.respondercputime();
  const auto main0 = cputime(CLOCK_THREAD_CPUTIME_ID);
  const auto workers0 = workerscpu();
  for (auto _ : state) {
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    for (std::size_t i = 0; i < hosts; ++i) {
      const int delay = *benchhosts[i].delayms;
      if (!last[i].result.replied()) {
        whole.lose();
        fine.lose();
        continue;
      }
      whole.add(last[i].result.rttms, delay);
      fine.add(std::chrono::duration<double, std::milli>(last[i].rtt).count(), delay);
    }
  }
  const auto process = cputime(CLOCK_PROCESS_CPUTIME_ID) - process0;
  const auto responder = lab.respondercputime() - responder0;
  const auto mainthread = cputime(CLOCK_THREAD_CPUTIME_ID) - main0;
  const auto callers = workerscpu() - workers0;
  done = true;
  sync.arrive_and_wait();
  for (auto& w : workers) w.join();

  std::chrono::nanoseconds calls{0};
  for (const auto& c : incall) calls += c;
  const auto receiver = process - responder - mainthread - callers;
  const int echoes = whole.echoes();
  whole.report(state, "");
  fine.report(state, "fine_");
  state.counters["echoes"] = echoes;
  state.counters["cpu_us_per_echo"] = echoes ? tous(calls + receiver) / echoes : 0.0;
  state.counters["cpu_us_per_echo_with_harness"] =
      echoes ? tous(process - responder) / echoes : 0.0;
}
BENCHMARK_CAPTURE(BM_linuxpinger_echo_error_and_cpu_in_delay_lab, raw_socket_paced_1ms,
                  linuxpinger::sockettype::raw, true)
    ->Iterations(rounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_linuxpinger_echo_error_and_cpu_in_delay_lab, datagram_socket_paced_1ms,
                  linuxpinger::sockettype::datagram, true)
    ->Iterations(rounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_linuxpinger_echo_error_and_cpu_in_delay_lab, raw_socket_all_at_once,
                  linuxpinger::sockettype::raw, false)
    ->Iterations(rounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One echo every millisecond to an address that answers at once, from one thread: the
// cost of the path itself, beside fping -p 1 below.
void BM_linuxpinger_echo_cpu_immediate_reply_every_1ms(benchmark::State& state,
                                                       linuxpinger::sockettype kind) {
  if (const std::string why = delaylab::unavailable(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  delaylab lab({immediatehost}, laboptions{kind == linuxpinger::sockettype::datagram});
  const auto here = lab.enter();
  linuxpinger pinger;
  if (pinger.kind() != kind) {
    state.SkipWithError("the lab did not give the socket kind asked for");
    return;
  }
  echorequest r;
  r.host = immediatehost.address;
  r.timeoutms = 1000;

  errortally whole;
  errortally fine;
  std::chrono::nanoseconds calls{0};
  const auto process0 = cputime(CLOCK_PROCESS_CPUTIME_ID);
  const auto responder0 = lab.respondercputime();
  const auto main0 = cputime(CLOCK_THREAD_CPUTIME_ID);
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto before = cputime(CLOCK_THREAD_CPUTIME_ID);
    const echomeasure m = pinger.measure(r);
    calls += cputime(CLOCK_THREAD_CPUTIME_ID) - before;
    if (m.result.replied()) {
      whole.add(m.result.rttms, 0);
      fine.add(std::chrono::duration<double, std::milli>(m.rtt).count(), 0);
    } else {
      whole.lose();
      fine.lose();
    }
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
  }
  const auto process = cputime(CLOCK_PROCESS_CPUTIME_ID) - process0;
  const auto responder = lab.respondercputime() - responder0;
  const auto mainthread = cputime(CLOCK_THREAD_CPUTIME_ID) - main0;
  const auto receiver = process - responder - mainthread;
  const int echoes = whole.echoes();
  whole.report(state, "");
  fine.report(state, "fine_");
  state.counters["echoes"] = echoes;
  state.counters["cpu_us_per_echo"] = echoes ? tous(calls + receiver) / echoes : 0.0;
  state.counters["cpu_us_per_echo_with_harness"] =
      echoes ? tous(process - responder) / echoes : 0.0;
}
BENCHMARK_CAPTURE(BM_linuxpinger_echo_cpu_immediate_reply_every_1ms, raw_socket,
                  linuxpinger::sockettype::raw)
    ->Iterations(immediaterounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_linuxpinger_echo_cpu_immediate_reply_every_1ms, datagram_socket,
                  linuxpinger::sockettype::datagram)
    ->Iterations(immediaterounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// fping's -C lines: "ADDRESS : 30.4 - 30.3", one figure or "-" per round.
std::map<std::string, std::vector<std::string>> parsefping(const std::string& output) {
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string address, colon, figure;
    if (!(words >> address >> colon) || colon != ":") continue;
    std::vector<std::string> figures;
    while (words >> figure) figures.push_back(figure);
    lines[address] = figures;
  }
  return lines;
}

// One fping run in the lab, started by `ip netns exec`: `count` echoes to each host,
// `periodms` apart per host and at least 1 ms apart in all. Its CPU time is that of the
// whole run, start-up included; start_cpu_ms is what `ip netns exec ... fping -v` alone
// costs, so cpu_us_per_echo_after_start leaves that out.
void runfping(benchmark::State& state, const std::vector<labhost>& hosts, int count, int periodms) {
  if (const std::string why = delaylab::unavailable(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (findprogram("fping").empty()) {
    state.SkipWithError("fping is not installed");
    return;
  }
  delaylab lab(hosts);
  const std::vector<std::string> enter{"ip", "netns", "exec", lab.name()};
  std::vector<std::string> argv = enter;
  const std::vector<std::string> options{"fping", "-C", std::to_string(count),
                                         "-q",    "-p", std::to_string(periodms),
                                         "-i",    "1",  "-t",
                                         "1000",  "-b", "56",
                                         "-H",    "64"};
  argv.insert(argv.end(), options.begin(), options.end());
  for (const auto& h : hosts) argv.push_back(h.address);
  std::vector<std::string> startonly = enter;
  startonly.insert(startonly.end(), {"fping", "-v"});

  errortally tally;
  std::chrono::microseconds cpu{0};
  std::chrono::microseconds startcpu{0};
  for (auto _ : state) {
    const commandrun run = runcommand(argv, std::chrono::seconds(60));
    cpu += run.cputime;
    state.PauseTiming();
    startcpu += runcommand(startonly).cputime;
    state.ResumeTiming();
    const auto lines = parsefping(run.output);
    for (const auto& h : hosts) {
      const auto found = lines.find(h.address);
      if (found == lines.end() || found->second.size() != static_cast<std::size_t>(count)) {
        state.SkipWithError(("unexpected fping output: " + run.output).c_str());
        return;
      }
      for (const auto& figure : found->second) {
        if (figure == "-") {
          tally.lose();
        } else {
          tally.add(std::stod(figure), *h.delayms);
        }
      }
    }
  }
  tally.report(state, "");
  const int echoes = tally.echoes();
  state.counters["echoes"] = echoes;
  state.counters["cpu_us_per_echo"] = echoes ? tous(cpu) / echoes : 0.0;
  state.counters["start_cpu_ms"] =
      tous(startcpu) / 1000.0 / static_cast<double>(state.iterations());
  state.counters["cpu_us_per_echo_after_start"] = echoes ? tous(cpu - startcpu) / echoes : 0.0;
}

void BM_fping_echo_error_and_cpu_in_delay_lab(benchmark::State& state) {
  runfping(state, benchhosts, rounds, 300);
}
BENCHMARK(BM_fping_echo_error_and_cpu_in_delay_lab)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_fping_echo_cpu_immediate_reply_every_1ms(benchmark::State& state) {
  runfping(state, {immediatehost}, immediaterounds, 1);
}
BENCHMARK(BM_fping_echo_cpu_immediate_reply_every_1ms)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvin

namespace quorvin {
namespace {

// The delay test's pool at its ceiling: 40 requests in flight at once, each to an address
// of its own on loopback, round after round, beside fping sending the same bursts.
constexpr int inflight = 40;
constexpr int burstrounds = 100;

std::string loopbackaddress(int i) {
  return "127.0.0." + std::to_string(i + 1);
}

struct usage {
  std::chrono::nanoseconds cpu{0};
  long switches = 0;
  usage operator-(const usage& o) const { return {cpu - o.cpu, switches - o.switches}; }
  usage& operator+=(const usage& o) {
    cpu += o.cpu;
    switches += o.switches;
    return *this;
  }
};

// RUSAGE_SELF for the process, RUSAGE_THREAD for the calling thread.
usage usageof(int who) {
  rusage u{};
  ::getrusage(who, &u);
  const auto tons = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return {tons(u.ru_utime) + tons(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

// The round trips, in milliseconds: on loopback every one of them is the echo's error.
void reporterrors(benchmark::State& state, std::vector<double> rtts, int lost) {
  std::sort(rtts.begin(), rtts.end());
  const auto at = [&rtts](double q) {
    if (rtts.empty()) return 0.0;
    const auto i = static_cast<std::size_t>(q * static_cast<double>(rtts.size() - 1) + 0.5);
    return rtts[std::min(i, rtts.size() - 1)];
  };
  state.counters["err_p50_ms"] = at(0.5);
  state.counters["err_p99_ms"] = at(0.99);
  state.counters["err_max_ms"] = rtts.empty() ? 0.0 : rtts.back();
  state.counters["lost"] = lost;
}

// CPU and switches from getrusage. The pinger's share is the process's less what the
// harness spends: this thread, and the callers' time outside measure() (the barrier that
// starts each round together costs each caller two switches a round). The whole process's
// figures are reported beside it.
void BM_linuxpinger_40_in_flight_on_loopback(benchmark::State& state) {
  linuxpinger pinger;
  if (const std::string why = pinger.unavailable(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::barrier sync(inflight + 1);
  std::atomic<bool> done{false};
  std::vector<echomeasure> last(inflight);
  std::vector<usage> incall(inflight);
  std::vector<usage> whole(inflight);
  std::vector<std::thread> workers;
  for (int i = 0; i < inflight; ++i) {
    workers.emplace_back([&, i] {
      echorequest r;
      r.host = loopbackaddress(i);
      r.timeoutms = 1000;
      const auto k = static_cast<std::size_t>(i);
      const usage start = usageof(RUSAGE_THREAD);
      for (;;) {
        sync.arrive_and_wait();
        if (done) break;
        const usage before = usageof(RUSAGE_THREAD);
        last[k] = pinger.measure(r);
        incall[k] += usageof(RUSAGE_THREAD) - before;
        sync.arrive_and_wait();
      }
      whole[k] = usageof(RUSAGE_THREAD) - start;
    });
  }
  std::vector<double> rtts;
  int lost = 0;
  int sendstamps = 0;
  sync.arrive_and_wait();  // every caller has taken its starting figures
  const usage before = usageof(RUSAGE_SELF);
  const usage mainbefore = usageof(RUSAGE_THREAD);
  bool first = true;
  for (auto _ : state) {
    if (!first) sync.arrive_and_wait();
    first = false;
    sync.arrive_and_wait();
    for (const auto& m : last) {
      if (!m.result.replied()) {
        ++lost;
        continue;
      }
      sendstamps += m.sendstamp ? 1 : 0;
      rtts.push_back(std::chrono::duration<double, std::milli>(m.rtt).count());
    }
  }
  const usage mainthread = usageof(RUSAGE_THREAD) - mainbefore;
  done = true;
  sync.arrive_and_wait();
  for (auto& w : workers) w.join();
  const usage process = usageof(RUSAGE_SELF) - before;
  usage harness = mainthread;
  for (std::size_t k = 0; k < workers.size(); ++k) harness += whole[k] - incall[k];
  const usage own = process - harness;
  const double echoes = static_cast<double>(rtts.size()) + lost;
  reporterrors(state, rtts, lost);
  state.counters["echoes"] = echoes;
  state.counters["send_stamped"] = sendstamps;
  state.counters["cpu_us_per_echo"] = echoes ? tous(own.cpu) / echoes : 0.0;
  state.counters["switches"] = static_cast<double>(own.switches);
  state.counters["cpu_us_per_echo_with_harness"] = echoes ? tous(process.cpu) / echoes : 0.0;
  state.counters["switches_with_harness"] = static_cast<double>(process.switches);
}
BENCHMARK(BM_linuxpinger_40_in_flight_on_loopback)
    ->Iterations(burstrounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// fping -i 0 sends each round to the 40 addresses back to back, the rounds 1 ms apart.
// Its CPU and switches come from wait4, so they include its start-up.
void BM_fping_40_in_flight_on_loopback(benchmark::State& state) {
  if (findprogram("fping").empty()) {
    state.SkipWithError("fping is not installed");
    return;
  }
  std::vector<std::string> argv{
      "fping", "-C", std::to_string(burstrounds), "-q", "-i", "0", "-p", "1", "-t", "1000",
      "-b",    "56"};
  for (int i = 0; i < inflight; ++i) argv.push_back(loopbackaddress(i));
  std::vector<double> rtts;
  int lost = 0;
  std::chrono::microseconds cpu{0};
  long switches = 0;
  for (auto _ : state) {
    const commandrun run = runcommand(argv, std::chrono::seconds(60));
    cpu += run.cputime;
    switches += run.switches;
    const auto lines = parsefping(run.output);
    for (int i = 0; i < inflight; ++i) {
      const auto found = lines.find(loopbackaddress(i));
      if (found == lines.end() || found->second.size() != static_cast<std::size_t>(burstrounds)) {
        state.SkipWithError(("unexpected fping output: " + run.output).c_str());
        return;
      }
      for (const auto& figure : found->second) {
        if (figure == "-") {
          ++lost;
        } else {
          rtts.push_back(std::stod(figure));
        }
      }
    }
  }
  const double echoes = static_cast<double>(rtts.size()) + lost;
  reporterrors(state, rtts, lost);
  state.counters["echoes"] = echoes;
  state.counters["cpu_us_per_echo"] = echoes ? tous(cpu) / echoes : 0.0;
  state.counters["switches"] = static_cast<double>(switches);
}
BENCHMARK(BM_fping_40_in_flight_on_loopback)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The floor under the pinger's figure: the delay test's pool threads each block until their
// reply, so every echo costs one thread a futex wait and the receiver a futex wake. Here 40
// threads do only that, round after round, counted the same way as the pinger's callers (the
// barrier between rounds left out); fping, a single thread, pays none of it.
void BM_futex_wait_and_wake_of_40_blocked_callers(benchmark::State& state) {
  std::vector<std::atomic<std::uint32_t>> flags(inflight);
  std::barrier sync(inflight + 1);
  std::atomic<bool> done{false};
  std::vector<usage> incall(inflight);
  std::vector<std::thread> workers;
  for (int i = 0; i < inflight; ++i) {
    workers.emplace_back([&, i] {
      const auto k = static_cast<std::size_t>(i);
      for (;;) {
        sync.arrive_and_wait();
        if (done) break;
        const usage before = usageof(RUSAGE_THREAD);
        while (flags[k].load(std::memory_order_acquire) == 0) {
          ::syscall(SYS_futex, &flags[k], FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
        }
        flags[k].store(0, std::memory_order_relaxed);
        incall[k] += usageof(RUSAGE_THREAD) - before;
        sync.arrive_and_wait();
      }
    });
  }
  usage waker;
  std::int64_t wakes = 0;
  for (auto _ : state) {
    sync.arrive_and_wait();
    // Give the callers time to block, as they would while their echoes are out.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const usage before = usageof(RUSAGE_THREAD);
    for (auto& f : flags) {
      f.store(1, std::memory_order_release);
      ::syscall(SYS_futex, &f, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    waker += usageof(RUSAGE_THREAD) - before;
    wakes += inflight;
    sync.arrive_and_wait();
  }
  done = true;
  sync.arrive_and_wait();
  for (auto& w : workers) w.join();
  usage own = waker;
  for (const auto& u : incall) own += u;
  state.counters["cpu_us_per_echo"] = wakes ? tous(own.cpu) / static_cast<double>(wakes) : 0.0;
  state.counters["switches"] = static_cast<double>(own.switches);
}
BENCHMARK(BM_futex_wait_and_wake_of_40_blocked_callers)
    ->Iterations(burstrounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvin
