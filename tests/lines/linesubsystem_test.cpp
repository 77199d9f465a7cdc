#include "lines/linesubsystem.h"

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/mainwindow.h"
#include "app/passwordstore.h"
#include "lines/linesfixture.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

using testing::areabox;
using testing::linebox;
using testing::searchbox;
using testing::vt1;
using names = std::vector<std::string>;

// The signed-in client on the recording view: login against the stand-in service on
// loopback, then the first show one second later.
class linesubsystemtest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<testing::standin>(testing::standardseed());
    service->pointclient(w.cfg);
    auto& lm = w.reg.root(regroot::localmachine);
    lm.createkey("SOFTWARE\\vuviridav");
    lm.write("SOFTWARE\\vuviridav", "AREACombobox2", std::string("0"));
    lm.write("SOFTWARE\\vuviridav", "IPCombobox2", std::string("1"));
    app =
        std::make_unique<application>(w.cfg, w.reg, w.v, w.loop, w.machine,
                                      w.dir.path().string() + "/", (w.dir.path() / "key").string());
    w.answerlogin("alice", "secret1");
    ASSERT_TRUE(app->start());
    w.loop.advance(1000);
  }
  bool fire(const char* name, uievent e) { return w.v.fire({mainform, name}, e); }

  testing::appworld w;
  std::unique_ptr<testing::standin> service;
  std::unique_ptr<application> app;
};

TEST_F(linesubsystemtest, thefirstshowfillsthelistandrestoresthesavedline) {
  EXPECT_EQ(w.v.items(areabox), (names{"香港", "日本"}));
  EXPECT_EQ(w.v.text(areabox), "香港");
  EXPECT_EQ(w.v.items(linebox), (names{"香港-01", "香港-02", "空线路"}));
  // The remembered line stays chosen; the rows are those of the area.
  EXPECT_EQ(w.v.text(linebox), "香港-02");
  EXPECT_EQ(w.v.text({mainform, "linelabel"}), "当前节点：香港-02");
  const auto rows = w.v.rows(vt1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells, (names{"香港-01", "NA", "98%", "支持"}));
  EXPECT_EQ(rows[1].cells, (names{"香港-02", "NA", "95%", "不支持"}));
}

TEST_F(linesubsystemtest, thecontrolsreachtheirhandlers) {
  int connects = 0;
  app->main().hooks().connect = [&] { ++connects; };

  // A header click sorts by name, descending (the direction flips).
  ASSERT_TRUE(w.v.clickheader(vt1, 0));
  EXPECT_EQ(w.v.rows(vt1)[0].cells[0], "香港-02");
  EXPECT_EQ(w.v.at(vt1).sortcolumn, 0);
  EXPECT_FALSE(w.v.at(vt1).sortascending);

  // A double click chooses the row's line and does not connect.
  w.v.setfocusedrow(vt1, 1);
  ASSERT_TRUE(fire("vt1", uievent::dblclick));
  EXPECT_EQ(w.v.text(linebox), "香港-01");
  w.v.setfocusedrow(vt1, 0);
  ASSERT_TRUE(fire("vt1", uievent::click));
  EXPECT_EQ(w.v.text(linebox), "香港-02");
  EXPECT_EQ(connects, 0);
  ASSERT_TRUE(fire("N18", uievent::click));
  EXPECT_EQ(connects, 1);
  ASSERT_TRUE(fire("N19", uievent::click));
  EXPECT_EQ(w.v.clipboard(), "香港-02");

  // The search runs on Enter in its box and on its button.
  w.v.settext(searchbox, "01");
  ASSERT_TRUE(fire("linenametxt", uievent::enterkey));
  EXPECT_EQ(w.v.rows(vt1).size(), 1u);
  w.v.settext(searchbox, "");
  ASSERT_TRUE(fire("linenamesearch", uievent::click));
  EXPECT_EQ(w.v.rows(vt1).size(), 2u);

  // The area box.
  w.v.setselected(areabox, 1);
  ASSERT_TRUE(fire("AreaTxt2", uievent::change));
  EXPECT_EQ(w.v.rows(vt1).size(), 1u);
  EXPECT_EQ(w.v.text(linebox), "东京-01");

  // Without an echo facility the speed test ends before its first line.
  ASSERT_TRUE(fire("cesu", uievent::click));
  EXPECT_TRUE(w.v.formvisible("TForm1"));
  EXPECT_EQ(w.v.text({"TForm1", ""}), "速度测试");
  EXPECT_TRUE(w.v.items({"TForm1", "ListBox1"}).empty());
  EXPECT_TRUE(w.v.fire({"TForm1", "Button1"}, uievent::click));
  EXPECT_TRUE(fire("N17", uievent::click));
  EXPECT_TRUE(w.v.enabled({mainform, "cesu"}));
}

