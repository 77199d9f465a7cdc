/*
 * Turns the service's argument vector into `serviceargs` and supplies the usage text. Each option
 * takes its value either as "--name=value" or as the next argument. The flags refuse any value,
 * and ports are checked as plain decimal numbers. Every error is thrown as `std::invalid_argument`
 * with a message naming the option, which `main` prints above the usage text.
 */
#include "standin/commandline.h"

#include <stdexcept>

namespace quorvin {

namespace {

// Accepting at most five digits bounds `v` below 100000, so it cannot overflow before the range
// check. Leading zeros are accepted: "00080" gives 80. A sign, a blank or an empty text is
// refused.
int portnumber(const std::string& option, const std::string& text) {
  int v = 0;
  if (text.empty() || text.size() > 5) throw std::invalid_argument(option + " needs a port number");
  for (char c : text) {
    if (c < '0' || c > '9') throw std::invalid_argument(option + " needs a port number");
    v = v * 10 + (c - '0');
  }
  if (v > 65535) throw std::invalid_argument(option + " must be 0 to 65535");
  return v;
}

}  // namespace

std::string serviceusage() {
  return "usage: quorvin-service [--config FILE] [--seed FILE] [--listen ADDR]\n"
         "                       [--primary-port N] [--fallback-port N] [--version] [--help]\n"
         "  --config FILE       build settings shared with the client (default: the demo "
         "configuration)\n"
         "  --seed FILE         accounts, cards, lines and route lists (default: the demo seed)\n"
         "  --listen ADDR       address to listen on (default 127.0.0.1)\n"
         "  --primary-port N    discovery and service node (default: the configured "
         "discovery port); 0 takes a free port\n"
         "  --fallback-port N   fallback discovery and node (default: the configured "
         "fallback port); 0 takes a free port\n"
         "  --version           print the version and end\n"
         "  --help              print this help and end\n";
}

serviceargs parseserviceargs(const std::vector<std::string>& args) {
  serviceargs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> value;
    // The text is split at "=" only for arguments starting with "--". So "-h=x" is not split and
    // ends up as an unknown argument.
    if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = option.substr(eq + 1);
      option.resize(eq);
    }
    if (option == "-h" || option == "--help") {
      if (value) throw std::invalid_argument(option + " takes no value");
      out.help = true;
      continue;
    }
    if (option == "--version") {
      if (value) throw std::invalid_argument(option + " takes no value");
      out.version = true;
      continue;
    }
    // The unknown-argument message quotes the whole original argument, including any "=value"
    // part.
    if (option != "--config" && option != "--seed" && option != "--listen" &&
        option != "--primary-port" && option != "--fallback-port") {
      throw std::invalid_argument("unknown argument \"" + args[i] + "\"");
    }
    // The next argument is taken as the value whatever it looks like. For example, "--config
    // --help" sets `config` to "--help".
    if (!value) {
      if (i + 1 >= args.size()) throw std::invalid_argument(option + " needs a value");
      value = args[++i];
    }
    // When an option repeats, the later value wins.
    if (option == "--config") {
      out.config = *value;
    } else if (option == "--seed") {
      out.seed = *value;
    } else if (option == "--listen") {
      if (value->empty()) throw std::invalid_argument("--listen needs an address");
      out.listen = *value;
    } else if (option == "--primary-port") {
      out.primaryport = portnumber(option, *value);
    } else {
      out.fallbackport = portnumber(option, *value);
    }
  }
  return out;
}

}  // namespace quorvin
