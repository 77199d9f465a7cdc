#pragma once

#include <string>

namespace quorvin {

// The user's home folder: $HOME when it is an absolute path, else the home folder of the
// user's entry in the password database (an unset, empty or relative $HOME would put
// private files in /tmp or the current folder). Empty when neither gives one.
std::string userhome();

// The XDG configuration folder: $XDG_CONFIG_HOME when it is absolute (a relative value is
// ignored, as the XDG rules ask), else userhome() + "/.config". Empty without a home.
std::string userconfighome();

// The XDG data folder: $XDG_DATA_HOME when it is absolute, else userhome() +
// "/.local/share". Empty without a home.
std::string userdatahome();

// The XDG cache folder: $XDG_CACHE_HOME when it is absolute, else userhome() + "/.cache".
// Empty without a home.
std::string usercachehome();

}  // namespace quorvin
