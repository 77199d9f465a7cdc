/*
 * Checks that stopsignals turns each of SIGTERM and SIGINT into exactly one call of its function
 * while the qtloop is being pumped, that building a second watch while one exists throws
 * logic_error, and that SIGTERM's disposition is SIG_DFL again once the watch is destroyed.
 */
#include "gui/stopsignals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "gui/qtloop.h"

namespace quorvin {
namespace {

TEST(stopsignals, termandintreachtheinterfacethread) {
  qtloop loop;
  int stops = 0;
  {
    stopsignals watch([&] { ++stops; });
    for (int signal : {SIGTERM, SIGINT}) {
      const int before = stops;
      std::raise(signal);
      const auto start = loop.tickms();
      while (stops == before && loop.tickms() - start < 20000) loop.waitpumping(5);
      EXPECT_EQ(stops, before + 1) << "signal " << signal;
    }
    EXPECT_THROW(stopsignals second([] {}), std::logic_error);
  }
  // The earlier disposition is back once the watch is gone.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace quorvin
