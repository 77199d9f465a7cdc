// The stand-in as a network server: bounds on what one client may send, and a log that
// a client cannot write lines into.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "service/endpoints.h"
#include "standin/servicesim.h"
#include "standin/standin.h"
#include "support/http.h"

namespace quorvin {
namespace {

using namespace std::chrono_literals;
using steadyclock = std::chrono::steady_clock;

// A stand-in on free loopback ports with the limits given.
class boundedservice {
 public:
  explicit boundedservice(requestlimits limits = {}) {
    servicesimoptions options;
    options.limits = limits;
    options.log = [lines = lines_](const std::string& line) {
      std::lock_guard lock(lines->mutex);
      lines->text.push_back(line);
    };
    const buildconfig cfg = testing::standinconfig();
    sim_ = std::make_unique<servicesim>(
        cfg,
        parseseed(testing::standardseed(), "test-seed.ini",
                  localday(std::chrono::system_clock::now()), codepage(cfg.codepage)),
        options);
    sim_->start();
  }
  int port() const { return sim_->primaryport(); }
  std::vector<std::string> loglines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->text;
  }

 private:
  struct logstore {
    std::mutex mutex;
    std::vector<std::string> text;
  };
  std::shared_ptr<logstore> lines_ = std::make_shared<logstore>();
  std::unique_ptr<servicesim> sim_;
};

int connectto(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendtext(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What arrives until the server closes or nothing comes for 5 s.
std::string receiveall(int fd) {
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  return reply;
}

// The status codes of the answers in `reply`, interim ones included, up to the final one.
std::vector<int> statuses(const std::string& reply) {
  std::vector<int> codes;
  std::size_t at = 0;
  while (reply.compare(at, 7, "HTTP/1.") == 0 && reply.size() >= at + 12) {
    const int code = std::stoi(reply.substr(at + 9, 3));
    codes.push_back(code);
    const auto end = reply.find("\r\n\r\n", at);
    if (code >= 200 || end == std::string::npos) break;
    at = end + 4;
  }
  return codes;
}

// The process's peak resident memory in KiB since start or since resetpeak().
std::size_t peakkib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// Brings the peak down to what is resident now; where that is not allowed, the peak
// since start is compared instead.
void resetpeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string loginpath() {
  return endpointpath(endpointid::usercheck, 1);
}

// The threads of this process.
std::size_t threadcount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A started service listens on its two ports and nothing more until it is asked: its
// readers and workers come with the requests, and no more workers than requests wait.
TEST(servicebounds, ThreadsComeWithTheRequests) {
  requestlimits limits;
  limits.workers = 3;
  const std::size_t before = threadcount();
  boundedservice service(limits);
  EXPECT_LE(threadcount(), before + 2);

  const auto first = testing::rawget(service.port(), std::string(maintoppanel));
  EXPECT_EQ(first.status, 200);
  // The primary port's reader and one worker.
  EXPECT_LE(threadcount(), before + 4);

  std::vector<std::thread> askers;
  std::atomic_int served{0};
  for (int i = 0; i < 8; ++i) {
    askers.emplace_back([&] {
      if (testing::rawget(service.port(), std::string(maintoppanel)).status == 200) ++served;
    });
  }
  for (auto& a : askers) a.join();
  EXPECT_EQ(served, 8);
  EXPECT_LE(threadcount(), before + 2 + 1 + 3);
}

TEST(servicebounds, SlowHeadsAreCutAtTheirDeadlineWhileOthersAreServed) {
  requestlimits limits;
  limits.headtime = 4s;
  boundedservice service(limits);
  // More than the library's own eight workers; each sends a header line now and then,
  // far more often than any time-out between reads would notice.
  constexpr int slowclients = 20;
  constexpr auto linegap = 300ms;
  const auto trickleend = steadyclock::now() + 4 * limits.headtime;

  struct slow {
    int fd = -1;
    steadyclock::time_point connected;
    std::string reply;
    std::optional<steadyclock::duration> answeredafter;
  };
  std::vector<slow> clients(slowclients);
  for (auto& c : clients) {
    c.connected = steadyclock::now();
    c.fd = connectto(service.port());
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(sendtext(c.fd, "GET /quorvinclient125/index.htm HTTP/1.1\r\nHost: a\r\n"));
  }
  std::atomic_int answered{0};
  std::thread trickle([&] {
    for (int line = 0; steadyclock::now() < trickleend && answered < slowclients; ++line) {
      std::this_thread::sleep_for(linegap);
      for (auto& c : clients) {
        if (c.answeredafter) continue;
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
          c.reply = receiveall(c.fd);
          c.answeredafter = steadyclock::now() - c.connected;
          ++answered;
        } else {
          sendtext(c.fd, "X-Slow-" + std::to_string(line) + ": y\r\n");
        }
      }
    }
  });

  std::this_thread::sleep_for(2 * linegap);
  const auto normal = testing::rawget(service.port(), std::string(maintoppanel));
  const int answeredbefore = answered;
  trickle.join();

  EXPECT_EQ(normal.status, 200);
  EXPECT_EQ(answeredbefore, 0) << "the normal request was not served while the slow ones waited";
  for (const auto& c : clients) {
    ASSERT_TRUE(c.answeredafter) << "a slow client was never cut";
    EXPECT_EQ(statuses(c.reply), std::vector<int>{408});
    EXPECT_GE(*c.answeredafter, limits.headtime);
    EXPECT_LT(*c.answeredafter, limits.headtime + 3s);
    ::close(c.fd);
  }
  const auto lines = service.loglines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("-> 408") != l.npos; }),
            slowclients);
}

