/*
 * Drives the three account windows (registration, recharge and password change) through a
 * recording view and checks what they show and send. A loopback formserver stands in for the back
 * end, recording each posted form and answering with whatever body and status the test sets;
 * refusingport gives an address where connections fail. The fixture registers a modal hook for
 * each window, so that while the window is up during w.open the hook types the test's fields,
 * clicks submit and records whether the window stayed open and what its fields held. Posted bodies
 * are read back with parseform, which undoes the form encoding and the GBK text the fixture's
 * httpclient sends.
 */
#include "service/accountforms.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
// Debian builds its cpp-httplib with these on; the header must see the same, or the
// library's classes and ours disagree on their layout.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/codepage.h"
#include "support/recordingview.h"
#include "support/texts.h"

namespace quorvin {
namespace {

using fieldlist = std::vector<std::pair<std::string, std::string>>;
using typedfields = std::map<std::string, std::string>;

// Request paths the back end sees for each window; the tests compare them with the path of each
// received post.
const std::string registerpath = "/sysadmin/useradmin/user_self_new_savequorvin125.php";
const std::string rechargepath = "/sysadmin/useradmin/reckon_new_savequorvin125.php";
const std::string passwordpath = "/sysadmin/useradmin/mypass_savequorvin125.php";

// A back end on loopback that records every form it receives and answers what the test
// tells it to.
class formserver {
 public:
  // One recorded post: its path, raw body and Content-Type header.
  struct received {
    std::string path;
    std::string body;
    std::string contenttype;
  };

  formserver() {
    // The one handler takes a POST to any path, so a request to an unexpected path is still
    // recorded and shows up in the path checks; it runs on the server's threads, hence the lock
    // shared with answer() and requests().
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_);
      got_.push_back({req.path, req.body, req.get_header_value("Content-Type")});
      res.status = status_;
      res.set_content(answer_, "text/html");
    });
    // Binding before listening settles the port at once, so port() is valid as soon as the
    // constructor returns; the server takes any free loopback port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it before any test ends.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~formserver() {
    // stop() ends the accept loop so that join() can return; joining first would wait forever.
    server_.stop();
    thread_.join();
  }

  // Sets the body and status for every later post until called again.
  void answer(std::string body, int status = 200) {
    std::lock_guard lock(m_);
    answer_ = std::move(body);
    status_ = status;
  }
  // Returns a copy taken under the lock, so the caller can inspect it while posts still arrive.
  std::vector<received> requests() {
    std::lock_guard lock(m_);
    return got_;
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex m_;
  std::vector<received> got_;
  // Until answer() is called, every post gets 'ok' with status 200.
  std::string answer_ = "ok";
  int status_ = 200;
  int port_ = 0;
};

// A loopback port that refuses connections: bound, never listening.
class refusingport {
 public:
  // Binds port 0 so the system picks a free port, then reads it back with getsockname; since
  // listen is never called, a connection to it on loopback is refused, and holding the socket
  // keeps any other listener from taking the port during the test.
  refusingport() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Closing the socket frees the port.
  ~refusingport() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Value of one hex digit in either case, or -1 when c is not one.
int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form URL encoding: '+' becomes a blank and '%' with two hex digits becomes that byte, so
// 'p%26ss' gives 'p&ss'; a '%' without two hex digits after it is kept as it stands.
std::string percentdecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexvalue(text[i + 1]) >= 0 &&
               hexvalue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexvalue(text[i + 1]) * 16 + hexvalue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The form as the back end reads it: ordered name/value pairs, values back in UTF-8.
fieldlist parseform(const std::string& body) {
  const codepage gbk("GBK");
  fieldlist out;
  std::size_t start = 0;
  // Splits on every '&'; the loop runs while start <= size, so a trailing '&' or an empty body
  // still yields a final empty pair that shows up in the comparison.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // A pair without '=' gets the value '<no =>', so it cannot pass for an empty value.
    if (eq == std::string::npos) {
      out.emplace_back(percentdecoded(pair), "<no =>");
    } else {
      // Values are percent-decoded into GBK bytes first and only then converted to UTF-8; names
      // are only percent-decoded.
      out.emplace_back(percentdecoded(pair.substr(0, eq)),
                       gbk.decode(percentdecoded(pair.substr(eq + 1))));
    }
    start = end + 1;
  }
  return out;
}

