// The dial-up side's formats and tables on their own: entry names, traffic and online
// time, failure texts, devices, encryption options and line check answers.
#include <gtest/gtest.h>

#include <ctime>

#include "dialer/connectflow.h"
#include "dialer/dialer.h"
#include "dialer/linkmonitor.h"
#include "service/digests.h"
#include "standin/standin.h"
#include "support/chinese.h"

namespace quorvin {
namespace {

using namespace std::chrono;

// Builds a moment from local calendar fields. tm_isdst = -1 lets mktime decide whether daylight
// saving applies, so the result matches the wall-clock fields in any season. Milliseconds are
// added afterwards because time_t holds whole seconds.
system_clock::time_point localmoment(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm)) + milliseconds(ms);
}

// The rows show month and day padded to two digits, hour, minute and second bare, and milliseconds
// at least two digits. For example, 12/14 09:05:07.045 gives "12"+"14"+"9"+"5"+"7"+"45" =
// "121495745", and 4 ms gives "04". The session time is the same text with the four-digit year in
// front.
TEST(entryname, MonthAndDayPaddedTheRestBareMillisecondsTwoDigitsAtLeast) {
  struct row {
    int mo, d, h, mi, s, ms;
    const char* name;
  };
  const row rows[] = {
      {12, 14, 9, 5, 7, 45, "121495745"},         {12, 14, 9, 5, 7, 4, "121495704"},
      {12, 14, 23, 59, 59, 999, "1214235959999"}, {1, 2, 0, 0, 0, 0, "010200000"},
      {3, 9, 10, 0, 30, 100, "030910030100"},
  };
  for (const auto& r : rows) {
    const auto t = localmoment(2026, r.mo, r.d, r.h, r.mi, r.s, r.ms);
    EXPECT_EQ(formatentryname(t), r.name);
    EXPECT_EQ(formatsessiontime(t), std::string("2026") + r.name);
  }
}

// kilobytes divides by 1000 and rounds exact halves to the even neighbour: 2500 gives 2, 3500
// gives 4 and 500 gives 0. The largest uint32 value gives 4294967, since .295 rounds down.
TEST(traffic, ThousandsOfBytesRoundHalvesToEven) {
  const std::pair<std::uint32_t, std::uint32_t> rows[] = {
      {2500, 2}, {3500, 4}, {1499, 1},
      {1500, 2}, {500, 0},  {501, 1},
      {0, 0},    {999, 1},  {4294967295u, 4294967},
  };
  for (const auto& [bytes, kb] : rows) EXPECT_EQ(kilobytes(bytes), kb) << bytes;
}

// Whole days drop out and so do sub-second parts: 25 h gives 01:00:00, 48 h 5 s gives 00:00:05,
// and 999 ms is cut off rather than rounded.
TEST(traffic, OnlineTimeIsTheTimeOfDayPart) {
  const std::pair<milliseconds, const char*> rows[] = {
      {hours(25), "01:00:00"},
      {milliseconds(0), "00:00:00"},
      {hours(1) + minutes(2) + seconds(3) + milliseconds(999), "01:02:03"},
      {hours(23) + minutes(59) + seconds(59), "23:59:59"},
      {hours(48) + seconds(5), "00:00:05"},
  };
  for (const auto& [online, text] : rows) EXPECT_EQ(onlinetime(online), text);
}

// 756 and 633 share one text, and 602 shares the text of 720. Language 3 is the simplified pieces
// passed through totraditional, with the code number and its space left unchanged.
TEST(failuretexts, CodesWithTheirOwnTextAndTheGenericRest) {
  struct row {
    int lang;
    int code;
    std::string text;
  };
  const row rows[] = {
      {2, 691, "Error:691 Username or password cannot be verified"},
      {1, 691, "错误：691 用户名和密码无法验证"},
      {2, 720, "Error:720 Unable to connect, please replace the line"},
      {1, 720, "错误：720 无法连接，请更换线路"},
      {2, 930, "Error:930 cannot be authenticated"},
      {2, 619, "Error:619 May your network to limit or the line fault"},
      {1, 800, "错误：800 可能您的网络有限制或此线路存在故障"},
      {2, 756, "Error:756 System fault, please open the client or restart the computer"},
      {2, 633, "Error:633 System fault, please open the client or restart the computer"},
      {2, 602, "Error:602 Unable to connect, please replace the line"},
      {3, 691, totraditional("错误：") + "691 " + totraditional("用户名和密码无法验证")},
  };
  for (const auto& r : rows) EXPECT_EQ(failuretext(r.lang, r.code), r.text);
}

