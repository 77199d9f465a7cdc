/*
 * Tests how loginwindow saves and restores the user name, the password, the remember flag and the
 * language under the current-user settings key; the tests read and write that key with strings4.
 * acceptlogin fills the boxes and calls storechoices, and a later FormCreate refills the boxes
 * from what was stored. The tests check that the password is stored sealed with the key file, that
 * an unchecked remember box leaves stored values alone, that unreadable or wrongly typed values
 * still open the window, and that store notes are told once. One test without the fixture reopens
 * a SQLite store file to check that no clear password remains in it or its log.
 */
#include "app/loginwindow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/appfixture.h"
#include "support/strings.h"

namespace quorvin {
namespace {

using testing::appworld;

class loginwindowtest : public ::testing::Test {
 protected:
  // lang and window are built from w.ctx, so w must be declared first. The sealing key file lives
  // in the test's own directory.
  loginwindowtest()
      : lang(w.ctx),
        window(w.ctx, lang, std::make_unique<keyfilestore>(w.reg, (w.dir.path() / "key").string())) {
    w.v.setitems({loginform, "lang"}, {"简体中文", "English", "繁体中文"});
    w.v.setselected({loginform, "lang"}, 0);
  }

  // Returns one text value under the settings key, read the way the window stored it.
  std::string stored(const std::string& name) {
    strings4 r(w.reg);
    r.setroot(regroot::currentuser);
    r.openkey(loginwindow::settingskey, false);
    r.selectvalue(name);
    return r.readtext(false);
  }
  void storetext(const std::string& name, const std::string& value) {
    strings4 r(w.reg);
    r.setroot(regroot::currentuser);
    r.openkey(loginwindow::settingskey, true);
    r.selectvalue(name);
    r.writetext(value);
  }
  // writeflag stores a flag, which is a different value type from text.
  // badrememberedvaluesstillopenthewindow relies on that difference.
  void storeflag(const std::string& name, bool value) {
    strings4 r(w.reg);
    r.setroot(regroot::currentuser);
    r.openkey(loginwindow::settingskey, true);
    r.selectvalue(name);
    r.writeflag(value);
  }
  // The user fills the boxes and the login is accepted.
  void acceptlogin(const std::string& user, const std::string& pass, bool remember, int langindex) {
    w.v.settext({loginform, "edt_user"}, user);
    w.v.settext({loginform, "edt_pass"}, pass);
    w.v.setchecked({loginform, "chkpass"}, remember);
    w.v.setselected({loginform, "lang"}, langindex);
    // storechoices is called directly here, as the window does once a login is accepted.
    window.storechoices();
  }

