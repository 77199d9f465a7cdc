#include "gui/keyring.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "app/passwordstore.h"
#include "common/appfixture.h"
#include "common/privatebus.h"
#include "common/secretservice.h"
#include "gui/program.h"

namespace quorvin {
namespace {

using testing::privatebus;
using testing::secretservice;
using testing::tempdir;

constexpr const char* nobus = "unix:path=/dev/null/no-session-bus";

// libsecret and GLib keep one session-bus connection per process, made at the first call
// and never let go: each run of the client is a process of its own here too. The child
// reports its failures on the shared output and says by its exit code whether any came.
void inownprocess(const std::string& busaddress, const std::function<void()>& run) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busaddress.c_str(), 1);
    int argc = 1;
    char name[] = "quorvin-keyringtests";
    char* argv[] = {name, nullptr};
    {
      QCoreApplication app(argc, argv);
      run();
    }
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the run failed in its own process (its failures are printed above)";
}

// The current user's store, in a file, as the client keeps it between runs.
struct profile {
  explicit profile(const std::filesystem::path& folder)
      : store((folder / "currentuser.db").string()), key((folder / "password.key").string()) {}
  // A store open for one step, as a run opens it.
  template <class F>
  void with(F&& step) const {
    registry reg(opensqlitestore(store), opensqlitestore(":memory:"));
    step(reg);
    reg.close();
  }
  std::optional<std::string> keyfile() const {
    std::optional<std::string> got;
    with([&](registry& reg) { got = keyfilestore(reg, key).read(); });
    return got;
  }
  bool sealedvalueleft() const {
    bool left = false;
    with([&](registry& reg) {
      auto& cu = reg.root(regroot::currentuser);
      left = cu.keyexists(settingskey) && cu.read(settingskey, "password").has_value();
    });
    return left;
  }
  std::string store;
  std::string key;
};

class keyringtest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::installed("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    if (!testing::installed("gnome-keyring-daemon")) {
      GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    }
    std::filesystem::create_directories(dir.path() / "bus");
    bus = std::make_unique<privatebus>((dir.path() / "bus").string());
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
  }
  void startkeyring() {
    keys = std::make_unique<secretservice>(bus->address(), (dir.path() / "keyring").string());
    ASSERT_TRUE(keys->ready()) << "gnome-keyring-daemon did not serve its login keyring";
  }
  // One run of the client's password handling against this test's bus.
  void run(const std::function<void(choosepasswordstore&, keyring&)>& step) {
    inownprocess(bus->address(), [&] {
      auto owned = std::make_unique<keyring>();
      keyring& ring = *owned;
      me.with([&](registry& reg) {
        choosepasswordstore store(std::move(owned), std::make_unique<keyfilestore>(reg, me.key));
        step(store, ring);
      });
    });
  }

  tempdir dir;
  profile me{dir.path()};
  std::unique_ptr<privatebus> bus;
  std::unique_ptr<secretservice> keys;
};

TEST_F(keyringtest, thepasswordiskeptinthekeyringandalaterrunreadsit) {
  ASSERT_NO_FATAL_FAILURE(startkeyring());
  const std::string password = "pä<ss> & \"wörd\" 密码";
  run([&](choosepasswordstore& store, keyring& ring) {
    EXPECT_EQ(store.read(), std::nullopt);
    store.write(password);
    EXPECT_FALSE(ring.missed());
  });
  EXPECT_FALSE(me.sealedvalueleft()) << "the password went to the key file too";
  run([&](choosepasswordstore& store, keyring& ring) {
    EXPECT_EQ(ring.read(), password);
    EXPECT_EQ(store.read(), password);
    store.forget();
    EXPECT_EQ(ring.read(), std::nullopt);
  });
}

TEST_F(keyringtest, apasswordinthekeyfilemovesintothekeyring) {
  ASSERT_NO_FATAL_FAILURE(startkeyring());
  me.with([&](registry& reg) { keyfilestore(reg, me.key).write("from the key file"); });
  run([&](choosepasswordstore& store, keyring&) {
    EXPECT_EQ(store.read(), "from the key file");
  });
  EXPECT_FALSE(me.sealedvalueleft()) << "the moved password stayed in the key file";
  run([&](choosepasswordstore&, keyring& ring) { EXPECT_EQ(ring.read(), "from the key file"); });
}

