/*
 * Tests the global hotkey backend that binds keys through the desktop portal over D-Bus. Without a
 * usable bus, or with one that never answers or lacks the portal, grabs come back unsupported.
 * When dbus-daemon exists, a private bus hosts fakeportal. It answers session and bind calls on
 * its own thread, records bindings and closed sessions, and emits activations on demand. The
 * backend runs on virtualloop, which the test pumps to receive presses. Each grab must open its
 * own session and offer the key's name as trigger. Release, a regrab under the same id or a
 * refused bind closes it.
 */
#include "backends/linux/portalhotkeys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/firstusehotkeys.h"
#include "backends/platform.h"
#include "common/appfixture.h"
#include "common/privatebus.h"
#include "support/virtualloop.h"

namespace quorvin {
namespace {

using testing::envvar;
using testing::privatebus;
using testing::tempdir;

constexpr const char* portalpath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsiface = "org.freedesktop.portal.GlobalShortcuts";

// The string values of an a{sv} the message stands at.
std::map<std::string, std::string> readstrings(sd_bus_message* m) {
  std::map<std::string, std::string> values;
  // An entry whose variant holds anything but a string is skipped whole, and an absent dictionary
  // gives an empty map. The message is left past the dictionary, so the caller can read what
  // follows.
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return values;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    const char* value = nullptr;
    sd_bus_message_read(m, "s", &key);
    if (sd_bus_message_enter_container(m, 'v', "s") > 0) {
      sd_bus_message_read(m, "s", &value);
      values[key] = value;
      sd_bus_message_exit_container(m);
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return values;
}

// The desktop portal's global shortcuts as a desktop would offer them, answering every
// bind with `bindresponse` (0 granted, 1 cancelled by the user).
class fakeportal {
 public:
  struct binding {
    std::string session;
    std::string shortcut;
    std::string trigger;
  };

  // Connects as a client to the given bus, serves the shortcuts interface and every session path,
  // and takes the portal's well-known name. If any step fails, ready() stays false and no thread
  // starts.
  fakeportal(const std::string& address, std::uint32_t bindresponse) : bindresponse_(bindresponse) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, portalpath, shortcutsiface, vtable, this) < 0 ||
        sd_bus_add_fallback(bus_, nullptr, "/org/freedesktop/portal/desktop/session", closed,
                            this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0)
      return;
    ready_ = true;
    // The bus is used only on this thread. Queued activations are emitted under the mutex, then
    // every pending message is handled. It then waits at most 20 ms (sd_bus_wait takes
    // microseconds), so stopping_ is noticed soon after it is set.
    thread_ = std::thread([this] {
      while (!stopping_) {
        {
          std::lock_guard lock(mutex_);
          // Each activation is sent with a zero timestamp and empty options; only the session and
          // the shortcut id are given.
          for (const auto& [session, shortcut] : activations_)
            sd_bus_emit_signal(bus_, portalpath, shortcutsiface, "Activated", "osta{sv}",
                               session.c_str(), shortcut.c_str(), std::uint64_t{0}, 0);
          activations_.clear();
        }
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 20000);
      }
    });
  }
  ~fakeportal() {
    // The thread is joined before the bus is closed, since the thread uses the bus.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  fakeportal(const fakeportal&) = delete;
  fakeportal& operator=(const fakeportal&) = delete;

  bool ready() const { return ready_; }
  std::vector<binding> bindings() {
    std::lock_guard lock(mutex_);
    return bindings_;
  }
  std::vector<std::string> closedsessions() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // The user presses the shortcut bound in `session`.
  void activate(const std::string& session, const std::string& shortcut) {
    std::lock_guard lock(mutex_);
    activations_.emplace_back(session, shortcut);
  }

 private:
  // Drops the leading colon of the caller's unique name and turns dots into underscores, so
  // ':1.42' becomes '1_42', the form used in the request and session paths built here.
  static std::string caller(sd_bus_message* m) {
    std::string sender = sd_bus_message_get_sender(m) + 1;
    std::ranges::replace(sender, '.', '_');
    return sender;
  }
  // The reply hands back the request path, and then Response is emitted on that path with the
  // code. For a created session, the results also carry session_handle.
  static void respond(sd_bus_message* call, const std::string& request, std::uint32_t code,
                      const std::string& session) {
    sd_bus* bus = sd_bus_message_get_bus(call);
    sd_bus_reply_method_return(call, "o", request.c_str());
    if (session.empty())
      sd_bus_emit_signal(bus, request.c_str(), "org.freedesktop.portal.Request", "Response",
                         "ua{sv}", code, 0);
    else
      sd_bus_emit_signal(bus, request.c_str(), "org.freedesktop.portal.Request", "Response",
                         "ua{sv}", code, 1, "session_handle", "s", session.c_str());
  }
  // The request and session paths are built from the caller's name and the two tokens it sent in
  // its options. The session is always granted with code 0.
  static int createsession(sd_bus_message* m, void* self, sd_bus_error*) {
    const auto options = readstrings(m);
    const std::string who = caller(m);
    const std::string request =
        std::string(portalpath) + "/request/" + who + "/" + options.at("handle_token");
    const std::string session =
        std::string(portalpath) + "/session/" + who + "/" + options.at("session_handle_token");
    static_cast<fakeportal*>(self)->sessions_.push_back(session);
    respond(m, request, 0, session);
    return 1;
  }
  static int bindshortcuts(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<fakeportal*>(data);
    const char* session = nullptr;
    sd_bus_message_read(m, "o", &session);
    std::vector<binding> bound;
    // Each shortcut is a struct of its id and an options dictionary, of which only
    // preferred_trigger is kept; a shortcut without one records an empty trigger.
    sd_bus_message_enter_container(m, 'a', "(sa{sv})");
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
      const char* id = nullptr;
      sd_bus_message_read(m, "s", &id);
      const auto info = readstrings(m);
      bound.push_back(
          {session, id, info.contains("preferred_trigger") ? info.at("preferred_trigger") : ""});
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    const char* parent = nullptr;
    sd_bus_message_read(m, "s", &parent);
    const auto options = readstrings(m);
    {
      std::lock_guard lock(self->mutex_);
      // Only a granted bind is recorded, so a cancelled one leaves bindings() unchanged.
      if (self->bindresponse_ == 0)
        self->bindings_.insert(self->bindings_.end(), bound.begin(), bound.end());
    }
    // No session handle goes back here because the session named in the call already exists.
    respond(m, std::string(portalpath) + "/request/" + caller(m) + "/" + options.at("handle_token"),
            self->bindresponse_, "");
    return 1;
  }
  static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
    return sd_bus_message_append(reply, "u", std::uint32_t{1});
  }
  // Registered as a fallback for every path under the session prefix. Any call other than Close
  // returns 0, so sd-bus treats it as not handled here.
  static int closed(sd_bus_message* m, void* data, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.portal.Session", "Close")) return 0;
    auto* self = static_cast<fakeportal*>(data);
    {
      std::lock_guard lock(self->mutex_);
      self->closed_.push_back(sd_bus_message_get_path(m));
    }
    sd_bus_reply_method_return(m, "");
    return 1;
  }

