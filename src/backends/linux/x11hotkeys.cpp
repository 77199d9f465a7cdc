/*
 * Grabs each hotkey on the X server's root window with passive key grabs, one per key code and
 * lock-modifier combination, and reports presses on the interface thread. grab records the id in
 * the shared map before asking the server, checks every grab's reply, and undoes the whole set on
 * any error; release drops the record first, then ungrabs. A reader thread drains the connection's
 * events, matches each press's key code against the held records, and posts the id to the loop,
 * where the record is checked again before the callback runs. A pipe wakes the reader after grab
 * or release and at teardown.
 */
#include "backends/linux/x11hotkeys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace quorvin {

namespace {

constexpr std::uint32_t numlocksym = 0xff7f;
constexpr std::uint32_t scrolllocksym = 0xff14;
constexpr std::uint8_t badaccess = 10;  // the grab is held by another client

// Only the keys listed here have a sym; 0 is reached only for a value outside them.
std::uint32_t keysymof(hotkeykey key) {
  switch (key) {
    case hotkeykey::f6:
      return 0xffc3;
    case hotkeykey::f7:
      return 0xffc4;
    case hotkeykey::f8:
      return 0xffc5;
    case hotkeykey::f9:
      return 0xffc6;
    case hotkeykey::f10:
      return 0xffc7;
    case hotkeykey::f11:
      return 0xffc8;
    case hotkeykey::f12:
      return 0xffc9;
    case hotkeykey::home:
      return 0xff50;
    case hotkeykey::end:
      return 0xff57;
  }
  return 0;
}

// The server's key map: the key syms of each key code.
struct keymap {
  std::uint8_t first = 0;
  int persym = 0;
  std::vector<std::uint32_t> syms;

  // The row of `code` starts at (code - first) * persym; with first 8 and persym 4, code 10 looks
  // at syms[8..11]. Only the first column, the sym with no modifier, counts unless `anycolumn`,
  // which lockcombinations asks for. A code below `first`, an empty map or a row past the end
  // gives false.
  bool gives(std::uint8_t code, std::uint32_t sym, bool anycolumn) const {
    if (code < first || persym == 0) return false;
    const std::size_t at = static_cast<std::size_t>(code - first) * persym;
    if (at >= syms.size()) return false;
    const int columns = anycolumn ? persym : 1;
    for (int c = 0; c < columns; ++c)
      if (syms[at + c] == sym) return true;
    return false;
  }
};

// Fetches every key code's syms in one round trip; nullopt when the reply fails. The reply belongs
// to the caller under xcb, so it is freed once its syms are copied out.
std::optional<keymap> readkeymap(xcb_connection_t* conn) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  const std::uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* reply = xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, first, static_cast<std::uint8_t>(count)), nullptr);
  if (reply == nullptr) return std::nullopt;
  keymap map;
  map.first = first;
  map.persym = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  map.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
  std::free(reply);
  return map;
}

}  // namespace

// What the reader thread and posted presses share with the interface thread.
struct x11hotkeys::shared {
  // Held through a shared_ptr so a press already posted to the loop can still reach it after the
  // object is gone; `alive` then tells that task to do nothing.
  std::mutex mutex;
  std::map<int, grabbed> held;       // under `mutex`
  std::function<void(int)> pressed;  // interface thread only
  bool alive = true;                 // interface thread only
};

// Any failing step leaves no reader thread, which connected() checks, so every grab then answers
// failed. xcb_connect hands back a connection object even on failure, hence the error test rather
// than a null test.
x11hotkeys::x11hotkeys(eventloop& loop, const std::string& display)
    : loop_(loop), shared_(std::make_shared<shared>()) {
  int screen = 0;
  conn_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
  if (xcb_connection_has_error(conn_)) return;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  // A screen number beyond the roots list leaves root_ at zero.
  for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return;
  root_ = it.data->root;
  // Non-blocking, so wake never stalls and the reader's drain ends once the pipe is empty.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
    return;
  }
  reader_ = std::thread([this] { readloop(); });
}

