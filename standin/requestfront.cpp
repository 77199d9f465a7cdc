/*
 * Reads HTTP requests off accepted sockets before any worker sees them. `take` queues a socket in
 * `incoming` and wakes one reader thread through an eventfd. That thread polls every connection
 * and follows each head line by line. It works out the body framing and sends a short refusal when
 * a limit or deadline is crossed. A complete request is cut out of the buffer and queued as a job
 * with its descriptor. Worker threads pop jobs and call `serve`. `mutex` guards `stopping`,
 * `incoming`, `jobs` and `idle`. Each descriptor passes from `incoming`, to a connection, to a
 * job, to `serve`.
 */
#include "standin/requestfront.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/ini.h"

namespace quorvin {

namespace {

using steadyclock = std::chrono::steady_clock;

// After an early answer the rest of the request is read and dropped for a while: closing
// with unread bytes would reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds draintime{2000};
// A draining connection is closed after this many discarded bytes or after `draintime`, whichever
// comes first.
constexpr std::size_t drainbytes = 1024 * 1024;
constexpr std::size_t readblock = 16 * 1024;
constexpr std::size_t readsperround = 4;  // blocks per connection per round, for fairness
constexpr std::size_t chunklinebytes = 1024;

struct refusal {
  int status = 0;
  const char* text = "";
  std::string why;  // for the log
};

refusal toolarge(std::string why) {
  return {413, "Content Too Large", std::move(why)};
}
refusal headtoolarge(std::string why) {
  return {431, "Request Header Fields Too Large", std::move(why)};
}
refusal malformed(std::string why) {
  return {400, "Bad Request", std::move(why)};
}

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Chunked framing followed over the bytes as they arrive, for its bounds only: the
// worker's HTTP parser reads the same bytes again.
class chunkframing {
 public:
  // `headlines` and `headbytes` are the counts the head has already used. Trailer lines and bytes
  // are therefore checked against the same limits as the head.
  explicit chunkframing(const requestlimits& limits, std::size_t headlines, std::size_t headbytes)
      : limits_(limits), lines_(headlines), bytes_(headbytes) {}

  // Follows `bytes`; the body ends within them when `end` is set (bytes of them used).
  std::optional<refusal> feed(std::string_view bytes, std::optional<std::size_t>& end) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      switch (state_) {
        // The size line keeps everything up to "\n", including any "\r" and chunk extensions.
        // `startchunk` reads only the leading hexadecimal digits.
        case state::size:
          if (c != '\n') {
            if (line_.size() >= chunklinebytes) return malformed("chunk size line too long");
            line_ += c;
            break;
          }
          if (auto r = startchunk()) return r;
          line_.clear();
          break;
        case state::data: {
          // `left_` is above 0 in this state, so `n` is at least 1. The `- 1` offsets the loop's
          // own increment.
          const std::size_t n = std::min<std::uint64_t>(left_, bytes.size() - i);
          left_ -= n;
          i += n - 1;
          if (left_ == 0) state_ = state::dataend;
          break;
        }
        case state::dataend:
          // Both "\r\n" and a bare "\n" end the data. `seencr_` refuses a second "\r" in a row.
          if (c == '\n') {
            state_ = state::size;
          } else if (c != '\r' || seencr_) {
            return malformed("chunk not followed by a line end");
          }
          seencr_ = c == '\r';
          break;
        case state::trailer:
          ++bytes_;
          if (bytes_ > limits_.headbytes) {
            return headtoolarge("head and trailer over " + std::to_string(limits_.headbytes) +
                                " bytes");
          }
          if (c != '\n') {
            line_ += c;
            break;
          }
          // A blank line ends the trailer and the body. `end` counts the bytes of this call up to
          // and including its "\n".
          if (trimblanks(line_).empty()) {
            end = i + 1;
            return std::nullopt;
          }
          if (++lines_ > limits_.headlines) {
            return headtoolarge("more than " + std::to_string(limits_.headlines) +
                                " header and trailer lines");
          }
          line_.clear();
          break;
      }
    }
    return std::nullopt;
  }

 private:
  enum class state { size, data, dataend, trailer };

