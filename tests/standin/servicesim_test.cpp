/*
 * Exercises the service simulator end to end over loopback HTTP. Each test starts a standin from
 * seed text, usually standardseed, whose accounts, cards, areas and routes the expectations name.
 * It sends form posts or GETs to paths built by endpointpath and compares the bodies with the
 * simulator's short answer codes. Some tests also read the simulator's state (accounts, cards, log
 * lines) to confirm that an answer changed the stored data, or left it alone. Dates come from
 * service.today() and advance(), which move the standin's own clock, not the system clock.
 */
#include "standin/servicesim.h"

#include <gtest/gtest.h>

#include "service/digests.h"
#include "service/endpoints.h"
#include "session/sessionstate.h"
#include "standin/standin.h"
#include "support/chinese.h"
#include "support/http.h"
#include "support/ini.h"
#include "support/strings.h"

namespace quorvin {
namespace {

using testing::standardseed;
using testing::standin;

// Each test gets a fresh fixture and therefore a fresh standin, so a recharge, registration or
// password change made in one test does not carry into the next.
class servicesimtest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so service exists before http reads its code page from
  // service.config(); swapping the two member declarations below would read an unbuilt config.
  servicesimtest() : service(standardseed()), http(codepage(service.config().codepage)) {}

  // langmode picks the endpoint variant. In the login and expiry tests, 1 answers in simplified
  // Chinese, 2 in English and 3 in traditional Chinese.
  postresult post(endpointid id, const std::vector<formfield>& fields, int langmode = 1) {
    return http.post(service.url(endpointpath(id, langmode)), fields);
  }
  // Only the body is kept; the status of the answer is not looked at.
  std::string login(const std::string& user, const std::string& password, int langmode = 1) {
    return post(endpointid::usercheck, {{"UserID", user}, {"Upassword", password}}, langmode).body;
  }
  std::string cataloguepath(endpointid id, const std::string& viewstr, const std::string& user) {
    // The language variant is fixed at 1, and both values are inserted into the query unescaped.
    return endpointpath(id, 1) + "?viewstr=" + viewstr + "&&viewuser=" + user;
  }
  // Derives the view key the way a client does at login: makeloginkeys fills a scratch session
  // state and only its viewstr is kept. A key made from a wrong password therefore differs from
  // the one the service expects.
  static std::string viewstrof(const std::string& user, const std::string& password,
                               const buildconfig& cfg) {
    TSessionState s;
    makeloginkeys(s, user, password, cfg);
    return s.viewstr;
  }

