#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/resolver.h"

namespace quorvin {

// The simulated machine's resolver: it keeps what it was told, and can be made to be
// absent or to refuse.
class simresolver : public resolver {
 public:
  struct call {
    std::string link;
    std::optional<std::vector<std::string>> servers;  // none: reverted
    bool operator==(const call&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const call& c) {
      out << c.link << ":";
      if (!c.servers) return out << " reverted";
      for (const auto& s : *c.servers) out << " " << s;
      return out;
    }
  };

  std::string unavailable() override { return absent; }
  void setlinkdns(const std::string& link, const std::vector<std::string>& servers) override;
  void revertlink(const std::string& link) override;

  std::vector<call> calls;  // every accepted call, in order
  std::string absent;       // non-empty: the service does not run, for this reason
  std::string refusal;      // non-empty: every call is refused with this text
};

}  // namespace quorvin
