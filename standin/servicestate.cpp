#include "standin/servicestate.h"

#include <algorithm>

#include "backends/sim/simdialusers.h"
#include "service/digests.h"
#include "session/sessionstate.h"
#include "standin/formfields.h"
#include "support/chinese.h"
#include "support/ini.h"

namespace quorvin {

namespace {

using namespace std::chrono;

// A session counts as online until this long after its last report; the client reports
// every 218 s, so one lost report does not end it.
constexpr auto onlinewindow = seconds(450);

// Short answer codes that several endpoints share.
constexpr const char* refused = "error";
constexpr const char* expired = "expire";
constexpr const char* usedup = "useup";
constexpr const char* accepted = "ok";
constexpr const char* malformed = "fail";

// ASCII letters and digits only, and at least one character, so "abc123" passes but "" and "a_b"
// fail.
bool alnumonly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

// Characters, not bytes, as the client counts a password's length.
std::size_t characters(std::string_view utf8) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "密码ab" is 8
  // bytes but 4 characters.
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void replaceall(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself contains the placeholder is
  // not expanded again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The days left are expires minus today. An account expiring 10 days from today shows "10".
// Language mode 2 gives English, mode 3 gives the Chinese text converted to traditional
// characters, and any other mode gives simplified Chinese.
std::string describe(const seedaccount& a, sys_days today, int langmode) {
  const std::string date = formatday(a.expires);
  const std::string left = std::to_string((a.expires - today).count());
  if (langmode == 2) {
    return std::string(a.trial ? "Free test account" : "Paid account") + ", expires " + date +
           ", " + left + " days left";
  }
  const std::string zh = std::string(a.trial ? "免费测试帐户" : "正式帐户") + "，到期日期：" +
                         date + "，剩余" + left + "天";
  return langmode == 3 ? totraditional(zh) : zh;
}

// The keys a client that signed in with this name and password sends.
struct clientkeys {
  std::string viewstr;
  std::string checkcode;
};

// Runs the key derivation on a fresh session state, so the result depends only on the name, the
// password and the configuration.
clientkeys keysfor(std::string_view user, std::string_view password, const buildconfig& cfg) {
  TSessionState s;
  makeloginkeys(s, user, password, cfg);
  makechainkeys(s, cfg);
  makecheckcode(s, cfg);
  return {s.viewstr, s.checkcode};
}

}  // namespace

servicestate::servicestate(buildconfig cfg, serviceseed seed, clock now)
    : cfg_(std::move(cfg)), seed_(std::move(seed)), now_(std::move(now)) {}

sys_days servicestate::today() const {
  return localday(now_());
}

seedaccount* servicestate::findaccount(std::string_view name) {
  for (auto& a : seed_.accounts) {
    if (sametext_nocase(a.name, name)) return &a;
  }
  return nullptr;
}

const seedaccount* servicestate::findaccount(std::string_view name) const {
  // Reuses the non-const lookup, which finds the first seed account whose name matches without
  // regard to case.
  return const_cast<servicestate*>(this)->findaccount(name);
}

seedaccount* servicestate::signin(const formfields& form, const char* userfield) {
  seedaccount* a = findaccount(form.get(userfield));
  // A name that is not found and a wrong password give the same null result.
  if (a == nullptr || a->password != form.get("Upassword")) return nullptr;
  return a;
}

const seedaccount* servicestate::signin(const formfields& form, const char* userfield) const {
  return const_cast<servicestate*>(this)->signin(form, userfield);
}

const seedline* servicestate::findline(std::string_view address) const {
  for (const auto& area : seed_.areas) {
    for (const auto& line : area.lines) {
      // Field 0 of a line is its address, which is matched case-insensitively. A line with no
      // fields never matches.
      if (!line.fields.empty() && sametext_nocase(line.fields[0], address)) return &line;
    }
  }
  return nullptr;
}

std::optional<seedaccount> servicestate::account(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const seedaccount* a = findaccount(name);
  return a == nullptr ? std::nullopt : std::optional(*a);
}

std::optional<seedcard> servicestate::card(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : seed_.cards) {
    if (sametext_nocase(c.id, id)) return c;
  }
  return std::nullopt;
}

std::string servicestate::discovery(std::string_view peer, std::string_view node) const {
  std::lock_guard lock(mutex_);
  const seedservice& v = seed_.service;
  if (v.discoveryanswer) {
    std::string answer = *v.discoveryanswer;
    replaceall(answer, "{peer}", peer);
    replaceall(answer, "{node}", node);
    return answer;
  }
  const std::string download = v.downloadwrapped ? "(" + v.download + ")" : v.download;
  return std::string(peer) + "-" + v.directip + "|" + v.version + "-" + v.updatemode + "|" +
         std::string(node) + "|" + download + "|" + (v.overseas ? "2" : "1");
}

std::string servicestate::login(const formfields& form, int langmode) const {
  std::lock_guard lock(mutex_);
  const seedaccount* a = signin(form, "UserID");
  // The checks run in order: sign-in, then a used-up trial, then expiry. A used-up trial that has
  // also expired therefore answers "useup".
  if (a == nullptr) return refused;
  if (a->trial && a->usedup) return usedup;
  const sys_days day = today();
  if (a->expires < day) return expired;
  // A description supplied by the seed replaces the generated one in every language.
  if (a->description) return *a->description;
  return describe(*a, day, langmode);
}

std::string servicestate::catalogue(std::string_view viewstr, std::string_view user) const {
  std::lock_guard lock(mutex_);
  const seedaccount* a = findaccount(user);
  // Only the account's own key opens the catalogue.
  if (a == nullptr || keysfor(user, a->password, cfg_).viewstr != viewstr) return {};
  std::string text;
  for (const auto& area : seed_.areas) {
    // Produces INI text: "[area]" and then "name=address,field1,..." for each line, with CRLF line
    // endings. Only the address is layer-encoded.
    text += "[" + area.name + "]\r\n";
    for (const auto& line : area.lines) {
      text += line.name + "=";
      for (std::size_t i = 0; i < line.fields.size(); ++i) {
        if (i > 0) text += ",";
        text += i == 0 ? layeredencode(line.fields[0], cfg_.layerscheme2) : line.fields[i];
      }
      text += "\r\n";
    }
  }
  return text;
}

std::string servicestate::routelist() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& section : seed_.routes) {
    text += "[" + section.name + "]\r\n";
    for (std::size_t i = 0; i < section.entries.size(); ++i) {
      // Entries are numbered from 1, so a section with a and b gives "1=a" and "2=b".
      text += std::to_string(i + 1) + "=" + section.entries[i] + "\r\n";
    }
  }
  return text;
}

