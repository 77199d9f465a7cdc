#pragma once

#include <memory>

#include "platform/routetable.h"

namespace quorvin {

// Writes through the helper, which keeps the rows a user writes and lists them among the
// main table's; reads the kernel's main table directly when the helper cannot answer, as
// anyone may, so the local gateway is known without it.
class splitroutetable : public routetable {
 public:
  splitroutetable(std::unique_ptr<routetable> reader, std::unique_ptr<routetable> writer)
      : reader_(std::move(reader)), writer_(std::move(writer)) {}

  std::optional<std::vector<ipforwardrow>> forwardtable() override {
    if (auto rows = writer_->forwardtable()) return rows;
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
