// quorvin-vmlabdriver: dials through quorvin-helper the way the client's dial-up layer
// does (helperdialup), for the virtual-machine lab. Prints one "PASS ..." or "FAIL ..."
// line per check and exits non-zero when any failed.
//
//   quorvin-vmlabdriver --socket PATH --server A --user NAME [--entry NAME]
//                       [--expect up|CODE] [--limit SECONDS] [--while-up CMD] [--after CMD]
//
// The password comes from the environment variable VMLAB_PASSWORD, never the command line.
// The entry is set up as the connect flow sets up a 128-bit PPTP entry.
//
//   quorvin-vmlabdriver l2tp-files --folder PATH --server A --user NAME --entry NAME -- CMD...
//
// writes the files of an L2TP/IPsec dial (the entry set up as the connect flow sets up an
// L2TP one; the key from VMLAB_PSK) and runs CMD with their paths in VMLAB_XL2TPD_CONF,
// VMLAB_IPSEC_CONF, VMLAB_IPSEC_SECRETS, VMLAB_PPPD_OPTIONS and VMLAB_PPPD_LOG; the files
// go when CMD ends. Its exit status is CMD's.
//
//   quorvin-vmlabdriver ipsec-code FILE      the dial-up code for `ipsec up`'s output
//   quorvin-vmlabdriver pppd-code FILE WASUP the dial-up code for pppd's log (xl2tpd
//                                            keeps pppd's exit status to itself)
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/helperproxies/helperdialup.h"
#include "dialer/connectflow.h"
#include "helper/pppdexit.h"
#include "platform/dialup.h"
#include "ppp/l2tpconfig.h"

namespace {

using namespace quorvin;
using clock_type = std::chrono::steady_clock;

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

double seconds(clock_type::time_point from) {
  return std::chrono::duration<double>(clock_type::now() - from).count();
}

std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Runs a check of the lab's own (a shell command it was given) and says whether it held.
bool run(const std::string& command) {
  std::fflush(stdout);
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "quorvin-vmlabdriver: %s\n", why);
  std::exit(2);
}

