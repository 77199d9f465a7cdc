/*
 * Checks the digest and text helpers against fixed vectors and generated bytes: md5hex against
 * published digests, base64 in both directions including its lenient handling of padding and
 * foreign characters, and the layered decoder that runs a list of exchange and decode steps. Round
 * trips send every listed scheme through layeredencode and back, and random garbage must never
 * make layereddecode's output longer than its input. The session-key tests feed one fixed
 * buildconfig of salts through makeloginkeys, makechainkeys and makecheckcode in that order,
 * comparing each stage with stored hex values. The last group pins latin1toutf8 to one code point
 * per byte.
 */
#include "service/digests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "session/sessionstate.h"

namespace quorvin {
namespace {

using namespace std::string_literals;

// Returns the 256 byte values 0 to 255 in ascending order, so one string covers every possible
// char, including NUL and the high bytes that are negative where char is signed.
std::string allbytes() {
  std::string out;
  for (int b = 0; b < 256; ++b) out.push_back(static_cast<char>(b));
  return out;
}

// Seeding mt19937 with a fixed value gives the same bytes on every run, so a failing length or
// seed can be replayed; each byte is drawn uniformly from 0 to 255.
std::string randombytes(std::size_t length, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<char>(byte(gen)));
  return out;
}

layerstep decode() {
  return {layerstep::kind::decode, 0, 0};
}
// An exchange step first cuts drop characters from the front, then swaps the first two
// segment-long pieces, as traced in ExchangeStepsByHand.
layerstep exchange(int drop, int segment) {
  return {layerstep::kind::exchange, drop, segment};
}

// --- md5hex ---

TEST(Md5hex, MatchesRfc1321TestSuite) {
  struct vector {
    std::string input;
    std::string digest;
  };
  const std::vector<vector> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456"
       "7890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The vectors run from empty input to an 80-character text longer than one 64-byte block, so
  // padding that spills into a second block is exercised; streaming c.input names the failing
  // vector.
  for (const auto& c : cases) EXPECT_EQ(md5hex(c.input), c.digest) << c.input;
}

TEST(Md5hex, HashesChineseTextAsUtf8Bytes) {
  // The literal is stored in the source's UTF-8 encoding, so this checks that md5hex hashes the
  // raw bytes without any conversion.
  EXPECT_EQ(md5hex("简体中文"), "d688a3a4d07d16ac647e799e472bff2e");
  // The same text as UTF-16LE units hashes to something else.
  EXPECT_NE(md5hex("简体中文"), "d190b6aedd47264e2002547f56102990");
}

TEST(Md5hex, HashesEmbeddedNulBytes) {
  // The s suffix keeps the NUL inside the std::string; a plain literal would end at it, and both
  // sides would then hash "a".
  EXPECT_NE(md5hex("a\0b"s), md5hex("a"));
  EXPECT_EQ(md5hex("\0"s), "93b885adfe0da089cdf634904fd59f71");
}

// --- base64 ---

struct base64vector {
  std::string encoded;
  std::string bytes;
};

// Standard padded vectors, checked both ways: encoding always emits the padding, and decoding
// accepts it.
const std::vector<base64vector> rfc4648 = {
    {"", ""},
    {"Zg==", "f"},
    {"Zm8=", "fo"},
    {"Zm9v", "foo"},
    {"Zm9vYg==", "foob"},
    {"Zm9vYmE=", "fooba"},
    {"Zm9vYmFy", "foobar"},
};

TEST(Base64, DecodesAndEncodesRfc4648Vectors) {
  for (const auto& v : rfc4648) {
    EXPECT_EQ(base64decode(v.encoded), v.bytes) << v.encoded;
    EXPECT_EQ(base64encode(v.bytes), v.encoded) << v.bytes;
  }
}

TEST(Base64, PaddingRules) {
  const std::vector<base64vector> cases = {
      // Two trailing "=" decode as none.
      {"Zm9vYg", "foob"},
      {"Zm9vYmE", "fooba"},
      // n mod 4 == 1 after the padding is cut: the last character is ignored.
      {"Zm9vY", "foo"},
      {"Zm9vY=", "foo"},
      {"Zm9vY==", "foo"},
      {"Z", ""},
      {"=", ""},
      {"==", ""},
      // Only two "=" are cut; a third one is an ordinary character worth 0.
      {"Zg===", "f\0"s},
  };
  // Worked case: "Zm9vY" has 5 characters, and 5 mod 4 is 1, so the lone "Y" is dropped and the
  // first four characters decode to the three bytes "foo".
  for (const auto& c : cases) EXPECT_EQ(base64decode(c.encoded), c.bytes) << c.encoded;
  EXPECT_EQ(base64decode("Zm9vYg=="), base64decode("Zm9vYg"));
}

TEST(Base64, HighBytesDecodeToSingleBytesNotUtf8) {
  // Decoding yields raw bytes: 0x80 and 0xff stay one char each instead of becoming two-byte UTF-8
  // sequences.
  const std::string decoded = base64decode("gP8=");
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(decoded[0]), 0x80);
  EXPECT_EQ(static_cast<unsigned char>(decoded[1]), 0xff);

