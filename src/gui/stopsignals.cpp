#include "gui/stopsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "gui/guard.h"

namespace quorvin {

namespace {

int pipefds[2] = {-1, -1};
struct sigaction previousterm;
struct sigaction previousint;

void onsignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a pending stop.
  [[maybe_unused]] auto written = ::write(pipefds[1], &byte, 1);
  errno = saved;
}

}  // namespace

stopsignals::stopsignals(std::function<void()> onstop) : onstop_(std::move(onstop)) {
  if (pipefds[0] >= 0) throw std::logic_error("stop signals are already watched");
  if (::pipe2(pipefds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make the signal pipe");
  }
  notifier_ = std::make_unique<QSocketNotifier>(pipefds[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char bytes[16];
    while (::read(pipefds[0], bytes, sizeof bytes) > 0) {
    }
    runguarded("stop signal", onstop_);
  });
  struct sigaction action {};
  action.sa_handler = onsignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &previousterm);
  ::sigaction(SIGINT, &action, &previousint);
}

stopsignals::~stopsignals() {
  ::sigaction(SIGTERM, &previousterm, nullptr);
  ::sigaction(SIGINT, &previousint, nullptr);
  notifier_.reset();
  ::close(pipefds[0]);
  ::close(pipefds[1]);
  pipefds[0] = pipefds[1] = -1;
}

}  // namespace quorvin
