#include "plugin/startup.h"

#include <mutex>

namespace quenlith {
namespace {

void StartModule() {}

}  // namespace

void StartModuleOnce() {
    static std::once_flag once;
    std::call_once(once, StartModule);
}

}  // namespace quenlith
