/*
 * Builds the state that all window logic shares and the main window with its password store. It
 * then builds the dialer, network, report, expiry, line-change and settings subsystems, wiring
 * each one's hooks to the others through lambdas. The order follows their needs: the line list
 * comes before the dialer, the dialer before the report and expiry checks that tick on its timers,
 * and both before the line change and the settings. The lambdas capture references to the
 * heap-held parts rather than to their pointers, so members set later, such as lines, are read at
 * call time. Last, the dial-up and adapter layers prepare the local-machine store in one batch.
 */
#include "app/application.h"

#include "app/mainwindow.h"
#include "app/passwordstore.h"
#include "automation/linechange.h"
#include "dialer/connectflow.h"
#include "dialer/dialer.h"
#include "dialer/disconnects.h"
#include "dialer/l2tpprep.h"
#include "lines/linesubsystem.h"
#include "netcfg/netconfig.h"
#include "service/accountforms.h"
#include "service/expirycheck.h"
#include "service/login.h"
#include "service/statusreport.h"
#include "service/updateprompt.h"
#include "settings/settingswindow.h"
#include "support/swallow.h"

namespace quorvin {

// Everything the windows' logic shares lives here, in one place, for the whole run.
struct application::parts {
  parts(buildconfig config, registry& reg, view& v, eventloop& loop, platformset& machine,
        std::string appdir)
      : cfg(std::move(config)),
        http(codepage(cfg.codepage)),
        ctx{session, cfg, reg, v, loop, http, machine},
        accounts(session, cfg, v, http),
        update(session, v) {
    // appdir is set in the body, after session has been built.
    session.appdir = std::move(appdir);
    // The L2TP preparation reads and ends a service host of another account; without
    // this right it finds none and leaves the services alone.
    if (machine.procs) swallow([&] { machine.procs->enabledebugprivilege(); });
  }
  // Members are built in declaration order, not in the order of the initialiser list. cfg must
  // stay ahead of http, which reads cfg.codepage, and session, cfg and http must stay ahead of
  // ctx, which is given them.
  TSessionState session;
  buildconfig cfg;
  httpclient http;
  appcontext ctx;
  accountwindow accounts;
  updateprompt update;
  std::unique_ptr<linesubsystem> lines;  // made with the main window, whose controls it binds
  std::unique_ptr<dialer> dial;          // after the lines: it reads the list's focused row
  std::unique_ptr<netconfig> net;
  // The ticks of two of the dialer's timers.
  std::unique_ptr<statusreport> reports;
  std::unique_ptr<expirycheck> expiry;
  std::unique_ptr<linechange> change;  // the automatic tick belongs to the dialer's timer
  std::unique_ptr<settings> prefs;
};

application::application(buildconfig cfg, registry& reg, view& v, eventloop& loop,
                         platformset& machine, std::string appdir, std::string keyfile,
                         std::unique_ptr<passwordstore> keyring)
    : parts_(std::make_unique<parts>(std::move(cfg), reg, v, loop, machine, std::move(appdir))),
      main_(std::make_unique<mainwindow>(
          parts_->ctx, std::make_unique<choosepasswordstore>(
                           std::move(keyring),
                           std::make_unique<keyfilestore>(reg, std::move(keyfile))))) {
  auto& p = *parts_;
  // kind 0 opens registration and 1 opens recharge; any other value, such as 2 or -1, opens the
  // password form.
  main_->hooks().openaccount = [&p](int kind) {
    p.accounts.open(kind == 0   ? accountkind::registration
                    : kind == 1 ? accountkind::recharge
                                : accountkind::password);
  };
  main_->exchange().setupdateprompt([&p] { p.update.show(); });
  // The line subsystem is given main_'s hooks, so main_ must already exist.
  p.lines = std::make_unique<linesubsystem>(p.ctx, main_->hooks());
  p.dial = std::make_unique<dialer>(p.ctx);
  auto& d = *p.dial;
  // p is captured instead of p.lines, so the pointer is read on each call.
  d.hooks().focusedline = [&p] { return p.lines->rows().focused(); };
  d.hooks().startTimer2 = [&p] { p.lines->batch().startTimer2(); };
  // The main window's connect, hang-up and disconnect buttons all land in the dialer's flows.
  main_->hooks().hangupentry = [&d] { d.connect().hangupentry(); };
  main_->hooks().userdisconnect = [&d] { d.disconnect().btn_disconnClick(); };
  main_->hooks().connect = [&d] { d.connect().btn_connClick(); };
  p.net = std::make_unique<netconfig>(p.ctx, main_->hooks());
  // routes is looked up once, and both route hooks hold that reference.
  auto& routes = p.net->routes();
  d.hooks().addroutes = [&routes] { routes.addroutes(); };
  d.hooks().delroutes = [&routes] { routes.delroutes(); };
  d.hooks().preparel2tp = [&p] { preparel2tp(p.ctx); };
  // Both checks need the dialer's timers to exist. When they end the connection, they take the
  // same path as the disconnect button.
  p.reports = std::make_unique<statusreport>(p.ctx, *d.timers().statuscheck,
                                             [&d] { d.disconnect().btn_disconnClick(); });
  p.expiry = std::make_unique<expirycheck>(p.ctx, *d.timers().datecheck,
                                           [&d] { d.disconnect().btn_disconnClick(); });
  p.change = std::make_unique<linechange>(p.ctx);
  auto& lc = p.change->hooks();
  auto& rows = p.lines->rows();
  auto& catalogue = p.lines->catalogue();
  // The line change drives the dialer's second connect and disconnect handlers.
  lc.disconnect2 = [&d] { d.disconnect().btn_disconn2Click(); };
  lc.connect2 = [&d] { d.connect().btn_conn2Click(); };
  lc.clean = [&p] { p.net->browsers().clean(); };
  lc.firstline = [&rows] { return rows.first(); };
  lc.nextline = [&rows](linenoderef ref) { return rows.next(ref); };
  lc.focusedline = [&rows] { return rows.focused(); };
  lc.focusline = [&rows](linenoderef ref) { rows.focus(ref); };
  lc.focuslist = [&p] { p.ctx.v.setfocus(dialctl::vt1); };
  // When ref names no row, nothing is selected; otherwise the catalogue gets the row's name.
  lc.selectline = [&rows, &catalogue](linenoderef ref) {
    if (const ps* row = rows.find(ref)) catalogue.selectline(row->name);
  };
  d.setautochangelinetick([&p] { p.change->autochangelineTimer(); });
  // The main window and the settings both release the hotkey through the same linechange call.
  main_->hooks().releasehotkey = [&p] { p.change->releasehotkey(); };
  p.prefs = std::make_unique<settings>(p.ctx);
  auto& sh = p.prefs->hooks();
  // The settings get back SetHotKeyClick's result.
  sh.sethotkey = [&p](hotkeykey key) { return p.change->SetHotKeyClick(key); };
  sh.releasehotkey = [&p] { p.change->releasehotkey(); };
  sh.applydns = [&p](dnschoice choice, const std::string& list) {
    return p.net->dns().applychoice(choice, list);
  };
  main_->hooks().opensettings = [&p] { p.prefs->open(); };
  // The machine's dial-up service keeps its parameters in the local-machine store, and the
  // adapters their TCP/IP settings; one commit for both.
  auto& lm = reg.root(regroot::localmachine);
  // machine.dial and machine.nics may each be null, and whichever are present write inside the
  // same batch.
  swallow([&] {
    lm.batch([&] {
      if (machine.dial) swallow([&] { machine.dial->preparestore(lm); });
      if (machine.nics) swallow([&] { machine.nics->preparestore(lm); });
    });
  });
}

std::string application::defaultkeyfile() { return passwordvault::defaultkeyfile(); }

application::~application() = default;

void application::notestores(std::vector<storenote> notes) {
  main_->login().setstorenotes(std::move(notes));
}

// When FormCreate fails, nothing is shown. Otherwise the second login and the settings' hidden
// instance are made before the main form appears.
bool application::start() {
  if (!main_->FormCreate()) return false;
  main_->createsecondlogin();
  // The settings' instance of the start: the mirrors and the hotkey, never shown.
  parts_->prefs->create();
  parts_->ctx.v.showform(mainform);
  return true;
}

TSessionState& application::session() { return parts_->session; }
mainwindow& application::main() { return *main_; }
appcontext& application::context() { return parts_->ctx; }
// net is always made by the constructor, so the dereference has an object once construction
// succeeds.
netconfig& application::network() { return *parts_->net; }

}  // namespace quorvin
