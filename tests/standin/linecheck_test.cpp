// The stand-in's line check: its answer chosen per account, per line type and for the
// service, on both paths, over real HTTP on loopback.
#include <gtest/gtest.h>

#include "service/digests.h"
#include "service/endpoints.h"
#include "session/sessionstate.h"
#include "standin/standin.h"
#include "support/http.h"
#include "support/strings.h"

namespace quorvin {
namespace {

using testing::standin;

// Service settings, then accounts and lines of several types.
std::string seedwith(const std::string& service, const std::string& bobextra = "") {
  // The service settings are handed to testing::servicesection, and bobextra lands inside the
  // second account's section. The last field of each area line is its type (1, 2, 8 or empty),
  // which is what the linecheck.<type> keys select.
  return testing::servicesection(service) + R"(
[account alice]
password = secret1
expires = +30

[account bob]
password = bobpass
expires = +30
)" + bobextra +
         R"(
[area A]
one = 10.0.0.1, 90%, 1, 1
two = 10.0.0.2, 90%, 1, 2
eight = 10.0.0.8, 90%, 1, 8
none = 10.0.0.9, 90%, 1,
)";
}

// Derives login keys, chain keys and the check code from the account and the service's build
// config, then posts server address, name, password and check code to the endpoint's mode 1 path
// and returns the body.
std::string ask(standin& service, endpointid path, const std::string& user,
                const std::string& password, const std::string& server) {
  const buildconfig& cfg = service.config();
  TSessionState keys;
  makeloginkeys(keys, user, password, cfg);
  makechainkeys(keys, cfg);
  makecheckcode(keys, cfg);
  httpclient http(codepage(cfg.codepage));
  const postresult r = http.post(service.url(endpointpath(path, 1)),
                                 {{"serverip", server},
                                  {"username", user},
                                  {"Upassword", password},
                                  {"checkcode", keys.checkcode}},
                                 httpclient::linechecktimeoutms);
  EXPECT_TRUE(r.ok) << r.error;
  return r.body;
}

TEST(standinlinecheck, AccountOverLineTypeOverService) {
  standin service(seedwith("linecheck = handout\nlinecheck.8 = nameonly\nlinecheck.2 = own\n",
                           "linecheck = nopassword\n"));
  const buildconfig& cfg = service.config();
  const std::string name = base64encode(base64encode("qvalice"));
  const std::string password =
      layeredencode(service.state().handoutpassword("alice", "10.0.0.9"), cfg.layerscheme1);
  for (endpointid path : {endpointid::ipcheck, endpointid::ipcheckzelta7}) {
    EXPECT_EQ(ask(service, path, "alice", "secret1", "10.0.0.2"), cfg.ipcheckmark);
    EXPECT_EQ(ask(service, path, "alice", "secret1", "10.0.0.8"), "0" + cfg.ipchecksep2 + name);
    EXPECT_EQ(ask(service, path, "alice", "secret1", "10.0.0.9"),
              name + cfg.ipchecksep1 + password);
    EXPECT_EQ(
        ask(service, path, "alice", "secret1", "10.0.0.1"),
        name + cfg.ipchecksep1 +
            layeredencode(service.state().handoutpassword("alice", "10.0.0.1"), cfg.layerscheme1));
    // Bob's own choice wins over every line type.
    const std::string bobname = base64encode(base64encode("qvbob"));
    for (const char* server : {"10.0.0.1", "10.0.0.2", "10.0.0.8"}) {
      EXPECT_EQ(ask(service, path, "bob", "bobpass", server), bobname + cfg.ipchecksep1);
    }
  }
}

// With linecheck = none an accepted request gets an empty body. A wrong password or a server in no
// area still gets "error".
TEST(standinlinecheck, NoneAnswersNothingAndRefusalsStayErrors) {
  standin service(seedwith("linecheck = none\n"));
  EXPECT_EQ(ask(service, endpointid::ipcheck, "alice", "secret1", "10.0.0.2"), "");
  EXPECT_EQ(ask(service, endpointid::ipcheck, "alice", "wrong", "10.0.0.2"), "error");
  EXPECT_EQ(ask(service, endpointid::ipcheck, "alice", "secret1", "10.9.9.9"), "error");
}

TEST(standinlinecheck, HandedOutPasswordsDifferByServerAndSecret) {
  standin a(seedwith("dialsecret = one\n"));
  standin b(seedwith("dialsecret = two\n"));
  // A handed-out password depends on both the server address and dialsecret.
  EXPECT_NE(a.state().handoutpassword("alice", "10.0.0.1"),
            a.state().handoutpassword("alice", "10.0.0.2"));
  EXPECT_NE(a.state().handoutpassword("alice", "10.0.0.1"),
            b.state().handoutpassword("alice", "10.0.0.1"));
  // Handed-out passwords never reach the log.
  ask(a, endpointid::ipcheck, "alice", "secret1", "10.0.0.1");
  const std::string secret = a.state().handoutpassword("alice", "10.0.0.1");
  // Each log line written after a real request is searched for both the handed-out password and
  // the account's own password.
  for (const auto& line : a.loglines()) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find("secret1"), std::string::npos) << line;
  }
}

TEST(standinlinecheck, SeedRefusesUnknownModesAndRepeatedTypes) {
  // Each row is a seed that must be refused, with a fragment of its message. Keys compare
  // case-insensitively, so LINECHECK.2 repeats linecheck.2.
  const struct {
    std::string text;
    std::string reason;
  } rows[] = {
      {seedwith("linecheck.2 = maybe\n"), "linecheck.2 must be own, handout, nameonly"},
      {seedwith("linecheck.2 = own\nLINECHECK.2 = none\n"), "given twice"},
      {seedwith("", "linecheck = sometimes\n"), "linecheck must be own, handout, nameonly"},
      {seedwith("dialsecret =\n"), "dialsecret must be"},
  };
  for (const auto& r : rows) {
    try {
      parseseed(r.text, "seed.ini", localday(std::chrono::system_clock::now()), codepage("GBK"));
      ADD_FAILURE() << "accepted:\n" << r.text;
    } catch (const seederror& e) {
      EXPECT_NE(std::string(e.what()).find(r.reason), std::string::npos) << e.what();
    }
  }
  const serviceseed s = parseseed(seedwith("linecheck.8 = none\n", "linecheck = own\n"), "seed.ini",
                                  localday(std::chrono::system_clock::now()), codepage("GBK"));
  // A type setting is stored under its type text, and an account setting in the account's optional
  // linecheck. That optional stays empty when the account sets none.
  EXPECT_EQ(s.service.linecheckbytype.at("8"), linecheckmode::none);
  EXPECT_EQ(s.accounts[1].linecheck, linecheckmode::own);
  EXPECT_FALSE(s.accounts[0].linecheck.has_value());
}

}  // namespace
}  // namespace quorvin
