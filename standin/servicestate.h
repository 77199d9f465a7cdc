#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "standin/seed.h"
#include "support/config.h"

namespace quorvin {

class formfields;

// The back end's accounts, cards, lines and online sessions, and the answer of every
// endpoint. Answers are UTF-8 text; the HTTP layer sends them in the code page. Both
// ports of the stand-in share one state, so every operation takes the lock.
class servicestate {
 public:
  using clock = std::function<std::chrono::system_clock::time_point()>;

  servicestate(buildconfig cfg, serviceseed seed, clock now = std::chrono::system_clock::now);

  // "peer-directip|version-mode|node|(download)|routemode", or the seed's own answer.
  std::string discovery(std::string_view peer, std::string_view node) const;
  // "error", "expire", "useup" or a description of the account in the language.
  std::string login(const formfields& form, int langmode) const;
  // The line catalogue, addresses encoded; empty unless viewstr is the user's key.
  std::string catalogue(std::string_view viewstr, std::string_view user) const;
  std::string routelist() const;
  // The marker, handed-out credentials or nothing, as the seed says for the account and
  // the line's type; "error" when the request does not hold up.
  std::string linecheck(const formfields& form) const;
  // The limit code for a computer beyond the account's allowance, otherwise "ok".
  std::string statusreport(const formfields& form);
  // "error", "expire", "useup" or the remaining-days notice "label:days".
  std::string datecheck(const formfields& form, int langmode) const;
  // "1" closed, "2" name taken, "ok" made; anything malformed "fail".
  std::string registration(const formfields& form);
  // "1" wrong account, "2" wrong or used card, "3" card expired, "ok" days added.
  std::string recharge(const formfields& form);
  // "1" wrong account, "ok" changed; new passwords that differ or are short "fail".
  std::string passwordchange(const formfields& form);

  std::optional<seedaccount> account(std::string_view name) const;
  std::optional<seedcard> card(std::string_view id) const;
  std::chrono::sys_days today() const;
  const buildconfig& config() const { return cfg_; }

  // The dial-up name and password the line check hands out for an account on a line.
  static std::string handoutname(std::string_view user);
  std::string handoutpassword(std::string_view user, std::string_view serverip) const;

 private:
  struct session {
    std::string user;
    std::uint64_t arrival = 0;  // order of first report
    std::chrono::system_clock::time_point last;
  };

  seedaccount* findaccount(std::string_view name);
  const seedaccount* findaccount(std::string_view name) const;
  // The account when the password is its own, otherwise null.
  seedaccount* signin(const formfields& form, const char* userfield);
  const seedaccount* signin(const formfields& form, const char* userfield) const;
  // The catalogue line with this address, or null.
  const seedline* findline(std::string_view address) const;
  // The line check's answer for an account on a line: the account's own choice, else
  // the line type's, else the service's.
  linecheckmode linecheckfor(const seedaccount& a, std::string_view serverip) const;

  buildconfig cfg_;
  serviceseed seed_;
  clock now_;
  std::map<std::string, session> sessions_;  // by the client's unique id
  std::uint64_t arrivals_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace quorvin