  // version is a constant property of 1, and Activated is declared so the thread can emit it on
  // this object.
  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("CreateSession", "a{sv}", "o", createsession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", bindshortcuts,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  // 0 grants every bind; any other value is sent as the Response code, and the bind is not
  // recorded.
  std::uint32_t bindresponse_;
  bool ready_ = false;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> sessions_;  // portal thread only
  std::vector<binding> bindings_;
  std::vector<std::string> closed_;
  std::vector<std::pair<std::string, std::string>> activations_;
  std::thread thread_;
};

// With WAYLAND_DISPLAY set, the platform's keys turn out to be the portal backend behind the
// first-use wrapper. The bus address names a socket that does not exist.
TEST(portalhotkeys, NoSessionBusMeansNoHotkeyOnWayland) {
  tempdir dir;
  envvar wayland("WAYLAND_DISPLAY", "wayland-quorvin-test");
  const std::string nothing = "unix:path=" + (dir.path() / "no-bus").string();
  envvar address("DBUS_SESSION_BUS_ADDRESS", nothing.c_str());
  virtualloop loop;
  const auto machine = makeplatform("linux", "", loop);
  // The portal is asked at the first grab, not at start.
  auto* keys = dynamic_cast<firstusehotkeys*>(machine->keys.get());
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->made(), nullptr);
  EXPECT_EQ(keys->grab(1, hotkeykey::f6), hotkeygrab::unsupported);
  // The grab made the portal backend even though it could reach no bus.
  EXPECT_NE(dynamic_cast<portalhotkeys*>(keys->made()), nullptr);
  keys->release(1);
}