TEST_F(keyringtest, withoutasecretservicethekeyfilekeepsthepassword) {
  struct caseof {
    const char* what;
    std::string address;
  };
  const caseof table[] = {{"a bus without a Secret Service", bus->address()},
                          {"no bus at all", nobus}};
  for (const auto& c : table) {
    inownprocess(c.address, [&] {
      auto owned = std::make_unique<keyring>();
      keyring& ring = *owned;
      me.with([&](registry& reg) {
        choosepasswordstore store(std::move(owned), std::make_unique<keyfilestore>(reg, me.key));
        store.write(c.what);
        EXPECT_TRUE(ring.missed()) << c.what;
        EXPECT_EQ(store.read(), c.what) << c.what;
      });
    });
    EXPECT_EQ(me.keyfile(), c.what);
  }
}

TEST_F(keyringtest, movingbetweenthetwokeepsthelatestandshowsnothingstale) {
  ASSERT_NO_FATAL_FAILURE(startkeyring());
  run([](choosepasswordstore& store, keyring&) { store.write("first"); });
  keys->stop();
  // The keyring is gone: what it holds cannot be read, and the key file holds nothing
  // older in its place.
  run([](choosepasswordstore& store, keyring& ring) {
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_TRUE(ring.missed());
    store.write("second");
  });
  EXPECT_EQ(me.keyfile(), "second");
  // Back again, with "first" still in it: the later password wins and moves over.
  ASSERT_NO_FATAL_FAILURE(startkeyring());
  run([](choosepasswordstore& store, keyring& ring) {
    EXPECT_EQ(store.read(), "second");
    EXPECT_EQ(ring.read(), "second");
  });
  EXPECT_FALSE(me.sealedvalueleft());
}

TEST_F(keyringtest, afteronemissthekeyringisnotaskedagaininthatrun) {
  inownprocess(bus->address(), [&] {
    keyring ring;
    EXPECT_THROW(ring.read(), passwordstoreunavailable);
    // The service appears; this run's keyring still does not ask, a new run's does.
    secretservice late(bus->address(), (dir.path() / "keyring").string());
    ASSERT_TRUE(late.ready());
    EXPECT_THROW(ring.write("x"), passwordstoreunavailable);
    EXPECT_THROW(ring.read(), passwordstoreunavailable);
    keyring fresh;
    EXPECT_EQ(fresh.read(), std::nullopt);
    fresh.write("y");
    EXPECT_EQ(fresh.read(), "y");
  });
}

// Takes every call to the Secret Service's name and never answers one.
class silentservice : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
    ++calls;
    return true;
  }
  int calls = 0;
};

TEST_F(keyringtest, asecretservicethatneveranswersisgivenuponwithinthebound) {
  inownprocess(bus->address(), [&] {
    QDBusConnection peer = QDBusConnection::connectToBus(QString::fromStdString(bus->address()),
                                                         QStringLiteral("silent"));
    ASSERT_TRUE(peer.isConnected());
    silentservice silent;
    ASSERT_TRUE(peer.registerVirtualObject(QStringLiteral("/"), &silent,
                                           QDBusConnection::SubPath));
    ASSERT_TRUE(peer.registerService(QStringLiteral("org.freedesktop.secrets")));
    keyring ring(std::chrono::milliseconds(1500));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(ring.read(), passwordstoreunavailable);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GT(silent.calls, 0) << "the keyring never reached the silent service";
    // The backend's own time-out is 25 s: coming back well before it is the bound at work.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(ring.missed());
    peer.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
  });
}

TEST_F(keyringtest, thedemoleavesthekeyringalone) {
  ASSERT_NO_FATAL_FAILURE(startkeyring());
  const std::string home = (dir.path() / "home").string();
  std::filesystem::create_directories(home);
  ::chmod(home.c_str(), 0700);
  {
    testing::program demo({"--demo", "--quit-at", "main"},
                          {{"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                           {"HOME", home},
                           {"XDG_CONFIG_HOME", home + "/config"},
                           {"XDG_DATA_HOME", home + "/data"},
                           {"XDG_RUNTIME_DIR", home}});
    // The demo's remembered account logs in, which stores its choices, the password too.
    ASSERT_TRUE(demo.lineafter("quit-at: the main window is up", 90000)) << demo.output();
    EXPECT_EQ(demo.exitcode(30000), 0) << demo.output();
  }
  run([](choosepasswordstore&, keyring& ring) { EXPECT_EQ(ring.read(), std::nullopt); });
}

}  // namespace
}  // namespace quorvin
