#pragma once

#include <memory>
#include <string>
#include <vector>

#include "helperlink/helperprotocol.h"
#include "platform/resolver.h"

namespace quorvin {

// The system resolver's per-link servers set by `quorvin-helper`, which may change them
// without asking the desktop for a password. While the helper cannot be reached, calls go
// to `direct` (the resolver asked as this user), so a user without the helper can still
// be asked by polkit.
class helperresolver : public resolver {
 public:
  helperresolver(std::unique_ptr<resolver> direct, std::string socketpath = defaulthelpersocket);
  ~helperresolver() override;

  std::string unavailable() override;
  void setlinkdns(const std::string& link, const std::vector<std::string>& servers) override;
  void revertlink(const std::string& link) override;

 private:
  std::unique_ptr<resolver> direct_;
  std::string path_;
};

}  // namespace quorvin
