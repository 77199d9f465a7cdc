#include "delaylab/delaylab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <queue>
#include <thread>

#include "delaylab/commands.h"
#include "kernel/icmpwire.h"

namespace quorvin {
namespace {

constexpr const char* device = "qlab0";
constexpr const char* deviceaddress = "198.19.0.1";  // outside labnetwork, so never answered
constexpr const char* nameprefix = "quorvinlab-";
constexpr int maxdelayms = 600000;

std::string syserror(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Given to runlabcommand, labnamespace, scope and runinnetns as the function to fail with, so
// their failures surface as delaylaberror.
void fail(const std::string& why) {
  throw delaylaberror(why);
}

// Owns one file descriptor.
class fdholder {
 public:
  fdholder() = default;
  explicit fdholder(int fd) : fd_(fd) {}
  fdholder(fdholder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // Closes its own descriptor before taking the other's.
  fdholder& operator=(fdholder&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~fdholder() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::uint32_t parseaddress(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
    throw std::invalid_argument("not an IPv4 address: \"" + text + "\"");
  }
  // Host byte order, so that inlabnetwork can compare with a plain mask.
  return ntohl(a.s_addr);
}

bool inlabnetwork(std::uint32_t address) {
  return (address & 0xffff0000u) == 0xc6120000u;  // 198.18.0.0/16
}

using icmpwire::checksum;
using icmpwire::get16;
using icmpwire::put16;

// Reads four bytes as a big-endian value, the order IPv4 addresses use on the wire.
std::uint32_t get32(const std::uint8_t* at) {
  return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) |
         at[3];
}

void run(const std::vector<std::string>& argv) {
  runlabcommand(argv, fail);
}

struct reply {
  std::chrono::steady_clock::time_point due;
  std::vector<std::uint8_t> packet;
  // Used with std::greater, this puts the reply with the earliest due time on top of the queue.
  bool operator>(const reply& o) const { return due > o.due; }
};

}  // namespace

struct delaylab::state {
  std::optional<labnamespace> ns;  // first, so it goes last
  fdholder tun;
  fdholder stop;
  // Per address, either a delay in ms or nullopt to record requests without answering them. It is
  // filled only by the constructor before the responder starts, and the responder reads it without
  // m.
  std::map<std::uint32_t, std::optional<int>> delays;
  // Guards sightings only; seen reads them from other threads.
  mutable std::mutex m;
  std::map<std::uint32_t, labsighting> sightings;
  std::thread responder;
  clockid_t responderclock{};
  // The IP identification for replies, used only on the responder thread; it wraps from 65535 to
  // 0.
  std::uint16_t nextid = 1;

  ~state() {
    // Writing to the eventfd wakes ppoll, and the responder returns on it. The join comes before
    // tun closes so that the thread never touches a closed descriptor.
    if (responder.joinable()) {
      const std::uint64_t one = 1;
      if (::write(stop.get(), &one, sizeof one) < 0) std::perror("delaylab: stop responder");
      responder.join();
    }
    tun.reset();  // the device goes with its last descriptor
  }

  void respond();
  void handle(const std::uint8_t* packet, std::size_t size,
              std::chrono::steady_clock::time_point now,
              std::priority_queue<reply, std::vector<reply>, std::greater<>>& queue);
};

void delaylab::state::respond() {
  // Answers are due to the microsecond; the default slack would make them up to 50 µs late.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  std::priority_queue<reply, std::vector<reply>, std::greater<>> queue;
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    timespec wait{};
    timespec* timeout = nullptr;
    // Sleeps until the earliest reply is due, or with no timeout when none is queued. For example,
    // 1.5 s left gives tv_sec 1 and tv_nsec 500000000; an overdue reply gives zero, so ppoll
    // returns at once.
    if (!queue.empty()) {
      const auto left = std::max(queue.top().due - std::chrono::steady_clock::now(),
                                 std::chrono::steady_clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = ns / 1000000000;
      wait.tv_nsec = ns % 1000000000;
      timeout = &wait;
    }
    std::array<pollfd, 2> fds{{{tun.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}}};
    if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) {
      std::perror("delaylab: responder");
      return;
    }
    // Stopping takes priority, and replies still queued are dropped.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      // The descriptor is nonblocking, so this drains every waiting packet and ends when read
      // fails with EAGAIN.
      for (;;) {
        const ssize_t n = ::read(tun.get(), buffer.data(), buffer.size());
        if (n <= 0) break;
        handle(buffer.data(), static_cast<std::size_t>(n), std::chrono::steady_clock::now(), queue);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    // Sends every reply now due, earliest first.
    while (!queue.empty() && queue.top().due <= now) {
      const auto& r = queue.top();
      if (::write(tun.get(), r.packet.data(), r.packet.size()) < 0) std::perror("delaylab: answer");
      queue.pop();
    }
  }
}

void delaylab::state::handle(
    const std::uint8_t* packet, std::size_t size, std::chrono::steady_clock::time_point now,
    std::priority_queue<reply, std::vector<reply>, std::greater<>>& queue) {
  // Example: a ping with 56 data bytes starts with 0x45, which means a 20-byte header, and has a
  // total of 84, leaving 64 bytes of ICMP and 56 of data. The total must cover the header plus the
  // 8-byte ICMP header and must not exceed the bytes read.
  if (size < 20 || (packet[0] >> 4) != 4) return;
  const std::size_t headersize = (packet[0] & 0x0f) * 4u;
  const std::size_t total = get16(packet + 2);
  if (headersize < 20 || total < headersize + 8 || total > size) return;
  // The mask keeps the More Fragments flag and the offset, so Don't Fragment alone still passes.
  if ((get16(packet + 6) & 0x3fff) != 0) return;  // fragments are not reassembled here
  if (packet[9] != 1) return;                     // ICMP only
  const std::uint8_t* icmp = packet + headersize;
  const std::size_t icmpsize = total - headersize;
  if (icmp[0] != 8 || icmp[1] != 0) return;  // echo requests only

  const std::uint32_t to = get32(packet + 16);
  {
    std::lock_guard lock(m);
    // Every echo request is counted, even one to an address that is not configured or is never
    // answered.
    auto& s = sightings[to];
    ++s.requests;
    s.lastttl = packet[8];
    s.lastdatasize = static_cast<int>(icmpsize - 8);
  }
  const auto host = delays.find(to);
  // Unlisted addresses and hosts with no delay get no answer.
  if (host == delays.end() || !host->second) return;

  reply r;
  r.due = now + std::chrono::milliseconds(*host->second);
  // The buffer starts zero-filled, so the header checksum and unset fields are zero before
  // checksum runs. The reply always gets a 20-byte header without options, whatever the request
  // carried.
  r.packet.resize(20 + icmpsize);
  std::uint8_t* ip = r.packet.data();
  ip[0] = 0x45;
  put16(ip + 2, static_cast<std::uint16_t>(20 + icmpsize));
  put16(ip + 4, nextid++);
  ip[8] = 64;
  ip[9] = 1;
  std::memcpy(ip + 12, packet + 16, 4);  // from the address asked
  std::memcpy(ip + 16, packet + 12, 4);  // to the asker
  put16(ip + 10, checksum(ip, 20));
  std::uint8_t* answer = ip + 20;
  std::memcpy(answer, icmp, icmpsize);
  answer[0] = 0;  // echo reply
  // The checksum field must be zero while the checksum over the whole ICMP message is computed.
  put16(answer + 2, 0);
  put16(answer + 2, checksum(answer, icmpsize));
  queue.push(std::move(r));
}

// Returns the first unmet prerequisite as a message, or an empty string when all are met.
std::string delaylab::unavailable() {
  if (::geteuid() != 0) return "the delay lab needs root for network namespaces and TUN devices";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "the delay lab needs /dev/net/tun";
  if (findprogram("ip").empty()) return "the delay lab needs the ip program (iproute2)";
  const unsigned long long needed =
      (1ull << 12) | (1ull << 13) | (1ull << 21);  // NET_ADMIN, NET_RAW, SYS_ADMIN
  if (!haslabcapabilities(needed))
    return "the delay lab needs CAP_NET_ADMIN, CAP_NET_RAW and CAP_SYS_ADMIN";
  return {};
}

delaylab::delaylab(std::vector<labhost> hosts, laboptions options) : s(std::make_unique<state>()) {
  // Every host is checked before the privilege checks, so bad input throws invalid_argument even
  // without root. A repeated address keeps the later delay.
  for (const auto& h : hosts) {
    const std::uint32_t a = parseaddress(h.address);
    if (!inlabnetwork(a)) {
      throw std::invalid_argument(h.address + " is outside the lab's network " + labnetwork);
    }
    if (h.delayms && (*h.delayms < 0 || *h.delayms > maxdelayms)) {
      throw std::invalid_argument("delay of " + h.address +
                                  " out of range: " + std::to_string(*h.delayms) + " ms");
    }
    s->delays[a] = h.delayms;
  }
  if (const std::string why = unavailable(); !why.empty()) throw delaylaberror(why);

  s->ns.emplace(nameprefix, "delaylab", fail);
  // Written by ~state to wake and stop the responder.
  s->stop = fdholder(::eventfd(0, EFD_CLOEXEC));
  if (s->stop.get() < 0) throw delaylaberror(syserror("cannot make an event descriptor"));

  // The device and the sysctl belong to the namespace of the thread that makes them.
  runinside([this, &options] {
    fdholder tun(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (tun.get() < 0) throw delaylaberror(syserror("cannot open /dev/net/tun"));
    ifreq req{};
    // IFF_NO_PI makes reads start at the IP header, which is what handle expects.
    req.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(req.ifr_name, device, IFNAMSIZ - 1);
    if (::ioctl(tun.get(), TUNSETIFF, &req) != 0)
      throw delaylaberror(syserror("cannot make the TUN device"));
    s->tun = std::move(tun);
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    // "0 2147483647" lets every group open ICMP ping sockets in the namespace; "1 0" is an empty
    // range and lets none.
    range << (options.pingsockets ? "0 2147483647" : "1 0") << "\n";
    range.flush();
    if (!range) throw delaylaberror("cannot set the lab's ping_group_range");
  });
  run({"ip", "-n", s->ns->name(), "link", "set", "lo", "up"});
  run({"ip", "-n", s->ns->name(), "link", "set", device, "up"});
  run({"ip", "-n", s->ns->name(), "addr", "add", std::string(deviceaddress) + "/32", "dev",
       device});
  // With the /32 address and this route, pings to lab addresses go into the TUN device, and
  // replies addressed to deviceaddress come back in through it.
  run({"ip", "-n", s->ns->name(), "route", "add", labnetwork, "dev", device, "src", deviceaddress});
  // Started last, once the delays are fixed. The raw state pointer outlives the thread because
  // ~state joins it.
  s->responder = std::thread([st = s.get()] { st->respond(); });
  // If this throws, the destructor of s still stops and joins the thread that was just started.
  if (::pthread_getcpuclockid(s->responder.native_handle(), &s->responderclock) != 0) {
    throw delaylaberror("cannot read the responder's CPU clock");
  }
}

delaylab::~delaylab() = default;

const std::string& delaylab::name() const {
  return s->ns->name();
}

delaylab::scope delaylab::enter() const {
  return scope(s->ns->fd(), fail);
}

void delaylab::runinside(const std::function<void()>& work) const {
  runinnetns(s->ns->fd(), fail, work);
}

// An address never asked returns a default labsighting; text that is not IPv4 throws
// invalid_argument.
labsighting delaylab::seen(const std::string& address) const {
  const std::uint32_t a = parseaddress(address);
  std::lock_guard lock(s->m);
  const auto found = s->sightings.find(a);
  return found == s->sightings.end() ? labsighting{} : found->second;
}

std::chrono::nanoseconds delaylab::respondercputime() const {
  timespec t{};
  // Returns zero when the clock cannot be read.
  if (::clock_gettime(s->responderclock, &t) != 0) return {};
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace quorvin
