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
    const std::size_t told = v.messages().size();
    EXPECT_TRUE(press("sButton1"));
    EXPECT_EQ(v.opened().size(), before + (c.opened ? 1 : 0));
    // A refused address is told, once; an opened one is not.
    EXPECT_EQ(v.messages().size(), told + (c.opened ? 0 : 1));
    if (c.opened) {
      EXPECT_EQ(v.opened().back(), c.url);
    } else if (v.messages().size() > told) {
      EXPECT_EQ(v.messages().back().form, updateform);
    }
    // The user's choice stands whether or not the address could be opened.
    EXPECT_EQ(s.updatechoice, "2");
  }
}

TEST_F(updateprompttest, ARefusedAddressIsToldInTheLanguageNamingIt) {
  struct toldcase {
    int langmode;
    std::string mode;
    std::string url;
    std::string text;
    std::string caption;
  };
  const std::vector<toldcase> cases = {
      {2, "1", "file:///etc/passwd",
       "An update is available, but its download address was not opened because it is not a "
       "web address: file:///etc/passwd",
       "Quorvin Network Client 12.5"},
      {2, "3", "javascript:alert(1)",
       "An update is required, but its download address was not opened because it is not a "
       "web address: javascript:alert(1)",
       "Quorvin Network Client 12.5"},
      {0, "1", "ftp://example.com/q126.exe",
       "有新版本可以更新，但下载地址不是网址，因此没有打开：ftp://example.com/q126.exe",
       "QuorvinVPN（Quorvin国际网络加速器）12.5"},
      {3, "1", "file:///etc/passwd",
       "有新版本可以更新，但下載地址不是網址，因此沒有打開：file:///etc/passwd",
       "QuorvinVPN（Quorvin國際網絡加速器）12.5"},
      // Control characters could reshape the text around the address.
      {2, "1", "x\nNow run setup.exe",
       "An update is available, but its download address was not opened because it is not a "
       "web address: x?Now run setup.exe",
       "Quorvin Network Client 12.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    s.langmode = c.langmode;
    s.updatemode = c.mode;
    s.updateurl = c.url;
    const std::size_t told = v.messages().size();
    EXPECT_TRUE(press("sButton1"));
    EXPECT_TRUE(v.opened().empty());
    ASSERT_EQ(v.messages().size(), told + 1);
    EXPECT_EQ(v.messages().back().text, c.text);
    EXPECT_EQ(v.messages().back().caption, c.caption);
    EXPECT_EQ(v.messages().back().icon, msgicon::warning);
  }
}

TEST_F(updateprompttest, AVeryLongRefusedAddressIsCutAtACharacter) {
  s.langmode = 2;
  s.updateurl = "file:///" + std::string(150, 'a');
  for (int i = 0; i < 60; ++i) s.updateurl += "路";
  EXPECT_TRUE(press("sButton1"));
  ASSERT_EQ(v.messages().size(), 1u);
  const std::string& text = v.messages()[0].text;
  const std::string head = "web address: ";
  const std::string shown = text.substr(text.find(head) + head.size());
  EXPECT_EQ(shown.rfind("…"), shown.size() - std::string("…").size());
  EXPECT_LE(shown.size(), 200u + 3u + 3u);
  // Whole characters only before the cut.
  EXPECT_EQ(shown.substr(0, 158), "file:///" + std::string(150, 'a'));
  EXPECT_EQ((shown.size() - 158 - 3) % 3, 0u);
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
