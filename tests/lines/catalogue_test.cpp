#include "lines/catalogue.h"

#include <gtest/gtest.h>

#include "lines/linesfixture.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

using testing::areabox;
using testing::linebox;
using testing::searchbox;
using testing::vt1;
using names = std::vector<std::string>;

class cataloguetest : public ::testing::Test {
 protected:
  // Builds one catalogue entry, with its CRLF ending, through the shared helper that uses this
  // world's config; `rest` is rate, L2TP flag and line type.
  std::string line(const std::string& name, const std::string& address, const std::string& rest) {
    return testing::catalogueline(w.cfg, name, address, rest);
  }
  // Four areas. 香港 has three valued entries and one without a value. 日本 has one entry written raw,
  // not through `line`, and one built. 空 has none. Asia has two names that differ only in letter
  // case.
  std::string standard() {
    return "; a comment\r\n[香港]\r\n" + line("HK-01", "10.0.0.1", "98%,1,1") +
           line("hk-02", "10.0.0.2", "95%,0,3") + line("HK-03", "vpn3.example", "90%,abc,2") +
           "香港-维护中 =\r\n"
           "[日本]\r\n"
           "东京-01=x,,1,2\r\n" +
           line("东京-02", "10.0.1.2", "91%, 1 ,7") + "[空]\r\n[Asia]\r\n" +
           line("Line-A", "10.0.2.1", "80%,1,4") + line("line-a", "10.0.2.2", "70%,1,5");
  }
  // Sets the area index and then calls the change handler, as a user's pick in the box would.
  void select(int area) {
    w.v.setselected(areabox, area);
    w.catalogue.AreaTxt2Change();
  }
  // Both values are written as text, the form the restore reads; each call overwrites the previous
  // pair.
  void remember(const std::string& area, const std::string& line) {
    auto& lm = w.reg.root(regroot::localmachine);
    lm.createkey("SOFTWARE\\vuviridav");
    lm.write("SOFTWARE\\vuviridav", "AREACombobox2", area);
    lm.write("SOFTWARE\\vuviridav", "IPCombobox2", line);
  }
  testing::linesworld w;
};

TEST_F(cataloguetest, rowsandboxesfollowthecataloguerules) {
  w.load(standard());
  EXPECT_EQ(w.v.items(areabox), (names{"香港", "日本", "空", "Asia"}));
  EXPECT_EQ(w.v.text(areabox), "香港");
  // An entry without a value is in the line box but has no row.
  EXPECT_EQ(w.v.items(linebox), (names{"HK-01", "hk-02", "HK-03", "香港-维护中"}));
  EXPECT_EQ(w.names(), (names{"HK-01", "hk-02", "HK-03"}));
  // Columns are name, delay ("NA" until measured), rate and L2TP text; a flag of 1 gives 支持, and 0
  // gives 不支持.
  EXPECT_EQ(w.row("HK-01"), (names{"HK-01", "NA", "98%", "支持"}));
  EXPECT_EQ(w.row("hk-02"), (names{"hk-02", "NA", "95%", "不支持"}));
  // A flag that is no number does not stop the fill and means no L2TP.
  EXPECT_EQ(w.row("HK-03"), (names{"HK-03", "NA", "90%", "不支持"}));
  const ps* first = w.record("HK-01");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ip, "10.0.0.1");
  EXPECT_EQ(first->marknum, "1");
  EXPECT_EQ(first->losttimes, 0);
  EXPECT_EQ(w.record("HK-03")->ip, "vpn3.example");
  // Rows start with no background colour; only the delay test colours them.
  EXPECT_EQ(w.v.rows(vt1)[0].background, std::nullopt);
  EXPECT_TRUE(w.v.messages().empty());
}

TEST_F(cataloguetest, emptyfieldsmovethelaterfieldsforward) {
  w.load(standard());
  select(1);
  // "x,,1,2": the empty second field is dropped, so the rate is 1, the flag 2 and the
  // line type empty.
  const ps* x = w.record("东京-01");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->onlinerate, "1");
  EXPECT_EQ(x->l2tpstatus, "不支持");
  EXPECT_EQ(x->marknum, "");
  // Only a flag of exactly "1" gives 支持: 0, 2, "abc" and " 1 " all give 不支持.
  EXPECT_EQ(w.record("东京-02")->l2tpstatus, "不支持");  // " 1 " is no decimal number
  EXPECT_EQ(w.v.text(linebox), "东京-01");
}

