#pragma once

#include <functional>

namespace quorvin {

// Operations of other subsystems that the main window's life calls. Each is set by the
// subsystem that provides it; one not provided yet is skipped.
struct mainwindowhooks {
  std::function<void()> restoreselection;
  std::function<void()> selectfirstarea;  // select area 0 and run the area change
  std::function<void()> fillselectedarea;
  std::function<void()> routetypeChange;
  std::function<void()> getlocaldns;
  std::function<void()> saveselection;
  std::function<void()> releasehotkey;
  std::function<void()> delroutes;
  std::function<void()> hangupentry;
  std::function<void()> userdisconnect;
  std::function<void()> connect;  // the connect command, as the connect button
  std::function<void(int)> openaccount;  // 0 registration, 1 recharge, 2 password change
  std::function<void()> opensettings;
};

}  // namespace quorvin
