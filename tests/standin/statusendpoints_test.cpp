// The stand-in's status report and expiry check, as the client meets them on loopback.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "service/endpoints.h"
#include "standin/standin.h"
#include "support/chinese.h"
#include "support/http.h"

namespace quorvin {
namespace {

using namespace std::chrono_literals;

// Takes the seed text as a parameter so that subclasses can start the standin from another seed;
// the default is the standard seed.
class statusendpoints : public ::testing::Test {
 protected:
  explicit statusendpoints(const std::string& seed = testing::standardseed())
      : service(seed), http(codepage(service.config().codepage)) {}

  // Every report carries the same fixed server, addresses and traffic figures; only the user and
  // the computer id vary.
  std::string report(const std::string& user, const std::string& id) {
    return http
        .post(service.url(endpointpath(endpointid::statuscheck, 1)), {{"serverip", "127.0.1.1"},
                                                                      {"userpeerip", "127.0.0.1"},
                                                                      {"clientip", "10.0.0.2"},
                                                                      {"uniqueid", id},
                                                                      {"username", user},
                                                                      {"xmitdata", "1"},
                                                                      {"recvdata", "2"},
                                                                      {"onlinetime", "3"}})
        .body;
  }
  std::string datecheck(const std::string& user, const std::string& password, int lang) {
    return http
        .post(service.url(endpointpath(endpointid::datecheck, lang)),
              {{"UserID", user}, {"Upassword", password}})
        .body;
  }

  testing::standin service;
  httpclient http;
};

// Account one allows one computer, and a computer's last report keeps it counted for 450 seconds
// inclusive. At 449 s and at 450 s a second computer is refused; at 451 s it takes the place.
TEST_F(statusendpoints, AComputerCountsUntil450SecondsAfterItsLastReport) {
  const std::string limit = service.config().limitcode;
  ASSERT_EQ(report("one", "first"), "ok");
  service.advance(449s);
  EXPECT_EQ(report("one", "second"), limit);
  service.advance(1s);
  EXPECT_EQ(report("one", "second"), limit);  // 450 s: still online
  service.advance(1s);
  EXPECT_EQ(report("one", "second"), "ok");  // 451 s: gone
  // "second" has now reported, so the earlier computer is the extra one.
  EXPECT_EQ(report("one", "first"), limit);  // and now it is the one too many
}

// Reporting every 218 s keeps "first" inside the 450-second window, so after five rounds "second"
// is still refused.
TEST_F(statusendpoints, AComputerThatKeepsReportingStaysOnline) {
  const std::string limit = service.config().limitcode;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(report("one", "first"), "ok") << i;
    service.advance(218s);
  }
  EXPECT_EQ(report("one", "second"), limit);
  // The account's limit counts computers of that account only.
  EXPECT_EQ(report("alice", "a1"), "ok");
  EXPECT_EQ(report("alice", "a2"), "ok");
}

class lastday : public statusendpoints {
 protected:
  // expires = +0 makes today the account's last day.
  lastday()
      : statusendpoints(testing::standardseed() +
                        "\n[account lastday]\npassword = last1\nexpires = +0\n") {}
};

// On its last day an account reports zero days left in all three languages. The standin's clock
// starts at noon, so 24 hours later it is the next date and the account answers "expire".
TEST_F(lastday, TheNoticeCarriesTheMarkerOfEachLanguage) {
  EXPECT_EQ(datecheck("lastday", "last1", 2), "remaind day:0");
  EXPECT_EQ(datecheck("lastday", "last1", 1), "剩余天数:0");
  EXPECT_EQ(datecheck("lastday", "last1", 3), "剩餘天數:0");
  service.advance(24h);
  EXPECT_EQ(datecheck("lastday", "last1", 2), "expire");
}

// Reads the seed file found at defaultseedpath, whole, as text.
std::string demoseed() {
  std::ifstream in(defaultseedpath());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class demoseedaccounts : public statusendpoints {
 protected:
  demoseedaccounts() : statusendpoints(demoseed()) {}
};

// Relies on the demo seed holding an account "single" with one computer allowed and an account
// "ending" that ends in three days. The password for "ending" is read from the state rather than
// written here.
TEST_F(demoseedaccounts, OneAccountIsAllowedOneComputerAndOneEndsInThreeDays) {
  const auto single = service.state().account("single");
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->computers, 1);
  EXPECT_EQ(report("single", "pc1"), "ok");
  EXPECT_EQ(report("single", "pc2"), service.config().limitcode);

  const auto ending = service.state().account("ending");
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(datecheck("ending", ending->password, 2), "remaind day:3");
  EXPECT_EQ(datecheck("ending", ending->password, 1), "剩余天数:3");
}

}  // namespace
}  // namespace quorvin
