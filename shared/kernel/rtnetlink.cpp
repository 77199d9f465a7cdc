/*
 * Wraps a NETLINK_ROUTE socket for two kinds of exchange: batches of change requests and dumps.
 * netlinkbatch lays requests out back to back in one byte buffer and records where each message
 * starts, so attribute extends the latest message and execute can slice the buffer into sends.
 * rtnetlink sizes its sends from the buffer sizes the socket actually got. It numbers every
 * request from one running sequence counter that execute and dump share, and matches each reply to
 * its request by that number. Attributes must follow the begin of the message they belong to.
 */
#include "kernel/rtnetlink.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace quorvin {

// Copies the bytes instead of casting, because an attribute's payload need not be aligned for a
// uint32_t.
std::uint32_t attributeu32(const rtattr* a) {
  std::uint32_t v = 0;
  if (RTA_PAYLOAD(a) >= 4) std::memcpy(&v, RTA_DATA(a), 4);
  return v;
}

namespace {

// The socket buffer sizes asked for: 8 MiB to receive and 1 MiB to send. The kernel may grant
// less.
constexpr int wantedreceivebuffer = 8 << 20;
constexpr int wantedsendbuffer = 1 << 20;
// What one queued reply costs of the receive buffer, with the kernel's own overhead.
constexpr std::size_t replycost = 1536;
// The size of in_, the buffer that each recv fills.
constexpr std::size_t receivesize = 64 << 10;

std::string syserror(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Returns 0 when the size cannot be read. On Linux the value read back is double what was set,
// because it includes the kernel's bookkeeping.
int socketsize(int fd, int option) {
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(fd, SOL_SOCKET, option, &v, &len) != 0) return 0;
  return v;
}

// Asks for a buffer beyond the system's limit first (allowed with CAP_NET_ADMIN).
void setbuffer(int fd, int forced, int plain, int size) {
  // Whether either call succeeds is not checked. The constructor reads back what was granted.
  if (::setsockopt(fd, SOL_SOCKET, forced, &size, sizeof size) != 0) {
    ::setsockopt(fd, SOL_SOCKET, plain, &size, sizeof size);
  }
}

}  // namespace

// The buffer grows by the netlink header plus the aligned fixed header, and the message length is
// then rounded up. Example: a 12-byte rtmsg gives NLMSG_LENGTH(12) = 28, which is already aligned.
void netlinkbatch::begin(std::uint16_t type, std::uint16_t flags, const void* header,
                         std::size_t size) {
  const std::size_t at = buffer_.size();
  offsets_.push_back(at);
  buffer_.resize(at + NLMSG_LENGTH(NLMSG_ALIGN(size)));
  auto* h = reinterpret_cast<nlmsghdr*>(buffer_.data() + at);
  h->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
  h->nlmsg_type = type;
  h->nlmsg_flags = flags;
  std::memcpy(NLMSG_DATA(h), header, size);
  h->nlmsg_len = static_cast<std::uint32_t>(NLMSG_ALIGN(h->nlmsg_len));
}

// Must follow begin, since it extends the message at offsets_.back(). nla_len holds the unpadded
// length while the buffer grows by the padded length. Example: a 1-byte attribute has nla_len 5
// and takes 8 bytes. The message length is then recomputed as start to end of buffer.
void netlinkbatch::attribute(std::uint16_t type, const void* data, std::size_t size) {
  const std::size_t start = offsets_.back();
  const std::size_t at = buffer_.size();
  const std::size_t len = NLA_HDRLEN + size;
  buffer_.resize(at + NLA_ALIGN(len));
  auto* a = reinterpret_cast<nlattr*>(buffer_.data() + at);
  a->nla_len = static_cast<std::uint16_t>(len);
  a->nla_type = type;
  std::memcpy(buffer_.data() + at + NLA_HDRLEN, data, size);
  reinterpret_cast<nlmsghdr*>(buffer_.data() + start)->nlmsg_len =
      static_cast<std::uint32_t>(buffer_.size() - start);
}

void netlinkbatch::clear() {
  buffer_.clear();
  offsets_.clear();
}

nlmsghdr* netlinkbatch::at(std::size_t i) {
  return reinterpret_cast<nlmsghdr*>(buffer_.data() + offsets_[i]);
}

