#pragma once

// A stand-in service on free loopback ports for tests, started from seed text.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/seed.h"
#include "standin/servicesim.h"
#include "support/codepage.h"
#include "support/config.h"

namespace quorvin::testing {

// The demo configuration: the same settings the client reads.
inline buildconfig standinconfig() {
  return loadconfig(defaultconfigpath());
}

// A service setting block that every test seed starts from; `extra` lines go into it.
inline std::string servicesection(const std::string& extra = "") {
  return "[service]\n"
         "version = 12.5\n"
         "updatemode = 1\n"
         "download = http://127.0.0.1:1/dl/new.exe\n"
         "directip = 10.9.8.7\n" +
         extra + "\n";
}

// Accounts, cards, lines and routes the service tests use.
inline std::string standardseed(const std::string& serviceextra = "") {
  return servicesection(serviceextra) + R"(
[account alice]
password = secret1
expires = +30
computers = 2

[account trialuser]
password = trial1
kind = trial
usedup = yes
expires = +5

[account freshtrial]
password = fresh1
kind = trial
expires = +2

[account old]
password = oldpass
expires = -1

[account one]
password = onepass
expires = +10

[card C1]
password = p1
days = 30

[card C2]
password = p2
days = 30
expired = yes

[card C3]
password = p3
days = 30
used = yes

[area 香港]
香港-01 = 127.0.1.1, 98%, 1, 1
香港-02 = 127.0.1.2, 95%, 0, 2
空线路 =

[area 日本]
东京-01 = 127.0.2.1, , 1, 3

[routes 全局加速]

[routes 国内]
net = 1.0.1.0/24
net = 2.0.0.0/255.0.0.0

[routes 教育]
raw = 10.0.0.0||255.0.0.0
)";
}

// An answer exactly as it came over the wire.
struct rawanswer {
  int status = 0;
  std::string contenttype;
  std::string body;  // the bytes, not decoded
};

// A plain HTTP/1.0 GET on loopback, to see the bytes and headers the service sends.
inline rawanswer rawget(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
    }
  }
  ::close(fd);
  rawanswer a;
  const auto headend = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.", 0) != 0 || headend == std::string::npos) return a;
  a.status = std::stoi(reply.substr(9, 3));
  a.body = reply.substr(headend + 4);
  const std::string head = reply.substr(0, headend);
  const std::string key = "\r\nContent-Type: ";
  if (const auto at = head.find(key); at != std::string::npos) {
    const auto end = head.find("\r\n", at + key.size());
    a.contenttype =
        head.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
  }
  return a;
}

// A running stand-in with a clock the test can move.
class standin {
 public:
  explicit standin(const std::string& seedtext, buildconfig cfg = standinconfig())
      : cfg_(std::move(cfg)), now_(std::make_shared<std::atomic<std::int64_t>>(startticks())) {
    servicesimoptions options;
    options.log = [lines = lines_](const std::string& line) {
      std::lock_guard lock(lines->mutex);
      lines->text.push_back(line);
    };
    options.now = [now = now_] {
      return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(*now));
    };
    seed_ = parseseed(seedtext, "test-seed.ini", today(), codepage(cfg_.codepage));
    sim_ = std::make_unique<servicesim>(cfg_, seed_, options);
    sim_->start();
  }

  const buildconfig& config() const { return cfg_; }
  servicesim& sim() { return *sim_; }
  servicestate& state() { return sim_->state(); }
  std::string primary() const { return "127.0.0.1:" + std::to_string(sim_->primaryport()); }
  std::string fallback() const { return "127.0.0.1:" + std::to_string(sim_->fallbackport()); }
  std::string url(const std::string& path) const { return "http://" + primary() + path; }

  // Points a client's configuration at this service: discovery and the account and banner
  // hosts at the primary port, the fallback at the fallback port.
  void pointclient(buildconfig& client) const {
    client.discovery = {"127.0.0.1", sim_->primaryport()};
    client.fallback = {"127.0.0.1", sim_->fallbackport()};
    client.account = client.discovery;
    client.banner = client.discovery;
  }

  std::chrono::sys_days today() const {
    return localday(
        std::chrono::system_clock::time_point(std::chrono::system_clock::duration(*now_)));
  }
  void advance(std::chrono::seconds by) {
    *now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by).count();
  }

  std::vector<std::string> loglines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->text;
  }

 private:
  // Noon today, so that moving the clock by minutes never changes the date.
  static std::int64_t startticks() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = 12;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    return system_clock::from_time_t(std::mktime(&tm)).time_since_epoch().count();
  }

  struct logstore {
    std::mutex mutex;
    std::vector<std::string> text;
  };

  buildconfig cfg_;
  std::shared_ptr<std::atomic<std::int64_t>> now_;
  std::shared_ptr<logstore> lines_ = std::make_shared<logstore>();
  serviceseed seed_;
  std::unique_ptr<servicesim> sim_;
};

}  // namespace quorvin::testing
