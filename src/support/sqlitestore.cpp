#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "support/registry.h"
#include "support/scratchstore.h"
#include "support/userdirs.h"

namespace quorvin {

namespace {

// Value types carry the registry's own numbers, so a dump of the file reads familiar.
constexpr int kindtext = 1;    // REG_SZ
constexpr int kindnumber = 4;  // REG_DWORD

// Long enough for another process's commit, short enough not to hang the window.
constexpr int busytimeoutms = 10000;
// How long an ending process waits to empty the log.
constexpr int closewaitms = 2000;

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
  // `synced` false: nothing is synced, for a file that goes with its run.
  explicit sqlitestore(std::string path, bool synced = true) : path_(std::move(path)) {
    if (path_ != ":memory:") preparefile();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) fail("cannot open");
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), busytimeoutms);
    // The store holds the remembered password: a replaced value must not linger in the
    // free space of a page, where the file (and its log) would still show it.
    exec("PRAGMA secure_delete=ON", "cannot set secure delete");
    if (path_ != ":memory:") {
      // Nothing may be written into a newer version's file, not even the journal mode.
      const int version = checkversion();
      checkintegrity();
      // A fresh file holds nothing to lose: its making is not synced step by step, and
      // the first write's sync of the log takes the tables along. Dying half-way leaves
      // a file that is set aside as damaged or made again, never a value lost.
      if (version == 0 || !synced) exec("PRAGMA synchronous=OFF", "cannot set the sync mode");
      // WAL keeps every committed transaction when the process dies at any point, and
      // FULL syncs the log at each commit so a returned write is on disk.
      usewal();
      // A file of this version has its tables; opening it writes nothing.
      if (version != schemaversion) setupschema();
      if (synced) exec("PRAGMA synchronous=FULL", "cannot set the sync mode");
      return;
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
        " ON CONFLICT(keypath, name) DO UPDATE SET kind = excluded.kind, data = excluded.data"
        // A value written again as it is changes no page, so the commit syncs nothing.
        " WHERE regvalues.kind IS NOT excluded.kind OR regvalues.data IS NOT excluded.data");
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
    if (sqlite3_changes(db_.get()) == 0 && !haskey(key)) throw missingkey(key);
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

  void batch(const std::function<void()>& work) override {
    std::lock_guard lock(mu_);
    writetransaction tx(*this);
    ++depth_;
    try {
      work();
    } catch (...) {
      --depth_;
      throw;
    }
    --depth_;
    tx.commit();
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (!db_) return;
    if (path_ != ":memory:") {
      // Another process reading the file may hold the log for a moment; the process is
      // ending, so it waits only briefly.
      sqlite3_busy_timeout(db_.get(), closewaitms);
      sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    db_.reset();
  }

 private:
  // BEGIN IMMEDIATE takes the write lock up front, so a busy store waits in the busy
  // handler instead of failing half-way; an uncommitted transaction rolls back. Inside a
  // batch it is a savepoint, so a failed step undoes only its own part.
  class writetransaction {
   public:
    explicit writetransaction(sqlitestore& s) : s_(s), nested_(s.depth_ > 0) {
      s_.exec(nested_ ? "SAVEPOINT step" : "BEGIN IMMEDIATE", "cannot start a transaction");
    }
    ~writetransaction() {
      if (done_ || !s_.db_) return;
      sqlite3_exec(s_.db_.get(), nested_ ? "ROLLBACK TO step; RELEASE step" : "ROLLBACK", nullptr,
                   nullptr, nullptr);
    }
    writetransaction(const writetransaction&) = delete;
    writetransaction& operator=(const writetransaction&) = delete;
    void commit() {
      s_.exec(nested_ ? "RELEASE step" : "COMMIT", "cannot commit");
      done_ = true;
    }

   private:
    sqlitestore& s_;
    const bool nested_;
    bool done_ = false;
  };

  std::string where() const { return "registry store \"" + path_ + "\": "; }

  [[noreturn]] void fail(const std::string& what) const {
    std::string detail = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
    const int code = db_ ? sqlite3_extended_errcode(db_.get()) & 0xff : SQLITE_NOMEM;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
      throw registrydamaged(where() + what + ": " + detail);
    }
    throw registryerror(where() + what + ": " + detail);
  }

  void checkopen() const {
    if (!db_) throw registryerror(where() + "closed");
  }

  registryerror missingkey(const std::string& key) const {
    return registryerror(where() + "key \"" + key + "\" does not exist");
  }

  void checkkey(const std::string& key) const {
    if (!validkey(key)) throw registryerror(where() + "invalid key path \"" + key + "\"");
  }

  // The directory may hold the remembered password: private to the user from the start,
  // and made private again when an earlier version or the user left it looser.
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
    if (!parent.empty()) {
      int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        const bool ok = tighten(dir, 0700);
        ::close(dir);
        if (!ok) throw registryerror(where() + "cannot make its directory private");
      }
    }
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw registryerror(where() + "cannot create the file: " + std::strerror(errno));
    }
    const bool ok = tighten(fd, 0600);
    ::close(fd);
    if (!ok) throw registryerror(where() + "cannot make the file private");
    // The journals hold the same data; a link in their place is none of ours.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      int j = ::open((path_ + suffix).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (j < 0) continue;
      const bool jok = tighten(j, 0600);
      ::close(j);
      if (!jok) throw registryerror(where() + "cannot make its journal private");
    }
  }

  // Takes away what `mode` does not give, on a file or folder of this user's; others'
  // are left to their owner.
  static bool tighten(int fd, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_uid != ::geteuid() || (st.st_mode & 0777 & ~mode) == 0) return true;
    return ::fchmod(fd, st.st_mode & 0777 & mode) == 0;
  }

  // Read before anything is written: the version mark of the file.
  int checkversion() {
    auto st = prepare("PRAGMA user_version");
    step(st, "cannot read the file");
    int version = sqlite3_column_int(st.get(), 0);
    if (version > schemaversion) {
      throw registrytoonew(where() + "written by a newer version (schema " +
                           std::to_string(version) + ")");
    }
    return version;
  }

  // A file whose pages are damaged is found at the start, not at some later read.
  void checkintegrity() {
    auto st = prepare("PRAGMA quick_check");
    step(st, "cannot check the file");
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    if (text == nullptr || std::string_view(text) != "ok") {
      throw registrydamaged(where() + "the file is damaged: " + (text ? text : "no answer"));
    }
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
      throw registrytoonew(where() + "written by a newer version (schema " +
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
    checkopen();
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(what);
  }

  stmthandle prepare(const char* sql) {
    checkopen();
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
  // Recursive: a batch holds it while its work takes it again for each write.
  std::recursive_mutex mu_;
  int depth_ = 0;  // batches open
};

}  // namespace

