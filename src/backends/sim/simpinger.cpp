/*
 * Answers simulated echo requests from the network's host table without any real I/O. isipv4text
 * decides whether an address with no host section still resolves, mix turns an address and its
 * per-host request count into a stable pseudo-random value, and answer derives the outcome from
 * that value. echo counts the request under the mutex, then blocks the worker on the loop's clock
 * for the round trip, or for the time-out when nothing comes back.
 */
#include "backends/sim/simpinger.h"

namespace quorvin {

namespace {

// A well-mixed 64-bit value of the address and the request number.
std::uint64_t mix(const std::string& address, std::uint64_t n, std::uint64_t salt) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the address
  for (unsigned char c : address) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::uint64_t z = h ^ (n * 0x9E3779B97F4A7C15ull) ^ salt;  // then splitmix64
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

bool isipv4text(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  // Loops to one past the end so the last part is read: "1.2.3." ends with an empty part and
  // fails, and "1.2.3.4.5" counts five parts and fails.
  while (i <= text.size()) {
    const std::size_t dot = text.find('.', i);
    const std::size_t end = dot == std::string::npos ? text.size() : dot;
    if (end == i || end - i > 3) return false;
    int v = 0;
    for (std::size_t k = i; k < end; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      v = v * 10 + (text[k] - '0');
    }
    if (v > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

simpinger::simpinger(simnetwork net, eventloop& loop) : net_(std::move(net)), loop_(loop) {}

echoresult simpinger::answer(const std::string& address, std::uint64_t n, int timeoutms) const {
  echoresult r;
  if (!isipv4text(address) && net_.hosts.count(address) == 0) {
    r.what = echoresult::outcome::unresolved;
    return r;
  }
  const simhost& h = net_.host(address);
  // Salt 1 draws the loss and salt 2 the jitter, so the two differ for one request; a loss of 0
  // never drops an echo and 100 always does.
  const bool lost = h.silent || static_cast<int>(mix(address, n, 1) % 100) < h.losspercent;
  int rtt = h.delayms;
  if (h.jitterms > 0) {
    // Draws a value in [0, 2·jitter] and shifts it down: a delay of 50 with jitter 10 gives 40 to
    // 60 ms.
    const auto span = static_cast<std::uint64_t>(2 * h.jitterms + 1);
    rtt += static_cast<int>(mix(address, n, 2) % span) - h.jitterms;
  }
  if (rtt < 0) rtt = 0;
  if (lost || rtt >= timeoutms) {
    r.what = echoresult::outcome::timedout;
    return r;
  }
  r.what = echoresult::outcome::replied;
  r.rttms = rtt;
  return r;
}

echoresult simpinger::echo(const echorequest& request) {
  std::uint64_t n = 0;
  {
    std::lock_guard lock(mutex_);
    // Counts every request, an unresolved one too, so the next echo to the same host uses the next
    // n.
    n = sent_[request.host]++;
  }
  const echoresult r = answer(request.host, n, request.timeoutms);
  switch (r.what) {
    case echoresult::outcome::replied:
      loop_.sleepworker(r.rttms);
      break;
    case echoresult::outcome::timedout:
      loop_.sleepworker(request.timeoutms);
      break;
    default:
      break;
  }
  return r;
}

}  // namespace quorvin