  appworld w;
  languages lang;
  loginwindow window;
};

TEST_F(loginwindowtest, firststartshowsemptyboxesandcreatesthekey) {
  window.FormCreate();
  EXPECT_EQ(w.v.text({loginform, "edt_user"}), "");
  EXPECT_EQ(w.v.text({loginform, "edt_pass"}), "");
  EXPECT_FALSE(w.v.checked({loginform, "chkpass"}));
  EXPECT_EQ(w.v.selected({loginform, "lang"}), 0);
  EXPECT_EQ(w.s.langmode, 0);
  EXPECT_TRUE(w.reg.root(regroot::currentuser).keyexists("Software\\zidavuz"));
  EXPECT_EQ(w.v.focus(), "Tfrmlogin.edt_user");
  EXPECT_EQ(w.v.text({loginform, ""}), "QuorvinVPN（Quorvin国际网络加速器）12.5");
}

TEST_F(loginwindowtest, rememberedvaluescomebackandthepasswordisnotstoredinclear) {
  // The stored name keeps its spaces, unlike the session. The stored password does not contain its
  // clear text.
  acceptlogin(" demo ", "quorvin pass", true, 0);
  EXPECT_EQ(stored("username"), " demo ");
  EXPECT_EQ(stored("savelang"), "0");
  EXPECT_EQ(stored("password").find("quorvin"), std::string::npos);

  // The boxes are cleared first, so FormCreate has to fill them from the store.
  w.v.settext({loginform, "edt_user"}, "");
  w.v.settext({loginform, "edt_pass"}, "");
  w.v.setchecked({loginform, "chkpass"}, false);
  window.FormCreate();
  EXPECT_EQ(w.v.text({loginform, "edt_user"}), " demo ");
  EXPECT_EQ(w.v.text({loginform, "edt_pass"}), "quorvin pass");
  EXPECT_TRUE(w.v.checked({loginform, "chkpass"}));
}

TEST_F(loginwindowtest, rememberuncheckedleavesthestoredvaluesuntouched) {
  acceptlogin("demo", "quorvin", true, 0);
  const std::string protectedpass = stored("password");
  // With remember unchecked, the stored name and sealed password stay as they were. Yet the next
  // FormCreate fills neither box and leaves the check off.
  acceptlogin("other", "secret", false, 0);
  EXPECT_EQ(stored("username"), "demo");
  EXPECT_EQ(stored("password"), protectedpass);

  w.v.settext({loginform, "edt_user"}, "");
  w.v.settext({loginform, "edt_pass"}, "");
  window.FormCreate();
  EXPECT_EQ(w.v.text({loginform, "edt_user"}), "");
  EXPECT_EQ(w.v.text({loginform, "edt_pass"}), "");
  EXPECT_FALSE(w.v.checked({loginform, "chkpass"}));
}

TEST_F(loginwindowtest, aplaintextpasswordfromanearlierversionisfilledin) {
  // Values laid out as an earlier version stored them: the flag is set and the password is in
  // clear text. FormCreate takes the clear text as it is.
  storeflag("savepassword", true);
  storetext("username", "demo");
  storetext("password", "quorvin");
  window.FormCreate();
  EXPECT_EQ(w.v.text({loginform, "edt_pass"}), "quorvin");
}

// With its key gone the sealed value opens to nothing: the box stays empty and the
// sealed text is never offered as the password. The rest reads as stored.
TEST_F(loginwindowtest, asealedpasswordwhosekeyislostfillsnothingin) {
  acceptlogin("demo", "quorvin", true, 0);
  const std::string sealed = stored("password");
  // Sealed values begin with the qv1: prefix.
  ASSERT_EQ(sealed.rfind("qv1:", 0), 0u);
  std::filesystem::remove(w.dir.path() / "key");
  // Neither the real sealed value nor a qv1: value that cannot be unsealed fills the box. The old
  // text in the box is cleared, and the name and check still come back.
  for (const std::string& value : {sealed, std::string("qv1:garbage")}) {
    storetext("password", value);
    w.v.settext({loginform, "edt_pass"}, "left over");
    window.FormCreate();
    EXPECT_EQ(w.v.text({loginform, "edt_pass"}), "") << value;
    EXPECT_EQ(w.v.text({loginform, "edt_user"}), "demo");
    EXPECT_TRUE(w.v.checked({loginform, "chkpass"}));
  }
}

// A store that could not be used as it was is told once, in the remembered language,
// naming the file the user should look at.
TEST_F(loginwindowtest, storesthatcouldnotbeusedaretoldonce) {
  // Language index 1 is stored, so the notes are told in English with the English caption.
  storetext("savelang", "1");
  // Four notes: the none entry gives no message, and each of the other three gives one warning, in
  // the same order.
  window.setstorenotes({
      {storefallback::none, "/p/fine.db", "", ""},
      {storefallback::setaside, "/p/cu.db", "/p/cu.db.damaged-20250102-030405", "bad"},
      {storefallback::newer, "/p/lm.db", "", "newer"},
      {storefallback::unusable, "/p/x.db", "/p/x.db.damaged-1", "no room"},
  });
  window.FormCreate();
  ASSERT_EQ(w.v.messages().size(), 3u);
  const auto& m = w.v.messages();
  EXPECT_EQ(m[0].text,
            "The saved settings were damaged; the damaged file is kept as "
            "/p/cu.db.damaged-20250102-030405. This run starts with empty settings.");
  EXPECT_EQ(m[1].text,
            "The saved settings in /p/lm.db were written by a newer version and are left as "
            "they are. This run uses default settings and saves nothing.");
  // The unusable note names both the set-aside file and the file that cannot be opened.
  EXPECT_EQ(m[2].text,
            "The saved settings were damaged; the damaged file is kept as /p/x.db.damaged-1. "
            "The saved settings in /p/x.db cannot be opened. This run uses default settings "
            "and saves nothing.");
  for (const auto& box : m) {
    EXPECT_EQ(box.form, "Tfrmlogin");
    EXPECT_EQ(box.caption, "Quorvin Network Client 12.5");
    EXPECT_EQ(box.icon, msgicon::warning);
  }
  // A second FormCreate shows nothing more for the same notes.
  window.FormCreate();
  EXPECT_EQ(w.v.messages().size(), 3u);

  storetext("savelang", "0");
  // Notes set again are told again, now in simplified Chinese because savelang is "0".
  window.setstorenotes({{storefallback::setaside, "/p/cu.db", "/p/cu.db.damaged-1", ""}});
  window.FormCreate();
  ASSERT_EQ(w.v.messages().size(), 4u);
  EXPECT_EQ(w.v.messages()[3].text,
            "保存的设置已损坏，损坏的文件已保留为 /p/cu.db.damaged-1。本次以空白设置启动。");
}

// A password an earlier version kept in clear, read and saved again sealed: once the
// stores are closed, neither the file nor its log holds the clear bytes any more.
TEST(loginwindowfile, aresavedpasswordleavesnocleartextinthestorefiles) {
  appworld w;
  const std::string clear = "Plain-Secret-4711";
  const std::string storefile = (w.dir.path() / "profile" / "currentuser.db").string();
  {
    auto earlier = opensqlitestore(storefile);
    earlier->createkey(loginwindow::settingskey);
    earlier->write(loginwindow::settingskey, "savepassword", std::uint32_t{1});
    earlier->write(loginwindow::settingskey, "username", std::string("demo"));
    earlier->write(loginwindow::settingskey, "password", clear);
    earlier->write(loginwindow::settingskey, "savelang", std::string("0"));
  }
  // The current-user root is kept in the file and the local-machine root in memory. reg.close()
  // comes before the scan, so both the database file and its -wal log are checked for the clear
  // bytes.
  registry reg(opensqlitestore(storefile), opensqlitestore(":memory:"));
  appcontext ctx{w.s, w.cfg, reg, w.v, w.loop, w.http, w.machine};
  languages lang(ctx);
  loginwindow window(ctx, lang, std::make_unique<keyfilestore>(reg, (w.dir.path() / "key").string()));
  w.v.setitems({loginform, "lang"}, {"简体中文", "English", "繁体中文"});
  window.FormCreate();
  ASSERT_EQ(w.v.text({loginform, "edt_pass"}), clear);
  window.storechoices();
  reg.close();

  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(storefile + suffix, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.find(clear), std::string::npos) << "clear password in " << storefile + suffix;
  }
  // The sealed value is what the next start reads.
  registry again(opensqlitestore(storefile), opensqlitestore(":memory:"));
  appcontext ctx2{w.s, w.cfg, again, w.v, w.loop, w.http, w.machine};
  loginwindow next(ctx2, lang, std::make_unique<keyfilestore>(again, (w.dir.path() / "key").string()));
  w.v.settext({loginform, "edt_pass"}, "");
  next.FormCreate();
  EXPECT_EQ(w.v.text({loginform, "edt_pass"}), clear);
}

TEST_F(loginwindowtest, savedlanguageopensthewindowinit) {
  storetext("savelang", "1");
  window.FormCreate();
  EXPECT_EQ(w.s.langmode, 2);
  EXPECT_EQ(w.v.text({loginform, "btn_login"}), "Login");
  EXPECT_EQ(w.v.text({loginform, ""}), "Quorvin Network Client 12.5");
}

TEST_F(loginwindowtest, badrememberedvaluesstillopenthewindow) {
  struct badcase {
    std::string savelang;
    int selected;
  };
  // "x" is not a number and leaves the selection at 0. "7" and "-1" lie outside the list's indexes
  // and leave no selection. In each case langmode stays 0 and focus goes to the user box.
  for (const auto& c : std::vector<badcase>{{"x", 0}, {"7", -1}, {"-1", -1}}) {
    storetext("savelang", c.savelang);
    w.s.langmode = 0;
    w.v.setselected({loginform, "lang"}, 0);
    window.FormCreate();
    EXPECT_EQ(w.v.selected({loginform, "lang"}), c.selected) << c.savelang;
    EXPECT_EQ(w.s.langmode, 0) << c.savelang;
    EXPECT_EQ(w.v.focus(), "Tfrmlogin.edt_user");
  }
  // A flag stored as text is a value of another type: the reading stops there.
  storetext("savepassword", "1");
  window.FormCreate();
  EXPECT_FALSE(w.v.checked({loginform, "chkpass"}));
}

// bind takes the login action and a callback that receives a link kind. Enter in the password box
// and the login button each run the login action, so logins reaches 2. sButton2 passes kind 1,
// sButton3 and sButton4 open the support link and the website in that order, and Escape hides the
// form.
TEST_F(loginwindowtest, linksandkeys) {
  int opened = -1;
  int logins = 0;
  window.bind([&] { ++logins; }, [&](int kind) { opened = kind; });
  w.v.showform(loginform);
  EXPECT_EQ(w.v.text({loginform, "wb1"}), "http://127.0.0.1:8000/quorvinclient125/top.htm");
  EXPECT_TRUE(w.v.fire({loginform, "edt_pass"}, uievent::enterkey));
  EXPECT_TRUE(w.v.fire({loginform, "btn_login"}, uievent::click));
  EXPECT_EQ(logins, 2);
  w.v.fire({loginform, "sButton2"}, uievent::click);
  EXPECT_EQ(opened, 1);
  w.v.fire({loginform, "sButton3"}, uievent::click);
  w.v.fire({loginform, "sButton4"}, uievent::click);
  EXPECT_EQ(w.v.opened(), (std::vector<std::string>{w.cfg.supportlink, w.cfg.website}));
  w.v.fire({loginform, ""}, uievent::escapekey);
  EXPECT_FALSE(w.v.formvisible(loginform));
}

}  // namespace
}  // namespace quorvin