  standin service;
  httpclient http;
};

// Every failing login answers the same code in all three language variants. A wrong password, an
// unknown user and an empty password give "error"; the account seeded expires = -1 gives "expire";
// the trial seeded usedup = yes gives "useup".
TEST_F(servicesimtest, LoginAnswersByAccountState) {
  struct row {
    const char* user;
    const char* password;
    const char* answer;
  };
  const row rows[] = {
      {"alice", "wrong", "error"},  {"nobody", "secret1", "error"},   {"alice", "", "error"},
      {"old", "oldpass", "expire"}, {"trialuser", "trial1", "useup"},
  };
  for (const auto& r : rows) {
    for (int lang : {1, 2, 3}) {
      EXPECT_EQ(login(r.user, r.password, lang), r.answer) << r.user << " lang " << lang;
    }
  }
}

// alice is seeded expires = +30, so her end date is today plus 30 and the text reports 30 days
// left. freshtrial is a trial account seeded expires = +2, hence the "Free test" wording and 2
// days.
TEST_F(servicesimtest, AcceptedLoginDescribesTheAccountInTheVariantsLanguage) {
  const std::string date = formatday(service.today() + std::chrono::days(30));
  const std::string zh = "正式帐户，到期日期：" + date + "，剩余30天";
  EXPECT_EQ(login("alice", "secret1"), zh);
  EXPECT_EQ(login("alice", "secret1", 2), "Paid account, expires " + date + ", 30 days left");
  EXPECT_EQ(login("alice", "secret1", 3), totraditional(zh));
  // Shows that the traditional text really differs from the simplified one, so the check before it
  // cannot pass through an identity conversion.
  EXPECT_NE(totraditional(zh), zh);
  EXPECT_EQ(login("freshtrial", "fresh1", 2),
            "Free test account, expires " + formatday(service.today() + std::chrono::days(2)) +
                ", 2 days left");
}

TEST_F(servicesimtest, CatalogueIsSentInTheCodePageWithAddressesEncoded) {
  const std::string viewstr = viewstrof("alice", "secret1", service.config());
  // rawget is used instead of httpclient so that the body arrives undecoded and the Content-Type
  // header can be read.
  const auto res = testing::rawget(service.sim().primaryport(),
                                   cataloguepath(endpointid::vpnlist, viewstr, "alice"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.contenttype, "text/html; charset=GBK");
  // "香港" in GBK, and never in UTF-8.
  EXPECT_NE(res.body.find("\xCF\xE3\xB8\xDB"), std::string::npos);
  // The UTF-8 form must be absent, which shows the body was converted rather than sent as stored.
  EXPECT_EQ(res.body.find("香港"), std::string::npos);

  // The body is decoded from GBK before it is parsed as INI, so the section and entry names
  // compare as UTF-8.
  const inidocument doc = inidocument::parse(codepage("GBK").decode(res.body));
  // Only the area sections appear, in the order the seed gives them.
  ASSERT_EQ(doc.sectionnames(), (std::vector<std::string>{"香港", "日本"}));
  struct expected {
    const char* area;
    const char* line;
    const char* address;
    const char* rest;
  };
  const expected lines[] = {{"香港", "香港-01", "127.0.1.1", ",98%,1,1"},
                            {"香港", "香港-02", "127.0.1.2", ",95%,0,2"},
                            {"日本", "东京-01", "127.0.2.1", ",,1,3"}};
  for (const auto& e : lines) {
    const auto value = doc.value(e.area, e.line);
    ASSERT_TRUE(value) << e.line;
    // Everything before the first comma is the encoded address.
    const auto comma = value->find(',');
    const std::string encoded = value->substr(0, comma);
    EXPECT_NE(encoded, e.address);
    // Decoding with the same configuration must give back the seed's plain address.
    EXPECT_EQ(layereddecode2(encoded, service.config()), e.address) << e.line;
    EXPECT_EQ(value->substr(comma), e.rest) << e.line;
  }
  // The seed line "空线路 =" is kept as an entry whose value is empty.
  EXPECT_EQ(doc.value("香港", "空线路"), "");
}

// alice's own key opens both catalogue endpoints and the English flush variant. A key made from
// another password, a viewuser that does not match, or no query at all each gives an empty body.
TEST_F(servicesimtest, CatalogueNeedsTheUsersOwnKey) {
  const std::string good = viewstrof("alice", "secret1", service.config());
  EXPECT_FALSE(
      http.fetchurl(service.url(cataloguepath(endpointid::vpnlist, good, "alice"))).empty());
  EXPECT_FALSE(
      http.fetchurl(service.url(cataloguepath(endpointid::flushvpnlist, good, "alice"))).empty());
  const std::string english =
      endpointpath(endpointid::flushvpnlist, 2) + "?viewstr=" + good + "&&viewuser=alice";
  EXPECT_FALSE(http.fetchurl(service.url(english)).empty());

  // secret2 is not alice's password, so this key does not match hers.
  const std::string other = viewstrof("alice", "secret2", service.config());
  EXPECT_EQ(http.fetchurl(service.url(cataloguepath(endpointid::vpnlist, other, "alice"))), "");
  EXPECT_EQ(http.fetchurl(service.url(cataloguepath(endpointid::vpnlist, good, "nobody"))), "");
  EXPECT_EQ(http.fetchurl(service.url(endpointpath(endpointid::vpnlist, 1))), "");
}

TEST_F(servicesimtest, RouteListKeepsSectionOrderAndNumbersEntries) {
  const std::string body = http.fetchurl(service.url(endpointpath(endpointid::routelist, 3)));
  const inidocument doc = inidocument::parse(body);
  ASSERT_EQ(doc.sectionnames(), (std::vector<std::string>{"全局加速", "国内", "教育"}));
  EXPECT_TRUE(doc.sections()[0].entries.empty());
  ASSERT_EQ(doc.sections()[1].entries.size(), 2u);
  EXPECT_EQ(doc.sections()[1].entries[0].name, "1");
  EXPECT_EQ(doc.sections()[1].entries[0].value, "1.0.1.0|255.255.255.0");
  EXPECT_EQ(doc.sections()[1].entries[1].name, "2");
  EXPECT_EQ(doc.sections()[1].entries[1].value, "2.0.0.0|255.0.0.0");
  EXPECT_EQ(doc.value("教育", "1"), "10.0.0.0||255.0.0.0");
}

TEST_F(servicesimtest, RegistrationAnswersAndTheNewAccountCanLogIn) {
  auto form = [](const std::string& user, const std::string& p1, const std::string& p2,
                 const std::string& address) {
    return std::vector<formfield>{
        {"UserID", user},    {"Upassword", p1},     {"Upassword2", p2}, {"User_True", ""},
        {"User_Mobile", ""}, {"Email_Address", ""}, {"User_QQ", ""},    {"User_Address", address}};
  };
  // An existing name answers "2", and the name match ignores case, so ALICE collides with alice.
  EXPECT_EQ(post(endpointid::usernewsave, form("alice", "abcdef", "abcdef", "北京")).body, "2");
  EXPECT_EQ(post(endpointid::usernewsave, form("ALICE", "abcdef", "abcdef", "北京")).body, "2");
  // Each form breaks exactly one rule: an empty name, a name with a space, a five-character
  // password, a confirmation that differs, or an empty address. Each must answer something that is
  // neither empty nor a success or duplicate code.
  for (const auto& bad :
       {form("", "abcdef", "abcdef", "x"), form("bob smith", "abcdef", "abcdef", "x"),
        form("bob", "abcde", "abcde", "x"), form("bob", "abcdef", "abcdeg", "x"),
        form("bob", "abcdef", "abcdef", "")}) {
    const std::string answer = post(endpointid::usernewsave, bad).body;
    EXPECT_TRUE(answer != "ok" && answer != "1" && answer != "2" && !answer.empty()) << answer;
  }
  // None of the rejected forms created bob.
  EXPECT_EQ(login("bob", "abcdef"), "error");

  // A valid form answers "ok". The new account is a free trial ending tomorrow, and a second
  // registration of it answers "2".
  EXPECT_EQ(post(endpointid::usernewsave, form("bob", "abcdef", "abcdef", "北京")).body, "ok");
  const std::string date = formatday(service.today() + std::chrono::days(1));
  EXPECT_EQ(login("bob", "abcdef"), "免费测试帐户，到期日期：" + date + "，剩余1天");
  EXPECT_EQ(post(endpointid::usernewsave, form("bob", "abcdef", "abcdef", "北京")).body, "2");
}

// This form leaves User_Address empty, which open registration rejects, yet closed registration
// answers "1" for it and creates no account.
TEST(servicesimregistration, ClosedRegistrationAnswersOne) {
  standin closed(standardseed("registration = closed"));
  httpclient http(codepage("GBK"));
  const auto r =
      http.post(closed.url(endpointpath(endpointid::usernewsave, 1)), {{"UserID", "carol"},
                                                                       {"Upassword", "abcdef"},
                                                                       {"Upassword2", "abcdef"},
                                                                       {"User_True", ""},
                                                                       {"User_Mobile", "123"},
                                                                       {"Email_Address", ""},
                                                                       {"User_QQ", ""},
                                                                       {"User_Address", ""}});
  EXPECT_EQ(r.body, "1");
  EXPECT_FALSE(closed.state().account("carol"));
}

TEST_F(servicesimtest, RechargeAnswersAndAddsDaysOnce) {
  auto recharge = [&](const std::string& user, const std::string& password, const std::string& card,
                      const std::string& cardpass) {
    return post(endpointid::reckonnewsave, {{"UserID", user},
                                            {"Upassword", password},
                                            {"mycardid", card},
                                            {"mycardpass", cardpass}})
        .body;
  };
  const auto before = service.state().account("alice")->expires;
  // "1" means the login failed (wrong password or unknown user). "2" covers an unknown card, a
  // wrong card password and a card already used (C3 is seeded used = yes). "3" is the expired card
  // C2. None of these answers moves alice's end date.
  EXPECT_EQ(recharge("alice", "wrong", "C1", "p1"), "1");
  EXPECT_EQ(recharge("nobody", "secret1", "C1", "p1"), "1");
  EXPECT_EQ(recharge("alice", "secret1", "C9", "p1"), "2");
  EXPECT_EQ(recharge("alice", "secret1", "C1", "p2"), "2");
  EXPECT_EQ(recharge("alice", "secret1", "C3", "p3"), "2");
  EXPECT_EQ(recharge("alice", "secret1", "C2", "p2"), "3");
  EXPECT_EQ(service.state().account("alice")->expires, before);

  // C1 adds its 30 days to alice's current end date, so she ends at today + 60. The card is then
  // marked used, and a second use answers "2" and adds nothing.
  EXPECT_EQ(recharge("alice", "secret1", "C1", "p1"), "ok");
  EXPECT_EQ(service.state().account("alice")->expires, before + std::chrono::days(30));
  EXPECT_TRUE(service.state().card("C1")->used);
  EXPECT_EQ(recharge("alice", "secret1", "C1", "p1"), "2");
  EXPECT_EQ(service.state().account("alice")->expires, before + std::chrono::days(30));
}

TEST(servicesimrecharge, RechargeBringsBackAnExpiredOrUsedUpAccount) {
  // Adds a five-day card C4, used below on the used-up trial account.
  standin service(standardseed() + "[card C4]\npassword = p4\ndays = 5\n");
  httpclient http(codepage("GBK"));
  auto call = [&](endpointid id, const std::vector<formfield>& f) {
    return http.post(service.url(endpointpath(id, 1)), f).body;
  };
  EXPECT_EQ(call(endpointid::usercheck, {{"UserID", "old"}, {"Upassword", "oldpass"}}), "expire");
  // old lapsed yesterday, so the 30 days are counted from today.
  EXPECT_EQ(
      call(endpointid::reckonnewsave,
           {{"UserID", "old"}, {"Upassword", "oldpass"}, {"mycardid", "C1"}, {"mycardpass", "p1"}}),
      "ok");
  // Counted from today, not from the lapsed end.
  EXPECT_EQ(service.state().account("old")->expires, service.today() + std::chrono::days(30));
  // After the recharge, login stops answering "expire".
  EXPECT_NE(call(endpointid::usercheck, {{"UserID", "old"}, {"Upassword", "oldpass"}}), "expire");

  // Recharging the trial seeded usedup = yes makes login stop answering "useup".
  EXPECT_EQ(call(endpointid::reckonnewsave, {{"UserID", "trialuser"},
                                             {"Upassword", "trial1"},
                                             {"mycardid", "C4"},
                                             {"mycardpass", "p4"}}),
            "ok");
  EXPECT_NE(call(endpointid::usercheck, {{"UserID", "trialuser"}, {"Upassword", "trial1"}}),
            "useup");
}

TEST_F(servicesimtest, PasswordChangeAnswersAndTakesEffect) {
  auto change = [&](const std::string& old, const std::string& p1, const std::string& p2) {
    return post(endpointid::mypasssave,
                {{"UserID", "alice"}, {"Upassword", old}, {"Upassword1", p1}, {"Upassword2", p2}})
        .body;
  };
  // "1" is the answer for a wrong current password.
  EXPECT_EQ(change("wrong", "newpass1", "newpass1"), "1");
  // New passwords that differ, and a five-character one, are refused with some other non-empty
  // answer, and the stored password stays secret1.
  for (const auto& answer :
       {change("secret1", "newpass1", "newpass2"), change("secret1", "short", "short")}) {
    EXPECT_TRUE(answer != "ok" && answer != "1" && !answer.empty()) << answer;
  }
  EXPECT_EQ(service.state().account("alice")->password, "secret1");

  // A Chinese password travels in the code page and must come out the same.
  EXPECT_EQ(change("secret1", "新的密码六位", "新的密码六位"), "ok");
  // The old password stops working at once, and the new one is stored exactly as it was sent.
  EXPECT_EQ(login("alice", "secret1"), "error");
  EXPECT_NE(login("alice", "新的密码六位"), "error");
  EXPECT_EQ(service.state().account("alice")->password, "新的密码六位");
}

// A valid account gets a per-language label followed by its remaining days (30 for alice, 2 for
// freshtrial). Failures use the same codes as login.
TEST_F(servicesimtest, ExpiryCheckAnswersCodesOrRemainingDays) {
  auto check = [&](const std::string& user, const std::string& password, int lang) {
    return post(endpointid::datecheck, {{"UserID", user}, {"Upassword", password}}, lang).body;
  };
  EXPECT_EQ(check("alice", "secret1", 1), "剩余天数:30");
  EXPECT_EQ(check("alice", "secret1", 2), "remaind day:30");
  EXPECT_EQ(check("alice", "secret1", 3), totraditional("剩余天数") + ":30");
  EXPECT_EQ(check("freshtrial", "fresh1", 1), "剩余天数:2");
  EXPECT_EQ(check("alice", "wrong", 1), "error");
  EXPECT_EQ(check("old", "oldpass", 2), "expire");
  EXPECT_EQ(check("trialuser", "trial1", 3), "useup");
}

// Computers are told apart by uniqueid. Account one refuses a second computer, while alice, seeded
// computers = 2, refuses only a third.
TEST_F(servicesimtest, StatusReportEndsAComputerBeyondTheAllowance) {
  auto report = [&](const std::string& user, const std::string& id) {
    return post(endpointid::statuscheck, {{"serverip", "127.0.1.1"},
                                          {"userpeerip", "127.0.0.1"},
                                          {"clientip", "10.0.0.2"},
                                          {"uniqueid", id},
                                          {"username", user},
                                          {"xmitdata", "1"},
                                          {"recvdata", "2"},
                                          {"onlinetime", "3"}})
        .body;
  };
  // limitcode comes from the configuration and is the answer when the account's allowance is
  // already taken by other computers.
  const std::string limit = service.config().limitcode;
  EXPECT_EQ(report("one", "first"), "ok");
  EXPECT_EQ(report("one", "second"), limit);
  // A computer that is already counted is still accepted; only a new one is refused.
  EXPECT_EQ(report("one", "first"), "ok");
  EXPECT_EQ(report("alice", "a1"), "ok");
  EXPECT_EQ(report("alice", "a2"), "ok");  // alice may have two
  EXPECT_EQ(report("alice", "a3"), limit);

  // A computer that stopped reporting long ago no longer counts.
  service.advance(std::chrono::minutes(30));
  EXPECT_EQ(report("one", "second"), "ok");
  EXPECT_EQ(report("one", "first"), limit);
}

// Runs the same checks under each linecheck mode, each with its own standin. The client's keys are
// built on one session state by makeloginkeys, makechainkeys and makecheckcode, in that order.
TEST(servicesimlinecheck, AnswersFollowTheSeedsMode) {
  for (const char* mode : {"own", "handout", "nameonly"}) {
    standin service(standardseed(std::string("linecheck = ") + mode));
    const buildconfig& cfg = service.config();
    httpclient http(codepage(cfg.codepage));
    TSessionState keys;
    makeloginkeys(keys, "alice", "secret1", cfg);
    makechainkeys(keys, cfg);
    makecheckcode(keys, cfg);
    auto check = [&](endpointid id, const std::string& server, const std::string& password,
                     const std::string& code) {
      return http
          .post(service.url(endpointpath(id, 1)),
                {{"serverip", server},
                 {"username", "alice"},
                 {"Upassword", password},
                 {"checkcode", code}},
                httpclient::linechecktimeoutms)
          .body;
    };
    SCOPED_TRACE(mode);
    // A check code whose first character is replaced by "0", a wrong password, or a server not in
    // the catalogue each answers "error" in every mode.
    EXPECT_EQ(check(endpointid::ipcheck, "127.0.1.2", "secret1", "0" + keys.checkcode.substr(1)),
              "error");
    EXPECT_EQ(check(endpointid::ipcheck, "127.0.1.2", "wrong", keys.checkcode), "error");
    EXPECT_EQ(check(endpointid::ipcheck, "127.9.9.9", "secret1", keys.checkcode), "error");

    for (endpointid id : {endpointid::ipcheck, endpointid::ipcheckzelta7}) {
      const std::string answer = check(id, "127.0.1.2", "secret1", keys.checkcode);
      // The answer is split on both configured separators into up to five slots, so each mode can
      // be checked in its own layout.
      slotarray<5> by1;
      slotarray<5> by2;
      strings(answer).split5(by1, cfg.ipchecksep1);
      strings(answer).split5(by2, cfg.ipchecksep2);
      if (std::string(mode) == "own") {
        // In own mode, the answer is just the configured mark.
        EXPECT_EQ(answer, cfg.ipcheckmark);
      } else if (std::string(mode) == "handout") {
        // In handout mode, the first slot holds the user name with a "qv" prefix, base64-encoded
        // twice. The second slot holds the password the state hands out for this user and server,
        // encoded so that layereddecode1 recovers it.
        ASSERT_FALSE(by1[1].empty());
        EXPECT_EQ(base64decode(base64decode(by1[0])), "qvalice");
        EXPECT_EQ(layereddecode1(by1[1], cfg),
                  service.state().handoutpassword("alice", "127.0.1.2"));
      } else {
        // In nameonly mode, no password slot is filled, and the name appears as the second field
        // of the second separator's split.
        EXPECT_TRUE(by1[1].empty());
        EXPECT_EQ(base64decode(base64decode(by2[1])), "qvalice");
      }
    }
  }
}

TEST_F(servicesimtest, DiscoveryOnEitherPortNamesThePrimaryNode) {
  // The answer gives the peer address, then directip, version, updatemode, the primary node, the
  // download link and a final 2, all joined by bars. Both ports name the primary node.
  const std::string expected =
      "127.0.0.1-10.9.8.7|12.5-1|" + service.primary() + "|(http://127.0.0.1:1/dl/new.exe)|2";
  const std::string path = endpointpath(endpointid::netcheck, 1);
  EXPECT_EQ(http.fetchurl("http://" + service.primary() + path), expected);
  EXPECT_EQ(http.fetchurl("http://" + service.fallback() + path), expected);
}

TEST(servicesimdiscovery, SeedChoosesWrappingAndOverseasMode) {
  standin bare(standardseed("downloadwrapped = no\noverseas = no"));
  httpclient http(codepage("GBK"));
  // With both settings turned off, the download link loses its parentheses and the final field
  // changes from 2 to 1.
  EXPECT_EQ(http.fetchurl(bare.url(endpointpath(endpointid::netcheck, 1))),
            "127.0.0.1-10.9.8.7|12.5-1|" + bare.primary() + "|http://127.0.0.1:1/dl/new.exe|1");
}

// discoveryanswer replaces the composed answer as a template: {peer} becomes the requester's
// address and {node} the primary node. An empty template gives an empty body.
TEST(servicesimdiscovery, SeedAnswerReplacesTheComposedOne) {
  httpclient http(codepage("GBK"));
  standin odd(standardseed("discoveryanswer = |{peer}|{node}|x|{peer}"));
  EXPECT_EQ(http.fetchurl(odd.url(endpointpath(endpointid::netcheck, 1))),
            "|127.0.0.1|" + odd.primary() + "|x|127.0.0.1");
  standin silent(standardseed("discoveryanswer ="));
  EXPECT_EQ(http.fetchurl(silent.url(endpointpath(endpointid::netcheck, 1))), "");
}

// The fallback port serves the account and catalogue endpoints too, not only discovery.
TEST_F(servicesimtest, FallbackPortIsACompleteNode) {
  const std::string viewstr = viewstrof("alice", "secret1", service.config());
  EXPECT_NE(http.post("http://" + service.fallback() + endpointpath(endpointid::usercheck, 1),
                      {{"UserID", "alice"}, {"Upassword", "secret1"}})
                .body,
            "error");
  EXPECT_FALSE(http.fetchurl("http://" + service.fallback() +
                             cataloguepath(endpointid::vpnlist, viewstr, "alice"))
                   .empty());
}

// The web panels are sent as UTF-8 and declare it in the page, unlike the GBK catalogue.
TEST_F(servicesimtest, ServesWebPanelsAsUtf8AndRefusesUnknownPaths) {
  const int port = service.sim().primaryport();
  for (std::string_view path : {maintoppanel, newspanel, toppanel}) {
    const auto res = testing::rawget(port, std::string(path));
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.contenttype, "text/html; charset=utf-8") << path;
    EXPECT_NE(res.body.find("<meta charset=\"utf-8\">"), std::string::npos) << path;
  }
  // The pages the configuration points at.
  EXPECT_EQ(testing::rawget(port, "/quorvinclient125/support.htm").status, 200);
  EXPECT_EQ(testing::rawget(port, "/quorvinclient125/index.htm").status, 200);
  EXPECT_EQ(testing::rawget(port, "/sysadmin/useradmin/nothere.php").status, 404);
  // A POST endpoint does not answer a GET.
  EXPECT_EQ(testing::rawget(port, endpointpath(endpointid::usercheck, 1)).status, 405);
}

// Four requests make four log lines. Each names the user, and none contains the login password,
// the new password, the view key or the card password.
TEST_F(servicesimtest, RequestLogNamesPathAndUserButNoSecret) {
  const std::string viewstr = viewstrof("alice", "secret1", service.config());
  login("alice", "secret1");
  http.fetchurl(service.url(cataloguepath(endpointid::vpnlist, viewstr, "alice")));
  post(endpointid::reckonnewsave,
       {{"UserID", "alice"}, {"Upassword", "secret1"}, {"mycardid", "C1"}, {"mycardpass", "p1"}});
  post(endpointid::mypasssave, {{"UserID", "alice"},
                                {"Upassword", "secret1"},
                                {"Upassword1", "hidden77"},
                                {"Upassword2", "hidden77"}});

  const auto lines = service.loglines();
  ASSERT_EQ(lines.size(), 4u);
  // Lines follow the order of the requests, so the first one is the login.
  EXPECT_NE(lines[0].find(endpointpath(endpointid::usercheck, 1)), std::string::npos);
  for (const auto& line : lines) {
    EXPECT_NE(line.find("user=alice"), std::string::npos) << line;
    for (const char* secret : {"secret1", "hidden77", viewstr.c_str(), "p1"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace quorvin