  // Every byte value comes back as exactly one character of that value.
  const std::string bytes = allbytes();
  const std::string encoded = base64encode(bytes);
  // The first six byte values, 0 to 5, pack into exactly eight characters, so this prefix checks
  // the bit order with no padding involved.
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(base64decode(encoded), bytes);
}

TEST(Base64, CharactersOutsideTheAlphabetCountAsZero) {
  // The four foreign characters decode as four zero sextets, which gives three NUL bytes after
  // "foo".
  EXPECT_EQ(base64decode("Zm9v!!!!"), "foo\0\0\0"s);
  EXPECT_EQ(base64decode("-_-_"), "\0\0\0"s);
  // A space is not skipped: it counts as a zero sextet, just as "A" does, so both strings decode
  // alike.
  EXPECT_EQ(base64decode("Zm 9v"), base64decode("ZmA9v"));
  // Arbitrary bytes never crash and never grow the text.
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    const std::string junk = randombytes(seed * 7, seed);
    // Four characters decode to at most three bytes, and the +1 absorbs rounding for lengths that
    // are not a multiple of four; with seed 1 the junk is 7 bytes, so the bound is 7*3/4+1 = 6.
    EXPECT_LE(base64decode(junk).size(), junk.size() * 3 / 4 + 1);
  }
}

TEST(Base64, RoundTripsEveryLength) {
  // Lengths 0 to 39 cover every remainder mod 3, so each padding shape is encoded and decoded
  // several times.
  for (std::size_t length = 0; length < 40; ++length) {
    const std::string bytes = randombytes(length, static_cast<std::uint32_t>(length) + 100);
    const std::string encoded = base64encode(bytes);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(base64decode(encoded), bytes) << "length " << length;
  }
}

// --- layered decoding ---

TEST(Layered, ExchangeStepsByHand) {
  struct example {
    layerstep step;
    std::string input;
    std::string output;
  };
  const std::vector<example> cases = {
      {exchange(0, 3), "abcdefgh", "defabcgh"},
      {exchange(0, 3), "abcdef", "defabc"},
      {exchange(0, 3), "abcde", "deabc"},  // second segment cut short
      {exchange(0, 3), "abcd", "dabc"},
      {exchange(0, 3), "abc", "abc"},  // no second segment
      {exchange(0, 3), "ab", "ab"},
      {exchange(0, 3), "", ""},
      {exchange(2, 3), "zzabcdefg", "defabcg"},
      {exchange(2, 3), "zzab", "ab"},
      {exchange(5, 3), "zzab", ""},  // drop longer than the text
      {exchange(0, 0), "abcdef", "abcdef"},
      {exchange(1, 50), "zabc", "abc"},
  };
  // Trace: exchange(0, 3) on "abcde" takes "abc" as the first piece and only "de" as the second,
  // so they swap into "deabc"; exchange(2, 3) on "zzabcdefg" drops "zz", swaps "abc" and "def" and
  // leaves the tail "g" in place.
  for (const auto& c : cases) {
    EXPECT_EQ(layereddecode(c.input, {c.step}), c.output)
        << c.input << " drop " << c.step.drop << " segment " << c.step.segment;
  }
}

TEST(Layered, DecodesHandMadeVectors) {
  // "quorvin" encoded with the shell's base64 and segments swapped by hand.
  EXPECT_EQ(layereddecode("k=aG", {exchange(0, 2), decode()}), "hi");
  // Steps run in list order: two decodes, a swap of three-character pieces, then a final decode.
  EXPECT_EQ(
      layereddecode("ZG1OdVkxaFdXbkJpWnowOQ==", {decode(), decode(), exchange(0, 3), decode()}),
      "quorvin");
  // Two "#" are dropped, then "cnZp" and "cXVv" swap, giving "cXVvcnZpbg==" for the final decode.
  EXPECT_EQ(layereddecode("##cnZpcXVvbg==", {exchange(2, 4), decode()}), "quorvin");
  // An empty scheme returns the text unchanged.
  EXPECT_EQ(layereddecode("anything", {}), "anything");
}

