#include "helperlink/helperclient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvin {

namespace {

using clock = std::chrono::steady_clock;

// Answers are short lines; list rows come one per line.
constexpr std::size_t maxanswerline = 65536;
constexpr std::uint64_t maxrows = 1000000;

int msleft(clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

[[noreturn]] void raise(const std::string& what, int code) {
  throw helpererror("quorvin-helper: " + what, code);
}

// True when the helper has closed its end of a connection that waits for no answer: it
// ends connections that stay idle past its request time-out. Words it sent before closing
// (a refusal) are still to be read, so such a connection is not taken for closed.
bool peerclosed(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;
  if (n == 0) return true;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || errno != EAGAIN;
}

}  // namespace

helperclient::helperclient(std::string socketpath, std::chrono::milliseconds timeout, uid_t owner)
    : path_(std::move(socketpath)), timeout_(timeout), owner_(owner) {}

helperclient::~helperclient() {
  close();
}

void helperclient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

void helperclient::connect(clock::time_point deadline) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof a.sun_path) raise("bad socket path", EINVAL);
  std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) raise("cannot open a socket: " + std::string(std::strerror(errno)), errno);
  int tried = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // A full backlog: a Unix socket is not connecting in the background, so try again.
  while (tried != 0 && errno == EAGAIN && msleft(deadline) > 0) {
    ::poll(nullptr, 0, 5);
    tried = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  if (tried != 0) {
    int e = errno;
    if (e == EAGAIN) e = ETIMEDOUT;
    if (e == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      socklen_t len = sizeof e;
      if (::poll(&p, 1, msleft(deadline)) <= 0) {
        e = ETIMEDOUT;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) {
        e = errno;
      }
    }
    if (e != 0) {
      ::close(fd);
      raise("cannot connect to " + path_ + ": " + std::strerror(e), e);
    }
  }
  // Who listens is what the kernel recorded for the listener, whatever the path's owner.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    const int e = errno;
    ::close(fd);
    raise("cannot tell who listens on " + path_ + ": " + std::strerror(e), e);
  }
  if (peer.uid != owner_) {
    ::close(fd);
    raise("the socket " + path_ + " is served by uid " + std::to_string(peer.uid) + ", not by " +
              (owner_ == 0 ? std::string("root") : "uid " + std::to_string(owner_)),
          EPERM);
  }
  fd_ = fd;
}

std::string helperclient::readline(clock::time_point deadline) {
  for (;;) {
    const auto eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return line;
    }
    if (buffer_.size() > maxanswerline) raise("an answer line is too long", EPROTO);
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, msleft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) raise("no answer in time", ETIMEDOUT);
    if (ready < 0) raise(std::strerror(errno), errno);
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) raise(std::strerror(errno), errno);
    if (n == 0) raise("the helper closed the connection", ECONNRESET);
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

helperanswer helperclient::exchange(std::string_view line) {
  const auto deadline = clock::now() + timeout_;
  // Nothing was sent on a connection the helper closed while it was idle: a new one.
  if (fd_ >= 0 && buffer_.empty() && peerclosed(fd_)) close();
  if (fd_ < 0) connect(deadline);
  std::string text(line);
  text += '\n';
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, msleft(deadline)) == 0) raise("cannot send in time", ETIMEDOUT);
    } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      break;  // the helper closed early; its refusal may be waiting to be read
    } else {
      raise("cannot send: " + std::string(std::strerror(errno)), errno);
    }
  }
  const std::string head = readline(deadline);
  helperanswer answer;
  if (head.starts_with("error ")) {
    const std::string rest = head.substr(6);
    const auto space = rest.find(' ');
    answer.code = rest.substr(0, space);
    answer.text = space == std::string::npos ? std::string() : rest.substr(space + 1);
    // The helper closes the connection after these; the next request needs a new one.
    if (answer.code == "refused" || answer.code == "too-long" || answer.code == "timeout" ||
        answer.code == "busy") {
      close();
    }
    return answer;
  }
  const helperparsed parsed = helperparse(head);
  if (!parsed.request || parsed.request->verb != "ok") raise("a broken answer", EPROTO);
  answer.ok = true;
  answer.fields = parsed.request->fields;
  if (const std::string* count = helperfield(answer.fields, "count")) {
    const auto rows = helpernumber(*count, 0, maxrows);
    if (!rows) raise("a broken row count", EPROTO);
    for (std::uint64_t i = 0; i < *rows; ++i) {
      helperparsed row = helperparse(readline(deadline));
      if (!row.request) raise("a broken row", EPROTO);
      answer.rows.push_back(std::move(*row.request));
    }
  }
  return answer;
}

helperanswer helperclient::requestline(std::string_view line) {
  try {
    return exchange(line);
  } catch (const helpererror&) {
    close();
    throw;
  }
}

helperanswer helperclient::request(const std::string& verb, const helperfields& fields) {
  return requestline(helperformat(verb, fields));
}

}  // namespace quorvin
