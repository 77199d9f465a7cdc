#include "platform/linux/linuxpinger.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/linux/icmpwire.h"

namespace quorvin {
namespace {

constexpr int maxdatasize = 65507;  // 65535 less the IP and ICMP headers
constexpr std::uint8_t echorequesttype = 8;
constexpr std::uint8_t echoreplytype = 0;
constexpr std::size_t tagsize = 8;
// The kernel's receive stamp is trusted only while it agrees with the monotonic clock;
// a step of the wall clock between send and reply would make it wrong.
constexpr auto stampslack = std::chrono::milliseconds(1);

using steadyclock = std::chrono::steady_clock;

std::chrono::nanoseconds sincewall(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

using icmpwire::checksum;
using icmpwire::get16;
using icmpwire::put16;

std::optional<in_addr> resolve(const std::string& host) {
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<in_addr> address;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      break;
    }
  }
  ::freeaddrinfo(found);
  return address;
}

class fdholder {
 public:
  explicit fdholder(int fd = -1) : fd_(fd) {}
  fdholder(const fdholder&) = delete;
  fdholder& operator=(const fdholder&) = delete;
  ~fdholder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Raw sockets see every echo reply of the machine; each pinger of the process takes its
// own identifier so they do not take each other's.
std::uint16_t newidentifier() {
  static std::atomic<std::uint16_t> next{static_cast<std::uint16_t>(std::random_device{}())};
  return next.fetch_add(1);
}

}  // namespace

struct linuxpinger::state {
  // One request waiting for its reply; lives on the caller's stack while registered.
  struct waiter {
    in_addr to{};
    std::array<std::uint8_t, tagsize> tag{};
    bool tagged = false;
    bool done = false;
    bool stamped = false;
    timespec stamp{};
    steadyclock::time_point arrived;
    int replybytes = 0;
    std::condition_variable cv;
  };

  sockettype kind = sockettype::raw;
  std::optional<fdholder> sock;
  std::string unavailable;  // why there is no socket
  fdholder stop{::eventfd(0, EFD_CLOEXEC)};
  std::uint16_t identifier = newidentifier();

  std::mutex m;
  std::unordered_map<std::uint16_t, waiter*> waiting;
  std::uint16_t nextseq = 0;
  std::mt19937_64 tags{std::random_device{}()};
  std::thread receiver;

