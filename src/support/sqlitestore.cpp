#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "support/registry.h"

namespace quorvin {

namespace {

// Value types carry the registry's own numbers, so a dump of the file reads familiar.
constexpr int kindtext = 1;    // REG_SZ
constexpr int kindnumber = 4;  // REG_DWORD

// Long enough for another process's commit, short enough not to hang the window.
constexpr int busytimeoutms = 10000;

constexpr int schemaversion = 1;

struct dbclose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct stmtfinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using dbhandle = std::unique_ptr<sqlite3, dbclose>;
using stmthandle = std::unique_ptr<sqlite3_stmt, stmtfinalize>;

// Key paths are parts joined by single "\"; the empty path is the root itself.
bool validkey(const std::string& key) {
  if (key.empty()) return true;
  if (key.front() == '\\' || key.back() == '\\') return false;
  return key.find("\\\\") == std::string::npos;
}

class sqlitestore final : public registrystore {
 public:
  explicit sqlitestore(std::string path) : path_(std::move(path)) {
    if (path_ != ":memory:") preparefile();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) fail("cannot open");
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), busytimeoutms);
    if (path_ != ":memory:") {
      // WAL keeps every committed transaction when the process dies at any point, and
      // FULL syncs the log at each commit so a returned write is on disk.
      usewal();
      exec("PRAGMA synchronous=FULL", "cannot set the sync mode");
    }
    setupschema();
  }

  bool keyexists(const std::string& key) override {
    if (!validkey(key)) return false;
    std::lock_guard lock(mu_);
    return haskey(key);
  }

  void createkey(const std::string& key) override {
    checkkey(key);
    std::lock_guard lock(mu_);
    writetransaction tx(*this);
    auto st = prepare("INSERT OR IGNORE INTO regkeys(path) VALUES(?1)");
    for (auto at = key.find('\\'); true; at = key.find('\\', at + 1)) {
      bindtext(st, 1, key.substr(0, at));
      step(st, "cannot create key \"" + key + "\"");
      sqlite3_reset(st.get());
      if (at == std::string::npos) break;
    }
    tx.commit();
  }

  std::optional<regvalue> read(const std::string& key, const std::string& name) override {
    checkkey(key);
    std::lock_guard lock(mu_);
    // One statement tells a missing key (no row) from a missing value (a row of nulls).
    auto st = prepare(
        "SELECT v.kind, v.data FROM regkeys k LEFT JOIN regvalues v"
        " ON v.keypath = k.path AND v.name = ?2 WHERE k.path = ?1");
    bindtext(st, 1, key);
    bindtext(st, 2, name);
    if (step(st, "cannot read value \"" + name + "\"") != SQLITE_ROW) throw missingkey(key);
    if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL) return std::nullopt;
    int kind = sqlite3_column_int(st.get(), 0);
    int type = sqlite3_column_type(st.get(), 1);
    if (kind == kindtext && type == SQLITE_TEXT) {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
      return regvalue(std::string(text, sqlite3_column_bytes(st.get(), 1)));
    }
    if (kind == kindnumber && type == SQLITE_INTEGER) {
      auto n = sqlite3_column_int64(st.get(), 1);
      if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) {
        return regvalue(static_cast<std::uint32_t>(n));
      }
    }
    throw registryerror(where() + "value \"" + name + "\" under key \"" + key + "\" is damaged");
  }

  void write(const std::string& key, const std::string& name, const regvalue& v) override {
    checkkey(key);
    std::lock_guard lock(mu_);
    // A single statement is its own transaction; nothing is inserted when the key is missing.
    auto st = prepare(
        "INSERT INTO regvalues(keypath, name, kind, data)"
        " SELECT path, ?2, ?3, ?4 FROM regkeys WHERE path = ?1"
        " ON CONFLICT(keypath, name) DO UPDATE SET kind = excluded.kind, data = excluded.data");
    bindtext(st, 1, key);
    bindtext(st, 2, name);
    if (const auto* text = std::get_if<std::string>(&v)) {
      sqlite3_bind_int(st.get(), 3, kindtext);
      bindtext(st, 4, *text);
    } else {
      sqlite3_bind_int(st.get(), 3, kindnumber);
      sqlite3_bind_int64(st.get(), 4, std::get<std::uint32_t>(v));
    }
    step(st, "cannot write value \"" + name + "\"");
    if (sqlite3_changes(db_.get()) == 0) throw missingkey(key);
  }

  void deletevalue(const std::string& key, const std::string& name) override {
    checkkey(key);
    std::lock_guard lock(mu_);
    writetransaction tx(*this);
    if (!haskey(key)) throw missingkey(key);
    auto st = prepare("DELETE FROM regvalues WHERE keypath = ?1 AND name = ?2");
    bindtext(st, 1, key);
    bindtext(st, 2, name);
    step(st, "cannot delete value \"" + name + "\"");
    tx.commit();
  }

  std::vector<std::string> valuenames(const std::string& key) override {
    checkkey(key);
    std::lock_guard lock(mu_);
    auto st = prepare(
        "SELECT v.name FROM regkeys k LEFT JOIN regvalues v ON v.keypath = k.path"
        " WHERE k.path = ?1 ORDER BY v.rowid");
    bindtext(st, 1, key);
    std::vector<std::string> names;
    bool found = false;
    while (step(st, "cannot list values") == SQLITE_ROW) {
      found = true;
      if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL) continue;
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
      names.emplace_back(text, sqlite3_column_bytes(st.get(), 0));
    }
    if (!found) throw missingkey(key);
    return names;
  }

 private:
  // BEGIN IMMEDIATE takes the write lock up front, so a busy store waits in the busy
  // handler instead of failing half-way; an uncommitted transaction rolls back.
  class writetransaction {
   public:
    explicit writetransaction(sqlitestore& s) : s_(s) {
      s_.exec("BEGIN IMMEDIATE", "cannot start a transaction");
    }
    ~writetransaction() {
      if (!done_) sqlite3_exec(s_.db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    writetransaction(const writetransaction&) = delete;
    writetransaction& operator=(const writetransaction&) = delete;
    void commit() {
      s_.exec("COMMIT", "cannot commit");
      done_ = true;
    }

   private:
    sqlitestore& s_;
    bool done_ = false;
  };

  std::string where() const { return "registry store \"" + path_ + "\": "; }

  [[noreturn]] void fail(const std::string& what) const {
    std::string detail = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
    throw registryerror(where() + what + ": " + detail);
  }

  registryerror missingkey(const std::string& key) const {
    return registryerror(where() + "key \"" + key + "\" does not exist");
  }

  void checkkey(const std::string& key) const {
    if (!validkey(key)) throw registryerror(where() + "invalid key path \"" + key + "\"");
  }

  // The directory may hold the remembered password: private to the user from the start.
  void preparefile() const {
    namespace fs = std::filesystem;
    fs::path parent = fs::path(path_).parent_path();
    fs::path prefix;
    for (const auto& part : parent) {
      prefix /= part;
      struct stat st {};
      if (::stat(prefix.c_str(), &st) == 0) continue;
      if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
        throw registryerror(where() + "cannot create directory \"" + prefix.string() +
                            "\": " + std::strerror(errno));
      }
    }
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw registryerror(where() + "cannot create the file: " + std::strerror(errno));
    }
    ::close(fd);
  }

  // Switching a fresh file to WAL needs the file to itself, and SQLite reports a busy
  // file here without waiting, so two processes starting together retry for a while.
  void usewal() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busytimeoutms);
    for (;;) {
      auto st = prepare("PRAGMA journal_mode=WAL");
      int rc = sqlite3_step(st.get());
      // A file system without WAL keeps the rollback journal, which is as durable.
      if (rc == SQLITE_ROW) return;
      if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
        fail("cannot set the journal mode");
      }
      st.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void setupschema() {
    writetransaction tx(*this);
    auto st = prepare("PRAGMA user_version");
    step(st, "cannot read the file");
    int version = sqlite3_column_int(st.get(), 0);
    st.reset();
    if (version > schemaversion) {
      throw registryerror(where() + "written by a newer version (schema " +
                          std::to_string(version) + ")");
    }
    exec(
        "CREATE TABLE IF NOT EXISTS regkeys("
        " path TEXT NOT NULL COLLATE NOCASE PRIMARY KEY);"
        "CREATE TABLE IF NOT EXISTS regvalues("
        " keypath TEXT NOT NULL COLLATE NOCASE,"
        " name TEXT NOT NULL COLLATE NOCASE,"
        " kind INTEGER NOT NULL,"
        " data NOT NULL,"
        " PRIMARY KEY(keypath, name));"
        "INSERT OR IGNORE INTO regkeys(path) VALUES('');"
        "PRAGMA user_version = 1;",
        "cannot set up the tables");
    tx.commit();
  }

  void exec(const char* sql, const std::string& what) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(what);
  }

  stmthandle prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      fail("cannot prepare a query");
    }
    return stmthandle(raw);
  }

  void bindtext(stmthandle& st, int index, const std::string& text) {
    if (sqlite3_bind_text(st.get(), index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      fail("cannot bind a query argument");
    }
  }

  int step(stmthandle& st, const std::string& what) {
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(what);
    return rc;
  }

  bool haskey(const std::string& key) {
    auto st = prepare("SELECT 1 FROM regkeys WHERE path = ?1");
    bindtext(st, 1, key);
    return step(st, "cannot look up a key") == SQLITE_ROW;
  }

  std::string path_;
  dbhandle db_;
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<registrystore> opensqlitestore(const std::string& path) {
  if (path.empty()) throw registryerror("registry store: empty file name");
  return std::make_unique<sqlitestore>(path);
}

std::string defaultcurrentuserstorepath() {
  std::string base;
  // Relative values of XDG_CONFIG_HOME are to be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    base = std::string(home) + "/.config";
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0]) {
    base = std::string(pw->pw_dir) + "/.config";
  } else {
    throw registryerror("registry store: cannot find the user's configuration directory");
  }
  return base + "/quorvin/currentuser.db";
}

}  // namespace quorvin