// Fields that pass every check of each window.
typedfields validfields(accountkind kind) {
  // Registration needs a password of at least 6 matching its confirmation and one contact; the
  // password-change fields come from the return after the switch.
  switch (kind) {
    case accountkind::registration:
      return {{"UserID", "alice7"},
              {"Upassword", "secret1"},
              {"Upassword2", "secret1"},
              {"User_Mobile", "13800000000"}};
    case accountkind::recharge:
      return {
          {"UserID", "alice7"}, {"Upassword", "pw"}, {"mycardid", "C123"}, {"mycardpass", "P456"}};
    case accountkind::password:
      break;
  }
  return {{"UserID", "alice7"},
          {"Upassword", "old"},
          {"Upassword1", "newpass"},
          {"Upassword2", "newpass"}};
}

// w is constructed from s, cfg, v and http, which are declared, and so built, before it.
class accountformstest : public ::testing::Test {
 protected:
  accountformstest() {
    // cfg.account is filled in the body, once server has bound its port, so account posts go to
    // the loopback server; each window's hook then types and submits, so w.open runs one whole
    // submission before it returns.
    cfg.account = {"127.0.0.1", server.port()};
    for (auto kind : {accountkind::registration, accountkind::recharge, accountkind::password}) {
      v.onmodal(accountformname(kind), [this, kind] { typeandsubmit(kind); });
    }
  }

  // What happened inside the window, seen before it was closed by the user.
  struct outcome {
    bool stillopen = false;
    typedfields fieldsafter;
  };

  // Opens the window, types `typed` over the empty fields, presses submit.
  outcome submit(accountkind kind, const typedfields& typed) {
    // typing and last are set before opening, because the hook reads typing and writes last while
    // open runs; last is returned once the window has closed.
    typing = typed;
    last = {};
    w.open(kind);
    return last;
  }

  void typeandsubmit(accountkind kind) {
    const std::string_view form = accountformname(kind);
    // Fields are typed in typing's sorted key order.
    for (const auto& [field, value] : typing) v.settext({form, field}, value);
    v.fire({form, "sButton1"}, uievent::click);
    // Both are read after the click, so stillopen tells whether submit closed the window and
    // fieldsafter shows what an open window still holds.
    last.stillopen = v.formvisible(form);
    for (const auto& [field, value] : typing) last.fieldsafter[field] = v.text({form, field});
  }

  recordingview v;
  TSessionState s;
  buildconfig cfg;
  // Posts go out encoded in GBK, the codepage parseform decodes.
  httpclient http{codepage("GBK")};
  formserver server;
  accountwindow w{s, cfg, v, http};
  typedfields typing;
  outcome last;
};

// ---- local checks ----

struct checkcase {
  const char* what;
  accountkind kind;
  typedfields changes;  // over the valid fields
  textpair message;     // empty: the checks pass and the form is posted
  // Control expected to hold focus after a failed check; not looked at when the checks pass.
  std::string focus;
};

const textpair usernameempty{"The user name cannot be empty", "用户名不能为空"};
const textpair usernameletters{
    "User name can only be letters and numbers or a combination of the two",
    "用户名只能为字母和数字或两者的组合"};
const textpair confirmempty{"Confirm Password can not be empty", "确认密码不能为空"};
const textpair nomatch{"The two input password do not match", "输入的二次密码不一致"};
const textpair passes{"", ""};

// Message after a post answered 'ok', which the checks test expects whenever a case passes.
textpair successtext(accountkind kind) {
  switch (kind) {
    case accountkind::registration:
      return {"Successfully registered", "注册成功"};
    case accountkind::recharge:
      return {"Successfully recharged", "充值成功"};
    case accountkind::password:
      break;
  }
  return {"Successfully updated", "修改成功"};
}

