/*
 * Tests qtview, the Qt implementation of the program's windows, through a fixture that pairs it
 * with a qtloop. The fixture also replaces URL opening and process exit with recorders. Controls
 * are named by a ctl of form class and control name: an empty name is the window itself, and a
 * dotted name with a number addresses a column header or part of a parent control. The tests cover
 * design texts, reading and writing control state, handlers bound to user actions and keys, modal
 * showing and closing, message boxes and placement. Blocking calls such as showmodal and
 * messagebox are driven by QTimer::singleShot callbacks queued before the call, which then run
 * inside the call's own loop.
 */
#include "gui/qtview.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <optional>

#include "gui/qtloop.h"
#include "gui/webpanel.h"

namespace quorvin {
namespace {

// Form class names used as the form part of each ctl below.
constexpr const char* mainform = "Tfrmmain";
constexpr const char* loginform = "Tfrmlogin";

class qtviewtest : public ::testing::Test {
 protected:
  // The opener and exit function are replaced so openurl and ending the process only record into
  // opened and exitcode. The httpclient is built with the GBK code page.
  qtviewtest() : v(loop, httpclient(codepage("GBK"))) {
    v.setopener([this](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    v.setexitfunction([this](int code) { exitcode = code; });
  }

  template <class T>
  T* as(ctl c) {
    // qobject_cast yields nullptr both for a missing control and for one of another type, so
    // callers assert on the result before using it.
    return qobject_cast<T*>(v.control(c));
  }

  // Pumps until `done` holds; the limit only keeps a fault from hanging the run.
  template <class F>
  bool pumpuntil(F done) {
    // Same scheme as the loop test's helper, on the fixture's loop, with the limit fixed at 20000
    // ms.
    const auto start = loop.tickms();
    while (!done()) {
      if (loop.tickms() - start > 20000) return false;
      loop.waitpumping(5);
    }
    return true;
  }

  // Declared before v, so the loop is built before the view that takes it and destroyed after it.
  qtloop loop;
  qtview v;
  // URLs the view handed to its opener, in order; openurl leaves this unchanged for rejected
  // addresses.
  std::vector<std::string> opened;
  // Empty until the exit function is called, so a test can tell whether the process would have
  // ended.
  std::optional<int> exitcode;
  // Written by a singleShot callback running inside showmodal and read after showmodal returns.
  std::string masked;
};

// Every control the windows' logic names on the main and the login window.
TEST_F(qtviewtest, everynamedcontrolofthemainandloginwindowsexists) {
  // Each name is looked up through control, and a failure message names the missing one.
  // StatusBar1.0 and StatusBar1.1 use the dotted form for parts of StatusBar1.
  const std::vector<std::string> mainnames = {"N2",
                                              "N11",
                                              "N3",
                                              "N4",
                                              "H1",
                                              "V1",
                                              "A1",
                                              "N12",
                                              "N13",
                                              "N1",
                                              "O1",
                                              "N14",
                                              "N15",
                                              "traymenu",
                                              "N9",
                                              "N16",
                                              "N8",
                                              "N7",
                                              "linemenu",
                                              "N17",
                                              "N18",
                                              "N19",
                                              "onechangeline",
                                              "wbtop",
                                              "wbnews",
                                              "sLabel4",
                                              "AreaTxt2",
                                              "sLabel6",
                                              "IPAddrTxt",
                                              "sLabel7",
                                              "rb_pptp",
                                              "rb_lp2p",
                                              "sCheckBox1",
                                              "sLabel5",
                                              "routetype",
                                              "btn_conn",
                                              "btn_disconn",
                                              "btn_conn2",
                                              "btn_speed",
                                              "cesu",
                                              "linenametxt",
                                              "linenamesearch",
                                              "vt1",
                                              "linelabel",
                                              "userlabel",
                                              "localiplabel",
                                              "statuslabel",
                                              "protocollabel",
                                              "datalabel",
                                              "Memo1",
                                              "Memo2",
                                              "StatusBar1",
                                              "StatusBar1.0",
                                              "StatusBar1.1"};
  for (const auto& name : mainnames) {
    EXPECT_NE(v.control({mainform, name}), nullptr) << name;
  }
  const std::vector<std::string> loginnames = {
      "wb1",      "sGroupBox1", "sLabel1",  "sLabel2",  "sLabel3",  "edt_user",
      "edt_pass", "chkpass",    "lang",     "sButton1", "sButton2", "sButton3",
      "sButton4", "btn_login",  "btn_exit", "Label3",   "chkstatus"};
  for (const auto& name : loginnames) {
    EXPECT_NE(v.control({loginform, name}), nullptr) << name;
  }
  // window returns a window for every name in formnames, so this also makes any window not yet
  // used.
  for (const auto& form : qtview::formnames()) EXPECT_NE(v.window(form), nullptr) << form;
}

TEST_F(qtviewtest, windowsstartwiththeirdesigntexts) {
  struct expect {
    const char* form;
    const char* name;
    const char* text;
  };
  // An empty control name reads the window title, and vt1.0 to vt1.3 read the list's column
  // headers. Label3 starts with no text.
  const expect table[] = {
      {mainform, "", "QuorvinVPN（Quorvin国际网络加速器）12.5"},
      {mainform, "statuslabel", "未连接"},
      {mainform, "protocollabel", "协议: PPTP"},
      {mainform, "btn_conn", "连 接"},
      {mainform, "btn_disconn", "断 开"},
      {mainform, "btn_speed", "批量测速"},
      {mainform, "cesu", "单个测速"},
      {mainform, "linenamesearch", "搜索"},
      {mainform, "sCheckBox1", "增强加密"},
      {mainform, "routetype", "全局加速"},
      {mainform, "N2", "用户管理"},
      {mainform, "N15", "高级设置"},
      {mainform, "N9", "显示主界面"},
      {mainform, "N7", "退出"},
      {mainform, "N19", "复制线路名称"},
      {mainform, "onechangeline", "一键换IP"},
      {mainform, "vt1.0", "线路名称"},
      {mainform, "vt1.1", "延时(ms)"},
      {mainform, "vt1.2", "在线率"},
      {mainform, "vt1.3", "L2TP"},
      {mainform, "Memo2", "连接时出现错误代码 请更换线路连接 或尝试L2TP模式连接或重启电脑/路由器"},
      {loginform, "sGroupBox1", "登陆"},
      {loginform, "btn_login", "登  陆"},
      {loginform, "btn_exit", "关  闭"},
      {loginform, "sLabel2", "密  码:"},
      {loginform, "sButton3", "客服QQ"},
      {loginform, "chkstatus", "断线重拨"},
      {loginform, "lang", "简体中文"},
      {loginform, "Label3", ""},
      {"TForm1", "", "速度测试"},
      {"TForm1", "Button1", "重新测试"},
      {"TForm2", "sButton1", "注册"},
      {"TForm2", "sLabel8", "这四项联系信息至少要填写一项"},
      {"TForm3", "sLabel3", "充值卡号:"},
      {"TForm4", "sButton1", "修改"},
      {"TForm6", "", "软件更新"},
      {"TForm6", "sButton1", "立即下载"},
      {"TForm6", "sButton2", "下次再说"},
      {"TForm7", "", "设置"},
  };
  for (const auto& e : table)
    EXPECT_EQ(v.text({e.form, e.name}), e.text) << e.form << "." << e.name;
  // The language box starts with three items and the first one selected. chkstatus, btn_conn2 and
  // onechangeline start hidden, btn_disconn starts disabled, and rb_pptp starts checked.
  EXPECT_EQ(v.items({loginform, "lang"}),
            (std::vector<std::string>{"简体中文", "English", "繁体中文"}));
  EXPECT_EQ(v.selected({loginform, "lang"}), 0);
  EXPECT_FALSE(v.visible({loginform, "chkstatus"}));
  EXPECT_FALSE(v.visible({mainform, "btn_conn2"}));
  EXPECT_FALSE(v.visible({mainform, "onechangeline"}));
  EXPECT_FALSE(v.enabled({mainform, "btn_disconn"}));
  EXPECT_TRUE(v.checked({mainform, "rb_pptp"}));
}

TEST_F(qtviewtest, passwordboxesaremaskedandtheothersarenot) {
  struct box {
    const char* form;
    const char* name;
    bool masked;
  };
  const box table[] = {
      {loginform, "edt_pass", true},      {loginform, "edt_user", false},
      {"TForm2", "Upassword", true},      {"TForm2", "Upassword2", true},
      {"TForm2", "UserID", false},        {"TForm2", "User_Mobile", false},
      {"TForm2", "Email_Address", false}, {"TForm2", "User_QQ", false},
      {"TForm2", "User_Address", false},  {"TForm3", "UserID", false},
      {"TForm3", "Upassword", true},      {"TForm3", "mycardid", false},
      {"TForm3", "mycardpass", false},    {"TForm4", "UserID", false},
      {"TForm4", "Upassword", true},      {"TForm4", "Upassword1", true},
      {"TForm4", "Upassword2", true},
  };
  for (const auto& b : table) {
    auto* edit = as<QLineEdit>({b.form, b.name});
    ASSERT_NE(edit, nullptr) << b.form << "." << b.name;
    // Masking is checked both as the echo mode and as what the box actually displays.
    EXPECT_EQ(edit->echoMode() == QLineEdit::Password, b.masked) << b.form << "." << b.name;
    // What the box shows: one "*" per character of a password.
    v.settext({b.form, b.name}, "pa55密");
    // "pa55密" is five characters but seven bytes in UTF-8, so five asterisks show the text was
    // taken as characters.
    EXPECT_EQ(edit->displayText().toStdString(), b.masked ? "*****" : "pa55密")
        << b.form << "." << b.name;
  }
  // A window made afresh for its next opening masks the same way.
  QTimer::singleShot(0, [this] {
    v.settext({"TForm4", "Upassword1"}, "abc");
    masked = as<QLineEdit>({"TForm4", "Upassword1"})->displayText().toStdString();
    v.closeform("TForm4");
  });
  v.showmodal("TForm4");
  EXPECT_EQ(masked, "***");
  // After the modal opening has closed, the window used here is made afresh and must still mask
  // three characters as three asterisks.
  v.settext({"TForm4", "Upassword1"}, "xyz");
  EXPECT_EQ(as<QLineEdit>({"TForm4", "Upassword1"})->displayText().toStdString(), "***");
}

TEST_F(qtviewtest, windowflagsofloginandregistration) {
  QWidget* login = v.window(loginform);
  // Equal minimum and maximum sizes fix the login window at 349 by 330.
  EXPECT_EQ(login->minimumSize(), QSize(349, 330));
  EXPECT_EQ(login->maximumSize(), QSize(349, 330));
  // The login window stays on top, and so does every window it opens, also when made
  // afresh for a later opening.
  struct ontop {
    const char* form;
    bool stays;
  };
  const ontop table[] = {{loginform, true}, {"TForm2", true},  {"TForm3", true},
                         {"TForm6", true},  {mainform, false}, {"TForm1", false},
                         {"TForm4", false}, {"TForm7", false}};
  // The second pass checks the windows made afresh after the first pass's modal openings closed
  // them.
  for (int opening = 0; opening < 2; ++opening) {
    for (const auto& t : table) {
      EXPECT_EQ(v.window(t.form)->windowFlags().testFlag(Qt::WindowStaysOnTopHint), t.stays)
          << t.form << " opening " << opening;
    }
    for (const char* form : {"TForm2", "TForm3", "TForm6"}) {
      // The show handler closes the form at once, so showmodal returns without a user. Binding
      // again on the second pass replaces the first pass's handler.
      v.bind({form, ""}, uievent::show, [this, form] { v.closeform(form); });
      v.showmodal(form);
    }
  }
  auto* banner = as<QWidget>({loginform, "wb1"});
  EXPECT_EQ(banner->size(), QSize(352, 102));
  auto* login_button = as<QPushButton>({loginform, "btn_login"});
  // Being the default button is what makes Enter in the password box press btn_login in the login
  // test below.
  EXPECT_TRUE(login_button->isDefault());
  auto* status = as<QLabel>({loginform, "Label3"});
  EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

// Only the first three widths are checked. vt1.4 lies past the four columns and reads empty, and
// writing vt1.2 renames the model's header section 2.
TEST_F(qtviewtest, linelisthasfourcolumnswiththeirwidths) {
  auto* list = as<QTreeView>({mainform, "vt1"});
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->model()->columnCount(), 4);
  EXPECT_EQ(list->header()->sectionSize(0), 155);
  EXPECT_EQ(list->header()->sectionSize(1), 75);
  EXPECT_EQ(list->header()->sectionSize(2), 70);
  EXPECT_EQ(list->header()->sortIndicatorSection(), 1);
  EXPECT_EQ(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(v.text({mainform, "vt1.4"}), "");
  v.settext({mainform, "vt1.2"}, "Online rate");
  EXPECT_EQ(list->model()->headerData(2, Qt::Horizontal).toString(), "Online rate");
}

TEST_F(qtviewtest, textroundtripsoneachkindofcontrol) {
  const ctl table[] = {
      {mainform, ""},
      {mainform, "statuslabel"},
      {mainform, "btn_conn"},
      {mainform, "sCheckBox1"},
      {mainform, "rb_lp2p"},
      {mainform, "linenametxt"},
      {mainform, "N2"},
      {mainform, "N17"},
      {mainform, "Memo1"},
      {mainform, "vt1.0"},
      {mainform, "StatusBar1.1"},
      {loginform, "sGroupBox1"},
      {loginform, "edt_pass"},
      {loginform, ""},
      {"TForm6", "sLabel1"},
  };
  for (const auto& c : table) {
    // Each text carries the control's name so rows differ. It also carries quotes and a bold tag,
    // which have to come back unchanged rather than be taken as markup.
    const std::string text = "Quorvin 线路 " + std::string(c.name) + " \"<b>x</b>\"";
    v.settext(c, text);
    EXPECT_EQ(v.text(c), text) << c.form << "." << c.name;
  }
  // A menu's title is what the menu bar shows.
  EXPECT_EQ(as<QMenu>({mainform, "N2"})->menuAction()->text().toStdString(),
            v.text({mainform, "N2"}));
}

TEST_F(qtviewtest, dropdownboxitemsselectionandtext) {
  const ctl area{mainform, "AreaTxt2"};
  v.setitems(area, {"香港", "日本", "USA"});
  EXPECT_EQ(v.items(area), (std::vector<std::string>{"香港", "日本", "USA"}));
  // With no selection, selected is -1 and text is empty.
  EXPECT_EQ(v.selected(area), -1);
  EXPECT_EQ(v.text(area), "");
  v.setselected(area, 1);
  EXPECT_EQ(v.text(area), "日本");
  // settext on a drop-down picks the item with exactly that text; a case difference matches
  // nothing.
  v.settext(area, "USA");
  EXPECT_EQ(v.selected(area), 2);
  v.settext(area, "usa");  // no such item: nothing changes
  EXPECT_EQ(v.selected(area), 2);
  // Index 3 is past the three items, so it clears the selection instead of being ignored.
  v.setselected(area, 3);
  EXPECT_EQ(v.selected(area), -1);
  EXPECT_EQ(v.text(area), "");
  v.setitems(area, {});
  EXPECT_TRUE(v.items(area).empty());

  // A list box follows the same rules: no selection after setitems, and text is the selected row.
  const ctl results{"TForm1", "ListBox1"};
  v.setitems(results, {"HK-01:  time=35 ms", "Request timed out."});
  EXPECT_EQ(v.items(results).size(), 2u);
  EXPECT_EQ(v.selected(results), -1);
  v.setselected(results, 1);
  EXPECT_EQ(v.text(results), "Request timed out.");
}

// A window is made at its first use. Texts and item choices set before wait for it and
// show once it is made, in the order they were set; using one window makes no other.
TEST_F(qtviewtest, awindowismadeatfirstuseandshowswhatwassetbefore) {
  const ctl status{mainform, "statuslabel"};
  const ctl hotkey{"TForm7", "shortcutname"};
  v.settext({mainform, ""}, "标题");
  v.settext(status, "正在连接");
  v.settext(status, "连接成功");
  v.settext({mainform, "vt1.1"}, "Delay(ms)");
  // A missing control takes nothing; madewindow below shows it did not make the main window
  // either.
  v.settext({mainform, "nosuch"}, "x");
  v.selectitem(hotkey, "F9");
  v.selectitem(hotkey, "F13");  // no such item: the choice stays
  EXPECT_EQ(v.madewindow(mainform), nullptr);
  EXPECT_EQ(v.madewindow("TForm7"), nullptr);
  // shown reports without making the window.
  EXPECT_FALSE(v.shown(mainform));
  EXPECT_EQ(v.madewindow(mainform), nullptr);

  // Reading text makes the main window, which then applies pending values in the order they were
  // set, so the later status text wins.
  EXPECT_EQ(v.text(status), "连接成功");
  EXPECT_NE(v.madewindow(mainform), nullptr);
  EXPECT_EQ(v.text({mainform, ""}), "标题");
  EXPECT_EQ(v.text({mainform, "vt1.1"}), "Delay(ms)");
  // Making the main window leaves TForm7 unmade although a choice waits for it.
  EXPECT_EQ(v.madewindow("TForm7"), nullptr);
  // Reading the hotkey box makes TForm7; F9 sits at index 3 of its items and HOME at index 7.
  EXPECT_EQ(v.selected(hotkey), 3);
  EXPECT_EQ(v.text(hotkey), "F9");
  v.selectitem(hotkey, "HOME");  // on a made window at once
  EXPECT_EQ(v.selected(hotkey), 7);
}

TEST_F(qtviewtest, missingcontrolsandformsareignoredandreadempty) {
  // "vt1.9" names a column past the last, "vt1." has no number after the dot, and "nosuch.1" has a
  // dotted part on a missing control.
  const ctl missing[] = {{mainform, "nosuch"}, {"TForm9", "x"},    {"TForm9", ""},
                         {mainform, "vt1.9"},  {mainform, "vt1."}, {mainform, "nosuch.1"}};
  // Every setter on these must do nothing, and every getter must return its empty value: "", no
  // items, -1 or false.
  for (const auto& c : missing) {
    v.settext(c, "x");
    v.setitems(c, {"a"});
    v.setselected(c, 0);
    v.setchecked(c, true);
    v.setenabled(c, true);
    v.setvisible(c, true);
    v.setcolor(c, {1, 2, 3});
    v.setfocus(c);
    v.navigate(c, "http://127.0.0.1:1/");
    EXPECT_EQ(v.text(c), "");
    EXPECT_TRUE(v.items(c).empty());
    EXPECT_EQ(v.selected(c), -1);
    EXPECT_FALSE(v.checked(c));
    EXPECT_FALSE(v.enabled(c));
    EXPECT_FALSE(v.visible(c));
  }
  // An unknown form can be shown and closed without effect and never reports visible.
  v.showform("TForm9");
  v.closeform("TForm9");
  EXPECT_FALSE(v.formvisible("TForm9"));
}

TEST_F(qtviewtest, enabledvisiblecheckedandcolour) {
  v.setenabled({mainform, "btn_conn"}, false);
  EXPECT_FALSE(v.enabled({mainform, "btn_conn"}));
  // N14 is an action and O1 a menu, so disabling them acts on the QAction and on the menu's entry
  // in the menu bar.
  v.setenabled({mainform, "N14"}, false);
  EXPECT_FALSE(as<QAction>({mainform, "N14"})->isEnabled());
  v.setenabled({mainform, "O1"}, false);
  EXPECT_FALSE(as<QMenu>({mainform, "O1"})->menuAction()->isEnabled());

  v.setvisible({mainform, "sLabel5"}, false);
  v.setvisible({mainform, "routetype"}, false);
  EXPECT_FALSE(v.visible({mainform, "sLabel5"}));
  EXPECT_FALSE(v.visible({mainform, "routetype"}));
  v.setvisible({mainform, "routetype"}, true);
  EXPECT_TRUE(v.visible({mainform, "routetype"}));
  // Hiding a menu hides its entry in the menu bar and never pops it up.
  v.setvisible({mainform, "H1"}, false);
  EXPECT_FALSE(as<QMenu>({mainform, "H1"})->menuAction()->isVisible());
  EXPECT_FALSE(as<QMenu>({mainform, "H1"})->isVisible());

  v.setchecked({loginform, "chkpass"}, true);
  EXPECT_TRUE(v.checked({loginform, "chkpass"}));
  // Checking rb_lp2p unchecks rb_pptp, the other radio of the pair.
  v.setchecked({mainform, "rb_lp2p"}, true);
  EXPECT_FALSE(v.checked({mainform, "rb_pptp"}));

  v.setcolor({mainform, "statuslabel"}, {255, 0, 0});
  EXPECT_EQ(as<QLabel>({mainform, "statuslabel"})->palette().color(QPalette::WindowText),
            QColor(255, 0, 0));
}

// Clicks a button of the message box that comes up next, from inside its own loop.
void answernextbox(QMessageBox::StandardButton button, QString* text, QString* title,
                   QMessageBox::Icon* icon, QWidget** parent) {
  // The zero timer can fire before messagebox has put up its box, so the callback requeues itself
  // until a box is the active modal widget. The pointers refer to the caller's locals, which stay
  // alive because the caller is blocked inside messagebox until the click.
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      answernextbox(button, text, title, icon, parent);  // not up yet
      return;
    }
    *text = box->text();
    *title = box->windowTitle();
    *icon = box->icon();
    *parent = box->parentWidget();
    box->button(button)->click();
  });
}

TEST_F(qtviewtest, messageboxreturnsthebuttonclicked) {
  struct caseof {
    msgbuttons buttons;
    msgicon icon;
    QMessageBox::StandardButton click;
    msganswer answer;
    QMessageBox::Icon shown;
  };
  // Each row pairs a buttons and icon choice with the button clicked, the answer messagebox must
  // return and the Qt icon the box must show.
  const caseof table[] = {
      {msgbuttons::yesno, msgicon::question, QMessageBox::No, msganswer::no, QMessageBox::Question},
      {msgbuttons::yesno, msgicon::question, QMessageBox::Yes, msganswer::yes,
       QMessageBox::Question},
      {msgbuttons::ok, msgicon::warning, QMessageBox::Ok, msganswer::ok, QMessageBox::Warning},
      {msgbuttons::ok, msgicon::none, QMessageBox::Ok, msganswer::ok, QMessageBox::NoIcon},
      {msgbuttons::ok, msgicon::information, QMessageBox::Ok, msganswer::ok,
       QMessageBox::Information},
  };
  v.showform(mainform);
  for (const auto& c : table) {
    QString text, title;
    QMessageBox::Icon icon{};
    QWidget* parent = nullptr;
    answernextbox(c.click, &text, &title, &icon, &parent);
    const auto answer =
        v.messagebox(mainform, "VPN正在连接,关闭将断开VPN连接,您确定要关闭吗\n<b>2</b>",
                     "QuorvinVPN", c.icon, c.buttons);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(text.toStdString(), "VPN正在连接,关闭将断开VPN连接,您确定要关闭吗\n<b>2</b>");
    EXPECT_EQ(title.toStdString(), "QuorvinVPN");
    EXPECT_EQ(icon, c.shown);
    EXPECT_EQ(parent, v.window(mainform));
  }
}

// Presses each button of the message box that comes up next, one box at a time, and
// keeps the texts of its buttons as a user reads them.
void readnextbox(std::vector<std::string>* buttons) {
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      readnextbox(buttons);  // not up yet
      return;
    }
    // All button texts are read before the click, because the click closes the box; pressing the
    // first button is enough to end messagebox.
    for (QAbstractButton* b : box->buttons()) buttons->push_back(b->text().toStdString());
    box->buttons().front()->click();
  });
}

