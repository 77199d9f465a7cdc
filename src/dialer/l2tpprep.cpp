#include "dialer/l2tpprep.h"

#include <optional>

#include "dialer/attempt.h"
#include "dialer/servicemanager.h"
#include "session/context.h"
#include "session/windows.h"
#include "support/strings.h"
#include "support/swallow.h"

namespace quorvin {

namespace {

constexpr const char* servicehostname = "svchost.exe";
// The group of the network services; case-sensitive, and a longer name starting with it
// counts too.
constexpr const char* netsvcgroup = "-k netsvc";

constexpr textpair l2tplacks{"L2TP cannot be used on this computer yet:",
                             "本机暂时无法使用 L2TP："};

std::string lowerascii(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// The first shared service host of the snapshot that runs the network services.
std::optional<std::uint32_t> findnetsvchost(processes& procs) {
  std::vector<processentry> running;
  if (!swallow([&] { running = procs.snapshot(); })) return std::nullopt;
  for (const auto& p : running) {
    if (lowerascii(p.exename) != servicehostname) continue;
    if (readcommandline(procs, p.id).find(netsvcgroup) != std::string::npos) return p.id;
  }
  return std::nullopt;
}

// A machine without service control: every request fails.
class noservices : public servicecontrol {
 public:
  servicehandle openmanager(const std::string&, const std::string&, std::uint32_t) override {
    return 0;
  }
  servicehandle openservice(servicehandle, const std::string&, std::uint32_t) override { return 0; }
  bool startservice(servicehandle) override { return false; }
  void closehandle(servicehandle) override {}
};

// False when a disconnect called the connect off during a wait: no more requests then.
bool startservices(servicecontrol& control, eventloop& loop, const connectattempt& attempt) {
  TServiceManager manager(control);
  swallow([&] { manager.Connect(); });
  for (const char* name : l2tpservices) {
    swallow([&] { manager.OpenServiceConnection(name); });
    swallow([&] { manager.StartService(); });
    if (!attempt.wait(loop, 1000)) return false;
    swallow([&] { manager.StartService(); });
  }
  return true;
}

}  // namespace

std::string readcommandline(processes& procs, std::uint32_t id) {
  std::string text;
  if (!swallow([&] { text = procs.commandline(id); })) return {};
  return text;
}

void preparel2tp(appcontext& c) {
  const connectattempt attempt = connectattempt::current(c.s);
  swallow([&] {
    strings4 reg(c.reg);
    reg.setroot(regroot::localmachine);
    reg.openkey(rasmanparameterskey, true);
    reg.selectvalue(prohibitipsecvalue);
    reg.writeflag(true);
  });

  // Where the dial-up layer can check what L2TP needs, what is missing is said plainly.
  std::vector<l2tpproblem> missing;
  if (c.machine.dial) swallow([&] { missing = c.machine.dial->readyl2tp(); });
  if (!missing.empty()) {
    std::string text = c.text(l2tplacks);
    for (const l2tpproblem& p : missing) text += "\n" + c.text({p.english, p.chinese});
    c.v.messagebox(mainform, text, c.title(), msgicon::warning, msgbuttons::ok);
  }

  if (!c.machine.procs) return;
  const std::optional<std::uint32_t> target = findnetsvchost(*c.machine.procs);
  if (!target) return;
  swallow([&] { c.machine.procs->terminate(*target); });

  noservices none;
  if (!startservices(c.machine.services ? *c.machine.services : none, c.loop, attempt)) return;
  // The connect looks at its attempt once this last wait is over.
  c.loop.waitpumping(10000);
}

}  // namespace quorvin
