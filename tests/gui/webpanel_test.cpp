/*
 * Runs webpanel through qtview against a real HTTP server on loopback. A GBK page must come out
 * decoded with its script dropped, and a page that declares UTF-8 must be read as UTF-8. A slow
 * load must not block the window and must lose to a later navigation, while a missing page or a
 * file address leaves the panel blank. pageserver serves the pages from its own thread.
 * webpaneltest pumps the qtloop until a condition holds and records every link the view hands to
 * its opener, where a browser would otherwise be launched. lightenhtml is checked by itself on a
 * plain string.
 */
#include "gui/webpanel.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "gui/qtloop.h"
#include "gui/qtview.h"
#include "support/codepage.h"

namespace quorvin {
namespace {

// A page server on a free loopback port. "/slow.htm" answers only once released.
class pageserver {
 public:
  pageserver() {
    const codepage gbk("GBK");
    // The page is encoded in GBK and served without a charset, so only the view's GBK decoding can
    // produce the text the first test looks for.
    const std::string page = gbk.encode(
        "<html><head><script>document.write('SCRIPT')</script></head>"
        "<body><p>新闻公告 Quorvin</p><a href=\"next.htm\">下一页</a></body></html>");
    server_.Get("/quorvinclient125/news.htm",
                [page](const httplib::Request&, httplib::Response& res) {
                  res.set_content(page, "text/html");
                });
    server_.Get("/slow.htm", [this](const httplib::Request&, httplib::Response& res) {
      // The handler waits on the shared future for at most 15 s. It is freed by releaseslow, or by
      // the timeout if releaseslow is never called.
      release_.wait_for(std::chrono::seconds(15));
      res.set_content("late page", "text/html");
    });
    server_.Get("/utf8.htm", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><meta charset=\"utf-8\"></head><body>欢迎使用</body></html>",
                      "text/html; charset=utf-8");
    });
    server_.Get("/fast.htm", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("fast page", "text/html");
    });
    // The system picks the port, bound to loopback only. listen_after_bind runs on thread_, and
    // the constructor spins until the server runs, so no request races its start.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~pageserver() {
    // Releasing first lets a handler still waiting in /slow.htm return, so stop and join do not
    // sit out the 15 s.
    releaseslow();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void releaseslow() {
    // The exchange lets the promise be set only once, since a second set_value throws; both the
    // test and the destructor call this.
    if (!released_.exchange(true)) promise_.set_value();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::promise<void> promise_;
  // Declared after promise_, so it is initialised from a promise that is already built.
  std::shared_future<void> release_ = promise_.get_future().share();
  std::atomic<bool> released_{false};
};

class webpaneltest : public ::testing::Test {
 protected:
  // v gets a GBK HTTP client, and its opener appends each URL it is handed to opened instead of
  // launching anything.
  webpaneltest() : v(loop, httpclient(codepage("GBK"))) {
    v.setopener([this](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  }
  template <class F>
  bool pumpuntil(F done) {
    const auto start = loop.tickms();
    while (!done()) {
      // Gives up after 20 s, so a page that never arrives fails the test instead of hanging it.
      if (loop.tickms() - start > 20000) return false;
      loop.waitpumping(5);
    }
    return true;
  }
  webpanel* panel(const char* name) {
    return qobject_cast<webpanel*>(v.control({"Tfrmmain", name}));
  }

  // server is declared first, so it outlives loop and v and is destroyed last.
  pageserver server;
  qtloop loop;
  qtview v;
  std::vector<std::string> opened;
};

TEST_F(webpaneltest, pageisdecodedfromthecodepageandshownwithoutscripts) {
  v.navigate({"Tfrmmain", "wbnews"}, server.url("/quorvinclient125/news.htm"));
  webpanel* news = panel("wbnews");
  ASSERT_TRUE(pumpuntil([&] { return !news->toPlainText().isEmpty(); }));
  const std::string shown = news->toPlainText().toStdString();
  EXPECT_NE(shown.find("新闻公告 Quorvin"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("SCRIPT"), std::string::npos) << shown;
  // A link opens in the browser, resolved against the page's address.
  emit news->anchorClicked(QUrl("next.htm"));
  EXPECT_EQ(opened, std::vector<std::string>{server.url("/quorvinclient125/next.htm")});
}

TEST_F(webpaneltest, apagedeclaringutf8isreadasutf8) {
  v.navigate({"Tfrmlogin", "wb1"}, server.url("/utf8.htm"));
  auto* banner = qobject_cast<webpanel*>(v.control({"Tfrmlogin", "wb1"}));
  ASSERT_TRUE(pumpuntil([&] { return !banner->toPlainText().isEmpty(); }));
  EXPECT_EQ(banner->toPlainText().toStdString(), "欢迎使用");
}

TEST_F(webpaneltest, aslowpageneverholdsthewindowandalaternavigationwins) {
  webpanel* top = panel("wbtop");
  v.navigate({"Tfrmmain", "wbtop"}, server.url("/slow.htm"));
  // Back here while the server still holds the page: the load did not block.
  EXPECT_TRUE(top->toPlainText().isEmpty());
  v.navigate({"Tfrmmain", "wbtop"}, server.url("/fast.htm"));
  ASSERT_TRUE(pumpuntil([&] { return top->toPlainText() == "fast page"; }));
  server.releaseslow();
  // The slow page arrives afterwards and is dropped.
  loop.waitpumping(300);
  EXPECT_EQ(top->toPlainText(), "fast page");
}

TEST_F(webpaneltest, afailedorrefusedaddressleavesthepanelblank) {
  webpanel* top = panel("wbtop");
  top->setPlainText("old");
  v.navigate({"Tfrmmain", "wbtop"}, server.url("/missing.htm"));
  // Checked without pumping: the old text is already gone when navigate returns.
  EXPECT_TRUE(top->toPlainText().isEmpty());
  // A file address is refused, so the panel is still blank after 200 ms of pumping.
  v.navigate({"Tfrmmain", "wbtop"}, "file:///etc/passwd");
  loop.waitpumping(200);
  EXPECT_TRUE(top->toPlainText().isEmpty());
}

TEST(lightenhtml, dropsscriptsandkeepsthepage) {
  const QString page =
      "<p>a</p><SCRIPT type=x>bad()</SCRIPT><p>b</p><iframe src=x>frame</iframe>"
      "<style>p{color:red}</style><script>\nmore\n</script>";
  const QString light = lightenhtml(page);
  // Script and iframe elements are removed whatever the case of their tags, while the style
  // element is kept.
  EXPECT_EQ(light.toStdString(), "<p>a</p><p>b</p><style>p{color:red}</style>");
}

}  // namespace
}  // namespace quorvin
