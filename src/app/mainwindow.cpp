/*
 * Runs the main window through its life: creation behind the modal login, a one-shot show step,
 * the close request and the close. The window owns the language switch, the login window logic and
 * the login exchange. It reaches the rest of the program only through hooks_, and any hook left
 * empty is skipped. Showing the window arms a one-second timer whose first tick does the show work
 * once. The close releases resources through the hooks and then ends the process.
 */
#include "app/mainwindow.h"

#include <filesystem>

#include "service/digests.h"
#include "service/endpoints.h"
#include "service/login.h"
#include "support/swallow.h"

namespace quorvin {

namespace {
constexpr textpair closequestion{"Network is connected, are you sure you want to close it?",
                                 "VPN正在连接,关闭将断开VPN连接,您确定要关闭吗"};
constexpr textpair abouttext{"Quorvin Network Client 12.5", "QuorvinVPN（Quorvin国际网络加速器）12.5"};
constexpr textpair aboutcaption{"About", "关于"};
}  // namespace

// Members are built in declaration order, so lang_ exists before login_ takes it. An accepted
// login in the exchange stores the login window's choices.
mainwindow::mainwindow(appcontext& c, std::unique_ptr<passwordstore> passwords)
    : c_(c),
      lang_(c),
      login_(c, lang_, std::move(passwords)),
      exchange_(std::make_unique<loginexchange>(c, [this] { login_.storechoices(); })),
      mainshow_(c.loop.maketimer()) {
  // The show work waits for the first tick, one second after the window is shown.
  mainshow_->setinterval(1000);
  mainshow_->ontick([this] { mainshowTimer(); });
  bindcontrols();
}

mainwindow::~mainwindow() = default;

void mainwindow::call(const std::function<void()>& hook) {
  if (hook) hook();
}

void mainwindow::bindcontrols() {
  auto& v = c_.v;
  v.bind({mainform, ""}, uievent::show, [this] { FormShow(); });
  v.bindclosequery(mainform, [this] { return FormCloseQuery(); });
  v.bindclose(mainform, [this] { FormClose(); });
  v.bind({mainform, "N1"}, uievent::click, [this] { N1Click(); });
  v.bind({mainform, "N8"}, uievent::click, [this] { N1Click(); });
  v.bind({mainform, "N9"}, uievent::click, [this] { N9Click(); });
  v.bind({mainform, "N7"}, uievent::click, [this] { N7Click(); });
  // Shared with the login window's buttons. Kind 0 is registration, 1 is recharge, and 2 is the
  // password change in the main menu.
  auto account = [this](int kind) {
    if (hooks_.openaccount) hooks_.openaccount(kind);
  };
  v.bind({mainform, "N11"}, uievent::click, [account] { account(0); });
  v.bind({mainform, "N3"}, uievent::click, [account] { account(1); });
  v.bind({mainform, "N4"}, uievent::click, [account] { account(2); });
  v.bind({mainform, "N15"}, uievent::click, [this] { call(hooks_.opensettings); });
  v.bind({mainform, "N16"}, uievent::click, [this] { call(hooks_.opensettings); });
  login_.bind([this] { exchange_->login(); }, account);
}

bool mainwindow::FormCreate() {
  auto& v = c_.v;
  v.settext({mainform, ""}, c_.title());
  // Remembered values go into the login window before it is shown modally.
  login_.FormCreate();
  v.showmodal(loginform);
  // Without an accepted login, the close runs at once and ends the process.
  if (!c_.s.loginok) {
    FormClose();
    return false;
  }
  v.settrayvisible(true);
  v.settrayhint(v.text({mainform, ""}));
  return true;
}

void mainwindow::createsecondlogin() { login_.FormCreate(); }

void mainwindow::FormShow() {
  c_.s.showpending = switchon;
  mainshow_->start();
}

void mainwindow::mainshowTimer() {
  auto& s = c_.s;
  auto& v = c_.v;
  if (s.showpending == switchon) {
    // If restoring the selection fails, the first area is selected instead.
    if (!swallow([&] { call(hooks_.restoreselection); })) {
      swallow([&] { call(hooks_.selectfirstarea); });
    }
    swallow([&] { call(hooks_.fillselectedarea); });
    makechainkeys(s, c_.cfg);
    swallow([&] { call(hooks_.routetypeChange); });
    // The route mode box and its label are shown only when the session's route mode is switched
    // on.
    const bool offered = s.routemode == switchon;
    v.setvisible({mainform, "sLabel5"}, offered);
    v.setvisible({mainform, "routetype"}, offered);
    v.settext({mainform, "linelabel"},
              lang_.linelabelprefix() + v.text({mainform, "IPAddrTxt"}));
    v.navigate({mainform, "wbtop"}, "http://" + s.servicehost + std::string(maintoppanel));
    v.navigate({mainform, "wbnews"}, "http://" + s.servicehost + std::string(newspanel));
    swallow([&] { call(hooks_.getlocaldns); });
  }
  // Cleared and stopped on every tick, so the show work runs at most once per FormShow.
  s.showpending = switchoff;
  mainshow_->stop();
}

bool mainwindow::FormCloseQuery() {
  if (!c_.s.vpnconnected) return true;
  auto answer = c_.v.messagebox(mainform, c_.text(closequestion), c_.title(), msgicon::question,
                                msgbuttons::yesno);
  // Any answer other than yes minimizes the window and refuses the close.
  if (answer == msganswer::yes) return true;
  c_.v.minimize(mainform);
  return false;
}

void mainwindow::FormClose() {
  auto& s = c_.s;
  // Each step is guarded on its own, so a failing hook does not stop the later ones. The selection
  // is saved only after a login was accepted.
  if (s.loginok) swallow([&] { call(hooks_.saveselection); });
  swallow([&] { call(hooks_.releasehotkey); });
  s.speedtesting = false;
  if (s.routesadded) swallow([&] { call(hooks_.delroutes); });
  swallow([&] { call(hooks_.hangupentry); });
  c_.v.settrayvisible(false);
  // Batch files that older route writers left in the program's folder.
  for (const char* name : {"route.bat", "delroute.bat"}) {
    std::error_code ec;
    // Removal errors land in ec and are ignored, including when the file is absent.
    std::filesystem::remove(std::filesystem::path(s.appdir) / name, ec);
  }
  // The loop is marked as ending before the view ends the process with code 0.
  c_.loop.setending();
  c_.v.endprocess(0);
}

void mainwindow::closemain() {
  if (FormCloseQuery()) c_.v.closeform(mainform);
}

void mainwindow::N1Click() {
  c_.v.messagebox(mainform, c_.text(abouttext), c_.text(aboutcaption), msgicon::none,
                  msgbuttons::ok);
}

void mainwindow::N9Click() { c_.v.restore(); }

void mainwindow::N7Click() {
  // When connected, the disconnect hook runs before the close request. The request asks its
  // question only if the session still reads as connected.
  if (c_.s.vpnconnected) call(hooks_.userdisconnect);
  closemain();
}

}  // namespace quorvin
