#include "app/loginwindow.h"

#include <gtest/gtest.h>

#include "common/appfixture.h"
#include "support/strings.h"

namespace quorvin {
namespace {

using testing::appworld;

class loginwindowtest : public ::testing::Test {
 protected:
  loginwindowtest() : vault((w.dir.path() / "key").string()), lang(w.ctx), window(w.ctx, lang, vault) {
    w.v.setitems({loginform, "lang"}, {"简体中文", "English", "繁体中文"});
    w.v.setselected({loginform, "lang"}, 0);
  }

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
    window.storechoices();
  }

  appworld w;
  passwordvault vault;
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
  acceptlogin(" demo ", "quorvin pass", true, 0);
  EXPECT_EQ(stored("username"), " demo ");
  EXPECT_EQ(stored("savelang"), "0");
  EXPECT_EQ(stored("password").find("quorvin"), std::string::npos);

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
  storeflag("savepassword", true);
  storetext("username", "demo");
  storetext("password", "quorvin");
  window.FormCreate();
  EXPECT_EQ(w.v.text({loginform, "edt_pass"}), "quorvin");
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

TEST(passwordvault, roundtripsandrecognisesplaintext) {
  testing::tempdir dir;
  passwordvault vault((dir.path() / "sub" / "key").string());
  for (const std::string& p :
       std::vector<std::string>{"quorvin", "", "密码 with spaces", std::string(300, 'x')}) {
    auto sealed = vault.protect(p);
    EXPECT_EQ(sealed.find(p.empty() ? "\x01" : p), std::string::npos);
    EXPECT_EQ(vault.unprotect(sealed), p);
  }
  EXPECT_EQ(vault.unprotect("plain old"), "plain old");
  EXPECT_EQ(vault.unprotect("qv1:garbage"), "qv1:garbage");
  // Another user's key does not open it: the value reads as it stands.
  passwordvault other((dir.path() / "otherkey").string());
  auto sealed = vault.protect("quorvin");
  other.protect("x");
  EXPECT_EQ(other.unprotect(sealed), sealed);
  EXPECT_EQ(std::filesystem::status(dir.path() / "sub" / "key").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace quorvin
