/*
 * Checks that the L2TP/IPsec programs are installed under a root folder and, for each daemon whose
 * programs are all present, starts its service through a servicecontrol. systemdservices is the
 * systemd-backed servicecontrol. checkl2tp walks a fixed table of two daemons and gathers one
 * bilingual problem per missing program or failed step. systemdservices hands out handles as
 * 1-based indexes into opened_: an empty string marks a manager slot and a unit name marks a
 * service slot, which lets openservice and startservice tell the two kinds apart. Calls go
 * openmanager, then openservice, then startservice.
 */
#include "ppp/l2tpreadiness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quorvin {

namespace {

// Trailing slashes on root are dropped first so none doubles: root "/" gives "" +
// "/usr/sbin/xl2tpd", and "/mnt/r/" gives "/mnt/r/usr/sbin/xl2tpd".
std::string under(const std::string& root, const std::string& path) {
  std::string out = root;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out + path;
}

// Any of the owner, group or other execute bits is enough. stat follows links, so a link to such a
// file counts, and a failed stat counts as absent.
bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

struct program {
  const char* path;
  const char* english;
  const char* chinese;
};

// A daemon counts as installed only when every one of its programs is. service is the unit name
// passed to openservice.
struct daemon {
  const char* service;
  const char* english;
  const char* chinese;
  std::vector<program> programs;
};

// The table is built once, on first call, and its order sets the order of the problems and of the
// starts.
const std::vector<daemon>& daemons() {
  static const std::vector<daemon> list = {
      {"xl2tpd",
       "xl2tpd",
       "xl2tpd",
       {{"/usr/sbin/xl2tpd", "xl2tpd is not installed (Debian package \"xl2tpd\").",
         "未安装 xl2tpd（Debian 软件包“xl2tpd”）。"}}},
      {"strongswan-starter",
       "strongSwan",
       "strongSwan",
       {{"/usr/sbin/ipsec",
         "strongSwan's ipsec command is not installed (Debian package "
         "\"strongswan-starter\").",
         "未安装 strongSwan 的 ipsec 命令（Debian 软件包“strongswan-starter”）。"},
        {"/usr/lib/ipsec/starter",
         "strongSwan's starter is not installed (Debian package "
         "\"strongswan-starter\").",
         "未安装 strongSwan 的 starter（Debian 软件包“strongswan-starter”）。"},
        {"/usr/lib/ipsec/charon",
         "strongSwan's IKE daemon charon is not installed (Debian "
         "package \"strongswan-charon\").",
         "未安装 strongSwan 的 IKE 守护进程 charon（Debian 软件包“strongswan-charon”）。"}}},
  };
  return list;
}

}  // namespace

l2tpreadiness checkl2tp(const std::string& root, servicecontrol& services) {
  l2tpreadiness out;
  servicehandle manager = 0;
  bool nomanager = false;
  // Every program is checked, so a daemon missing two of them yields two problems.
  for (const daemon& d : daemons()) {
    bool installed = true;
    for (const program& p : d.programs) {
      if (executable(under(root, p.path))) continue;
      installed = false;
      out.problems.push_back({p.english, p.chinese});
    }
    // Once no manager could be opened, later daemons skip without asking again, so that problem is
    // listed only once.
    if (!installed || nomanager) continue;
    // The manager is opened lazily, only when some daemon is fully installed, and is then reused
    // for the rest.
    if (manager == 0) manager = services.openmanager({}, {}, scmanagerallaccess);
    if (manager == 0) {
      nomanager = true;
      out.problems.push_back(
          {"This machine has no service manager to start xl2tpd and strongSwan with; start "
           "them by hand as root.",
           "本机没有可用来启动 xl2tpd 和 strongSwan 的服务管理器，请以 root 身份手动启动它们。"});
      continue;
    }
    const servicehandle service = services.openservice(manager, d.service, serviceallaccess);
    if (service == 0) {
      out.problems.push_back(
          {std::string("The ") + d.english + " service (" + d.service +
               ") is not installed, so it cannot be started.",
           std::string(d.chinese) + " 服务（" + d.service + "）未安装，无法启动。"});
      continue;
    }
    if (!services.startservice(service))
      out.problems.push_back(
          {std::string("The ") + d.english + " service (" + d.service + ") could not be started.",
           std::string(d.chinese) + " 服务（" + d.service + "）无法启动。"});
    // A service handle is closed whether or not its start succeeded.
    services.closehandle(service);
  }
  if (manager != 0) services.closehandle(manager);
  // Any problem, even one missing program, leaves ready false.
  out.ready = out.problems.empty();
  return out;
}

servicehandle systemdservices::openmanager(const std::string& machine, const std::string&,
                                           std::uint32_t) {
  // Only the local machine (empty name) is served.
  if (!machine.empty()) return 0;
  struct stat st {};
  // systemd is running when this folder exists; its control program starts units.
  if (::stat(under(root_, "/run/systemd/system").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return 0;
  if (!executable(under(root_, "/usr/bin/systemctl"))) return 0;
  // The empty slot marks a manager. Its handle is its 1-based index, which keeps 0 free for
  // failure.
  opened_.emplace_back();
  return opened_.size();
}

servicehandle systemdservices::openservice(servicehandle manager, const std::string& name,
                                           std::uint32_t) {
  // Only a handle naming a manager slot is accepted.
  if (manager == 0 || manager > opened_.size() || !opened_[manager - 1].empty()) return 0;
  // Names are limited to 1 to 64 lowercase letters, digits, '-' and '_', so a name can carry
  // neither a path nor an option into the file lookup or systemctl's arguments.
  if (name.empty() || name.size() > 64) return 0;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return 0;
  struct stat st {};
  bool found = false;
  // Once a unit file is found, || skips the remaining stat calls.
  for (const char* folder :
       {"/etc/systemd/system/", "/lib/systemd/system/", "/usr/lib/systemd/system/"})
    found = found || ::stat(under(root_, folder + name + ".service").c_str(), &st) == 0;
  if (!found) return 0;
  opened_.push_back(name);
  return opened_.size();
}

bool systemdservices::startservice(servicehandle service) {
  if (service == 0 || service > opened_.size() || opened_[service - 1].empty()) return false;
  const std::string program = under(root_, "/usr/bin/systemctl");
  const std::string unit = opened_[service - 1] + ".service";
  // argv is built from strings made before the fork, and '--' ends systemctl's options before the
  // unit. If execv fails, the child exits with 127, which the parent reads as a failed start.
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const char* argv[] = {program.c_str(), "start", "--", unit.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it; any other error counts as failure.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  // Only a normal exit with status 0 counts as started.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quorvin
