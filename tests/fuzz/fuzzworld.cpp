#include "fuzzworld.h"

#include "support/registry.h"

namespace quorvin::fuzz {

const buildconfig& democonfig() {
  static const buildconfig cfg = loadconfig(defaultconfigpath());
  return cfg;
}

world::world()
    : cfg(democonfig()),
      reg(opensqlitestore(":memory:"), opensqlitestore(":memory:")),
      http(codepage(cfg.codepage)),
      ctx{s, cfg, reg, v, loop, http, machine} {}

}  // namespace quorvin::fuzz