// Language 2 gives the English name. Languages 0 and 1 give the simplified one, and 3 gives the
// traditional form. The flag picks L2TP over PPTP.
TEST(devices, ByLanguageAndProtocol) {
  EXPECT_EQ(devicename(2, false), "WAN Miniport (PPTP)");
  EXPECT_EQ(devicename(2, true), "WAN Miniport (L2TP)");
  EXPECT_EQ(devicename(1, false), "WAN 微型端口 (PPTP)");
  EXPECT_EQ(devicename(0, true), "WAN 微型端口 (L2TP)");
  EXPECT_EQ(devicename(3, false), totraditional("WAN 微型端口 (PPTP)"));
}

// promotealternates is switched on first to show that setencryption clears it. The older PAP, CHAP
// and MS-CHAP requirements stay only on the optional-encryption entry.
TEST(encryption, OptionsOfTheTwoKindsOfEntry) {
  for (bool bits128 : {true, false}) {
    rasentry e = rasentry::pppdefault();
    e.set(raseo::promotealternates, true);
    setencryption(e, bits128);
    SCOPED_TRACE(bits128);
    EXPECT_EQ(e.EncryptionType, bits128 ? encrypt128bit : encryptOptional);
    EXPECT_EQ(e.PType, typeVNP);
    for (auto on : {raseo::requiredataencryption, raseo::requireencryptedpw, raseo::requiremschap2,
                    raseo::ipheadercompression, raseo::swcompression, raseo::custom,
                    raseo::remotedefaultgateway}) {
      EXPECT_TRUE(e.has(on)) << std::hex << on;
    }
    for (auto older : {raseo::requirepap, raseo::requirechap, raseo::requiremschap}) {
      EXPECT_EQ(e.has(older), !bits128) << std::hex << older;
    }
    EXPECT_FALSE(e.has(raseo::promotealternates));
  }
}

TEST(linecheckanswers, EachFormGivesItsCredentials) {
  const buildconfig cfg = testing::standinconfig();
  const std::string name = base64encode(base64encode("qvalice"));
  const std::string password = layeredencode("a1b2c3", cfg.layerscheme1);
  struct row {
    const char* what;
    std::string answer;
    std::string user;
    std::string pass;
    bool own;
  };
  const row rows[] = {
      {"marker", cfg.ipcheckmark, "alice", "secret1", true},
      {"first separator", name + cfg.ipchecksep1 + password, "qvalice", "a1b2c3", false},
      {"second separator", "0" + cfg.ipchecksep2 + name, "qvalice", "secret1", true},
      {"first separator with nothing after it", name + cfg.ipchecksep1, "", "secret1", true},
      {"first separator empty, second carries the name",
       cfg.ipchecksep1 + "0" + cfg.ipchecksep2 + name, "qvalice", "secret1", true},
      {"neither", "error", "", "secret1", true},
      {"the marker with a line break", cfg.ipcheckmark + "\r\n", "", "secret1", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The account's own user name and password are passed in as the fallback for forms that carry
    // no credentials of their own.
    const linecheckresult got = parselinecheck(r.answer, "alice", "secret1", cfg);
    EXPECT_EQ(got.credentials.UserName, r.user);
    EXPECT_EQ(got.credentials.Password, r.pass);
    EXPECT_EQ(got.own, r.own);
  }
}

}  // namespace
}  // namespace quorvin