// Pairs a scheme with the name gtest uses for the instantiated test; PrintTo makes failure output
// list the steps through formatlayerscheme.
struct schemecase {
  std::string name;
  layerscheme scheme;
  friend void PrintTo(const schemecase& c, std::ostream* os) {
    *os << c.name << " (" << formatlayerscheme(c.scheme) << ")";
  }
};

class LayeredRoundTrip : public testing::TestWithParam<schemecase> {};

TEST_P(LayeredRoundTrip, EncodeThenDecodeGivesTheBytesBack) {
  const layerscheme& scheme = GetParam().scheme;
  // The inputs include NUL, a lone high byte, multibyte UTF-8 and every byte value, plus random
  // strings of each length from 1 to 24 and one of 1000 bytes, so every scheme meets texts shorter
  // than its segments or drops.
  std::vector<std::string> inputs = {
      "",
      "a",
      "ab",
      "abc",
      "\0"s,
      "\xff",
      "10.20.30.40",
      "vpn-user-0042",
      "pass word:with=signs/+",
      "中文线路 香港 01",
      allbytes(),
  };
  for (std::size_t length = 1; length <= 24; ++length) {
    inputs.push_back(randombytes(length, static_cast<std::uint32_t>(length)));
  }
  inputs.push_back(randombytes(1000, 7));
  for (const auto& input : inputs) {
    const std::string encoded = layeredencode(input, scheme);
    EXPECT_EQ(layereddecode(encoded, scheme), input)
        << "scheme " << formatlayerscheme(scheme) << " input size " << input.size();
  }
}

// The lambda turns each case's name into the test-name suffix, so the names must be unique and use
// only characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(
    Schemes, LayeredRoundTrip,
    testing::Values(
        schemecase{"singledecode", {decode()}},
        // Opening decodes, then exchanges (with and without drop) between decodes.
        schemecase{
            "openingdecodes",
            {decode(), decode(), decode(), exchange(0, 3), decode(), exchange(2, 5), decode()}},
        // Alternating from the start.
        schemecase{"alternating",
                   {exchange(0, 4), decode(), exchange(1, 3), decode(), exchange(0, 2), decode()}},
        // Segments longer than most texts, and drops longer than short ones.
        schemecase{"longsegments", {exchange(0, 40), decode(), exchange(9, 100), decode()}},
        schemecase{"twoexchanges", {exchange(3, 1), exchange(0, 7), decode()}},
        schemecase{"emptysegment", {exchange(0, 0), decode()}}, schemecase{"nosteps", {}}),
    [](const testing::TestParamInfo<schemecase>& info) { return info.param.name; });

// Only the length bound is checked: whatever bytes come in, decoding must return and give no more
// characters than it got, even for a drop of 50 that outruns most inputs.
TEST(Layered, GarbageNeverCrashesAndNeverGrows) {
  const std::vector<layerscheme> schemes = {
      {decode(), decode(), decode(), exchange(0, 3), decode(), exchange(2, 5), decode()},
      {exchange(0, 4), decode(), exchange(1, 3), decode()},
      {exchange(50, 3), decode()},
  };
  std::vector<std::string> inputs = {
      "", "=", "==", "===", "====", "A", "AA=", "!!!!", "中文", allbytes(), std::string(300, '=')};
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    inputs.push_back(randombytes(seed * 3, seed + 1000));
  }
  for (const auto& scheme : schemes) {
    for (const auto& input : inputs) {
      EXPECT_LE(layereddecode(input, scheme).size(), input.size());
    }
  }
}

// --- session keys ---

class SessionKeys : public testing::Test {
 protected:
  // Fixed salts keep the stored hex values below reproducible; changing any salt changes the
  // expected keys.
  SessionKeys() {
    cfg.usersalt = "kvaz";
    cfg.passsalt = "mirot";
    cfg.chainsalt1 = "pelumar";
    cfg.chainsalt2 = "quobest";
    cfg.checksalt = "417";
  }
  buildconfig cfg;
  TSessionState s;
};

