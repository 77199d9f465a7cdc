#include "lines/speedtest.h"

#include <gtest/gtest.h>

#include "lines/linesfixture.h"

namespace quorvin {
namespace {

using testing::linebox;
using names = std::vector<std::string>;

constexpr ctl results{"TForm1", "ListBox1"};
constexpr ctl cesu{"Tfrmmain", "cesu"};

class speedtesttest : public ::testing::Test {
 protected:
  speedtesttest() {
    std::string text = "[测试]\r\n";
    text += testing::catalogueline(w.cfg, "HK-01", "10.3.0.1", "98%,1,1");
    text += testing::catalogueline(w.cfg, "fast", "10.3.0.2", "98%,1,1");
    text += testing::catalogueline(w.cfg, "dead", "10.3.0.3", "98%,1,1");
    // no.such.host is absent from the simulated network, so its address does not resolve.
    text += testing::catalogueline(w.cfg, "noname", "no.such.host", "98%,1,1");
    text += testing::catalogueline(w.cfg, "HK-02,备用", "10.3.0.1", "98%,1,1");
    // A name with nothing after "=", used by the error test.
    text += "维护中=\r\n";
    w.network(
        "[host 10.3.0.1]\ndelay = 35\n[host 10.3.0.2]\ndelay = 0\n[host 10.3.0.3]\nsilent = yes\n");
    w.load(text);
  }
  void choose(const std::string& line) { w.catalogue.selectline(line); }
  names seven(const std::string& line) { return names(7, line); }

  testing::linesworld w;
  speedtestwindow t{w.ctx};
};

// 0 ms prints "time<1 ms", 1 to 999 print "time=N ms", and both 1000 ms and a timed-out outcome
// print the timeout text.
TEST(resultline, theformatofeachanswer) {
  auto replied = [](int ms) {
    echoresult r;
    r.what = echoresult::outcome::replied;
    r.rttms = ms;
    return r;
  };
  echoresult none;
  none.what = echoresult::outcome::timedout;
  EXPECT_EQ(speedtestwindow::resultline("HK-01", replied(0)), "HK-01:  time<1 ms");
  EXPECT_EQ(speedtestwindow::resultline("HK-01", replied(1)), "HK-01:  time=1 ms");
  EXPECT_EQ(speedtestwindow::resultline("HK-01", replied(35)), "HK-01:  time=35 ms");
  EXPECT_EQ(speedtestwindow::resultline("HK-01", replied(999)), "HK-01:  time=999 ms");
  EXPECT_EQ(speedtestwindow::resultline("HK-01", replied(1000)), "Request timed out.");
  EXPECT_EQ(speedtestwindow::resultline("HK-01", none), "Request timed out.");
}

TEST_F(speedtesttest, sevenanswersinawindowbesidethemainwindow) {
  choose("HK-01");
  w.v.moveform("Tfrmmain", 200, 150);
  const auto start = w.loop.tickms();
  t.cesuClick();
  EXPECT_EQ(w.v.items(results), seven("HK-01:  time=35 ms"));
  // Seven answers of 35 ms each make 245 ms of virtual time.
  EXPECT_EQ(w.loop.tickms() - start, 7 * 35);
  EXPECT_TRUE(w.v.formvisible("TForm1"));
  // With the main window at (200,150), the window opens at (500,170).
  EXPECT_EQ(w.v.geometry("TForm1").left, 500);
  EXPECT_EQ(w.v.geometry("TForm1").top, 170);
  EXPECT_EQ(w.v.text({"TForm1", ""}), "速度测试");
  EXPECT_EQ(w.v.text({"TForm1", "Button1"}), "重新测试");
  EXPECT_TRUE(w.v.enabled(cesu));
  EXPECT_FALSE(t.running());
}

TEST_F(speedtesttest, ananswerwithinamillisecondandnoanswer) {
  choose("fast");
  t.cesuClick();
  EXPECT_EQ(w.v.items(results), seven("fast:  time<1 ms"));
  choose("dead");
  const auto start = w.loop.tickms();
  t.cesuClick();
  // Each series starts from an empty list.
  EXPECT_EQ(w.v.items(results), seven("Request timed out."));
  // The silent host makes each of the seven echoes wait 1000 ms.
  EXPECT_EQ(w.loop.tickms() - start, 7000);
}

TEST_F(speedtesttest, thenameiscutatitsfirstcomma) {
  choose("HK-02,备用");
  t.Button1Click();
  EXPECT_EQ(w.v.items(results), seven("HK-02:  time=35 ms"));
}

TEST_F(speedtesttest, ahostthatdoesnotresolveendstheserieswithoutaline) {
  choose("noname");
  t.cesuClick();
  EXPECT_TRUE(w.v.formvisible("TForm1"));
  EXPECT_TRUE(w.v.items(results).empty());
  EXPECT_TRUE(w.v.enabled(cesu));
  EXPECT_TRUE(w.v.messages().empty());
}

TEST_F(speedtesttest, alinewithoutanentryshowstheerrorandsendsnothing) {
  choose("维护中");
  ASSERT_EQ(w.v.text(linebox), "维护中");
  const auto start = w.loop.tickms();
  t.cesuClick();
  ASSERT_EQ(w.v.messages().size(), 1u);
  EXPECT_EQ(w.v.messages()[0].text, "发生错误，请关闭程序再重新运行");
  EXPECT_FALSE(w.v.formvisible("TForm1"));
  EXPECT_EQ(w.loop.tickms(), start);

  // langmode 2 switches the message to English.
  w.s.langmode = 2;
  t.cesuClick();
  EXPECT_EQ(w.v.messages().back().text, "Error occurred, please close the program to run");
}

// Both blank text and the placeholder text count as no line chosen.
TEST_F(speedtesttest, ablankorunchosenlineboxonlytakesthefocus) {
  for (const char* text : {"  ", "请选择服务器"}) {
    w.v.at(linebox).text = text;
    t.cesuClick();
    EXPECT_EQ(w.v.focus(), "Tfrmmain.IPAddrTxt");
    EXPECT_FALSE(w.v.formvisible("TForm1"));
    EXPECT_TRUE(w.v.messages().empty());
  }
}

// Answers come at 35, 70, 105 and 140 ms. The third arrives after the box is cleared at 100 ms,
// and the fourth after it is refilled at 120 ms. Only one message appears for the two requests
// made during the run.
TEST_F(speedtesttest, aseriesaskedforwhileonerunsisrefused) {
  choose("HK-01");
  bool disabled = false;
  w.at(100, [&] {
    disabled = !w.v.enabled(cesu);
    // The retry button and the list menu while the series runs.
    t.Button1Click();
    t.cesuClick();
    w.v.at(linebox).text = "";
  });
  w.at(120, [&] { w.v.at(linebox).text = "HK-01"; });
  w.s.langmode = 2;
  t.cesuClick();
  EXPECT_TRUE(disabled);
  // One series of seven; the answer that came while the line box was empty has no name.
  const auto lines = w.v.items(results);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], ":  time=35 ms");
  EXPECT_EQ(lines[3], "HK-01:  time=35 ms");
  ASSERT_EQ(w.v.messages().size(), 1u);
  EXPECT_EQ(w.v.messages()[0].text, "The error occurred, please retry");
  EXPECT_EQ(w.v.text({"TForm1", ""}), "Test Speed");
}

}  // namespace
}  // namespace quorvin
