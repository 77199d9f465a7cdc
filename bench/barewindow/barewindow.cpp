// The yardstick for the client's start-up: one label in a window on the same Qt, shown
// and ended as soon as it is up, as `quorvin --quit-at` ends.
#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel label("QuorvinVPN");
  label.show();
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&label] {
    if (label.isVisible()) QApplication::exit(0);
  });
  watch.start();
  return QApplication::exec();
}