// Each case starts from validfields and changes only the listed fields, so it isolates one rule
// and the order of the rules: 'short password is told before an empty confirmation' shows that
// length is checked before the confirmation. User names and password lengths use the trimmed text,
// while the match compares the texts as typed, so 'secret1' and 'secret1 ' differ. Length counts
// characters, so five Chinese characters, fifteen bytes in UTF-8, still fail.
const std::vector<checkcase> checkcases = {
    // registration
    {"all empty stops at the user name",
     accountkind::registration,
     {{"UserID", ""}, {"Upassword", ""}, {"Upassword2", ""}, {"User_Mobile", ""}},
     usernameempty,
     "UserID"},
    {"blank user name is empty",
     accountkind::registration,
     {{"UserID", "   "}},
     usernameempty,
     "UserID"},
    {"blank inside the user name",
     accountkind::registration,
     {{"UserID", "ali ce"}},
     usernameletters,
     "UserID"},
    {"hyphen in the user name",
     accountkind::registration,
     {{"UserID", "ali-ce"}},
     usernameletters,
     "UserID"},
    {"Chinese character in the user name",
     accountkind::registration,
     {{"UserID", "alice张"}},
     usernameletters,
     "UserID"},
    {"full-width letter in the user name",
     accountkind::registration,
     {{"UserID", "ａlice"}},
     usernameletters,
     "UserID"},
    {"underscore in the user name",
     accountkind::registration,
     {{"UserID", "alice_7"}},
     usernameletters,
     "UserID"},
    {"blanks around the user name are trimmed",
     accountkind::registration,
     {{"UserID", "  alice7\t "}},
     passes,
     ""},
    {"password of 5",
     accountkind::registration,
     {{"Upassword", "12345"}, {"Upassword2", "12345"}},
     {"Need at least 6", "密码至少6位"},
     "Upassword"},
    {"password of exactly 6",
     accountkind::registration,
     {{"Upassword", "123456"}, {"Upassword2", "123456"}},
     passes,
     ""},
    {"blanks at the ends of the password do not count",
     accountkind::registration,
     {{"Upassword", " 12345 "}, {"Upassword2", " 12345 "}},
     {"Need at least 6", "密码至少6位"},
     "Upassword"},
    {"password length counts characters, not bytes (5 of 3 bytes)",
     accountkind::registration,
     {{"Upassword", "密码密码密"}, {"Upassword2", "密码密码密"}},
     {"Need at least 6", "密码至少6位"},
     "Upassword"},
    {"six Chinese characters are six",
     accountkind::registration,
     {{"Upassword", "密码密码密码"}, {"Upassword2", "密码密码密码"}},
     passes,
     ""},
    {"short password is told before an empty confirmation",
     accountkind::registration,
     {{"Upassword", "12345"}, {"Upassword2", ""}},
     {"Need at least 6", "密码至少6位"},
     "Upassword"},
    {"empty confirmation",
     accountkind::registration,
     {{"Upassword2", ""}},
     confirmempty,
     "Upassword2"},
    {"blank confirmation is empty",
     accountkind::registration,
     {{"Upassword2", "  "}},
     confirmempty,
     "Upassword2"},
    {"passwords differ by a trailing blank",
     accountkind::registration,
     {{"Upassword", "secret1"}, {"Upassword2", "secret1 "}},
     nomatch,
     "Upassword"},
    {"passwords differ by a leading blank",
     accountkind::registration,
     {{"Upassword", " secret1"}, {"Upassword2", "secret1"}},
     nomatch,
     "Upassword"},
    {"passwords differ in case",
     accountkind::registration,
     {{"Upassword", "Secret1"}, {"Upassword2", "secret1"}},
     nomatch,
     "Upassword"},
    {"no contact at all",
     accountkind::registration,
     {{"User_Mobile", ""}},
     {"The above 4 at least need to fill in 1", "联系信息至少要填写一项"},
     "Upassword"},
    {"blank contacts are empty",
     accountkind::registration,
     {{"User_Mobile", "  "}, {"Email_Address", " "}, {"User_QQ", "\t"}, {"User_Address", " "}},
     {"The above 4 at least need to fill in 1", "联系信息至少要填写一项"},
     "Upassword"},
    {"only the address is enough",
     accountkind::registration,
     {{"User_Mobile", ""}, {"User_Address", "1 Main St"}},
     passes,
     ""},
    {"only the e-mail is enough",
     accountkind::registration,
     {{"User_Mobile", ""}, {"Email_Address", "a@b.c"}},
     passes,
     ""},
    {"only the messenger number is enough",
     accountkind::registration,
     {{"User_Mobile", ""}, {"User_QQ", "12345"}},
     passes,
     ""},

    // recharge
    {"recharge: empty user name",
     accountkind::recharge,
     {{"UserID", " "}},
     usernameempty,
     "UserID"},
    {"recharge: hyphen in the user name",
     accountkind::recharge,
     {{"UserID", "a-b"}},
     usernameletters,
     "UserID"},
    {"recharge: empty password",
     accountkind::recharge,
     {{"Upassword", "  "}},
     {"Password can not be empty", "密码不能为空"},
     "Upassword"},
    {"recharge: password before card number",
     accountkind::recharge,
     {{"Upassword", ""}, {"mycardid", ""}},
     {"Password can not be empty", "密码不能为空"},
     "Upassword"},
    {"recharge: empty card number",
     accountkind::recharge,
     {{"mycardid", ""}},
     {"Card number can not be empty", "充值卡号不能为空"},
     "mycardid"},
    {"recharge: empty card password",
     accountkind::recharge,
     {{"mycardpass", " "}},
     {"Card password can not be empty", "充值卡密码不能为空"},
     "mycardpass"},
    {"recharge: a short password is fine", accountkind::recharge, {{"Upassword", "1"}}, passes, ""},

    // password change
    {"password change: empty user name",
     accountkind::password,
     {{"UserID", ""}},
     usernameempty,
     "UserID"},
    {"password change: Chinese user name",
     accountkind::password,
     {{"UserID", "张三"}},
     usernameletters,
     "UserID"},
    {"password change: empty old password",
     accountkind::password,
     {{"Upassword", " "}},
     {"Password cannot be empty", "旧密码不能为空"},
     "Upassword"},
    {"password change: new password of 5",
     accountkind::password,
     {{"Upassword1", "12345"}, {"Upassword2", "12345"}},
     {"Need at least 6", "新密码至少6位"},
     "Upassword1"},
    {"password change: new password of exactly 6",
     accountkind::password,
     {{"Upassword1", "abcdef"}, {"Upassword2", "abcdef"}},
     passes,
     ""},
    {"password change: blanks do not count",
     accountkind::password,
     {{"Upassword1", "abcde  "}, {"Upassword2", "abcde  "}},
     {"Need at least 6", "新密码至少6位"},
     "Upassword1"},
    {"password change: empty confirmation",
     accountkind::password,
     {{"Upassword2", ""}},
     confirmempty,
     "Upassword2"},
    {"password change: trailing blank differs",
     accountkind::password,
     {{"Upassword1", "newpass"}, {"Upassword2", "newpass "}},
     nomatch,
     "Upassword1"},
    {"password change: the old password has no length rule",
     accountkind::password,
     {{"Upassword", "x"}},
     passes,
     ""},
};