  // The bound is tested before each shift. A long run of digits is therefore refused once past
  // `bodybytes`, instead of growing `size` further.
  std::optional<refusal> startchunk() {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (char c : line_) {
      const int d = hexdigit(c);
      if (d < 0) break;
      if (size > limits_.bodybytes) return toolarge(bodyover());
      size = size * 16 + static_cast<std::uint64_t>(d);
      ++digits;
    }
    if (digits == 0) return malformed("chunk size missing");
    // `content_` never exceeds `bodybytes`, because of this very check, so the subtraction cannot
    // wrap. Example: with `bodybytes` 1000, chunks of 600 and then 500 are refused at the second.
    if (size > limits_.bodybytes - content_) return toolarge(bodyover());
    content_ += static_cast<std::size_t>(size);
    left_ = size;
    // A zero-size chunk is the last chunk, and trailer lines follow it.
    state_ = size == 0 ? state::trailer : state::data;
    return std::nullopt;
  }

  std::string bodyover() const {
    return "chunked body over " + std::to_string(limits_.bodybytes) + " bytes";
  }

  const requestlimits& limits_;
  state state_ = state::size;
  std::string line_;
  std::uint64_t left_ = 0;
  std::size_t content_ = 0;
  std::size_t lines_;
  std::size_t bytes_;
  bool seencr_ = false;
};

// One connection still sending its request, or draining after an early answer.
struct connection {
  int fd = -1;
  steadyclock::time_point since;
  std::string data;
  // `scanned` lets each read search only the new bytes for line ends.
  std::size_t scanned = 0;    // head bytes already searched for line ends
  std::size_t linestart = 0;  // where the head line being read starts
  std::size_t lines = 0;      // complete head lines, the request line counted
  std::size_t headend = 0;    // length of the head once it is complete
  enum class framing { none, length, chunked } body = framing::none;
  std::size_t length = 0;
  std::optional<chunkframing> chunks;
  std::size_t chunksfed = 0;                             // body bytes given to `chunks`
  // These are byte ranges [begin, end) in `data`, each the full line with its "\n".
  std::vector<std::pair<std::size_t, std::size_t>> cut;  // head lines left out
  // Once set, `readfrom` stops reading and the next pass of `readloop` hands the request on.
  std::optional<std::size_t> end;                        // where the request ends
  bool draining = false;
  steadyclock::time_point drainuntil;
  std::size_t drained = 0;
  bool closed = false;
};

