#pragma once

#include "support/texts.h"

namespace quorvin {

// Names of the windows the logic drives.
inline constexpr const char* mainform = "Tfrmmain";
inline constexpr const char* loginform = "Tfrmlogin";

// Prefix of the main window's line label.
inline constexpr textpair linelabelprefix{"Line:", "当前节点："};

}  // namespace quorvin
