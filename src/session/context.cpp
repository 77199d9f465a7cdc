#include "session/context.h"

namespace quorvin {

std::string appcontext::text(textpair t) const { return pick(s.langmode, t); }
std::string appcontext::title() const { return pick(s.langmode, apptitle); }

}  // namespace quorvin
