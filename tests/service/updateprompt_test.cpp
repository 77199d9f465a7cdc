#include "service/updateprompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recordingview.h"

namespace quorvin {
namespace {

class updateprompttest : public ::testing::Test {
 protected:
  // Shows the prompt and presses `button` in it; true when the prompt had closed by then.
  bool press(std::string_view button) {
    bool closed = false;
    v.onmodal(updateform, [&] {
      v.fire({updateform, button}, uievent::click);
      closed = !v.formvisible(updateform);
    });
    prompt.show();
    return closed;
  }

  recordingview v;
  TSessionState s;
  updateprompt prompt{s, v};
};

struct textcase {
  int langmode;
  std::string caption;
  std::string label;
  std::string download;
  std::string later;
};

TEST_F(updateprompttest, TextsFollowTheLanguageAtEachShow) {
  const std::vector<textcase> cases = {
      {2, "Update",
       "There have been updated version, the old version may not be available, we strongly "
       "recommend that you download the latest version",
       "Download", "Cancel"},
      {1, "软件更新", "已经有新版，请立即下载更新，否则可能无法使用", "立即下载", "下次再说"},
      {0, "软件更新", "已经有新版，请立即下载更新，否则可能无法使用", "立即下载", "下次再说"},
      {3, "軟件更新", "已經有新版，請立即下載更新，否則可能無法使用", "立即下載", "下次再說"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.langmode);
    s.langmode = c.langmode;
    v.onmodal(updateform, [] {});
    prompt.show();
    EXPECT_EQ(v.text({updateform, ""}), c.caption);
    EXPECT_EQ(v.text({updateform, "sLabel1"}), c.label);
    EXPECT_EQ(v.text({updateform, "sButton1"}), c.download);
    EXPECT_EQ(v.text({updateform, "sButton2"}), c.later);
  }
  EXPECT_EQ(v.shown(), std::vector<std::string>(cases.size(), std::string(updateform)));
}

TEST_F(updateprompttest, DownloadOpensTheAddressRecordsTheChoiceAndCloses) {
  s.updateurl = "http://127.0.0.1:8000/download/quorvin126.exe";
  EXPECT_TRUE(press("sButton1"));
  EXPECT_EQ(v.opened(), std::vector<std::string>{s.updateurl});
  EXPECT_EQ(s.updatechoice, "2");
}

TEST_F(updateprompttest, OnlyWebAddressesAreOpened) {
  struct addresscase {
    std::string url;
    bool opened;
  };
  const std::vector<addresscase> cases = {
      {"https://example.com/q126.exe", true},
      {"HTTP://EXAMPLE.COM/", true},
      {"http://example.com", true},
      {"", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/q126.exe", false},
      {"C:\\setup.exe", false},
      {"/usr/bin/xterm", false},
      {"example.com/q126.exe", false},
      {"http://", false},
      {"http:///etc/passwd", false},
      {" http://example.com", false},
      {"http://example.com/\nfile:///x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    s.updateurl = c.url;
    s.updatechoice.clear();
    const std::size_t before = v.opened().size();
    EXPECT_TRUE(press("sButton1"));
    EXPECT_EQ(v.opened().size(), before + (c.opened ? 1 : 0));
    if (c.opened) {
      EXPECT_EQ(v.opened().back(), c.url);
    }
    // The user's choice stands whether or not the address could be opened.
    EXPECT_EQ(s.updatechoice, "2");
  }
}

TEST_F(updateprompttest, LaterOnlyCloses) {
  s.updateurl = "http://example.com/q126.exe";
  s.updatechoice = "1";
  EXPECT_TRUE(press("sButton2"));
  EXPECT_TRUE(v.opened().empty());
  EXPECT_EQ(s.updatechoice, "1");
}

TEST_F(updateprompttest, CloseBoxOnlyCloses) {
  s.updateurl = "http://example.com/q126.exe";
  bool closed = false;
  v.onmodal(updateform, [&] { closed = v.requestclose(updateform); });
  prompt.show();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(v.opened().empty());
  EXPECT_TRUE(s.updatechoice.empty());
}

}  // namespace
}  // namespace quorvin
