/*
 * Registers global hotkeys through the desktop portal's GlobalShortcuts interface on the user's
 * D-Bus bus, using sd-bus. The constructor reads the portal's interface version, subscribes to
 * Activated signals and starts a reader thread that pumps the bus. Each grab creates a portal
 * session, records the hotkey id against that session and shortcut name in shared state, then
 * binds the shortcut; release and destruction close the session. Bus use from the reader thread
 * and from calls goes through busmutex_, and a pipe wakes the reader so it polls again. Activated
 * signals are matched to ids under shared::mutex and delivered to the onpress callback as tasks
 * posted to the event loop.
 */
#include "backends/linux/portalhotkeys.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace quorvin {

namespace {

constexpr const char* portalname = "org.freedesktop.portal.Desktop";
constexpr const char* portalpath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsiface = "org.freedesktop.portal.GlobalShortcuts";

using clock = std::chrono::steady_clock;

// Never returns less than 1 µs, because sd_bus_call_async reads a timeout of 0 as its default
// timeout rather than as already expired.
std::uint64_t usecleft(clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - clock::now());
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 1;
}

// The trigger as the desktops' shortcut syntax spells the key.
const char* triggerof(hotkeykey key) {
  // Values outside the listed keys give an empty trigger.
  switch (key) {
    case hotkeykey::f6:
      return "F6";
    case hotkeykey::f7:
      return "F7";
    case hotkeykey::f8:
      return "F8";
    case hotkeykey::f9:
      return "F9";
    case hotkeykey::f10:
      return "F10";
    case hotkeykey::f11:
      return "F11";
    case hotkeykey::f12:
      return "F12";
    case hotkeykey::home:
      return "Home";
    case hotkeykey::end:
      return "End";
  }
  return "";
}

// The string or object path under `key` in an a{sv} the message stands at.
std::optional<std::string> readpath(sd_bus_message* m, const std::string& key) {
  std::optional<std::string> found;
  // Returns nullopt when the message does not stand at an a{sv} or the key is absent. If a key
  // repeats, its last string or path value wins.
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return found;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    char type = 0;
    const char* contents = nullptr;
    // A read failure ends the walk, but the array is still exited below.
    if (sd_bus_message_read(m, "s", &name) < 0) break;
    if (name == key && sd_bus_message_peek_type(m, &type, &contents) > 0 && contents != nullptr &&
        (contents == std::string("s") || contents == std::string("o")) &&
        sd_bus_message_enter_container(m, 'v', contents) > 0) {
      const char* value = nullptr;
      if (sd_bus_message_read_basic(m, contents[0], &value) > 0 && value != nullptr) found = value;
      sd_bus_message_exit_container(m);
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return found;
}

}  // namespace

// Posted press tasks hold this by shared_ptr, so a task run after destruction finds alive false
// instead of touching the freed object.
struct portalhotkeys::shared {
  struct bound {
    std::string session;
    std::string shortcut;
  };
  std::mutex mutex;
  // Maps hotkey id to the portal session path and the shortcut name bound in it.
  std::map<int, bound> held;         // under `mutex`
  std::function<void(int)> pressed;  // interface thread only
  bool alive = true;                 // interface thread only
  eventloop* loop = nullptr;
};

// What a pending call or request came to.
struct portalhotkeys::answer {
  bool done = false;
  sd_bus_message* message = nullptr;  // owned

  ~answer() { sd_bus_message_unref(message); }
  // The sd-bus callback, with the answer as userdata. Only the first message is kept, and done is
  // set even when the message is not kept.
  static int take(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* a = static_cast<answer*>(self);
    if (!a->done) a->message = sd_bus_message_ref(m);
    a->done = true;
    return 0;
  }
};

