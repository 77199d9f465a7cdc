#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quorvin {

enum class regroot { currentuser, localmachine };

// A stored value: text or a 32-bit number, as the registry types them.
using regvalue = std::variant<std::string, std::uint32_t>;

// Raised for store failures and for reading a value stored with another type.
class registryerror : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store's file cannot be read as a store: not a database, or damaged pages.
class registrydamaged : public registryerror {
 public:
  using registryerror::registryerror;
};

// The store's file was written by a newer version, whose layout this one must not touch.
class registrytoonew : public registryerror {
 public:
  using registryerror::registryerror;
};

// One registry root. Key paths use "\" between parts, without a leading or trailing one
// and without empty parts; the empty path is the root key itself. Key paths and value
// names compare without regard to case, as on Windows, and keep the case they were
// created with (letters fold as ASCII). A write is durable when it returns. Every
// operation but keyexists throws registryerror for a malformed key path.
class registrystore {
 public:
  virtual ~registrystore() = default;
  virtual bool keyexists(const std::string& key) = 0;
  // Creates the key and every missing parent.
  virtual void createkey(const std::string& key) = 0;
  // Empty when the value does not exist. Throws registryerror when the key is missing.
  virtual std::optional<regvalue> read(const std::string& key, const std::string& name) = 0;
  // Throws registryerror when the key is missing.
  virtual void write(const std::string& key, const std::string& name, const regvalue& v) = 0;
  // Deleting a value that does not exist does nothing. Throws registryerror when the
  // key is missing.
  virtual void deletevalue(const std::string& key, const std::string& name) = 0;
  // The key's value names in the order they were first written. Throws registryerror
  // when the key is missing.
  virtual std::vector<std::string> valuenames(const std::string& key) = 0;
  // Runs `work` with its writes gathered into one commit, so a burst of writes costs the
  // disk one sync instead of one each; they are durable when batch returns. When `work`
  // throws, none of them stays and the exception passes on. Batches may nest.
  virtual void batch(const std::function<void()>& work) { work(); }
  // Moves what the write-ahead log holds into the file, empties the log and lets go of
  // the file; every later operation throws registryerror. Closing again does nothing.
  virtual void close() = 0;
};

// The two roots the client uses.
class registry {
 public:
  registry(std::unique_ptr<registrystore> currentuser, std::unique_ptr<registrystore> localmachine)
      : cu_(std::move(currentuser)), lm_(std::move(localmachine)) {}
  registrystore& root(regroot r) { return r == regroot::currentuser ? *cu_ : *lm_; }
  // Closes both roots; the process calls it on every way out.
  void close() {
    cu_->close();
    lm_->close();
  }

 private:
  std::unique_ptr<registrystore> cu_;
  std::unique_ptr<registrystore> lm_;
};

// SQLite-backed store: one database file per root; ":memory:" for a private store that
// lives as long as the object. Committed writes survive a process killed at any moment.
// Deleted and overwritten values are wiped from the file, not only unlinked. The file's
// folder is made 0700 and its files 0600 when they are the user's and looser. Throws
// registrydamaged or registrytoonew for such files and leaves them as they are.
std::unique_ptr<registrystore> opensqlitestore(const std::string& path);

// What opening a store file with openstore came to, besides a plain open.
enum class storefallback {
  none,      // opened as it was, or made new
  setaside,  // the file was damaged: kept under another name, a fresh store in its place
  newer,     // a newer version's file, left untouched: a private store stands in this run
  unusable,  // the file cannot be opened at all: a private store stands in this run
};

struct storenote {
  storefallback fallback = storefallback::none;
  std::string path;      // the store file asked for
  std::string keptfile;  // where a damaged file was kept (also when the fresh one failed)
  std::string reason;    // what went wrong, for the console
};

struct storeopening {
  std::unique_ptr<registrystore> store;
  storenote note;
};

// Opens the store file at `path` whatever it holds, so no file stops the client: a
// damaged file (with its journals) is renamed to `path` + ".damaged-<local time>" and a
// fresh store made; a newer version's or an unopenable file is left as it is and a
// private in-memory store is used instead. Never throws registryerror.
storeopening openstore(const std::string& path);

// The current user's store under the XDG config directory
// ($XDG_CONFIG_HOME, else $HOME/.config) as quorvin/currentuser.db.
std::string defaultcurrentuserstorepath();

// The local-machine store. The window never runs as root, and what the store keeps (the
// line selection, the dial-up layer's key, the servers written for each adapter) is this
// user's record, so it lives under the XDG data directory ($XDG_DATA_HOME, else
// $HOME/.local/share) as quorvin/localmachine.db, or quorvin/sim-localmachine.db for the
// simulated machine; the machine itself is changed through the helper.
std::string defaultlocalmachinestorepath(bool simulated);

}  // namespace quorvin
