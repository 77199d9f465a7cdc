#pragma once

#include <cstdio>
#include <exception>
#include <string_view>

namespace quorvin {

// Runs a handler that the toolkit calls. An exception must not cross Qt's event
// dispatch (that ends the process), so one that escapes a handler is reported on stderr
// and the window goes on. The logic swallows its own expected errors at each step; what
// arrives here is a fault.
template <class F>
void runguarded(std::string_view where, F&& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvin: error in %.*s: %s\n", static_cast<int>(where.size()),
                 where.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "quorvin: error in %.*s\n", static_cast<int>(where.size()), where.data());
  }
}

}  // namespace quorvin
