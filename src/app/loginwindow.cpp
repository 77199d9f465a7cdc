/*
 * Holds the login window's behaviour, apart from the login exchange itself. bind connects the
 * buttons, the Enter and Escape keys and the language box to the given login and account callbacks
 * and to the view. FormCreate reads the remembered choices from the current user's settings key
 * and the password store, restores the remembered language, and then reports any store notes.
 * storechoices writes the choices back when a login is accepted. Notes must be handed over through
 * setstorenotes before FormCreate, since FormCreate tells them and then drops them.
 */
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

// Wrapped around a kept file's name and placed before a notice whenever the note names a kept
// file.
constexpr textpair keptlead{"The saved settings were damaged; the damaged file is kept as ",
                            "保存的设置已损坏，损坏的文件已保留为 "};
constexpr textpair keptend{". ", "。"};

// What the user is told of a store that could not be used as it was: the lead, the
// store's file name (when named) and the tail.
struct storenotice {
  storefallback fallback;
  textpair lead;
  bool namesfile;
  textpair tail;
};
// One entry per fallback. A note whose fallback has no entry here produces no message.
constexpr storenotice storenotices[] = {
    {storefallback::setaside,
     {"", ""},
     false,
     {"This run starts with empty settings.", "本次以空白设置启动。"}},
    {storefallback::newer,
     {"The saved settings in ", "保存的设置 "},
     true,
     {" were written by a newer version and are left as they are. This run uses default "
      "settings and saves nothing.",
      " 由更新的版本写入，已原样保留。本次运行使用默认设置，不作保存。"}},
    {storefallback::unusable,
     {"The saved settings in ", "无法打开保存的设置 "},
     true,
     {" cannot be opened. This run uses default settings and saves nothing.",
      "。本次运行使用默认设置，不作保存。"}},
};
}  // namespace

loginwindow::loginwindow(appcontext& c, languages& lang, std::unique_ptr<passwordstore> passwords)
    : c_(c), lang_(lang), passwords_(std::move(passwords)) {}

void loginwindow::bind(std::function<void()> login, std::function<void(int)> openaccount) {
  auto& v = c_.v;
  // The login button reacts to a click, and the two edits and the form itself react to Enter, so
  // Enter anywhere in the window tries a login.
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
      // If the password store fails here, the reading ends too, and the remembered language is
      // then not applied.
      v.settext(pass, passwords_->read().value_or(""));
    }
    reg.selectvalue("savelang");
    std::string saved = reg.readtext(false);
    if (saved.empty()) {
      // When nothing is saved, the first item is selected without calling langChange, so the
      // language stays as it was.
      v.setselected(langbox, 0);
      return;
    }
    int index = 0;
    // The whole text must parse as a number. "2" gives index 2, while "2x" or " 2" throws and
    // leaves the language as it was.
    auto [end, ec] = std::from_chars(saved.data(), saved.data() + saved.size(), index);
    if (ec != std::errc() || end != saved.data() + saved.size()) {
      throw std::invalid_argument("savelang is not a number");
    }
    // An index outside the box selects nothing, and the language stays as it was.
    v.setselected(langbox, index);
    lang_.langChange();
  });
  tellstorenotes();
  v.setfocus(user);
}

void loginwindow::tellstorenotes() {
  // The notes are taken out and cleared, so each note is told once even when FormCreate runs again
  // for the second login window.
  auto notes = std::move(notes_);
  notes_.clear();
  for (const auto& note : notes) {
    for (const auto& n : storenotices) {
      if (n.fallback != note.fallback) continue;
      std::string text;
      // Example for a set-aside store with kept file x.bak, in English: "The saved settings were
      // damaged; the damaged file is kept as x.bak. This run starts with empty settings."
      if (!note.keptfile.empty()) text = c_.text(keptlead) + note.keptfile + c_.text(keptend);
      text += c_.text(n.lead) + (n.namesfile ? note.path : std::string()) + c_.text(n.tail);
      c_.v.messagebox(loginform, text, c_.title(), msgicon::warning, msgbuttons::ok);
    }
  }
}

void loginwindow::FormShow() {
  // The banner host's joined form goes between the scheme and the panel path.
  c_.v.navigate({loginform, "wb1"},
                "http://" + c_.cfg.banner.joined() + std::string(toppanel));
}

void loginwindow::storechoices() {
  // One commit for the choices; a failed step keeps the ones before it, as plain writes
  // would.
  swallow([&] { c_.reg.root(regroot::currentuser).batch([&] { storeeach(); }); });
}

void loginwindow::storeeach() {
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
    // Stored as decimal text, which FormCreate parses back. A negative index is stored too, and it
    // selects nothing when read back.
    reg.writetext(std::to_string(v.selected(langbox)));
    // An unchecked box writes neither the name nor the password, and leaves any earlier stored
    // ones in place.
    if (v.checked(remember)) {
      reg.selectvalue("username");
      reg.writetext(v.text(user));
      passwords_->write(v.text(pass));
    }
  });
}

}  // namespace quorvin
