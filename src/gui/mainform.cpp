/*
 * Builds the main window from layouts rather than fixed geometry. Every widget, action and menu
 * gets an object name, and that name is how other code, and the line list's own context handler,
 * finds it. The menu bar carries three menus. Two more popup menus (tray and line list) are only
 * parented to the window, along with one hidden action. The body puts line selection, status
 * labels and two read-only hints in a left column, and a search row over the line list in a
 * stretching right column. Under the body come a current-line label, a news panel and a two-part
 * status bar.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "gui/formparts.h"
#include "gui/forms.h"
#include "gui/linemodel.h"
#include "gui/webpanel.h"

namespace quorvin {

namespace {

// Adds a titled menu to the bar and names it so it can be looked up later.
QMenu* addmenu(QMenuBar* bar, const char* name, const char* text) {
  auto* menu = bar->addMenu(QString::fromUtf8(text));
  menu->setObjectName(QString::fromUtf8(name));
  return menu;
}

// Appends an entry to a menu and gives it the object name used for lookup.
QAction* additem(QMenu* menu, const char* name, const char* text) {
  auto* action = menu->addAction(QString::fromUtf8(text));
  action->setObjectName(QString::fromUtf8(name));
  return action;
}

void buildmenus(QMainWindow* w) {
  auto* bar = w->menuBar();
  auto* user = addmenu(bar, "N2", "用户管理");
  additem(user, "N11", "用户注册");
  additem(user, "N3", "用户充值");
  additem(user, "N4", "修改密码");
  auto* help = addmenu(bar, "H1", "常见问题");
  additem(help, "V1", "使用教程");
  additem(help, "A1", "常见问题");
  additem(help, "N12", "用户须知");
  additem(help, "N13", "新闻公告");
  additem(help, "N1", "关于");
  auto* lines = addmenu(bar, "O1", "刷新线路");
  additem(lines, "N14", "刷新线路");
  additem(lines, "N15", "高级设置");

  // The one-key change is clicked by the hotkey, never by the user.
  auto* onechange = new QAction(QString::fromUtf8("一键换IP"), w);
  onechange->setObjectName("onechangeline");
  onechange->setVisible(false);
  w->addAction(onechange);

  // The tray and line menus are never added to the bar; parenting them to w keeps them alive and
  // findable by name, and the line list pops up the second one by that name.
  auto* tray = new QMenu(w);
  tray->setObjectName("traymenu");
  additem(tray, "N9", "显示主界面");
  additem(tray, "N16", "高级设置");
  additem(tray, "N8", "关于");
  tray->addSeparator();
  additem(tray, "N7", "退出");

  auto* linemenu = new QMenu(w);
  linemenu->setObjectName("linemenu");
  additem(linemenu, "N17", "单个测速");
  additem(linemenu, "N18", "启动连接");
  additem(linemenu, "N19", "复制线路名称");
}

// A tree view with no root decoration and no indentation serves as a flat four-column table. It
// shows whole-row single selection, no editing, and movable, clickable headers.
QTreeView* makelinelist(QMainWindow* w) {
  auto* list = new QTreeView;
  list->setObjectName("vt1");
  // The model is parented to the list, so it is deleted with it; its column count of 4 must match
  // the headers array and the loop bound below.
  auto* model = new linemodel(4, list);
  const char* headers[] = {"线路名称", "延时(ms)", "在线率", "L2TP"};
  for (int column = 0; column < 4; ++column) {
    model->setHeaderData(column, Qt::Horizontal, QString::fromUtf8(headers[column]));
  }
  list->setModel(model);
  list->setItemDelegate(new linedelegate(list));
  list->setRootIsDecorated(false);
  list->setIndentation(0);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* header = list->header();
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  // This only draws the arrow on column 1 in ascending order; sorting is not switched on for the
  // view here.
  header->setSortIndicator(1, Qt::AscendingOrder);
  header->setFixedHeight(22);
  header->resizeSection(0, 155);
  header->resizeSection(1, 75);
  header->resizeSection(2, 70);
  // Sections 0 to 2 get 155, 75 and 70 pixels, 300 in all, and the last column takes whatever
  // width remains.
  header->setStretchLastSection(true);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is looked up by name at each request, so the list works whether or not the menu
  // exists yet. For a scroll area the point arrives in viewport coordinates, hence the mapping
  // from the viewport.
  QObject::connect(list, &QWidget::customContextMenuRequested, list, [w, list](const QPoint& at) {
    if (auto* menu = w->findChild<QMenu*>("linemenu")) {
      menu->popup(list->viewport()->mapToGlobal(at));
    }
  });
  return list;
}

// Labels go in grid column 0 and controls in column 1, which alone stretches, so the combo boxes
// take the extra width.
QGroupBox* makelinebox() {
  auto* box = new QGroupBox;
  box->setObjectName("linegroup");
  auto* grid = new QGridLayout(box);
  grid->setColumnStretch(1, 1);

  grid->addWidget(namedlabel("sLabel4", "地区:"), 0, 0);
  auto* area = new QComboBox;
  area->setObjectName("AreaTxt2");
  grid->addWidget(area, 0, 1);

  grid->addWidget(namedlabel("sLabel6", "线路:"), 1, 0);
  auto* line = new QComboBox;
  line->setObjectName("IPAddrTxt");
  grid->addWidget(line, 1, 1);

  grid->addWidget(namedlabel("sLabel7", "协议:"), 2, 0);
  auto* protocols = new QHBoxLayout;
  auto* pptp = new QRadioButton("PPTP");
  pptp->setObjectName("rb_pptp");
  // Both radio buttons end up with the same parent box, so Qt makes them mutually exclusive, and
  // PPTP starts selected.
  pptp->setChecked(true);
  auto* l2tp = new QRadioButton("L2TP");
  l2tp->setObjectName("rb_lp2p");
  auto* encrypt = new QCheckBox(QString::fromUtf8("增强加密"));
  encrypt->setObjectName("sCheckBox1");
  protocols->addWidget(pptp);
  protocols->addWidget(l2tp);
  protocols->addWidget(encrypt);
  protocols->addStretch(1);
  grid->addLayout(protocols, 2, 1);

  grid->addWidget(namedlabel("sLabel5", "模式:"), 3, 0);
  auto* mode = new QComboBox;
  mode->setObjectName("routetype");
  mode->addItem(QString::fromUtf8("全局加速"));
  grid->addWidget(mode, 3, 1);

  auto* buttons = new QGridLayout;
  buttons->addWidget(namedbutton("btn_conn", "连 接"), 0, 0);
  auto* disconnect = namedbutton("btn_disconn", "断 开");
  disconnect->setEnabled(false);
  buttons->addWidget(disconnect, 0, 1);
  buttons->addWidget(namedbutton("btn_speed", "批量测速"), 1, 0);
  buttons->addWidget(namedbutton("cesu", "单个测速"), 1, 1);
  // The silent connect of the line changes carries this never-shown button.
  auto* silent = namedbutton("btn_conn2", "连 接");
  silent->setVisible(false);
  // A hidden widget takes no room in a layout, so row 2 stays empty on screen while the button
  // stays findable and clickable from code.
  buttons->addWidget(silent, 2, 0);
  // The button grid spans both columns of row 4, under the four labelled rows.
  grid->addLayout(buttons, 4, 0, 1, 2);
  return box;
}

QGroupBox* makestatusbox() {
  auto* box = new QGroupBox;
  box->setObjectName("statusgroup");
  auto* column = new QVBoxLayout(box);
  column->setSpacing(4);
  column->addWidget(namedlabel("userlabel", ""));
  column->addWidget(namedlabel("localiplabel", ""));
  column->addWidget(namedlabel("statuslabel", "未连接"));
  column->addWidget(namedlabel("protocollabel", "协议: PPTP"));
  column->addWidget(namedlabel("datalabel", ""));
  // Adding to a layout set on box reparents the labels to box, so this finds all five. Wrapping
  // lets long texts grow taller instead of widening the left column.
  for (auto* label : box->findChildren<QLabel*>()) label->setWordWrap(true);
  return box;
}

// A read-only text block 52 pixels high that keyboard focus skips.
QPlainTextEdit* makehint(const char* name, const char* text) {
  auto* hint = new QPlainTextEdit(QString::fromUtf8(text));
  hint->setObjectName(QString::fromUtf8(name));
  hint->setReadOnly(true);
  hint->setFixedHeight(52);
  hint->setFocusPolicy(Qt::NoFocus);
  return hint;
}

}  // namespace

std::unique_ptr<QWidget> makemainform() {
  auto w = std::make_unique<QMainWindow>();
  w->setObjectName("Tfrmmain");
  w->setWindowTitle(QString::fromUtf8("QuorvinVPN（Quorvin国际网络加速器）12.5"));
  w->setWindowIcon(appicon());
  w->resize(760, 560);
  // The window only carries the property; the code that reads centredproperty acts on it.
  w->setProperty(centredproperty, true);
  buildmenus(w.get());

  auto* central = new QWidget;
  auto* page = new QVBoxLayout(central);
  page->setContentsMargins(6, 4, 6, 4);
  page->setSpacing(6);

  auto* top = new webpanel;
  top->setObjectName("wbtop");
  top->setFixedHeight(90);
  page->addWidget(top);

  auto* body = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(makelinebox());
  left->addWidget(makestatusbox());
  left->addWidget(makehint(
      "Memo1", "先选择国家 连接前 请批量测速 然后选择上面延迟小在线率多的线路连接 速度快"));
  left->addWidget(
      makehint("Memo2", "连接时出现错误代码 请更换线路连接 或尝试L2TP模式连接或重启电脑/路由器"));
  left->addStretch(1);
  // The left column gets stretch 0 and the right column 1, so extra width goes to the line list
  // side.
  body->addLayout(left, 0);

  auto* right = new QVBoxLayout;
  auto* search = new QHBoxLayout;
  auto* searchtext = new QLineEdit;
  searchtext->setObjectName("linenametxt");
  search->addWidget(searchtext, 1);
  search->addWidget(namedbutton("linenamesearch", "搜索"));
  right->addLayout(search);
  // The list takes stretch 1 in the right column, so the search row keeps its natural height.
  right->addWidget(makelinelist(w.get()), 1);
  body->addLayout(right, 1);
  page->addLayout(body, 1);

  // The bottom panel: the current line, then the news panel.
  auto* line = namedlabel("linelabel", "");
  page->addWidget(line);
  auto* news = new webpanel;
  news->setObjectName("wbnews");
  news->setFixedHeight(70);
  page->addWidget(news);
  w->setCentralWidget(central);

  auto* status = new QStatusBar;
  status->setObjectName("StatusBar1");
  // The two status bar labels both have stretch 1 and share the bar's width equally.
  status->addWidget(namedlabel("StatusBar1.0", ""), 1);
  status->addWidget(namedlabel("StatusBar1.1", ""), 1);
  w->setStatusBar(status);
  return w;
}

}  // namespace quorvin
