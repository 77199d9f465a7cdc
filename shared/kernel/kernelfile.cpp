/*
 * Reads a whole file into a string in 4096-byte chunks, retrying reads a signal interrupts, and
 * gives nothing when opening or reading fails or the content passes the limit.
 */
#include "kernel/kernelfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvin {

std::optional<std::string> readkernelfile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    // Checked after each append: with a limit of 4096, a 4096-byte file is returned and a
    // 4097-byte one gives nothing.
    if (out.size() > limit) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace quorvin
