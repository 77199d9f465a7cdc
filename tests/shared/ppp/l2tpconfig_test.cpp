/*
 * Tests the generators of xl2tpd's config, ipsec.conf and ipsec.secrets, and the mapping from
 * strongSwan log lines to IPsec steps and error codes. One table of awkward strings is tried as
 * section names, setting values and keys. Each output must either throw pppderror or read back
 * exactly, either through a small local copy of xl2tpd's parsing or by decoding the key's hex.
 * When running as root with the programs installed, the real xl2tpd and strongSwan also read the
 * generated files inside network and mount namespaces of their own.
 */
#include "ppp/l2tpconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "helper/pppdexit.h"
#include "shared/ppp/pppdfixture.h"

namespace quorvin::testing {
namespace {

namespace fs = std::filesystem;

// The label names the case in SCOPED_TRACE, and the tests decide which cases must be refused by
// matching on it, so renaming a label changes what a test expects.
struct hostile {
  const char* label;
  std::string value;
};

// The sizes 99/100 and 255/256 sit on each side of the generators' length limits. "Default"
// differs from the refused "default" only in case.
std::vector<hostile> hostilevalues() {
  return {
      {"plain", "20240101120000"},
      {"double quote", "say\"hi\""},
      {"single quote", "o'brien"},
      {"backslash", "dom\\user\\"},
      {"space inside", "two words"},
      {"leading space", " lead"},
      {"trailing space", "trail "},
      {"hash", "#x#y"},
      {"semicolon", "a;b"},
      {"equals", "a=b"},
      {"open bracket", "a[b"},
      {"close bracket", "a]b"},
      {"newline", "a\nb"},
      {"tab", "a\tb"},
      {"DEL", "a\x7f"},
      {"non-ASCII at the end", "name\xc3\xa9"},
      {"non-ASCII inside", "n\xc3\xa9m"},
      {"99 bytes", std::string(99, 'n')},
      {"100 bytes", std::string(100, 'n')},
      {"255 bytes", std::string(255, 'n')},
      {"256 bytes", std::string(256, 'n')},
      {"default", "Default"},
      {"empty", ""},
  };
}

// Only the name varies by default. Later lookups such as "20240101120000/pppoptfile" depend on
// this default name.
l2tpcall samplecall(std::string name = "20240101120000") {
  l2tpcall c;
  c.entryname = std::move(name);
  c.server = "127.0.0.2";
  c.pppoptfile = "/run/quorvin/options.1.0";
  c.psk = "key";
  return c;
}

// xl2tpd's reading of its file: a line ends at ';', bytes below 33 (as signed chars, so
// every byte above 127 too) are trimmed at both ends, "[lac NAME]" names a section by
// what lies between the first blank and the first ']', and "key = value" splits at the
// first '='. Gives the sections' names and each setting as "name/key" -> value.
struct xl2tpdread {
  // In file order, with "" for a section whose brackets hold no blank, such as "[global]".
  std::vector<std::string> sections;
  // Kept as pairs in file order, so a key written twice stays visible.
  std::vector<std::pair<std::string, std::string>> settings;
  // The last match wins, as a later line overriding an earlier one. An absent key gives nullopt,
  // which never equals an expected string.
  std::optional<std::string> get(const std::string& key) const {
    std::optional<std::string> found;
    for (const auto& [k, v] : settings)
      if (k == key) found = v;
    return found;
  }
};

// A signed char makes every byte from 0x80 up negative, so the byte 0xc3 counts as blank.
// "name\xc3\xa9" therefore trims to "name".
bool blank(char c) {
  return static_cast<signed char>(c) < 33;
}

// An all-blank string trims to empty, and an empty line is then skipped.
std::string trimmed(std::string s) {
  while (!s.empty() && blank(s.front())) s.erase(s.begin());
  while (!s.empty() && blank(s.back())) s.pop_back();
  return s;
}

xl2tpdread readxl2tpd(const std::string& text) {
  xl2tpdread r;
  std::string section;
  std::size_t at = 0;
  // The last line is read even without a trailing '\n'. In that case at becomes text.size() + 1
  // and the loop ends.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // The comment is cut before trimming, so "key = a;b" yields "a", not "a;b".
    line = trimmed(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      EXPECT_NE(close, std::string::npos) << line;
      // Everything up to the first ']' counts, so "[lac a]b]" names the section "a".
      const std::string inside = line.substr(1, close - 1);
      const std::size_t space = inside.find(' ');
      section = space == std::string::npos ? "" : inside.substr(space + 1);
      r.sections.push_back(section);
      continue;
    }
    const std::size_t eq = line.find('=');
    // A non-section line without '=' fails the test instead of being skipped. The line is still
    // recorded, with the whole line as key and an empty value.
    EXPECT_NE(eq, std::string::npos) << line;
    // Settings before any section header get the key prefix "/".
    r.settings.emplace_back(section + "/" + trimmed(line.substr(0, eq)),
                            trimmed(line.substr(eq + 1)));
  }
  return r;
}

// Each value is tried twice: once as the lac section's name and once as the pppoptfile value under
// the default name.
TEST(xl2tpdconfig, HostileValuesAreRefusedOrReadBackExactly) {
  const std::vector<std::string> refusednames = {"space inside",
                                                 "leading space",
                                                 "trailing space",
                                                 "semicolon",
                                                 "open bracket",
                                                 "close bracket",
                                                 "newline",
                                                 "tab",
                                                 "DEL",
                                                 "non-ASCII at the end",
                                                 "non-ASCII inside",
                                                 "100 bytes",
                                                 "255 bytes",
                                                 "256 bytes",
                                                 "default",
                                                 "empty"};
  // The value limit is not the name limit: "99 bytes" is accepted as a name, while 100 bytes and
  // more are refused in both places.
  for (const hostile& h : hostilevalues()) {
    SCOPED_TRACE(h.label);
    const bool namerefused =
        std::find(refusednames.begin(), refusednames.end(), h.label) != refusednames.end();
    // As the section's name.
    if (namerefused) {
      EXPECT_THROW(xl2tpdconfig(samplecall(h.value)), pppderror);
    } else {
      const xl2tpdread r = readxl2tpd(xl2tpdconfig(samplecall(h.value)));
      // Exactly two sections: an unnamed one first, then the lac section carrying the value
      // unchanged.
      EXPECT_EQ(r.sections, (std::vector<std::string>{"", h.value}));
      EXPECT_EQ(r.get(h.value + "/lns"), "127.0.0.2");
      EXPECT_EQ(r.get(h.value + "/pppoptfile"), "/run/quorvin/options.1.0");
    }
    // As a setting's value: blanks inside and brackets are fine there.
    l2tpcall call = samplecall();
    call.pppoptfile = h.value;
    // Names refused only for blanks inside, brackets or the word "default" are accepted as values.
    // Every other refused name is refused as a value too, the long ones included.
    const bool valuerefused = namerefused && std::string(h.label) != "space inside" &&
                              std::string(h.label) != "open bracket" &&
                              std::string(h.label) != "close bracket" &&
                              std::string(h.label) != "default";
    if (valuerefused) {
      EXPECT_THROW(xl2tpdconfig(call), pppderror);
    } else {
      const xl2tpdread r = readxl2tpd(xl2tpdconfig(call));
      EXPECT_EQ(r.get("20240101120000/pppoptfile"), h.value);
    }
  }
}

TEST(xl2tpdconfig, RefusalsSayWhatIsWrong) {
  try {
    // Besides throwing, the message must mention "comment", so the user learns why ';' fails.
    xl2tpdconfig(samplecall("a;b"));
    FAIL() << "a ';' was taken";
  } catch (const pppderror& e) {
    EXPECT_NE(std::string(e.what()).find("comment"), std::string::npos) << e.what();
  }
  // A hostname, an address with a trailing blank, the unspecified address, a multicast address and
  // an empty string must each throw from all three generators.
  for (const char* bad : {"vpn.example.com", "127.0.0.1 ", "0.0.0.0", "224.0.0.1", ""}) {
    l2tpcall call = samplecall();
    call.server = bad;
    EXPECT_THROW(xl2tpdconfig(call), pppderror) << bad;
    EXPECT_THROW(ipsecconfig(call), pppderror) << bad;
    EXPECT_THROW(ipsecsecrets(call), pppderror) << bad;
  }
}

// ipsec.conf's connection names are bare words; the test takes the first word after
// "conn" and each "key=value" line of the section.
TEST(ipsecconfig, ConnectionNamesAreBareWordsOrRefused) {
  for (const hostile& h : hostilevalues()) {
    SCOPED_TRACE(h.label);
    // Names longer than 64 bytes are refused too.
    const bool plain = h.value == "20240101120000" || h.value == "Default";
    if (!plain) {
      EXPECT_THROW(ipsecconfig(samplecall(h.value)), pppderror);
      continue;
    }
    const std::string text = ipsecconfig(samplecall(h.value));
    // The connection must open the text as exactly "conn NAME".
    EXPECT_EQ(text.substr(0, text.find('\n')), "conn " + h.value);
  }
  const std::string text = ipsecconfig(samplecall());
  // Each setting is matched with its leading tab and newline, so a substring of a longer value
  // does not count.
  for (const char* line : {"\ttype=transport\n", "\tauthby=secret\n", "\tkeyexchange=ikev1\n",
                           "\tleft=%defaultroute\n", "\tright=127.0.0.2\n",
                           "\tleftprotoport=17/1701\n", "\trightprotoport=17/1701\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// ipsec.secrets: "<selectors> : PSK 0x<hex>" — the key is whatever bytes the hex gives.
std::string readpsk(const std::string& line, const std::string& server) {
  // The selectors must be "%any" and the server, in that order, with the hex running to the final
  // newline.
  const std::string head = "%any " + server + " : PSK 0x";
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_EQ(line.back(), '\n');
  const std::string hex = line.substr(head.size(), line.size() - head.size() - 1);
  EXPECT_EQ(hex.size() % 2, 0u);
  std::string out;
  // Each pair of hex digits becomes one byte: for example "6b6579" decodes to "key". The i + 1
  // bound drops an odd last digit, but the size check above has already flagged that.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(ipsecsecrets, EveryKeyIsReadBackExactlyOrRefusedWhenEmptyOrTooLong) {
  for (const hostile& h : hostilevalues()) {
    SCOPED_TRACE(h.label);
    l2tpcall call = samplecall();
    call.psk = h.value;
    // An empty key, or one longer than ipsecpsklimit, must throw. Anything else, quotes and
    // non-ASCII included, must round-trip.
    if (h.value.empty() || h.value.size() > ipsecpsklimit) {
      EXPECT_THROW(ipsecsecrets(call), pppderror);
      continue;
    }
    const std::string line = ipsecsecrets(call);
    EXPECT_EQ(readpsk(line, "127.0.0.2"), h.value);
    // Only hex digits after the marker: no quote, comment or line break of the key's.
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef", line.find("0x") + 2), line.size() - 1);
  }
}

TEST(ipsecstep, EveryIpsecFailureIs789) {
  struct row {
    const char* line;
    ipsecstep step;
  };
  // Retransmits count as pending, not failed. Only the explicit give-up, failure and error lines
  // count as failed.
  for (const row& r : {
           row{"initiating Main Mode IKE_SA x[1] to 203.0.113.9", ipsecstep::pending},
           row{"sending retransmit 2 of request message ID 0, seq 1", ipsecstep::pending},
           row{"giving up after 5 retransmits", ipsecstep::failed},
           row{"establishing connection 'x' failed", ipsecstep::failed},
           row{"received AUTHENTICATION_FAILED error notify", ipsecstep::failed},
           row{"received NO_PROPOSAL_CHOSEN error notify", ipsecstep::failed},
           row{"no shared key found for 'a' - 'b'", ipsecstep::failed},
           row{"connection 'x' established successfully", ipsecstep::up},
       }) {
    EXPECT_EQ(ipseclinestep(r.line), r.step) << r.line;
  }
  EXPECT_EQ(ipsecerrorcode(ipsecstep::up), 0);
  // Failed and pending both map to 789, so a caller cannot tell a timeout from a refusal by the
  // code alone.
  EXPECT_EQ(ipsecerrorcode(ipsecstep::failed), 789);
  // A wrong key over IKEv1 never says so: the step only times out.
  EXPECT_EQ(ipsecerrorcode(ipsecstep::pending), 789);
}

// Runs `script` as root in a network and mount namespace of its own, which go when it
// ends; /run there is a private tmpfs, so no daemon's socket of the machine is touched.
class isolated : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip happens in SetUp, so a subclass must check IsSkipped() before doing more.
    if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is missing";
  }
  int run(const std::string& script) {
    const fs::path file = dir.path() / "run.sh";
    // Every script first brings up lo and mounts a private /run, so pid files and control sockets
    // under /run stay inside the namespace.
    std::ofstream(file) << "ip link set lo up\nmount -t tmpfs none /run\n" << script;
    // The result is system()'s raw wait status. The timeout of 60 seconds bounds a daemon that
    // never exits.
    return std::system(("timeout 60 unshare -n -m sh " + file.string()).c_str());
  }
  // A single directory per test, so run.sh and the logs are overwritten on each call.
  tempdir dir;
};

class realxl2tpd : public isolated {
 protected:
  void SetUp() override {
    isolated::SetUp();
    if (IsSkipped()) return;
    // Skipped when xl2tpd is absent, so the suite runs without it.
    if (::access("/usr/sbin/xl2tpd", X_OK) != 0) GTEST_SKIP() << "xl2tpd is not installed";
  }
  // xl2tpd's own parser on `config`; its log once it was asked for the section `name`.
  std::string parse(const std::string& config, const std::string& name) {
    const fs::path conf = dir.path() / "xl2tpd.conf";
    const fs::path log = dir.path() / "xl2tpd.log";
    // Written in binary mode, so the bytes reach xl2tpd unchanged.
    std::ofstream(conf, std::ios::binary | std::ios::trunc) << config;
    // Removes the previous log, so a failed start cannot pass on an earlier case's output.
    fs::remove(log);
    const fs::path namefile = dir.path() / "name";
    // The name goes through a file and a quoted "$(cat ...)", so the shell does not split or
    // expand it; only trailing newlines would be lost.
    std::ofstream(namefile, std::ios::binary | std::ios::trunc) << name;
    // xl2tpd runs in the foreground, and the script waits up to 5 s for its control pipe. Asking
    // status-lac for the name makes xl2tpd log the LAC entry; after 0.3 s the daemon is killed and
    // reaped.
    run("mkdir -p /run/xl2tpd\n/usr/sbin/xl2tpd -D -c " + conf.string() + " -s " +
        (dir.path() / "none").string() + " -p /run/xl2tpd.pid -C /run/xl2tpd/c > " + log.string() +
        " 2>&1 &\np=$!\nfor i in $(seq 50); do [ -p /run/xl2tpd/c ] && break; sleep 0.1; "
        "done\n/usr/sbin/xl2tpd-control -c /run/xl2tpd/c status-lac \"$(cat " +
        namefile.string() + ")\" >/dev/null 2>&1\nsleep 0.3\nkill $p\nwait $p\n");
    return readall(log);
  }
};

TEST_F(realxl2tpd, ReadsEveryAcceptedSectionNameExactly) {
  for (const hostile& h : hostilevalues()) {
    std::string config;
    try {
      // Only names the generator accepts are tried, checking that each one reaches xl2tpd intact.
      config = xl2tpdconfig(samplecall(h.value));
    } catch (const pppderror&) {
      continue;
    }
    SCOPED_TRACE(h.label);
    const std::string log = parse(config, h.value);
    // "parse_config" in the log marks a parse error on xl2tpd's side.
    EXPECT_EQ(log.find("parse_config"), std::string::npos) << log;
    EXPECT_NE(log.find("LAC entry " + h.value + ", LNS is/are:"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.2"), std::string::npos) << log;
  }
  // The check can fail: a name cut by a ';' does not read back.
  std::string cut = xl2tpdconfig(samplecall("ab"));
  // The replacement covers the 8 bytes of "[lac ab]" exactly, leaving the rest of the config as
  // generated.
  cut.replace(cut.find("[lac ab]"), 8, "[lac a;b]");
  EXPECT_EQ(parse(cut, "a;b").find("LAC entry a;b,"), std::string::npos);
}

class realstrongswan : public isolated {
 protected:
  void SetUp() override {
    isolated::SetUp();
    if (IsSkipped()) return;
    // The second access() result is used as a bool: any nonzero result, meaning charon is missing,
    // skips the test.
    if (::access("/usr/lib/ipsec/starter", X_OK) != 0 || ::access("/usr/lib/ipsec/charon", X_OK))
      GTEST_SKIP() << "strongSwan's starter and charon are not installed";
  }
};

TEST_F(realstrongswan, StarterAndCharonLoadTheConnectionAndTheKey) {
  tempdir files;
  pppdfolder folder((files.path() / "run").string());
  l2tpcall call = samplecall("0101.12_3-4");
  // The key holds quotes, '#', ';', '=', a backslash and non-ASCII bytes, all of which must
  // survive the hex encoding.
  call.psk = "k\"e'y #;= \\ \xc3\xa9";
  pppdfile conf(folder, ipsecconfig(call), "ipsec");
  pppdfile secrets(folder, ipsecsecrets(call), "secrets");
  const fs::path log = dir.path() / "charon.log";
  const fs::path swconf = dir.path() / "strongswan.conf";
  // The custom strongswan.conf sends charon's log to the test directory and points the stroke
  // plugin at the generated secrets file.
  std::ofstream(swconf) << "charon {\n filelog {\n  log {\n   path = " << log.string()
                        << "\n   default = 1\n  }\n }\n plugins {\n  stroke {\n   secrets_file = "
                        << secrets.path() << "\n  }\n }\n}\n";
  const fs::path status = dir.path() / "status";
  const fs::path starterlog = dir.path() / "starter.log";
  // The script waits up to 10 s for charon's control socket on the private /run, then 0.5 s more,
  // then dumps statusall.
  run("export STRONGSWAN_CONF=" + swconf.string() + "\n/usr/lib/ipsec/starter --nofork --conf " +
      conf.path() + " > " + starterlog.string() +
      " 2>&1 &\np=$!\nfor i in $(seq 50); do [ -S /run/charon.ctl ] && break; sleep 0.2; "
      "done\nsleep 0.5\n/usr/sbin/ipsec statusall > " +
      status.string() + " 2>&1\nkill $p\nwait $p\n");
  const std::string out = readall(status);
  const std::string charon = readall(log);
  // The name with '.', '_' and '-' must appear as written, with the server and IKEv1 as
  // ipsecconfig set them.
  EXPECT_NE(out.find("0101.12_3-4:  %any...127.0.0.2  IKEv1"), std::string::npos) << out;
  EXPECT_NE(out.find("TRANSPORT"), std::string::npos) << out;
  EXPECT_NE(out.find("uses pre-shared key authentication"), std::string::npos) << out;
  EXPECT_NE(charon.find("loaded IKE secret for %any 127.0.0.2"), std::string::npos) << charon;
  // The key shows in none of what strongSwan wrote.
  for (const std::string& text : {out, charon, readall(starterlog)})
    EXPECT_EQ(text.find("k\"e'y"), std::string::npos);
}

}  // namespace
}  // namespace quorvin::testing
