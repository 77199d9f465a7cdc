#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin {

// Who may dial the simulated VPN servers. They accept the service's accounts with their
// own passwords, under the account's name, in the line-type form "velmora0" TYPE "\"
// NAME or under the dial-up name the service hands out for it; and handed-out dial-up
// names with the password derived for the server being dialled. Read from the seed both the service
// and the simulated machine start from, so the two agree without talking to each other.
struct simdialusers {
  std::vector<std::pair<std::string, std::string>> accounts;  // name, password
  std::string dialsecret;  // shared with the service; see handoutdialpassword

  // Whether a dial to `server` with these credentials authenticates.
  bool accepts(std::string_view user, std::string_view password, std::string_view server) const;
};

// The dial-up name the service hands out for an account.
std::string handoutdialname(std::string_view account);

// The secret the simulated service and machine use when the seed names none.
inline constexpr std::string_view defaultdialsecret = "quorvin-sim-dialup";

// The dial-up password the service hands out with `dialname` for `server`: derived with
// a keyed digest of both under `secret`, 12 lower-case hexadecimal characters.
std::string handoutdialpassword(std::string_view secret, std::string_view dialname,
                                std::string_view server);

// Reads the [account NAME] passwords and the [service] key dialsecret of a seed text;
// the rest of the seed is the service's business. Throws configerror for an account
// without a password.
simdialusers parsesimdialusers(std::string_view seedtext, const std::string& path);
simdialusers loadsimdialusers(const std::string& path);

}  // namespace quorvin
