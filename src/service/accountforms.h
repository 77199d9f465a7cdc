#pragma once

#include <string>
#include <string_view>

#include "session/sessionstate.h"
#include "support/config.h"
#include "support/http.h"
#include "support/view.h"

namespace quorvin {

// The three account windows: registration, recharge with a prepaid card, password
// change. Each checks its fields, posts them as a form and turns the one-word answer
// into a message box.
enum class accountkind { registration, recharge, password };

// Controls the windows must carry, by object name. The window itself (ctl name "")
// takes the caption. Edit boxes are named by their form keys; password boxes mask.
//
//   TForm2 (registration; stays above other windows)
//     edits   UserID, Upassword*, Upassword2*, User_Mobile, Email_Address, User_QQ,
//             User_Address
//     labels  sLabel1 user name, sLabel2 password, sLabel3 confirm, sLabel4 phone,
//             sLabel5 e-mail, sLabel6 messenger, sLabel7 address,
//             sLabel8 the red note under the four contact fields
//   TForm3 (recharge)
//     edits   UserID, Upassword*, mycardid, mycardpass
//     labels  sLabel1 user name, sLabel2 password, sLabel3 card number,
//             sLabel4 card password
//   TForm4 (password change)
//     edits   UserID, Upassword*, Upassword1*, Upassword2*
//     labels  sLabel1 user name, sLabel2 old password, sLabel3 new password,
//             sLabel4 confirm
//   every one: sButton1 submit, sButton2 cancel; centred on the screen, modal.
//   (* masked)
std::string_view accountformname(accountkind kind);

// Opens the windows and handles their buttons. Holds only references; the windows keep
// nothing between openings.
class accountwindow {
 public:
  accountwindow(TSessionState& s, const buildconfig& cfg, view& v, const httpclient& http);

  // Sets the window's texts for the current language, empties every field, binds the
  // buttons and shows it modally; returns when it has closed.
  void open(accountkind kind);

  // sButton1Click: the checks in order, the first that fails shows its message and
  // takes the focus; otherwise the post and its answer's message. "ok" closes.
  void submit(accountkind kind);

  // sButton2Click.
  void cancel(accountkind kind);

  // Where the window posts: once the login has made the window's address, its path on
  // the service node in use at the time of the request; before any login the same path
  // on the account host.
  std::string posturl(accountkind kind) const;

 private:
  void say(std::string_view form, const std::string& text);

  TSessionState& s_;
  const buildconfig& cfg_;
  view& v_;
  const httpclient& http_;
};

// Letters-and-digits rule of user names: ASCII A-Z, a-z, 0-9 only.
bool lettersanddigits(std::string_view text);

// Leading and trailing blanks and control characters cut, as the edit boxes' values
// are taken.
std::string trimmed(std::string_view text);

// Length in characters (code points) of UTF-8 text.
std::size_t charcount(std::string_view utf8);

}  // namespace quorvin
