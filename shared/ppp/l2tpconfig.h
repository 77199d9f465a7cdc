#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ppp/pppdoptions.h"

namespace quorvin {

// xl2tpd keeps section names and file names in buffers of this many bytes.
inline constexpr std::size_t xl2tpdvaluelimit = 100;
// Longest pre-shared key taken.
inline constexpr std::size_t ipsecpsklimit = 256;

// What one L2TP/IPsec dial writes besides the entry's pppd options.
struct l2tpcall {
  std::string entryname;   // names the xl2tpd section and the IPsec connection
  std::string server;      // dotted IPv4 only; names are resolved before
  std::string pppoptfile;  // the pppd options file xl2tpd hands to pppd
  std::string psk;         // the pre-shared key; never logged
  bool autodial = false;   // xl2tpd dials the section as soon as it starts
};

// `value` as the value of one xl2tpd setting, as xl2tpd's parser reads it: the line up
// to ';' with blanks trimmed at both ends. Throws pppderror for what it would cut,
// trim or misread. `what` names the value in the error.
std::string xl2tpdvalue(std::string_view value, std::string_view what);

// The xl2tpd configuration for the call: one `[lac]` section named after the entry.
std::string xl2tpdconfig(const l2tpcall& call);

// The strongSwan connection for the call (ipsec.conf): IKEv1 with the pre-shared key,
// transport mode for L2TP's own UDP port only.
std::string ipsecconfig(const l2tpcall& call);

// The ipsec.secrets line with the call's key for its server only. The key is written in
// hex, which carries every byte: the quoted form ends at the first double quote.
std::string ipsecsecrets(const l2tpcall& call);

// The files of one L2TP dial in a private folder, each removed with its owner; strongSwan's
// two only when the call has a pre-shared key (else their paths are empty).
// The password file goes sooner: as soon as the link settles.
class l2tpfiles {
 public:
  // `pppd` gets its `passwordfile` and `logfile` here; `password` is wiped.
  l2tpfiles(const pppdfolder& folder, const rasentry& entry, pppdcall pppd, l2tpcall call,
            std::string& password);
  ~l2tpfiles();
  l2tpfiles(const l2tpfiles&) = delete;
  l2tpfiles& operator=(const l2tpfiles&) = delete;

  const std::string& pppdoptions() const { return options_.path(); }
  const std::string& passwordfile() const { return password_.path(); }
  const std::string& pppdlog() const { return logfile_; }
  const std::string& xl2tpdconfig() const { return xl2tpd_.path(); }
  const std::string& ipsecconfig() const { return ipsec_.path(); }
  const std::string& ipsecsecrets() const { return secrets_.path(); }

  // pppd has read its options: the link came up or the dial ended.
  void settled() noexcept { password_.remove(); }

 private:
  std::string logfile_;
  pppdfile password_;
  pppdfile options_;
  pppdfile xl2tpd_;
  pppdfile ipsec_;
  pppdfile secrets_;
};

}  // namespace quorvin