TEST_F(cataloguetest, anareawithoutentriesclearsthelineboxandthelist) {
  w.load(standard());
  w.v.settext(searchbox, "HK");
  // The search text is set first to show that an area change clears it.
  select(2);
  EXPECT_TRUE(w.v.items(linebox).empty());
  EXPECT_EQ(w.v.text(linebox), "");
  EXPECT_TRUE(w.v.rows(vt1).empty());
  EXPECT_EQ(w.v.text(searchbox), "");
}

TEST_F(cataloguetest, namesdifferinginlettercase) {
  w.load(standard());
  // The area is found whatever the case of its name; both lines get rows.
  EXPECT_TRUE(w.catalogue.filllines("ASIA", ""));
  EXPECT_EQ(w.names(), (names{"Line-A", "line-a"}));
  select(3);
  w.catalogue.selectline("LINE-A");
  EXPECT_EQ(w.v.selected(linebox), 0);
  w.catalogue.selectline("line-A");
  EXPECT_EQ(w.v.selected(linebox), 0);
  w.catalogue.selectline("Line-B");
  EXPECT_EQ(w.v.selected(linebox), -1);
  // The first of a name wins a lookup.
  EXPECT_EQ(lookupline(w.s, w.cfg, "asia", "LINE-a")[0], "10.0.2.1");
}

TEST_F(cataloguetest, englishl2tptexts) {
  w.s.langmode = 2;
  w.load(standard());
  EXPECT_EQ(w.row("HK-01")[3], "yes");
  EXPECT_EQ(w.row("hk-02")[3], "-");
}

TEST_F(cataloguetest, anemptycataloguegivesemptyboxesandnomessage) {
  w.load("");
  EXPECT_TRUE(w.v.items(areabox).empty());
  EXPECT_TRUE(w.v.items(linebox).empty());
  EXPECT_TRUE(w.v.rows(vt1).empty());
  EXPECT_TRUE(w.v.messages().empty());
  w.catalogue.selectfirstarea();
  EXPECT_TRUE(w.v.rows(vt1).empty());
  EXPECT_TRUE(w.v.messages().empty());
}

TEST_F(cataloguetest, restoresthesavedselectionorfallsbacktothefirst) {
  const struct {
    const char* area;
    const char* line;
    int wantarea;
    int wantline;
  } table[] = {
      {"1", "1", 1, 1},
      {"-1", "1", 0, 1},
      {"", "2", 0, 2},
      {"abc", "3", 0, 3},
      {"4", "1", 0, 1},
      {"3", "1", 3, 1},
      {"1", "-1", 1, 0},
      {"1", "", 1, 0},
      {"1", "x1", 1, 0},
      {"1", "2", 1, 0},
      {"99999999999", "0", 0, 0},
  };
  for (const auto& c : table) {
    // Each pass overwrites the saved values and loads afresh, so no case sees the previous one's
    // selection.
    remember(c.area, c.line);
    w.load(standard());
    EXPECT_EQ(w.v.selected(areabox), c.wantarea) << c.area << "/" << c.line;
    EXPECT_EQ(w.v.selected(linebox), c.wantline) << c.area << "/" << c.line;
    // The first show fills the rows of that area and leaves the remembered line.
    const std::size_t rowsofarea[] = {3, 2, 0, 2};
    EXPECT_EQ(w.v.rows(vt1).size(), rowsofarea[c.wantarea]);
  }
}

TEST_F(cataloguetest, nothingrememberedoravaluethatisnotextselectsthefirst) {
  w.load(standard());
  EXPECT_EQ(w.v.selected(areabox), 0);
  EXPECT_EQ(w.v.selected(linebox), 0);
  // The load creates the key even when nothing was remembered.
  EXPECT_TRUE(w.reg.root(regroot::localmachine).keyexists("SOFTWARE\\vuviridav"));
  // A number rather than text for the saved area: the restore then picks the first area instead of
  // keeping the box at 3.
  w.reg.root(regroot::localmachine).write("SOFTWARE\\vuviridav", "AREACombobox2", std::uint32_t{1});
  w.v.setselected(areabox, 3);
  w.catalogue.restoreselection();
  EXPECT_EQ(w.v.selected(areabox), 0);
}

