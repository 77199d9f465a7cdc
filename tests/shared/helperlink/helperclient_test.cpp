// The client's side of the helper's socket against a server of the test's own.
#include "helperlink/helperclient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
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
  helperclient client(path, std::chrono::seconds(5));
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
      helperclient(path, std::chrono::seconds(1)).request("hello");
    } catch (const helpererror&) {
    }
  }
  serving.join();
  EXPECT_EQ(server.served, 2);
  EXPECT_EQ(server.requests, "hello\ndial-status\n");
}

}  // namespace
}  // namespace quorvin
