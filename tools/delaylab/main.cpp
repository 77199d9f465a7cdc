// quorvin-delaylab: a network namespace whose addresses answer ICMP echo after set delays.
#include <signal.h>
#include <time.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "delaylab/commands.h"
#include "delaylab/delaylab.h"

using namespace quorvin;

namespace {

const char* usage =
    "usage: quorvin-delaylab [--seconds N] [--ping-sockets] ADDRESS=MS|ADDRESS=silent...\n"
    "                        [-- COMMAND [ARG...]]\n"
    "Makes a network namespace in which each ADDRESS (inside 198.18.0.0/16) answers ICMP\n"
    "echo after MS milliseconds, or never. With a COMMAND, runs it inside the namespace\n"
    "(killed after N seconds) and exits with its code; otherwise keeps the lab for N seconds\n"
    "or until interrupted. N is 60 unless given, at most 3600. Everything is removed at exit.\n";

labhost parsehost(const std::string& arg) {
  const auto eq = arg.find('=');
  if (eq == std::string::npos) throw std::invalid_argument("expected ADDRESS=MS, not " + arg);
  labhost h{arg.substr(0, eq), std::nullopt};
  const std::string delay = arg.substr(eq + 1);
  if (delay != "silent") {
    std::size_t used = 0;
    h.delayms = std::stoi(delay, &used);
    if (used != delay.size()) throw std::invalid_argument("bad delay in " + arg);
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<labhost> hosts;
  std::vector<std::string> command;
  laboptions options;
  int seconds = 60;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--") {
        command.assign(argv + i + 1, argv + argc);
        break;
      } else if (arg == "--help") {
        std::cout << usage;
        return 0;
      } else if (arg == "--seconds" && i + 1 < argc) {
        seconds = std::stoi(argv[++i]);
        if (seconds < 1 || seconds > 3600) throw std::invalid_argument("--seconds out of range");
      } else if (arg == "--ping-sockets") {
        options.pingsockets = true;
      } else {
        hosts.push_back(parsehost(arg));
      }
    }
    if (hosts.empty()) throw std::invalid_argument("no addresses given");
  } catch (const std::exception& e) {
    std::cerr << "quorvin-delaylab: " << e.what() << "\n\n" << usage;
    return 2;
  }

  // Signals are taken by sigtimedwait below, so the lab is always removed.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  try {
    delaylab lab(hosts, options);
    if (!command.empty()) {
      std::vector<std::string> argv2{"ip", "netns", "exec", lab.name()};
      argv2.insert(argv2.end(), command.begin(), command.end());
      const commandrun r = runcommand(argv2, std::chrono::seconds(seconds));
      std::cout << r.output;
      if (r.killed) std::cerr << "quorvin-delaylab: command killed after " << seconds << " s\n";
      return r.exitcode < 0 ? 1 : r.exitcode;
    }
    std::cout << "lab " << lab.name() << " for " << seconds
              << " s; run commands in it with: ip netns exec " << lab.name() << " COMMAND"
              << std::endl;
    timespec wait{seconds, 0};
    sigtimedwait(&stops, nullptr, &wait);
  } catch (const std::exception& e) {
    std::cerr << "quorvin-delaylab: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
