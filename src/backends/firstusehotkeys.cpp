#include "backends/firstusehotkeys.h"

#include <utility>

namespace quorvin {

hotkeygrab firstusehotkeys::grab(int id, hotkeykey key) {
  if (!std::exchange(tried_, true)) {
    inner_ = make_();
    if (inner_ && pressed_) inner_->onpress(pressed_);
  }
  if (!inner_) return hotkeygrab::unsupported;
  return inner_->grab(id, key);
}

void firstusehotkeys::release(int id) {
  // Nothing was grabbed before the backend was made.
  if (inner_) inner_->release(id);
}

void firstusehotkeys::onpress(std::function<void(int)> pressed) {
  pressed_ = std::move(pressed);
  if (inner_) inner_->onpress(pressed_);
}

}  // namespace quorvin
