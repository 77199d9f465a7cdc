/*
 * Decides whether the windows have somewhere to open and then creates the Qt application.
 * missingdisplay only looks at three environment variables through the reader it is given.
 * openwindowsystem turns a missing display into Qt's offscreen platform for a tour; otherwise it
 * prints a message and returns null. While QApplication is being built, a temporary message
 * handler turns Qt's fatal platform message into a plain error and exit code 2. The earlier
 * handler is restored right after.
 */
#include "gui/display.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace quorvin {

namespace {

bool set(const envreader& env, const char* name) {
  const char* value = env(name);
  // A variable that is set but empty counts as unset.
  return value && value[0] != '\0';
}

constexpr const char* withoutdisplay =
    "`quorvin --demo --tour` walks the windows without one, on Qt's offscreen platform";

QtMessageHandler previoushandler = nullptr;

// Qt ends with abort() after a fatal message; while the platform opens, such a message
// means the window system cannot be reached, which is the user's to fix, not a crash.
void platformfailure(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    if (previoushandler) previoushandler(type, context, text);
    return;
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  std::cerr << "quorvin: cannot open the display: Qt could not start its platform \""
            << (platform && platform[0] ? platform : "default")
            << "\" (DISPLAY=" << (display ? display : "") << "). Run it on a desktop session; "
            << withoutdisplay << ".\n";
  std::cerr.flush();
  std::fflush(stderr);
  // _Exit ends the process at once without flushing the streams, which is why they are flushed by
  // hand above, and Qt's abort never runs.
  std::_Exit(2);
}

}  // namespace

std::string missingdisplay(const envreader& env) {
  if (set(env, "DISPLAY") || set(env, "WAYLAND_DISPLAY") || set(env, "QT_QPA_PLATFORM")) return {};
  return std::string(
             "no display: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset, so the "
             "windows have nowhere to open. Run it on a desktop session; ") +
         withoutdisplay + ".";
}

std::unique_ptr<QApplication> openwindowsystem(int& argc, char** argv, bool tour) {
  const envreader env = [](const char* name) { return std::getenv(name); };
  std::string why = missingdisplay(env);
  if (!why.empty() && tour) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    why.clear();
  }
  if (!why.empty()) {
    std::cerr << "quorvin: " << why << "\n";
    return nullptr;
  }
  // The handler is kept only around the constructor, where a fatal message can only mean the
  // platform failed to open.
  previoushandler = qInstallMessageHandler(platformfailure);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previoushandler);
  return app;
}

}  // namespace quorvin
