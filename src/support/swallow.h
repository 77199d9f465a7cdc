#pragma once

#include <exception>
#include <utility>

namespace quorvin {

// Runs one step whose errors the flow deliberately ignores, so that the caller goes on.
// Returns false when the step raised. Used at the step, never around a whole handler.
template <class F>
bool swallow(F&& step) noexcept {
  try {
    std::forward<F>(step)();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace quorvin
