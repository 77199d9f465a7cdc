#pragma once

#include <cstdint>
#include <string>

namespace quorvin {

// A handle of the service control layer; 0 is no handle.
using servicehandle = std::uint64_t;

// Full access to the service control manager and to a service.
inline constexpr std::uint32_t scmanagerallaccess = 0xF003F;
inline constexpr std::uint32_t serviceallaccess = 0xF01FF;

// The machine's service control: the manager, its services and their start. Handles
// are the caller's to close.
class servicecontrol {
 public:
  virtual ~servicecontrol() = default;

  // The manager of `machine` (empty: this one) and `database` (empty: the active one);
  // 0 when it cannot be opened.
  virtual servicehandle openmanager(const std::string& machine, const std::string& database,
                                    std::uint32_t access) = 0;
  // Service `name` under `manager`; 0 when it cannot be opened.
  virtual servicehandle openservice(servicehandle manager, const std::string& name,
                                    std::uint32_t access) = 0;
  // Asks the manager to start `service` without arguments; false when refused.
  virtual bool startservice(servicehandle service) = 0;
  virtual void closehandle(servicehandle h) = 0;
};

}  // namespace quorvin