portalhotkeys::portalhotkeys(eventloop& loop, std::chrono::milliseconds wait)
    : loop_(loop), wait_(wait), shared_(std::make_shared<shared>()) {
  shared_->loop = &loop;
  // If the bus cannot be opened, bus_ stays null, and grab later reports unsupported.
  if (sd_bus_open_user(&bus_) < 0) {
    bus_ = nullptr;
    return;
  }
  sd_bus_message* get = nullptr;
  // Properties.Get answers with a variant holding a u. If there is no reply within wait_, version_
  // stays 0, which makes the setup below tear everything down.
  if (sd_bus_message_new_method_call(bus_, &get, portalname, portalpath,
                                     "org.freedesktop.DBus.Properties", "Get") >= 0 &&
      sd_bus_message_append(get, "ss", shortcutsiface, "version") >= 0) {
    sd_bus_message* reply = callwithin(get, clock::now() + wait_);
    std::uint32_t v = 0;
    if (reply != nullptr && sd_bus_message_enter_container(reply, 'v', "u") > 0 &&
        sd_bus_message_read(reply, "u", &v) > 0)
      version_ = v;
    sd_bus_message_unref(reply);
  }
  sd_bus_message_unref(get);

  // Runs on whichever thread is pumping the bus at that moment. It hands only the matched id to
  // the event loop.
  const auto activated = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    auto* self = static_cast<portalhotkeys*>(data);
    const char* session = nullptr;
    const char* shortcut = nullptr;
    std::uint64_t stamp = 0;
    if (sd_bus_message_read(m, "ost", &session, &shortcut, &stamp) < 0) return 0;
    std::optional<int> id;
    {
      std::lock_guard lock(self->shared_->mutex);
      // There is no break, so if several entries match, the highest id wins.
      for (const auto& [held, b] : self->shared_->held)
        if (b.session == session && b.shortcut == shortcut) id = held;
    }
    if (!id) return 0;
    // The task checks that the id is still held under the same session, so a press meant for a
    // released or regrabbed id is dropped.
    self->loop_.post([state = self->shared_, id = *id, s = std::string(session)] {
      if (!state->alive) return;
      {
        // A press still on its way when the shortcut was given up is dropped.
        std::lock_guard lock(state->mutex);
        const auto it = state->held.find(id);
        if (it == state->held.end() || it->second.session != s) return;
      }
      if (state->pressed) state->pressed(id);
    });
    return 0;
  };
  // No version, a failed subscription or a failed pipe leaves version_ 0 and bus_ null, so the
  // object does nothing.
  if (version_ == 0 ||
      sd_bus_match_signal_async(bus_, &activated_, nullptr, portalpath, shortcutsiface, "Activated",
                                activated, nullptr, this) < 0 ||
      pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    version_ = 0;
    sd_bus_slot_unref(activated_);
    activated_ = nullptr;
    sd_bus_close_unref(bus_);
    bus_ = nullptr;
    return;
  }
  // Started last, once the subscription and the wake pipe exist.
  reader_ = std::thread([this] { busloop(); });
}

portalhotkeys::~portalhotkeys() {
  // stopping_ is set before the wake so the reader sees it when poll returns. The join comes
  // before any bus use here, so the two threads never pump at once.
  stopping_ = true;
  if (reader_.joinable()) {
    wakebus();
    reader_.join();
  }
  shared_->alive = false;
  shared_->pressed = nullptr;
  if (bus_ != nullptr) {
    std::map<int, shared::bound> held;
    {
      std::lock_guard lock(shared_->mutex);
      held.swap(shared_->held);
    }
    // held is swapped out under the mutex so the bus calls below run without holding it.
    for (const auto& [id, b] : held) closesession(b.session);
    sd_bus_slot_unref(activated_);
    sd_bus_close_unref(bus_);
  }
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void portalhotkeys::onpress(std::function<void(int)> pressed) {
  shared_->pressed = std::move(pressed);
}

void portalhotkeys::wakebus() {
  if (wake_[1] < 0) return;
  const char byte = 1;
  // If the pipe is full the byte is lost harmlessly, since bytes already pending still wake poll.
  [[maybe_unused]] const auto n = write(wake_[1], &byte, 1);
}

// A positive sd_bus_process result means a message was handled, so it loops without waiting. A
// result of 0 waits on the bus for the time left. Returns false on bus error or deadline, and the
// callers hold busmutex_ throughout.
bool portalhotkeys::pumpuntil(const std::function<bool()>& done, clock::time_point until) {
  while (!done()) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    if (clock::now() >= until) return false;
    if (sd_bus_wait(bus_, usecleft(until)) < 0) return false;
  }
  return true;
}