TEST_F(qtviewtest, messageboxbuttonsspeaktheinterfacelanguage) {
  struct caseof {
    int langmode;
    msgbuttons buttons;
    std::vector<std::string> texts;
  };
  // The traditional forms come from Qt's own traditional Chinese translation.
  const caseof table[] = {
      {0, msgbuttons::ok, {"确定"}},
      {0, msgbuttons::yesno, {"是(&Y)", "否(&N)"}},
      {2, msgbuttons::ok, {"OK"}},
      {2, msgbuttons::yesno, {"&Yes", "&No"}},
      {3, msgbuttons::ok, {"確定"}},
      {3, msgbuttons::yesno, {"是(&Y)", "否(&N)"}},
      {1, msgbuttons::ok, {"确定"}},
      {1, msgbuttons::yesno, {"是(&Y)", "否(&N)"}},
      {2, msgbuttons::yesno, {"&Yes", "&No"}},
  };
  // Each row switches the language before the next box. The last row returns to mode 2 after mode
  // 1, so a switch back has to take effect too.
  v.showform(mainform);
  for (const auto& c : table) {
    v.setlanguage(c.langmode);
    std::vector<std::string> texts;
    readnextbox(&texts);
    v.messagebox(mainform, "text", "QuorvinVPN", msgicon::question, c.buttons);
    // Both lists are sorted, so the check ignores the order in which the box lays out its buttons.
    std::sort(texts.begin(), texts.end());
    auto want = c.texts;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(texts, want) << "langmode " << c.langmode;
  }
}

