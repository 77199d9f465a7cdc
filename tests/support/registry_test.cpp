/*
 * Tests a key/value store with backslash-separated key paths that ignore case, holding text or
 * 32-bit number values on top of SQLite, together with the helpers around it. The parameterised
 * fixture runs the shared behaviour once over a private in-memory store and once over a file store
 * in a fresh temporary directory. File-only tests check permissions, the write-ahead log, damaged
 * or newer files, and durability, some of them by forking writer processes. Default-path helpers
 * are checked against HOME and XDG variables, and the strings4 accessor is checked over a registry
 * of two in-memory roots.
 */
#include "support/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/appfixture.h"
#include "support/strings.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;

// Single backslashes at run time; shared by most tests below as the key they create and fill.
const std::string appkey = "Software\\zidavuz";

// Every test gets its own directory, removed afterwards.
class tempdirtest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must live in a writable string
    // whose buffer is passed.
    std::string pattern = (fs::temp_directory_path() / "quorvin-reg-XXXXXX").string();
    // An ASSERT in SetUp stops the test before any body runs, so no test ever works in an unset
    // directory.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps teardown from throwing when removal fails or the directory is
    // already gone.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Only joins the name under the test directory; nothing is created on disk.
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

using testing::readall;

// The same behaviour is asked of a private in-memory store and of a file store.
class storetest : public tempdirtest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    tempdirtest::SetUp();
    // The bool parameter picks the backend: true gives a file in the test directory, false the
    // ":memory:" name, which each open keeps to itself.
    store_ = opensqlitestore(GetParam() ? file("store.db") : ":memory:");
  }
  void TearDown() override {
    // The store is destroyed first so it is done with its file and side files before the directory
    // holding them is removed.
    store_.reset();
    tempdirtest::TearDown();
  }

  std::unique_ptr<registrystore> store_;
};

// The name generator makes the instances read as "file" and "memory" instead of 0 and 1 in test
// output.
INSTANTIATE_TEST_SUITE_P(kinds, storetest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "file" : "memory"; });

TEST_P(storetest, valueskeeptheirtype) {
  store_->createkey(appkey);
  // Covers empty text, bytes above 0x7F, an embedded NUL (needing the length-taking constructor,
  // since the literal would stop at it), digit-only text, and the number bounds 0, 1 and
  // 0xFFFFFFFF.
  const std::vector<std::pair<std::string, regvalue>> values = {
      {"empty", std::string()},
      {"text", std::string("10.0.0.1|\xe7\xba\xbf\xe8\xb7\xaf")},
      {"nul", std::string("a\0b", 3)},
      {"digits", std::string("1")},  // text that looks like a number stays text
      {"zero", std::uint32_t{0}},
      {"one", std::uint32_t{1}},
      {"top", std::uint32_t{0xFFFFFFFFu}},
  };
  // Every write happens before any read, so each read also shows that later writes under other
  // names left it alone.
  for (const auto& [name, v] : values) store_->write(appkey, name, v);
  for (const auto& [name, v] : values) {
    EXPECT_EQ(store_->read(appkey, name), std::optional<regvalue>(v)) << name;
  }
}

TEST_P(storetest, missingvalueisemptyandmissingkeyraises) {
  store_->createkey(appkey);
  // A missing name in an existing key is an empty result, not an error; only a missing key raises,
  // as the next calls show.
  EXPECT_EQ(store_->read(appkey, "absent"), std::nullopt);
  EXPECT_THROW(store_->read("Software\\other", "x"), registryerror);
  EXPECT_THROW(store_->write("Software\\other", "x", regvalue(std::uint32_t{1})), registryerror);
  EXPECT_THROW(store_->deletevalue("Software\\other", "x"), registryerror);
  EXPECT_THROW(store_->valuenames("Software\\other"), registryerror);
  // keyexists is the one call that answers a missing key with false instead of throwing.
  EXPECT_FALSE(store_->keyexists("Software\\other"));
}

TEST_P(storetest, createkeymakesparentsonly) {
  // Creating a deep path makes each ancestor and nothing else: no child below it, no sibling
  // beside it.
  store_->createkey("a\\b\\c");
  EXPECT_TRUE(store_->keyexists("a"));
  EXPECT_TRUE(store_->keyexists("a\\b"));
  EXPECT_TRUE(store_->keyexists("a\\b\\c"));
  EXPECT_FALSE(store_->keyexists("a\\b\\c\\d"));
  EXPECT_FALSE(store_->keyexists("b"));
  EXPECT_FALSE(store_->keyexists("a\\c"));
  // Creating an existing key keeps its values.
  store_->write("a\\b", "v", regvalue(std::string("kept")));
  // Re-creating an existing key and creating a child under it must both leave the key's values in
  // place.
  store_->createkey("a\\b");
  store_->createkey("a\\b\\x");
  EXPECT_EQ(store_->read("a\\b", "v"), std::optional<regvalue>(std::string("kept")));
}

