/*
 * Tracks service state and handles in memory. openmanager gives a manager handle, openservice
 * needs one to give a service handle, and startservice needs a service handle and logs each start
 * it reaches. closehandle forgets a handle.
 */
#include "backends/sim/simservices.h"

#include "support/ini.h"

namespace quorvin {

std::vector<simservice> defaultsimservices() {
  return {
      {"AudioSrv", true},          {"CryptSvc", true}, {"RasMan", false}, {"Dhcp", true},
      {"lanmanworkstation", true}, {"netman", false},  {"Spooler", true}, {"W32Time", false},
  };
}

simservices::simservices(std::vector<simservice> installed) : installed_(std::move(installed)) {}

simservice* simservices::find(const std::string& name) {
  for (auto& s : installed_) {
    // Names match without regard to case.
    if (sametext_nocase(s.name, name)) return &s;
  }
  return nullptr;
}

const simservice* simservices::find(const std::string& name) const {
  return const_cast<simservices*>(this)->find(name);
}

servicehandle simservices::openmanager(const std::string& machine, const std::string&,
                                       std::uint32_t) {
  // Only this machine's manager is reachable.
  if (!machine.empty()) return 0;
  // Handles count up from 0x100 and are never reused, even after closehandle.
  const servicehandle h = next_++;
  handles_[h] = "";
  return h;
}

servicehandle simservices::openservice(servicehandle manager, const std::string& name,
                                       std::uint32_t) {
  auto m = handles_.find(manager);
  // A service handle passed as the manager is refused, since only manager handles map to an empty
  // name.
  if (m == handles_.end() || !m->second.empty() || find(name) == nullptr) return 0;
  const servicehandle h = next_++;
  // Stores the installed spelling, so later lookups use it whatever case was asked for.
  handles_[h] = find(name)->name;
  return h;
}

bool simservices::startservice(servicehandle service) {
  auto h = handles_.find(service);
  // An unknown handle or a manager handle fails without being logged.
  if (h == handles_.end() || h->second.empty()) return false;
  simservice* s = find(h->second);
  const bool accepted = s != nullptr && !s->running;
  if (accepted) s->running = true;
  requests_.push_back({h->second, accepted});
  return accepted;
}

void simservices::closehandle(servicehandle h) {
  handles_.erase(h);
}

bool simservices::running(const std::string& name) const {
  const simservice* s = find(name);
  return s != nullptr && s->running;
}

}  // namespace quorvin