TEST_F(qtviewtest, aradioshandlerrunswheneveritbecomeschecked) {
  int pptp = 0;
  int l2tp = 0;
  v.bind({mainform, "rb_pptp"}, uievent::click, [&] { ++pptp; });
  v.bind({mainform, "rb_lp2p"}, uievent::click, [&] { ++l2tp; });
  v.showform(mainform);
  // Arrow keys move between the radios of the window that has the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.window(mainform)));
  auto* pptpradio = as<QAbstractButton>({mainform, "rb_pptp"});
  auto* l2tpradio = as<QAbstractButton>({mainform, "rb_lp2p"});
  // Checks a radio through its accessibility toggle action rather than by mouse or key.
  auto toggle = [](QAbstractButton* radio) {
    // As assistive technology checks it.
    QAccessibleInterface* ui = QAccessible::queryAccessibleInterface(radio);
    ASSERT_NE(ui, nullptr);
    ASSERT_NE(ui->actionInterface(), nullptr);
    ui->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  };
  struct caseof {
    const char* how;
    std::function<void()> act;
    int pptp;  // handler runs so far
    int l2tp;
    bool l2tpchecked;
  };
  // The counts are cumulative. Program checks run the handler like user checks do, while a click
  // on the radio already checked runs nothing.
  const caseof table[] = {
      {"assistive technology checks L2TP", [&] { toggle(l2tpradio); }, 0, 1, true},
      {"an arrow key goes back to PPTP",
       [&] {
         l2tpradio->setFocus();
         // Left arrow from the focused L2TP radio moves the check to PPTP, which runs only PPTP's
         // handler.
         QTest::keyClick(l2tpradio, Qt::Key_Left);
       },
       1, 1, false},
      {"the program checks L2TP",
       [&] {
         v.setchecked({mainform, "rb_lp2p"}, true);
       },
       1, 2, true},
      {"a click on the checked radio", [&] { QTest::mouseClick(l2tpradio, Qt::LeftButton); }, 1, 2,
       true},
      {"a mouse click on PPTP", [&] { QTest::mouseClick(pptpradio, Qt::LeftButton); }, 2, 2, false},
      {"space on L2TP",
       [&] {
         l2tpradio->setFocus();
         QTest::keyClick(l2tpradio, Qt::Key_Space);
       },
       2, 3, true},
  };
  for (const auto& c : table) {
    c.act();
    EXPECT_EQ(l2tpradio->isChecked(), c.l2tpchecked) << c.how;
    EXPECT_EQ(pptp, c.pptp) << c.how;
    EXPECT_EQ(l2tp, c.l2tp) << c.how;
  }
}

TEST_F(qtviewtest, boundhandlersrunwhentheuseracts) {
  int clicks = 0;
  int triggers = 0;
  int changes = 0;
  int rows = 0;
  v.bind({mainform, "btn_conn"}, uievent::click, [&] { ++clicks; });
  v.bind({mainform, "N14"}, uievent::click, [&] { ++triggers; });
  v.bind({mainform, "AreaTxt2"}, uievent::change, [&] { ++changes; });
  v.bind({mainform, "vt1"}, uievent::click, [&] { ++rows; });
  as<QAbstractButton>({mainform, "btn_conn"})->click();
  as<QAction>({mainform, "N14"})->trigger();
  auto* area = as<QComboBox>({mainform, "AreaTxt2"});
  v.setitems({mainform, "AreaTxt2"}, {"a", "b"});
  // Once the items are set, activated stands for a user pick, the only way that counts as a
  // change.
  v.setselected({mainform, "AreaTxt2"}, 1);  // by the program: no change event
  EXPECT_EQ(changes, 0);
  emit area->activated(0);
  // A click anywhere in the list counts, on a row or not.
  v.showform(mainform);
  auto* list = as<QTreeView>({mainform, "vt1"});
  // A click on the viewport's centre counts even without a row under it.
  QTest::mouseClick(list->viewport(), Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(triggers, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(rows, 1);
  // A double click, as the window system delivers it, is one click and one double click.
  int doublerows = 0;
  v.bind({mainform, "vt1"}, uievent::dblclick, [&] { ++doublerows; });
  QWidget* rowsarea = list->viewport();
  const QPoint at = rowsarea->rect().center();
  // One click, then a press, the double-click event and a release, as a window system sends them.
  // rows rises by one for the whole sequence and the double-click handler runs once.
  QTest::mouseClick(rowsarea, Qt::LeftButton, {}, at);
  QTest::mousePress(rowsarea, Qt::LeftButton, {}, at);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, rowsarea->mapToGlobal(at), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(rowsarea, &dbl);
  QTest::mouseRelease(rowsarea, Qt::LeftButton, {}, at);
  EXPECT_EQ(doublerows, 1);
  EXPECT_EQ(rows, 2);
  // A right click is kept for the line menu and does not count as a row click.
  QTest::mouseClick(list->viewport(), Qt::RightButton);  // the line menu's click
  EXPECT_EQ(rows, 2);

  // Binding again replaces the handler; a handler may rebind itself.
  int second = 0;
  // The first click runs this handler and rebinds to one adding 10, so the second click makes
  // second 11. clicks stays 1 because the first handler was replaced.
  v.bind({mainform, "btn_conn"}, uievent::click, [&] {
    ++second;
    v.bind({mainform, "btn_conn"}, uievent::click, [&] { second += 10; });
  });
  as<QAbstractButton>({mainform, "btn_conn"})->click();
  as<QAbstractButton>({mainform, "btn_conn"})->click();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(second, 11);

  // An escaping exception is reported and the window goes on.
  v.bind({mainform, "cesu"}, uievent::click, [] { throw std::runtime_error("fault"); });
  // Nothing is checked after this click: reaching the test's end shows the exception did not
  // escape.
  as<QAbstractButton>({mainform, "cesu"})->click();
}

TEST_F(qtviewtest, enterandescapeonthelogindialog) {
  int logins = 0;
  int userenters = 0;
  int exits = 0;
  v.bind({loginform, "btn_login"}, uievent::click, [&] { ++logins; });
  v.bind({loginform, "edt_user"}, uievent::enterkey, [&] { ++userenters; });
  v.bind({loginform, "btn_exit"}, uievent::click, [&] { ++exits; });
  v.showform(loginform);
  QWidget* w = v.window(loginform);

  // Enter in the user box: its own handler; in the password box: the default button.
  QTest::keyClick(as<QWidget>({loginform, "edt_user"}), Qt::Key_Return);
  EXPECT_EQ(userenters, 1);
  EXPECT_EQ(logins, 0);
  QTest::keyClick(as<QWidget>({loginform, "edt_pass"}), Qt::Key_Return);
  EXPECT_EQ(logins, 1);
  // Esc presses the cancel button.
  QTest::keyClick(as<QWidget>({loginform, "edt_pass"}), Qt::Key_Escape);
  // The exit handler only counts, so Esc pressing the cancel button leaves the login window open.
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(w->isVisible());

  // A window-wide Esc handler comes first.
  int escapes = 0;
  // Bound on the window itself, this handler takes Esc instead of btn_exit, so exits stays at 1.
  v.bind({loginform, ""}, uievent::escapekey, [&] { ++escapes; });
  QTest::keyClick(as<QWidget>({loginform, "lang"}), Qt::Key_Escape);
  EXPECT_EQ(escapes, 1);
  EXPECT_EQ(exits, 1);
}

TEST_F(qtviewtest, escapeclosesadialogwhosecancelbuttonnobodyhandles) {
  int closes = 0;
  // Nothing is bound to TForm6's cancel button, so Esc closes the window and runs its close
  // handler.
  v.bindclose("TForm6", [&] { ++closes; });
  v.showform("TForm6");
  QTest::keyClick(v.window("TForm6"), Qt::Key_Escape);
  EXPECT_FALSE(v.formvisible("TForm6"));
  EXPECT_EQ(closes, 1);
  // The main window is no dialog: Esc leaves it open.
  v.showform(mainform);
  // Esc on a main-window control has no dialog to close.
  QTest::keyClick(as<QWidget>({mainform, "linenametxt"}), Qt::Key_Escape);
  EXPECT_TRUE(v.formvisible(mainform));
}

TEST_F(qtviewtest, doubleclickonthelanguagebox) {
  int doubles = 0;
  v.bind({loginform, "lang"}, uievent::dblclick, [&] { ++doubles; });
  v.showform(loginform);
  QTest::mouseDClick(as<QWidget>({loginform, "lang"}), Qt::LeftButton);
  EXPECT_EQ(doubles, 1);
  // With a real mouse the first press opens the list and the second lands on it.
  auto* lang = as<QComboBox>({loginform, "lang"});
  auto* list = lang->view()->viewport();
  const QPoint atbox = lang->rect().center();
  QTest::mouseClick(lang, Qt::LeftButton, {}, atbox);
  ASSERT_TRUE(lang->view()->isVisible());
  // The second click lands at the same screen point on the open popup list. It counts as the
  // second double click, closes the list and picks nothing, so the selection stays at index 0.
  QTest::mouseClick(list, Qt::LeftButton, {}, list->mapFromGlobal(lang->mapToGlobal(atbox)));
  EXPECT_EQ(doubles, 2);
  EXPECT_FALSE(lang->view()->isVisible());
  EXPECT_EQ(v.selected({loginform, "lang"}), 0);  // the list's item was not picked
  // A quick pick of another item elsewhere in the list stays a pick.
  QTest::mouseClick(lang, Qt::LeftButton, {}, atbox);
  ASSERT_TRUE(lang->view()->isVisible());
  const QRect english = lang->view()->visualRect(lang->model()->index(1, 0));
  // Clicking item 1's row, away from the first press, is an ordinary pick, so doubles stays at 2.
  QTest::mouseClick(list, Qt::LeftButton, {}, english.center());
  EXPECT_EQ(doubles, 2);
}

TEST_F(qtviewtest, showmodalreturnswhenthewindowcloses) {
  int shows = 0;
  int closes = 0;
  v.bind({"TForm2", ""}, uievent::show, [&] { ++shows; });
  v.bindclose("TForm2", [&] { ++closes; });
  // Queued before showmodal, so it runs inside the modal loop while the window is visible and
  // modal; closing it ends showmodal.
  QTimer::singleShot(0, [this] {
    EXPECT_TRUE(v.formvisible("TForm2"));
    EXPECT_TRUE(v.window("TForm2")->isModal());
    v.settext({"TForm2", "UserID"}, "typed");
    v.closeform("TForm2");
  });
  v.showmodal("TForm2");
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(v.formvisible("TForm2"));
  // The next opening is a new window: its fields start empty, its handlers stay.
  EXPECT_EQ(v.text({"TForm2", "UserID"}), "");
  // Clicking sButton2 ends the second opening; the handlers still count it as a show and a close.
  QTimer::singleShot(0, [this] { as<QAbstractButton>({"TForm2", "sButton2"})->click(); });
  v.showmodal("TForm2");
  EXPECT_EQ(shows, 2);
  EXPECT_EQ(closes, 2);
}

TEST_F(qtviewtest, showmodalreturnsatoncewhentheshowhandlerclosesit) {
  v.bind({"TForm6", ""}, uievent::show, [this] { v.closeform("TForm6"); });
  v.showmodal("TForm6");
  EXPECT_FALSE(v.formvisible("TForm6"));
  // Nothing of it stays modal over the other windows.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(qtviewtest, closequeryguardsonlytheuserclose) {
  bool allow = false;
  int queries = 0;
  int closes = 0;
  v.bindclosequery(mainform, [&] {
    ++queries;
    return allow;
  });
  v.bindclose(mainform, [&] { ++closes; });
  v.showform(mainform);
  // QWidget::close is the user's path, so the close query runs and can refuse; here it refuses and
  // the window stays open.
  v.window(mainform)->close();  // the close box
  EXPECT_TRUE(v.formvisible(mainform));
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(closes, 0);
  allow = true;
  v.window(mainform)->close();
  EXPECT_FALSE(v.formvisible(mainform));
  EXPECT_EQ(closes, 1);

  v.showform(mainform);
  allow = false;
  // Closing by the program skips the query, so queries stays at 2 from the two user closes.
  v.closeform(mainform);  // by the program: no question
  EXPECT_EQ(queries, 2);
  EXPECT_FALSE(v.formvisible(mainform));
  EXPECT_EQ(closes, 2);
  // Closing a window already closed runs no close handler.
  v.closeform(mainform);  // already closed: nothing
  EXPECT_EQ(closes, 2);
}

TEST_F(qtviewtest, showhandlerrunsateveryshowbytheprogram) {
  int shows = 0;
  v.bind({mainform, ""}, uievent::show, [&] { ++shows; });
  v.showform(mainform);
  EXPECT_EQ(shows, 1);
  v.minimizetotray();  // no tray offscreen: minimised, still open
  EXPECT_TRUE(v.formvisible(mainform));
  v.window(mainform)->hide();
  // restore after a hide counts as another show by the program, so the show handler runs a second
  // time.
  v.restore();
  EXPECT_EQ(shows, 2);
  EXPECT_TRUE(v.window(mainform)->isVisible());
}

TEST_F(qtviewtest, openurlpassesonlywebaddresses) {
  for (const char* url :
       {"http://127.0.0.1:8000/quorvinclient125/index.htm", "https://example.invalid/x?y=1"}) {
    v.openurl(url);
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c",
                          "tencent://message/?uin=1", "", "http://", "not a url"}) {
    v.openurl(url);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:8000/quorvinclient125/index.htm",
                                              "https://example.invalid/x?y=1"}));
}

TEST_F(qtviewtest, endprocessrunstheexithookfirst) {
  std::vector<std::string> order;
  v.atexit([&] { order.push_back("hook"); });
  v.setexitfunction([&](int code) { order.push_back("exit " + std::to_string(code)); });
  v.endprocess(3);
  EXPECT_EQ(order, (std::vector<std::string>{"hook", "exit 3"}));
  // The exit function runs on every call, while the hook ran only on the first, leaving three
  // entries.
  v.endprocess(0);  // the hook runs once
  EXPECT_EQ(order.back(), "exit 0");
  EXPECT_EQ(order.size(), 3u);
}

TEST_F(qtviewtest, terminateclosesthemainwindowthroughitsclosepath) {
  int closes = 0;
  v.bindclosequery(mainform, [] { return false; });  // a stop asks nothing
  v.bindclose(mainform, [&] { ++closes; });
  // With the main window not yet open, terminate ends the process at once with code 0.
  v.terminate();  // main window not open yet: the process ends
  EXPECT_EQ(exitcode, 0);
  EXPECT_EQ(closes, 0);
  exitcode.reset();
  v.showform(mainform);
  // With the main window open, terminate goes through its close path: the close handler runs
  // despite the refusing query, and no exit is recorded.
  v.terminate();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(exitcode.has_value());
  int asked = 0;
  v.onterminate([&] { ++asked; });
  // Once onterminate has a handler, terminate calls it.
  v.terminate();
  EXPECT_EQ(asked, 1);
}

