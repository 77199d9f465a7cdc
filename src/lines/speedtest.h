#pragma once

#include <string>

#include "session/context.h"
#include "platform/pinger.h"

namespace quorvin {

// Name of the speed-test window.
inline constexpr const char* speedform = "TForm1";

// The speed-test window `TForm1`: seven echoes to the current line, one after another
// on the interface thread, each answer one line of its list box. A series asked for
// while one runs is refused, so two series never mix their lines.
class speedtestwindow {
 public:
  // Binds the window's own show and button.
  explicit speedtestwindow(appcontext& c);
  speedtestwindow(const speedtestwindow&) = delete;
  speedtestwindow& operator=(const speedtestwindow&) = delete;

  // Runs one series (the main window's `cesu`, the list menu's `N17`, `Button1`).
  void cesuClick();
  // Clears the list box and runs a series.
  void Button1Click();
  // Sets the window's texts in the current language.
  void FormShow();
  bool running() const { return running_; }

  static constexpr int requests = 7;
  static constexpr int datasize = 32;
  static constexpr int timeoutms = 1000;

  // The line an answer gives for the line `name`.
  static std::string resultline(const std::string& name, const echoresult& r);

 private:
  void ICMPReply(const echoresult& r);

  appcontext& c_;
  bool running_ = false;
};

}  // namespace quorvin
