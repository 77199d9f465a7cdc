// A disconnect while a connect waits: during the L2TP preparation's waits and notice,
// while the line check's post is out, and the link-loss watcher tearing down meanwhile.
// The connect must not go on to dial afterwards. Virtual time, the simulated dial-up
// layer, and a real line check exchange on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "backends/sim/simprocesses.h"
#include "backends/sim/simservices.h"
#include "dialer/dialworld.h"
#include "dialer/l2tpprep.h"

namespace quorvin {
namespace {

using namespace dialctl;
using testing::dialworld;

constexpr const char* disconnected = "连接已经断开";

// A line check node on loopback that answers each request only after `onrequest` has run
// and `delayms` have passed, so the user can act while the post is out.
class slowlinecheck {
 public:
  slowlinecheck(std::string answer, int delayms, std::function<void()> onrequest)
      : answer_(std::move(answer)), delayms_(delayms), onrequest_(std::move(onrequest)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~slowlinecheck() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requestlines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void serve() {
    while (!stop_) {
      if (!readable(fd_, 20)) continue;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      std::string request;
      char buf[4096];
      // The form is small: the head and the body come within a moment of each other.
      while (request.find("checkcode=") == std::string::npos && readable(conn, 3000)) {
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(request.substr(0, request.find("\r\n")));
      }
      onrequest_();
      std::this_thread::sleep_for(std::chrono::milliseconds(delayms_));
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(answer_.size()) + "\r\nConnection: close\r\n\r\n" +
                                answer_;
      ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  std::string answer_;
  int delayms_;
  std::function<void()> onrequest_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

class attempttest : public ::testing::Test {
 protected:
  // L2TP on a machine that has never dialled it: the connect runs the real preparation,
  // which ends the network services host, starts six services a second apart and waits
  // ten seconds more.
  void l2tpfirstuse(dialworld& world) {
    world.w.machine.procs = std::make_unique<simprocesses>();
    auto sv = std::make_unique<simservices>();
    services = sv.get();
    world.w.machine.services = std::move(sv);
    world.d->hooks().preparel2tp = [&world] { preparel2tp(world.w.ctx); };
    world.w.v.setchecked(rb_pptp, false);
    world.w.v.setchecked(rb_lp2p, true);
  }

  // The user presses 断 开, which the connect has switched on.
  static void pressdisconnect(dialworld& world) {
    EXPECT_TRUE(world.enabled(btn_disconn));
    world.w.v.fire(btn_disconn, uievent::click);
  }

  // Runs `act` once when the clock reaches `ms` from now; the timer goes before its world.
  static std::unique_ptr<looptimer> at(dialworld& world, int ms, std::function<void()> act) {
    auto t = world.w.loop.maketimer();
    auto* raw = t.get();
    t->setinterval(ms);
    t->ontick([raw, act = std::move(act)] {
      raw->stop();
      act();
    });
    t->start();
    return t;
  }

  // Nothing was dialled, and a minute later the window still shows the disconnect.
  static void staysdisconnected(dialworld& world, const std::string& status = disconnected) {
    world.w.loop.advance(60000);
    EXPECT_EQ(world.probe->count("PutAllEntryProps"), 0);
    EXPECT_EQ(world.probe->count("PutDialProps"), 0);
    EXPECT_EQ(world.probe->count("ConnectEx"), 0);
    EXPECT_EQ(world.text(statuslabel), status);
    EXPECT_TRUE(world.controlsare(true));
    EXPECT_FALSE(world.w.s.vpnconnected);
    EXPECT_FALSE(world.w.s.routesadded);  // the connect never reached its routes
    EXPECT_FALSE(world.timers().dialupstatus->active());
    EXPECT_FALSE(world.timers().dialupcheck->active());
    EXPECT_FALSE(world.timers().rast12->active());
  }

  simservices* services = nullptr;
};

TEST_F(attempttest, ADisconnectDuringAnyWaitOfTheL2tpPreparationCallsTheConnectOff) {
  struct row {
    std::optional<int> disconnectat;  // ms after the connect button
    std::int64_t returnsat;           // the connect ends when the wait it was in is over
    std::size_t startrequests;        // the preparation asks no more after that wait
  };
  const row rows[] = {
      {std::nullopt, 16000, 12},  // nobody disconnects: the dial follows the preparation
      {500, 1000, 1},             // the first service's second
      {3500, 4000, 7},            // the fourth service's second
      {5500, 6000, 11},           // the last service's second
      {11000, 16000, 12},         // the final ten seconds
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.disconnectat ? std::to_string(*r.disconnectat) : "none");
    dialworld world;
    l2tpfirstuse(world);
    std::unique_ptr<looptimer> press;
    if (r.disconnectat) press = at(world, *r.disconnectat, [&world] { pressdisconnect(world); });
    world.connect("direct");
    EXPECT_EQ(world.w.loop.tickms(), r.returnsat);
    EXPECT_EQ(services->requests().size(), r.startrequests);
    if (!r.disconnectat) {
      EXPECT_EQ(world.probe->count("ConnectEx"), 1);
      world.w.loop.advance(2000);
      EXPECT_TRUE(world.w.s.vpnconnected);
      continue;
    }
    staysdisconnected(world);
    EXPECT_EQ(world.text(panel0), "连接已断开");

    // The next connect is not held back: the value is set now, so it dials at once.
    world.connect("direct");
    EXPECT_EQ(world.probe->count("ConnectEx"), 1);
    world.w.loop.advance(2000);
    EXPECT_TRUE(world.w.s.vpnconnected);
  }
}

TEST_F(attempttest, ADisconnectWhileTheFirstUseNoticeIsOpenStopsBeforeThePreparation) {
  dialworld world;
  l2tpfirstuse(world);
  world.w.v.onmessage([&world](const recordingview::message&) { pressdisconnect(world); });
  world.connect("direct");
  EXPECT_EQ(world.w.loop.tickms(), 0);
  EXPECT_TRUE(services->requests().empty());
  EXPECT_EQ(world.w.v.messages().size(), 1u);
  world.w.v.onmessage(nullptr);
  staysdisconnected(world);
}

TEST_F(attempttest, ADisconnectWhileTheLineCheckPostIsOutCallsTheConnectOff) {
  for (const bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect ? "disconnect" : "none");
    dialworld world;
    // The click reaches the window while the post blocks; it is handled once the post
    // has returned, as window messages are.
    slowlinecheck node(world.w.cfg.ipcheckmark, 300, [&world, disconnect] {
      if (disconnect) world.w.loop.post([&world] { pressdisconnect(world); });
    });
    world.w.s.servicehost = node.host();
    world.connect("checked");
    ASSERT_EQ(node.requestlines().size(), 1u);
    EXPECT_NE(node.requestlines()[0].find("ipcheckquorvin125.php"), std::string::npos);
    if (!disconnect) {
      // The marker answer dials with the account's own name.
      ASSERT_EQ(world.probe->dialnames.size(), 1u);
      EXPECT_EQ(world.probe->dialnames[0], "alice");
      EXPECT_EQ(world.probe->count("ConnectEx"), 1);
      continue;
    }
    staysdisconnected(world);
  }
}

TEST_F(attempttest, TheLinkLossWatcherTearingDownDuringThePreparationCallsTheConnectOff) {
  dialworld world;
  // Up at 1.5 s, the watcher from the tick at 2 s, the link gone at 31.5 s, noticed by
  // the watcher's tick at 42 s; redial is off, so later ticks keep tearing down.
  world.connect("dropping");
  world.w.loop.advance(43000);
  ASSERT_FALSE(world.w.s.vpnconnected);
  ASSERT_TRUE(world.timers().autodialstatus->active());
  ASSERT_EQ(world.probe->count("ConnectEx"), 1);

  l2tpfirstuse(world);
  world.w.loop.advance(7000);  // the connect begins at 50 s; the tick at 62 s falls inside
  world.connect("direct");
  EXPECT_EQ(world.w.loop.tickms(), 66000);
  EXPECT_EQ(world.probe->count("ConnectEx"), 1);
  EXPECT_EQ(world.text(statuslabel), "已断开连接");
  EXPECT_TRUE(world.controlsare(true));
  EXPECT_FALSE(world.w.s.routesadded);
}

}  // namespace
}  // namespace quorvin
