#include "app/loginwindow.h"

#include <charconv>

#include "service/endpoints.h"
#include "support/strings.h"
#include "support/swallow.h"

namespace quorvin {

namespace {
constexpr ctl user{loginform, "edt_user"};
constexpr ctl pass{loginform, "edt_pass"};
constexpr ctl remember{loginform, "chkpass"};
constexpr ctl autodial{loginform, "chkstatus"};
constexpr ctl langbox{loginform, "lang"};
}  // namespace

loginwindow::loginwindow(appcontext& c, languages& lang, passwordvault vault)
    : c_(c), lang_(lang), vault_(std::move(vault)) {}

void loginwindow::bind(std::function<void()> login, std::function<void(int)> openaccount) {
  auto& v = c_.v;
  for (ctl enter : {ctl{loginform, "btn_login"}, user, pass, ctl{loginform, ""}}) {
    v.bind(enter, enter.name == "btn_login" ? uievent::click : uievent::enterkey, login);
  }
  auto close = [this] { c_.v.closeform(loginform); };
  v.bind({loginform, "btn_exit"}, uievent::click, close);
  v.bind({loginform, ""}, uievent::escapekey, close);
  v.bind({loginform, "sButton1"}, uievent::click, [openaccount] { openaccount(0); });
  v.bind({loginform, "sButton2"}, uievent::click, [openaccount] { openaccount(1); });
  v.bind({loginform, "sButton3"}, uievent::click, [this] { c_.v.openurl(c_.cfg.supportlink); });
  v.bind({loginform, "sButton4"}, uievent::click, [this] { c_.v.openurl(c_.cfg.website); });
  v.bind(langbox, uievent::change, [this] { lang_.langChange(); });
  v.bind(langbox, uievent::dblclick, [this] { lang_.langDblClick(); });
  v.bind({loginform, ""}, uievent::show, [this] { FormShow(); });
}

void loginwindow::FormCreate() {
  auto& v = c_.v;
  c_.loop.processevents();
  v.settext({loginform, ""}, c_.title());
  // Any error reading the remembered values ends the reading; the window still opens.
  swallow([&] {
    strings4 reg(c_.reg);
    reg.setroot(regroot::currentuser);
    reg.openkey(settingskey, true);
    reg.selectvalue("savepassword");
    bool remembered = reg.readflag();
    v.setchecked(remember, remembered);
    if (remembered) {
      reg.selectvalue("username");
      v.settext(user, reg.readtext(false));
      reg.selectvalue("password");
      v.settext(pass, vault_.unprotect(reg.readtext(false)));
    }
    reg.selectvalue("savelang");
    std::string saved = reg.readtext(false);
    if (saved.empty()) {
      v.setselected(langbox, 0);
      return;
    }
    int index = 0;
    auto [end, ec] = std::from_chars(saved.data(), saved.data() + saved.size(), index);
    if (ec != std::errc() || end != saved.data() + saved.size()) {
      throw std::invalid_argument("savelang is not a number");
    }
    // An index outside the box selects nothing, and the language stays as it was.
    v.setselected(langbox, index);
    lang_.langChange();
  });
  v.setfocus(user);
}

void loginwindow::FormShow() {
  c_.v.navigate({loginform, "wb1"},
                "http://" + c_.cfg.banner.joined() + std::string(toppanel));
}

void loginwindow::storechoices() {
  auto& v = c_.v;
  swallow([&] {
    strings4 reg(c_.reg);
    reg.setroot(regroot::currentuser);
    reg.openkey(settingskey, true);
    reg.selectvalue("savepassword");
    reg.writeflag(v.checked(remember));
    reg.selectvalue("saveautodial");
    reg.writeflag(v.checked(autodial));
    reg.selectvalue("savelang");
    reg.writetext(std::to_string(v.selected(langbox)));
    if (v.checked(remember)) {
      reg.selectvalue("username");
      reg.writetext(v.text(user));
      reg.selectvalue("password");
      reg.writetext(vault_.protect(v.text(pass)));
    }
  });
}

}  // namespace quorvin