std::unique_ptr<registrystore> opensqlitestore(const std::string& path) {
  if (path.empty()) throw registryerror("registry store: empty file name");
  return std::make_unique<sqlitestore>(path);
}

std::unique_ptr<registrystore> openscratchstore(const std::string& path) {
  if (path.empty()) throw registryerror("registry store: empty file name");
  return std::make_unique<sqlitestore>(path, false);
}

std::string defaultcurrentuserstorepath() {
  const std::string base = userconfighome();
  if (base.empty()) {
    throw registryerror("registry store: cannot find the user's configuration directory");
  }
  return base + "/quorvin/currentuser.db";
}

std::string defaultlocalmachinestorepath(bool simulated) {
  const std::string base = userdatahome();
  if (base.empty()) {
    throw registryerror("registry store: cannot find the user's data directory");
  }
  return base + (simulated ? "/quorvin/sim-localmachine.db" : "/quorvin/localmachine.db");
}

namespace {

std::string localstamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Renames without replacing anything already there.
bool renamefresh(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without the flag: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Moves a damaged store and its journals aside under one unused, time-stamped name; the
// journals go with it, since a log left behind would be replayed into the fresh file.
std::string setaside(const std::string& path) {
  const std::string stamped = path + ".damaged-" + localstamp();
  for (int n = 1; n < 100; ++n) {
    const std::string kept = n == 1 ? stamped : stamped + "-" + std::to_string(n);
    if (!renamefresh(path, kept)) {
      if (errno == EEXIST) continue;
      throw registryerror("registry store \"" + path +
                          "\": cannot move the damaged file aside: " + std::strerror(errno));
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::error_code ec;
      if (std::filesystem::exists(path + suffix, ec) &&
          !renamefresh(path + suffix, kept + suffix)) {
        ::unlink((path + suffix).c_str());
      }
    }
    return kept;
  }
  throw registryerror("registry store \"" + path + "\": no free name to keep the damaged file");
}

}  // namespace

storeopening openstore(const std::string& path) {
  storeopening out;
  out.note.path = path;
  auto standin = [&](storefallback why, const std::string& reason) {
    out.note.fallback = why;
    out.note.reason = reason;
    out.store = opensqlitestore(":memory:");
  };
  try {
    out.store = opensqlitestore(path);
    return out;
  } catch (const registrytoonew& e) {
    standin(storefallback::newer, e.what());
    return out;
  } catch (const registrydamaged& e) {
    out.note.reason = e.what();
  } catch (const registryerror& e) {
    standin(storefallback::unusable, e.what());
    return out;
  }
  try {
    out.note.keptfile = setaside(path);
    out.note.fallback = storefallback::setaside;
    out.store = opensqlitestore(path);
  } catch (const registryerror& e) {
    standin(storefallback::unusable, out.note.reason + "; " + e.what());
  }
  return out;
}

}  // namespace quorvin
