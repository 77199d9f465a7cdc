#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/services.h"

namespace quorvin {

// A service of the simulated machine and whether it runs.
struct simservice {
  std::string name;
  bool running = false;
};

// The network and audio services an L2TP connect relies on, with a few others; some
// stopped, as on a machine that has never dialled L2TP.
std::vector<simservice> defaultsimservices();

// The simulated service control manager. A start request succeeds for a stopped service
// and is refused for a running one, as the real manager refuses it. Every request is
// kept so a demo or a test can follow the sequence.
class simservices : public servicecontrol {
 public:
  struct request {
    std::string name;
    bool accepted = false;
    bool operator==(const request&) const = default;
  };

  explicit simservices(std::vector<simservice> installed = defaultsimservices());

  servicehandle openmanager(const std::string& machine, const std::string& database,
                            std::uint32_t access) override;
  servicehandle openservice(servicehandle manager, const std::string& name,
                            std::uint32_t access) override;
  bool startservice(servicehandle service) override;
  void closehandle(servicehandle h) override;

  bool running(const std::string& name) const;
  const std::vector<request>& requests() const { return requests_; }
  // Handles given out and not closed yet.
  std::size_t openhandles() const { return handles_.size(); }

 private:
  simservice* find(const std::string& name);
  const simservice* find(const std::string& name) const;

  std::vector<simservice> installed_;
  // What each handle stands for: empty for the manager, else the service's name.
  std::map<servicehandle, std::string> handles_;
  servicehandle next_ = 0x100;
  std::vector<request> requests_;
};

}  // namespace quorvin
