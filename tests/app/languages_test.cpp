/*
 * Tests the languages component, which turns the index chosen in the login window's language box
 * into the session's langmode (index + 1) and sets the captions of both windows. choose() selects
 * an index and calls langChange(). langDblClick() toggles between simplified Chinese and English.
 * A missing selection leaves everything as it was.
 */
#include "app/languages.h"

#include <gtest/gtest.h>

#include "common/appfixture.h"

namespace quorvin {
namespace {

class languagestest : public ::testing::Test {
 protected:
  // lang is built from w.ctx, so w must be declared before lang. The item lists are filled here so
  // that every test finds them in place.
  languagestest() : lang(w.ctx) {
    w.v.setitems({loginform, "lang"}, {"简体中文", "English", "繁体中文"});
    w.v.setitems({mainform, "routetype"}, {"全局加速"});
  }
  void choose(int index) {
    w.v.setselected({loginform, "lang"}, index);
    lang.langChange();
  }
  testing::appworld w;
  languages lang;
};

TEST_F(languagestest, eachchoicesetsthecaptionsofbothwindows) {
  choose(1);
  EXPECT_EQ(w.s.langmode, 2);
  EXPECT_EQ(w.v.text({mainform, "btn_conn"}), "Connect");
  EXPECT_EQ(w.v.text({loginform, "Label3"}), "Welcome to use Quorvin Network Client 12.5");
  EXPECT_EQ(w.v.text({mainform, "vt1.1"}), "Delay(ms)");
  choose(0);
  EXPECT_EQ(w.s.langmode, 1);
  EXPECT_EQ(w.v.text({loginform, "btn_login"}), "登  录");
  EXPECT_EQ(w.v.text({mainform, "btn_conn"}), "连 接");
  EXPECT_EQ(w.v.text({mainform, ""}), "QuorvinVPN（Quorvin国际网络加速器）12.5");
}

TEST_F(languagestest, traditionalchinesehasitstwodifferences) {
  choose(2);
  EXPECT_EQ(w.s.langmode, 3);
  // The status line carries the bare title, without the welcome words.
  EXPECT_EQ(w.v.text({loginform, "Label3"}), "QuorvinVPN（Quorvin國際網絡加速器）12.5");
  EXPECT_EQ(w.v.text({mainform, "btn_conn"}), "啓 動");
  EXPECT_EQ(w.v.text({loginform, "sLabel1"}), "用戶名:");
  EXPECT_EQ(w.v.text({mainform, "btn_speed"}), "批量測速");
}

TEST_F(languagestest, doubleclickswitchesbetweensimplifiedandenglish) {
  struct step {
    int from;
    int to;
    int mode;
  };
  // Each step is the start index, the index expected after the double click, and the resulting
  // langmode. From English (1) it goes to simplified (0). From simplified it goes to English. From
  // traditional (2) it also goes to simplified.
  for (auto st : {step{0, 1, 2}, step{1, 0, 1}, step{2, 0, 1}}) {
    w.v.setselected({loginform, "lang"}, st.from);
    lang.langDblClick();
    EXPECT_EQ(w.v.selected({loginform, "lang"}), st.to);
    EXPECT_EQ(w.s.langmode, st.mode);
  }
}

TEST_F(languagestest, nothingselectedchangesnothing) {
  w.s.langmode = 2;
  // Index -1 means nothing is selected. langmode stays at 2, and btn_conn keeps the empty caption
  // it never got.
  w.v.setselected({loginform, "lang"}, -1);
  lang.langChange();
  EXPECT_EQ(w.s.langmode, 2);
  EXPECT_EQ(w.v.text({mainform, "btn_conn"}), "");
}

}  // namespace
}  // namespace quorvin