TEST_P(storetest, keysandnamesignorecase) {
  store_->createkey("Software\\Zidavuz");
  // The key was created with one casing and is found with another.
  EXPECT_TRUE(store_->keyexists("SOFTWARE\\zidavuz"));
  store_->write("software\\ZIDAVUZ", "LangMode", regvalue(std::string("2")));
  EXPECT_EQ(store_->read("Software\\Zidavuz", "langmode"),
            std::optional<regvalue>(std::string("2")));
  store_->write("SOFTWARE\\ZIDAVUZ", "LANGMODE", regvalue(std::string("3")));
  EXPECT_EQ(store_->read("software\\zidavuz", "LangMode"),
            std::optional<regvalue>(std::string("3")));
  // One value, under the name it was first written with.
  EXPECT_EQ(store_->valuenames("software\\zidavuz"), std::vector<std::string>{"LangMode"});
  store_->deletevalue("SoftWare\\ZidaVuz", "LANGmode");
  // appkey differs in case from every spelling used above, so this also checks that key lookup
  // ignores case.
  EXPECT_TRUE(store_->valuenames(appkey).empty());
}

TEST_P(storetest, overwritecanchangethetype) {
  store_->createkey(appkey);
  store_->write(appkey, "v", regvalue(std::string("text")));
  // A number may replace text and, below, text a number; a read returns whatever was written last.
  store_->write(appkey, "v", regvalue(std::uint32_t{7}));
  EXPECT_EQ(store_->read(appkey, "v"), std::optional<regvalue>(std::uint32_t{7}));
  store_->write(appkey, "v", regvalue(std::string("back")));
  EXPECT_EQ(store_->read(appkey, "v"), std::optional<regvalue>(std::string("back")));
}

TEST_P(storetest, valuenamesinwriteorderanddelete) {
  store_->createkey(appkey);
  for (const char* name : {"zeta", "alpha", "mid"}) {
    store_->write(appkey, name, regvalue(std::uint32_t{1}));
  }
  // Rewriting "alpha" does not move it to the end: names come back in order of their first write.
  store_->write(appkey, "alpha", regvalue(std::uint32_t{2}));
  EXPECT_EQ(store_->valuenames(appkey), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  store_->deletevalue(appkey, "alpha");
  // Deleting a name that was never written must not throw.
  store_->deletevalue(appkey, "never");  // nothing to delete is fine
  EXPECT_EQ(store_->valuenames(appkey), (std::vector<std::string>{"zeta", "mid"}));
  EXPECT_EQ(store_->read(appkey, "alpha"), std::nullopt);
}

TEST_P(storetest, valuesbelongtotheirkey) {
  store_->createkey("a\\b");
  // "a" exists because creating "a\\b" made it; its "v" and the child's "v" are separate rows.
  store_->write("a", "v", regvalue(std::string("parent")));
  store_->write("a\\b", "v", regvalue(std::string("child")));
  EXPECT_EQ(store_->read("a", "v"), std::optional<regvalue>(std::string("parent")));
  EXPECT_EQ(store_->read("a\\b", "v"), std::optional<regvalue>(std::string("child")));
  // The empty path is the root, which has no "v" of its own.
  EXPECT_EQ(store_->read("", "v"), std::nullopt);
}

TEST_P(storetest, malformedkeypathsarerefused) {
  // Leading, trailing, doubled and lone backslashes are malformed; keyexists answers false while
  // createkey and read raise.
  for (const std::string key : {"\\a", "a\\", "a\\\\b", "\\"}) {
    EXPECT_FALSE(store_->keyexists(key)) << key;
    EXPECT_THROW(store_->createkey(key), registryerror) << key;
    EXPECT_THROW(store_->read(key, "v"), registryerror) << key;
  }
  // The root itself is the empty path and always there.
  EXPECT_TRUE(store_->keyexists(""));
  // The root is writable like any other key.
  store_->write("", "v", regvalue(std::uint32_t{3}));
  EXPECT_EQ(store_->read("", "v"), std::optional<regvalue>(std::uint32_t{3}));
}

// An error message names the key and, for a file store, the file, but never the value being
// written.
TEST_P(storetest, errorsnevercarryavalue) {
  const std::string secret = "s3cr3t-Pa55";
  try {
    store_->write("Software\\missing", "password", regvalue(secret));
    FAIL() << "write to a missing key succeeded";
  } catch (const registryerror& e) {
    std::string what = e.what();
    EXPECT_EQ(what.find(secret), std::string::npos) << what;
    EXPECT_NE(what.find("Software\\missing"), std::string::npos) << what;
    if (GetParam()) {
      EXPECT_NE(what.find(file("store.db")), std::string::npos) << what;
    }
  }
}

// A batch's writes stand or fall together; a failed step inside it undoes only itself.
TEST_P(storetest, abatchcommitsitswritesasoneandathrowundoesthemall) {
  // The outer batch holds a nested batch and two failing steps; only the failed steps are dropped,
  // so "a" and "b" are kept at the end.
  store_->batch([&] {
    store_->createkey(appkey);
    store_->write(appkey, "a", regvalue(std::string("1")));
    store_->batch([&] { store_->write(appkey, "b", regvalue(std::uint32_t{2})); });
    // A step that fails half-way keeps nothing of its own, and the batch goes on.
    EXPECT_THROW(store_->deletevalue("Software\\missing", "x"), registryerror);
    EXPECT_THROW(store_->write("Software\\missing", "x", regvalue(std::uint32_t{1})),
                 registryerror);
  });
  EXPECT_EQ(store_->read(appkey, "a"), std::optional<regvalue>("1"));
  EXPECT_EQ(store_->read(appkey, "b"), std::optional<regvalue>(std::uint32_t{2}));
  // The failed write left no trace, not even the key it was aimed at.
  EXPECT_FALSE(store_->keyexists("Software\\missing"));

  // A throw out of the batch undoes both the value change and the new key, and the exception
  // reaches the caller unchanged.
  EXPECT_THROW(store_->batch([&] {
    store_->write(appkey, "a", regvalue(std::string("changed")));
    store_->createkey(appkey + "\\new");
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  // Still "1" from the first batch, not "changed".
  EXPECT_EQ(store_->read(appkey, "a"), std::optional<regvalue>("1"));
  EXPECT_FALSE(store_->keyexists(appkey + "\\new"));
  // The store takes plain writes again afterwards.
  store_->write(appkey, "a", regvalue(std::string("after")));
  EXPECT_EQ(store_->read(appkey, "a"), std::optional<regvalue>("after"));
}

TEST(sqlitestore, memorystoresareprivate) {
  // Two ":memory:" opens are separate databases: a key made in one is absent from the other.
  auto a = opensqlitestore(":memory:");
  auto b = opensqlitestore(":memory:");
  a->createkey(appkey);
  EXPECT_FALSE(b->keyexists(appkey));
}

class sqlitestorefile : public tempdirtest {};

TEST_F(sqlitestorefile, valuessurviveareopen) {
  const auto path = file("cu.db");
  {
    auto s = opensqlitestore(path);
    s->createkey(appkey);
    s->write(appkey, "RememberPass", regvalue(std::uint32_t{1}));
    s->write(appkey, "UserName", regvalue(std::string("alice")));
  }
  auto s = opensqlitestore(path);
  // The ancestor "Software" was made by createkey and is found in lower case after reopening.
  EXPECT_TRUE(s->keyexists("software"));
  EXPECT_EQ(s->read(appkey, "rememberpass"), std::optional<regvalue>(std::uint32_t{1}));
  EXPECT_EQ(s->read(appkey, "username"), std::optional<regvalue>(std::string("alice")));
}

TEST_F(sqlitestorefile, twoopenstoresseeeachotherswrites) {
  const auto path = file("cu.db");
  auto a = opensqlitestore(path);
  auto b = opensqlitestore(path);
  a->createkey(appkey);
  // b sees a's write without being reopened.
  a->write(appkey, "v", regvalue(std::string("from a")));
  EXPECT_EQ(b->read(appkey, "v"), std::optional<regvalue>(std::string("from a")));
}

TEST_F(sqlitestorefile, directoryandfilesareprivate) {
  // Two directory levels that do not exist yet; opening must create them.
  const auto path = (dir_ / "config" / "quorvin" / "currentuser.db").string();
  auto s = opensqlitestore(path);
  s->createkey(appkey);
  s->write(appkey, "v", regvalue(std::uint32_t{1}));

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "config").c_str(), &st), 0);
  // Created directories allow their owner only (0700) and the store file is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "config" / "quorvin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The journal files next to it hold the same data.
  for (const auto& entry : fs::directory_iterator(dir_ / "config" / "quorvin")) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    // Group and other bits must be clear on every file beside the store, such as the -wal and -shm
    // files.
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
  }
}