TEST_F(cataloguetest, savestheselectionafteraloginonly) {
  w.load(standard());
  select(3);
  w.v.setselected(linebox, 1);
  // The indexes are saved as decimal text.
  w.catalogue.saveselection();
  auto& lm = w.reg.root(regroot::localmachine);
  EXPECT_EQ(lm.read("SOFTWARE\\vuviridav", "AREACombobox2"), regvalue(std::string("3")));
  EXPECT_EQ(lm.read("SOFTWARE\\vuviridav", "IPCombobox2"), regvalue(std::string("1")));
  select(2);  // no lines: nothing selected
  w.catalogue.saveselection();
  // With no line selected, the line index is saved as "-1".
  EXPECT_EQ(lm.read("SOFTWARE\\vuviridav", "IPCombobox2"), regvalue(std::string("-1")));
  // With the login flag cleared, saving writes nothing, so the area stays "2" from the previous
  // save.
  w.s.loginok = false;
  select(0);
  w.catalogue.saveselection();
  EXPECT_EQ(lm.read("SOFTWARE\\vuviridav", "AREACombobox2"), regvalue(std::string("2")));
}

TEST_F(cataloguetest, anareachangeisrefusedwhileabatchtestruns) {
  w.load(standard());
  w.s.speedtesting = true;
  w.v.setselected(areabox, 1);
  w.catalogue.AreaTxt2Change();
  ASSERT_EQ(w.v.messages().size(), 1u);
  EXPECT_EQ(w.v.messages()[0].text, "请先关闭测速");
  // The refusal is an information box captioned with the application title.
  EXPECT_EQ(w.v.messages()[0].caption, w.ctx.title());
  EXPECT_EQ(w.v.messages()[0].icon, msgicon::information);
  // The box shows the new area, the rows and the line box stay those of the old one.
  EXPECT_EQ(w.v.text(areabox), "日本");
  EXPECT_EQ(w.names(), (names{"HK-01", "hk-02", "HK-03"}));
  EXPECT_EQ(w.v.items(linebox)[0], "HK-01");
}

TEST_F(cataloguetest, thesearchiscasesensitiveandkeepsthewholelinebox) {
  w.load(standard());
  w.v.setselected(linebox, 3);
  w.v.settext(searchbox, "HK");
  w.catalogue.linenametxtKeyPress();
  // "HK" matches HK-01 and HK-03 but not hk-02. The line box keeps all four items, and its text
  // moves to the first match.
  EXPECT_EQ(w.names(), (names{"HK-01", "HK-03"}));
  EXPECT_EQ(w.v.items(linebox), (names{"HK-01", "hk-02", "HK-03", "香港-维护中"}));
  EXPECT_EQ(w.v.text(linebox), "HK-01");
  EXPECT_EQ(w.v.text(searchbox), "HK");
  EXPECT_EQ(w.s.searchareaindex, 0);

  w.v.settext(searchbox, "nothing");
  w.catalogue.linenamesearchClick();
  EXPECT_TRUE(w.v.rows(vt1).empty());
  // A search with no match empties the rows but leaves the line box text as it was.
  EXPECT_EQ(w.v.text(linebox), "HK-01");

  w.v.settext(searchbox, "");
  w.catalogue.linenamesearchClick();
  // An empty search brings back every valued row of the area.
  EXPECT_EQ(w.names().size(), 3u);

  w.s.speedtesting = true;
  w.v.settext(searchbox, "03");
  w.catalogue.linenamesearchClick();
  // During a batch test the search is refused with the same message, and the rows stay unchanged.
  EXPECT_EQ(w.names().size(), 3u);
  ASSERT_EQ(w.v.messages().size(), 1u);
  EXPECT_EQ(w.v.messages()[0].text, "请先关闭测速");
}

TEST_F(cataloguetest, aclickonarowchoosesitslineandwithoutafocusthefirst) {
  w.load(standard());
  w.v.setfocusedrow(vt1, 2);
  w.catalogue.vt1Click();
  EXPECT_EQ(w.v.text(linebox), "HK-03");
  // The click selects the focused row's line in the line box and names it in the label.
  EXPECT_EQ(w.v.text({"Tfrmmain", "linelabel"}), "当前节点：HK-03");
  w.v.setfocusedrow(vt1, 1);
  w.catalogue.vt1DblClick();
  EXPECT_EQ(w.v.text(linebox), "hk-02");
  EXPECT_EQ(w.v.text({"Tfrmmain", "linelabel"}), "当前节点：hk-02");

  // The copy takes the line box, not the row under the pointer.
  w.v.setselected(linebox, 3);
  w.catalogue.N19Click();
  EXPECT_EQ(w.v.clipboard(), "香港-维护中");

  w.v.setfocusedrow(vt1, -1);
  w.catalogue.vt1Click();
  // With no focused row, the first line box item is selected, but the label keeps the previous
  // line.
  EXPECT_EQ(w.v.selected(linebox), 0);
  EXPECT_EQ(w.v.text({"Tfrmmain", "linelabel"}), "当前节点：hk-02");
}

