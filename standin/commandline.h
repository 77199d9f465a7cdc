#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvin {

// The stand-in's command line:
//   quorvin-service [--config FILE] [--seed FILE] [--listen ADDR]
//                   [--primary-port N] [--fallback-port N] [--version] [--help]
struct serviceargs {
  std::string config;  // empty: the demo configuration
  std::string seed;    // empty: the demo seed
  std::string listen = "127.0.0.1";
  std::optional<int> primaryport;   // unset: the configured discovery port
  std::optional<int> fallbackport;  // unset: the configured fallback port
  bool help = false;
  bool version = false;
};

// Throws std::invalid_argument saying what is wrong.
serviceargs parseserviceargs(const std::vector<std::string>& args);
std::string serviceusage();

}  // namespace quorvin
