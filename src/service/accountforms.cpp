#include "service/accountforms.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "service/endpoints.h"
#include "support/swallow.h"
#include "support/texts.h"

namespace quorvin {

namespace {

// One local check. Fields are read trimmed, except by `differ`, which compares the
// boxes as typed.
struct check {
  enum class rule { blank, notletters, shorterthan6, differ, allblank };
  rule what;
  std::vector<std::string_view> fields;
  textpair message;
  std::string_view focus;
};

struct labeltext {
  std::string_view name;
  textpair text;
};

struct answertext {
  std::string_view answer;
  textpair message;
};

// Everything that tells the three windows apart.
struct accountform {
  std::string_view form;
  textpair title;
  std::vector<labeltext> labels;
  textpair submit;
  std::vector<std::string_view> edits;
  std::vector<check> checks;
  // Posted in this order; a key that is no edit box of the window is sent empty.
  std::vector<std::string_view> posted;
  std::string TSessionState::*url;
  endpointid endpoint;
  std::vector<answertext> answers;
  textpair done;  // "ok"; the window closes after it
  textpair failed;
};

constexpr textpair cancelbutton{"Cancel", "取消"};

constexpr textpair usernameempty{"The user name cannot be empty", "用户名不能为空"};
constexpr textpair usernameletters{
    "User name can only be letters and numbers or a combination of the two",
    "用户名只能为字母和数字或两者的组合"};
constexpr textpair confirmempty{"Confirm Password can not be empty", "确认密码不能为空"};
constexpr textpair nomatch{"The two input password do not match", "输入的二次密码不一致"};
constexpr textpair wronguser{"The user name or password is incorrect, please check and try again",
                             "用户名或密码不对，请核对后再试"};

using rule = check::rule;

const accountform& formof(accountkind kind) {
  static const accountform registration{
      "TForm2",
      {"Register", "帐户注册"},
      {{"sLabel1", {"UserName:", "用户名:"}},
       {"sLabel2", {"Password:", "密码:"}},
       {"sLabel3", {"Confirm Password:", "确认密码:"}},
       {"sLabel4", {"Phone:", "电话:"}},
       {"sLabel5", {"E-Mail:", "邮箱:"}},
       {"sLabel6", {"QQ/MSN:", "QQ/MSN:"}},
       {"sLabel7", {"Address:", "地址:"}},
       {"sLabel8", {"The above 4 at least need to fill in 1", "这四项联系信息至少要填写一项"}}},
      {"Submit", "注册"},
      {"UserID", "Upassword", "Upassword2", "User_Mobile", "Email_Address", "User_QQ",
       "User_Address"},
      {{rule::blank, {"UserID"}, usernameempty, "UserID"},
       {rule::notletters, {"UserID"}, usernameletters, "UserID"},
       {rule::shorterthan6, {"Upassword"}, {"Need at least 6", "密码至少6位"}, "Upassword"},
       {rule::blank, {"Upassword2"}, confirmempty, "Upassword2"},
       {rule::differ, {"Upassword", "Upassword2"}, nomatch, "Upassword"},
       {rule::allblank,
        {"User_Mobile", "Email_Address", "User_QQ", "User_Address"},
        {"The above 4 at least need to fill in 1", "联系信息至少要填写一项"},
        "Upassword"}},
      {"UserID", "Upassword", "Upassword2", "User_True", "User_Mobile", "Email_Address", "User_QQ",
       "User_Address"},
      &TSessionState::registerurl,
      endpointid::usernewsave,
      {{"1",
        {"Has stopped registration function, please contact customer service",
         "已经停止注册功能，请联系客服"}},
       {"2",
        {"User name already exists, please re-enter a new name",
         "用户名已经存在，请重新输入用户名"}}},
      {"Successfully registered", "注册成功"},
      {"Registration failed, please try again", "注册失败，请再试"}};

  static const accountform recharge{
      "TForm3",
      {"Top Up by Pre-paid cards", "帐户充值"},
      {{"sLabel1", {"UserID:", "用户名:"}},
       {"sLabel2", {"Password:", "密码:"}},
       {"sLabel3", {"Card ID:", "充值卡号:"}},
       {"sLabel4", {"Card Password:", "充值密码:"}}},
      {"Submit", "充值"},
      {"UserID", "Upassword", "mycardid", "mycardpass"},
      {{rule::blank, {"UserID"}, usernameempty, "UserID"},
       {rule::notletters, {"UserID"}, usernameletters, "UserID"},
       {rule::blank, {"Upassword"}, {"Password can not be empty", "密码不能为空"}, "Upassword"},
       {rule::blank,
        {"mycardid"},
        {"Card number can not be empty", "充值卡号不能为空"},
        "mycardid"},
       {rule::blank,
        {"mycardpass"},
        {"Card password can not be empty", "充值卡密码不能为空"},
        "mycardpass"}},
      {"UserID", "Upassword", "mycardid", "mycardpass"},
      &TSessionState::rechargeurl,
      endpointid::reckonnewsave,
      {{"1", wronguser},
       {"2",
        {"The card number or password is incorrect, please check and try again",
         "充值卡号或密码不对，请核对后再试"}},
       {"3",
        {"This card has expired, please check and try again", "此充值卡已过期，请核对后再试"}}},
      {"Successfully recharged", "充值成功"},
      {"Recharge failed, please try again later", "充值失败，请稍后再试"}};

  static const accountform password{
      "TForm4",
      {"Update Password", "修改密码"},
      {{"sLabel1", {"UserID:", "用户名:"}},
       {"sLabel2", {"Password:", "旧密码:"}},
       {"sLabel3", {"New Password:", "新密码:"}},
       {"sLabel4", {"Confirm Password:", "确认密码:"}}},
      {"Submit", "修改"},
      {"UserID", "Upassword", "Upassword1", "Upassword2"},
      {{rule::blank, {"UserID"}, usernameempty, "UserID"},
       {rule::notletters, {"UserID"}, usernameletters, "UserID"},
       {rule::blank, {"Upassword"}, {"Password cannot be empty", "旧密码不能为空"}, "Upassword"},
       {rule::shorterthan6, {"Upassword1"}, {"Need at least 6", "新密码至少6位"}, "Upassword1"},
       {rule::blank, {"Upassword2"}, confirmempty, "Upassword2"},
       {rule::differ, {"Upassword1", "Upassword2"}, nomatch, "Upassword1"}},
      {"UserID", "Upassword", "Upassword1", "Upassword2"},
      &TSessionState::passwordurl,
      endpointid::mypasssave,
      {{"1", wronguser}},
      {"Successfully updated", "修改成功"},
      {"update failed, please try again later", "修改失败，请稍后再试"}};

  switch (kind) {
    case accountkind::registration:
      return registration;
    case accountkind::recharge:
      return recharge;
    case accountkind::password:
      break;
  }
  return password;
}

bool fails(const check& c, const view& v, std::string_view form) {
  auto typed = [&](std::string_view field) { return v.text({form, field}); };
  switch (c.what) {
    case rule::blank:
      return trimmed(typed(c.fields[0])).empty();
    case rule::notletters:
      return !lettersanddigits(trimmed(typed(c.fields[0])));
    case rule::shorterthan6:
      return charcount(trimmed(typed(c.fields[0]))) < 6;
    case rule::differ:
      return typed(c.fields[0]) != typed(c.fields[1]);
    case rule::allblank:
      return std::all_of(c.fields.begin(), c.fields.end(),
                         [&](std::string_view f) { return trimmed(typed(f)).empty(); });
  }
  return false;
}

}  // namespace

std::string_view accountformname(accountkind kind) {
  return formof(kind).form;
}

bool lettersanddigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
  });
}