TEST(portalhotkeys, ABusThatNeverAnswersIsGivenUp) {
  // A socket that takes the connection and never says a word.
  tempdir dir;
  const auto path = dir.path() / "silent";
  // The listener's backlog takes the connection, but nothing ever reads or replies, so the backend
  // must give up on its own.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const std::string silent = "unix:path=" + path.string();
  envvar address("DBUS_SESSION_BUS_ADDRESS", silent.c_str());
  virtualloop loop;
  {
    // keys is destroyed inside this block, before the listener is closed.
    portalhotkeys keys(loop);
    EXPECT_EQ(keys.version(), 0u);
    EXPECT_EQ(keys.grab(1, hotkeykey::f6), hotkeygrab::unsupported);
  }
  close(listener);
}

class portaltest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0 && access("/bin/dbus-daemon", X_OK) != 0)
      GTEST_SKIP() << "dbus-daemon is not installed";
    // Each test gets its own private daemon, and the session bus address points at it only for as
    // long as the address member lives.
    bus = std::make_unique<privatebus>();
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    address = std::make_unique<envvar>("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
  }
  void TearDown() override {
    // Torn down in order of dependence: the backend first, then the portal it talks to, the
    // address variable, and last the daemon they both connect to.
    keys.reset();
    portal.reset();
    address.reset();
    bus.reset();
  }
  void start(std::uint32_t bindresponse) {
    // The portal takes its name on the bus before the backend is built, so the backend finds it
    // from its first call.
    portal = std::make_unique<fakeportal>(bus->address(), bindresponse);
    ASSERT_TRUE(portal->ready());
    keys = std::make_unique<portalhotkeys>(loop);
    keys->onpress([this](int id) { presses.push_back(id); });
  }
  fakeportal::binding boundas(int index) {
    const auto all = portal->bindings();
    // An index beyond the recorded bindings gives an empty binding, whose session and shortcut
    // match nothing.
    return index < static_cast<int>(all.size()) ? all[index] : fakeportal::binding{};
  }
  // Activates `session`'s shortcut, then the marker's, and gives the presses that came
  // before the marker's: the bus keeps one sender's signals in order.
  std::vector<int> pressesof(const fakeportal::binding& b, const fakeportal::binding& marker) {
    presses.clear();
    portal->activate(b.session, b.shortcut);
    portal->activate(marker.session, marker.shortcut);
    // Waits up to 20 s for the marker's press, pumping the loop the backend was given, with a
    // short sleep between turns.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::ranges::find(presses, markerid) == presses.end() &&
           std::chrono::steady_clock::now() < until) {
      loop.processevents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto at = std::ranges::find(presses, markerid);
    EXPECT_NE(at, presses.end()) << "the marker's activation never arrived";
    // Only the presses before the marker's are returned, so nothing that arrives after it counts.
    return {presses.begin(), at};
  }

  static constexpr int markerid = 99;
  virtualloop loop;
  std::unique_ptr<privatebus> bus;
  std::unique_ptr<envvar> address;
  std::unique_ptr<fakeportal> portal;
  std::unique_ptr<portalhotkeys> keys;
  std::vector<int> presses;
};

