#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace quorvin::testing {

// A loopback peer that takes every connection and then answers badly:
//  - silent: reads the request and never sends a byte;
//  - trickling: sends the head of a 200 answer at once, then its `body` one byte every
//    `gap`, so that bytes keep arriving and no gap between them is long;
//  - moved: sends a complete 302 answer carrying `body` at once.
// Each connection is closed once the client closes it or the answer is out. One thread
// serves them all; the destructor stops it.
class badhost {
 public:
  enum class behaviour { silent, trickling, moved };

  explicit badhost(behaviour how, std::string body = longanswer,
                   std::chrono::milliseconds gap = std::chrono::milliseconds(1000));

  // A minute's trickle at the usual gap.
  static constexpr const char* longanswer =
      "sixty bytes of answer that a trickle takes a minute to send.";
  ~badhost();
  badhost(const badhost&) = delete;
  badhost& operator=(const badhost&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT", as the session keeps hosts.
  std::string host() const;
  std::string url(const std::string& path = "/") const { return "http://" + host() + path; }
  // Connections taken so far: proof that a client came, so a refusal cannot pass for it.
  int connections() const { return accepted_; }

 private:
  void serve();

  behaviour how_;
  std::string answer_;
  std::size_t headsize_;
  std::chrono::milliseconds gap_;
  int listenfd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback port that refuses every connection: bound and never listening, held while
// the object lives so that nothing else takes it meanwhile.
class refusedhost {
 public:
  refusedhost();
  ~refusedhost();
  refusedhost(const refusedhost&) = delete;
  refusedhost& operator=(const refusedhost&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Wall-clock time `f` takes.
template <typename F>
std::chrono::milliseconds timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace quorvin::testing