// The refresh against the stand-in service on loopback.
class refreshtest : public cataloguetest {
 protected:
  void SetUp() override {
    service = std::make_unique<testing::standin>(testing::standardseed());
    w.s.servicehost = service->primary();
    w.s.username = "alice";
    makeloginkeys(w.s, "alice", "secret1", w.cfg);
    loadlines(w.s, fetchlines(w.ctx, lineskind::login, "alice"));
    ASSERT_TRUE(w.s.linelist && !w.s.linelist->empty());
  }
  std::unique_ptr<testing::standin> service;
};

TEST_F(refreshtest, arefreshreturnstotheselectionsavedatthelastexit) {
  remember("1", "0");
  w.catalogue.restoreselection();
  w.catalogue.fillselectedarea();
  EXPECT_EQ(w.v.text(areabox), "日本");
  // The user moves on; the refresh brings back the saved area.
  select(0);
  w.v.settext(searchbox, "01");
  ASSERT_EQ(w.v.text(areabox), "香港");
  // The refresh fetches the catalogue again, restores the saved area, clears the search and
  // reloads the rows; the address shows the record now comes from the service.
  w.catalogue.N14Click();
  EXPECT_TRUE(w.v.messages().empty());
  EXPECT_EQ(w.v.text(areabox), "日本");
  EXPECT_EQ(w.names(), (names{"东京-01"}));
  EXPECT_EQ(w.v.text(linebox), "东京-01");
  EXPECT_EQ(w.v.text(searchbox), "");
  EXPECT_EQ(w.record("东京-01")->ip, "127.0.2.1");
}

TEST_F(refreshtest, afailedrefreshchangesnothing) {
  w.catalogue.restoreselection();
  w.catalogue.fillselectedarea();
  const auto before = w.v.rows(vt1);
  w.s.viewstr = "00000000";  // the service answers nothing for a wrong key
  w.catalogue.N14Click();
  ASSERT_EQ(w.v.messages().size(), 1u);
  EXPECT_EQ(w.v.messages()[0].text, "无法更新服务器列表，请稍后再试");
  // The rows, the area and the stored catalogue are all left as they were before the failed
  // refresh.
  EXPECT_EQ(w.v.rows(vt1), before);
  EXPECT_EQ(w.v.text(areabox), "香港");
  ASSERT_NE(w.s.linelist->find("日本"), nullptr);
}

// User names with a blank, "#", "&", "+", "%" or Chinese reach the stand-in as typed:
// the catalogue it keys to the user comes back on both paths.
TEST(cataloguerequest, namesthatneedencodinggettheircatalogue) {
  const std::vector<std::string> users = {"li ming#&x", "李明", "王 小+%=二"};
  std::string seed = testing::servicesection();
  for (const auto& user : users)
    seed += "[account " + user + "]\npassword = pw1234\nexpires = +30\n";
  seed += "[area 香港]\n香港-01 = 127.0.1.1, 98%, 1, 1\n";
  testing::standin service(seed);
  for (const auto& user : users) {
    // Both request kinds are checked for each name, since login and refresh fetch the catalogue
    // separately.
    for (const lineskind kind : {lineskind::login, lineskind::refresh}) {
      SCOPED_TRACE(user + (kind == lineskind::login ? " login" : " refresh"));
      testing::appworld w;
      w.s.servicehost = service.primary();
      makeloginkeys(w.s, user, "pw1234", w.cfg);
      loadlines(w.s, fetchlines(w.ctx, kind, user));
      ASSERT_TRUE(w.s.linelist);
      // Only one area is in the seed, so a wrongly sent name would not yield this list.
      EXPECT_EQ(w.s.linelist->sectionnames(), names{"香港"});
    }
  }
}

}  // namespace
}  // namespace quorvin
