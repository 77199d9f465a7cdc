#pragma once

#include <memory>

#include "platform/routetable.h"

namespace quorvin {

// Reads the tables from one source and writes routes through another: on Linux any user
// may read the kernel's tables, but only the helper may change them.
class splitroutetable : public routetable {
 public:
  splitroutetable(std::unique_ptr<routetable> reader, std::unique_ptr<routetable> writer)
      : reader_(std::move(reader)), writer_(std::move(writer)) {}

  std::optional<std::vector<ipforwardrow>> forwardtable() override {
    return reader_->forwardtable();
  }
  std::optional<std::vector<ipnetrow>> arpcache() override { return reader_->arpcache(); }
  std::vector<int> createroutes(std::span<const ipforwardrow> rows) override {
    return writer_->createroutes(rows);
  }
  std::vector<int> deleteroutes(std::span<const ipforwardrow> rows) override {
    return writer_->deleteroutes(rows);
  }

 private:
  std::unique_ptr<routetable> reader_;
  std::unique_ptr<routetable> writer_;
};

}  // namespace quorvin