int l2tpfilesmain(int argc, char** argv) {
  std::string folder, server, user, entry;
  int i = 2;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("every option takes a value");
    const std::string value = argv[++i];
    if (arg == "--folder")
      folder = value;
    else if (arg == "--server")
      server = value;
    else if (arg == "--user")
      user = value;
    else if (arg == "--entry")
      entry = value;
    else
      usage("unknown option");
  }
  const char* password = std::getenv("VMLAB_PASSWORD");
  const char* psk = std::getenv("VMLAB_PSK");
  if (i + 1 >= argc || folder.empty() || server.empty() || user.empty() || entry.empty() ||
      !password || !psk)
    usage(
        "l2tp-files needs --folder, --server, --user, --entry, VMLAB_PASSWORD, VMLAB_PSK and a "
        "command");

  rasentry props = rasentry::pppdefault();
  props.LocalPhoneNumber = server;
  props.VpnStrategy = vpnL2tpOnly;
  setencryption(props, false);
  pppdcall call;
  call.entryname = entry;
  call.username = user;
  call.server = server;
  l2tpcall l2tp;
  l2tp.entryname = entry;
  l2tp.server = server;
  l2tp.psk = psk;
  std::string secret = password;
  pppdfolder place(folder);
  l2tpfiles files(place, props, call, l2tp, secret);
  ::setenv("VMLAB_XL2TPD_CONF", files.xl2tpdconfig().c_str(), 1);
  ::setenv("VMLAB_IPSEC_CONF", files.ipsecconfig().c_str(), 1);
  ::setenv("VMLAB_IPSEC_SECRETS", files.ipsecsecrets().c_str(), 1);
  ::setenv("VMLAB_PPPD_OPTIONS", files.pppdoptions().c_str(), 1);
  ::setenv("VMLAB_PPPD_LOG", files.pppdlog().c_str(), 1);
  std::string command;
  for (int j = i + 1; j < argc; ++j) command += std::string(j > i + 1 ? " " : "") + argv[j];
  std::fflush(stdout);
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::vector<std::string> lines(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int ipseccodemain(int argc, char** argv) {
  if (argc != 3) usage("ipsec-code FILE");
  ipsecstep step = ipsecstep::pending;
  for (const std::string& line : lines(argv[2])) {
    const ipsecstep s = ipseclinestep(line);
    if (s == ipsecstep::failed) {
      step = s;
      break;
    }
    if (s == ipsecstep::up) step = s;
  }
  std::printf("%d\n", ipsecerrorcode(step));
  return 0;
}

int pppdcodemain(int argc, char** argv) {
  if (argc != 4) usage("pppd-code FILE WASUP");
  pppdsigns signs = 0;
  pppdend end;
  end.signal = 15;  // xl2tpd ends its pppd; how it ended is not told
  for (const std::string& line : lines(argv[2])) {
    signs |= pppdlogsigns(line);
    if (pppdlinkup(line)) end.wasup = true;
  }
  if (std::string(argv[3]) == "1") end.wasup = true;
  std::printf("%d\n", pppderrorcode(end, signs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "l2tp-files") return l2tpfilesmain(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "ipsec-code") return ipseccodemain(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "pppd-code") return pppdcodemain(argc, argv);
  std::string socket = defaulthelpersocket, server, user, entry = "vmlab", expect = "up";
  std::string whileup, after;
  double limit = 17;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("every option takes a value");
    const std::string value = argv[++i];
    if (arg == "--socket")
      socket = value;
    else if (arg == "--server")
      server = value;
    else if (arg == "--user")
      user = value;
    else if (arg == "--entry")
      entry = value;
    else if (arg == "--expect")
      expect = value;
    else if (arg == "--limit")
      limit = std::atof(value.c_str());
    else if (arg == "--while-up")
      whileup = value;
    else if (arg == "--after")
      after = value;
    else
      usage("unknown option");
  }
  const char* password = std::getenv("VMLAB_PASSWORD");
  if (server.empty() || user.empty() || !password)
    usage("needs --server, --user and VMLAB_PASSWORD");
  const int expectcode = expect == "up" ? 0 : std::atoi(expect.c_str());

  helperdialup dialup(socket);
  rasentry props = rasentry::pppdefault();
  props.LocalPhoneNumber = server;
  props.VpnStrategy = vpnPptpOnly;
  setencryption(props, true);
  if (const int e = dialup.PutAllEntryProps(entry, props); e != 0) {
    check(false, entry + ": the entry is refused with " + std::to_string(e));
    return 1;
  }
  dialparams credentials(user, password);
  dialup.PutDialProps(entry, credentials);

  std::uint64_t handle = 0;
  const auto started = clock_type::now();
  if (const int e = dialup.ConnectEx(entry, credentials, handle); e != 0) {
    check(false,
          entry + ": the dial did not start (" + std::to_string(e) + ": " + dialup.refusal() + ")");
    return 1;
  }
  int state = dialup.ConnectState();
  while (state < rasnone && seconds(started) < 90) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = dialup.ConnectState();
  }
  const double took = seconds(started);

  if (expectcode != 0) {
    check(state == expectcode, entry + ": the dial ends with " + std::to_string(state) + " (" +
                                   dialup.StatusStr() + ") in " + fixed(took) + " s, expected " +
                                   std::to_string(expectcode));
    if (state == rasconnected) dialup.DisconnectEx(handle, 3000);
    return failures == 0 ? 0 : 1;
  }

  if (state == rasconnected) {
    check(true, entry + ": link up in " + fixed(took) + " s, the client's dial check allows " +
                    fixed(limit) + " s: margin " + fixed(limit - took) + " s");
  } else {
    check(false, entry + ": the dial ends with " + std::to_string(state) + " (" +
                     dialup.StatusStr() + ") after " + fixed(took) + " s, expected the link up");
  }
  if (state != rasconnected) return 1;
  std::string local;
  const int protocol = dialup.GetProtocolEx(handle, local);
  check(protocol == 0 && !local.empty(), entry + ": the link has a local address (" + local + ")");

  dialup.setperfconnection(handle);
  dialup.GetPerfStats();
  const trafficcounters before = dialup.perfstats();
  if (!whileup.empty()) check(run(whileup), entry + ": with the link up: " + whileup);
  dialup.GetPerfStats();
  const trafficcounters later = dialup.perfstats();
  check(later.fPerfXmitCur > before.fPerfXmitCur && later.fPerfRecvCur > before.fPerfRecvCur,
        entry + ": the counters grow (sent " + std::to_string(before.fPerfXmitCur) + " -> " +
            std::to_string(later.fPerfXmitCur) + ", received " +
            std::to_string(before.fPerfRecvCur) + " -> " + std::to_string(later.fPerfRecvCur) +
            ")");
  check(dialup.ConnectState() == rasconnected, entry + ": still up after the traffic");

  dialup.DisconnectEx(handle, 5000);
  check(dialup.GetConnection() == std::nullopt && dialup.ConnectState() == rasnone,
        entry + ": hung up");
  if (!after.empty()) check(run(after), entry + ": after the hang-up: " + after);
  return failures == 0 ? 0 : 1;
}