TEST_F(accountformstest, ChecksRunInOrderAndStopBeforeThePost) {
  server.answer("ok");
  // Every case runs in language modes 2 and 1, and each textpair is compared through pick on the
  // side for that mode.
  for (int lang : {2, 1}) {
    s.langmode = lang;
    for (const auto& c : checkcases) {
      SCOPED_TRACE(std::string(c.what) + (lang == 2 ? " (English)" : " (Chinese)"));
      const std::size_t messagesbefore = v.messages().size();
      const std::size_t postsbefore = server.requests().size();
      // Focus is reset so that the focus check cannot pass on focus left by an earlier case.
      v.setfocus({"", ""});

      typedfields typed = validfields(c.kind);
      for (const auto& [field, value] : c.changes) typed[field] = value;
      const outcome out = submit(c.kind, typed);

      // Each submission shows exactly one message: the failed check's warning, or after a post the
      // success text, since the server answers 'ok'.
      ASSERT_EQ(v.messages().size(), messagesbefore + 1);
      const auto& shown = v.messages().back();
      EXPECT_EQ(shown.caption, pick(lang, apptitle));
      EXPECT_EQ(shown.icon, msgicon::warning);
      EXPECT_EQ(shown.form, accountformname(c.kind));
      if (c.message.en.empty()) {
        EXPECT_EQ(server.requests().size(), postsbefore + 1);
        EXPECT_EQ(shown.text, pick(lang, successtext(c.kind)));
        EXPECT_FALSE(out.stillopen);
      } else {
        EXPECT_EQ(shown.text, pick(lang, c.message));
        EXPECT_EQ(v.focus(), std::string(accountformname(c.kind)) + "." + c.focus);
        // A failed check posts nothing, keeps the window open and leaves the typed fields as they
        // were, blanks included.
        EXPECT_EQ(server.requests().size(), postsbefore) << "nothing may be posted";
        EXPECT_TRUE(out.stillopen);
        EXPECT_EQ(out.fieldsafter, typed) << "the fields stay as typed";
      }
    }
  }
}