std::string trimmed(std::string_view text) {
  auto blank = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::size_t charcount(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

accountwindow::accountwindow(TSessionState& s, const buildconfig& cfg, view& v,
                             const httpclient& http)
    : s_(s), cfg_(cfg), v_(v), http_(http) {}

void accountwindow::open(accountkind kind) {
  const accountform& f = formof(kind);
  const int lang = s_.langmode;
  v_.settext({f.form, ""}, pick(lang, f.title));
  for (const auto& l : f.labels) v_.settext({f.form, l.name}, pick(lang, l.text));
  v_.settext({f.form, "sButton1"}, pick(lang, f.submit));
  v_.settext({f.form, "sButton2"}, pick(lang, cancelbutton));
  // Every opening is a fresh window.
  for (auto e : f.edits) v_.settext({f.form, e}, "");
  v_.bind({f.form, "sButton1"}, uievent::click, [this, kind] { submit(kind); });
  v_.bind({f.form, "sButton2"}, uievent::click, [this, kind] { cancel(kind); });
  v_.showmodal(f.form);
}

void accountwindow::cancel(accountkind kind) {
  v_.closeform(formof(kind).form);
}

std::string accountwindow::posturl(accountkind kind) const {
  const accountform& f = formof(kind);
  const std::string path(endpointof(f.endpoint).path);
  // The login's address marks the windows as the node's; the node is the one in use now,
  // which the expiry check may have moved to the backup host since.
  if (!(s_.*f.url).empty()) return "http://" + s_.servicehost + path;
  return "http://" + cfg_.account.joined() + path;
}

void accountwindow::say(std::string_view form, const std::string& text) {
  v_.messagebox(form, text, pick(s_.langmode, apptitle), msgicon::warning, msgbuttons::ok);
}

void accountwindow::submit(accountkind kind) {
  const accountform& f = formof(kind);
  for (const auto& c : f.checks) {
    if (fails(c, v_, f.form)) {
      say(f.form, pick(s_.langmode, c.message));
      v_.setfocus({f.form, c.focus});
      return;
    }
  }

  std::vector<formfield> fields;
  for (auto key : f.posted) {
    const bool onwindow = std::find(f.edits.begin(), f.edits.end(), key) != f.edits.end();
    fields.emplace_back(std::string(key), onwindow ? trimmed(v_.text({f.form, key})) : "");
  }
  // A failed request reads as an empty answer, which no keyword matches.
  std::string answer;
  swallow([&] {
    postresult r = http_.post(posturl(kind), fields);
    if (r.ok) answer = std::move(r.body);
  });

  if (answer == "ok") {
    say(f.form, pick(s_.langmode, f.done));
    v_.closeform(f.form);
    return;
  }
  for (const auto& a : f.answers) {
    if (answer == a.answer) {
      say(f.form, pick(s_.langmode, a.message));
      return;
    }
  }
  say(f.form, pick(s_.langmode, f.failed));
}

}  // namespace quorvin
