// quorvin: the QuorvinVPN client.
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "backends/platform.h"
#include "gui/commandline.h"
#include "gui/demo.h"
#include "gui/display.h"
#include "gui/forms.h"
#include "gui/keyring.h"
#include "gui/qtloop.h"
#include "gui/qtview.h"
#include "gui/stopsignals.h"
#include "gui/tour.h"
#include "standin/seed.h"
#include "standin/servicesim.h"
#include "support/codepage.h"
#include "support/config.h"
#include "support/registry.h"
#include "support/scratchstore.h"

using namespace quorvin;

namespace {

// A new private folder for the tour's pictures.
std::string tourfolder() {
  std::string base = "/tmp";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    base = runtime;
  }
  std::string pattern = base + "/quorvin-tour-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + base);
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  commandline args;
  try {
    args = parsecommandline(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const commandlineerror& e) {
    std::cerr << "quorvin: " << e.what() << "\n\n" << usage();
    return 2;
  }
  if (args.help) {
    std::cout << usage();
    return 0;
  }
  if (args.version) {
    std::cout << versiontext << "\n";
    return 0;
  }
  buildconfig cfg;
  try {
    cfg = loadconfig(args.config.empty() ? defaultconfigpath() : args.config);
    codepage check(cfg.codepage);
  } catch (const configerror& e) {
    std::cerr << "quorvin: " << e.what() << "\n";
    return 2;
  } catch (const std::invalid_argument& e) {
    std::cerr << "quorvin: " << cfg.path << ": " << e.what() << "\n";
    return 2;
  }

  // The in-process service writes to sockets a client may have closed.
  std::signal(SIGPIPE, SIG_IGN);

  if (!args.demo) std::cerr << servicehint(cfg);

  // Every argument is ours and read above; Qt would take --platform for its own plugin.
  int qtargc = 1;
  const auto app = openwindowsystem(qtargc, argv, args.tour);
  if (!app) return 2;
  // The process ends through the main window's close path, not when windows go.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("quorvin");
  QApplication::setApplicationVersion("12.5");
  QApplication::setWindowIcon(appicon());

  // Watched before the demo makes its profile, so a stop at any moment ends through the
  // view's way out; a signal waits in its pipe until the loop runs.
  qtview* stopview = nullptr;
  stopsignals stops([&stopview] {
    if (stopview) stopview->terminate();
  });

  std::optional<demo> demorun;
  std::string currentuser;
  std::string localmachine;
  std::optional<registry> reg;
  std::vector<storenote> storenotes;
  try {
    if (args.demo) {
      demorun.emplace(startdemo(cfg, args.seed));
      cfg = demorun->cfg;
      currentuser = demorun->currentuser;
      localmachine = demorun->localmachine;
      std::cout << "demo: service on 127.0.0.1:" << demorun->service->primaryport() << " (fallback "
                << demorun->service->fallbackport() << "), profile in " << demorun->profile
                << std::endl;
    } else {
      currentuser = defaultcurrentuserstorepath();
      localmachine = defaultlocalmachinestorepath(args.platform == "sim");
    }
    // A store that cannot be used as it is never stops the client; the login window
    // tells the user what became of it.
    // The demo's stores go with its profile at the end of the run: nothing in them is
    // worth a sync.
    auto open = [&demorun](const std::string& path) {
      if (demorun) {
        try {
          storeopening out;
          out.note.path = path;
          out.store = openscratchstore(path);
          return out;
        } catch (const registryerror&) {
        }
      }
      return openstore(path);
    };
    storeopening cu = open(currentuser);
    storeopening lm = open(localmachine);
    for (const storenote* note : {&cu.note, &lm.note}) {
      if (note->fallback != storefallback::none) std::cerr << "quorvin: " << note->reason << "\n";
    }
    storenotes = {cu.note, lm.note};
    reg.emplace(std::move(cu.store), std::move(lm.store));
  } catch (const std::exception& e) {
    std::cerr << "quorvin: " << e.what() << "\n";
    return 2;
  }

  qtloop loop;
  qtview view(loop, httpclient(codepage(cfg.codepage)));
  // Every way out passes here: the stores leave nothing in their logs, and a demo takes
  // its service and its profile with it.
  view.atexit([&reg, &demorun] {
    reg->close();
    demorun.reset();
  });
  stopview = &view;

  std::unique_ptr<tour> walk;
  if (args.tour) {
    try {
      walk = std::make_unique<tour>(view, tourfolder(), std::cout);
    } catch (const std::exception& e) {
      std::cerr << "quorvin: " << e.what() << "\n";
      view.endprocess(2);
      return 2;
    }
    walk->start();
  }

  std::unique_ptr<platformset> machine;
  try {
    machine = makeplatform(args.platform, args.seed.empty() ? defaultseedpath() : args.seed, loop,
                           args.helpersocket,
                           args.desktophotkeys ? hotkeysource::desktop : hotkeysource::machine);
    if (walk) walk->watch(*machine, *reg);
  } catch (const std::exception& e) {
    std::cerr << "quorvin: " << e.what() << "\n";
    view.endprocess(2);
    return 2;
  }

  // Start-up timing: end as soon as the asked-for window is up.
  QTimer quitwatch;
  if (!args.quitat.empty()) {
    quitwatch.setInterval(5);
    QObject::connect(&quitwatch, &QTimer::timeout, [&view, &args] {
      // Watching makes no window.
      const bool login = view.shown("Tfrmlogin");
      if (args.quitat == "login" && login) {
        view.endprocess(0);
      } else if (args.quitat == "main" && view.shown("Tfrmmain")) {
        std::cout << "quit-at: the main window is up on platform " << args.platform << " as uid "
                  << ::getuid() << std::endl;
        view.endprocess(0);
      } else if (args.quitat == "main" && login) {
        if (auto* button = view.window("Tfrmlogin")->findChild<QAbstractButton*>("btn_login")) {
          QTimer::singleShot(0, button, &QAbstractButton::click);
        }
      }
    });
    quitwatch.start();
  }

  const std::string appdir = QCoreApplication::applicationDirPath().toStdString() + "/";
  // The demo keeps its protected password with its own profile and leaves the desktop's
  // keyring alone, as it leaves every other store of the user's.
  const std::string keyfile = demorun ? demorun->keyfile : application::defaultkeyfile();
  std::unique_ptr<passwordstore> desktopkeyring;
  if (!demorun) desktopkeyring = std::make_unique<keyring>();
  application client(cfg, *reg, view, loop, *machine, appdir, keyfile, std::move(desktopkeyring));
  client.notestores(std::move(storenotes));
  if (!client.start()) {
    view.endprocess(0);
    return 0;
  }
  const int code = QApplication::exec();
  view.endprocess(code);
  return code;
}
