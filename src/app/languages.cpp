/*
 * Switches the visible captions of the login and main forms between languages. langChange maps the
 * language box index to a mode, and langDblClick first toggles the index. apply stores that mode
 * in the session and passes it to the view. It then sets both form titles and rewrites every
 * caption in the table through the context's text choice. Last, it adjusts the captions that
 * differ in traditional Chinese and reselects the route mode item by its shown text.
 */
#include "app/languages.h"

#include <vector>

namespace quorvin {

namespace {

// One switchable caption: the form and control name it is written to, and its English and
// simplified Chinese texts.
struct captioned {
  const char* form;
  const char* name;
  textpair text;
};

// Captions the language box switches, as English and simplified Chinese.
const std::vector<captioned>& captions() {
  // Built once, on the first call, and walked in full by each apply.
  static const std::vector<captioned> table = {
      {loginform, "sLabel1", {"UserName:", "用户名:"}},
      {loginform, "sLabel2", {"Password:", "密  码:"}},
      {loginform, "sLabel3", {"Language:", "语  言:"}},
      {loginform, "chkpass", {"save pass", "记住密码"}},
      {loginform, "sButton1", {"Register", "帐户注册"}},
      {loginform, "sButton2", {"Top Up", "帐户充值"}},
      {loginform, "sButton3", {"Service QQ", "客服QQ"}},
      {loginform, "sButton4", {"Website", "官方充值"}},
      {loginform, "btn_login", {"Login", "登  录"}},
      {loginform, "btn_exit", {"Cancel", "关  闭"}},
      {loginform, "sGroupBox1", {"Login", "登录"}},
      {mainform, "sLabel4", {"Area:", "地区:"}},
      {mainform, "sLabel6", {"Line:", "线路:"}},
      {mainform, "sLabel7", {"Protocol:", "协议:"}},
      {mainform, "sCheckBox1", {"128bit Encryption", "增强加密"}},
      {mainform, "sLabel5", {"Mode:", "模式:"}},
      {mainform, "btn_speed", {"Bat Speed", "批量测速"}},
      {mainform, "cesu", {"Speed test", "单个测速"}},
      {mainform, "statuslabel", {"Disconnected", "未连接"}},
      {mainform, "protocollabel", {"protocol: PPTP", "协议: PPTP"}},
      {mainform, "vt1.0", {"Line name", "线路名称"}},
      {mainform, "vt1.1", {"Delay(ms)", "延时(ms)"}},
      {mainform, "vt1.2", {"Online rate", "在线率"}},
      {mainform, "vt1.3", {"L2TP", "L2TP"}},
      {mainform, "N2", {"User Management", "用户管理"}},
      {mainform, "N11", {"Register", "用户注册"}},
      {mainform, "N3", {"Top Up", "用户充值"}},
      {mainform, "N4", {"Update Password", "修改密码"}},
      {mainform, "H1", {"FAQ", "常见问题"}},
      {mainform, "V1", {"Tutorial", "使用教程"}},
      {mainform, "A1", {"FAQ", "常见问题"}},
      {mainform, "N12", {"Readme", "用户须知"}},
      {mainform, "N13", {"News", "新闻公告"}},
      {mainform, "N1", {"About", "关于"}},
      {mainform, "O1", {"Refresh line", "刷新线路"}},
      {mainform, "N14", {"Refresh line", "刷新线路"}},
      {mainform, "N15", {"Advanced settings", "高级设置"}},
      {mainform, "N16", {"Advanced settings", "高级设置"}},
      {mainform, "N17", {"Speed test", "单个测速"}},
      {mainform, "N18", {"Connect", "启动连接"}},
      {mainform, "N19", {"copy line name", "复制线路名称"}},
      {mainform, "N9", {"Show Main Window", "显示主界面"}},
      {mainform, "N7", {"Exit", "退出"}},
      {mainform, "N8", {"About", "关于"}},
      {mainform, "Memo1",
       {"Please select a country and batch speed,then select top small delay line",
        "先选择国家 连接前 请批量测速 然后选择上面延迟小在线率多的线路连接 速度快"}},
      {mainform, "Memo2",
       {"If display error code,please replace the line or try L2TP mode or restart the "
        "computer/router",
        "连接时出现错误代码 请更换线路连接 或尝试L2TP模式连接或重启电脑/路由器"}},
      {mainform, "btn_conn", {"Connect", "连 接"}},
      {mainform, "btn_disconn", {"Disconnect", "断 开"}},
      {mainform, "linenamesearch", {"Search", "搜索"}},
  };
  return table;
}

// Shown in the login form's Label3 in every mode except 3.
constexpr textpair welcome{"Welcome to use Quorvin Network Client 12.5",
                           "欢迎使用QuorvinVPN（Quorvin国际网络加速器）12.5"};
// The route mode item is selected by this text in the current language, so the box follows the
// switch.
constexpr textpair modeglobal{"global", "全局加速"};

}  // namespace

void languages::langChange() {
  int index = c_.v.selected({loginform, "lang"});
  if (index < 0) return;
  // Box index to mode: index 1 gives 2, index 2 gives 3, and 0 or any other index gives 1. For
  // example, index 4 becomes mode 1.
  apply(index == 1 ? 2 : index == 2 ? 3 : 1);
}

void languages::langDblClick() {
  int index = c_.v.selected({loginform, "lang"});
  // A negative index, meaning nothing is selected, also goes to 0.
  c_.v.setselected({loginform, "lang"}, index == 0 ? 1 : 0);
  langChange();
}

std::string languages::linelabelprefix() const { return c_.text(quorvin::linelabelprefix); }

void languages::apply(int mode) {
  // The session keeps the mode. It is set here on each switch, including the remembered choice
  // applied when the login window is created.
  c_.s.langmode = mode;
  auto& v = c_.v;
  v.setlanguage(mode);
  const std::string title = c_.title();
  v.settext({loginform, ""}, title);
  v.settext({mainform, ""}, title);
  // Every caption is rewritten on each switch, so switching back and forth leaves no text from the
  // previous language.
  for (const auto& item : captions()) v.settext({item.form, item.name}, c_.text(item.text));
  // Traditional Chinese differs in two places: the status line shows the bare title and
  // the connect button reads "启 动".
  v.settext({loginform, "Label3"}, mode == 3 ? title : c_.text(welcome));
  // Written after the table loop, so in mode 3 it replaces the table's btn_conn caption.
  if (mode == 3) v.settext({mainform, "btn_conn"}, totraditional("启 动"));
  // The mode box is a fixed list: its shown text selects a matching item, if any.
  v.selectitem({mainform, "routetype"}, c_.text(modeglobal));
}

}  // namespace quorvin
