/*
 * Keeps, per dial owner, the secret files, processes and other files that dial made. The whole
 * record is written to disk whenever an entry changes. set and drop change the map under lock_ and
 * call save. save writes every owner's lines to a .new file and renames it over the record only
 * when all of it was written. clearearlier reads a record left on disk, removes and kills what it
 * lists, and then deletes the file.
 */
#include "helper/ledger.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorvin {

namespace {

// The record's lines: "secret PATH", "file PATH", "process PID START". The paths are the
// helper's own, without line breaks.
std::string recordtext(const std::map<std::string, ledgerentry>& owners) {
  std::string out;
  // Lines come grouped per owner: secrets, then processes, then files. The map's key order keeps
  // the record's order stable.
  for (const auto& [owner, e] : owners) {
    for (const auto& s : e.secrets) out += "secret " + s + "\n";
    for (const auto& p : e.processes)
      out += "process " + std::to_string(p.pid) + " " + std::to_string(p.start) + "\n";
    for (const auto& f : e.files) out += "file " + f + "\n";
  }
  return out;
}

}  // namespace

ledger::ledger(std::string path) : path_(std::move(path)) {}

void ledger::save() {
  // An empty path keeps no record.
  if (path_.empty()) return;
  const std::string text = recordtext(owners_);
  const std::string next = path_ + ".new";
  // O_NOFOLLOW refuses a symbolic link at the .new name, and mode 0600 leaves the record readable
  // by its owner alone.
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A failed or zero-length write stops the loop. done then falls short and the rename is
    // skipped, so the last whole record stays in place.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Whole or not at all, whenever the helper dies.
  if (done == text.size()) std::rename(next.c_str(), path_.c_str());
}

void ledger::set(const std::string& owner, ledgerentry entry) {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto it = owners_.find(owner);
  // An entry equal to the one held writes nothing.
  if (it != owners_.end() && it->second == entry) return;
  owners_[owner] = std::move(entry);
  save();
}

void ledger::drop(const std::string& owner) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Only an owner that was present causes a write.
  if (owners_.erase(owner) != 0) save();
}

void ledger::clearearlier(const std::function<void(const std::string&)>& log) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (path_.empty()) return;
  std::ifstream in(path_);
  if (!in) return;
  std::vector<std::string> secrets, files;
  std::vector<ownprocess> processes;
  // Lines without a blank, and lines of any other kind, are skipped. A process line whose pid and
  // start time do not both read is dropped.
  for (std::string line; std::getline(in, line);) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string kind = line.substr(0, blank);
    const std::string rest = line.substr(blank + 1);
    if (kind == "secret") {
      secrets.push_back(rest);
    } else if (kind == "file") {
      files.push_back(rest);
    } else if (kind == "process") {
      std::istringstream words(rest);
      ownprocess p;
      if (words >> p.pid >> p.start) processes.push_back(p);
    }
  }
  in.close();
  // The secrets go before anything else can fail.
  int removed = 0, ended = 0;
  for (const auto& s : secrets) removed += ::unlink(s.c_str()) == 0;
  // Each signalown result is counted in ended by its numeric value.
  for (const auto& p : processes) ended += signalown(p, SIGKILL);
  for (const auto& f : files) removed += ::unlink(f.c_str()) == 0;
  ::unlink(path_.c_str());
  // The record is deleted even when some removals failed, so a later start does not try them
  // again.
  if (removed + ended > 0) {
    log("took down what an earlier run left: " + std::to_string(removed) + " files, " +
        std::to_string(ended) + " processes");
  }
}

}  // namespace quorvin
