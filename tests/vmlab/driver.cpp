// quorvin-vmlabdriver: dials through quorvin-helper the way the client's dial-up layer
// does (helperdialup), for the virtual-machine lab. Prints one "PASS ..." or "FAIL ..."
// line per check and exits non-zero when any failed.
//
//   quorvin-vmlabdriver --socket PATH --server A --user NAME [--entry NAME]
//                       [--expect up|CODE] [--limit SECONDS] [--while-up CMD] [--after CMD]
//
// The password comes from the environment variable VMLAB_PASSWORD, never the command line.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/dialup.h"
#include "platform/linux/helperdialup.h"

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

}  // namespace

int main(int argc, char** argv) {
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
  props.PType = typeVNP;
  props.EncryptionType = encrypt128bit;
  props.set(raseo::requireencryptedpw, true);
  props.set(raseo::requiredataencryption, true);
  props.set(raseo::requiremschap2, true);
  if (const int e = dialup.PutAllEntryProps(entry, props); e != 0) {
    check(false, entry + ": the entry is refused with " + std::to_string(e));
    return 1;
  }
  dialparams credentials(user, password);
  dialup.PutDialProps(entry, credentials);

  std::uint64_t handle = 0;
  const auto started = clock_type::now();
  if (const int e = dialup.ConnectEx(entry, credentials, handle); e != 0) {
    check(false, entry + ": the dial did not start (" + std::to_string(e) + ": " +
                     dialup.unavailable() + ")");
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

  check(state == rasconnected, entry + ": link up in " + fixed(took) + " s (" +
                                   std::to_string(state) + " " + dialup.StatusStr() +
                                   "), the client's dial check allows " + fixed(limit) +
                                   " s: margin " + fixed(limit - took) + " s");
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