std::string servicestate::handoutname(std::string_view user) {
  return handoutdialname(user);
}

std::string servicestate::handoutpassword(std::string_view user, std::string_view serverip) const {
  // Derived as the simulated dial-up servers derive it, so they accept it.
  return handoutdialpassword(seed_.service.dialsecret, handoutname(user), serverip);
}

linecheckmode servicestate::linecheckfor(const seedaccount& a, std::string_view serverip) const {
  if (a.linecheck) return *a.linecheck;
  // A line with fewer than four fields, or whose field 3 has no entry in the per-type map, falls
  // back to the service-wide mode.
  const seedline* line = findline(serverip);
  const auto bytype = line != nullptr && line->fields.size() > 3
                          ? seed_.service.linecheckbytype.find(line->fields[3])
                          : seed_.service.linecheckbytype.end();
  return bytype != seed_.service.linecheckbytype.end() ? bytype->second : seed_.service.linecheck;
}

std::string servicestate::linecheck(const formfields& form) const {
  std::lock_guard lock(mutex_);
  const seedaccount* a = signin(form, "username");
  // Every failure answers "error", unlike login, which tells expiry and used-up apart.
  if (a == nullptr || (a->trial && a->usedup) || a->expires < today()) return refused;
  const std::string user = form.get("username");
  if (form.get("checkcode") != keysfor(user, a->password, cfg_).checkcode) return refused;
  const std::string serverip = form.get("serverip");
  // Only an address from the catalogue is accepted, so the handed-out password is derived only for
  // known lines.
  if (findline(serverip) == nullptr) return refused;

  // The dial-up name is base64-encoded twice, and every mode that sends a name uses this same
  // form.
  const std::string name = base64encode(base64encode(handoutname(user)));
  switch (linecheckfor(*a, serverip)) {
    case linecheckmode::own:
      return cfg_.ipcheckmark;
    case linecheckmode::handout:
      return name + cfg_.ipchecksep1 +
             layeredencode(handoutpassword(user, serverip), cfg_.layerscheme1);
    case linecheckmode::nameonly:
      // The piece before the separator must not be empty, or the name would move forward.
      return "0" + cfg_.ipchecksep2 + name;
    case linecheckmode::nopassword:
      return name + cfg_.ipchecksep1;
    case linecheckmode::none:
      return {};
  }
  return refused;
}

