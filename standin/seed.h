#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/config.h"

namespace quorvin {

class codepage;

// What the stand-in service starts from: its settings, accounts, prepaid cards, line
// catalogue and route lists. Read from an INI file; the format is described at the top
// of config/demo-seed.ini.

// How the line check hands out dial-up credentials.
enum class linecheckmode {
  own,         // the marker: dial with the account's own name and password
  handout,     // a dial-up name and password of the service's
  nameonly,    // a dial-up name of the service's with the account's own password
  nopassword,  // a dial-up name and the first separator with nothing after it
  none,        // an empty answer
};

struct seedservice {
  bool registration = true;     // open for new accounts
  std::string version;          // newest client version
  std::string updatemode;       // "3" forces the update
  std::string download;         // address of the newer client
  bool downloadwrapped = true;  // sent in "(" and ")"
  bool overseas = true;         // overseas mode offered
  std::string directip;
  int trialdays = 1;  // life of an account made by registration
  linecheckmode linecheck = linecheckmode::own;
  // The line check's answer for lines of a type, over `linecheck`.
  std::map<std::string, linecheckmode> linecheckbytype;
  // Shared with the simulated dial-up servers: handed-out passwords derive from it.
  std::string dialsecret;
  // Sent instead of the composed discovery answer, with "{peer}" and "{node}" filled in;
  // an empty text makes discovery answer nothing.
  std::optional<std::string> discoveryanswer;
};

struct seedaccount {
  std::string name;
  std::string password;
  std::chrono::sys_days expires{};
  bool trial = false;   // free-test account
  bool usedup = false;  // its free test time is used up
  int computers = 1;    // computers online at once
  // The line check's answer for this account, over the line type's and the service's.
  std::optional<linecheckmode> linecheck;
  // Sent as the accepted login's answer instead of the composed description.
  std::optional<std::string> description;
};

struct seedcard {
  std::string id;
  std::string password;
  int days = 0;
  bool expired = false;
  bool used = false;
};

// One catalogue entry. An entry without fields stands for "name=" with nothing after it.
struct seedline {
  std::string name;
  std::vector<std::string> fields;  // address, online rate, L2TP flag, line type[, extra]
};

struct seedarea {
  std::string name;
  std::vector<seedline> lines;
};

// A route list section; entries are the values sent, "destination|mask" as a rule.
struct seedroutes {
  std::string name;
  std::vector<std::string> entries;
};

struct serviceseed {
  seedservice service;
  std::vector<seedaccount> accounts;
  std::vector<seedcard> cards;
  std::vector<seedarea> areas;
  std::vector<seedroutes> routes;
  std::string path;
};

// A seed that cannot be read or parsed; the message is "FILE:LINE: reason".
class seederror : public configerror {
 public:
  using configerror::configerror;
};

// `today` anchors the relative expiry dates ("+N" / "-N" days). Names must survive the
// service's code page, since the catalogue and route list are sent in it.
serviceseed parseseed(std::string_view text, const std::string& path, std::chrono::sys_days today,
                      const codepage& legacy);
serviceseed loadseed(const std::string& path, std::chrono::sys_days today, const codepage& legacy);

// The demo seed shipped with the project, found as the demo configuration is.
std::string defaultseedpath();

// The calendar day of a moment in local time, and a day as "YYYY-MM-DD".
std::chrono::sys_days localday(std::chrono::system_clock::time_point t);
std::string formatday(std::chrono::sys_days d);

}  // namespace quorvin