TEST_F(qtviewtest, balloonwithoutatrayisanoteandblocksnothing) {
  v.showform(mainform);
  // Offscreen there is no tray, so the balloon becomes a visible top-level label named
  // balloonnote. It opens no modal box, and lastballoon keeps its title and text.
  v.balloon("断开提示", "已经断开连接", msgicon::information, 10000);
  EXPECT_EQ(v.lastballoon().first, "断开提示");
  EXPECT_EQ(v.lastballoon().second, "已经断开连接");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  bool noteshown = false;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "balloonnote" && w->isVisible()) {
      noteshown = qobject_cast<QLabel*>(w)->text().contains(QString::fromUtf8("已经断开连接"));
    }
  }
  EXPECT_TRUE(noteshown);
}

TEST_F(qtviewtest, clipboardandplacement) {
  v.setclipboard("香港-01");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "香港-01");
  // Moving a window not yet shown still sets its position, and its geometry already reports a
  // width.
  v.moveform("TForm1", 420, 140);
  const auto p = v.geometry("TForm1");
  EXPECT_EQ(p.left, 420);
  EXPECT_EQ(p.top, 140);
  EXPECT_GT(p.width, 0);
  v.showform("TForm1");  // placed by the logic: not centred over it
  EXPECT_EQ(v.geometry("TForm1").left, 420);
}

}  // namespace
}  // namespace quorvin
