// quorvin-helper: the privileged helper the client asks for every operation that needs
// root. See docs/helper-protocol.md.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helperdaemon.h"
#include "helperdialer.h"
#include "platform/linux/linuxpinger.h"
#include "platform/linux/linuxresolver.h"
#include "platform/linux/linuxroutetable.h"

namespace {

using namespace quorvin;

// Printed for --help and appended to each argument error, so it must name every option the loop
// below accepts.
constexpr const char* usage =
    "usage: quorvin-helper [--socket PATH] [--user NAME|UID] [--group NAME|GID] [--pppd PATH]\n"
    "Serves root, the user named by --user and the members of --group (default \"quorvin\")\n"
    "on the Unix socket PATH (default /run/quorvin/helper.sock). Runs as root. Dials with\n"
    "the pppd at PATH (default /usr/sbin/pppd), its options files in the socket's folder.\n";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "quorvin-helper: %s\n", why.c_str());
  std::exit(1);
}

// Ids run from 0 to 0xfffffffe, so 0xffffffff, which is (uid_t)-1 and (gid_t)-1, is never taken as
// an id. Text that does not read as a number in range goes on to the name lookup.
std::optional<std::uint64_t> numeric(const std::string& text) {
  return helpernumber(text, 0, 0xfffffffeu);
}

// A user that can be found neither as a number nor as a name ends the program, since fail never
// returns.
uid_t userid(const std::string& text) {
  if (const auto n = numeric(text)) return static_cast<uid_t>(*n);
  if (const passwd* pw = ::getpwnam(text.c_str())) return pw->pw_uid;
  fail("no user " + text);
}

// Unlike userid, a missing group is not fatal here, because main can still serve a lone --user
// without a group.
std::optional<gid_t> groupid(const std::string& text) {
  if (const auto n = numeric(text)) return static_cast<gid_t>(*n);
  if (const group* gr = ::getgrnam(text.c_str())) return gr->gr_gid;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  helperconfig config;
  std::string groupname = "quorvin";
  dialerconfig dialing;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    // Every option but --help takes a value. So a trailing unknown option is reported as missing
    // its value rather than as unknown.
    if (i + 1 >= argc) fail("missing value after " + arg + "\n" + usage);
    const std::string value = argv[++i];
    if (arg == "--socket") {
      config.socketpath = value;
    } else if (arg == "--user") {
      config.user = userid(value);
    } else if (arg == "--group") {
      groupname = value;
    } else if (arg == "--pppd") {
      if (value.empty() || value.front() != '/') fail("the pppd path must be absolute");
      dialing.pppd = value;
    } else {
      fail("unknown option " + arg + "\n" + usage);
    }
  }
  // The root check comes after parsing, so --help works without root.
  if (::geteuid() != 0) fail("must run as root");
  config.group = groupid(groupname);
  if (!config.group) {
    if (!config.user) {
      fail("no group " + groupname + ": create it (groupadd --system " + groupname +
           ") or name the user to serve with --user");
    }
    std::fprintf(stderr, "quorvin-helper: no group %s: serving only uid %u\n", groupname.c_str(),
                 static_cast<unsigned>(*config.user));
  }
  linuxroutetable routes;
  linuxpinger echo;
  const std::size_t slash = config.socketpath.rfind('/');
  // The dial folder is the socket's folder plus "/ppp". For example, "/run/quorvin/helper.sock"
  // gives "/run/quorvin/ppp", "/helper.sock" gives "/ppp", and a bare "helper.sock" gives "./ppp".
  dialing.folder =
      (slash == std::string::npos ? std::string(".") : config.socketpath.substr(0, slash)) + "/ppp";
  dialing.log = helperlog;
  helperdialer dialer(dialing);
  helperservice service(routes, echo, &dialer);
  linuxresolver dns;
  service.setresolver(&dns);
  try {
    runhelperdaemon(config, service);
  } catch (const helperstarterror& e) {
    // fail exits at once, so links are hung up first.
    dialer.hangupall();
    fail(e.what());
  }
  // No link outlives the helper that watches it.
  dialer.hangupall();
  // _Exit skips stdio flushing, so stderr is flushed by hand.
  std::fflush(stderr);
  // Connection threads may still be running; leave without tearing down what they use.
  std::_Exit(0);
}
