/*
 * Reads the settings the client shares with the back end from INI text into a buildconfig, and
 * reports faults as a configerror that names the file and the line. loadconfig reads the file with
 * a size cap and passes the text to parseconfig. parseconfig drops a leading byte-order mark and
 * parses the text with inidocument. A reader then rejects stray lines, unknown names and repeated
 * names before any value is read. Each value is then fetched with need and checked for length and
 * character class. The layer schemes go through parselayerscheme, and the code page must be known
 * to iconv and must keep ASCII as it is. The first fault found ends the parse.
 */
#include "support/config.h"

#include <filesystem>
#include <fstream>

#include "support/codepage.h"
#include "support/datafiles.h"
#include "support/ini.h"

namespace quorvin {

// The message is "file:line: reason", or "file: reason" when line is 0 or less, e.g. "a.ini:12:
// missing usersalt in [keys]".
configerror::configerror(std::string file, int line, const std::string& reason)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         reason),
      file_(std::move(file)),
      line_(line) {}

namespace {

// Takes only 1 to 9 decimal digits, so the value stays at most 999999999 and cannot overflow int.
// A sign, a blank or an empty string fails. Callers check the range, e.g. "65536" parses here and
// host() rejects it.
bool parseint(std::string_view s, int& out) {
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// n commas always give n+1 trimmed parts. "d,,d" gives an empty middle part, and an empty text
// gives one empty part; parselayerscheme rejects both as unknown steps.
std::vector<std::string> splitcommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == ',') {
      parts.emplace_back(trimblanks(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.emplace_back(trimblanks(cur));
  return parts;
}

// These predicates return true for an empty string; text() rejects empty values itself.
bool alllower(const std::string& s) {
  for (char c : s) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

bool alldigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool lowerordigit(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool lowerhex(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Rejects the space (32), every control byte and every byte above 126, so a value can hold no
// blank at all.
bool printableascii(const std::string& s) {
  for (char c : s) {
    if (c <= 32 || c >= 127) return false;
  }
  return true;
}

// Addresses, form names and the answers' keywords are built and compared as ASCII, so the
// code page must carry every ASCII character as that same single byte, both ways.
bool asciicompatible(const codepage& cp) {
  std::string ascii;
  // Bytes 1 to 127, each once; both encode and decode must return exactly these bytes.
  for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
  return cp.encode(ascii) == ascii && cp.decode(ascii) == ascii;
}

// Reads the known keys of a document and reports every fault with its line.
class reader {
 public:
  // Holds references to the document and the path, so it must not outlive them; in parseconfig
  // both outlive it.
  reader(const inidocument& doc, const std::string& path) : doc_(doc), path_(path) {}

  [[noreturn]] void fail(int line, const std::string& reason) const {
    throw configerror(path_, line, reason);
  }

  // The entry, or a failure naming what is missing.
  const inidocument::entry& need(const char* section, const char* name) const {
    const auto* s = doc_.find(section);
    if (s == nullptr) fail(0, std::string("missing section [") + section + "]");
    const auto* e = s->find(name);
    if (e == nullptr) fail(s->line, std::string("missing ") + name + " in [" + section + "]");
    return *e;
  }

  hostport host(const char* name) const {
    const auto& e = need("hosts", name);
    // The last colon splits, so "::1:80" gives host "::1" and port 80. A leading colon (empty
    // host) and a trailing one (empty port, refused by parseint) both fail.
    auto colon = e.value.rfind(':');
    hostport hp;
    if (colon == std::string::npos || colon == 0 || !parseint(e.value.substr(colon + 1), hp.port) ||
        hp.port < 1 || hp.port > 65535) {
      fail(e.line, std::string(name) + " must be host:port with a port from 1 to 65535, got \"" +
                       e.value + "\"");
    }
    hp.host = e.value.substr(0, colon);
    if (!printableascii(hp.host)) fail(e.line, std::string(name) + " has a malformed host");
    return hp;
  }

  std::string text(const char* section, const char* name, bool (*ok)(const std::string&),
                   std::size_t length, const char* form) const {
    const auto& e = need(section, name);
    // A length of 0 means any length. An empty value always fails, whatever the predicate says.
    if ((length != 0 && e.value.size() != length) || e.value.empty() || !ok(e.value)) {
      fail(e.line, std::string(name) + " must be " + form);
    }
    return e.value;
  }

  layerscheme scheme(const char* name) const {
    const auto& e = need("keys", name);
    // The reason from parselayerscheme becomes a configerror at the entry's line. fail never
    // returns, so the catch needs no return.
    try {
      return parselayerscheme(e.value);
    } catch (const std::invalid_argument& ex) {
      fail(e.line, std::string(name) + ": " + ex.what());
    }
  }

  // Lookups take the first of a name, so a second one would be silently ignored.
  void rejectrepeats() const {
    // Names are compared without case, pair by pair. The error points at the later copy and gives
    // the first copy's line, e.g. "[Keys]" after "[keys]".
    const auto& sections = doc_.sections();
    for (std::size_t i = 0; i < sections.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (sametext_nocase(sections[j].name, sections[i].name)) {
          fail(sections[i].line, "section [" + sections[i].name + "] repeated; first on line " +
                                     std::to_string(sections[j].line));
        }
      }
      const auto& entries = sections[i].entries;
      for (std::size_t k = 0; k < entries.size(); ++k) {
        for (std::size_t m = 0; m < k; ++m) {
          if (sametext_nocase(entries[m].name, entries[k].name)) {
            fail(entries[k].line, entries[k].name + " in [" + sections[i].name +
                                      "] repeated; first set on line " +
                                      std::to_string(entries[m].line));
          }
        }
      }
    }
  }

  void rejectunknown() const {
    // Lists every accepted name, matched without case. A listed section or name that is absent is
    // not an error here; need() reports it when the value is read.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> known = {
        {"hosts", {"discovery", "fallback", "account", "banner"}},
        {"keys",
         {"usersalt", "passsalt", "chainsalt1", "chainsalt2", "checksalt", "layerscheme1",
          "layerscheme2", "ipcheckmark", "ipchecksep1", "ipchecksep2", "limitcode"}},
        {"client", {"codepage", "supportlink", "website"}},
    };
    // Stray lines are reported before any unknown section or name.
    for (const auto& [line, text] : doc_.strays()) {
      fail(line, "not a section or a name=value line: \"" + text + "\"");
    }
    for (const auto& s : doc_.sections()) {
      const std::vector<std::string>* names = nullptr;
      for (const auto& [sec, keys] : known) {
        if (sametext_nocase(sec, s.name)) names = &keys;
      }
      if (names == nullptr) fail(s.line, "unknown section [" + s.name + "]");
      for (const auto& e : s.entries) {
        bool found = false;
        for (const auto& k : *names) found = found || sametext_nocase(k, e.name);
        if (!found) fail(e.line, "unknown setting " + e.name + " in [" + s.name + "]");
      }
    }
  }

 private:
  const inidocument& doc_;
  const std::string& path_;
};

}  // namespace

// "x:3" gives drop 0 and segment 3; "x:2:5" gives drop 2 and segment 5. segment must be 1 to 1000
// and drop 0 to 1000. "x:" alone is not longer than 2, so it falls to the unknown-step error.
layerscheme parselayerscheme(const std::string& text) {
  layerscheme scheme;
  for (const auto& part : splitcommas(text)) {
    layerstep step;
    if (part == "d") {
      step.what = layerstep::kind::decode;
    } else if (part.size() > 2 && part.compare(0, 2, "x:") == 0) {
      step.what = layerstep::kind::exchange;
      std::string rest = part.substr(2);
      auto colon = rest.find(':');
      bool ok = colon == std::string::npos
                    ? parseint(rest, step.segment)
                    : parseint(rest.substr(0, colon), step.drop) &&
                          parseint(rest.substr(colon + 1), step.segment);
      if (!ok || step.segment < 1 || step.segment > 1000 || step.drop > 1000) {
        throw std::invalid_argument("malformed exchange step \"" + part + "\"");
      }
    } else {
      throw std::invalid_argument("unknown step \"" + part + "\" (use d, x:K or x:P:K)");
    }
    scheme.push_back(step);
  }
  // Checked after all parts, so "d,x:3" fails here even though each step is well formed.
  if (scheme.empty() || scheme.back().what != layerstep::kind::decode) {
    throw std::invalid_argument("a scheme must end with a decode step");
  }
  return scheme;
}

// Inverse of parselayerscheme, but a drop of 0 is left out, so "x:0:3" comes back as "x:3".
std::string formatlayerscheme(const layerscheme& scheme) {
  std::string out;
  for (const auto& step : scheme) {
    if (!out.empty()) out += ',';
    if (step.what == layerstep::kind::decode) {
      out += 'd';
    } else {
      out += "x:";
      if (step.drop != 0) out += std::to_string(step.drop) + ":";
      out += std::to_string(step.segment);
    }
  }
  return out;
}

buildconfig parseconfig(const std::string& text, const std::string& path) {
  // Editors on some systems start UTF-8 text with a byte-order mark.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  // The mark is dropped only at the very start; anywhere else it stays part of the text.
  const std::string_view body =
      std::string_view(text).substr(text.compare(0, bom.size(), bom) == 0 ? bom.size() : 0);
  inidocument doc = inidocument::parse(body);
  reader r(doc, path);
  // Unknown names and stray lines are checked first, so a misspelt key is reported as unknown
  // rather than as missing. Both checks run before any value is read, so a repeated name cannot
  // pass unnoticed.
  r.rejectunknown();
  r.rejectrepeats();

  // Every field is assigned below and every key is required, so the defaults in buildconfig never
  // survive parseconfig.
  buildconfig c;
  c.path = path;
  c.discovery = r.host("discovery");
  c.fallback = r.host("fallback");
  c.account = r.host("account");
  c.banner = r.host("banner");
  c.usersalt = r.text("keys", "usersalt", alllower, 4, "4 lower-case letters");
  c.passsalt = r.text("keys", "passsalt", alllower, 5, "5 lower-case letters");
  c.chainsalt1 = r.text("keys", "chainsalt1", alllower, 7, "7 lower-case letters");
  c.chainsalt2 = r.text("keys", "chainsalt2", alllower, 7, "7 lower-case letters");
  c.checksalt = r.text("keys", "checksalt", alldigits, 3, "3 decimal digits");
  c.layerscheme1 = r.scheme("layerscheme1");
  c.layerscheme2 = r.scheme("layerscheme2");
  c.ipcheckmark = r.text("keys", "ipcheckmark", lowerordigit, 32,
                         "32 lower-case letters and digits");
  c.ipchecksep1 = r.text("keys", "ipchecksep1", lowerhex, 32, "32 lower-case hexadecimal characters");
  c.ipchecksep2 = r.text("keys", "ipchecksep2", lowerhex, 32, "32 lower-case hexadecimal characters");
  // Lengths are already 32, so equal first 31 characters with unequal wholes means only the 32nd
  // differs, e.g. "...a0" and "...a1".
  if (c.ipchecksep1.compare(0, 31, c.ipchecksep2, 0, 31) != 0 || c.ipchecksep1 == c.ipchecksep2) {
    r.fail(r.need("keys", "ipchecksep2").line,
           "ipchecksep2 must differ from ipchecksep1 in its last character only");
  }
  c.limitcode = r.text("keys", "limitcode", lowerhex, 32, "32 lower-case hexadecimal characters");
  c.codepage = r.text("client", "codepage", printableascii, 0, "a code page name");
  // codepage throws std::invalid_argument for a name iconv does not know. The configerror raised
  // inside is a std::runtime_error, so it passes this catch unchanged.
  try {
    if (!asciicompatible(codepage(c.codepage))) {
      r.fail(r.need("client", "codepage").line,
             "code page \"" + c.codepage +
                 "\" does not keep ASCII as single bytes; addresses, form fields and answers "
                 "need a code page that does");
    }
  } catch (const std::invalid_argument&) {
    r.fail(r.need("client", "codepage").line, "unknown code page \"" + c.codepage + "\"");
  }
  c.supportlink = r.text("client", "supportlink", printableascii, 0, "an address");
  c.website = r.text("client", "website", printableascii, 0, "an address");
  return c;
}

buildconfig loadconfig(const std::string& path) {
  // A configuration is a few kilobytes; a device or endless pipe must not be read whole.
  constexpr std::size_t maxbytes = 1024 * 1024;
  std::error_code ec;
  // With an error code, a failed check counts as not a folder; the open below then reports the
  // file.
  if (std::filesystem::is_directory(path, ec)) {
    throw configerror(path, 0, "is a folder; give the configuration file itself");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw configerror(path, 0, "cannot be read");
  std::string text(maxbytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short read sets eofbit and failbit, which is normal here, so only badbit counts as a read
  // failure.
  if (in.bad()) throw configerror(path, 0, "cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > maxbytes) throw configerror(path, 0, "is larger than 1 MiB");
  return parseconfig(text, path);
}

// May name a file that does not exist; loadconfig then reports that it cannot be read.
std::string defaultconfigpath() { return shippedfile("quorvin.ini"); }

}  // namespace quorvin
