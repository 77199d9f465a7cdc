/*
 * Each fuzz input gets a fresh world around one configuration and one registry that every input
 * shares.
 */
#include "fuzzworld.h"

#include "support/registry.h"

namespace quorvin::fuzz {

const buildconfig& democonfig() {
  static const buildconfig cfg = loadconfig(defaultconfigpath());
  return cfg;
}

namespace {
registry& sharedregistry() {
  static registry reg(opensqlitestore(":memory:"), opensqlitestore(":memory:"));
  return reg;
}
}  // namespace

// Members start in declaration order, so cfg is ready before http and ctx is built last.
world::world()
    : cfg(democonfig()),
      reg(sharedregistry()),
      http(codepage(cfg.codepage)),
      ctx{s, cfg, reg, v, loop, http, machine} {}

}  // namespace quorvin::fuzz