sd_bus_message* portalhotkeys::callwithin(sd_bus_message* m, clock::time_point until) {
  std::lock_guard lock(busmutex_);
  answer a;
  sd_bus_slot* slot = nullptr;
  // Sends asynchronously and pumps on this thread until the reply or the deadline. Unreffing the
  // slot afterwards stops a late reply from writing into the stack answer. The result is an owned
  // reply, or null on timeout, failure or a D-Bus error reply.
  if (sd_bus_call_async(bus_, &slot, m, answer::take, &a, usecleft(until)) < 0) return nullptr;
  pumpuntil([&] { return a.done; }, until);
  sd_bus_slot_unref(slot);
  if (!a.done || a.message == nullptr || sd_bus_message_is_method_error(a.message, nullptr))
    return nullptr;
  return std::exchange(a.message, nullptr);
}

std::string portalhotkeys::newtoken() {
  // Process id plus a counter, so each request within a run gets a distinct handle token and so a
  // distinct request path.
  return "quorvin" + std::to_string(getpid()) + "_" + std::to_string(++tokens_);
}

// The portal's result arrives as a Response signal on a path predicted from the bus name and the
// token. That match is added before the call is sent, so an early Response is not missed. Returns
// the Response code, with 0 meaning success, or -1. When results is given, it receives a new
// reference the caller must unref, positioned after the code.
int portalhotkeys::request(sd_bus_message* m, const std::string& token, clock::time_point until,
                           sd_bus_message** results) {
  std::lock_guard lock(busmutex_);
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus_, &unique) < 0 || unique == nullptr) return -1;
  // The portal answers on a path made of our bus name and the token.
  std::string sender = unique + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string path = std::string(portalpath) + "/request/" + sender + "/" + token;
  answer response;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal_async(bus_, &slot, nullptr, path.c_str(),
                                "org.freedesktop.portal.Request", "Response", answer::take, nullptr,
                                &response) < 0)
    return -1;
  sd_bus_message* reply = callwithin(m, until);
  int code = -1;
  // The Response is waited for only if the method call itself got a reply.
  if (reply != nullptr && pumpuntil([&] { return response.done; }, until)) {
    std::uint32_t c = 0;
    if (sd_bus_message_read(response.message, "u", &c) > 0) {
      code = static_cast<int>(c);
      if (results != nullptr) *results = sd_bus_message_ref(response.message);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_slot_unref(slot);
  return code;
}

void portalhotkeys::closesession(const std::string& handle) {
  std::lock_guard lock(busmutex_);
  sd_bus_message* m = nullptr;
  // Close is called on the session's own object path; its reply is discarded.
  if (sd_bus_message_new_method_call(bus_, &m, portalname, handle.c_str(),
                                     "org.freedesktop.portal.Session", "Close") >= 0)
    sd_bus_message_unref(callwithin(m, clock::now() + wait_));
  sd_bus_message_unref(m);
}

hotkeygrab portalhotkeys::grab(int id, hotkeykey key) {
  // Any previous grab under this id is released first, so a failure leaves the id unheld.
  release(id);
  if (bus_ == nullptr) return hotkeygrab::unsupported;
  {
    std::lock_guard lock(shared_->mutex);
    // Another id holding the same shortcut name, and so the same key, makes this grab taken.
    for (const auto& [other, b] : shared_->held)
      if (b.shortcut == std::string("changeline-") + triggerof(key)) return hotkeygrab::taken;
  }
  std::lock_guard lock(busmutex_);
  hotkeygrab result = hotkeygrab::failed;
  std::string session;
  const std::string shortcut = std::string("changeline-") + triggerof(key);

  sd_bus_message* create = nullptr;
  sd_bus_message* created = nullptr;
  const std::string createtoken = newtoken();
  const std::string sessiontoken = newtoken();
  if (sd_bus_message_new_method_call(bus_, &create, portalname, portalpath, shortcutsiface,
                                     "CreateSession") >= 0 &&
      sd_bus_message_append(create, "a{sv}", 2, "handle_token", "s", createtoken.c_str(),
                            "session_handle_token", "s", sessiontoken.c_str()) >= 0 &&
      request(create, createtoken, clock::now() + wait_, &created) == 0) {
    // request already read the code. Rewinding and reading it again moves past it to the results
    // dictionary that holds session_handle.
    sd_bus_message_rewind(created, 1);
    std::uint32_t code = 0;
    sd_bus_message_read(created, "u", &code);
    session = readpath(created, "session_handle").value_or("");
  }
  sd_bus_message_unref(created);
  sd_bus_message_unref(create);
  if (session.empty()) return hotkeygrab::failed;

  {
    // Known before the bind, so an activation right after it is not lost.
    std::lock_guard held(shared_->mutex);
    shared_->held[id] = {session, shortcut};
  }
  sd_bus_message* bind = nullptr;
  const std::string bindtoken = newtoken();
  // BindShortcuts takes the session, one (name, options) shortcut, an empty parent window and
  // options carrying the handle token. It waits bindwait instead of wait_.
  if (sd_bus_message_new_method_call(bus_, &bind, portalname, portalpath, shortcutsiface,
                                     "BindShortcuts") >= 0 &&
      sd_bus_message_append(bind, "o", session.c_str()) >= 0 &&
      sd_bus_message_open_container(bind, 'a', "(sa{sv})") >= 0 &&
      sd_bus_message_open_container(bind, 'r', "sa{sv}") >= 0 &&
      sd_bus_message_append(bind, "sa{sv}", shortcut.c_str(), 2, "description", "s",
                            "Change to the next line", "preferred_trigger", "s",
                            triggerof(key)) >= 0 &&
      sd_bus_message_close_container(bind) >= 0 && sd_bus_message_close_container(bind) >= 0 &&
      sd_bus_message_append(bind, "sa{sv}", "", 1, "handle_token", "s", bindtoken.c_str()) >= 0 &&
      request(bind, bindtoken, clock::now() + bindwait, nullptr) == 0)
    result = hotkeygrab::registered;
  sd_bus_message_unref(bind);
  // On any bind failure the held entry is removed and the session closed, so nothing
  // half-registered stays.
  if (result != hotkeygrab::registered) {
    {
      std::lock_guard held(shared_->mutex);
      shared_->held.erase(id);
    }
    closesession(session);
  }
  // Wakes the reader so it recomputes its poll events and timeout, which this thread's bus traffic
  // may have changed.
  wakebus();
  return result;
}

void portalhotkeys::release(int id) {
  std::optional<shared::bound> b;
  {
    std::lock_guard lock(shared_->mutex);
    const auto it = shared_->held.find(id);
    // The entry leaves held before the session closes, so a press arriving in between is dropped
    // by the posted task's check.
    if (it == shared_->held.end()) return;
    b = std::move(it->second);
    shared_->held.erase(it);
  }
  if (bus_ == nullptr) return;
  // Closing the session unbinds its shortcut.
  closesession(b->session);
  wakebus();
}

// Each turn drains pending messages and reads fd, events and timeout under busmutex_, then
// releases it before poll so grab and release can use the bus meanwhile.
void portalhotkeys::busloop() {
  while (!stopping_) {
    pollfd fds[2] = {{-1, 0, 0}, {wake_[0], POLLIN, 0}};
    int timeout = -1;
    {
      std::lock_guard lock(busmutex_);
      int r = 0;
      while ((r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (r < 0) return;  // the bus is gone
      fds[0].fd = sd_bus_get_fd(bus_);
      fds[0].events = static_cast<short>(sd_bus_get_events(bus_));
      std::uint64_t due = 0;
      // The due time is absolute CLOCK_MONOTONIC microseconds. It is rounded up to milliseconds
      // and capped at 60000; for example, due 2500 µs ahead gives (2500 + 999) / 1000 = 3 ms.
      // UINT64_MAX means no deadline, so poll waits indefinitely.
      if (sd_bus_get_timeout(bus_, &due) >= 0 && due != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowus = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        timeout =
            due <= nowus
                ? 0
                : static_cast<int>(std::min<std::uint64_t>((due - nowus + 999) / 1000, 60000));
      }
    }
    // EINTR just starts another turn; any other poll error ends the reader thread.
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      // Every wake byte is drained so the next poll blocks again.
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

}  // namespace quorvin
