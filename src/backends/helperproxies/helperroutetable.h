#pragma once

#include <string>

#include "helperlink/helperprotocol.h"
#include "platform/routetable.h"

namespace quorvin {

// The forward table and ARP cache of the machine `quorvin-helper` runs on, read and
// written through it, for a client without the right to change routes. Results are errno
// values as the helper's table gives them; when the helper cannot be reached every row
// not yet answered gets the errno value of that failure, and EINVAL when it refuses a row.
class helperroutetable : public routetable {
 public:
  explicit helperroutetable(std::string socketpath = defaulthelpersocket);

  std::optional<std::vector<ipforwardrow>> forwardtable() override;
  std::optional<std::vector<ipnetrow>> arpcache() override;
  std::vector<int> createroutes(std::span<const ipforwardrow> rows) override;
  std::vector<int> deleteroutes(std::span<const ipforwardrow> rows) override;

 private:
  std::vector<int> write(std::span<const ipforwardrow> rows, const std::string& verb);
  std::string path_;
};

}  // namespace quorvin
