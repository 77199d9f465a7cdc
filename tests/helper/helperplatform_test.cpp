// The real machine as the client makes it: what needs root goes through the helper.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "backends/platform.h"
#include "delaylab/commands.h"
#include "helper/runninghelper.h"
#include "kernel/linuxroutetable.h"
#include "routelab/routelab.h"
#include "support/virtualloop.h"

namespace quorvin {
namespace {

using testing::runninghelper;
using testing::servedgid;
using testing::serveduid;

TEST(linuxplatformhelper, WithoutTheHelperTheDialUpLayerSaysItCannotBeReached) {
  testing::tempdir dir;
  const std::string socket = (dir.path() / "none.sock").string();
  virtualloop loop;
  const auto machine = makeplatform("linux", "", loop, socket);
  ASSERT_NE(machine->dial, nullptr);
  const std::string why = machine->dial->unavailable();
  EXPECT_NE(why.find(socket), std::string::npos) << why;
}

// Outcomes of the child that plays the user, one per check.
enum childcode : int {
  passed = 0,
  cannotdrop,
  ownwriteallowed,
  echounavailable,
  echofailed,
  dialunavailable,
  writefailed,
  rownotread,
  deletefailed,
  thrown,
};

// In the lab's namespace, as a user without root: the helper, running as root in the same
// namespace, changes routes and sends echo for the platform the client makes.
TEST(linuxplatformhelper, AUserWithoutRootRoutesEchoesAndReachesDialUpThroughTheHelper) {
  if (::geteuid() != 0) GTEST_SKIP() << "quorvin-helper runs as root; these tests are not";
  if (const std::string why = routelab::unavailable(); !why.empty()) GTEST_SKIP() << why;
  routelab lab;
  runninghelper helper(lab.name());
  const std::uint32_t dest = ipv4value("10.64.5.0").value();
  const std::uint32_t gateway = ipv4value(routelab::gateway).value();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = thrown;
    try {
      // Never left: a user may not come back to this machine's namespace.
      const auto inside = lab.enter();
      if (::setgroups(0, nullptr) != 0 || ::setgid(servedgid) != 0 || ::setuid(serveduid) != 0)
        ::_exit(cannotdrop);
      ipforwardrow row;
      row.dwForwardDest = dest;
      row.dwForwardMask = ipv4value("255.255.255.0").value();
      row.dwForwardNextHop = gateway;
      row.dwForwardIfIndex = static_cast<std::uint32_t>(lab.deviceindex());
      virtualloop loop;
      const auto machine = makeplatform("linux", "", loop, helper.socket());
      echorequest ping;
      ping.host = "127.0.0.1";
      ping.timeoutms = 2000;
      const auto holds = [&] {
        const auto rows = machine->routes->forwardtable();
        return rows && std::any_of(rows->begin(), rows->end(), [&](const ipforwardrow& r) {
                 return r.dwForwardDest == dest && r.dwForwardNextHop == gateway;
               });
      };
      if (linuxroutetable().createroute(row) == 0) {
        code = ownwriteallowed;
      } else if (!machine->echo->unavailable().empty()) {
        code = echounavailable;
      } else if (!machine->echo->echo(ping).replied()) {
        code = echofailed;
      } else if (!machine->dial->unavailable().empty()) {
        code = dialunavailable;
      } else if (machine->routes->createroute(row) != 0) {
        code = writefailed;
      } else if (!holds()) {
        code = rownotread;
      } else if (machine->routes->deleteroute(row) != 0 || holds()) {
        code = deletefailed;
      } else {
        code = passed;
      }
      ::_exit(code);
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), passed) << helper.log();
  // Written in the lab only.
  EXPECT_EQ(runcommand({"ip", "-4", "route", "show", "10.64.5.0/24"}).output, "");
}

}  // namespace
}  // namespace quorvin
