#include "backends/linux/linuxprocesses.h"

#include <signal.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

#include "kernel/kernelfile.h"

namespace quorvin {

namespace {

// The kernel keeps at most this many characters of a process's name.
constexpr std::size_t commlength = 15;

bool readall(const std::string& path, std::string& out) {
  auto text = readkernelfile(path);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

bool parseid(const std::string& name, std::uint32_t& id) {
  if (name.empty() || name.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v == 0 || v > static_cast<std::uint64_t>(INT_MAX)) return false;
  id = static_cast<std::uint32_t>(v);
  return true;
}

std::string basename(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

linuxprocesses::linuxprocesses(std::string procroot) : procroot_(std::move(procroot)) {}

std::vector<processentry> linuxprocesses::snapshot() {
  std::vector<processentry> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(procroot_, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::uint32_t id = 0;
    if (!parseid(it->path().filename().string(), id)) continue;
    std::string comm;
    // A process that ended since the folder was listed is left out.
    if (!readall(it->path().string() + "/comm", comm)) continue;
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm.size() == commlength) {
      // The name was cut short; the program's own path still holds it whole.
      std::string cmdline;
      readall(it->path().string() + "/cmdline", cmdline);
      const std::string whole = basename(cmdline.substr(0, cmdline.find('\0')));
      if (whole.size() > comm.size() && whole.compare(0, comm.size(), comm) == 0) comm = whole;
    }
    out.push_back({id, std::move(comm)});
  }
  std::sort(out.begin(), out.end(),
            [](const processentry& a, const processentry& b) { return a.id < b.id; });
  return out;
}

std::string linuxprocesses::commandline(std::uint32_t id) {
  std::string text;
  if (!readall(procroot_ + "/" + std::to_string(id) + "/cmdline", text)) return {};
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

bool linuxprocesses::terminate(std::uint32_t id) {
  // 0 and ids beyond pid_t would address a process group or every process.
  if (id == 0 || id > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(id), SIGTERM) == 0;
}

}  // namespace quorvin