TEST_F(portaltest, ABusWithoutThePortalMeansNoHotkey) {
  // No fakeportal is started, so nothing on this bus holds the portal's name.
  portalhotkeys none(loop);
  EXPECT_EQ(none.version(), 0u);
  EXPECT_EQ(none.grab(1, hotkeykey::f6), hotkeygrab::unsupported);
}

TEST_F(portaltest, TheKeyIsOfferedAsTheTriggerAndItsActivationsArrive) {
  start(0);
  EXPECT_EQ(keys->version(), 1u);
  // The marker is grabbed first, so it is binding 0 and the F6 key is binding 1.
  ASSERT_EQ(keys->grab(markerid, hotkeykey::f12), hotkeygrab::registered);
  ASSERT_EQ(keys->grab(1, hotkeykey::f6), hotkeygrab::registered);
  const auto marker = boundas(0);
  const auto f6 = boundas(1);
  EXPECT_EQ(marker.trigger, "F12");
  EXPECT_EQ(f6.trigger, "F6");
  // Each grab opens a session of its own, even on the same backend.
  EXPECT_NE(f6.session, marker.session);
  EXPECT_EQ(pressesof(f6, marker), std::vector<int>{1});

  // A shortcut of a session that is not ours, or not bound, does nothing.
  EXPECT_EQ(pressesof({f6.session, "other", ""}, marker), std::vector<int>{});

  keys->release(1);
  // Release closes exactly the released key's session, and activations of that session then give
  // no press.
  EXPECT_EQ(portal->closedsessions(), std::vector<std::string>{f6.session});
  EXPECT_EQ(pressesof(f6, marker), std::vector<int>{});
}

TEST_F(portaltest, AGrabUnderTheSameIdClosesTheOldSession) {
  start(0);
  ASSERT_EQ(keys->grab(markerid, hotkeykey::f12), hotkeygrab::registered);
  ASSERT_EQ(keys->grab(1, hotkeykey::f6), hotkeygrab::registered);
  // Grabbing id 1 again with another key closes the F6 session, and only the Home session still
  // delivers presses.
  ASSERT_EQ(keys->grab(1, hotkeykey::home), hotkeygrab::registered);
  const auto marker = boundas(0);
  const auto f6 = boundas(1);
  const auto home = boundas(2);
  EXPECT_EQ(home.trigger, "Home");
  EXPECT_EQ(portal->closedsessions(), std::vector<std::string>{f6.session});
  EXPECT_EQ(pressesof(f6, marker), std::vector<int>{});
  EXPECT_EQ(pressesof(home, marker), std::vector<int>{1});
}

TEST_F(portaltest, EachKeyIsOfferedByItsShortcutName) {
  start(0);
  const std::vector<std::pair<hotkeykey, std::string>> triggers{
      {hotkeykey::f6, "F6"},   {hotkeykey::f7, "F7"},     {hotkeykey::f8, "F8"},
      {hotkeykey::f9, "F9"},   {hotkeykey::f10, "F10"},   {hotkeykey::f11, "F11"},
      {hotkeykey::f12, "F12"}, {hotkeykey::home, "Home"}, {hotkeykey::end, "End"}};
  // Every grab reuses id 1, so each one closes the previous session, while granted bindings build
  // up so that the i-th grab is binding i.
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    ASSERT_EQ(keys->grab(1, triggers[i].first), hotkeygrab::registered);
    EXPECT_EQ(boundas(static_cast<int>(i)).trigger, triggers[i].second);
  }
}

TEST_F(portaltest, ABindTheUserCancelsFailsAndClosesItsSession) {
  start(1);
  // The portal answers the bind with code 1, so the grab fails and the session it opened is closed
  // once. Releasing the id afterwards closes nothing more.
  EXPECT_EQ(keys->grab(1, hotkeykey::f6), hotkeygrab::failed);
  EXPECT_EQ(portal->closedsessions().size(), 1u);
  keys->release(1);
  EXPECT_EQ(portal->closedsessions().size(), 1u);
}

}  // namespace
}  // namespace quorvin
