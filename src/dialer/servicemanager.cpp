/*
 * Keeps two handles, one for the service control manager and one for a single service opened
 * through it, and closes each through the given service control before replacing it. Connect drops
 * both handles before it opens a new manager. OpenServiceConnection needs an open manager and
 * replaces only the service handle.
 */
#include "dialer/servicemanager.h"

#include "support/swallow.h"

namespace quorvin {

TServiceManager::~TServiceManager() {
  release(service_);
  release(manager_);
}

void TServiceManager::release(servicehandle& h) {
  // An error while closing is swallowed so that teardown goes on, and the handle is zeroed either
  // way.
  if (h != 0) swallow([&] { control_.closehandle(h); });
  h = 0;
}

bool TServiceManager::Connect(const std::string& machinename, const std::string& databasename,
                              std::uint32_t access) {
  release(service_);
  release(manager_);
  manager_ = control_.openmanager(machinename, databasename, access);
  return manager_ != 0;
}

bool TServiceManager::OpenServiceConnection(const std::string& name) {
  release(service_);
  if (manager_ == 0) return false;
  service_ = control_.openservice(manager_, name, serviceallaccess);
  return service_ != 0;
}

bool TServiceManager::StartService() {
  return service_ != 0 && control_.startservice(service_);
}

}  // namespace quorvin
