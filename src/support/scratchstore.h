#pragma once

#include <memory>
#include <string>

#include "support/registry.h"

namespace quorvin {

// A SQLite store, as opensqlitestore makes, whose file goes with its run (the demo's
// profile): its writes are never synced to disk, so a crash may lose or damage them.
std::unique_ptr<registrystore> openscratchstore(const std::string& path);

}  // namespace quorvin
