/*
 * Drives one connect from a button click to a dial. connect checks the dial-up layer, begins a
 * connectattempt, hangs up the previous entry and looks up the line. It then prepares L2TP through
 * l2tpcheck when asked, gets credentials from the line type or from linecheck's server post,
 * writes a phonebook entry with its dial parameters, dials and starts the dialer's timers. All
 * state lives in the shared session state c_.s, and each step that lets events run is followed by
 * a check that the attempt was not called off.
 */
#include "dialer/connectflow.h"

#include <ctime>

#include "dialer/attempt.h"
#include "dialer/dialer.h"
#include "dialer/disconnects.h"
#include "lines/catalogue.h"
#include "service/digests.h"
#include "support/ini.h"
#include "support/strings.h"
#include "support/swallow.h"

namespace quorvin {

namespace {

using namespace dialctl;

// l2tpcheck reads and sets ProhibitIpSec under this local-machine key.
constexpr const char* rasmankey = "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";
constexpr const char* prohibitipsec = "ProhibitIpSec";

// Each message is a pair of English and Chinese text, one of which is chosen by the language mode.
constexpr textpair nodialup{"this platform has no dial-up layer", "此平台没有拨号网络层"};
// On this machine dial-up belongs to the privileged helper; around the reason it could
// not be reached.
constexpr textpair nohelperhead{
    "Dial-up on this computer goes through the privileged helper quorvin-helper, which "
    "cannot be reached (",
    "本机拨号要通过特权助手quorvin-helper，但无法连接它（"};
constexpr textpair nohelpertail{
    "). Start it with:\nsudo systemctl start quorvin-helper\nmake sure this user is in the "
    "group quorvin, then connect again.",
    "）。请用以下命令启动：\nsudo systemctl start quorvin-helper\n"
    "并确认当前用户属于quorvin组，然后再连接。"};
constexpr textpair errorclose{"Error occurred, please close the program to run",
                              "发生错误，请关闭程序再重新运行"};
constexpr textpair connectingpanel{"Connecting....", "正在建立连接"};
constexpr textpair connectingstatus{"Connecting...", "正在建立连接"};
constexpr textpair lineprefix{"Line:", "连接线路："};
constexpr textpair nol2tp{"System error, does not support L2TP, will be linked with PPTP",
                          "系统出错，不支持L2TP，将以PPTP模式连接"};
constexpr textpair l2tpnotice1{
    "1、Setting L2TP parameters, please wait for 10 seconds",
    "1、此台电脑是第一次使用L2TP模式，点击确定后将自动进行必要的参数设置，"
    "请稍等10秒左右"};
constexpr textpair l2tpnotice2{"2、If there is a special problem, please restart your computer",
                               "2、如果导致您的网络断线或无法成功连接，请重新启动电脑再试"};
constexpr textpair l2tpsetting{"Setting L2TP parameters, please wait for 10 seconds...",
                               "正在进行L2TP设置，请稍等10秒左右......"};
constexpr textpair poorquality{
    "network quality is poor, please try connecting again or try again later",
    "服务器繁忙或此时网络质量差，请更换线路或稍后再试"};
constexpr textpair noquery{
    "Unable to query the server line information, please try connecting again or try again "
    "later.",
    "无法向服务器查询线路信息，请重新尝试连接或稍后再试."};
constexpr textpair errorcode{"Error cole:", "错误代码"};
// helpmessage joins these pieces, with blank lines between them, into one message.
constexpr textpair help[] = {
    {"Unable to establish a connection, please try one or more of the following operation:",
     "无法建立连接，请您尝试以下其中一种或多种操作:"},
    {"1、Your computer is the first use of L2TP protocol to login, please reboot your computer.",
     "1、您的电脑是第一次使用L2TP协议登录，请您重新启动电脑即可"},
    {"2、The window7 system, the need to close the client, then right click the client file "
     "select run as Administrator",
     "2、window7系统，需关闭客户端，再以右键单击客户端文件选择以管理员身份运行"},
    {"3、Open computer control panel -> open administrative tools -> Open Service -> Telephony "
     "and server is set to automatic and start",
     "3、打开电脑控制面板-->打开管理工具--->打开服务--->把Telephony及server设为自动并启动"},
    {"4、To reopen the client software", "4、关闭客户端后重新打开"},
};
constexpr textpair pptpdevice{"WAN Miniport (PPTP)", "WAN 微型端口 (PPTP)"};
constexpr textpair l2tpdevice{"WAN Miniport (L2TP)", "WAN 微型端口 (L2TP)"};
constexpr textpair pptplabel{"Protocol: PPTP", "协议: PPTP"};
constexpr textpair l2tplabel{"Protocol: L2TP", "协议: L2TP"};

// Line types whose dial name is "velmora0" TYPE "\" NAME with the account's password.
bool prefixedtype(const std::string& type) {
  // Only a single character from 3 to 7 counts: "5" is prefixed, while "57" and "8" are not.
  return type.size() == 1 && type[0] >= '3' && type[0] <= '7';
}

std::tm localparts(std::chrono::system_clock::time_point t, int& ms) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  // duration_cast truncates toward zero: for −1.5 s, secs is −1 s, which is above since, so it
  // becomes −2 s and ms is 500.
  if (secs > since) secs -= seconds(1);  // floor for moments before the epoch
  ms = static_cast<int>(duration_cast<milliseconds>(since - secs).count());
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::string two(int v) {
  // Pads only values below 10: 7 gives "07", while 123 stays "123".
  return v < 10 ? "0" + std::to_string(v) : std::to_string(v);
}

// "mmddhnszz", the tail both formats share.
std::string monthtomillis(const std::tm& tm, int ms) {
  return two(tm.tm_mon + 1) + two(tm.tm_mday) + std::to_string(tm.tm_hour) +
         std::to_string(tm.tm_min) + std::to_string(tm.tm_sec) + two(ms);
}

// True when the lookup found no field at all, which connect treats as an error.
bool allempty(const slotarray<5>& fields) {
  for (const auto& f : fields) {
    if (!f.empty()) return false;
  }
  return true;
}

}  // namespace

std::string formatentryname(std::chrono::system_clock::time_point t) {
  int ms = 0;
  const std::tm tm = localparts(t, ms);
  return monthtomillis(tm, ms);
}

std::string formatsessiontime(std::chrono::system_clock::time_point t) {
  int ms = 0;
  const std::tm tm = localparts(t, ms);
  // The session time is the entry name with the full year in front.
  return std::to_string(tm.tm_year + 1900) + monthtomillis(tm, ms);
}

std::string devicename(int langmode, bool l2tp) {
  return pick(langmode, l2tp ? l2tpdevice : pptpdevice);
}

void setencryption(rasentry& e, bool bits128) {
  // With bits128 the encryption is 128-bit and requirepap, requirechap and requiremschap are
  // cleared; without it the encryption is optional and those three are set. Either way, data
  // encryption, an encrypted password and MS-CHAPv2 stay required.
  e.EncryptionType = bits128 ? encrypt128bit : encryptOptional;
  e.set(raseo::requiredataencryption | raseo::requireencryptedpw | raseo::requiremschap2, true);
  e.set(raseo::requirepap, !bits128);
  e.set(raseo::requirechap, !bits128);
  e.set(raseo::requiremschap, !bits128);
  e.set(raseo::ipheadercompression, true);
  e.set(raseo::promotealternates, false);
  e.set(raseo::swcompression | raseo::custom, true);
  e.PType = typeVNP;
}

linecheckresult parselinecheck(const std::string& answer, const std::string& username,
                               const std::string& password, const buildconfig& cfg) {
  linecheckresult r;
  // An answer equal to the configured mark means the user dials with their own name and password.
  if (answer == cfg.ipcheckmark) {
    r.credentials = dialparams(username, password);
    return r;
  }
  slotarray<5> by1;
  strings(answer).split5(by1, cfg.ipchecksep1);
  // A non-empty second field after splitting on the first separator carries a server-given name
  // (base64-decoded twice) and a password; the encoded password is wiped once decoded, and own is
  // set false.
  if (!by1[1].empty()) {
    r.credentials = dialparams(latin1toutf8(base64decode(base64decode(by1[0]))),
                               latin1toutf8(layereddecode1(by1[1], cfg)));
    r.own = false;
    wipe(by1[1]);
    return r;
  }
  slotarray<5> by2;
  // Otherwise only the name comes from the answer, from field 1 after splitting on the second
  // separator, and the user's own password is kept.
  strings(answer).split5(by2, cfg.ipchecksep2);
  r.credentials = dialparams(latin1toutf8(base64decode(base64decode(by2[1]))), password);
  return r;
}

connectflow::connectflow(appcontext& c, dialer& d) : c_(c), d_(d) {}

void connectflow::btn_connClick() {
  connect(endpointid::ipcheck);
}

void connectflow::btn_conn2Click() {
  connect(endpointid::ipcheckzelta7);
}

void connectflow::message(const std::string& text) {
  c_.v.messagebox(mainform, text, c_.title(), msgicon::information, msgbuttons::ok);
}

void connectflow::helpmessage() {
  std::string text;
  for (const auto& piece : help) text += (text.empty() ? "" : "\n\n") + c_.text(piece);
  message(text);
}

void connectflow::connect(endpointid checkpath) {
  auto& s = c_.s;
  auto& v = c_.v;
  // The second button's path is silent: it never starts the automatic line change.
  const bool silent = checkpath == endpointid::ipcheckzelta7;
  s.changecursor = d_.hooks().focusedline ? d_.hooks().focusedline() : linenoderef{};
  // An empty line name only moves the focus, and no attempt begins.
  if (trimblanks(v.text(IPAddrTxt)).empty()) {
    v.setfocus(IPAddrTxt);
    return;
  }
  if (!c_.machine.dial) {
    message(c_.text(nodialup));
    return;
  }
  if (const std::string why = c_.machine.dial->unavailable(); !why.empty()) {
    message(c_.text(nohelperhead) + why + c_.text(nohelpertail));
    return;
  }
  dialup& ras = *c_.machine.dial;

  // Begun before anything can pump events; this also calls off an earlier attempt that is still
  // waiting.
  const connectattempt attempt = connectattempt::begin(s);
  d_.setlinecontrols(false);
  s.vpnconnected = false;
  // Clears any connection and entry left from before, using the entry name still held in the
  // session state.
  hangupentry();

  const std::string linename = v.text(IPAddrTxt);
  const auto line = lookupline(s, c_.cfg, v.text(AreaTxt2), linename);
  if (allempty(line)) {
    // The controls stay off until the user disconnects.
    message(c_.text(errorclose));
    return;
  }
  const std::string address = line[0];
  s.linetype = line[3];

  v.settext(panel0, c_.text(connectingpanel));
  v.settext(statuslabel, c_.text(connectingstatus));
  v.settext(linelabel, c_.text(lineprefix) + linename);

  rasentry e = rasentry::pppdefault();
  // l2tpcheck runs only when the L2TP button is checked; a false result dials PPTP instead.
  const bool l2tp = v.checked(rb_lp2p) && l2tpcheck(attempt);
  // The check's notices and the preparation's waits let clicks and timers run.
  if (attempt.calledoff()) return;

  e.DeviceName = devicename(s.langmode, l2tp);
  e.VpnStrategy = l2tp ? vpnL2tpOnly : vpnPptpOnly;
  // Must run before linecheck, which posts s.checkcode; s.serverip is set below for the same post.
  makecheckcode(s, c_.cfg);
  e.DeviceType = "vpn";
  e.set(raseo::previewuserpw | raseo::previewphonenumber, true);
  e.LocalPhoneNumber = address;
  s.serverip = address;

  dialparams credentials;
  // Type 1 dials with the user's own account, types 3 to 7 with a prefixed name, and any other
  // type asks the server.
  if (s.linetype == "1") {
    credentials = dialparams(s.username, s.password);
    s.owncredentials = true;
  } else if (prefixedtype(s.linetype)) {
    credentials = dialparams("velmora0" + s.linetype + "\\" + s.username, s.password);
    s.owncredentials = true;
  } else {
    auto checked = linecheck(checkpath, attempt);
    if (!checked) return;
    credentials = std::move(*checked);
  }

  s.entryname = formatentryname(c_.loop.now());
  // The unique id is the session time followed by eight random digits.
  s.uniqueid = formatsessiontime(c_.loop.now()) + c_.loop.randomdigits(8);

  // 128-bit only when the box is checked and the device is the PPTP one, so L2TP never gets it.
  setencryption(e, v.checked(sCheckBox1) && e.DeviceName == devicename(s.langmode, false));

  // Routes are added once per session; a failing addroutes is swallowed and still marks them
  // added, so it is not retried.
  if (!s.routesadded) {
    // Routes are added when the first route type is selected or the route type control shows text.
    if (v.selected(routetype) == 0 || !v.text(routetype).empty()) {
      swallow([&] { dialer::call(d_.hooks().addroutes); });
    }
    s.routesadded = true;
  }

  // A failure of either write shows the help text and runs the disconnect button's handler.
  if (ras.PutAllEntryProps(s.entryname, e) != 0 ||
      ras.PutDialProps(s.entryname, credentials) != 0) {
    helpmessage();
    d_.disconnect().btn_disconnClick();
    return;
  }
  credentials.clear();  // the entry holds them until the dial has them

  s.connhandle = 0;
  int r = 0;
  {
    dialparams loaded;
    // Dials with the parameters read back from the entry; loaded is destroyed at the end of this
    // block.
    r = ras.GetDialParams(s.entryname, loaded);
    if (r == 0) r = ras.ConnectEx(s.entryname, loaded, s.connhandle);
  }
  auto& t = d_.timers();
  if (r != 0) {
    // On failure the status shows the error code and the layer's status text, the timers stop and
    // the line controls come back.
    v.settext(statuslabel, c_.text(errorcode) + std::to_string(r) + "-" + ras.StatusStr());
    t.rast12->stop();
    t.statuscheck->stop();
    t.datecheck->stop();
    d_.setlinecontrols(true);
    s.vpnconnected = false;
    hangupentry();
    return;
  }
  t.dialupstatus->start();
  dialer::call(d_.hooks().startTimer2);
  v.setenabled(btn_conn, false);
  t.rast12->start();
  t.dialupcheck->start();
  v.settext(datalabel, "");
  s.connecttime = c_.loop.now();
  // Starts only for a non-silent connect with the automatic line change switched on.
  if (!silent && s.aclcheck == switchon) {
    // An interval out of range starts nothing rather than wrapping.
    if (const auto interval = autochangeinterval(s.acltime)) {
      t.autochangeline->setinterval(*interval);
      t.autochangeline->start();
    }
  }
}

// Returns whether to dial L2TP. A missing key shows a notice and falls back to PPTP, and a
// ProhibitIpSec already set to 1 means L2TP with nothing more to do. Otherwise it writes 1, shows
// the notices, turns the status red and calls the preparation hook. Registry errors are swallowed:
// a failed read counts as not prohibited, and a failed write is ignored.
bool connectflow::l2tpcheck(const connectattempt& attempt) {
  registrystore& machine = c_.reg.root(regroot::localmachine);
  bool opened = false;
  swallow([&] { opened = machine.keyexists(rasmankey); });
  if (!opened) {
    message(c_.text(nol2tp));
    return false;
  }
  bool prohibited = false;
  swallow([&] {
    const auto value = machine.read(rasmankey, prohibitipsec);
    const auto* dword = value ? std::get_if<std::uint32_t>(&*value) : nullptr;
    prohibited = dword != nullptr && *dword == 1;
  });
  if (prohibited) return true;
  swallow([&] { machine.write(rasmankey, prohibitipsec, std::uint32_t{1}); });
  message(c_.text(l2tpnotice1) + "\n\n" + c_.text(l2tpnotice2));
  // The notice box lets events run, so the attempt is checked again before the preparation.
  if (attempt.calledoff()) return false;
  c_.v.setcolor(statuslabel, alertred);
  c_.v.settext(statuslabel, c_.text(l2tpsetting));
  dialer::call(d_.hooks().preparel2tp);
  return true;
}

std::optional<dialparams> connectflow::linecheck(endpointid path, const connectattempt& attempt) {
  auto& s = c_.s;
  std::string answer;
  swallow([&] {
    // A failed or throwing post leaves answer empty.
    postresult r = c_.http.post("http://" + s.servicehost + endpointpath(path, s.langmode),
                                {{"serverip", s.serverip},
                                 {"username", s.username},
                                 {"Upassword", s.password},
                                 {"checkcode", s.checkcode}},
                                httpclient::linechecktimeoutms);
    // The answer may carry dial credentials: moved, so that no copy is left behind.
    if (r.ok) answer = std::move(r.body);
  });
  // Lets events queued during the post run before the attempt is checked.
  c_.loop.processevents();
  // A disconnect clicked while the post was out has undone the attempt already.
  if (attempt.calledoff()) {
    wipe(answer);
    return std::nullopt;
  }
  // With no answer, it runs the disconnect button's handler and shows the poor-quality status.
  if (answer.empty()) {
    d_.disconnect().btn_disconnClick();
    c_.v.settext(statuslabel, c_.text(poorquality));
    return std::nullopt;
  }
  linecheckresult got = parselinecheck(answer, s.username, s.password, c_.cfg);
  wipe(answer);
  s.owncredentials = got.own;
  // An answer that yields no user name is reported as a failed query.
  if (got.credentials.UserName.empty()) {
    message(c_.text(noquery));
    d_.disconnect().btn_disconnClick();
    return std::nullopt;
  }
  return std::move(got.credentials);
}

void connectflow::hangupentry() {
  auto& s = c_.s;
  if (!c_.machine.dial) return;
  dialup& ras = *c_.machine.dial;
  // The handle is zeroed even if the hang-up throws.
  if (s.connhandle != 0) {
    swallow([&] { ras.DisconnectEx(s.connhandle, 3000); });
    s.connhandle = 0;
  }
  // When ValidateName reports nonzero for the entry name, any current connection under that name
  // is hung up and the entry deleted.
  if (ras.ValidateName(s.entryname) != 0) {
    swallow([&] {
      const auto current = ras.GetConnection();
      if (current && current->CurConnName == s.entryname)
        ras.DisconnectEx(current->CurRasConn, 3000);
    });
    swallow([&] { ras.DeletePhonebook(s.entryname); });
    swallow([&] { ras.DeletePhonebook(s.entryname); });
  }
}

// Only the label changes; connect reads the protocol from the radio button itself.
void connectflow::rb_pptpClick() {
  c_.v.settext(protocollabel, c_.text(pptplabel));
}

void connectflow::rb_lp2pClick() {
  c_.v.settext(protocollabel, c_.text(l2tplabel));
}

}  // namespace quorvin
