#include "service/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "session/sessionstate.h"
#include "standin/standin.h"
#include "support/chinese.h"
#include "support/http.h"
#include "support/recordingview.h"
#include "support/texts.h"

namespace quorvin {
namespace {

using testing::standardseed;
using testing::standin;

constexpr ctl statusline{"Tfrmlogin", "Label3"};

// A loopback port that refuses every connection: bound, never listening, and held so
// that nothing else can take it during the test.
class refusingport {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reports;
  // the socket never listens, so connections to it are refused instead of left waiting.
  refusingport() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot reserve a loopback port");
    }
    port_ = ntohs(addr.sin_port);
  }
  // The socket stays open for the object's whole life, and copying is deleted so that only one
  // object closes the descriptor.
  ~refusingport() { ::close(fd_); }
  refusingport(const refusingport&) = delete;
  refusingport& operator=(const refusingport&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// The client's configuration pointed at a running stand-in.
buildconfig clientconfig(const standin& s) {
  buildconfig cfg = s.config();
  cfg.discovery = {"127.0.0.1", std::stoi(s.primary().substr(s.primary().find(':') + 1))};
  cfg.fallback = {"127.0.0.1", std::stoi(s.fallback().substr(s.fallback().find(':') + 1))};
  return cfg;
}

class discoverytest : public ::testing::Test {
 protected:
  explicit discoverytest(const std::string& seed = standardseed())
      : service(seed), cfg(clientconfig(service)), http(codepage(cfg.codepage)) {}

  bool run() { return discover(session, cfg, http, screen); }

  standin service;
  buildconfig cfg;
  httpclient http;
  TSessionState session;
  recordingview screen;
};

TEST_F(discoverytest, PrimaryAnswerFillsTheSessionAndNamesTheFallbackAsBackup) {
  ASSERT_TRUE(run());
  EXPECT_EQ(session.userpeerip, "127.0.0.1");
  EXPECT_EQ(session.directip, "10.9.8.7");
  EXPECT_EQ(session.latestversion, "12.5");
  EXPECT_EQ(session.updatemode, "1");
  EXPECT_EQ(session.servicehost, service.primary());
  EXPECT_EQ(session.backuphost, service.fallback());
  EXPECT_EQ(session.updateurl, "http://127.0.0.1:1/dl/new.exe");
  EXPECT_EQ(session.routemode, "2");

  EXPECT_TRUE(screen.visible(statusline));
  EXPECT_EQ(screen.at(statusline).color, (rgb{255, 0, 0}));
  EXPECT_EQ(screen.text(statusline), "请稍候，正在向主节点获取连接信息......");
  EXPECT_EQ(screen.repaints(), 1);
  EXPECT_TRUE(screen.messages().empty());
  // Only the primary was asked.
  EXPECT_EQ(service.loglines().size(), 1u);
  // rfind at position 0 checks only for a prefix, so the single log line must start with "primary
  // ".
  EXPECT_EQ(service.loglines()[0].rfind("primary ", 0), 0u);
}

TEST_F(discoverytest, FallbackAnswersWhenNothingListensOnThePrimary) {
  refusingport down;
  cfg.discovery.port = down.port();
  // langmode 2 selects the English status text checked below.
  session.langmode = 2;
  ASSERT_TRUE(run());
  // The fallback's answer names the primary node, which becomes the backup.
  EXPECT_EQ(session.servicehost, service.fallback());
  EXPECT_EQ(session.backuphost, service.primary());
  EXPECT_EQ(session.userpeerip, "127.0.0.1");
  EXPECT_EQ(session.routemode, "2");
  EXPECT_EQ(screen.text(statusline), "Connecting to server, please wait......");
  EXPECT_TRUE(screen.messages().empty());
  ASSERT_EQ(service.loglines().size(), 1u);
  EXPECT_EQ(service.loglines()[0].rfind("fallback ", 0), 0u);
}

TEST_F(discoverytest, EmptyPrimaryAnswerCountsAsNoAnswer) {
  standin silent(standardseed("discoveryanswer ="));
  cfg.discovery = {"127.0.0.1", std::stoi(silent.primary().substr(10))};
  ASSERT_TRUE(run());
  EXPECT_EQ(session.servicehost, service.fallback());
  EXPECT_EQ(session.backuphost, service.primary());
}

TEST_F(discoverytest, BothDownShowsTheMessageAndLeavesTheSessionAlone) {
  refusingport down1;
  refusingport down2;
  cfg.discovery.port = down1.port();
  cfg.fallback.port = down2.port();
  const struct {
    int langmode;
    std::string message;
    std::string caption;
  } rows[] = {
      {1, "服务器繁忙或此时网络质量差，请重新尝试连接或稍后再试", std::string(apptitle.zh)},
      {2, "network quality is poor, please try connecting again or try again later",
       std::string(apptitle.en)},
      {3, totraditional("服务器繁忙或此时网络质量差，请重新尝试连接或稍后再试"),
       totraditional(apptitle.zh)},
  };
  // Each language mode gets a fresh view and state; every field starts non-empty, so the last
  // check proves that a failed discovery writes none of them, and the status line ends hidden.
  for (const auto& r : rows) {
    recordingview view;
    TSessionState s;
    s.langmode = r.langmode;
    s.userpeerip = "u";
    s.directip = "d";
    s.latestversion = "l";
    s.updatemode = "m";
    s.servicehost = "s";
    s.backuphost = "b";
    s.updateurl = "x";
    s.routemode = "r";
    EXPECT_FALSE(discover(s, cfg, http, view));
    ASSERT_EQ(view.messages().size(), 1u);
    const auto& m = view.messages()[0];
    EXPECT_EQ(m.form, "Tfrmlogin");
    EXPECT_EQ(m.text, r.message);
    EXPECT_EQ(m.caption, r.caption);
    EXPECT_EQ(m.icon, msgicon::none);
    EXPECT_EQ(m.buttons, msgbuttons::ok);
    EXPECT_FALSE(view.visible(statusline));
    EXPECT_EQ(std::vector<std::string>({s.userpeerip, s.directip, s.latestversion, s.updatemode,
                                        s.servicehost, s.backuphost, s.updateurl, s.routemode}),
              std::vector<std::string>({"u", "d", "l", "m", "s", "b", "x", "r"}));
  }
}

// Compared with the usual layout in the next test, the leading separator moves each field one slot
// earlier: the version pair fills the address pair, the node address fills latestversion, the
// parenthesised text lands unstripped in servicehost and the route mode lands in updateurl.
TEST(discoveryparse, LeadingSeparatorShiftsEveryField) {
  standin service(standardseed("discoveryanswer = |12.6-3|{node}|(http://x/y)|2"));
  buildconfig cfg = clientconfig(service);
  httpclient http(codepage(cfg.codepage));
  TSessionState s;
  recordingview view;
  ASSERT_TRUE(discover(s, cfg, http, view));
  EXPECT_EQ(s.userpeerip, "12.6");
  EXPECT_EQ(s.directip, "3");
  EXPECT_EQ(s.latestversion, service.primary());
  EXPECT_EQ(s.updatemode, "");
  EXPECT_EQ(s.servicehost, "(http://x/y)");
  EXPECT_EQ(s.updateurl, "2");
  EXPECT_EQ(s.routemode, "");
  EXPECT_EQ(s.backuphost, service.fallback());
}

TEST(discoveryparse, DownloadAddressWrappedOrBareGivesTheSameUpdateUrl) {
  for (const char* wrapped : {"yes", "no"}) {
    standin service(standardseed(std::string("downloadwrapped = ") + wrapped));
    buildconfig cfg = clientconfig(service);
    TSessionState s;
    recordingview view;
    ASSERT_TRUE(discover(s, cfg, httpclient(codepage(cfg.codepage)), view));
    EXPECT_EQ(s.updateurl, "http://127.0.0.1:1/dl/new.exe") << wrapped;
    EXPECT_EQ(s.routemode, "2") << wrapped;
    EXPECT_EQ(s.servicehost, service.primary()) << wrapped;
  }
}

TEST(discoveryparse, SurplusFieldsAreIgnoredAndTextAroundParenthesesHandled) {
  const buildconfig cfg = testing::standinconfig();
  const struct {
    const char* answer;
    const char* updateurl;
    const char* routemode;
    const char* servicehost;
  } rows[] = {
      {"1.1.1.1-2.2.2.2|12.5-1|node:1|(http://a/b)|2|surplus|more", "http://a/b", "2", "node:1"},
      {"1.1.1.1-2.2.2.2|12.5-1|node:1|pre(http://a/b)post|1", "pre", "1", "node:1"},
      {"1.1.1.1-2.2.2.2|12.5-1|node:1|(http://a/b)tail|2", "http://a/b", "2", "node:1"},
      {"1.1.1.1-2.2.2.2|12.5-1|node:1||2", "2", "", "node:1"},
      {"just text", "", "", ""},
  };
  // Each row is parsed as a primary answer, so backuphost is always the configured fallback; text
  // before "(" is taken over the bracketed address, text after ")" is dropped, and an empty field
  // moves the route mode into updateurl.
  for (const auto& r : rows) {
    TSessionState s;
    parsediscovery(s, r.answer, discoverysource::primary, cfg);
    EXPECT_EQ(s.updateurl, r.updateurl) << r.answer;
    EXPECT_EQ(s.routemode, r.routemode) << r.answer;
    EXPECT_EQ(s.servicehost, r.servicehost) << r.answer;
    EXPECT_EQ(s.backuphost, cfg.fallback.joined()) << r.answer;
  }
  TSessionState s;
  // As a fallback answer, servicehost becomes the fallback address and no backup is named; a text
  // with no separators fills only userpeerip.
  parsediscovery(s, "just text", discoverysource::fallback, cfg);
  EXPECT_EQ(s.userpeerip, "just text");
  EXPECT_EQ(s.servicehost, cfg.fallback.joined());
  EXPECT_EQ(s.backuphost, "");
}

}  // namespace
}  // namespace quorvin
