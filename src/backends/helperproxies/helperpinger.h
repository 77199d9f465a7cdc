#pragma once

#include <memory>
#include <string>

#include "helperlink/helperprotocol.h"
#include "platform/pinger.h"

namespace quorvin {

// The numeric IPv4 text of `host`, resolving a name; empty when it has no IPv4 address.
// The helper takes numeric addresses only.
std::string numerichost(const std::string& host);

// ICMP echo sent by `quorvin-helper`, for a user who may not open an ICMP socket. Host
// names are resolved here; the helper is given the numeric address. Each echo uses a
// connection of its own, so many threads may ask at once.
class helperpinger : public pinger {
 public:
  explicit helperpinger(std::string socketpath = defaulthelpersocket);

  echoresult echo(const echorequest& request) override;
  // Why the helper cannot be asked, in plain words; empty when it answers.
  std::string unavailable() const override;

 private:
  std::string path_;
};

// Echo for a process that may not open an ICMP socket itself: every request goes to the
// helper. While the helper cannot be asked either, `unavailable` gives the reason this
// process has no socket, which is what the user can change.
class helperechofallback : public pinger {
 public:
  helperechofallback(std::unique_ptr<pinger> direct, std::string socketpath)
      : direct_(std::move(direct)), helper_(std::move(socketpath)) {}

  echoresult echo(const echorequest& request) override { return helper_.echo(request); }
  std::string unavailable() const override {
    return helper_.unavailable().empty() ? std::string() : direct_->unavailable();
  }

 private:
  std::unique_ptr<pinger> direct_;
  helperpinger helper_;
};

}  // namespace quorvin
