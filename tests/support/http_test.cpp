#include "support/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/badhost.h"

namespace quorvin {
namespace {

using namespace std::chrono_literals;

const std::string secret = "s3cret-pw";

// ---- a raw server: one connection, one request, a scripted answer ----

int loopbacksocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

void sendall(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// True when the client closes its end within `ms`; the server never outlasts that bound.
bool clientcloses(int fd, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    if (!readable(fd, 20)) continue;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

std::size_t contentlength(const std::string& head) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string key = "content-length:";
    if (line.size() > key.size()) {
      std::string start = line.substr(0, key.size());
      for (auto& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (start == key) return std::stoul(line.substr(key.size()));
    }
  }
  return 0;
}

// A loopback server that reads one request per connection and hands the socket and the
// request to a handler; the handler writes the answer (or stalls) and the connection is
// closed after it returns. Connections are served one after another.
class rawserver {
 public:
  using handler = std::function<void(int fd, const std::string& request)>;

  explicit rawserver(handler reply) : reply_(std::move(reply)) {
    listenfd_ = loopbacksocket(port_);
    EXPECT_GE(listenfd_, 0);
    EXPECT_EQ(::listen(listenfd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~rawserver() {
    stop_ = true;
    thread_.join();
    ::close(listenfd_);
  }
  rawserver(const rawserver&) = delete;
  rawserver& operator=(const rawserver&) = delete;

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Every request read so far, in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      if (!readable(listenfd_, 20)) continue;
      const int fd = ::accept(listenfd_, nullptr, nullptr);
      if (fd < 0) continue;
      const std::string request = readrequest(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (!request.empty()) reply_(fd, request);
      ::close(fd);
    }
  }

  static std::string readrequest(int fd) {
    std::string request;
    char buf[65536];
    std::size_t headend = std::string::npos;
    while (headend == std::string::npos && readable(fd, 3000)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return request;
      request.append(buf, static_cast<std::size_t>(n));
      headend = request.find("\r\n\r\n");
    }
    if (headend == std::string::npos) return request;
    const std::size_t want = headend + 4 + contentlength(request.substr(0, headend));
    while (request.size() < want && readable(fd, 3000)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    return request;
  }

  handler reply_;
  int listenfd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A complete answer that closes the connection after it.
std::string answer(int status, const std::string& body, const std::string& extraheaders = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: text/html\r\nConnection: close\r\n" + extraheaders + "\r\n" + body;
}

// The path of the request line.
std::string pathof(const std::string& request) {
  const auto from = request.find(' ') + 1;
  return request.substr(from, request.find(' ', from) - from);
}

// A port that refuses: bound to loopback but never listening.
class refusedport {
 public:
  refusedport() { fd_ = loopbacksocket(port_); }
  ~refusedport() { ::close(fd_); }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string gbk(const std::string& utf8) {
  return codepage("GBK").encode(utf8);
}

httpclient client() {
  return httpclient(codepage("GBK"));
}

struct splitrequest {
  std::string requestline;
  std::vector<std::string> headers;
  std::string body;
};

splitrequest split(const std::string& raw) {
  splitrequest out;
  const auto headend = raw.find("\r\n\r\n");
  if (headend == std::string::npos) return out;
  std::string head = raw.substr(0, headend);
  out.body = raw.substr(headend + 4);
  std::size_t start = 0;
  for (std::size_t at; (at = head.find("\r\n", start)) != std::string::npos; start = at + 2)
    out.headers.push_back(head.substr(start, at - start));
  out.headers.push_back(head.substr(start));
  out.requestline = out.headers.front();
  out.headers.erase(out.headers.begin());
  return out;
}

bool hasheader(const std::vector<std::string>& headers, const std::string& line) {
  return std::find(headers.begin(), headers.end(), line) != headers.end();
}

bool hasheaderstarting(const std::vector<std::string>& headers, std::string prefix) {
  for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string h : headers) {
    for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (h.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// ---- fetchurl ----

TEST(fetchurl, decodesgbkanswerandsendsitsagent) {
  rawserver web(
      [](int fd, const std::string&) { sendall(fd, answer(200, gbk("中国|线路一|ok"))); });
  EXPECT_EQ(client().fetchurl(web.url("/list?viewstr=a&&viewuser=b")), "中国|线路一|ok");
  const auto requests = web.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto req = split(requests[0]);
  EXPECT_EQ(req.requestline, "GET /list?viewstr=a&&viewuser=b HTTP/1.1");
  EXPECT_TRUE(hasheader(req.headers, "User-Agent: iisuser_class"));
}

TEST(fetchurl, errorstatusgivesemptytext) {
  rawserver web([](int fd, const std::string& request) {
    sendall(fd, answer(std::stoi(pathof(request).substr(1)), "a page with text"));
  });
  for (const int status : {400, 403, 404, 500, 503})
    EXPECT_EQ(client().fetchurl(web.url("/" + std::to_string(status))), "") << status;
  // The same answer below 400 does give its text, so the emptiness above is the status.
  EXPECT_EQ(client().fetchurl(web.url("/200")), "a page with text");
}

TEST(fetchurl, followsredirects) {
  rawserver web([](int fd, const std::string& request) {
    const std::string path = pathof(request);
    if (path == "/moved")
      sendall(fd, answer(302, "redirect page body", "Location: /again\r\n"));
    else if (path == "/again")
      sendall(fd, answer(301, "", "Location: /target\r\n"));
    else
      sendall(fd, answer(200, gbk("到达")));
  });
  EXPECT_EQ(client().fetchurl(web.url("/moved")), "到达");
  const auto requests = web.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(pathof(requests[2]), "/target");
}

TEST(fetchurl, endlessredirectsgiveemptytext) {
  rawserver web(
      [](int fd, const std::string&) { sendall(fd, answer(302, "loop", "Location: /loop\r\n")); });
  EXPECT_EQ(client().fetchurl(web.url("/loop")), "");
  const auto hits = web.requests().size();
  EXPECT_GT(hits, 1u);
  EXPECT_LT(hits, 50u);
}

TEST(fetchurl, refusedportgivesemptytext) {
  const refusedport closed;
  EXPECT_EQ(client().fetchurl(closed.url("/sysadmin/useradmin/x.php"), 2000), "");
}

TEST(fetchurl, malformedorforeignaddressesgiveemptytext) {
  const auto file = std::filesystem::temp_directory_path() / "quorvin-http-test-local.txt";
  std::ofstream(file) << "local file text";
  rawserver web([&](int fd, const std::string&) {
    sendall(fd, answer(302, "", "Location: file://" + file.string() + "\r\n"));
  });
  const std::string addresses[] = {
      "",
      "http://",
      "not an address",
      "htp:/127.0.0.1/",
      "http://127.0.0.1:70000/",
      "http://[::1/",
      "file://" + file.string(),
      web.url("/tofile"),
  };
  for (const auto& address : addresses) EXPECT_EQ(client().fetchurl(address, 2000), "") << address;
  std::filesystem::remove(file);
}

TEST(fetchurl, stalledbodygivesemptytext) {
  std::atomic<bool> gaveup{false};
  {
    rawserver raw([&](int fd, const std::string&) {
      sendall(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart of a body");
      gaveup = clientcloses(fd, 4000);
    });
    EXPECT_EQ(client().fetchurl(raw.url(), 300), "");
  }
  EXPECT_TRUE(gaveup) << "the client waited for the server instead of timing out";
}

TEST(fetchurl, silentserverafterrequestgivesemptytext) {
  std::atomic<bool> gaveup{false};
  {
    rawserver raw([&](int fd, const std::string&) { gaveup = clientcloses(fd, 4000); });
    EXPECT_EQ(client().fetchurl(raw.url(), 300), "");
  }
  EXPECT_TRUE(gaveup);
}

// A peer that trickles a valid answer one byte at a time never lets a gap reach the
// time-out; the time-out still ends the exchange, because it is a deadline for the whole.
TEST(deadline, atricklinganswerendsattheexchangesdeadline) {
  constexpr int deadlinems = 1000;
  std::string body;
  for (int i = 0; i < 20; ++i) body += gbk("数据") + "-";
  struct exchange {
    const char* what;
    std::function<bool(const std::string& url)> gaveup;
  };
  const exchange exchanges[] = {
      {"fetchurl",
       [](const std::string& url) { return client().fetchurl(url, deadlinems).empty(); }},
      {"post",
       [](const std::string& url) {
         return !client().post(url, {{"UserID", "u"}}, deadlinems).ok;
       }},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.what);
    testing::badhost trickle(testing::badhost::behaviour::trickling, body, 150ms);
    bool gaveup = false;
    const auto took = testing::timed([&] { gaveup = e.gaveup(trickle.url("/list")); });
    EXPECT_TRUE(gaveup);
    EXPECT_GE(trickle.connections(), 1);
    // A behaviour bound with a wide margin: the whole answer would take 15 s.
    EXPECT_LT(took.count(), deadlinems + 2500);
  }
}

TEST(fetchurl, oversizedanswergivesemptytext) {
  std::atomic<bool> gaveup{false};
  {
    rawserver raw([&](int fd, const std::string&) {
      sendall(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\nstart");
      gaveup = clientcloses(fd, 4000);
    });
    EXPECT_EQ(client().fetchurl(raw.url(), 2000), "");
  }
  EXPECT_TRUE(gaveup);
}

// Sets an environment variable for one scope and puts the old value back.
class scopedenv {
 public:
  scopedenv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~scopedenv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(fetchurl, ignoresproxiesfromtheenvironment) {
  const refusedport deadproxy;
  const scopedenv lower("http_proxy", deadproxy.url());
  const scopedenv all("ALL_PROXY", deadproxy.url());
  rawserver web([](int fd, const std::string&) { sendall(fd, answer(200, "direct")); });
  EXPECT_EQ(client().fetchurl(web.url("/"), 2000), "direct");
  EXPECT_TRUE(client().post(web.url("/"), {{"a", "b"}}, 2000).ok);
}

// ---- form encoding and post ----

TEST(formbody, encodesnamesandvaluesinorder) {
  struct formcase {
    std::vector<formfield> fields;
    std::string expected;
  };
  const formcase cases[] = {
      {{}, ""},
      {{{"b", "1"}, {"a", "2"}}, "b=1&a=2"},
      {{{"k", "x y"}}, "k=x+y"},
      {{{"k", "a&b=c"}}, "k=a%26b%3Dc"},
      {{{"k", "-_.*~+%/"}}, "k=-_.*%7E%2B%25%2F"},
      {{{"k", "\r\n"}}, "k=%0D%0A"},
      {{{"UserID", "张三"}}, "UserID=%D5%C5%C8%FD"},
      {{{"user name", "v"}, {"名", "w"}}, "user+name=v&%C3%FB=w"},
      {{{"a", ""}, {"b", "x"}}, "a=&b=x"},
      {{{"k", "😀"}}, "k=%3F"},
  };
  const auto http = client();
  for (const auto& c : cases) EXPECT_EQ(http.formbody(c.fields), c.expected);
}

TEST(queryvalue, encodeslikeaformvalue) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice", "alice"},
      {"li ming#&x", "li+ming%23%26x"},
      {"a=b?c/d%", "a%3Db%3Fc%2Fd%25"},
      {"张三", "%D5%C5%C8%FD"},
      {"", ""},
  };
  const auto http = client();
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(http.queryvalue(text), encoded) << text;
    EXPECT_EQ(http.formbody({{"k", text}}), "k=" + encoded) << text;
  }
}

TEST(post, sendsexactformbytesandheaders) {
  rawserver raw([](int fd, const std::string&) { sendall(fd, answer(200, gbk("登录成功"))); });
  const std::vector<formfield> fields = {
      {"UserID", "张三 a&b=c"},
      {"Upassword", "p@ss word+="},
      {"checkcode", "x"},
  };
  const postresult res =
      client().post(raw.url("/sysadmin/useradmin/usercheckquorvin125.php"), fields);
  EXPECT_TRUE(res.ok) << res.error;
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "登录成功");

  const auto requests = raw.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto req = split(requests[0]);
  const std::string body = "UserID=%D5%C5%C8%FD+a%26b%3Dc&Upassword=p%40ss+word%2B%3D&checkcode=x";
  EXPECT_EQ(req.requestline, "POST /sysadmin/useradmin/usercheckquorvin125.php HTTP/1.1");
  EXPECT_EQ(req.body, body);
  EXPECT_TRUE(hasheader(req.headers, "User-Agent: Mozilla/3.0 (compatible; Indy Library)"));
  EXPECT_TRUE(hasheader(req.headers, "Accept: text/html, */*"));
  EXPECT_TRUE(hasheader(req.headers, "Content-Type: application/x-www-form-urlencoded"));
  EXPECT_TRUE(hasheader(req.headers, "Content-Length: " + std::to_string(body.size())));
  EXPECT_FALSE(hasheaderstarting(req.headers, "Expect:"));
}

TEST(post, largeformgoeswithoutwaitingforcontinue) {
  const std::string value(1200 * 1024, 'a');
  rawserver raw([](int fd, const std::string&) { sendall(fd, answer(200, "ok")); });
  const postresult res = client().post(raw.url(), {{"data", value}});
  EXPECT_TRUE(res.ok) << res.error;
  EXPECT_EQ(res.body, "ok");
  const auto requests = raw.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto req = split(requests[0]);
  EXPECT_FALSE(hasheaderstarting(req.headers, "Expect:"));
  EXPECT_EQ(req.body, "data=" + value);
}

TEST(post, astatusoutside2xxisnotok) {
  rawserver web([](int fd, const std::string& request) {
    sendall(fd, answer(std::stoi(pathof(request).substr(1)), "failure page",
                       "Location: /elsewhere\r\n"));
  });
  for (const int status : {300, 301, 302, 303, 307, 308, 404, 500}) {
    const postresult res = client().post(web.url("/" + std::to_string(status)),
                                         {{"UserID", "u"}, {"Upassword", secret}});
    EXPECT_FALSE(res.ok) << status;
    EXPECT_EQ(res.status, status);
    EXPECT_FALSE(res.error.empty());
    EXPECT_EQ(res.error.find(secret), std::string::npos);
  }
  for (const int status : {200, 201, 299}) {
    const postresult fine = client().post(web.url("/" + std::to_string(status)), {{"UserID", "u"}});
    EXPECT_TRUE(fine.ok) << status;
    EXPECT_EQ(fine.body, "failure page");
  }
}

TEST(post, redirectisnotfollowed) {
  rawserver web([](int fd, const std::string&) {
    sendall(fd, answer(302, "moved", "Location: /target\r\n"));
  });
  const postresult res = client().post(web.url("/form"), {{"a", "b"}});
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.body, "moved");
  EXPECT_EQ(web.requests().size(), 1u);
}

TEST(post, refusedportisnotok) {
  const refusedport closed;
  const postresult res = client().post(closed.url(), {{"UserID", "u"}, {"Upassword", secret}});
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.status, 0);
  EXPECT_FALSE(res.error.empty());
  EXPECT_EQ(res.error.find(secret), std::string::npos);
}

TEST(post, silentserverisnotok) {
  std::atomic<bool> gaveup{false};
  std::vector<std::string> requests;
  {
    rawserver raw([&](int fd, const std::string&) { gaveup = clientcloses(fd, 4000); });
    const postresult res = client().post(raw.url(), {{"Upassword", secret}}, 300);
    EXPECT_FALSE(res.ok);
    EXPECT_FALSE(res.error.empty());
    EXPECT_EQ(res.error.find(secret), std::string::npos);
    requests = raw.requests();
  }
  EXPECT_TRUE(gaveup);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(split(requests[0]).body, "Upassword=" + secret);
}

TEST(post, malformedaddressisnotok) {
  for (const std::string address : {"", "not an address", "http://127.0.0.1:70000/"}) {
    const postresult res = client().post(address, {{"Upassword", secret}}, 1000);
    EXPECT_FALSE(res.ok) << address;
    EXPECT_FALSE(res.error.empty());
    EXPECT_EQ(res.error.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvin
