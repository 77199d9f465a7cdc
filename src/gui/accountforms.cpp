/*
 * Builds three fixed-size account windows: registration, recharge and password change. In each,
 * addfields stacks rows of a label and an edit box, and addbuttons places a submit and a cancel
 * button under the last row. Every control carries the object name the logic finds it by, each
 * edit box is named after its form key, and masked rows echo as passwords. addfields returns the
 * next free y, so each form can place what follows below its fields.
 */
#include <QPalette>

#include "gui/formparts.h"
#include "gui/forms.h"

namespace quorvin {

namespace {

struct field {
  const char* label;  // object name of its label
  const char* caption;
  const char* name;  // the form key
  bool masked;
};

// Row pitch is the 24-pixel edit box plus 8 pixels of gap.
constexpr int rowheight = 32;

// Labels and edit boxes one under another, from the top.
int addfields(QWidget* w, std::initializer_list<field> fields) {
  // The first row starts 16 pixels down, and the return is the y just below the last row: 4 rows
  // give 16 + 4*32 = 144.
  int y = 16;
  for (const auto& f : fields) {
    auto* label = namedlabel(f.label, f.caption);
    label->setParent(w);
    // The 22-pixel label sits 2 pixels lower than its 24-pixel edit box so the two roughly share a
    // centre line.
    label->setGeometry(8, y + 2, 124, 22);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* edit = namededit(f.name, f.masked);
    edit->setParent(w);
    edit->setGeometry(136, y, 176, 24);
    y += rowheight;
  }
  return y;
}

void addbuttons(QWidget* w, int y, const char* submit, const char* cancel) {
  auto* ok = namedbutton("sButton1", submit);
  ok->setParent(w);
  ok->setGeometry(80, y, 80, 28);
  auto* back = namedbutton("sButton2", cancel);
  back->setParent(w);
  back->setGeometry(180, y, 80, 28);
  // Marks this button as the one that Esc clicks.
  back->setProperty(cancelproperty, true);
}

}  // namespace

std::unique_ptr<QWidget> makeregisterform() {
  auto w = makedialog("TForm2", "帐户注册", 330, 336);
  w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Seven rows end at y = 16 + 7*32 = 240, so the note goes at 240 and the buttons at 276, ending
  // at 304 inside the 336-pixel height.
  int y = addfields(w.get(), {{"sLabel1", "用户名:", "UserID", false},
                              {"sLabel2", "密码:", "Upassword", true},
                              {"sLabel3", "确认密码:", "Upassword2", true},
                              {"sLabel4", "电话:", "User_Mobile", false},
                              {"sLabel5", "邮箱:", "Email_Address", false},
                              {"sLabel6", "QQ/MSN:", "User_QQ", false},
                              {"sLabel7", "地址:", "User_Address", false}});
  auto* note = namedlabel("sLabel8", "这四项联系信息至少要填写一项");
  note->setParent(w.get());
  note->setGeometry(16, y, 300, 22);
  note->setAlignment(Qt::AlignCenter);
  QPalette red = note->palette();
  red.setColor(QPalette::WindowText, QColor(255, 0, 0));
  note->setPalette(red);
  addbuttons(w.get(), y + 36, "注册", "取消");
  return w;
}

std::unique_ptr<QWidget> makerechargeform() {
  auto w = makedialog("TForm3", "帐户充值", 330, 196);
  // Opened from the login window, which stays on top: it must not hide behind it.
  w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  int y = addfields(w.get(), {{"sLabel1", "用户名:", "UserID", false},
                              {"sLabel2", "密码:", "Upassword", true},
                              {"sLabel3", "充值卡号:", "mycardid", false},
                              {"sLabel4", "充值密码:", "mycardpass", false}});
  // Four rows give y = 144, so the buttons span 158 to 186 inside the 196-pixel height.
  addbuttons(w.get(), y + 14, "充值", "取消");
  return w;
}

std::unique_ptr<QWidget> makepasswordform() {
  auto w = makedialog("TForm4", "修改密码", 330, 196);
  int y = addfields(w.get(), {{"sLabel1", "用户名:", "UserID", false},
                              {"sLabel2", "旧密码:", "Upassword", true},
                              {"sLabel3", "新密码:", "Upassword1", true},
                              {"sLabel4", "确认密码:", "Upassword2", true}});
  addbuttons(w.get(), y + 14, "修改", "取消");
  return w;
}

}  // namespace quorvin
