#pragma once

#include <functional>
#include <memory>

#include "platform/hotkey.h"

namespace quorvin {

// Global hotkeys whose backend is made at the first grab, not at start: a key grab
// connects to the X server and starts a reader thread, and the portal may wait seconds
// for the session bus, while most runs never turn the hotkey on.
class firstusehotkeys : public globalhotkeys {
 public:
  using factory = std::function<std::unique_ptr<globalhotkeys>()>;
  explicit firstusehotkeys(factory make) : make_(std::move(make)) {}

  hotkeygrab grab(int id, hotkeykey key) override;
  void release(int id) override;
  void onpress(std::function<void(int)> pressed) override;

  // The backend, once a grab has made it; null before, or when the factory made none.
  globalhotkeys* made() const { return inner_.get(); }

 private:
  factory make_;
  bool tried_ = false;
  std::unique_ptr<globalhotkeys> inner_;
  std::function<void(int)> pressed_;
};

}  // namespace quorvin