std::string servicestate::statusreport(const formfields& form) {
  std::lock_guard lock(mutex_);
  const seedaccount* a = findaccount(form.get("username"));
  // Reports for unknown names are accepted without being recorded, and they do not prune stale
  // sessions.
  if (a == nullptr) return accepted;
  const auto now = now_();
  // Sessions silent for more than 450 s are dropped first, so their places free up for later
  // arrivals.
  std::erase_if(sessions_, [&](const auto& s) { return now - s.second.last > onlinewindow; });

  const std::string id = form.get("uniqueid");
  auto it = sessions_.find(id);
  // A new id gets the next arrival number. A known id keeps its number, even when the name
  // reported for it changes.
  if (it == sessions_.end()) it = sessions_.emplace(id, session{a->name, ++arrivals_, now}).first;
  it->second.user = a->name;
  it->second.last = now;

  // The computers that came online first keep their places; later ones are over the limit.
  int earlier = 0;
  for (const auto& [otherid, s] : sessions_) {
    // With a limit of 2, sessions arriving 1st and 2nd see 0 and 1 earlier sessions and stay. The
    // 3rd sees 2, is erased and gets the limit code, and it gets a fresh arrival number on its
    // next report.
    earlier += sametext_nocase(s.user, a->name) && s.arrival < it->second.arrival;
  }
  if (earlier >= a->computers) {
    sessions_.erase(it);
    return cfg_.limitcode;
  }
  return accepted;
}

std::string servicestate::datecheck(const formfields& form, int langmode) const {
  std::lock_guard lock(mutex_);
  const seedaccount* a = signin(form, "UserID");
  if (a == nullptr) return refused;
  if (a->trial && a->usedup) return usedup;
  const sys_days day = today();
  if (a->expires < day) return expired;
  const std::string left = std::to_string((a->expires - day).count());
  if (langmode == 2) return "remaind day:" + left;
  if (langmode == 3) return totraditional("剩余天数") + ":" + left;
  return "剩余天数:" + left;
}

std::string servicestate::registration(const formfields& form) {
  std::lock_guard lock(mutex_);
  // A closed registration answers "1" before the form is validated at all.
  if (!seed_.service.registration) return "1";
  const std::string user = form.get("UserID");
  const std::string password = form.get("Upassword");
  const bool contact = !form.get("User_Mobile").empty() || !form.get("Email_Address").empty() ||
                       !form.get("User_QQ").empty() || !form.get("User_Address").empty();
  if (!alnumonly(user) || characters(password) < 6 || password != form.get("Upassword2") ||
      !contact) {
    return malformed;
  }
  // Names are compared case-insensitively, so "Alice" is taken when "alice" exists.
  if (findaccount(user) != nullptr) return "2";
  seedaccount a;
  a.name = user;
  a.password = password;
  // The new account starts as a trial that runs for the seed's trial days from today.
  a.expires = today() + days(seed_.service.trialdays);
  a.trial = true;
  seed_.accounts.push_back(std::move(a));
  return accepted;
}

std::string servicestate::recharge(const formfields& form) {
  std::lock_guard lock(mutex_);
  seedaccount* a = signin(form, "UserID");
  if (a == nullptr) return "1";
  const std::string id = form.get("mycardid");
  auto c = std::find_if(seed_.cards.begin(), seed_.cards.end(),
                        [&](const seedcard& c) { return sametext_nocase(c.id, id); });
  // Card ids match case-insensitively. An unknown card, a wrong card password and a used card all
  // answer "2", and expiry is checked only after those.
  if (c == seed_.cards.end() || c->password != form.get("mycardpass") || c->used) return "2";
  if (c->expired) return "3";
  // Days bought count from today when the account has already run out.
  a->expires = std::max(a->expires, today()) + days(c->days);
  a->trial = false;
  a->usedup = false;
  c->used = true;
  return accepted;
}

std::string servicestate::passwordchange(const formfields& form) {
  std::lock_guard lock(mutex_);
  // Upassword holds the current password, and the new one must be given twice, in Upassword1 and
  // Upassword2.
  seedaccount* a = signin(form, "UserID");
  if (a == nullptr) return "1";
  const std::string fresh = form.get("Upassword1");
  if (fresh != form.get("Upassword2") || characters(fresh) < 6) return malformed;
  a->password = fresh;
  return accepted;
}

}  // namespace quorvin
