#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "support/config.h"

namespace quorvin {

// What the program was asked to do.
struct commandline {
  bool help = false;
  bool version = false;
  std::string config;  // empty: the default configuration
  // The real machine, unless --demo asks for none: a demo gets the simulated one.
  std::string platform = "linux";
  bool demo = false;  // the stand-in service in-process, with a profile of its own
  bool tour = false;  // with demo: walk the windows, save pictures, end
  // The change-line hotkey hears the desktop's keyboard even on the simulated machine: a
  // person trying the demo presses real keys, while the tour presses the simulated ones.
  bool desktophotkeys = false;
  std::string seed;   // with demo: the stand-in's seed file; empty: the one shipped
  // "login" or "main": end with 0 once that window is shown, to time the start-up; with
  // "main" the demo signs in with its remembered account.
  std::string quitat;
  // Where the privileged helper listens, for the real machine; empty: its usual place.
  std::string helpersocket;
};

// A command line that cannot be followed; the message says what is wrong.
class commandlineerror : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. "--opt value" and "--opt=value" both
// work. Throws commandlineerror.
commandline parsecommandline(const std::vector<std::string>& args);

std::string usage();

// What a run against the configured service says first on the console: the
// configuration file it read, where it looks for the service and that `--demo` brings
// a stand-in of its own.
std::string servicehint(const buildconfig& cfg);

inline constexpr const char* versiontext = "QuorvinVPN 12.5";

}  // namespace quorvin
