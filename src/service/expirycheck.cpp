/*
 * Runs the account expiry check on each datecheck tick. It posts the stored user name and password
 * to the datecheck path of the service host and retries once on the backup host, which then
 * becomes the service host. The answer is read in two ways. An exact code ("expire", "useup" or
 * "error") runs the disconnect callback and shows a message. A "marker:days" notice with few days
 * left shows a balloon, but only while datecheckcount is at most 1, and each balloon raises that
 * count.
 */
#include "service/expirycheck.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "session/windows.h"
#include "service/endpoints.h"
#include "support/strings.h"

namespace quorvin {

namespace {

constexpr ctl statuslabel{mainform, "statuslabel"};

constexpr textpair disconnected{"Disconnected", "已经断开"};
constexpr textpair expiredtext{"This account has expired, please recharge in time to use",
                               "此帐户已过期，请及时充值后才能使用此功能"};
constexpr textpair usedtext{
    "This account free test time has run out, please register normal account",
    "此帐户免费测试时间已经用完，请注册正式帐户"};
constexpr textpair faultytext{"This account  exist error, please contact customer service",
                              "此帐户存在错误，请联系客服人员"};
constexpr textpair noticetitle{"Expired prompt", "过期提醒"};
constexpr textpair noticebefore{"Your Account remaind day:", "您的帐户剩余天数为"};
constexpr textpair noticeafter{"day,please top up in time", "天，请及时充值"};

// Searched for in the text before the first ":" of a notice, in the session's language.
constexpr textpair marker{"remaind day", "剩余天数"};

// Days warned about: this many or fewer.
constexpr int warndays = 3;
// How long the remaining-days balloon stays up, in milliseconds.
constexpr int balloonms = 10000;

// Lowers ASCII letters only; other bytes, including the UTF-8 of the Chinese marker, pass
// unchanged, so that marker must match byte for byte.
std::string lowerascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// A whole number as the system's integer conversion takes it: an optional sign and
// digits, within 32 bits.
std::optional<int> wholenumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A digit must follow the stripped sign. Otherwise "--3" would reach from_chars as "-3" and be
  // accepted, and from_chars itself rejects a leading "+".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  long long v = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters reject the whole text: "2 " or "2day" gives no number and so no balloon.
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Reads into 64 bits and range-checks after applying the sign, so "-2147483648" is accepted and
  // "2147483648" is not.
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

expirycheck::expirycheck(appcontext& c, looptimer& datecheck, std::function<void()> fulldisconnect)
    : c_(c), fulldisconnect_(std::move(fulldisconnect)) {
  // The callback captures this, so the object must stay alive while the timer can tick.
  datecheck.ontick([this] { datecheckTimer(); });
}

bool expirycheck::hasmarker(std::string_view label, int langmode) {
  return lowerascii(label).find(lowerascii(pick(langmode, marker))) != std::string::npos;
}

void expirycheck::datecheckTimer() {
  auto& s = c_.s;
  const std::vector<formfield> fields{{"UserID", s.username}, {"Upassword", s.password}};
  const std::string path = endpointpath(endpointid::datecheck, s.langmode);
  postresult answer = c_.http.post("http://" + s.servicehost + path, fields);
  // A failed post is retried once on the backup host; if both fail, the tick does nothing.
  if (!answer.ok) {
    answer = c_.http.post("http://" + s.backuphost + path, fields);
    if (!answer.ok) return;
    // For the rest of the run every request goes to the host that answered.
    s.servicehost = s.backuphost;
  }
  showcode(answer.body);
  // Both readings see the same body; none of the three codes contains a ":" or the marker, so a
  // code answer never also shows a balloon.
  if (s.datecheckcount <= 1) shownotice(answer.body);
}

void expirycheck::showcode(const std::string& body) {
  // Only an exact whole-body match counts; "expire\n" or any longer text shows nothing here.
  const textpair* message = body == "expire"  ? &expiredtext
                            : body == "useup" ? &usedtext
                            : body == "error" ? &faultytext
                                              : nullptr;
  if (message == nullptr) return;
  if (fulldisconnect_) fulldisconnect_();
  c_.v.settext(statuslabel, c_.text(disconnected));
  c_.v.messagebox(mainform, c_.text(*message), c_.title(), msgicon::none, msgbuttons::ok);
}

void expirycheck::shownotice(const std::string& body) {
  auto& s = c_.s;
  slotarray<5> parts;
  strings(body).split5(parts, ":");
  if (!hasmarker(parts[0], s.langmode)) return;
  const auto days = wholenumber(parts[1]);
  // Example: "Your Account remaind day:2" splits into the marker text and "2". The marker matches
  // and 2 ≤ 3, so the balloon shows the prefix, then "2" as sent, then the suffix. "4" or a
  // non-number shows nothing, and a negative number passes.
  if (!days || *days > warndays) return;
  c_.v.balloon(c_.text(noticetitle), c_.text(noticebefore) + parts[1] + c_.text(noticeafter),
               msgicon::information, balloonms);
  ++s.datecheckcount;
}

}  // namespace quorvin