TEST_F(linesubsystemtest, therefreshmenuandthecloseusethesavedselection) {
  w.v.setselected(areabox, 1);
  fire("AreaTxt2", uievent::change);
  ASSERT_TRUE(fire("N14", uievent::click));
  // Back to the selection saved at the last exit: the first area.
  EXPECT_EQ(w.v.text(areabox), "香港");
  EXPECT_EQ(w.v.text(linebox), "香港-01");
  EXPECT_TRUE(w.v.messages().empty());

  w.v.setselected(areabox, 1);
  fire("AreaTxt2", uievent::change);
  EXPECT_TRUE(w.v.requestclose(mainform));
  auto& lm = w.reg.root(regroot::localmachine);
  EXPECT_EQ(lm.read("SOFTWARE\\vuviridav", "AREACombobox2"), regvalue(std::string("1")));
  EXPECT_EQ(lm.read("SOFTWARE\\vuviridav", "IPCombobox2"), regvalue(std::string("0")));
}

// The batch button through the whole client on virtual time, with the walker and the
// tasks inline and the simulated network's echo.
TEST(linesubsystem, thebatchbuttonrunsthetestonthesimulatednetwork) {
  testing::appworld w;
  w.machine.echo = std::make_unique<simpinger>(
      parsesimnetwork("[host 10.5.0.1]\ndelay = 240\n[host 10.5.0.2]\ndelay = 30\n", "t"), w.loop);
  w.s.loginok = true;
  mainwindow main(w.ctx, std::make_unique<keyfilestore>(w.reg, (w.dir.path() / "key").string()));
  int walkers = 0;
  linesubsystem lines(w.ctx, main.hooks(), std::make_unique<testing::countingexecutor>(walkers),
                      std::make_unique<inlineexecutor>());
  loadlines(w.s, "[A]\r\n" + testing::catalogueline(w.cfg, "slow", "10.5.0.1", "9%,1,1") +
                     testing::catalogueline(w.cfg, "quick", "10.5.0.2", "9%,1,1"));
  main.hooks().restoreselection();
  main.hooks().fillselectedarea();
  w.v.settext({mainform, "btn_speed"}, "批量测速");
  auto stop = w.loop.maketimer();
  stop->setinterval(1500);
  stop->ontick([&] {
    stop->stop();
    w.v.fire({mainform, "btn_speed"}, uievent::click);
  });
  stop->start();
  ASSERT_TRUE(w.v.fire({mainform, "btn_speed"}, uievent::click));
  EXPECT_EQ(walkers, 1);
  ASSERT_EQ(w.v.rows(vt1).size(), 2u);
  EXPECT_EQ(w.v.rows(vt1)[0].cells[1], "27");
  EXPECT_EQ(w.v.rows(vt1)[1].cells[1], "216");
  EXPECT_EQ(w.v.rows(vt1)[1].background, (rgb{200, 255, 150}));
  EXPECT_EQ(w.v.text({mainform, "btn_speed"}), "批量测速");
}

}  // namespace
}  // namespace quorvin
