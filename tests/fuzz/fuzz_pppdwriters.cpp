// The pppd, xl2tpd and strongSwan writers: what they write reads back, by each program's
// own reading rules, as exactly the value given; what they cannot write that way they
// refuse with pppderror.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "fuzzcheck.h"
#include "platform/routetable.h"
#include "ppp/l2tpconfig.h"
#include "ppp/pppdoptions.h"

using namespace quorvin;

namespace {

// pppd's reading of an options file: words split at blanks, "#" at a word's start
// comments out the rest of the line, single or double quotes group, and a backslash
// escapes (\a \b \f \n \r \s \t \v, up to three octal digits, \x with up to two hex
// digits, any other character as itself; a backslash before a line feed joins lines).
std::vector<std::string> pppdwords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto isoct = [](char c) { return c >= '0' && c <= '7'; };
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    if (text[i] == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    std::string word;
    char quote = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\\') {
        ++i;
        FUZZ_CHECK(i < text.size());
        const char e = text[i++];
        switch (e) {
          case 'a': word += '\a'; break;
          case 'b': word += '\b'; break;
          case 'f': word += '\f'; break;
          case 'n': word += '\n'; break;
          case 'r': word += '\r'; break;
          case 's': word += ' '; break;
          case 't': word += '\t'; break;
          case 'v': word += '\v'; break;
          case '\n': break;
          case 'x': {
            int v = 0, n = 0;
            while (n < 2 && i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
              const char h = static_cast<char>(std::tolower(text[i++]));
              v = v * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
              ++n;
            }
            word += static_cast<char>(v);
            break;
          }
          default:
            if (isoct(e)) {
              int v = e - '0', n = 1;
              while (n < 3 && i < text.size() && isoct(text[i])) v = v * 8 + (text[i++] - '0'), ++n;
              word += static_cast<char>(v);
            } else {
              word += e;
            }
        }
        continue;
      }
      if (quote) {
        ++i;
        if (c == quote) {
          quote = 0;
        } else {
          word += c;
        }
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(c))) break;
      ++i;
      if (c == '"' || c == '\'') {
        quote = c;
      } else {
        word += c;
      }
    }
    FUZZ_CHECK(quote == 0);  // a quote left open swallows the rest of the file
    FUZZ_CHECK(word.size() < pppdwordlimit);
    words.push_back(word);
  }
  return words;
}

// The word after `option`, checking the option is there once. The words after the options
// that carry an input's value are values, whatever they spell ("user user").
std::string after(const std::vector<std::string>& words, std::string_view option) {
  static const std::set<std::string_view> valued{
      "user", "name", "remotename", "ipparam", "ip-up-script", "ip-down-script", "file", "logfile"};
  std::size_t found = words.size();
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == option) {
      FUZZ_CHECK(found == words.size());
      found = i + 1;
    }
    if (valued.contains(words[i])) ++i;
  }
  FUZZ_CHECK(found < words.size());
  return words[found];
}