TEST_F(sqlitestorefile, afilethatisnotastoreisrefusedandleftalone) {
  const auto path = file("settings.db");
  const std::string content = "not a database, but the user's file\n";
  // A file not written by the store; opensqlitestore must raise rather than replace or repair it.
  std::ofstream(path, std::ios::binary) << content;
  try {
    opensqlitestore(path);
    FAIL() << "opened a file that is not a store";
  } catch (const registryerror& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  // The refused file is byte-for-byte as it was.
  EXPECT_EQ(readall(path), content);
}

TEST_F(sqlitestorefile, unusablelocationnamesthefile) {
  const auto blocker = file("plain");
  std::ofstream(blocker) << "x";
  // The parent "directory" is a plain file, so the path can never be created; the message must
  // name the full path.
  const auto path = blocker + "/sub/cu.db";
  try {
    opensqlitestore(path);
    FAIL() << "opened a store below a plain file";
  } catch (const registryerror& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST_F(sqlitestorefile, aloosefolderandfilesofoursaremadeprivate) {
  const auto folder = dir_ / "quorvin";
  const auto path = (folder / "currentuser.db").string();
  opensqlitestore(path)->createkey(appkey);
  // Loosen the folder and file after creation to mimic files left more open than the store makes
  // them.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // An empty -journal file is added so the tightening is seen to cover every file in the folder,
  // not only the store file.
  std::ofstream(path + "-journal").close();
  ASSERT_EQ(::chmod((path + "-journal").c_str(), 0664), 0);

  // Reopening alone must tighten the folder to 0700 and each file in it to 0600.
  auto s = opensqlitestore(path);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(folder)) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
}

// A closed store has moved its log into the file: nothing is left in the log, and the
// store takes no more work.
TEST_F(sqlitestorefile, closingemptiesthelog) {
  const auto path = file("cu.db");
  auto s = opensqlitestore(path);
  s->createkey(appkey);
  s->write(appkey, "v", regvalue(std::string("kept")));
  s->close();
  // A second close must be harmless.
  s->close();
  std::error_code ec;
  // file_size throws on a missing file, so a missing log counts as size 0; either way the log
  // holds nothing after close.
  EXPECT_EQ(fs::exists(path + "-wal", ec) ? fs::file_size(path + "-wal") : 0u, 0u);
  // After close every read or write raises instead of reopening.
  EXPECT_THROW(s->read(appkey, "v"), registryerror);
  EXPECT_THROW(s->write(appkey, "v", regvalue(std::uint32_t{1})), registryerror);
  EXPECT_EQ(opensqlitestore(path)->read(appkey, "v"), std::optional<regvalue>("kept"));
}

// The log grows by what a commit changed: a value written again as it is adds nothing,
// and a batch of writes to one page adds one commit's worth instead of one per write.
TEST_F(sqlitestorefile, unchangedwritesaddnothingandabatchcommitsonce) {
  const auto path = file("cu.db");
  auto s = opensqlitestore(path);
  // file_size throws if the -wal file is absent, so this test relies on the log existing after the
  // first writes.
  auto logsize = [&] { return fs::file_size(path + "-wal"); };
  s->createkey(appkey);
  s->write(appkey, "v", regvalue(std::string("same")));
  s->write(appkey, "n", regvalue(std::uint32_t{7}));
  const auto settled = logsize();
  // Re-creating the key and rewriting both values with what they already hold must leave the log
  // the same size.
  s->createkey(appkey);
  s->write(appkey, "v", regvalue(std::string("same")));
  s->write(appkey, "n", regvalue(std::uint32_t{7}));
  EXPECT_EQ(logsize(), settled);
  // The same text as a number is a change.
  s->write(appkey, "n", regvalue(std::string("7")));
  EXPECT_GT(logsize(), settled);
  EXPECT_EQ(s->read(appkey, "n"), std::optional<regvalue>("7"));
  // Written again unchanged, a value of a missing key still raises.
  EXPECT_THROW(s->write("Software\\missing", "n", regvalue(std::string("7"))), registryerror);

  const auto beforeplain = logsize();
  // Five separate writes, each its own commit, measured as one log growth.
  for (int i = 0; i < 5; ++i) s->write(appkey, "p" + std::to_string(i), regvalue(std::uint32_t(i)));
  const auto plain = logsize() - beforeplain;
  const auto beforebatch = logsize();
  // The same five writes inside one batch commit once.
  s->batch([&] {
    for (int i = 0; i < 5; ++i)
      s->write(appkey, "b" + std::to_string(i), regvalue(std::uint32_t(i)));
  });
  const auto batched = logsize() - beforebatch;
  EXPECT_GT(batched, 0u);
  // The batch must cost at most a third of the plain writes: if plain grew by 5 units, batched may
  // be 1 (3 <= 5) but not 2 (6 > 5).
  EXPECT_LE(batched * 3, plain);
  s->close();
  // Reopening after close shows the batched values reached the file.
  auto again = opensqlitestore(path);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(again->read(appkey, "b" + std::to_string(i)),
              std::optional<regvalue>(std::uint32_t(i)));
}

// A value written over or deleted leaves none of its bytes in the file or the log once
// the store is closed.
TEST_F(sqlitestorefile, replacedanddeletedvaluesleavenobytesbehind) {
  const auto path = file("cu.db");
  const std::string clear = "Plain-Secret-0815";
  {
    auto earlier = opensqlitestore(path);
    earlier->createkey(appkey);
    earlier->write(appkey, "password", regvalue(clear));
    earlier->write(appkey, "other", regvalue(clear + "-2"));
  }
  auto s = opensqlitestore(path);
  s->write(appkey, "savepassword", regvalue(std::uint32_t{1}));
  // The overwrite is 40 bytes, longer than the secret, and "other" is deleted outright; both old
  // contents must be gone.
  s->write(appkey, "password", regvalue(std::string(40, 'z')));
  s->deletevalue(appkey, "other");
  s->write(appkey, "savelang", regvalue(std::string("0")));
  s->close();
  for (const char* suffix : {"", "-wal"}) {
    // Searching for the shared prefix covers both the secret and its "-2" variant in the file and
    // in the log.
    EXPECT_EQ(readall(path + suffix).find("Plain-Secret"), std::string::npos) << suffix;
  }
}

TEST_F(sqlitestorefile, anotastorefileraisesasdamaged) {
  const auto path = file("settings.db");
  // A 4096-byte file of 'x' is not a store and must raise registrydamaged.
  std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
  EXPECT_THROW(opensqlitestore(path), registrydamaged);
}

// Damages one page of a store file that has a good header.
void damagepages(const std::string& path) {
  {
    // 200 values of 100 bytes make the file span many pages; the store closes at scope end before
    // the bytes are changed.
    auto s = opensqlitestore(path);
    s->createkey(appkey);
    for (int i = 0; i < 200; ++i) {
      s->write(appkey, "v" + std::to_string(i), regvalue(std::string(100, 'a' + i % 26)));
    }
  }
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // Writing begins 10 bytes past offset 4096, so the first 4096 bytes, and with them the header,
  // stay as the store wrote them.
  f.seekp(4096 + 10);
  const std::string junk(3000, '\xff');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

std::vector<std::string> filesin(const fs::path& dir) {
  std::vector<std::string> names;
  // Sorted so that comparing listings does not depend on directory iteration order.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A damaged file never stops the client: it is kept under a name that says so, and a
// fresh store starts in its place; a stray log beside it does not get into the new one.
TEST_F(sqlitestorefile, adamagedfileissetasideandafreshstorestarts) {
  struct damagecase {
    std::string name;
    std::function<void(const std::string&)> damage;
  };
  // Three damage kinds: a file that is not a store, a store with overwritten pages, and a
  // non-store with a stray log beside it.
  const std::vector<damagecase> cases{
      {"not a store", [](const std::string& p) { std::ofstream(p) << std::string(5000, 'x'); }},
      {"damaged pages", damagepages},
      {"not a store, with a log",
       [](const std::string& p) {
         std::ofstream(p) << std::string(5000, 'y');
         std::ofstream(p + "-wal") << "old log";
       }},
  };
  for (const auto& c : cases) {
    const auto folder = dir_ / "case";
    // A fresh folder per case keeps an earlier case's kept file and log out of the next.
    fs::remove_all(folder);
    fs::create_directory(folder);
    const auto path = (folder / "cu.db").string();
    c.damage(path);
    // Captured before openstore so the set-aside copy can be compared byte for byte.
    const std::string before = readall(path);

    storeopening opened = openstore(path);
    EXPECT_EQ(opened.note.fallback, storefallback::setaside) << c.name;
    EXPECT_EQ(opened.note.path, path);
    EXPECT_FALSE(opened.note.reason.empty());
    const std::string kept = opened.note.keptfile;
    // rfind with position 0 is a starts-with test: the kept name is the store path followed by
    // ".damaged-" and a suffix.
    EXPECT_EQ(kept.rfind(path + ".damaged-", 0), 0u) << kept;
    EXPECT_EQ(readall(kept), before) << c.name;
    // The fresh store is the file itself, empty and working.
    ASSERT_TRUE(opened.store);
    // The fresh store is empty; in the case with a log this shows the old log was not replayed
    // into it.
    EXPECT_FALSE(opened.store->keyexists(appkey)) << c.name;
    opened.store->createkey(appkey);
    opened.store->write(appkey, "v", regvalue(std::uint32_t{7}));
    opened.store->close();
    // A separate open of the same path reads the value, so the fresh store lives at the original
    // path.
    EXPECT_EQ(opensqlitestore(path)->read(appkey, "v"), std::optional<regvalue>(std::uint32_t{7}));
  }
}

TEST_F(sqlitestorefile, asecondsetasidekeepsthefirst) {
  const auto path = file("cu.db");
  std::vector<std::string> kept;
  for (const char* content : {"first damage", "second damage"}) {
    // Removing side files first leaves only a damaged main file each round; a missing file is not
    // an error here.
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    std::ofstream(path) << content << std::string(5000, '#');
    kept.push_back(openstore(path).note.keptfile);
  }
  // Distinct names mean the second set-aside did not overwrite the first.
  ASSERT_NE(kept[0], kept[1]);
  EXPECT_EQ(readall(kept[0]).rfind("first damage", 0), 0u);
  EXPECT_EQ(readall(kept[1]).rfind("second damage", 0), 0u);
}

// A newer version's file is neither moved nor written: this run keeps its changes in a
// private store of its own.
TEST_F(sqlitestorefile, anewerversionsfileisleftuntouched) {
  const auto path = file("cu.db");
  {
    auto s = opensqlitestore(path);
    s->createkey(appkey);
    s->write(appkey, "savelang", regvalue(std::string("1")));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // journal_mode=DELETE removes the -wal and -shm files on close, so the listing below holds only
  // the store; user_version 2 is what openstore must treat as newer.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA user_version=2", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const auto before = filesin(dir_);
  const std::string bytes = readall(path);

  storeopening opened = openstore(path);
  EXPECT_EQ(opened.note.fallback, storefallback::newer);
  EXPECT_TRUE(opened.note.keptfile.empty());
  EXPECT_NE(opened.note.reason.find("newer"), std::string::npos) << opened.note.reason;
  // The fallback store is empty, even though the file holds appkey.
  EXPECT_FALSE(opened.store->keyexists(appkey));
  opened.store->createkey(appkey);
  opened.store->write(appkey, "savelang", regvalue(std::string("0")));
  opened.store->close();
  // Writing through the fallback leaves the file's bytes unchanged and adds no files, so no
  // set-aside and no log or shm.
  EXPECT_EQ(readall(path), bytes);
  EXPECT_EQ(filesin(dir_), before);
}

TEST_F(sqlitestorefile, afilethatcannotbeopenedgivesaprivatestore) {
  const auto blocker = file("plain");
  std::ofstream(blocker) << "x";
  // The blocker's name is part of this path, which is why the reason is searched for it.
  storeopening opened = openstore(blocker + "/sub/cu.db");
  EXPECT_EQ(opened.note.fallback, storefallback::unusable);
  EXPECT_NE(opened.note.reason.find(blocker), std::string::npos) << opened.note.reason;
  opened.store->createkey(appkey);
  EXPECT_TRUE(opened.store->keyexists(appkey));
  // The fallback never touched the plain file in the way.
  EXPECT_EQ(readall(blocker), "x");
}

TEST_F(sqlitestorefile, agoodfileopensasitis) {
  const auto path = file("cu.db");
  opensqlitestore(path)->createkey(appkey);
  storeopening opened = openstore(path);
  // A good file gives no fallback note and its contents are visible.
  EXPECT_EQ(opened.note.fallback, storefallback::none);
  EXPECT_TRUE(opened.store->keyexists(appkey));
  // Exactly the store and its -shm and -wal files: nothing was set aside or copied.
  EXPECT_EQ(filesin(dir_), (std::vector<std::string>{"cu.db", "cu.db-shm", "cu.db-wal"}));
}

// Rows changed behind the store's back must give an error, not a wrong value.
TEST_F(sqlitestorefile, damagedvaluesraise) {
  const auto path = file("cu.db");
  {
    auto s = opensqlitestore(path);
    s->createkey(appkey);
    s->write(appkey, "wrongkind", regvalue(std::string("text")));
    s->write(appkey, "toolarge", regvalue(std::uint32_t{1}));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // kind 4 is not a kind the store writes, and 4294967296 is one more than the largest 32-bit
  // number; each read must raise.
  const char* damage =
      "UPDATE regvalues SET kind = 4 WHERE name = 'wrongkind';"
      "UPDATE regvalues SET data = 4294967296 WHERE name = 'toolarge';";
  EXPECT_EQ(sqlite3_exec(db, damage, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  auto s = opensqlitestore(path);
  EXPECT_THROW(s->read(appkey, "wrongkind"), registryerror);
  EXPECT_THROW(s->read(appkey, "toolarge"), registryerror);
}

bool readexact(int fd, void* buf, std::size_t size) {
  auto* p = static_cast<char*>(buf);
  while (size > 0) {
    // read may return fewer bytes than asked, hence the loop; 0 (end of pipe) or -1 ends it with
    // false.
    ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Child side: writes v<i> = i from `first` on, reporting each write after it returned.
[[noreturn]] void writeforever(const std::string& path, std::uint32_t first, int report) {
  // Any store error ends the child with status 2 and a failed report with 3; _exit skips the
  // destructors and exit handlers copied from the parent.
  try {
    auto s = opensqlitestore(path);
    for (std::uint32_t i = first;; ++i) {
      s->write(appkey, "v" + std::to_string(i), regvalue(i));
      // The number is reported only after write returned, so each reported number is a completed
      // write.
      if (::write(report, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(3);
    }
  } catch (...) {
    ::_exit(2);
  }
}

TEST_F(sqlitestorefile, writerkilledmidwaylosesnocompletedwrite) {
  const auto path = file("cu.db");
  opensqlitestore(path)->createkey(appkey);

  std::uint32_t next = 0;
  // Three rounds, killed after 1, 23 and 160 reports; numbering continues across rounds so names
  // stay v0, v1, ... without gaps.
  for (std::size_t killafter : {1u, 23u, 160u}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // writeforever never returns, so the child never runs the parent's code below.
      writeforever(path, next, fds[1]);
    }
    ::close(fds[1]);
    std::vector<std::uint32_t> reported;
    std::uint32_t i = 0;
    while (reported.size() < killafter && readexact(fds[0], &i, sizeof i)) reported.push_back(i);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that ended by itself (status 2 or 3) hit an error, so the round is void.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;
    // Writes reported between the last read and the kill count as well.
    while (readexact(fds[0], &i, sizeof i)) reported.push_back(i);
    ::close(fds[0]);
    // Guarantees a last element for computing next.
    ASSERT_GE(reported.size(), killafter);

    // Reopening after SIGKILL must show every reported write.
    auto s = opensqlitestore(path);
    for (auto n : reported) {
      ASSERT_EQ(s->read(appkey, "v" + std::to_string(n)), std::optional<regvalue>(n)) << n;
    }
    // Any committed but unreported v<next> from this round gets rewritten with the same value by
    // the next round.
    next = reported.back() + 1;
    // At most the one write that committed but was not reported yet goes beyond.
    auto names = s->valuenames(appkey);
    // v0 to v<next-1> were all reported, so the count is next or, with one unreported commit, next
    // plus one; e.g. reported up to 23 gives next 24 and 24 or 25 names.
    EXPECT_GE(names.size(), next);
    EXPECT_LE(names.size(), next + 1);
    for (const auto& name : names) {
      // Each name is "v" followed by digits; substr(1) drops the "v" so the name's number can be
      // compared with its value.
      auto n = static_cast<std::uint32_t>(std::stoul(name.substr(1)));
      EXPECT_EQ(s->read(appkey, name), std::optional<regvalue>(n)) << name;
    }
  }
}

// Two processes writing one file at once wait for each other instead of failing.
TEST_F(sqlitestorefile, twoprocesseswriteonefile) {
  const auto path = file("shared.db");
  // Each child writes 120 names of its own plus the shared "last", so commits from both
  // interleave.
  constexpr int perchild = 120;
  std::vector<pid_t> children;
  // A failed assertion must not leave a writer running in the removed directory.
  struct reaper {
    // Holds the children not yet reaped; the destructor kills and waits for each, also when an
    // ASSERT returns early.
    std::vector<pid_t>& pids;
    ~reaper() {
      for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reapleft{children};
  for (int child = 0; child < 2; ++child) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        auto s = opensqlitestore(path);
        // Both children create the same key; creating an existing key keeps its values.
        s->createkey(appkey + "\\shared");
        for (int i = 0; i < perchild; ++i) {
          auto v = static_cast<std::uint32_t>(i);
          s->write(appkey + "\\shared", "c" + std::to_string(child) + "-" + std::to_string(i),
                   regvalue(v));
          s->write(appkey, "last", regvalue(v));
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %d: %s\n", child, e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  while (!children.empty()) {
    int status = 0;
    // Each child is popped once waited for, so the reaper touches only children still running.
    ASSERT_EQ(::waitpid(children.back(), &status, 0), children.back());
    children.pop_back();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  auto s = opensqlitestore(path);
  // 2 × 120 = 240 names: no write was lost while the two waited for each other.
  EXPECT_EQ(s->valuenames(appkey + "\\shared").size(), 2u * perchild);
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < perchild; ++i) {
      auto name = "c" + std::to_string(child) + "-" + std::to_string(i);
      EXPECT_EQ(s->read(appkey + "\\shared", name),
                std::optional<regvalue>(static_cast<std::uint32_t>(i)))
          << name;
    }
  }
  // Both children end their sequence with 119, so "last" is 119 whichever finished last.
  EXPECT_EQ(s->read(appkey, "last"), std::optional<regvalue>(std::uint32_t{perchild - 1}));
}

using testing::envvar;

TEST(defaultcurrentuserstorepath, followsthexdgconfigdirectory) {
  // An unusable HOME never puts the store in the current folder.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative"}) {
    // nullptr stands for an unset variable; each case must still give an absolute path without the
    // relative text.
    envvar home("HOME", unusable);
    envvar xdg("XDG_CONFIG_HOME", nullptr);
    const std::string path = defaultcurrentuserstorepath();
    EXPECT_EQ(path.front(), '/') << path;
    EXPECT_EQ(path.find("relative"), std::string::npos) << path;
  }
  envvar home("HOME", "/home/alice");
  {
    envvar xdg("XDG_CONFIG_HOME", "/srv/conf");
    // An absolute XDG_CONFIG_HOME is used as is, with quorvin/currentuser.db below it; unset,
    // empty and relative values fall back to HOME/.config.
    EXPECT_EQ(defaultcurrentuserstorepath(), "/srv/conf/quorvin/currentuser.db");
  }
  {
    envvar xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(defaultcurrentuserstorepath(), "/home/alice/.config/quorvin/currentuser.db");
  }
  {
    envvar xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(defaultcurrentuserstorepath(), "/home/alice/.config/quorvin/currentuser.db");
  }
  {
    envvar xdg("XDG_CONFIG_HOME", "relative/conf");  // only absolute paths count
    EXPECT_EQ(defaultcurrentuserstorepath(), "/home/alice/.config/quorvin/currentuser.db");
  }
}

TEST(defaultlocalmachinestorepath, followsthexdgdatadirectoryandneverarelativehome) {
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative"}) {
    envvar home("HOME", unusable);
    // A relative XDG_DATA_HOME is ignored like a bad HOME, so the path still starts with "/".
    envvar xdg("XDG_DATA_HOME", "also/relative");
    // false selects localmachine.db; the simulated case below selects sim-localmachine.db in the
    // same folder.
    const std::string path = defaultlocalmachinestorepath(false);
    EXPECT_EQ(path.front(), '/') << path;
    EXPECT_EQ(path.find("relative"), std::string::npos) << path;
  }
  envvar home("HOME", "/home/alice");
  struct {
    const char* xdg;
    bool simulated;
    std::string expected;
  } const cases[] = {
      {"/srv/data", false, "/srv/data/quorvin/localmachine.db"},
      {nullptr, false, "/home/alice/.local/share/quorvin/localmachine.db"},
      {"", true, "/home/alice/.local/share/quorvin/sim-localmachine.db"},
      {"relative/data", false, "/home/alice/.local/share/quorvin/localmachine.db"},
  };
  for (const auto& c : cases) {
    envvar xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(defaultlocalmachinestorepath(c.simulated), c.expected) << (c.xdg ? c.xdg : "unset");
  }
}

// The accessor over two in-memory roots.
class strings4test : public ::testing::Test {
 protected:
  // Two separate in-memory stores, so writes under one root never show up in the other.
  strings4test() : reg_(opensqlitestore(":memory:"), opensqlitestore(":memory:")) {}

  // Direct access to the roots lets tests check what strings4 wrote and seed values for it to
  // read.
  registrystore& cu() { return reg_.root(regroot::currentuser); }
  registrystore& lm() { return reg_.root(regroot::localmachine); }

  registry reg_;
};

TEST_F(strings4test, openkeydropsoneleadingbackslashandcreates) {
  strings4 r(reg_);
  r.setroot(regroot::localmachine);
  // The leading backslash is dropped and the key is created under localmachine, the root chosen
  // just before.
  EXPECT_TRUE(r.openkey("\\SOFTWARE\\vuviridav", true));
  EXPECT_TRUE(lm().keyexists("SOFTWARE\\vuviridav"));
  EXPECT_FALSE(cu().keyexists("SOFTWARE\\vuviridav"));
  // Only one is dropped: the rest is a malformed path and the store says so.
  EXPECT_THROW(r.openkey("\\\\SOFTWARE", true), registryerror);
}

TEST_F(strings4test, missingkeyleavesnokeyopen) {
  cu().createkey(appkey);
  cu().write(appkey, "flag", regvalue(std::uint32_t{1}));
  cu().write(appkey, "text", regvalue(std::string("held")));
  strings4 r(reg_);
  ASSERT_TRUE(r.openkey(appkey, false));
  // A failed open closes the key that was open before.
  EXPECT_FALSE(r.openkey("Software\\absent", false));
  EXPECT_FALSE(cu().keyexists("Software\\absent"));
  r.setvalue("before");
  r.selectvalue("text");
  // readtext(true) copies its result into the held value even with no key open, so "before"
  // becomes "".
  EXPECT_EQ(r.readtext(true), "");
  EXPECT_EQ(r.getvalue(), "");
  r.selectvalue("flag");
  EXPECT_FALSE(r.readflag());
  EXPECT_FALSE(r.valueexists("flag"));
  // With no key open, reads give empty or false but writes raise.
  EXPECT_THROW(r.writetext("x"), registryerror);
  EXPECT_THROW(r.writeflag(true), registryerror);
}

TEST_F(strings4test, setrootclosestheopenkey) {
  cu().createkey(appkey);
  cu().write(appkey, "text", regvalue(std::string("user")));
  strings4 r(reg_);
  ASSERT_TRUE(r.openkey(appkey, false));
  // Changing root closes the key, so the read gives "" rather than cu's "user", and the write
  // raises instead of going to lm.
  r.setroot(regroot::localmachine);
  r.selectvalue("text");
  EXPECT_EQ(r.readtext(false), "");
  EXPECT_THROW(r.writetext("x"), registryerror);
  EXPECT_FALSE(lm().keyexists(appkey));
}

TEST_F(strings4test, readsofmissingvalues) {
  strings4 r(reg_);
  ASSERT_TRUE(r.openkey(appkey, true));
  r.selectvalue("absent");
  r.setvalue("before");
  // readtext(false) returns the result without touching the held value; readtext(true) also stores
  // it.
  EXPECT_EQ(r.readtext(false), "");
  EXPECT_EQ(r.getvalue(), "before");
  EXPECT_EQ(r.readtext(true), "");
  EXPECT_EQ(r.getvalue(), "");
  EXPECT_FALSE(r.readflag());
  EXPECT_FALSE(r.valueexists("absent"));
}

TEST_F(strings4test, textroundtripandstoreflag) {
  strings4 r(reg_);
  ASSERT_TRUE(r.openkey(appkey, true));
  r.selectvalue("UserName");
  r.writetext("alice");
  EXPECT_EQ(cu().read(appkey, "UserName"), std::optional<regvalue>(std::string("alice")));
  // valueexists ignores the case of the name.
  EXPECT_TRUE(r.valueexists("username"));
  EXPECT_EQ(r.readtext(false), "alice");
  // readtext(false) above left the held value empty.
  EXPECT_EQ(r.getvalue(), "");
  EXPECT_EQ(r.readtext(true), "alice");
  EXPECT_EQ(r.getvalue(), "alice");
}

TEST_F(strings4test, flagsarestoredasnumbers) {
  strings4 r(reg_);
  ASSERT_TRUE(r.openkey(appkey, true));
  r.selectvalue("RememberPass");
  r.writeflag(true);
  // Flags are stored as the numbers 1 and 0, not as text.
  EXPECT_EQ(cu().read(appkey, "RememberPass"), std::optional<regvalue>(std::uint32_t{1}));
  EXPECT_TRUE(r.readflag());
  r.writeflag(false);
  EXPECT_EQ(cu().read(appkey, "RememberPass"), std::optional<regvalue>(std::uint32_t{0}));
  EXPECT_FALSE(r.readflag());
  // Any non-zero number reads as set.
  cu().write(appkey, "RememberPass", regvalue(std::uint32_t{0x80000000u}));
  EXPECT_TRUE(r.readflag());
}

TEST_F(strings4test, readingtheothertyperaises) {
  cu().createkey(appkey);
  cu().write(appkey, "number", regvalue(std::uint32_t{2}));
  cu().write(appkey, "text", regvalue(std::string("2")));
  strings4 r(reg_);
  ASSERT_TRUE(r.openkey(appkey, false));
  r.setvalue("held");
  r.selectvalue("number");
  // Reading a number as text raises and leaves the held value "held".
  EXPECT_THROW(r.readtext(true), registryerror);
  EXPECT_EQ(r.getvalue(), "held");
  r.selectvalue("text");
  // Text "2" is not parsed as a flag; reading it as one raises.
  EXPECT_THROW(r.readflag(), registryerror);
}

}  // namespace
}  // namespace quorvin
