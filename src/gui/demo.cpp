#include "gui/demo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "service-sim/seed.h"
#include "service-sim/servicesim.h"
#include "support/codepage.h"
#include "support/registry.h"

namespace quorvin {

namespace fs = std::filesystem;

namespace {

constexpr const char* loopback = "127.0.0.1";
constexpr const char* settingskey = "Software\\zidavuz";

// A link on one of the configured hosts moves to the same place on the service.
std::string repoint(std::string link, const hostport& from, const hostport& to) {
  const std::string old = "//" + from.joined() + "/";
  if (auto at = link.find(old); at != std::string::npos) {
    link.replace(at, old.size(), "//" + to.joined() + "/");
  }
  return link;
}

// The profile folder must be ours alone: a directory owned by this user, not a link.
void makeprivatefolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make the demo profile folder " + path);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    throw std::runtime_error("the demo profile folder " + path + " is not this user's own");
  }
}

void rememberdemoaccount(const std::string& storepath) {
  auto store = opensqlitestore(storepath);
  store->createkey(settingskey);
  store->write(settingskey, "savepassword", std::uint32_t{1});
  store->write(settingskey, "username", std::string("demo"));
  // A plain value, as earlier versions stored it; the login window still takes it.
  store->write(settingskey, "password", std::string("quorvin"));
  store->write(settingskey, "savelang", std::string("0"));
}

}  // namespace

demo::demo() = default;
demo::~demo() = default;
demo::demo(demo&&) noexcept = default;

std::string demoprofilefolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return std::string(runtime) + "/quorvin-demo";
  }
  return "/tmp/quorvin-demo-" + std::to_string(::getuid());
}

demo startdemo(const buildconfig& cfg, bool fresh) {
  demo d;
  d.profile = demoprofilefolder();
  makeprivatefolder(d.profile);
  d.currentuser = d.profile + "/currentuser.db";
  d.localmachine = d.profile + "/sim-localmachine.db";
  std::error_code ec;
  const bool isnew = !fs::exists(d.currentuser, ec);
  if (fresh) {
    for (const auto& store : {d.currentuser, d.localmachine}) {
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(store + suffix, ec);
    }
  }
  if (fresh || isnew) rememberdemoaccount(d.currentuser);

  const codepage legacy(cfg.codepage);
  serviceseed seed =
      loadseed(defaultseedpath(), localday(std::chrono::system_clock::now()), legacy);
  servicesimoptions options;
  options.listen = loopback;
  d.service = std::make_unique<servicesim>(cfg, std::move(seed), options);
  d.service->start();

  d.cfg = cfg;
  const hostport primary{loopback, d.service->primaryport()};
  const hostport fallback{loopback, d.service->fallbackport()};
  d.cfg.supportlink =
      repoint(repoint(cfg.supportlink, cfg.discovery, primary), cfg.banner, primary);
  d.cfg.website = repoint(repoint(cfg.website, cfg.discovery, primary), cfg.banner, primary);
  d.cfg.discovery = primary;
  d.cfg.fallback = fallback;
  d.cfg.account = primary;
  d.cfg.banner = primary;
  return d;
}

}  // namespace quorvin
