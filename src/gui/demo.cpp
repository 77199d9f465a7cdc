#include "gui/demo.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "app/passwordvault.h"
#include "standin/seed.h"
#include "standin/servicesim.h"
#include "support/codepage.h"
#include "support/registry.h"
#include "support/scratchstore.h"

namespace quorvin {

namespace fs = std::filesystem;

namespace {

constexpr const char* loopback = "127.0.0.1";
constexpr const char* settingskey = "Software\\zidavuz";

// A link on one of the configured hosts moves to the same place on the service.
std::string repoint(std::string link, const hostport& from, const hostport& to) {
  // Only the first occurrence of the source host between "//" and "/" is replaced, so a link on
  // another host, or one naming the host without a trailing slash, comes back unchanged.
  const std::string old = "//" + from.joined() + "/";
  if (auto at = link.find(old); at != std::string::npos) {
    link.replace(at, old.size(), "//" + to.joined() + "/");
  }
  return link;
}

// The demo account is remembered as any account is, its password protected.
void rememberdemoaccount(const std::string& storepath, const std::string& keyfile) {
  auto store = openscratchstore(storepath);
  const std::string sealed = passwordvault(keyfile).protect("quorvin");
  store->batch([&] {
    store->createkey(settingskey);
    store->write(settingskey, "savepassword", std::uint32_t{1});
    store->write(settingskey, "username", std::string("demo"));
    store->write(settingskey, "password", sealed);
    store->write(settingskey, "savelang", std::string("0"));
  });
  store->close();
}

}  // namespace

privatefolder::privatefolder(privatefolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

privatefolder& privatefolder::operator=(privatefolder&& other) noexcept {
  if (this != &other) {
    // The self-move check matters because without it remove() would delete the very folder being
    // kept.
    remove();
    // Leaves the source empty so its destructor removes nothing.
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void privatefolder::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  // The error goes into ec and is ignored, so removal stays noexcept even when called from the
  // destructor.
  fs::remove_all(path_, ec);
  path_.clear();
}

demo::demo() = default;
demo::~demo() = default;
demo::demo(demo&&) noexcept = default;

std::string demoprofilebase() {
  // Only an absolute path is taken, so an empty or relative XDG_RUNTIME_DIR falls back to /tmp.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return runtime;
  }
  return "/tmp";
}

demo startdemo(const buildconfig& cfg, const std::string& seedpath) {
  demo d;
  // mkdtemp makes a new folder, 0700, and never reuses a name or follows a link there.
  std::string pattern = demoprofilebase() + "/quorvin-demo-XXXXXX";
  // mkdtemp fills in the trailing XXXXXX in place, so on success pattern holds the created
  // folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make the demo profile folder in " + demoprofilebase() + ": " +
                             std::strerror(errno));
  }
  // Owned from here on, so a throw from any later step removes the folder together with d.
  d.folder = privatefolder(pattern);
  d.profile = pattern;
  d.currentuser = d.profile + "/currentuser.db";
  d.localmachine = d.profile + "/sim-localmachine.db";
  d.keyfile = d.profile + "/password.key";
  rememberdemoaccount(d.currentuser, d.keyfile);

  const codepage legacy(cfg.codepage);
  serviceseed seed = loadseed(seedpath.empty() ? defaultseedpath() : seedpath,
                              localday(std::chrono::system_clock::now()), legacy);
  servicesimoptions options;
  options.listen = loopback;
  d.service = std::make_unique<servicesim>(cfg, std::move(seed), options);
  d.service->start();

  d.cfg = cfg;
  const hostport primary{loopback, d.service->primaryport()};
  const hostport fallback{loopback, d.service->fallbackport()};
  // Links on either the discovery host or the banner host now lead to the service's primary port;
  // they are matched against the given cfg, not the copy being rewritten.
  d.cfg.supportlink =
      repoint(repoint(cfg.supportlink, cfg.discovery, primary), cfg.banner, primary);
  d.cfg.website = repoint(repoint(cfg.website, cfg.discovery, primary), cfg.banner, primary);
  // Every service host except the fallback goes to the primary port.
  d.cfg.discovery = primary;
  d.cfg.fallback = fallback;
  d.cfg.account = primary;
  d.cfg.banner = primary;
  return d;
}

}  // namespace quorvin