// The reader is stopped and joined before the shared state is touched, so `alive` and `pressed`
// are written with no reader running.
x11hotkeys::~x11hotkeys() {
  stopping_ = true;
  if (reader_.joinable()) {
    wake();
    reader_.join();
  }
  shared_->alive = false;
  shared_->pressed = nullptr;
  // Closing the connection drops every grab it holds.
  if (conn_ != nullptr) xcb_disconnect(conn_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

bool x11hotkeys::connected() const {
  return conn_ != nullptr && xcb_connection_has_error(conn_) == 0 && root_ != 0 &&
         reader_.joinable();
}

void x11hotkeys::onpress(std::function<void(int)> pressed) {
  shared_->pressed = std::move(pressed);
}

void x11hotkeys::wake() {
  if (wake_[1] < 0) return;
  const char byte = 1;
  // A full pipe already wakes the reader.
  [[maybe_unused]] const auto n = write(wake_[1], &byte, 1);
}

// The map is read afresh at each call, so a remapped keyboard is seen at the next grab.
std::vector<std::uint8_t> x11hotkeys::keycodesof(std::uint32_t keysym) {
  std::vector<std::uint8_t> codes;
  const auto map = readkeymap(conn_);
  if (!map) return codes;
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  for (int code = setup->min_keycode; code <= setup->max_keycode; ++code)
    if (map->gives(static_cast<std::uint8_t>(code), keysym, false))
      codes.push_back(static_cast<std::uint8_t>(code));
  return codes;
}

// With Num Lock on modifier 4 (mask 16) and no Scroll Lock, the result is {0, 2, 16, 18}. If
// either reply fails, only the Caps Lock combinations remain.
std::vector<std::uint16_t> x11hotkeys::lockcombinations() {
  // Num Lock and Scroll Lock sit on whichever modifier the server's map gives them.
  std::uint16_t num = 0;
  std::uint16_t scroll = 0;
  const auto map = readkeymap(conn_);
  auto* reply = xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
  if (reply != nullptr && map) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int per = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod) {
      for (int i = 0; i < per; ++i) {
        const xcb_keycode_t code = codes[mod * per + i];
        if (code == 0) continue;
        if (map->gives(code, numlocksym, true)) num |= static_cast<std::uint16_t>(1u << mod);
        if (map->gives(code, scrolllocksym, true)) scroll |= static_cast<std::uint16_t>(1u << mod);
      }
    }
  }
  std::free(reply);
  // Each lock bit doubles the set, giving every subset; a lock sharing a bit already present adds
  // nothing, as the set drops duplicates.
  std::set<std::uint16_t> masks{0};
  for (std::uint16_t lock : {static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK), num, scroll}) {
    if (lock == 0) continue;
    const std::set<std::uint16_t> before = masks;
    for (std::uint16_t m : before) masks.insert(static_cast<std::uint16_t>(m | lock));
  }
  return {masks.begin(), masks.end()};
}

// Every ungrab is sent before any reply is awaited, so the round trips overlap; errors are
// discarded.
void x11hotkeys::ungrab(const grabbed& g) {
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint8_t code : g.keycodes)
    for (std::uint16_t mask : g.masks)
      cookies.push_back(xcb_ungrab_key_checked(conn_, code, root_, mask));
  for (const auto& cookie : cookies) std::free(xcb_request_check(conn_, cookie));
}

// Releasing first makes a re-grab of the same id replace its old key and keeps that id's own
// record out of the taken check.
hotkeygrab x11hotkeys::grab(int id, hotkeykey key) {
  release(id);
  if (!connected()) return hotkeygrab::failed;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [other, g] : shared_->held)
      if (g.key == key) return hotkeygrab::taken;
  }
  grabbed g{key, keycodesof(keysymof(key)), lockcombinations()};
  if (g.keycodes.empty()) return hotkeygrab::failed;  // the keyboard has no such key

  // Known before the grabs, so no press slips by between grab and record.
  {
    std::lock_guard lock(shared_->mutex);
    shared_->held[id] = g;
  }
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint8_t code : g.keycodes)
    for (std::uint16_t mask : g.masks)
      cookies.push_back(xcb_grab_key_checked(conn_, 0, root_, mask, code, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC));
  // BadAccess on any combination gives taken unless another error already gave failed; any other
  // error gives failed, which wins over taken.
  hotkeygrab result = hotkeygrab::registered;
  for (const auto& cookie : cookies) {
    xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
    if (error == nullptr) continue;
    if (error->error_code == badaccess) {
      if (result == hotkeygrab::registered) result = hotkeygrab::taken;
    } else {
      result = hotkeygrab::failed;
    }
    std::free(error);
  }
  if (xcb_connection_has_error(conn_)) result = hotkeygrab::failed;
  // On any result but registered, every combination is ungrabbed, those the server granted
  // included, so no partial grab stays behind.
  if (result != hotkeygrab::registered) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->held.erase(id);
    }
    // Ungrabbing touches only our own grabs, never the other client's.
    if (!xcb_connection_has_error(conn_)) ungrab(g);
  }
  // Checking the replies may have read events off the socket for the reader.
  wake();
  return result;
}

// The record goes before the ungrab so the reader stops matching its presses at once; an id not
// held does nothing.
void x11hotkeys::release(int id) {
  std::optional<grabbed> g;
  {
    std::lock_guard lock(shared_->mutex);
    const auto it = shared_->held.find(id);
    if (it == shared_->held.end()) return;
    g = std::move(it->second);
    shared_->held.erase(it);
  }
  if (!connected()) return;
  ungrab(*g);
  wake();
}

// Queued events are drained before each poll, since grab's reply checks may have read events into
// xcb's queue, where poll cannot see them. Presses match by key code alone, so every lock
// combination counts. The loop ends when the connection breaks or poll fails for anything but a
// signal.
void x11hotkeys::readloop() {
  pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (!stopping_) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      // The top bit marks an event sent by another client; masking it lets such presses count too.
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        const std::uint8_t code = press->detail;
        std::optional<int> id;
        {
          std::lock_guard lock(shared_->mutex);
          for (const auto& [held, g] : shared_->held)
            if (std::ranges::find(g.keycodes, code) != g.keycodes.end()) id = held;
        }
        if (id) {
          // The task holds the shared state rather than `this`, so it may run after the object is
          // destroyed.
          loop_.post([state = shared_, id = *id, code] {
            if (!state->alive) return;
            {
              // A press still on its way when the key was released is dropped.
              std::lock_guard lock(state->mutex);
              const auto it = state->held.find(id);
              if (it == state->held.end() ||
                  std::ranges::find(it->second.keycodes, code) == it->second.keycodes.end())
                return;
            }
            if (state->pressed) state->pressed(id);
          });
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(conn_)) return;  // the display is gone
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Reading until the pipe is empty lets one wake-up cover any number of wake calls.
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

}  // namespace quorvin
