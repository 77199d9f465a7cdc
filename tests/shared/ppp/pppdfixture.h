#pragma once

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/appfixture.h"
#include "helper/pppdrun.h"
#include "ppp/pppdoptions.h"
#include "testprograms.h"

namespace quorvin::testing {

inline const std::string fakepppd = QUORVIN_FAKEPPPD;
inline const std::string realpppd = "/usr/sbin/pppd";

// The stand-in pppd's record: what it was given, read and took from the secret's pipe.
struct fakerecord {
  std::vector<std::pair<std::string, std::string>> entries;

  std::vector<std::string> all(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : entries)
      if (k == kind) out.push_back(v);
    return out;
  }
  // The one entry of `kind`; "<none>" or "<several>" otherwise.
  std::string one(const std::string& kind) const {
    const auto found = all(kind);
    if (found.empty()) return "<none>";
    if (found.size() > 1) return "<several>";
    return found.front();
  }
};

// Takes in the run's log until the stand-in says it waits for a signal (or has ended).
inline void untilwaiting(pppdrun& run) {
  auto waiting = [&] {
    for (const auto& line : run.log())
      if (line == "fakepppd: waiting") return true;
    return false;
  };
  for (run.poll(); run.running() && !waiting(); run.poll())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

inline fakerecord readrecord(const std::filesystem::path& path) {
  const std::string text = readall(path);
  fakerecord r;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t blank = text.find(' ', at);
    const std::size_t colon = text.find(':', blank);
    if (blank == std::string::npos || colon == std::string::npos) break;
    const std::size_t length = std::stoul(text.substr(blank + 1, colon - blank - 1));
    r.entries.emplace_back(text.substr(at, blank - at), text.substr(colon + 1, length));
    at = colon + 1 + length + 1;
  }
  return r;
}

// Entries as the connect flow writes them: a 128-bit PPTP entry and an ordinary one.
inline rasentry pptpentry(bool encrypted) {
  rasentry e = rasentry::pppdefault();
  e.VpnStrategy = vpnPptpOnly;
  e.PType = typeVNP;
  e.DeviceType = "vpn";
  e.EncryptionType = encrypted ? encrypt128bit : encryptOptional;
  e.set(raseo::previewuserpw | raseo::previewphonenumber, true);
  e.set(raseo::requiredataencryption | raseo::requireencryptedpw | raseo::requiremschap2, true);
  e.set(raseo::requirepap | raseo::requirechap | raseo::requiremschap, !encrypted);
  e.set(raseo::swcompression | raseo::custom, true);
  return e;
}

inline pppdcall loopbackcall(std::string user = "alice", std::string entry = "20240101120000") {
  pppdcall c;
  c.entryname = std::move(entry);
  c.username = std::move(user);
  c.server = "127.0.0.1";
  c.passwordfd = pppdpasswordfd;
  c.logfd = pppdlogfd;
  return c;
}

}  // namespace quorvin::testing