// ---- the post ----

struct postcase {
  accountkind kind;
  typedfields typed;
  std::string path;
  fieldlist expected;
};

TEST_F(accountformstest, PostsTrimmedFieldsInOrderToTheAccountHostBeforeLogin) {
  // The typed values carry outer blanks and the characters &, =, % and +, so trimming and form
  // encoding are both checked, while inner blanks such as in 'P 456' stay. typedfields is a sorted
  // map, so the posted order, compared as a list, comes from the window and not from the typing.
  // The expected registration form also carries an empty User_True field, which no case types.
  const std::vector<postcase> cases = {
      {accountkind::registration,
       {{"UserID", " alice7 "},
        {"Upassword", " p&ss=w0rd% "},
        {"Upassword2", " p&ss=w0rd% "},
        {"User_Mobile", " 138 0000 "},
        {"Email_Address", "a+b@example.com "},
        {"User_QQ", ""},
        {"User_Address", "  北京市 朝阳区 "}},
       registerpath,
       {{"UserID", "alice7"},
        {"Upassword", "p&ss=w0rd%"},
        {"Upassword2", "p&ss=w0rd%"},
        {"User_True", ""},
        {"User_Mobile", "138 0000"},
        {"Email_Address", "a+b@example.com"},
        {"User_QQ", ""},
        {"User_Address", "北京市 朝阳区"}}},
      {accountkind::recharge,
       {{"UserID", "bob9 "},
        {"Upassword", " 密码 "},
        {"mycardid", " C-123 "},
        {"mycardpass", "P 456"}},
       rechargepath,
       {{"UserID", "bob9"}, {"Upassword", "密码"}, {"mycardid", "C-123"}, {"mycardpass", "P 456"}}},
      {accountkind::password,
       {{"UserID", "\tcarol"},
        {"Upassword", " old "},
        {"Upassword1", "newpass"},
        {"Upassword2", "newpass"}},
       passwordpath,
       {{"UserID", "carol"},
        {"Upassword", "old"},
        {"Upassword1", "newpass"},
        {"Upassword2", "newpass"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(accountformname(c.kind)));
    const std::size_t before = server.requests().size();
    submit(c.kind, c.typed);
    const auto got = server.requests();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().path, c.path);
    EXPECT_EQ(got.back().contenttype, "application/x-www-form-urlencoded");
    EXPECT_EQ(parseform(got.back().body), c.expected);
  }
}

TEST_F(accountformstest, AfterLoginEachWindowPostsItsPathToTheNodeInUse) {
  // The login made the addresses on a node that has since been left for another.
  formserver oldnode;
  s.registerurl = "http://127.0.0.1:" + std::to_string(oldnode.port()) + registerpath;
  s.rechargeurl = "http://127.0.0.1:" + std::to_string(oldnode.port()) + rechargepath;
  s.passwordurl = "http://127.0.0.1:" + std::to_string(oldnode.port()) + passwordpath;
  // posturl builds on servicehost and not on the stored login addresses, so posts reach server,
  // while oldnode, where those addresses point, must receive none.
  s.servicehost = "127.0.0.1:" + std::to_string(server.port());
  const std::vector<std::pair<accountkind, std::string>> cases = {
      {accountkind::registration, registerpath},
      {accountkind::recharge, rechargepath},
      {accountkind::password, passwordpath}};
  for (const auto& [kind, path] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(w.posturl(kind), "http://" + s.servicehost + path);
    const std::size_t before = server.requests().size();
    submit(kind, validfields(kind));
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().path, path);
  }
  EXPECT_TRUE(oldnode.requests().empty());
}

TEST_F(accountformstest, BeforeLoginEachWindowUsesItsPathOnTheAccountHost) {
  // This fixture never sets servicehost, and the address is built from cfg.account's host and
  // port.
  cfg.account = {"accounts.example", 8000};
  EXPECT_EQ(w.posturl(accountkind::registration), "http://accounts.example:8000" + registerpath);
  EXPECT_EQ(w.posturl(accountkind::recharge), "http://accounts.example:8000" + rechargepath);
  EXPECT_EQ(w.posturl(accountkind::password), "http://accounts.example:8000" + passwordpath);
}

