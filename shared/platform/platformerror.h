#pragma once

#include <stdexcept>

namespace quorvin {

// Thrown when a backend is asked for that this build or this machine cannot give.
class platformerror : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvin
