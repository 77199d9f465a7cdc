#pragma once

#include <cstdint>
#include <string>

namespace quorvin {

struct appcontext;
class processes;

// The RAS manager's parameters key on the local machine and the value that lets it
// dial L2TP without IPsec.
inline constexpr const char* rasmanparameterskey =
    "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";
inline constexpr const char* prohibitipsecvalue = "ProhibitIPSec";

// Services an L2TP dial needs, asked to start in this order.
inline constexpr const char* l2tpservices[] = {"AudioSrv", "CryptSvc",          "RasMan",
                                               "Dhcp",     "lanmanworkstation", "netman"};

// Readies the machine for a first L2TP dial: writes the value again, ends the shared
// service host that runs the network services group, asks the services above to start
// and gives them ten seconds. Returns at once after the registry write when no such
// host runs. The waits let timers and clicks run, and end early once the program is
// closing; a disconnect during one of them calls the connect off, and the preparation
// stops after that wait. Nothing is reported; every failure is passed over.
void preparel2tp(appcontext& c);

// The command line of process `id`; empty when it cannot be read.
std::string readcommandline(processes& procs, std::uint32_t id);

}  // namespace quorvin
