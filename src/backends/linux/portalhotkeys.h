#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hotkey.h"
#include "support/eventloop.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace quorvin {

// Hotkeys of a Wayland session, where no program may grab keys itself: the desktop
// portal's global shortcuts on the session bus. Each id gets a portal session of its own
// with one shortcut bound, the key offered as its preferred trigger; the desktop may ask
// the user to confirm it or pick another. A desktop whose portal lacks global shortcuts,
// or no session bus at all, answers `unsupported` to every grab. Every bus call and
// every wait for the portal's answer is bounded, so a silent bus cannot hang the caller.
class portalhotkeys : public globalhotkeys {
 public:
  // Connects to the session bus of $DBUS_SESSION_BUS_ADDRESS and asks whether the portal
  // offers global shortcuts, waiting at most `wait` for the answer.
  explicit portalhotkeys(eventloop& loop,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  ~portalhotkeys() override;
  portalhotkeys(const portalhotkeys&) = delete;
  portalhotkeys& operator=(const portalhotkeys&) = delete;

  // Waits up to `bindwait` for the desktop's answer, which may include the user's.
  hotkeygrab grab(int id, hotkeykey key) override;
  void release(int id) override;
  void onpress(std::function<void(int)> pressed) override;

  // The version of the portal's global shortcuts interface; 0 when it is not offered.
  std::uint32_t version() const { return version_; }

  // How long a grab waits for the desktop to confirm the shortcut.
  std::chrono::milliseconds bindwait{30000};

 private:
  struct shared;
  struct answer;

  void busloop();
  void wakebus();
  // Calls `m` and waits for its reply until `until`; null on error or time-out.
  sd_bus_message* callwithin(sd_bus_message* m, std::chrono::steady_clock::time_point until);
  // Pumps the bus until `done` or `until`.
  bool pumpuntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point until);
  // A portal request: calls `m`, whose answer comes as a Response signal on the request
  // path named by `token`; gives the response code (-1 on no answer) and keeps the
  // results in `results` (owned by the caller, may be null).
  int request(sd_bus_message* m, const std::string& token,
              std::chrono::steady_clock::time_point until, sd_bus_message** results);
  void closesession(const std::string& handle);
  std::string newtoken();

  eventloop& loop_;
  std::chrono::milliseconds wait_;
  sd_bus* bus_ = nullptr;
  std::uint32_t version_ = 0;
  std::uint64_t tokens_ = 0;
  sd_bus_slot* activated_ = nullptr;
  std::recursive_mutex busmutex_;  // every use of bus_
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::shared_ptr<shared> shared_;
  std::thread reader_;
};

}  // namespace quorvin
