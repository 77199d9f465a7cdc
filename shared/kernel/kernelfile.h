#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorvin {

// The whole of a small file the kernel makes up as it is read (/proc, /sys), or nothing
// when it cannot be read. A process's files may go at any read, between opening and
// reading too: that is an answer here, never an exception.
std::optional<std::string> readkernelfile(const std::string& path, std::size_t limit = 1 << 20);

}  // namespace quorvin