// ---- the answers ----

struct answercase {
  accountkind kind;
  std::string answer;
  int status;
  textpair message;
  // Whether the window should close; true only for an exact 'ok' with status 200.
  bool closes;
};

const textpair registerfailed{"Registration failed, please try again", "注册失败，请再试"};
const textpair rechargefailed{"Recharge failed, please try again later", "充值失败，请稍后再试"};
const textpair updatefailed{"update failed, please try again later", "修改失败，请稍后再试"};
const textpair wronguser{"The user name or password is incorrect, please check and try again",
                         "用户名或密码不对，请核对后再试"};

// Only the exact body 'ok' with status 200 succeeds: a change of case, a trailing newline or a
// leading blank gives the window's general failure text, as does 'ok' with a status other than
// 200. A code a window does not know, such as '3' for registration, also gives the general
// failure. Status is checked before the body: password change answering '1' with status 503 shows
// the general failure, not the wrong-user text.
const std::vector<answercase> answercases = {
    {accountkind::registration,
     "1",
     200,
     {"Has stopped registration function, please contact customer service",
      "已经停止注册功能，请联系客服"},
     false},
    {accountkind::registration,
     "2",
     200,
     {"User name already exists, please re-enter a new name", "用户名已经存在，请重新输入用户名"},
     false},
    {accountkind::registration, "ok", 200, {"Successfully registered", "注册成功"}, true},
    {accountkind::registration, "OK", 200, registerfailed, false},
    {accountkind::registration, "ok\n", 200, registerfailed, false},
    {accountkind::registration, " ok", 200, registerfailed, false},
    {accountkind::registration, "3", 200, registerfailed, false},
    {accountkind::registration, "", 200, registerfailed, false},
    {accountkind::registration, "ok", 500, registerfailed, false},

    {accountkind::recharge, "1", 200, wronguser, false},
    {accountkind::recharge,
     "2",
     200,
     {"The card number or password is incorrect, please check and try again",
      "充值卡号或密码不对，请核对后再试"},
     false},
    {accountkind::recharge,
     "3",
     200,
     {"This card has expired, please check and try again", "此充值卡已过期，请核对后再试"},
     false},
    {accountkind::recharge, "ok", 200, {"Successfully recharged", "充值成功"}, true},
    {accountkind::recharge, "OK", 200, rechargefailed, false},
    {accountkind::recharge, "ok\r\n", 200, rechargefailed, false},
    {accountkind::recharge, "4", 200, rechargefailed, false},
    {accountkind::recharge, "", 200, rechargefailed, false},
    {accountkind::recharge, "ok", 404, rechargefailed, false},

    {accountkind::password, "1", 200, wronguser, false},
    {accountkind::password, "ok", 200, {"Successfully updated", "修改成功"}, true},
    {accountkind::password, "2", 200, updatefailed, false},
    {accountkind::password, "Ok", 200, updatefailed, false},
    {accountkind::password, "ok\n", 200, updatefailed, false},
    {accountkind::password, "", 200, updatefailed, false},
    {accountkind::password, "1", 503, updatefailed, false},
};

TEST_F(accountformstest, EachAnswerGivesItsMessageAndOnlyOkCloses) {
  // Language modes 2 and 0 are run; success and failure share the same caption and warning icon.
  for (int lang : {2, 0}) {
    s.langmode = lang;
    for (const auto& c : answercases) {
      SCOPED_TRACE(std::string(accountformname(c.kind)) + " answer \"" + c.answer + "\" status " +
                   std::to_string(c.status) + " langmode " + std::to_string(lang));
      server.answer(c.answer, c.status);
      const std::size_t before = v.messages().size();
      const typedfields typed = validfields(c.kind);
      const outcome out = submit(c.kind, typed);

      ASSERT_EQ(v.messages().size(), before + 1);
      EXPECT_EQ(v.messages().back().text, pick(lang, c.message));
      EXPECT_EQ(v.messages().back().caption, pick(lang, apptitle));
      EXPECT_EQ(v.messages().back().icon, msgicon::warning);
      EXPECT_EQ(out.stillopen, !c.closes);
      if (!c.closes) {
        // A window left open keeps what was typed.
        EXPECT_EQ(out.fieldsafter, typed);
      }
    }
  }
}

