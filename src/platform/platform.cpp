#include "platform/platform.h"

#include "platform/linux/linuxpinger.h"
#include "platform/sim/simnetwork.h"

namespace quorvin {

std::unique_ptr<platformset> makeplatform(const std::string& name, const std::string& seedpath,
                                          eventloop& loop) {
  auto p = std::make_unique<platformset>();
  p->name = name;
  if (name == "sim") {
    const simnetwork net = loadsimnetwork(seedpath);
    (void)net;
    (void)loop;
    return p;
  }
  if (name == "linux") {
    p->echo = std::make_unique<linuxpinger>();
    return p;
  }
  throw platformerror("no backends for platform \"" + name + "\"");
}

}  // namespace quorvin