bool writable(std::string_view v, std::size_t limit) {
  if (v.empty() || v.size() >= limit) return false;
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// xl2tpd's reading: a line up to ';', blanks (and, as it compares signed characters, bytes
// above 127) trimmed at both ends; "[...]" a section, "key = value" a setting.
struct xl2tpdfile {
  std::map<std::string, std::map<std::string, std::string>> sections;
};
std::string xtrim(std::string_view s) {
  const auto blank = [](char c) { return static_cast<signed char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}
xl2tpdfile xl2tpdread(std::string_view text) {
  xl2tpdfile f;
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, line.find(';'));
    const std::string t = xtrim(line);
    if (t.empty()) continue;
    if (t.front() == '[') {
      FUZZ_CHECK(t.back() == ']');
      section = t.substr(1, t.size() - 2);
      FUZZ_CHECK(!f.sections.contains(section));
      f.sections[section];
      continue;
    }
    const auto eq = t.find('=');
    FUZZ_CHECK(eq != std::string::npos);
    const std::string key = xtrim(std::string_view(t).substr(0, eq));
    FUZZ_CHECK(!f.sections[section].contains(key));
    f.sections[section][key] = xtrim(std::string_view(t).substr(eq + 1));
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const auto p = fuzz::cut(fuzz::asview(data + 1, size - 1), '\0', 11);

  // One word on its own.
  try {
    const std::string word = pppdword(p[0], pppdnamelimit, "the value");
    FUZZ_CHECK(writable(p[0], pppdnamelimit));
    const auto words = pppdwords(word);
    FUZZ_CHECK(words.size() == 1 && words[0] == p[0]);
  } catch (const pppderror&) {
    FUZZ_CHECK(!writable(p[0], pppdnamelimit));
  }

  rasentry entry = rasentry::pppdefault();
  entry.VpnStrategy = (flags & 1) ? vpnL2tpOnly : vpnPptpOnly;
  entry.EncryptionType = (flags & 2) ? encrypt128bit : 0;
  entry.options ^= static_cast<std::uint32_t>(flags) << 8;
  pppdcall call;
  call.username = p[0];
  call.entryname = p[1];
  call.server = p[2];
  call.ipparam = p[3];
  if (flags & 4) {
    call.ipupscript = p[4];
    call.ipdownscript = p[5];
  }
  call.passwordfile = p[6];
  call.logfile = p[7];
  try {
    const auto words = pppdwords(pppdoptions(entry, call));
    FUZZ_CHECK(after(words, "user") == call.username);
    FUZZ_CHECK(after(words, "name") == call.username);
    FUZZ_CHECK(after(words, "remotename") == call.entryname);
    FUZZ_CHECK(after(words, "ipparam") == (call.ipparam.empty() ? call.entryname : call.ipparam));
    if (!call.ipupscript.empty() || !call.ipdownscript.empty()) {
      FUZZ_CHECK(after(words, "ip-up-script") == call.ipupscript);
      FUZZ_CHECK(after(words, "ip-down-script") == call.ipdownscript);
    }
    if (flags & 1) {
      FUZZ_CHECK(after(words, "file") == call.passwordfile);
      FUZZ_CHECK(after(words, "logfile") == call.logfile);
    } else {
      const auto server = ipv4value(call.server);
      FUZZ_CHECK(server.has_value());
      FUZZ_CHECK(after(words, "pty") == call.pptp + " " + call.server + " --nolaunchpppd" +
                                            (call.routesbypolicy ? " --nohostroute" : ""));
    }
  } catch (const pppderror&) {
  }

  const std::string& password = p[8];
  try {
    const auto words = pppdwords(pppdpasswordoptions(password));
    FUZZ_CHECK(writable(password, pppdsecretlimit));
    FUZZ_CHECK(after(words, "password") == password);
  } catch (const pppderror&) {
    FUZZ_CHECK(!writable(password, pppdsecretlimit));
  }

  // xl2tpd and strongSwan.
  try {
    const std::string v = xl2tpdvalue(p[9], "the value");
    const auto f = xl2tpdread("[global]\nkey = " + v + "\n");
    FUZZ_CHECK(f.sections.at("global").at("key") == p[9]);
  } catch (const pppderror&) {
  }
  l2tpcall l2tp;
  l2tp.entryname = p[1];
  l2tp.server = p[2];
  l2tp.pppoptfile = p[9];
  l2tp.psk = p[10];
  l2tp.autodial = flags & 8;
  try {
    const auto f = xl2tpdread(xl2tpdconfig(l2tp));
    const auto& lac = f.sections.at("lac " + l2tp.entryname);
    FUZZ_CHECK(lac.at("lns") == l2tp.server);
    FUZZ_CHECK(lac.at("pppoptfile") == l2tp.pppoptfile);
    FUZZ_CHECK(lac.at("autodial") == (l2tp.autodial ? "yes" : "no"));
    FUZZ_CHECK(f.sections.size() == 2);
  } catch (const pppderror&) {
  }
  try {
    const std::string conf = ipsecconfig(l2tp);
    FUZZ_CHECK(conf.rfind("conn " + l2tp.entryname + "\n", 0) == 0);
    FUZZ_CHECK(conf.find("\tright=" + l2tp.server + "\n") != std::string::npos);
    FUZZ_CHECK(std::count(conf.begin(), conf.end(), '\n') == 10);
  } catch (const pppderror&) {
  }
  try {
    const std::string line = ipsecsecrets(l2tp);
    const auto at = line.find(" : PSK 0x");
    FUZZ_CHECK(at != std::string::npos);
    FUZZ_CHECK(line.substr(0, at) == "%any " + l2tp.server);
    std::string hex = line.substr(at + 9);
    if (!hex.empty() && hex.back() == '\n') hex.pop_back();
    FUZZ_CHECK(hex.size() == 2 * l2tp.psk.size());
    std::string back;
    for (std::size_t i = 0; i < hex.size(); i += 2)
      back.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    FUZZ_CHECK(back == l2tp.psk);
  } catch (const pppderror&) {
  }
  return 0;
}
