#include "kernel/linuxpinger.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <linux/net_tstamp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

#include "kernel/icmpwire.h"
#include "platform/platformerror.h"

namespace quorvin {
namespace {

constexpr int maxdatasize = 65507;  // 65535 less the IP and ICMP headers
constexpr std::uint8_t echorequesttype = 8;
constexpr std::uint8_t echoreplytype = 0;
constexpr std::size_t tagsize = 8;
// The kernel's receive stamp is trusted only while it agrees with the monotonic clock;
// a step of the wall clock between send and reply would make it wrong.
constexpr auto stampslack = std::chrono::milliseconds(1);
// SCM_TS_OPT_ID: a send's own identifier for its transmit stamp (Linux 6.13 and later;
// older headers lack it, older kernels refuse it with EINVAL).
constexpr int scmtsoptid = 81;

using steadyclock = std::chrono::steady_clock;

std::chrono::nanoseconds sincewall(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

using icmpwire::checksum;
using icmpwire::get16;
using icmpwire::put16;

std::optional<in_addr> resolve(const std::string& host) {
  if (host.empty()) return std::nullopt;
  // The list's addresses are dotted quads: no need for the resolver's work on each echo.
  in_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) return numeric;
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

// A one-shot wake-up for a caller waiting on its reply. A bare futex: the standard library's
// timed semaphore polls with sleeps and yields while it waits, which costs a caller several
// switches and most of an echo's CPU when forty wait at once.
class wakeflag {
 public:
  void set() {
    flag_.store(1, std::memory_order_release);
    // The waiter may be gone once the flag is seen; a wake at a reused address is only a
    // spurious one, which every wait below checks for.
    ::syscall(SYS_futex, &flag_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // Until set or the deadline: whether it was set.
  bool waituntil(steadyclock::time_point deadline) {
    const auto since = deadline.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    // steady_clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures by.
    const timespec at{static_cast<time_t>(secs.count()),
                      static_cast<long>(std::chrono::nanoseconds(since - secs).count())};
    while (flag_.load(std::memory_order_acquire) == 0) {
      if (::syscall(SYS_futex, &flag_, FUTEX_WAIT_BITSET_PRIVATE, 0, &at, nullptr,
                    FUTEX_BITSET_MATCH_ANY) < 0 &&
          errno == ETIMEDOUT) {
        return flag_.load(std::memory_order_acquire) != 0;
      }
    }
    return true;
  }
  void wait() {
    while (flag_.load(std::memory_order_acquire) == 0) {
      ::syscall(SYS_futex, &flag_, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
  }

 private:
  std::atomic<std::uint32_t> flag_{0};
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
  // Complete once the reply came and the sender has said when it went out; a failed
  // send completes it too. The caller is woken through `ready`, outside the lock.
  struct waiter {
    in_addr to{};
    std::array<std::uint8_t, tagsize> tag{};
    bool tagged = false;
    int ttl = 64;
    const std::vector<std::uint8_t>* packet = nullptr;
    std::uint64_t ticket = 0;  // tells this request from a later one with its number
    bool taken = false;        // the sender has copied the packet
    bool sent = false;
    bool sendfailed = false;
    bool replied = false;
    bool done = false;
    timespec sentbefore{};  // wall clock around the send call
    timespec sentafter{};
    steadyclock::time_point sentsteady;  // right after the send call
    bool txstamped = false;
    timespec txstamp{};
    bool stamped = false;
    timespec stamp{};
    steadyclock::time_point arrived;
    int replybytes = 0;
    wakeflag ready;
  };

  sockettype kind = sockettype::raw;
  std::optional<fdholder> sock;
  std::string unavailable;  // why there is no socket
  fdholder stop{::eventfd(0, EFD_CLOEXEC)};
  std::uint16_t identifier = newidentifier();
  // The kernel's transmit stamps, each carrying the sequence number the sender gave it;
  // off when the kernel takes no per-send identifier.
  std::atomic<bool> txstamps{false};

  std::mutex m;
  std::unordered_map<std::uint16_t, waiter*> waiting;
  std::vector<std::uint16_t> outbox;  // sequence numbers to send, in order
  std::condition_variable sendready;
  bool senderidle = false;
  bool stopping = false;
  std::uint16_t nextseq = 0;
  std::uint64_t nextticket = 0;
  std::mt19937_64 tags{std::random_device{}()};
  std::thread receiver;
  std::thread sender;

  void receive();
  void send();
  // Marks a waiter complete when it is; the caller wakes it after unlocking.
  static bool complete(waiter& w) {
    if (w.done || !(w.sendfailed || (w.sent && w.replied))) return false;
    w.done = true;
    return true;
  }
  void take(const std::uint8_t* packet, std::size_t size, const sockaddr_in& from,
            const timespec* stamp, steadyclock::time_point arrived, std::vector<waiter*>& wake);
  void readstamps();
};

// The sender takes every queued request at once and sends them one after the other;
// with kernel transmit stamps the whole batch goes in one call.
void linuxpinger::state::send() {
  constexpr std::size_t batchmax = 64;
  struct outgoing {
    std::uint16_t seq = 0;
    std::uint64_t ticket = 0;
    sockaddr_in dest{};
    std::vector<std::uint8_t> packet;
    alignas(cmsghdr)
        std::array<char, CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(std::uint32_t))> control{};
    iovec iov{};
  };
  std::vector<outgoing> batch(batchmax);
  std::array<mmsghdr, batchmax> msgs{};
  std::vector<std::uint16_t> queued;
  std::vector<waiter*> wake;
  std::vector<std::pair<timespec, timespec>> walls(batchmax);
  std::vector<steadyclock::time_point> steadies(batchmax);
  std::vector<int> results(batchmax);
  for (;;) {
    std::size_t count = 0;
    {
      std::unique_lock lock(m);
      senderidle = true;
      sendready.wait(lock, [this] { return stopping || !outbox.empty(); });
      senderidle = false;
      if (stopping) return;
      queued.clear();
      const std::size_t n = std::min(outbox.size(), batchmax);
      queued.assign(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(n));
      outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(n));
      // A request given up before its turn is gone from `waiting`; one queued twice
      // after its number came round again goes once.
      for (const std::uint16_t seq : queued) {
        const auto found = waiting.find(seq);
        if (found == waiting.end() || found->second->taken) continue;
        waiter& w = *found->second;
        w.taken = true;
        outgoing& o = batch[count++];
        o.seq = seq;
        o.ticket = w.ticket;
        o.dest = {};
        o.dest.sin_family = AF_INET;
        o.dest.sin_addr = w.to;
        o.packet.assign(w.packet->begin(), w.packet->end());
        o.iov = {o.packet.data(), o.packet.size()};
        msghdr& msg = msgs[count - 1].msg_hdr;
        msg = {};
        msg.msg_name = &o.dest;
        msg.msg_namelen = sizeof o.dest;
        msg.msg_iov = &o.iov;
        msg.msg_iovlen = 1;
        msg.msg_control = o.control.data();
        msg.msg_controllen = o.control.size();
        // The TTL goes with each packet: the socket is shared, so no socket option may
        // carry it. The transmit stamp's identifier is the sequence number.
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_TTL;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &w.ttl, sizeof(int));
        if (txstamps) {
          c = CMSG_NXTHDR(&msg, c);
          c->cmsg_level = SOL_SOCKET;
          c->cmsg_type = scmtsoptid;
          c->cmsg_len = CMSG_LEN(sizeof(std::uint32_t));
          const std::uint32_t id = seq;
          std::memcpy(CMSG_DATA(c), &id, sizeof id);
        } else {
          msg.msg_controllen = CMSG_SPACE(sizeof(int));
        }
      }
    }
    if (count == 0) continue;

    // Without kernel stamps each packet is timed on its own, right after its send.
    std::fill(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(count), 0);
    std::size_t done = 0;
    while (done < count) {
      timespec before{};
      ::clock_gettime(CLOCK_REALTIME, &before);
      const unsigned int want = txstamps ? static_cast<unsigned int>(count - done) : 1u;
      const int n = ::sendmmsg(sock->get(), &msgs[done], want, 0);
      timespec after{};
      ::clock_gettime(CLOCK_REALTIME, &after);
      const auto steady = steadyclock::now();
      if (n < 0) {
        if (errno == EINTR) continue;
        // A kernel without per-send stamp identifiers refuses the first one: its stamps
        // could not be told apart, so it makes none.
        if (errno == EINVAL && txstamps) {
          txstamps = false;
          const int none = 0;
          ::setsockopt(sock->get(), SOL_SOCKET, SO_TIMESTAMPING, &none, sizeof none);
          for (std::size_t k = done; k < count; ++k)
            msgs[k].msg_hdr.msg_controllen = CMSG_SPACE(sizeof(int));
          continue;
        }
        walls[done] = {before, after};
        steadies[done] = steady;
        results[done] = -1;
        ++done;
        continue;
      }
      for (int k = 0; k < n; ++k) {
        walls[done + static_cast<std::size_t>(k)] = {before, after};
        steadies[done + static_cast<std::size_t>(k)] = steady;
      }
      done += static_cast<std::size_t>(n);
    }

    wake.clear();
    {
      std::lock_guard lock(m);
      for (std::size_t k = 0; k < count; ++k) {
        const auto found = waiting.find(batch[k].seq);
        if (found == waiting.end() || found->second->ticket != batch[k].ticket) continue;
        waiter& w = *found->second;
        w.sentbefore = walls[k].first;
        w.sentafter = walls[k].second;
        w.sentsteady = steadies[k];
        if (results[k] < 0) {
          w.sendfailed = true;
        } else {
          w.sent = true;
        }
        if (complete(w)) wake.push_back(&w);
      }
    }
    for (waiter* w : wake) w->ready.set();
  }
}

// Many stamps at once: a burst of sends queues one per packet.
void linuxpinger::state::readstamps() {
  constexpr std::size_t batchmax = 64;
  struct alignas(cmsghdr) controlspace {
    std::array<char, 256> bytes;
  };
  std::array<std::array<std::uint8_t, 64>, batchmax> data{};
  std::array<controlspace, batchmax> control{};
  std::array<iovec, batchmax> iov{};
  std::array<mmsghdr, batchmax> msgs{};
  for (;;) {
    for (std::size_t k = 0; k < batchmax; ++k) {
      iov[k] = {data[k].data(), data[k].size()};
      msgs[k].msg_hdr = {};
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
      msgs[k].msg_hdr.msg_control = control[k].bytes.data();
      msgs[k].msg_hdr.msg_controllen = control[k].bytes.size();
    }
    const int n = ::recvmmsg(sock->get(), msgs.data(), batchmax, MSG_ERRQUEUE | MSG_DONTWAIT,
                             nullptr);
    if (n <= 0) return;
    std::lock_guard lock(m);
    for (int k = 0; k < n; ++k) {
      msghdr& msg = msgs[static_cast<std::size_t>(k)].msg_hdr;
      const timespec* stamp = nullptr;
      const sock_extended_err* err = nullptr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING &&
            c->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
          stamp = &reinterpret_cast<const scm_timestamping*>(CMSG_DATA(c))->ts[0];
        } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR &&
                   c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
          err = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        }
      }
      if (!stamp || !err || err->ee_origin != SO_EE_ORIGIN_TIMESTAMPING ||
          err->ee_info != SCM_TSTAMP_SND || err->ee_data > 0xffff) {
        continue;
      }
      const auto found = waiting.find(static_cast<std::uint16_t>(err->ee_data));
      if (found == waiting.end() || found->second->done) continue;
      found->second->txstamped = true;
      found->second->txstamp = *stamp;
    }
    if (static_cast<std::size_t>(n) < batchmax) return;
  }
}

void linuxpinger::state::receive() {
  constexpr std::size_t batchmax = 32;
  constexpr std::size_t slot = 65536;
  // Left uninitialised: only the pages replies are written to are ever touched.
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[batchmax * slot]);
  std::array<sockaddr_in, batchmax> from{};
  std::array<iovec, batchmax> iov{};
  std::array<mmsghdr, batchmax> msgs{};
  struct alignas(cmsghdr) controlspace {
    std::array<char, 256> bytes;
  };
  std::array<controlspace, batchmax> control{};
  std::vector<waiter*> wake;
  for (;;) {
    std::array<pollfd, 2> fds{{{sock->get(), POLLIN, 0}, {stop.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // waiters run into their time-outs
    }
    if (fds[1].revents) return;
    wake.clear();
    bool first = true;
    for (;;) {
      // Stamps the kernel queued with no reply yet (or before it stopped making them).
      if (!txstamps && first && (fds[0].revents & POLLERR)) readstamps();
      first = false;
      for (std::size_t k = 0; k < batchmax; ++k) {
        iov[k] = {buffer.get() + k * slot, slot};
        msgs[k].msg_hdr = {};
        msgs[k].msg_hdr.msg_name = &from[k];
        msgs[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
        msgs[k].msg_hdr.msg_control = control[k].bytes.data();
        msgs[k].msg_hdr.msg_controllen = control[k].bytes.size();
      }
      const int n = ::recvmmsg(sock->get(), msgs.data(), batchmax, MSG_DONTWAIT, nullptr);
      const auto arrived = steadyclock::now();
      // Transmit stamps after the replies: a request's stamp is queued before its reply can
      // come, so every reply just read finds its stamp in.
      if (txstamps) readstamps();
      if (n <= 0) break;
      std::lock_guard lock(m);
      for (int k = 0; k < n; ++k) {
        msghdr& msg = msgs[static_cast<std::size_t>(k)].msg_hdr;
        const timespec* stamp = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
              c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            stamp = reinterpret_cast<const timespec*>(CMSG_DATA(c));
          }
        }
        take(static_cast<const std::uint8_t*>(msg.msg_iov->iov_base),
             msgs[static_cast<std::size_t>(k)].msg_len, from[static_cast<std::size_t>(k)], stamp,
             arrived, wake);
      }
      // A short batch drained the socket; what comes next wakes the poll.
      if (static_cast<std::size_t>(n) < batchmax) break;
    }
    for (waiter* w : wake) w->ready.set();
  }
}

void linuxpinger::state::take(const std::uint8_t* packet, std::size_t size, const sockaddr_in& from,
                              const timespec* stamp, steadyclock::time_point arrived,
                              std::vector<waiter*>& wake) {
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

  const auto found = waiting.find(get16(packet + 6));
  if (found == waiting.end()) return;
  waiter& w = *found->second;
  if (w.replied || w.done || w.to.s_addr != from.sin_addr.s_addr) return;
  if (w.tagged && (size < 8 + tagsize || std::memcmp(packet + 8, w.tag.data(), tagsize) != 0)) {
    return;
  }
  w.replied = true;
  w.arrived = arrived;
  w.replybytes = static_cast<int>(size - 8);
  if (stamp) {
    w.stamped = true;
    w.stamp = *stamp;
  }
  if (complete(w)) wake.push_back(&w);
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
  // Transmit stamps come back on the error queue, without the packet, each with the
  // identifier its send gave it.
  const int txflags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                      SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
  s->txstamps = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &txflags, sizeof txflags) == 0;
  if (s->kind == sockettype::raw) {
    icmp_filter filter{};
    filter.data = ~(1u << echoreplytype);  // the bits of the types the kernel drops
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  s->receiver = std::thread([st = s.get()] {
    ::pthread_setname_np(::pthread_self(), "echo-receive");
    st->receive();
  });
  s->sender = std::thread([st = s.get()] {
    ::pthread_setname_np(::pthread_self(), "echo-send");
    st->send();
  });
}

linuxpinger::~linuxpinger() {
  if (!s->receiver.joinable()) return;
  {
    std::lock_guard lock(s->m);
    s->stopping = true;
  }
  s->sendready.notify_one();
  s->sender.join();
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
  w.ttl = request.ttl;
  w.packet = &packet;
  w.tagged = request.datasize >= static_cast<int>(tagsize);
  const auto queued = steadyclock::now();
  std::uint16_t seq = 0;
  bool wakesender = false;
  {
    std::lock_guard lock(s->m);
    if (s->waiting.size() >= 65536) {
      out.result.what = echoresult::outcome::failed;
      return out;
    }
    do {
      seq = s->nextseq++;
    } while (s->waiting.count(seq));
    if (w.tagged) {
      const std::uint64_t tag = s->tags();
      std::memcpy(w.tag.data(), &tag, tagsize);
    }
    packet[0] = echorequesttype;
    put16(packet.data() + 4, s->identifier);
    put16(packet.data() + 6, seq);
    if (w.tagged) std::memcpy(packet.data() + 8, w.tag.data(), tagsize);
    put16(packet.data() + 2, checksum(packet.data(), packet.size()));
    w.ticket = ++s->nextticket;
    s->waiting.emplace(seq, &w);
    s->outbox.push_back(seq);
    wakesender = s->senderidle;
    s->senderidle = false;  // one wake-up is enough for all that queue meanwhile
  }
  if (wakesender) s->sendready.notify_one();

  // The time-out runs from the hand-over to the sender, which sends at once.
  const bool woken =
      w.ready.waituntil(queued + std::chrono::milliseconds(request.timeoutms));
  bool wakecoming = false;
  {
    std::lock_guard lock(s->m);
    s->waiting.erase(seq);
    // Completed between the time-out and the lock: its wake-up is on its way and must be
    // taken before `w` goes. Otherwise nothing reaches `w` once it is out of `waiting`.
    if (!woken) {
      wakecoming = w.done;
      w.done = true;
    }
  }
  if (wakecoming) w.ready.wait();

  if (w.sendfailed || !w.sent) {
    out.result.what = w.sendfailed ? echoresult::outcome::failed : echoresult::outcome::timedout;
    return out;
  }
  if (!w.replied) {
    out.result.what = echoresult::outcome::timedout;
    return out;
  }
  std::chrono::nanoseconds rtt = w.arrived - w.sentsteady;
  if (w.stamped) {
    // The send time: the kernel's transmit stamp where it lies within the send call,
    // else the moment the call returned.
    const auto before = sincewall(w.sentbefore);
    const auto after = sincewall(w.sentafter);
    auto sent = after;
    if (w.txstamped) {
      const auto tx = sincewall(w.txstamp);
      if (tx >= before - stampslack && tx <= after + stampslack) {
        sent = tx;
        out.sendstamp = true;
      }
    }
    // A reply stamped inside the send call came back before the call returned.
    if (!out.sendstamp && sincewall(w.stamp) < sent) sent = before;
    const auto stamped = sincewall(w.stamp) - sent;
    const auto steady = w.arrived - w.sentsteady + (after - before);
    if (stamped.count() >= 0 && stamped <= steady + stampslack) {
      rtt = stamped;
      out.kernelstamp = true;
    } else {
      out.sendstamp = false;
    }
  }
  if (rtt.count() < 0) rtt = std::chrono::nanoseconds(0);
  if (rtt > std::chrono::milliseconds(request.timeoutms)) {
    out.result.what = echoresult::outcome::timedout;
    out.kernelstamp = false;
    out.sendstamp = false;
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
