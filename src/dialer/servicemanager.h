#pragma once

#include <string>

#include "platform/services.h"

namespace quorvin {

// The service control class: a connection to the service control manager and the
// service opened last. Both handles are closed when it goes.
class TServiceManager {
 public:
  explicit TServiceManager(servicecontrol& control) : control_(control) {}
  ~TServiceManager();
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  // Opens the manager of `machinename` (empty: this machine); true on success.
  bool Connect(const std::string& machinename = "", const std::string& databasename = "",
               std::uint32_t access = scmanagerallaccess);
  // Opens service `name` with full access in place of the one opened before; true on
  // success.
  bool OpenServiceConnection(const std::string& name);
  // Asks the manager to start the service opened last; true on success.
  bool StartService();

  servicehandle ServiceControlManager() const { return manager_; }
  servicehandle ServiceHandle() const { return service_; }

 private:
  void release(servicehandle& h);

  servicecontrol& control_;
  servicehandle manager_ = 0;
  servicehandle service_ = 0;
};

}  // namespace quorvin
