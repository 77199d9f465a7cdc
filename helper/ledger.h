#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "helper/ownprocesses.h"

namespace quorvin {

// What one dial has made that must not outlive the helper: its files (the secret ones
// apart) and its processes by pid and start time.
struct ledgerentry {
  std::vector<std::string> secrets;
  std::vector<std::string> files;
  std::vector<ownprocess> processes;
  bool operator==(const ledgerentry&) const = default;
};

// The helper's record of what its dials made, kept in a file of its runtime folder as it
// changes, so that a helper started after the last one was killed removes exactly that,
// never anything found by name or pattern. Safe to call from many threads.
class ledger {
 public:
  // `path`: the record's file; "" keeps no record.
  explicit ledger(std::string path);
  ledger(const ledger&) = delete;
  ledger& operator=(const ledger&) = delete;

  // Takes down what the record of an earlier run lists: the secret files first, then the
  // processes still there (by start time), then the other files; then empties it.
  void clearearlier(const std::function<void(const std::string&)>& log);
  // What the dial `owner` has now, in place of what it had.
  void set(const std::string& owner, ledgerentry entry);
  // The dial `owner` has taken down everything it made.
  void drop(const std::string& owner);

 private:
  void save();

  std::string path_;
  std::mutex lock_;
  std::map<std::string, ledgerentry> owners_;
};

}  // namespace quorvin