void sendall(int fd, std::string_view text) {
  // Small texts on a fresh connection: the socket buffer takes them at once.
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct requestfront::impl {
  impl(requestlimits l, servefn s, refusedfn r)
      : limits(l), serve(std::move(s)), refused(std::move(r)) {
    // The eventfd is the reader's first poll entry. Each write to it makes `poll` return at once.
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) throw std::runtime_error("no eventfd for the request reader");
  }

  // The threads come with the first connection and the workers as requests wait for
  // them: a port nobody asks costs the process nothing. Under `mutex`.
  void startreader() {
    if (!reader.joinable()) reader = std::thread([this] { readloop(); });
  }
  // Example: with 2 queued jobs, 1 idle worker and 3 workers out of 4 allowed, a fourth worker
  // starts. A `workers` limit below 1 still allows one worker.
  void addworkerifneeded() {
    if (static_cast<std::size_t>(idle) < jobs.size() &&
        workers.size() < static_cast<std::size_t>(std::max(1, limits.workers))) {
      workers.emplace_back([this] { workloop(); });
    }
  }

  const requestlimits limits;
  const servefn serve;
  const refusedfn refused;

  std::mutex mutex;
  std::condition_variable jobready;
  bool stopping = false;
  std::vector<std::pair<int, steadyclock::time_point>> incoming;
  std::deque<std::pair<int, std::string>> jobs;
  int wake = -1;
  std::thread reader;
  std::vector<std::thread> workers;
  int idle = 0;  // workers waiting for a job

  void poke() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }

  // The `stopping` flag makes repeated calls do nothing. `wake` is closed only after the reader
  // has joined, and `take` checks `stopping` under the same lock before poking. Jobs no worker
  // took have their descriptors closed unanswered.
  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
    }
    poke();
    jobready.notify_all();
    if (reader.joinable()) reader.join();
    for (auto& w : workers) w.join();
    for (auto& [fd, request] : jobs) ::close(fd);
    jobs.clear();
    ::close(wake);
  }

  void workloop() {
    for (;;) {
      std::pair<int, std::string> job;
      {
        std::unique_lock lock(mutex);
        // `idle` counts waiting workers, which lets `addworkerifneeded` tell whether queued jobs
        // outnumber them.
        ++idle;
        jobready.wait(lock, [this] { return stopping || !jobs.empty(); });
        --idle;
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      serve(job.first, std::move(job.second));
    }
  }

  // The earliest moment something is due, or nothing when no connection waits.
  std::optional<steadyclock::time_point> nextdue(const std::list<connection>& conns) const {
    std::optional<steadyclock::time_point> due;
    for (const auto& c : conns) {
      // A connection's deadline depends on its state: the end of draining, the head time while the
      // head is incomplete, or else the whole-request time. All are measured from `since`, the
      // moment `take` received it.
      const auto at = c.draining       ? c.drainuntil
                      : c.headend == 0 ? c.since + limits.headtime
                                       : c.since + limits.requesttime;
      if (!due || at < *due) due = at;
    }
    return due;
  }

  void refuse(connection& c, const refusal& r) {
    const std::string body = std::string(r.text) + "\n";
    sendall(c.fd, "HTTP/1.1 " + std::to_string(r.status) + " " + r.text +
                      "\r\nContent-Type: text/plain\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    ::shutdown(c.fd, SHUT_WR);
    if (refused) refused(c.fd, r.status, r.why);
    c.draining = true;
    c.drainuntil = steadyclock::now() + draintime;
    std::string().swap(c.data);
    c.chunks.reset();
  }

  // Reads what the connection has, as far as its request goes.
  void readfrom(connection& c) {
    // At most `readsperround` blocks are read per poll round, so one fast sender cannot hold up
    // the others. EAGAIN or EINTR ends the round without closing.
    for (std::size_t round = 0; round < readsperround && !c.closed && !c.end; ++round) {
      if (c.draining) {
        char sink[readblock];
        const ssize_t n = ::recv(c.fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) c.closed = true;
        if (n <= 0) return;
        c.drained += static_cast<std::size_t>(n);
        if (c.drained > drainbytes) c.closed = true;
        continue;
      }
      const std::size_t old = c.data.size();
      c.data.resize(old + readblock);
      const ssize_t n = ::recv(c.fd, c.data.data() + old, readblock, 0);
      // The buffer is grown by a whole block before the read and shrunk back to what arrived. A
      // failed read leaves it as it was.
      c.data.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      // The client went away before its request was complete: nothing to answer.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) c.closed = true;
      if (n <= 0) return;
      if (auto r = advance(c)) {
        refuse(c, *r);
        return;
      }
    }
  }

  // Follows the request over the bytes received so far.
  std::optional<refusal> advance(connection& c) {
    if (c.headend == 0) {
      while (c.headend == 0) {
        const auto nl = c.data.find('\n', c.scanned);
        if (nl == std::string::npos) {
          c.scanned = c.data.size();
          break;
        }
        std::string_view line(c.data.data() + c.linestart, nl - c.linestart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        c.scanned = nl + 1;
        if (line.empty()) {
          c.headend = nl + 1;
        } else {
          c.linestart = nl + 1;
          // `lines` includes the request line, hence the `+ 1`. With `headlines` 100, the 102nd
          // non-empty line is refused.
          if (++c.lines > limits.headlines + 1) {
            return headtoolarge("more than " + std::to_string(limits.headlines) + " header lines");
          }
        }
      }
      // While the head is incomplete, every byte received counts against `headbytes`. Once
      // complete, only the head itself counts, not body bytes read with it.
      if ((c.headend == 0 ? c.data.size() : c.headend) > limits.headbytes) {
        return headtoolarge("request head over " + std::to_string(limits.headbytes) + " bytes");
      }
      if (c.headend == 0) return std::nullopt;
      if (auto r = framebody(c)) return r;
    }
    const std::size_t body = c.data.size() - c.headend;
    switch (c.body) {
      case connection::framing::none:
        c.end = c.headend;
        break;
      case connection::framing::length:
        if (body >= c.length) c.end = c.headend + c.length;
        break;
      case connection::framing::chunked: {
        // Framing may take some room of its own, but not without bound.
        if (body > 2 * limits.bodybytes + limits.headbytes) {
          return toolarge("chunked body framing over its bound");
        }
        std::optional<std::size_t> used;
        // Only the bytes not yet fed are passed on. Without an end, everything received counts as
        // fed. With one, `end` is placed after the trailer, and any bytes beyond it are left out.
        auto r = c.chunks->feed(std::string_view(c.data).substr(c.headend + c.chunksfed), used);
        if (r) return r;
        c.chunksfed = used ? c.chunksfed + *used : body;
        if (used) c.end = c.headend + c.chunksfed;
        break;
      }
    }
    return std::nullopt;
  }

  // Decides from the complete head how the body is framed.
  std::optional<refusal> framebody(connection& c) {
    std::vector<std::string_view> lengths;
    std::vector<std::string_view> codings;
    bool continuing = false;
    // Scanning starts after the request line and visits each header line up to the blank line,
    // whose "\n" is the last byte before `headend`.
    std::size_t at = c.data.find('\n') + 1;  // past the request line
    while (at < c.headend) {
      const std::size_t nl = c.data.find('\n', at);
      const std::string_view line(c.data.data() + at, nl - at);
      const auto colon = line.find(':');
      const std::string_view name = trimblanks(line.substr(0, colon));
      const std::string_view value =
          colon == std::string_view::npos ? std::string_view() : trimblanks(line.substr(colon + 1));
      if (sametext_nocase(name, "content-length")) lengths.push_back(value);
      if (sametext_nocase(name, "transfer-encoding")) codings.push_back(value);
      // The Expect line is recorded for removal, so the worker does not answer a request whose
      // body has already arrived.
      if (sametext_nocase(name, "expect") && sametext_nocase(value, "100-continue")) {
        continuing = true;
        c.cut.emplace_back(at, nl + 1);
      }
      at = nl + 1;
    }
    // Transfer-Encoding wins over Content-Length. Exactly one coding, "chunked", is accepted.
    if (!codings.empty()) {
      if (codings.size() != 1 || !sametext_nocase(codings.front(), "chunked")) {
        return refusal{501, "Not Implemented", "transfer coding other than chunked"};
      }
      c.body = connection::framing::chunked;
      // The chunk counter takes the header line count without the request line, and the head's
      // byte length.
      c.chunks.emplace(limits, c.lines - 1, c.headend);
    } else if (!lengths.empty()) {
      const std::string_view first = lengths.front();
      for (const auto& l : lengths) {
        if (l != first) return malformed("differing Content-Length lines");
      }
      if (first.empty() || !std::all_of(first.begin(), first.end(),
                                        [](char ch) { return ch >= '0' && ch <= '9'; })) {
        return malformed("Content-Length is not a number");
      }
      // Leading zeros are dropped before counting digits: "0005" becomes "5", and "000" becomes
      // empty and then "0". Eighteen digits fit in `unsigned long long`, so `stoull` cannot throw
      // here.
      const auto digits = first.substr(std::min(first.find_first_not_of('0'), first.size()));
      if (digits.size() > 18 ||
          std::stoull(std::string(digits.empty() ? "0" : digits)) > limits.bodybytes) {
        return toolarge("Content-Length over " + std::to_string(limits.bodybytes) + " bytes");
      }
      c.length = static_cast<std::size_t>(std::stoull(std::string(digits.empty() ? "0" : digits)));
      c.body = c.length == 0 ? connection::framing::none : connection::framing::length;
    }
    // A "100 Continue" goes out only when a body is expected. Otherwise the Expect line stays in
    // the request.
    if (continuing && c.body != connection::framing::none) {
      sendall(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    } else {
      c.cut.clear();
    }
    return std::nullopt;
  }

  // The request as the worker sees it: the head without the lines cut, then the body.
  static std::string collected(const connection& c) {
    std::string out;
    std::size_t from = 0;
    for (const auto& [b, e] : c.cut) {
      out.append(c.data, from, b - from);
      from = e;
    }
    // Bytes after `end`, such as a second pipelined request, are not included.
    out.append(c.data, from, *c.end - from);
    return out;
  }

  // The descriptor now belongs to the job. Setting `fd` to -1 keeps the clean-up in `readloop`
  // from closing it.
  void handon(connection& c) {
    {
      std::lock_guard lock(mutex);
      jobs.emplace_back(c.fd, collected(c));
      addworkerifneeded();
    }
    jobready.notify_one();
    c.fd = -1;
    c.closed = true;
  }

  void checkdue(connection& c, steadyclock::time_point now) {
    if (c.draining) {
      if (now >= c.drainuntil) c.closed = true;
    } else if (c.headend == 0 && now >= c.since + limits.headtime) {
      refuse(c, {408, "Request Timeout",
                 "request head not complete within " + std::to_string(limits.headtime.count()) +
                     " ms"});
    } else if (now >= c.since + limits.requesttime) {
      refuse(c,
             {408, "Request Timeout",
              "request not complete within " + std::to_string(limits.requesttime.count()) + " ms"});
    }
  }

  void admit(std::list<connection>& conns) {
    std::vector<std::pair<int, steadyclock::time_point>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(incoming);
    }
    for (const auto& [fd, since] : taken) {
      // Beyond `waiting` connections, new ones get a 503 and are closed at once.
      if (conns.size() >= limits.waiting) {
        sendall(fd,
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n");
        if (refused) refused(fd, 503, "too many connections sending their requests");
        ::close(fd);
        continue;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      connection c;
      c.fd = fd;
      c.since = since;
      conns.push_back(std::move(c));
    }
  }

  void readloop() {
    std::list<connection> conns;
    std::vector<pollfd> polled;
    std::vector<connection*> owners;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      // The poll set is rebuilt each round. Entry 0 is the eventfd, and `owners` runs parallel to
      // `polled`.
      polled.assign(1, pollfd{wake, POLLIN, 0});
      owners.assign(1, nullptr);
      for (auto& c : conns) {
        polled.push_back(pollfd{c.fd, POLLIN, 0});
        owners.push_back(&c);
      }
      int timeout = -1;
      if (const auto due = nextdue(conns)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - steadyclock::now());
        // Waiting is capped at one minute and floored at zero, so a deadline already past triggers
        // an immediate round.
        timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
      }
      // Any `poll` failure other than EINTR ends the reader, and every descriptor it still holds
      // is then closed.
      if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
      if (polled[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
      }
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents != 0) readfrom(*owners[i]);
      }
      const auto now = steadyclock::now();
      for (auto& c : conns) {
        if (c.end) {
          handon(c);
        } else if (!c.closed) {
          checkdue(c, now);
        }
      }
      // Connections that were handed on have `fd` -1 and are only dropped. The others are closed
      // here.
      conns.remove_if([](const connection& c) {
        if (c.closed && c.fd >= 0) ::close(c.fd);
        return c.closed;
      });
      admit(conns);
    }
    for (auto& c : conns) ::close(c.fd);
    std::lock_guard lock(mutex);
    for (const auto& [fd, since] : incoming) ::close(fd);
    incoming.clear();
  }
};

requestfront::requestfront(requestlimits limits, servefn serve, refusedfn refused)
    : impl_(std::make_unique<impl>(limits, std::move(serve), std::move(refused))) {}

requestfront::~requestfront() {
  stop();
}

// After `stop`, a socket passed in is closed at once. Otherwise the reader thread is started on
// the first socket.
void requestfront::take(int fd) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) {
    ::close(fd);
    return;
  }
  impl_->incoming.emplace_back(fd, steadyclock::now());
  impl_->startreader();
  // Under the lock, so that a stop() closing the wake-up descriptor cannot come between.
  impl_->poke();
}

void requestfront::stop() {
  impl_->stop();
}

const requestlimits& requestfront::limits() const {
  return impl_->limits;
}

}  // namespace quorvin