TEST_F(accountformstest, UnreachableBackEndIsTheFailureMessage) {
  refusingport closed;
  // The servicehost and all three stored addresses point at refusingport, so the post fails
  // whichever one the window uses; each window then shows its general failure text and stays open,
  // and the loopback server records nothing.
  s.servicehost = "127.0.0.1:" + std::to_string(closed.port());
  const std::string url = "http://" + s.servicehost + "/x.php";
  s.registerurl = url;
  s.rechargeurl = url;
  s.passwordurl = url;
  s.langmode = 2;
  const std::vector<std::pair<accountkind, std::string>> cases = {
      {accountkind::registration, "Registration failed, please try again"},
      {accountkind::recharge, "Recharge failed, please try again later"},
      {accountkind::password, "update failed, please try again later"}};
  for (const auto& [kind, message] : cases) {
    const outcome out = submit(kind, validfields(kind));
    ASSERT_FALSE(v.messages().empty());
    EXPECT_EQ(v.messages().back().text, message);
    EXPECT_TRUE(out.stillopen);
  }
  EXPECT_TRUE(server.requests().empty());
}

// ---- the windows ----

TEST_F(accountformstest, RegistrationTextsInEnglish) {
  s.langmode = 2;
  // An empty hook replaces the fixture's, so the window opens and closes without typing, leaving
  // its texts to inspect.
  v.onmodal("TForm2", [] {});
  w.open(accountkind::registration);
  // The entry with an empty control name holds the window's own title.
  const std::map<std::string, std::string> expected = {
      {"", "Register"},
      {"sLabel1", "UserName:"},
      {"sLabel2", "Password:"},
      {"sLabel3", "Confirm Password:"},
      {"sLabel4", "Phone:"},
      {"sLabel5", "E-Mail:"},
      {"sLabel6", "QQ/MSN:"},
      {"sLabel7", "Address:"},
      {"sLabel8", "The above 4 at least need to fill in 1"},
      {"sButton1", "Submit"},
      {"sButton2", "Cancel"}};
  for (const auto& [name, text] : expected) EXPECT_EQ(v.text({"TForm2", name}), text) << name;
}

TEST_F(accountformstest, PasswordWindowInTraditionalChinese) {
  // Language mode 3 selects the Traditional Chinese texts.
  s.langmode = 3;
  v.onmodal("TForm4", [] {});
  w.open(accountkind::password);
  const std::map<std::string, std::string> expected = {
      {"", "修改密碼"},       {"sLabel1", "用戶名:"},   {"sLabel2", "舊密碼:"},
      {"sLabel3", "新密碼:"}, {"sLabel4", "確認密碼:"}, {"sButton1", "修改"},
      {"sButton2", "取消"}};
  for (const auto& [name, text] : expected) EXPECT_EQ(v.text({"TForm4", name}), text) << name;

  // The fixture's hook is put back so that the second opening types and submits; the
  // confirmation's trailing blank makes the passwords differ, and the mismatch warning comes in
  // the same language.
  v.onmodal("TForm4", [this] { typeandsubmit(accountkind::password); });
  submit(accountkind::password, {{"UserID", "carol"},
                                 {"Upassword", "old"},
                                 {"Upassword1", "newpass"},
                                 {"Upassword2", "newpass "}});
  ASSERT_FALSE(v.messages().empty());
  EXPECT_EQ(v.messages().back().text, "輸入的二次密碼不一致");
  EXPECT_EQ(v.messages().back().caption, "QuorvinVPN（Quorvin國際網絡加速器）12.5");
}

TEST_F(accountformstest, TextsFollowTheLanguageOfEachOpening) {
  // Texts are set on each opening from the language mode at that moment, so switching from 1 to 2
  // between openings changes them.
  v.onmodal("TForm3", [] {});
  s.langmode = 1;
  w.open(accountkind::recharge);
  EXPECT_EQ(v.text({"TForm3", ""}), "帐户充值");
  EXPECT_EQ(v.text({"TForm3", "sLabel3"}), "充值卡号:");
  EXPECT_EQ(v.text({"TForm3", "sButton1"}), "充值");
  s.langmode = 2;
  w.open(accountkind::recharge);
  EXPECT_EQ(v.text({"TForm3", ""}), "Top Up by Pre-paid cards");
  EXPECT_EQ(v.text({"TForm3", "sLabel4"}), "Card Password:");
  EXPECT_EQ(v.text({"TForm3", "sButton1"}), "Submit");
}

