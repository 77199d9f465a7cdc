/*
 * A loopback HTTP server that misbehaves, for testing client time-outs. The constructor binds a
 * free port, listens and starts a thread running serve(). serve() polls the listening socket and
 * every peer each 20 ms, reads and drops whatever peers send, and sends the prepared answer as the
 * chosen behaviour dictates. The destructor sets stop_, joins the thread and closes the socket.
 * refusedhost only binds a port, so connections to it are refused.
 */
#include "common/badhost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace quorvin::testing {

namespace {

using steadyclock = std::chrono::steady_clock;

std::string answerfor(badhost::behaviour how, const std::string& body) {
  // For moved, the Location header is placed straight after the status, so both answers share the
  // rest of the head. A 60-byte body gives Content-Length: 60.
  const std::string status =
      how == badhost::behaviour::moved ? "302 Found\r\nLocation: /elsewhere" : "200 OK";
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

struct peer {
  int fd;
  std::size_t sent = 0;  // bytes of the answer already out
  // The time at which the next trickled byte is due.
  steadyclock::time_point next;
};

// A socket bound to a free loopback port, its number in `port`.
int boundsocket(int& port) {
  // Leaving the port at 0 lets bind choose a free one; getsockname then reads back which one it
  // chose.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

badhost::badhost(behaviour how, std::string body, std::chrono::milliseconds gap)
    : how_(how), answer_(answerfor(how, body)), headsize_(answer_.size() - body.size()), gap_(gap) {
  listenfd_ = boundsocket(port_);
  if (::listen(listenfd_, 16) != 0) {
    ::close(listenfd_);
    throw std::runtime_error("badhost: cannot listen");
  }
  thread_ = std::thread([this] { serve(); });
}

badhost::~badhost() {
  stop_ = true;
  thread_.join();
  ::close(listenfd_);
}

std::string badhost::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void badhost::serve() {
  std::vector<peer> peers;
  char sink[4096];
  while (!stop_) {
    // The listening socket is at index 0 and peer i at i + 1, which the loop below relies on.
    std::vector<pollfd> fds{{listenfd_, POLLIN, 0}};
    for (const auto& p : peers) fds.push_back({p.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 20);

    const auto now = steadyclock::now();
    // Walking backwards means erasing peer i never shifts a peer still to be visited.
    for (std::size_t i = peers.size(); i-- > 0;) {
      peer& p = peers[i];
      bool closed = false;
      // Whatever the client sends is read and dropped; its close ends the connection.
      if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
        closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      }
      // Silent matches none of the branches, so it never sends; its connection lasts until the
      // client closes.
      if (!closed && p.sent < answer_.size()) {
        if (how_ == behaviour::moved) {
          const ssize_t n = ::send(p.fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
          p.sent = n > 0 ? answer_.size() : p.sent;
          closed = n < 0;
        } else if (how_ == behaviour::trickling && p.sent < headsize_) {
          const ssize_t n = ::send(p.fd, answer_.data(), headsize_, MSG_NOSIGNAL);
          p.sent = n > 0 ? headsize_ : p.sent;
          closed = n < 0;
        } else if (how_ == behaviour::trickling && now >= p.next) {
          // One byte per gap; a send that does not take the byte closes the connection.
          closed = ::send(p.fd, answer_.data() + p.sent, 1, MSG_NOSIGNAL) != 1;
          ++p.sent;
          p.next = now + gap_;
        }
      }
      if (closed) {
        ::close(p.fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listenfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ++accepted_;
        // The first trickled byte is due one gap after the connection is accepted.
        peers.push_back({fd, 0, steadyclock::now() + gap_});
      }
    }
  }
  for (const auto& p : peers) ::close(p.fd);
}

refusedhost::refusedhost() {
  // Bound but never listening, so connections to the port are refused while it is held.
  fd_ = boundsocket(port_);
}

refusedhost::~refusedhost() {
  ::close(fd_);
}

}  // namespace quorvin::testing
