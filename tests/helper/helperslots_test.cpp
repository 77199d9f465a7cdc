// How quorvin-helper shares its connections between users: a member who holds every one
// they may keeps neither another member nor root's link hooks out.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backends/helperproxies/helperpinger.h"
#include "common/appfixture.h"
#include "helper/asuser.h"
#include "helper/dialfixture.h"
#include "helperlink/helperclient.h"
#include "routelab/routelab.h"

namespace quorvin {
namespace {

using namespace testing;

// A member by their supplementary group, not the served user.
constexpr uid_t memberuid = 5000;

// A member who opens connections until the helper says busy and then holds them, greeting
// on each now and then so that none is closed as idle; in a child of its own until the
// object goes.
class hoarder {
 public:
  hoarder(const std::string& socket, uid_t uid) {
    int told[2], stay[2];
    if (::pipe(told) != 0 || ::pipe(stay) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only its own pipes: one another hoarder's end kept open here would keep that one
      // waiting at its end.
      const int tell = ::fcntl(told[1], F_DUPFD, 500);
      const int wait = ::fcntl(stay[0], F_DUPFD, tell + 1);
      ::syscall(SYS_close_range, 3u, 499u, 0);
      ::syscall(SYS_close_range, static_cast<unsigned>(wait) + 1, ~0u, 0);
      told[1] = tell;
      stay[0] = wait;
      if (!becomes(uid, servedgid + 1, {servedgid})) ::_exit(3);
      std::vector<int> held;
      std::string last;
      for (int i = 0; i < 1000; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) break;
        last = greet(fd);
        if (last != "ok protocol=1") {
          ::close(fd);
          break;
        }
        held.push_back(fd);
      }
      const std::string report = std::to_string(held.size()) + " " + last;
      [[maybe_unused]] auto n = ::write(told[1], report.data(), report.size());
      ::close(told[1]);
      // Well within the helper's idle time-out, as long as the test needs them.
      for (;;) {
        pollfd p{stay[0], POLLIN, 0};
        if (::poll(&p, 1, 3000) != 0) break;
        for (const int fd : held) greet(fd);
      }
      ::_exit(0);
    }
    ::close(told[1]);
    ::close(stay[0]);
    stay_ = stay[1];
    char buffer[256];
    for (ssize_t n; (n = ::read(told[0], buffer, sizeof buffer)) > 0;)
      report_.append(buffer, static_cast<std::size_t>(n));
    ::close(told[0]);
  }
  ~hoarder() {
    ::close(stay_);
    ::waitpid(pid_, nullptr, 0);
  }
  hoarder(const hoarder&) = delete;
  hoarder& operator=(const hoarder&) = delete;

  // How many connections it holds, then the answer that stopped it.
  const std::string& report() const { return report_; }
  int held() const { return std::stoi(report_); }

 private:
  static std::string greet(int fd) {
    // A refusal may have come and the connection closed before the greeting: it is still
    // there to read.
    [[maybe_unused]] const auto sent = ::send(fd, "hello\n", 6, MSG_NOSIGNAL);
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
  }
  pid_t pid_ = -1;
  int stay_ = -1;
  std::string report_;
};

class helperslots : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "quorvin-helper runs as root; these tests are not";
    record = (scratch.path() / "record").string();
  }
  tempdir scratch;
  std::string record;
};

TEST_F(helperslots, AMemberHoldingEverySlotTheyMayKeepsNeitherAnotherMemberNorTheHooksOut) {
  auto helper = dialhelper({"Connect: ppp0 <--> /dev/pts/9", uplink, true, "10 20 3"}, record);
  hoarder member(helper->socket(), memberuid);
  // Stopped by its own share, which still holds the client's batch of echoes.
  EXPECT_EQ(member.report().substr(member.report().find(' ') + 1),
            "error busy too many connections")
      << member.report();
  EXPECT_GE(member.held(), 40) << member.report();

  // Another member dials; root's ip-up hook reports the link; they hang up.
  const std::string seen = asuser(serveduid, serveduid, {}, [&] {
    helperclient c(helper->socket(), std::chrono::seconds(5));
    const helperanswer dial = c.request("dial", dialfields());
    if (!dial.ok) return "dial " + dial.code;
    const helperanswer up = settled(c);
    const helperanswer down = c.request("hangup");
    return field(up, "state") + " " + field(up, "local") + " " + field(down, "state") + " " +
           field(down, "code");
  });
  EXPECT_EQ(seen, "up 10.64.0.2 ended 619") << helper->log();
  helperclient root(helper->socket());
  EXPECT_TRUE(root.request("hello").ok);
  EXPECT_EQ(helper->log().find("refused uid=0"), std::string::npos) << helper->log();
}

TEST_F(helperslots, WhenMembersHoldEverySharedSlotRootStillGetsIn) {
  runninghelper helper;
  std::vector<std::unique_ptr<hoarder>> members;
  int held = 0;
  for (uid_t uid = memberuid; held < 192 && uid < memberuid + 10; ++uid) {
    members.push_back(std::make_unique<hoarder>(helper.socket(), uid));
    held += members.back()->held();
  }
  ASSERT_EQ(held, 192) << helper.log().substr(0, 2000);
  // One more member finds no room; root, whose hooks report every dial's link, does.
  hoarder late(helper.socket(), memberuid + 20);
  EXPECT_EQ(late.held(), 0) << late.report();
  helperclient root(helper.socket(), std::chrono::seconds(3));
  const helperanswer a = root.request("hello");
  EXPECT_TRUE(a.ok) << a.code << " " << a.text;
}

// The client's batch echoes through the helper, each echo on a connection of its own, 40
// at once: every one is answered, none is turned away.
TEST_F(helperslots, ABatchOfEchoesFromOneUserIsServedInFull) {
  if (const std::string why = routelab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  routelab lab;
  runninghelper helper(lab.name());
  const std::string outcomes = asuser(serveduid, serveduid, {}, [&] {
    helperpinger echo(helper.socket());
    std::vector<echoresult> results(40);
    std::vector<std::thread> batch;
    for (auto& r : results) {
      batch.emplace_back([&echo, &r] {
        echorequest q;
        // Nothing answers on the lab's link, so every echo is in flight for its whole
        // time-out at once.
        q.host = "192.0.2.77";
        q.timeoutms = 1500;
        r = echo.echo(q);
      });
    }
    for (auto& t : batch) t.join();
    std::string text;
    for (const auto& r : results)
      text += r.what == echoresult::outcome::timedout ? "t"
              : r.what == echoresult::outcome::failed ? "F"
                                                      : "?";
    return text;
  });
  EXPECT_EQ(outcomes, std::string(40, 't')) << helper.log();
}

}  // namespace
}  // namespace quorvin