// Expected values computed once with md5sum in a shell, by the steps of the key chain.
TEST_F(SessionKeys, KeyChainMatchesHandComputedVector) {
  // makeloginkeys fills userkey, passkey and viewstr; makechainkeys and makecheckcode then add the
  // chain keys and the check code to the same state.
  makeloginkeys(s, "alice", "s3cret 密码", cfg);
  EXPECT_EQ(s.userkey, "c1387e6661b59fea76e294f0f23a9508");
  EXPECT_EQ(s.passkey, "20e3087bfe7eced32fc3c7717961ce33");
  EXPECT_EQ(s.viewstr, "fcef580d");

  makechainkeys(s, cfg);
  EXPECT_EQ(s.chainkey1, "6dfff1a107f1da25f58987ae7bba1742");
  EXPECT_EQ(s.chainkey2, "f70251fc1024c7043dfdcc6f7f8a8693");

  makecheckcode(s, cfg);
  EXPECT_EQ(s.checkcode, "31652ab15ada4433205b2dae7b18e9c4");
}

TEST_F(SessionKeys, PaddedCredentialsGiveTheSameKeys) {
  TSessionState plain;
  makeloginkeys(plain, "alice", "s3cret 密码", cfg);
  // Surrounding spaces, tabs, CR/LF and control bytes such as 0x01 and 0x1f are trimmed from both
  // credentials before hashing, so these give the same keys as the plain pair.
  makeloginkeys(s, " \t alice\r\n", "\x01 s3cret 密码 \x1f\x20", cfg);
  EXPECT_EQ(s.userkey, plain.userkey);
  EXPECT_EQ(s.passkey, plain.passkey);
  EXPECT_EQ(s.viewstr, plain.viewstr);

  // Inner blanks are part of the password.
  makeloginkeys(s, "alice", "s3cret密码", cfg);
  EXPECT_NE(s.passkey, plain.passkey);
}

TEST_F(SessionKeys, SaltsChangeTheKeys) {
  makeloginkeys(s, "alice", "pw", cfg);
  // The copies are taken first because the second makeloginkeys call overwrites the same state.
  const std::string userkey = s.userkey, passkey = s.passkey, viewstr = s.viewstr;
  cfg.usersalt = "kvay";
  cfg.passsalt = "miros";
  makeloginkeys(s, "alice", "pw", cfg);
  EXPECT_NE(s.userkey, userkey);
  EXPECT_NE(s.passkey, passkey);
  EXPECT_EQ(s.viewstr, viewstr);  // the view string takes no salt
}

TEST_F(SessionKeys, ViewstrAlwaysHasEightHexCharacters) {
  const std::vector<std::pair<std::string, std::string>> credentials = {
      {"", ""},
      {"a", ""},
      {"", "b"},
      {"   ", "   "},
      {"用户", "密码"},
      {std::string(500, 'x'), std::string(500, 'y')},
      {"user@example.com", "p@ss w0rd!"},
  };
  for (const auto& [user, password] : credentials) {
    makeloginkeys(s, user, password, cfg);
    ASSERT_EQ(s.viewstr.size(), 8u) << user;
    // Only lowercase hex digits pass; empty, blank, long and non-ASCII credentials must all still
    // give fields of fixed length.
    EXPECT_EQ(s.viewstr.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s.userkey.size(), 32u);
    EXPECT_EQ(s.passkey.size(), 32u);
  }
}

// --- latin1toutf8 ---

TEST(Latin1toutf8, MapsEachByteToItsCodePoint) {
  EXPECT_EQ(latin1toutf8(""), "");
  EXPECT_EQ(latin1toutf8("plain ascii 123"), "plain ascii 123");
  // 0xe9 is above 0x7f, so it becomes the two-byte sequence C3 A9, while bytes below 0x80 pass
  // through unchanged.
  EXPECT_EQ(latin1toutf8("caf\xe9"), "caf\xc3\xa9");
  EXPECT_EQ(latin1toutf8("\x80\xff"), "\xc2\x80\xc3\xbf");
  EXPECT_EQ(latin1toutf8("\0"s), "\0"s);
  // Chains the decoder with the converter: the raw bytes 0x80 and 0xff become U+0080 and U+00FF.
  EXPECT_EQ(latin1toutf8(base64decode("gP8=")), "\u0080\u00ff");
}

}  // namespace
}  // namespace quorvin
