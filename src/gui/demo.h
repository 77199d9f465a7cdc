#pragma once

#include <memory>
#include <string>

#include "support/config.h"

namespace quorvin {

class servicesim;

// A folder that belongs to one owner and goes with it: removed, with all it holds, when
// the owner goes or `remove` is called. Moving hands the folder over.
class privatefolder {
 public:
  privatefolder() = default;
  explicit privatefolder(std::string path) : path_(std::move(path)) {}
  privatefolder(privatefolder&& other) noexcept;
  privatefolder& operator=(privatefolder&& other) noexcept;
  ~privatefolder() { remove(); }

  const std::string& path() const { return path_; }
  void remove() noexcept;

 private:
  std::string path_;
};

// The demo: the stand-in service running in this process on free loopback ports, the
// configuration pointed at it, and a private profile of this run alone, so the user's
// stores stay untouched and every demo starts fresh. Going, it stops the service and
// removes the profile.
struct demo {
  demo();
  ~demo();
  demo(demo&&) noexcept;

  privatefolder folder;  // first in, last out: the service is gone before its folder
  std::unique_ptr<servicesim> service;
  buildconfig cfg;           // the given configuration with its hosts on the service
  std::string profile;       // folder of the demo's stores
  std::string currentuser;   // current-user store
  std::string localmachine;  // local-machine store of the simulated machine
  std::string keyfile;       // key of the remembered password
};

// Starts the stand-in with the demo seed in a new profile folder (0700) of its own, with
// the demo account remembered at the login window. Throws std::runtime_error (or
// configerror for a bad seed) when the demo cannot start; nothing is left behind then.
// `seedpath` empty: the demo seed shipped with the project.
demo startdemo(const buildconfig& cfg, const std::string& seedpath = {});

// Where demo profiles are made: $XDG_RUNTIME_DIR when set to an absolute path, else /tmp.
std::string demoprofilebase();

}  // namespace quorvin
