#include "platform/module_state.h"

namespace quenlith::platform {

// A shared object on POSIX carries no resources to look up.
ModuleHandle ThisModule() { return nullptr; }

}  // namespace quenlith::platform