rtnetlink::rtnetlink() : in_(receivesize) {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) throw netlinkerror(syserror("cannot open a routing socket", errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // An all-zero address lets the kernel choose this socket's port id.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    ::close(fd_);
    throw netlinkerror(syserror("cannot bind the routing socket", error));
  }
  const int one = 1;
  // Failures are answered without a copy of the request.
  ::setsockopt(fd_, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof one);
  // Dumps filtered by the kernel where it can (the main table only).
  ::setsockopt(fd_, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &one, sizeof one);
  setbuffer(fd_, SO_RCVBUFFORCE, SO_RCVBUF, wantedreceivebuffer);
  setbuffer(fd_, SO_SNDBUFFORCE, SO_SNDBUF, wantedsendbuffer);
  // The kernel answers a send before the send returns; the wait only guards a lost reply.
  timeval wait{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Sets how many requests go in one send. Example: a granted 8 MiB reads back as 16777216, and
  // 16777216 / 1536 gives about 10922, which is clamped to 4096.
  const auto received = static_cast<std::size_t>(std::max(socketsize(fd_, SO_RCVBUF), 0));
  persend_ = std::clamp<std::size_t>(received / replycost, 16, 4096);
  // Half the send buffer, but at least 4096 bytes.
  maxbytes_ = std::max<std::size_t>(static_cast<std::size_t>(socketsize(fd_, SO_SNDBUF)) / 2, 4096);
}

rtnetlink::~rtnetlink() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<int> rtnetlink::execute(netlinkbatch& batch) {
  std::vector<int> results(batch.size(), 0);
  std::size_t first = 0;
  while (first < batch.size()) {
    // As many requests as the buffers hold.
    std::size_t end = first;
    const std::size_t from = batch.offsets_[first];
    // Takes at least one request even when it alone exceeds maxbytes_, because the size check
    // applies only once end > first.
    while (end < batch.size() && end - first < persend_) {
      const std::size_t next =
          end + 1 < batch.size() ? batch.offsets_[end + 1] : batch.buffer_.size();
      if (end > first && next - from > maxbytes_) break;
      ++end;
    }
    const std::size_t upto = end < batch.size() ? batch.offsets_[end] : batch.buffer_.size();
    // Request i of this send gets sequence base + (i - first). Only the last request asks for an
    // acknowledgement, so a success is answered only for it, while failures are always answered.
    const std::uint32_t base = seq_ + 1;
    for (std::size_t i = first; i < end; ++i) {
      nlmsghdr* h = batch.at(i);
      h->nlmsg_seq = base + static_cast<std::uint32_t>(i - first);
      h->nlmsg_pid = 0;
      h->nlmsg_flags = static_cast<std::uint16_t>((h->nlmsg_flags & ~NLM_F_ACK) |
                                                  (i + 1 == end ? NLM_F_ACK : 0));
    }
    seq_ += static_cast<std::uint32_t>(end - first);
    const std::uint32_t last = seq_;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    iovec io{batch.buffer_.data() + from, upto - from};
    msghdr m{};
    m.msg_name = &kernel;
    m.msg_namelen = sizeof kernel;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    ssize_t sent;
    do {
      sent = ::sendmsg(fd_, &m, 0);
    } while (sent < 0 && errno == EINTR);
    // A failed send gives that errno to every request in the chunk, and the loop goes on with the
    // next chunk.
    if (sent < 0) {
      const int error = errno;
      std::fill(results.begin() + static_cast<std::ptrdiff_t>(first),
                results.begin() + static_cast<std::ptrdiff_t>(end), error);
      first = end;
      continue;
    }

    // Replies: the failures, then the answer to the last request.
    std::vector<bool> answered(end - first, false);
    bool done = false;
    bool overrun = false;
    while (!done) {
      // After ENOBUFS the reads stop blocking, so an empty queue ends the loop instead of waiting
      // out the timeout. Any other error, including the timeout, ends it too.
      const ssize_t got = ::recv(fd_, in_.data(), in_.size(), overrun ? MSG_DONTWAIT : 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOBUFS) {
          overrun = true;  // replies were dropped; take what is left
          continue;
        }
        break;  // nothing more to read
      }
      auto len = static_cast<std::size_t>(got);
      for (auto* h = reinterpret_cast<nlmsghdr*>(in_.data()); NLMSG_OK(h, len);
           h = NLMSG_NEXT(h, len)) {
        // Replies to earlier chunks or earlier calls fall outside [base, last] and are skipped.
        if (h->nlmsg_type != NLMSG_ERROR || h->nlmsg_seq < base || h->nlmsg_seq > last) continue;
        const std::size_t k = h->nlmsg_seq - base;
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // The kernel sends 0 or a negative errno value, so negating it gives 0 or a positive
        // errno.
        results[first + k] = -e->error;
        answered[k] = true;
        // The kernel handles requests in order, so once the last one is answered, every earlier
        // failure has already arrived.
        if (h->nlmsg_seq == last) done = true;
      }
    }
    if (!done) {
      // Answers were lost: a request without one may have failed, so none is taken as done.
      for (std::size_t k = 0; k < answered.size(); ++k) {
        if (!answered[k]) results[first + k] = ENOBUFS;
      }
      // Later chunks, and later calls on this object, send half as many requests at a time.
      persend_ = std::max<std::size_t>(persend_ / 2, 1);
    }
    first = end;
  }
  return results;
}

void rtnetlink::dump(std::uint16_t type, const void* header, std::size_t size,
                     const std::function<void(const nlmsghdr&)>& each) {
  netlinkbatch request;
  request.begin(type, NLM_F_REQUEST | NLM_F_DUMP, header, size);
  nlmsghdr* h = request.at(0);
  // Shares the counter with execute, so replies to an earlier batch cannot match this dump.
  h->nlmsg_seq = ++seq_;
  const std::uint32_t seq = seq_;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, request.buffer_.data(), request.buffer_.size(), 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    throw netlinkerror(syserror("cannot ask for a dump", errno));
  }
  for (;;) {
    iovec io{in_.data(), in_.size()};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    // Uses recvmsg so MSG_TRUNC can show that a message was larger than in_.
    const ssize_t got = ::recvmsg(fd_, &m, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw netlinkerror(syserror("cannot read the dump", errno));
    }
    if (m.msg_flags & MSG_TRUNC) throw netlinkerror("a dump message did not fit");
    auto len = static_cast<std::size_t>(got);
    for (auto* r = reinterpret_cast<const nlmsghdr*>(in_.data()); NLMSG_OK(r, len);
         r = NLMSG_NEXT(r, len)) {
      if (r->nlmsg_seq != seq) continue;
      if (r->nlmsg_type == NLMSG_DONE) return;
      if (r->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(r));
        // A zero error is an acknowledgement, not a failure.
        if (e->error == 0) continue;
        throw netlinkerror(syserror("the dump was refused", -e->error));
      }
      each(*r);
    }
  }
}

}  // namespace quorvin
