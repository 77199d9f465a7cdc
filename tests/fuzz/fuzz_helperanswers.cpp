// The client's reading of the helper's answers: the input is what a helper sends back on
// a real Unix socket. Either the answer is read whole and is consistent (an ok answer
// with `count` carries that many rows, a refusal has a code), or helpererror says why;
// nothing else escapes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "fuzzcheck.h"
#include "helperlink/helperclient.h"

using namespace quorvin;

namespace {

// A helper that answers each connection's first request line with the current input.
class fakehelper {
 public:
  fakehelper() {
    char dir[] = "/tmp/quorvin-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
    path_ = dir_ + "/helper.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0)
      std::abort();
    std::thread([this] { serve(); }).detach();
  }
  const std::string& path() const { return path_; }
  void answer(std::string_view text) {
    std::lock_guard lock(m_);
    answer_ = text;
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      char c;
      while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
      }
      std::string text;
      {
        std::lock_guard lock(m_);
        text = answer_;
      }
      std::size_t at = 0;
      while (at < text.size()) {
        const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }
  std::string dir_;
  std::string path_;
  int listener_ = -1;
  std::mutex m_;
  std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fakehelper helper;
  const std::string_view in = fuzz::asview(data, size);
  helper.answer(in);
  helperclient client(helper.path(), std::chrono::seconds(5), ::geteuid());
  try {
    const helperanswer a = client.request("routes", {{"family", "inet"}});
    if (a.ok) {
      FUZZ_CHECK(in.find('\n') != std::string_view::npos);
      FUZZ_CHECK(in.substr(0, 3) == "ok " || in.substr(0, 3) == "ok\n");
      const std::string* count = helperfield(a.fields, "count");
      FUZZ_CHECK(count != nullptr || a.rows.empty());
      if (count) FUZZ_CHECK(std::to_string(a.rows.size()) == *count);
      for (const auto& row : a.rows) FUZZ_CHECK(!row.verb.empty());
    } else {
      FUZZ_CHECK(in.substr(0, 6) == "error ");
      FUZZ_CHECK(a.code.find(' ') == std::string::npos);
      FUZZ_CHECK(a.code.find('\n') == std::string::npos && a.text.find('\n') == std::string::npos);
      FUZZ_CHECK(a.fields.empty() && a.rows.empty());
    }
  } catch (const helpererror& e) {
    // Never a time-out: the fake helper always closes after its answer.
    FUZZ_CHECK(e.code() != ETIMEDOUT);
  }
  return 0;
}
