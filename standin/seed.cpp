/*
 * Turns seed INI text into a `serviceseed`: `loadseed` reads the file whole, `parseseed` parses it
 * with `inidocument` and hands the document to a `seedreader`. The reader sends each section, by
 * the first word of its name, to a method for that kind. Each method checks every value and throws
 * a `seederror` with the path and line at the first fault, so a seed loads whole or not at all.
 * Case-folded name sets, kept across sections, catch duplicate accounts, cards, areas and route
 * lists. Relative expiry days are resolved against the `today` passed in, and names and passwords
 * must survive the legacy code page both ways.
 */
#include "standin/seed.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "backends/sim/simdialusers.h"
#include "support/codepage.h"
#include "support/datafiles.h"
#include "support/ini.h"

namespace quorvin {

namespace {

using namespace std::chrono;

bool isdecimal(char c) {
  return c >= '0' && c <= '9';
}
bool isletterordigit(char c) {
  return isdecimal(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Empty text is refused, so a required identifier cannot be blank.
bool alnumonly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isletterordigit(c)) return false;
  }
  return true;
}

// At most six digits and no sign, so the value stays below 1000000 and cannot overflow an int;
// "+5", "-1" and "" all fail.
bool parsenumber(std::string_view s, int& out) {
  if (s.empty() || s.size() > 6) return false;
  int v = 0;
  for (char c : s) {
    if (!isdecimal(c)) return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Dotted IPv4 text: four decimal parts of 0 to 255.
bool isipv4(std::string_view s, unsigned* value = nullptr) {
  unsigned result = 0;
  int parts = 0;
  while (parts < 4) {
    std::size_t n = 0;
    unsigned part = 0;
    while (n < s.size() && isdecimal(s[n]) && n < 3) part = part * 10 + (s[n++] - '0');
    if (n == 0 || part > 255 || (n > 1 && s[0] == '0')) return false;
    result = result << 8 | part;
    s.remove_prefix(n);
    ++parts;
    if (parts < 4) {
      if (s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return false;
  if (value != nullptr) *value = result;
  return true;
}

bool ishostname(std::string_view s) {
  // Only the first character is checked for a leading dot or hyphen; after it, letters, digits,
  // dots and hyphens may appear anywhere.
  if (s.empty() || s.size() > 253 || s.front() == '.' || s.front() == '-') return false;
  for (char c : s) {
    if (!isletterordigit(c) && c != '.' && c != '-') return false;
  }
  return true;
}

bool printable(std::string_view s) {
  for (char c : s) {
    // Refuses C0 controls and DEL only; bytes of 128 and above pass, so multibyte text is left to
    // the code-page check.
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  }
  return true;
}

std::string dotted(unsigned v) {
  return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." +
         std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255);
}

// Every field is trimmed, and empty fields are kept: "a,,b" gives three fields, "a," gives "a" and
// "", and empty text gives one empty field.
std::vector<std::string> splitfields(std::string_view text) {
  std::vector<std::string> fields;
  for (;;) {
    const auto comma = text.find(',');
    fields.emplace_back(trimblanks(text.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    text.remove_prefix(comma + 1);
  }
}

// Reads one seed document, reporting the first fault with its line.
class seedreader {
 public:
  // `path_` and `legacy_` are held by reference, so a reader must not outlive the arguments it was
  // built from; `parseseed` uses it within one expression.
  seedreader(const std::string& path, sys_days today, const codepage& legacy)
      : path_(path), today_(today), legacy_(legacy) {}

  serviceseed read(const inidocument& doc) {
    serviceseed seed;
    seed.path = path_;
    // Stray lines fail before any section is looked at, so such a fault is reported ahead of any
    // fault inside a section.
    for (const auto& [line, text] : doc.strays()) {
      fail(line, "not a section or a name=value line: \"" + text + "\"");
    }
    bool haveservice = false;
    // Names seen so far, case folded: each check is one look-up, so a large seed loads
    // in linear time.
    std::unordered_set<std::string> accountnames, cardids, areanames, routenames;
    for (const auto& s : doc.sections()) {
      // The kind is the text before the first blank and the rest, trimmed, is the name: "[account
      // Bob Smith]" gives kind "account" and name "Bob Smith".
      const auto blank = s.name.find(' ');
      const std::string kind = s.name.substr(0, blank);
      const std::string name =
          blank == std::string::npos ? "" : std::string(trimblanks(s.name.substr(blank)));
      // A service section with a name, such as "[service x]", matches no branch and ends as an
      // unknown section.
      if (sametext_nocase(kind, "service") && name.empty()) {
        if (haveservice) fail(s.line, "a second [service] section");
        haveservice = true;
        seed.service = service(s);
      } else if (sametext_nocase(kind, "account")) {
        seed.accounts.push_back(account(s, name, accountnames));
      } else if (sametext_nocase(kind, "card")) {
        seed.cards.push_back(card(s, name, cardids));
      } else if (sametext_nocase(kind, "area")) {
        seed.areas.push_back(area(s, name, areanames));
      } else if (sametext_nocase(kind, "routes")) {
        seed.routes.push_back(routes(s, name, routenames));
      } else if (sametext_nocase(kind, "host") || sametext_nocase(kind, "adapter")) {
        // The simulated network of the client's simulated platform; not the service's.
      } else {
        fail(s.line, "unknown section [" + s.name +
                         "] (use [service], [account NAME], [card ID], [area NAME], "
                         "[routes NAME], [host ADDRESS] or [adapter ID])");
      }
    }
    if (!haveservice) fail(0, "missing section [service]");
    return seed;
  }

 private:
  // Marked noreturn so that `need`, `flag`, `checkmode`, `day` and `network` may end on a call to
  // it without a return.
  [[noreturn]] void fail(int line, const std::string& reason) const {
    throw seederror(path_, line, reason);
  }

  // Every entry's name must be one of `known` and appear once.
  void onlyknown(const inidocument::section& s, std::initializer_list<std::string_view> known) {
    // Keys are matched without regard to case, and a repeated key fails at its second line,
    // including one that differs only in case.
    std::unordered_set<std::string> seen;
    for (const auto& e : s.entries) {
      bool found = false;
      for (auto k : known) found = found || sametext_nocase(k, e.name);
      if (!found) fail(e.line, "unknown key " + e.name + " in [" + s.name + "]");
      if (!seen.insert(foldcase(e.name)).second) {
        fail(e.line, "key " + e.name + " given twice in [" + s.name + "]");
      }
    }
  }

  const inidocument::entry& need(const inidocument::section& s, const char* key) const {
    const auto* e = s.find(key);
    // A missing key is reported at the line of the section's header.
    if (e == nullptr) fail(s.line, std::string("missing ") + key + " in [" + s.name + "]");
    return *e;
  }

  bool flag(const inidocument::section& s, const char* key, const char* on, const char* off,
            bool fallback) const {
    const auto* e = s.find(key);
    if (e == nullptr) return fallback;
    // Values are compared exactly and case-sensitively, unlike keys: "Yes" fails where "yes" is
    // wanted.
    if (e->value == on) return true;
    if (e->value == off) return false;
    fail(e->line, std::string(key) + " must be " + on + " or " + off);
  }

  int number(const inidocument::section& s, const char* key, int low, int high,
             std::optional<int> fallback) const {
    // With no fallback the key is required, through `need`. "0" for trialdays fails the range 1 to
    // 3650, and "+5" fails because `parsenumber` takes no sign.
    const auto* e = fallback ? s.find(key) : &need(s, key);
    if (e == nullptr) return *fallback;
    int v = 0;
    if (!parsenumber(e->value, v) || v < low || v > high) {
      fail(e->line, std::string(key) + " must be a whole number from " + std::to_string(low) +
                        " to " + std::to_string(high));
    }
    return v;
  }

  // Text that the service's code page can carry both ways.
  void encodable(int line, const std::string& what, const std::string& text) const {
    // Text the code page cannot carry comes back changed from encode and decode, so any difference
    // from the original fails.
    if (!printable(text) || legacy_.decode(legacy_.encode(text)) != text) {
      fail(line, what + " cannot be sent in code page " + legacy_.name());
    }
  }

  // A name not yet in `seen` (names compared without regard to case) goes in; a name
  // already there fails.
  void unique(int line, std::unordered_set<std::string>& seen, const std::string& name,
              const char* what) const {
    // `insert` reports false for a name already present, so comparing case-folded names makes
    // "Bob" and "bob" collide.
    if (!seen.insert(foldcase(name)).second) {
      fail(line, std::string(what) + " " + name + " given twice");
    }
  }

  // "own", "handout", "nameonly", "nopassword" or "none".
  linecheckmode checkmode(const inidocument::entry& e) const {
    constexpr std::pair<std::string_view, linecheckmode> modes[] = {
        {"own", linecheckmode::own},
        {"handout", linecheckmode::handout},
        {"nameonly", linecheckmode::nameonly},
        {"nopassword", linecheckmode::nopassword},
        {"none", linecheckmode::none}};
    for (const auto& [word, mode] : modes) {
      // Values are matched exactly, so "Own" fails.
      if (e.value == word) return mode;
    }
    fail(e.line, e.name + " must be own, handout, nameonly, nopassword or none");
  }

  // "linecheck.TYPE = MODE" entries: the answer for lines of one type.
  static bool istypedcheck(const inidocument::entry& e) {
    constexpr std::string_view prefix = "linecheck.";
    // A bare "linecheck." with nothing after the dot is not typed and falls to `onlyknown` as an
    // unknown key.
    return e.name.size() > prefix.size() &&
           sametext_nocase(e.name.substr(0, prefix.size()), prefix);
  }

  seedservice service(const inidocument::section& s) {
    // Checks a copy without the typed entries, since their names are open-ended; the loop below
    // reads them from the full section.
    inidocument::section plain = s;
    std::erase_if(plain.entries, istypedcheck);
    onlyknown(plain,
              {"registration", "version", "updatemode", "download", "downloadwrapped", "overseas",
               "directip", "trialdays", "linecheck", "discoveryanswer", "dialsecret"});
    seedservice v;
    for (const auto& e : s.entries) {
      if (!istypedcheck(e)) continue;
      // The type is everything after the first dot: "linecheck.L2TP" gives "L2TP". A repeat of the
      // same type text fails at the emplace below.
      const std::string type = e.name.substr(e.name.find('.') + 1);
      if (!v.linecheckbytype.emplace(type, checkmode(e)).second) {
        fail(e.line, "key " + e.name + " given twice in [" + s.name + "]");
      }
    }
    v.registration = flag(s, "registration", "open", "closed", true);

    const auto& version = need(s, "version");
    // Letters, digits and dots only, not empty.
    if (!alnumorwith(version.value, ".")) fail(version.line, "version must be like 12.5");
    v.version = version.value;

    const auto& mode = need(s, "updatemode");
    if (!alnumonly(mode.value)) fail(mode.line, "updatemode must be letters or digits");
    v.updatemode = mode.value;

    const auto& download = need(s, "download");
    // Refuses blanks, "|", "(" and ")", control characters and any byte above 126.
    if (download.value.find_first_of("|() ") != std::string::npos || !printable(download.value) ||
        !asciionly(download.value)) {
      fail(download.line, "download must be an address without blanks, \"|\", \"(\" or \")\"");
    }
    v.download = download.value;
    v.downloadwrapped = flag(s, "downloadwrapped", "yes", "no", true);
    v.overseas = flag(s, "overseas", "yes", "no", true);

    const auto& direct = need(s, "directip");
    // An empty directip is allowed and stored as empty.
    if (!direct.value.empty() && !isipv4(direct.value)) {
      fail(direct.line, "directip must be a dotted IPv4 address or empty");
    }
    v.directip = direct.value;

    v.trialdays = number(s, "trialdays", 1, 3650, 1);

    if (const auto* e = s.find("linecheck")) v.linecheck = checkmode(*e);
    // The default is set first, then replaced only by a present, non-empty, printable value.
    v.dialsecret = defaultdialsecret;
    if (const auto* e = s.find("dialsecret")) {
      if (e->value.empty() || !printable(e->value)) {
        fail(e->line, "dialsecret must be printable text, not empty");
      }
      v.dialsecret = e->value;
    }
    // A present but empty value still fills the optional, which per the header makes discovery
    // answer nothing.
    if (const auto* e = s.find("discoveryanswer")) {
      encodable(e->line, "discoveryanswer", e->value);
      v.discoveryanswer = e->value;
    }
    return v;
  }

  sys_days day(const inidocument::entry& e) const {
    const std::string& t = e.value;
    int n = 0;
    // "+N" and "-N" count days from `today_`, up to 36500, so "+30" is thirty days after today and
    // "-0" is today.
    if (!t.empty() && (t[0] == '+' || t[0] == '-') && parsenumber(t.substr(1), n) && n <= 36500) {
      return today_ + days(t[0] == '+' ? n : -n);
    }
    int y = 0;
    int m = 0;
    int d = 0;
    if (t.size() == 10 && t[4] == '-' && t[7] == '-' && parsenumber(t.substr(0, 4), y) &&
        parsenumber(t.substr(5, 2), m) && parsenumber(t.substr(8, 2), d)) {
      // `ok()` refuses impossible days such as a February 30 or a month 13, which then fall
      // through to the failure below.
      const year_month_day ymd{year(y), month(static_cast<unsigned>(m)),
                               std::chrono::day(static_cast<unsigned>(d))};
      if (ymd.ok()) return sys_days(ymd);
    }
    fail(e.line, e.name + " must be a date YYYY-MM-DD or +N / -N days from today");
  }

  seedaccount account(const inidocument::section& s, const std::string& name,
                      std::unordered_set<std::string>& earlier) {
    // Any name the code page carries: the client must send blanks, "#", "&" and Chinese
    // as typed, so the stand-in can hold such accounts.
    if (name.empty()) fail(s.line, "an account needs a name: [account NAME]");
    // The name is checked against the code page before its uniqueness, so an unsendable duplicate
    // reports the code page.
    encodable(s.line, "account name", name);
    unique(s.line, earlier, name, "account");
    onlyknown(s,
              {"password", "expires", "kind", "usedup", "computers", "description", "linecheck"});
    seedaccount a;
    a.name = name;
    const auto& password = need(s, "password");
    if (password.value.empty()) fail(password.line, "password must not be empty");
    encodable(password.line, "password", password.value);
    a.password = password.value;
    a.expires = day(need(s, "expires"));
    // An absent kind means a paid account.
    a.trial = flag(s, "kind", "trial", "paid", false);
    a.usedup = flag(s, "usedup", "yes", "no", false);
    // `usedup` can only be true when its entry exists, so the `find` here is not null.
    if (a.usedup && !a.trial) fail(s.find("usedup")->line, "usedup applies to trial accounts only");
    a.computers = number(s, "computers", 1, 100, 1);
    if (const auto* e = s.find("linecheck")) a.linecheck = checkmode(*e);
    if (const auto* d = s.find("description")) {
      // Quotes keep blanks at the ends, which the INI form would trim.
      std::string text = d->value;
      // The quotes are stripped only when both ends carry one, so a single `"` stays as written.
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
      }
      encodable(d->line, "description", text);
      a.description = text;
    }
    return a;
  }

  seedcard card(const inidocument::section& s, const std::string& id,
                std::unordered_set<std::string>& earlier) {
    // Unlike account names, card ids must be letters and digits, with none of the code page's
    // other characters.
    if (!alnumonly(id)) fail(s.line, "a card number is letters and digits only");
    unique(s.line, earlier, id, "card");
    onlyknown(s, {"password", "days", "expired", "used"});
    seedcard c;
    c.id = id;
    const auto& password = need(s, "password");
    if (password.value.empty()) fail(password.line, "password must not be empty");
    encodable(password.line, "password", password.value);
    c.password = password.value;
    // The number of days is required for every card.
    c.days = number(s, "days", 1, 3650, std::nullopt);
    c.expired = flag(s, "expired", "yes", "no", false);
    c.used = flag(s, "used", "yes", "no", false);
    return c;
  }

  seedarea area(const inidocument::section& s, const std::string& name,
                std::unordered_set<std::string>& earlier) {
    if (name.empty()) fail(s.line, "an area needs a name: [area NAME]");
    encodable(s.line, "area name", name);
    unique(s.line, earlier, name, "area");
    seedarea a;
    a.name = name;
    // Every key of an area is a line name; no key is reserved.
    a.lines.reserve(s.entries.size());
    std::unordered_set<std::string> linenames;
    for (const auto& e : s.entries) {
      encodable(e.line, "line name", e.name);
      unique(e.line, linenames, e.name, "line");
      seedline l;
      l.name = e.name;
      // An empty value leaves `fields` empty, which the header describes as the entry "name=" with
      // nothing after it.
      if (!e.value.empty()) {
        l.fields = splitfields(e.value);
        // Four or five fields; only the address gets a format check, while every field must
        // survive the code page.
        if (l.fields.size() < 4 || l.fields.size() > 5) {
          fail(e.line, "a line is: address, online rate, L2TP flag, line type");
        }
        if (!isipv4(l.fields[0]) && !ishostname(l.fields[0])) {
          fail(e.line, "line address must be an IPv4 address or a host name");
        }
        for (const auto& f : l.fields) encodable(e.line, "line field", f);
      }
      a.lines.push_back(std::move(l));
    }
    return a;
  }

  seedroutes routes(const inidocument::section& s, const std::string& name,
                    std::unordered_set<std::string>& earlier) {
    if (name.empty()) fail(s.line, "a route list section needs a name: [routes NAME]");
    encodable(s.line, "route list name", name);
    unique(s.line, earlier, name, "route list");
    seedroutes r;
    r.name = name;
    for (const auto& e : s.entries) {
      // Keys are case-insensitive and may repeat; entries keep the section's order.
      if (sametext_nocase(e.name, "raw")) {
        encodable(e.line, "raw route", e.value);
        r.entries.push_back(e.value);
      } else if (sametext_nocase(e.name, "net")) {
        r.entries.push_back(network(e));
      } else {
        fail(e.line, "unknown key " + e.name + " in [" + s.name + "] (use net or raw)");
      }
    }
    return r;
  }

  // "A.B.C.D/N" or "A.B.C.D/M.M.M.M" to "A.B.C.D|M.M.M.M".
  std::string network(const inidocument::entry& e) const {
    const auto slash = e.value.find('/');
    unsigned dest = 0;
    unsigned mask = 0;
    int prefix = 0;
    if (slash != std::string::npos && isipv4(trimblanks(e.value.substr(0, slash)), &dest)) {
      const std::string_view m = trimblanks(std::string_view(e.value).substr(slash + 1));
      // A dotted mask fails `parsenumber` on its first dot, so it goes on to the mask form below.
      if (parsenumber(m, prefix) && prefix <= 32) {
        // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined.
        mask = prefix == 0 ? 0u : ~0u << (32 - prefix);
        return dotted(dest) + "|" + dotted(mask);
      }
      if (isipv4(m, &mask) && (~mask & (~mask + 1)) == 0) return dotted(dest) + "|" + dotted(mask);
    }
    fail(e.line, "net must be ADDRESS/PREFIX or ADDRESS/MASK, as 10.0.0.0/8");
  }

  static bool asciionly(std::string_view s) {
    for (char c : s) {
      if (static_cast<unsigned char>(c) > 126) return false;
    }
    return true;
  }

  static bool alnumorwith(std::string_view s, std::string_view extra) {
    if (s.empty()) return false;
    for (char c : s) {
      if (!isletterordigit(c) && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
  }

  const std::string& path_;
  sys_days today_;
  const codepage& legacy_;
};

}  // namespace

serviceseed parseseed(std::string_view text, const std::string& path, sys_days today,
                      const codepage& legacy) {
  // The reader is a temporary that lives only for this call, which keeps the references it holds
  // valid.
  return seedreader(path, today, legacy).read(inidocument::parse(text));
}

serviceseed loadseed(const std::string& path, sys_days today, const codepage& legacy) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw seederror(path, 0, "cannot be read");
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) throw seederror(path, 0, "cannot be read");
  return parseseed(buf.str(), path, today, legacy);
}

std::string defaultseedpath() { return shippedfile("demo-seed.ini"); }

sys_days localday(system_clock::time_point t) {
  const std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  // `localtime_r` fills the caller's own `tm`, so concurrent callers share no static buffer; the
  // day is in the local time zone.
  localtime_r(&tt, &tm);
  return sys_days(year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                  std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
}

std::string formatday(sys_days d) {
  const year_month_day ymd(d);
  char buf[16];
  // Years are zero-padded to four digits, and month and day to two, giving the "YYYY-MM-DD" form
  // that `day` reads back.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

}  // namespace quorvin
