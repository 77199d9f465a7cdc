#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <string>

namespace quorvin {

using envreader = std::function<const char*(const char*)>;

// Why there is no window system to open the windows on, or empty when there may be one:
// a display (DISPLAY, WAYLAND_DISPLAY) or a platform asked of Qt (QT_QPA_PLATFORM).
std::string missingdisplay(const envreader& env);

// The application on the window system. Without a display the tour takes Qt's offscreen
// platform, which needs none. Without a display it says so on stderr and returns null
// (the caller ends with 2); when Qt cannot open the display there is, where Qt itself
// would abort, it says so and ends the process with 2. `argc` must outlive the
// application.
std::unique_ptr<QApplication> openwindowsystem(int& argc, char** argv, bool tour);

}  // namespace quorvin
