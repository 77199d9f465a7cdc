/*
 * Turns the argument list into a commandline record and rejects anything it cannot follow with a
 * commandlineerror carrying the reason. Each option is checked as it arrives in a single pass. The
 * rules that tie options together run only after the pass, so the order of options does not
 * matter. Those rules cover the demo-only options, the sim default under --demo, and tour against
 * quit-at. usage and servicehint only build the text printed for help and for a run against the
 * configured service.
 */
#include "gui/commandline.h"

#include <optional>

namespace quorvin {

commandline parsecommandline(const std::vector<std::string>& args) {
  commandline out;
  bool platformgiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> value;
    // Only long options are split, and at the first '=': "--seed=a=b" gives option "--seed" with
    // value "a=b", while "-h=x" stays whole and is rejected as unknown.
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    // An inline value wins; otherwise the next argument is consumed whatever it is, so "--config
    // --demo" takes "--demo" as the file name.
    auto take = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= args.size()) throw commandlineerror(arg + " needs a value");
      return args[++i];
    };
    // Flags reject an inline value, so "--demo=1" is an error.
    auto novalue = [&] {
      if (value) throw commandlineerror(arg + " takes no value");
    };
    if (arg == "--help" || arg == "-h") {
      novalue();
      out.help = true;
    } else if (arg == "--version") {
      novalue();
      out.version = true;
    } else if (arg == "--config") {
      out.config = take();
      if (out.config.empty()) throw commandlineerror("--config needs a file name");
    } else if (arg == "--platform") {
      out.platform = take();
      // Recorded so that --demo does not replace a platform the user chose, even an explicit
      // "--platform linux".
      platformgiven = true;
      if (out.platform != "sim" && out.platform != "linux") {
        throw commandlineerror("--platform must be sim or linux, not \"" + out.platform + "\"");
      }
    } else if (arg == "--helper-socket") {
      out.helpersocket = take();
      if (out.helpersocket.empty() || out.helpersocket.front() != '/') {
        throw commandlineerror("--helper-socket needs an absolute path");
      }
    } else if (arg == "--demo") {
      novalue();
      out.demo = true;
    } else if (arg == "--seed") {
      out.seed = take();
      if (out.seed.empty()) throw commandlineerror("--seed needs a file name");
    } else if (arg == "--tour") {
      novalue();
      out.tour = true;
    } else if (arg == "--quit-at") {
      out.quitat = take();
      if (out.quitat != "login" && out.quitat != "main") {
        throw commandlineerror("--quit-at must be login or main, not \"" + out.quitat + "\"");
      }
    } else {
      throw commandlineerror("unknown argument \"" + arg + "\"");
    }
  }
  if (out.demo && !platformgiven) out.platform = "sim";
  // The desktop's hotkeys are heard only in an interactive demo; a tour drives the simulated keys
  // instead.
  out.desktophotkeys = out.demo && !out.tour;
  if (out.tour && !out.demo) throw commandlineerror("--tour needs --demo");
  if (!out.seed.empty() && !out.demo) throw commandlineerror("--seed needs --demo");
  // "--quit-at login" works without a demo; only main needs the demo account to sign in.
  if (out.quitat == "main" && !out.demo) throw commandlineerror("--quit-at main needs --demo");
  // Both decide when the run ends, so only one may be given.
  if (out.tour && !out.quitat.empty())
    throw commandlineerror("--quit-at and --tour exclude each other");
  return out;
}

std::string usage() {
  return "Usage: quorvin [options]\n"
         "The QuorvinVPN client.\n"
         "\n"
         "  --config FILE          build settings shared with the back end\n"
         "                         (default: the demo configuration)\n"
         "  --platform sim|linux   machine backend (default: linux, this machine; with\n"
         "                         --demo: sim, the simulated machine)\n"
         "  --helper-socket PATH   where the privileged helper quorvin-helper listens\n"
         "                         (default: /run/quorvin/helper.sock)\n"
         "  --demo                 start the stand-in service in-process on free loopback\n"
         "                         ports and use a profile of its own\n"
         "  --seed FILE            with --demo: the stand-in's accounts, lines and routes\n"
         "                         from FILE (default: the demo seed)\n"
         "  --tour                 with --demo: sign in, walk the windows, save a picture of\n"
         "                         each and end\n"
         "  --quit-at login|main   end once that window is shown (to time the start-up;\n"
         "                         main needs --demo and signs in with its account)\n"
         "  --version              print the version and end\n"
         "  --help                 print this help and end\n";
}

std::string servicehint(const buildconfig& cfg) {
  return "quorvin: configuration " + cfg.path + ": the service is asked at " +
         cfg.discovery.joined() + " (fallback " + cfg.fallback.joined() +
         "); when none answers there, signing in fails with \"服务器繁忙…\".\n"
         "quorvin: `quorvin --demo` runs against the built-in stand-in service "
         "(account demo, password quorvin).\n";
}

}  // namespace quorvin