TEST_F(accountformstest, EveryOpeningStartsWithEmptyFields) {
  const std::vector<std::pair<accountkind, std::vector<std::string>>> windows = {
      {accountkind::registration,
       {"UserID", "Upassword", "Upassword2", "User_Mobile", "Email_Address", "User_QQ",
        "User_Address"}},
      {accountkind::recharge, {"UserID", "Upassword", "mycardid", "mycardpass"}},
      {accountkind::password, {"UserID", "Upassword", "Upassword1", "Upassword2"}}};
  for (const auto& [kind, fields] : windows) {
    const std::string_view form = accountformname(kind);
    // Stale text left in every field must be gone by the time the hook runs, while the window is
    // shown.
    for (const auto& f : fields) v.settext({form, f}, "left over");
    std::vector<std::string> seen;
    // fields is a structured binding, which a lambda can capture before C++20 only through an
    // init-capture, so both it and form are copied in.
    v.onmodal(form, [&, form = form, fields = fields] {
      for (const auto& f : fields) seen.push_back(v.text({form, f}));
    });
    w.open(kind);
    EXPECT_EQ(seen, std::vector<std::string>(fields.size(), "")) << form;
    // shown() must list the form, so the window was actually displayed.
    EXPECT_TRUE(std::find(v.shown().begin(), v.shown().end(), std::string(form)) !=
                v.shown().end());
  }
}

TEST_F(accountformstest, CancelClosesWithoutPostingOrMessage) {
  // sButton2 closes each window even with a field filled, and neither a message nor a post
  // follows.
  for (auto kind : {accountkind::registration, accountkind::recharge, accountkind::password}) {
    const std::string_view form = accountformname(kind);
    bool stillopen = true;
    v.onmodal(form, [&, form = form] {
      v.settext({form, "UserID"}, "alice7");
      v.fire({form, "sButton2"}, uievent::click);
      stillopen = v.formvisible(form);
    });
    w.open(kind);
    EXPECT_FALSE(stillopen) << form;
  }
  EXPECT_TRUE(v.messages().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(accountformstest, WindowsChangeNoSessionState) {
  // Successful submissions in two windows must leave the session's name, password, login flag and
  // stored addresses as they were.
  s.username = "previous";
  s.password = "remembered";
  s.loginok = false;
  server.answer("ok");
  submit(accountkind::password, validfields(accountkind::password));
  submit(accountkind::registration, validfields(accountkind::registration));
  EXPECT_EQ(s.username, "previous");
  EXPECT_EQ(s.password, "remembered");
  EXPECT_FALSE(s.loginok);
  EXPECT_TRUE(s.registerurl.empty());
  EXPECT_TRUE(s.passwordurl.empty());
}

TEST(accountrules, LettersAndDigitsAreAsciiOnly) {
  // Only ASCII letters and digits pass; the empty string passes too, so an empty user name is
  // caught by its own check.
  EXPECT_TRUE(lettersanddigits("AZaz09"));
  EXPECT_TRUE(lettersanddigits(""));
  for (const char* bad : {"a b", "a-b", "a.b", "a_b", "é", "张", "１", "a\tb"}) {
    EXPECT_FALSE(lettersanddigits(bad)) << bad;
  }
}

TEST(accountrules, TrimCutsBlanksAndControlsAtTheEndsOnly) {
  // trimmed removes blanks and control characters such as tab, CR and LF from both ends only,
  // keeping inner blanks and a full-width space; charcount counts characters, not bytes, so a
  // four-byte character counts once.
  EXPECT_EQ(trimmed(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimmed("   "), "");
  EXPECT_EQ(trimmed("　a　"), "　a　") << "a full-width space is no blank";
  EXPECT_EQ(charcount("abc"), 3u);
  EXPECT_EQ(charcount("密码x"), 3u);
  EXPECT_EQ(charcount("😀"), 1u);
}

}  // namespace
}  // namespace quorvin
