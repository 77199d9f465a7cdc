// The client's side of the helper's socket against a server of the test's own.
#include "helperlink/helperclient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/appfixture.h"

namespace quorvin {
namespace {

using testing::tempdir;

// Answers one request per connection, then closes it, as the helper does with a
// connection that stays idle past its request time-out.
class closingserver {
 public:
  explicit closingserver(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("cannot listen on " + path);
  }
  ~closingserver() { ::close(fd_); }

  // Serves `count` connections, one answer each.
  void serve(int count) {
    for (int i = 0; i < count; ++i) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string line;
      char ch = 0;
      while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line += ch;
      requests += line + "\n";
      const char answer[] = "ok\n";
      (void)::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
      ::close(c);
      ++served;
    }
  }

  std::string requests;
  int served = 0;

 private:
  int fd_ = -1;
};

TEST(helperclient, AConnectionTheHelperClosedWhileIdleIsOpenedAgainForTheNextRequest) {
  tempdir dir;
  const std::string path = (dir.path() / "helper.sock").string();
  closingserver server(path);
  std::thread serving([&] { server.serve(2); });
  helperclient client(path, std::chrono::seconds(5), ::geteuid());
  EXPECT_TRUE(client.request("hello").ok);
  // The server has closed that connection by the time its answer is read; let the close
  // arrive before the next request, as after an idle while.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  helperanswer second;
  EXPECT_NO_THROW(second = client.request("dial-status"));
  EXPECT_TRUE(second.ok);
  if (!second.ok) {
    // Lets the server's thread end when the second request never reached it.
    try {
      helperclient(path, std::chrono::seconds(1), ::geteuid()).request("hello");
    } catch (const helpererror&) {
    }
  }
  serving.join();
  EXPECT_EQ(server.served, 2);
  EXPECT_EQ(server.requests, "hello\ndial-status\n");
}

// A socket someone else listens on: another user who bound the path first.
class strangerserver {
 public:
  strangerserver(const std::string& path, uid_t uid, int connections) {
    int ready[2], told[2];
    if (::pipe(ready) != 0 || ::pipe(told) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(told[0]);
      if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
        ::_exit(4);
      (void)::write(ready[1], "r", 1);
      std::string got;
      for (int i = 0; i < connections; ++i) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        char ch = 0;
        while (::recv(c, &ch, 1, 0) == 1) {
          got += ch;
          if (ch != '\n') continue;
          (void)::send(c, "ok\n", 3, MSG_NOSIGNAL);
          break;
        }
        ::close(c);
      }
      (void)::write(told[1], got.data(), got.size());
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(told[1]);
    told_ = told[0];
    char r = 0;
    const bool up = ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
    if (!up) throw std::runtime_error("the stranger did not listen");
  }
  ~strangerserver() {
    ::close(told_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Every byte the stranger received, once it has served its connections.
  std::string received() {
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(told_, buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }

 private:
  pid_t pid_ = -1;
  int told_ = -1;
};

TEST(helperclient, RefusesASocketAnotherUserListensOnAndSendsItNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
  tempdir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
  const std::string path = (dir.path() / "helper.sock").string();
  constexpr uid_t stranger = 4343;
  strangerserver server(path, stranger, 2);
  // Root owns no part of the listener, whatever the path's folder.
  helperclient client(path, std::chrono::seconds(2));
  try {
    client.request("dial", {{"user", "alice"}, {"password", "Pa55word"}});
    FAIL() << "a stranger's socket was taken for the helper";
  } catch (const helpererror& e) {
    EXPECT_EQ(e.code(), EPERM) << e.what();
    EXPECT_NE(std::string(e.what()).find("4343"), std::string::npos) << e.what();
  }
  // The uid a test names is served.
  helperclient named(path, std::chrono::seconds(2), stranger);
  EXPECT_TRUE(named.request("hello").ok);
  EXPECT_EQ(server.received(), "hello\n");
}

}  // namespace
}  // namespace quorvin
