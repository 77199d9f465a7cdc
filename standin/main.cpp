// quorvin-service: the stand-in back end for the demo.
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <mutex>

#include "standin/commandline.h"
#include "standin/seed.h"
#include "standin/servicesim.h"
#include "support/codepage.h"
#include "support/config.h"
#include "version.h"

using namespace quorvin;

namespace {
// Serializes lines written by the serving threads so they do not interleave.
std::mutex outmutex;  // request lines come from the serving threads

void say(const std::string& line) {
  std::lock_guard lock(outmutex);
  std::cout << line << std::endl;
}
}  // namespace

int main(int argc, char** argv) {
  serviceargs args;
  try {
    args = parseserviceargs(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    // Exit status 2 marks an argument or configuration error. Status 1 marks a failure to start
    // serving.
    std::cerr << "quorvin-service: " << e.what() << "\n" << serviceusage();
    return 2;
  }
  if (args.help) {
    std::cout << serviceusage();
    return 0;
  }
  if (args.version) {
    std::cout << "quorvin-service " << projectversion << "\n";
    return 0;
  }

  buildconfig cfg;
  serviceseed seed;
  try {
    cfg = loadconfig(args.config.empty() ? defaultconfigpath() : args.config);
    // Seed loading is given the current local day. The bytes of the seed file are read in the
    // configured code page.
    seed = loadseed(args.seed.empty() ? defaultseedpath() : args.seed,
                    localday(std::chrono::system_clock::now()), codepage(cfg.codepage));
  } catch (const configerror& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }

  // Signals are taken by sigwait below; the serving threads inherit the mask.
  sigset_t stopsignals;
  sigemptyset(&stopsignals);
  sigaddset(&stopsignals, SIGINT);
  sigaddset(&stopsignals, SIGTERM);
  // The mask is set before `servicesim` starts any thread. This means SIGINT and SIGTERM reach
  // only the `sigwait` below, never a serving thread.
  pthread_sigmask(SIG_BLOCK, &stopsignals, nullptr);
  // With SIGPIPE ignored, writing to a socket whose peer has gone away fails with an error instead
  // of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  servicesimoptions options;
  options.listen = args.listen;
  // A port given on the command line overrides the configured one. A port of 0 is replaced once
  // started, so the lines below print `sim.primaryport()` rather than the argument.
  options.primaryport = args.primaryport.value_or(cfg.discovery.port);
  options.fallbackport = args.fallbackport.value_or(cfg.fallback.port);
  options.log = say;

  servicesim sim(cfg, std::move(seed), options);
  try {
    sim.start();
  } catch (const std::runtime_error& e) {
    std::cerr << "quorvin-service: " << e.what() << "\n";
    return 1;
  }
  say("primary: discovery, service node, account, banner and web pages on " + args.listen + ":" +
      std::to_string(sim.primaryport()));
  say("fallback: fallback discovery and complete service node on " + args.listen + ":" +
      std::to_string(sim.fallbackport()));

  int received = 0;
  // Blocks until one of the masked signals arrives, then stops the simulation.
  sigwait(&stopsignals, &received);
  sim.stop();
  say("stopped on signal " + std::to_string(received));
  return 0;
}
