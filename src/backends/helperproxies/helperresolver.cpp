#include "backends/helperproxies/helperresolver.h"

#include <chrono>

#include "helperlink/helperclient.h"

namespace quorvin {

namespace {

// The helper's answer, or nothing when it cannot be reached.
std::optional<helperanswer> ask(const std::string& path, const std::string& verb,
                                const helperfields& fields) {
  try {
    helperclient client(path, std::chrono::seconds(10));
    return client.request(verb, fields);
  } catch (const helpererror&) {
    return std::nullopt;
  }
}

std::string joined(const std::vector<std::string>& servers) {
  std::string out;
  for (const auto& s : servers) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

}  // namespace

helperresolver::helperresolver(std::unique_ptr<resolver> direct, std::string socketpath)
    : direct_(std::move(direct)), path_(std::move(socketpath)) {}

helperresolver::~helperresolver() = default;

std::string helperresolver::unavailable() {
  const auto a = ask(path_, "dns-status", {});
  if (!a) return direct_->unavailable();
  return a->ok ? std::string() : a->text;
}

void helperresolver::setlinkdns(const std::string& link, const std::vector<std::string>& servers) {
  const auto a = ask(path_, "dns-set", {{"link", link}, {"servers", joined(servers)}});
  if (!a) return direct_->setlinkdns(link, servers);
  if (!a->ok) throw resolvererror(a->text);
}

void helperresolver::revertlink(const std::string& link) {
  const auto a = ask(path_, "dns-revert", {{"link", link}});
  if (!a) return direct_->revertlink(link);
  if (!a->ok) throw resolvererror(a->text);
}

}  // namespace quorvin
