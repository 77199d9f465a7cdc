#pragma once

#include "platform/services.h"

namespace quorvin {

// This machine has no service control manager of the target system's kind: every
// opening fails, so nothing is ever started.
class linuxservices : public servicecontrol {
 public:
  servicehandle openmanager(const std::string&, const std::string&, std::uint32_t) override {
    return 0;
  }
  servicehandle openservice(servicehandle, const std::string&, std::uint32_t) override { return 0; }
  bool startservice(servicehandle) override { return false; }
  void closehandle(servicehandle) override {}
};

}  // namespace quorvin
