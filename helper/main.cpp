// quorvin-helper: the privileged helper the client asks for every operation that needs
// root. See docs/helper-protocol.md.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "helper/helperdaemon.h"
#include "helper/helperdialer.h"
#include "helper/helperl2tp.h"
#include "helper/ledger.h"
#include "helper/pppdrun.h"
#include "helper/tunnelrouting.h"
#include "kernel/linuxpinger.h"
#include "kernel/linuxresolver.h"
#include "kernel/linuxroutetable.h"
#include "version.h"

namespace {

using namespace quorvin;

constexpr const char* usage =
    "usage: quorvin-helper [--socket PATH] [--user NAME|UID] [--group NAME|GID] [--pppd PATH]\n"
    "                      [--xl2tpd PATH] [--ipsec PATH] [--starter PATH] [--charon PATH]\n"
    "                      [--version] [--help]\n"
    "Serves root, the user named by --user and the members of --group (default \"quorvin\")\n"
    "on the Unix socket PATH (default /run/quorvin/helper.sock). Runs as root. Dials with\n"
    "the pppd at PATH (default /usr/sbin/pppd), its options files in the socket's folder;\n"
    "pppd reports the link through quorvin-ppp-up and quorvin-ppp-down beside the helper.\n"

    "L2TP/IPsec with the xl2tpd, ipsec, starter and charon given (default Debian's paths).\n"
    "  --version   print the version and end\n"
    "  --help      print this help and end\n";

// Prints the reason on stderr and ends the program with status 1.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "quorvin-helper: %s\n", why.c_str());
  std::exit(1);
}

// A value made only of digits is taken as an id within this range and is never looked up as a
// name.
std::optional<std::uint64_t> numeric(const std::string& text) {
  return helpernumber(text, 0, 0xfffffffeu);
}

uid_t userid(const std::string& text) {
  if (const auto n = numeric(text)) return static_cast<uid_t>(*n);
  // An unknown user name ends the program; an unknown group gives nothing, and main decides what
  // follows.
  if (const passwd* pw = ::getpwnam(text.c_str())) return pw->pw_uid;
  fail("no user " + text);
}

std::optional<gid_t> groupid(const std::string& text) {
  if (const auto n = numeric(text)) return static_cast<gid_t>(*n);
  if (const group* gr = ::getgrnam(text.c_str())) return gr->gr_gid;
  return std::nullopt;
}

// The folder of the running program.
std::string ownfolder() {
  std::error_code error;
  // /proc/self/exe links to the running binary, so the hooks are found beside the helper wherever
  // it was installed.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) fail("cannot find where quorvin-helper is: " + error.message());
  return self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  helperconfig config;
  std::string groupname = "quorvin";
  dialerconfig dialing;
  l2tpdialconfig l2tp;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("quorvin-helper %s\n", projectversion);
      return 0;
    }
    // Every option except --help and --version takes the next argument as its value. A later
    // option of the same name overrides an earlier one.
    if (i + 1 >= argc) fail("missing value after " + arg + "\n" + usage);
    const std::string value = argv[++i];
    if (arg == "--socket") {
      config.socketpath = value;
    } else if (arg == "--user") {
      config.user = userid(value);
    } else if (arg == "--group") {
      groupname = value;
    } else if (arg == "--pppd" || arg == "--xl2tpd" || arg == "--ipsec" || arg == "--starter" ||
               arg == "--charon") {
      // Program paths must be absolute, so what runs as root never depends on the working folder
      // or on PATH.
      if (value.empty() || value.front() != '/')
        fail("the " + arg.substr(2) + " path must be absolute");
      std::string& path = arg == "--pppd"      ? dialing.pppd
                          : arg == "--xl2tpd"  ? l2tp.xl2tpd
                          : arg == "--ipsec"   ? l2tp.ipsec
                          : arg == "--starter" ? l2tp.starter
                                               : l2tp.charon;
      path = value;
    } else {
      fail("unknown option " + arg + "\n" + usage);
    }
  }
  // Checked after parsing, so --help and --version work for any user.
  if (::geteuid() != 0) fail("must run as root");
  config.group = groupid(groupname);
  // Without the group the helper still starts when --user names whom to serve; otherwise it ends.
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
  // Dial files go to a ppp folder beside the socket: /run/quorvin/helper.sock gives
  // /run/quorvin/ppp, and a socket path without a slash gives ./ppp.
  dialing.folder =
      (slash == std::string::npos ? std::string(".") : config.socketpath.substr(0, slash)) + "/ppp";
  dialing.log = helperlog;
  dialing.socket = config.socketpath;
  // pppd runs the link hooks installed beside the helper.
  const std::string self = ownfolder();
  dialing.ipup = self + "/quorvin-ppp-up";
  dialing.ipdown = self + "/quorvin-ppp-down";
  for (const std::string& hook : {dialing.ipup, dialing.ipdown}) {
    // A missing hook is only warned of; the helper still serves every other verb.
    if (::access(hook.c_str(), X_OK) != 0)
      std::fprintf(stderr, "quorvin-helper: %s is missing: no dial will come up\n", hook.c_str());
  }
  // What the dials make is recorded beside the socket, where a helper started after this
  // one was killed finds it.
  ledger owned(
      (slash == std::string::npos ? std::string(".") : config.socketpath.substr(0, slash)) +
      "/dials.ledger");
  // Both dialers share one ledger and one tunnel, so one record and one set of tunnel routes cover
  // every dial.
  dialing.owned = &owned;
  l2tp.folder = dialing.folder;
  l2tp.log = helperlog;
  l2tp.socket = dialing.socket;
  l2tp.ipup = dialing.ipup;
  l2tp.ipdown = dialing.ipdown;
  l2tp.owned = &owned;
  // The tunnel's rules and routes, which outlive no run; the main table stays
  // NetworkManager's.
  tunnelrouting tunnel(routes, helperlog);
  dialing.tunnel = &tunnel;
  l2tp.tunnel = &tunnel;
  // The cleanup handed to the daemon as its started step: first what the ledger recorded, then the
  // tunnel routes and rules left behind.
  config.started = [&owned] {
    owned.clearearlier(helperlog);
    if (const int n = tunnelpolicy::clearleft(); n > 0)
      helperlog("took down " + std::to_string(n) + " tunnel routes and rules an earlier run left");
  };
  // Options that depend on pppd's version are chosen by it.
  dialing.pppdversion = pppdversionat(dialing.pppd);
  // L2TP dials run the pppd at /usr/sbin/pppd, so their version is read from that path. The
  // reading taken for --pppd is reused only when it is the same file.
  l2tp.pppdversion = dialing.pppd == "/usr/sbin/pppd" ? dialing.pppdversion
                                                      : pppdversionat("/usr/sbin/pppd");
  helperdialer dialer(dialing);
  helperl2tp l2tpdialer(l2tp);
  helperservice service(routes, echo, &dialer, &l2tpdialer);
  linuxresolver dns;
  service.setresolver(&dns);
  service.settunnel(&tunnel);
  tunnel.setresolver(&dns);
  try {
    // If the daemon cannot start, every dial is hung up before the program ends with the error.
    runhelperdaemon(config, service);
  } catch (const helperstarterror& e) {
    dialer.hangupall();
    l2tpdialer.hangupall();
    fail(e.what());
  }
  // No link outlives the helper that watches it.
  dialer.hangupall();
  l2tpdialer.hangupall();
  // stderr is flushed by hand because _Exit runs no exit handlers and flushes no streams.
  std::fflush(stderr);
  // Connection threads may still be running; leave without tearing down what they use.
  std::_Exit(0);
}
