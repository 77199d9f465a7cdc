// The keyring tests run each scenario in a process of its own (see keyring_test.cpp), so
// this process makes no QApplication and never opens a bus itself.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // No test reaches the desktop's own session, whatever the shell running it has.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 1);
  // The keyring's backend follows the desktop it finds; the tests want the Secret Service.
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                           "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "DISPLAY",
                           "WAYLAND_DISPLAY"}) {
    ::unsetenv(name);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