TEST(servicebounds, RequestsBeyondTheirBoundsAreAnsweredBeforeTheyEnd) {
  boundedservice service;  // the default limits: 10 s for a head, longer than the wait here
  const codepage gbk("GBK");
  const std::string post = "POST " + loginpath() + " HTTP/1.1\r\nHost: a\r\n" +
                           "Content-Type: application/x-www-form-urlencoded\r\n";
  std::string manylines = "GET / HTTP/1.1\r\nHost: a\r\n";
  for (int i = 0; i < 1000; ++i) manylines += "X-Filler-" + std::to_string(i) + ": y\r\n";
  std::string trailers = post + "Transfer-Encoding: chunked\r\n\r\n0\r\n";
  for (int i = 0; i < 200; ++i) trailers += "X-Trailer-" + std::to_string(i) + ": y\r\n";
  const std::string form = "UserID=alice&Upassword=secret1";
  // Little content in much framing.
  std::string manychunks = post + "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 300; ++i) manychunks += "1;" + std::string(1000, 'x') + "\r\na\r\n";

  struct row {
    const char* what;
    std::string head;
    std::string body;  // sent after a 100 answer when the head expects one
    std::vector<int> answers;
    bool accepted;  // the login went through to the service
  };
  const row rows[] = {
      // None of these ends its head or body: only an early answer arrives in time.
      {"many header lines", manylines, "", {431}, false},
      {"one long header line",
       "GET / HTTP/1.1\r\nX-Big: " + std::string(40000, 'a'),
       "",
       {431},
       false},
      {"a long request line", "GET /" + std::string(40000, 'a'), "", {431}, false},
      {"length over the limit", post + "Content-Length: 100000000\r\n\r\n", "", {413}, false},
      {"chunk over the limit",
       post + "Transfer-Encoding: chunked\r\n\r\n10001\r\n",
       "",
       {413},
       false},
      {"chunks adding up over the limit",
       post + "Transfer-Encoding: chunked\r\n\r\n8000\r\n" + std::string(0x8000, 'a') +
           "\r\n8001\r\n",
       "",
       {413},
       false},
      {"chunk framing beyond its bound", manychunks, "", {413}, false},
      {"many trailer lines", trailers, "", {431}, false},
      {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n", "", {501}, false},
      {"differing lengths",
       post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n",
       "",
       {400},
       false},
      // Requests within bounds, however framed, reach the service.
      {"plain form",
       post + "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form,
       "",
       {200},
       true},
      {"chunked form",
       post + "Transfer-Encoding: chunked\r\n\r\n6\r\nUserID\r\n18;x=y\r\n=alice&Upassword=secret1"
              "\r\n0\r\n\r\n",
       "",
       {200},
       true},
      {"form after 100",
       post + "Expect: 100-continue\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n",
       form,
       {100, 200},
       true},
  };
  const std::string acceptedmark = gbk.encode("正式帐户");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const int fd = connectto(service.port());
    ASSERT_GE(fd, 0);
    sendtext(fd, r.head);
    std::string reply;
    if (!r.body.empty()) {
      char buf[256];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      reply.assign(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      ASSERT_EQ(statuses(reply), std::vector<int>{100});
      sendtext(fd, r.body);
    }
    reply += receiveall(fd);
    ::close(fd);
    EXPECT_EQ(statuses(reply), r.answers);
    EXPECT_EQ(reply.find(acceptedmark) != std::string::npos, r.accepted);
  }
}

TEST(servicebounds, ChunkedBodyOverTheLimitIsRefusedWithoutBeingRead) {
  boundedservice service;
  constexpr std::size_t bodybytes = 100u << 20;
  constexpr std::size_t chunkbytes = 64u << 10;
  const std::string chunk = "10000\r\n" + std::string(chunkbytes, 'a') + "\r\n";
  resetpeak();
  const std::size_t before = peakkib();

  const int fd = connectto(service.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendtext(fd, "POST " + loginpath() +
                               " HTTP/1.1\r\nHost: a\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n"));
  // Sends until an answer comes, the server stops taking bytes, or the body is all out.
  std::size_t sent = 0;
  std::string reply;
  const auto giveup = steadyclock::now() + 60s;
  while (sent < bodybytes && steadyclock::now() < giveup) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    if (p.revents & POLLIN) break;
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) break;
    sent += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
  }
  reply = receiveall(fd);
  ::close(fd);
  const std::size_t after = peakkib();

  EXPECT_EQ(statuses(reply), std::vector<int>{413});
  // Socket buffers and the bytes drained after the answer take some megabytes; the whole
  // body would be a hundred.
  EXPECT_LT(sent, 24u << 20);
  EXPECT_LT(after, before + (48u << 10))
      << "peak resident KiB before " << before << ", after " << after;
}

TEST(servicebounds, LoggedUserNamesStayOnOneLine) {
  testing::standin service(testing::standardseed());
  httpclient http(codepage("GBK"));
  struct row {
    std::string user;
    std::string logged;
  };
  const row rows[] = {
      {"eve\nprimary 127.0.0.1 POST /x user=alice -> 200",
       "user=eve\\nprimary 127.0.0.1 POST /x user=alice -> 200 -> 200"},
      {"eve\r\x1b[2Jx\x7f", "user=eve\\r\\x1b[2Jx\\x7f -> 200"},
      {"a\\nb\tc", "user=a\\\\nb\\tc -> 200"},
      {"\x01\x1f", "user=\\x01\\x1f -> 200"},
  };
  for (const auto& r : rows) {
    const std::size_t before = service.loglines().size();
    http.post(service.url(loginpath()), {{"UserID", r.user}, {"Upassword", "x"}});
    const auto lines = service.loglines();
    ASSERT_EQ(lines.size(), before + 1) << r.logged;
    const std::string& line = lines.back();
    EXPECT_NE(line.find(r.logged), std::string::npos) << line;
    for (char c : line) {
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << line;
    }
  }
}

}  // namespace
}  // namespace quorvin
