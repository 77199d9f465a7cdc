/*
 * Builds the login dialog as a tree of widgets at fixed pixel positions, each with an object name
 * that other code can use to find it by name, as this function itself does for the user field at
 * the end. A web panel sits across the top, and a group box holds the credential fields, the
 * remember box, the language list and four small buttons. The login and close buttons and a red
 * status line sit on the dialog below the group. The caller owns the window through the returned
 * pointer, and every child is parented to it or to the group.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>

#include "gui/formparts.h"
#include "gui/forms.h"
#include "gui/webpanel.h"

namespace quorvin {

std::unique_ptr<QWidget> makeloginform() {
  auto w = makedialog("Tfrmlogin", "QuorvinVPN（Quorvin国际网络加速器）12.5", 349, 330);
  w->setWindowFlag(Qt::WindowStaysOnTopHint, true);

  auto* banner = new webpanel(w.get());
  banner->setObjectName("wb1");
  banner->setGeometry(0, 0, 352, 102);

  auto* group = new QGroupBox(QString::fromUtf8("登陆"), w.get());
  group->setObjectName("sGroupBox1");
  group->setGeometry(8, 106, 333, 160);

  // The lambda reparents each widget into the group box, so its geometry is relative to the group
  // and not to the dialog; widgets that belong on the dialog itself set their parent by hand
  // further down.
  auto place = [group](QWidget* c, int x, int y, int width, int height) {
    c->setParent(group);
    c->setGeometry(x, y, width, height);
  };
  place(namedlabel("sLabel1", "用户名:"), 10, 24, 78, 22);
  place(namededit("edt_user"), 90, 22, 138, 24);
  place(namedlabel("sLabel2", "密  码:"), 10, 56, 78, 22);
  place(namededit("edt_pass", true), 90, 54, 138, 24);
  auto* remember = new QCheckBox(QString::fromUtf8("记住密码"));
  remember->setObjectName("chkpass");
  place(remember, 236, 55, 92, 22);
  place(namedlabel("sLabel3", "语  言:"), 10, 88, 78, 22);
  auto* lang = new QComboBox;
  lang->setObjectName("lang");
  for (const char* item : {"简体中文", "English", "繁体中文"})
    lang->addItem(QString::fromUtf8(item));
  lang->setCurrentIndex(0);
  place(lang, 90, 86, 138, 24);

  // Left to right: register, top up, official site, customer service.
  const char* small[][2] = {{"sButton1", "帐户注册"},
                            {"sButton2", "帐户充值"},
                            {"sButton4", "官方充值"},
                            {"sButton3", "客服QQ"}};
  // Each button is 76 wide and the next starts 80 further right, so the four start at 10, 90, 170
  // and 250, and the last ends at 326, inside the 333-wide group.
  int x = 10;
  for (const auto& b : small) {
    place(namedbutton(b[0], b[1]), x, 122, 76, 26);
    x += 80;
  }

  auto* login = namedbutton("btn_login", "登  陆");
  login->setParent(w.get());
  login->setGeometry(66, 274, 96, 28);
  login->setAutoDefault(true);
  // As the default button, login is the one that Enter activates while the dialog has focus.
  login->setDefault(true);
  auto* exit = namedbutton("btn_exit", "关  闭");
  exit->setParent(w.get());
  exit->setGeometry(186, 274, 96, 28);
  exit->setProperty(cancelproperty, true);

  auto* status = namedlabel("Label3", "");
  status->setParent(w.get());
  status->setGeometry(8, 306, 333, 20);
  QPalette red = status->palette();
  red.setColor(QPalette::WindowText, QColor(255, 0, 0));
  status->setPalette(red);

  // Stored with the remembered choices; nothing ever shows it.
  auto* redial = new QCheckBox(QString::fromUtf8("断线重拨"), w.get());
  redial->setObjectName("chkstatus");
  redial->setVisible(false);

  // The lookup searches descendants recursively and succeeds only because place has already put
  // the edit into the group, which is a child of w; a renamed edit would make findChild return
  // null here.
  w->findChild<QLineEdit*>("edt_user")->setFocus();
  return w;
}

}  // namespace quorvin