  void receive();
  void take(const std::uint8_t* packet, std::size_t size, const sockaddr_in& from,
            const timespec* stamp, steadyclock::time_point arrived);
};

void linuxpinger::state::receive() {
  std::vector<std::uint8_t> buffer(65536);
  alignas(cmsghdr) std::array<char, 256> control{};
  for (;;) {
    std::array<pollfd, 2> fds{{{sock->get(), POLLIN, 0}, {stop.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // waiters run into their time-outs
    }
    if (fds[1].revents) return;
    for (;;) {
      sockaddr_in from{};
      iovec iov{buffer.data(), buffer.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      const ssize_t n = ::recvmsg(sock->get(), &msg, MSG_DONTWAIT);
      const auto arrived = steadyclock::now();
      if (n < 0) break;  // drained, or an error the socket has now cleared
      const timespec* stamp = nullptr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
          stamp = reinterpret_cast<const timespec*>(CMSG_DATA(c));
        }
      }
      take(buffer.data(), static_cast<std::size_t>(n), from, stamp, arrived);
    }
  }
}

void linuxpinger::state::take(const std::uint8_t* packet, std::size_t size, const sockaddr_in& from,
                              const timespec* stamp, steadyclock::time_point arrived) {
  if (kind == sockettype::raw) {  // raw sockets hand over the IP header too
    if (size < 20) return;
    const std::size_t header = (packet[0] & 0x0f) * 4u;
    if (header < 20 || header > size) return;
    packet += header;
    size -= header;
  }
  if (size < 8 || packet[0] != echoreplytype || packet[1] != 0) return;
  // A datagram socket gets only its own replies, with the identifier the kernel chose.
  if (kind == sockettype::raw && get16(packet + 4) != identifier) return;

  std::lock_guard lock(m);
  const auto found = waiting.find(get16(packet + 6));
  if (found == waiting.end()) return;
  waiter& w = *found->second;
  if (w.done || w.to.s_addr != from.sin_addr.s_addr) return;
  if (w.tagged && (size < 8 + tagsize || std::memcmp(packet + 8, w.tag.data(), tagsize) != 0)) {
    return;
  }
  w.done = true;
  w.arrived = arrived;
  w.replybytes = static_cast<int>(size - 8);
  if (stamp) {
    w.stamped = true;
    w.stamp = *stamp;
  }
  w.cv.notify_one();
}

int linuxpinger::opensocket(int type) {
  return ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
}

linuxpinger::linuxpinger(const socketopener& open) : s(std::make_unique<state>()) {
  if (s->stop.get() < 0) {
    throw platformerror(std::string("cannot make an event descriptor: ") + std::strerror(errno));
  }
  // The kernel admits a datagram socket only for groups in net.ipv4.ping_group_range.
  int fd = open(SOCK_DGRAM);
  if (fd >= 0) {
    s->kind = sockettype::datagram;
  } else {
    const std::string datagramerror = std::strerror(errno);
    fd = open(SOCK_RAW);
    if (fd < 0) {
      // The client runs on without delays; the batch test tells the user why.
      s->unavailable = "datagram: " + datagramerror + "; raw: " + std::strerror(errno);
      return;
    }
    s->kind = sockettype::raw;
  }
  s->sock.emplace(fd);
  const int on = 1;
  // Without receive stamps the monotonic clock measures; nothing else depends on them.
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  if (s->kind == sockettype::raw) {
    icmp_filter filter{};
    filter.data = ~(1u << echoreplytype);  // the bits of the types the kernel drops
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  s->receiver = std::thread([st = s.get()] { st->receive(); });
}

linuxpinger::~linuxpinger() {
  if (!s->receiver.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(s->stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  s->receiver.join();
}

linuxpinger::sockettype linuxpinger::kind() const {
  return s->kind;
}

echoresult linuxpinger::echo(const echorequest& request) {
  return measure(request).result;
}

std::string linuxpinger::unavailable() const {
  return s->unavailable;
}

echomeasure linuxpinger::measure(const echorequest& request) {
  echomeasure out;
  if (!s->sock || request.datasize < 0 || request.datasize > maxdatasize || request.ttl < 1 ||
      request.ttl > 255 || request.timeoutms <= 0) {
    out.result.what = echoresult::outcome::failed;
    return out;
  }
  const std::optional<in_addr> to = resolve(request.host);
  if (!to) {
    out.result.what = echoresult::outcome::unresolved;
    return out;
  }

  std::vector<std::uint8_t> packet(8 + static_cast<std::size_t>(request.datasize));
  for (std::size_t i = 8; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i);
  state::waiter w;
  w.to = *to;
  std::uint16_t seq = 0;
  {
    std::lock_guard lock(s->m);
    if (s->waiting.size() >= 65536) {
      out.result.what = echoresult::outcome::failed;
      return out;
    }
    do {
      seq = s->nextseq++;
    } while (s->waiting.count(seq));
    w.tagged = request.datasize >= static_cast<int>(tagsize);
    if (w.tagged) {
      const std::uint64_t tag = s->tags();
      std::memcpy(w.tag.data(), &tag, tagsize);
    }
    s->waiting.emplace(seq, &w);
  }
  packet[0] = echorequesttype;
  put16(packet.data() + 4, s->identifier);
  put16(packet.data() + 6, seq);
  if (w.tagged) std::memcpy(packet.data() + 8, w.tag.data(), tagsize);
  put16(packet.data() + 2, checksum(packet.data(), packet.size()));

  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_addr = *to;
  iovec iov{packet.data(), packet.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  msghdr msg{};
  msg.msg_name = &dest;
  msg.msg_namelen = sizeof dest;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  // The TTL goes with each packet: the socket is shared, so no socket option may carry it.
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_TTL;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  const int ttl = request.ttl;
  std::memcpy(CMSG_DATA(c), &ttl, sizeof ttl);

  timespec sentwall{};
  ::clock_gettime(CLOCK_REALTIME, &sentwall);
  const auto sent = steadyclock::now();
  ssize_t n = 0;
  do {
    n = ::sendmsg(s->sock->get(), &msg, 0);
  } while (n < 0 && errno == EINTR);

  std::unique_lock lock(s->m);
  if (n >= 0) {
    w.cv.wait_until(lock, sent + std::chrono::milliseconds(request.timeoutms),
                    [&w] { return w.done; });
  }
  s->waiting.erase(seq);
  lock.unlock();

  if (n < 0) {
    out.result.what = echoresult::outcome::failed;
    return out;
  }
  if (!w.done) {
    out.result.what = echoresult::outcome::timedout;
    return out;
  }
  std::chrono::nanoseconds rtt = w.arrived - sent;
  if (w.stamped) {
    const auto stamped = sincewall(w.stamp) - sincewall(sentwall);
    if (stamped.count() >= 0 && stamped <= rtt + stampslack) {
      rtt = stamped;
      out.kernelstamp = true;
    }
  }
  if (rtt > std::chrono::milliseconds(request.timeoutms)) {
    out.result.what = echoresult::outcome::timedout;
    out.kernelstamp = false;
    return out;
  }
  out.rtt = rtt;
  out.replybytes = w.replybytes;
  out.result.what = echoresult::outcome::replied;
  out.result.rttms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(rtt).count());
  return out;
}

}  // namespace quorvin
