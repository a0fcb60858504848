#include "plugin/startup.h"

#include <mutex>

#include "platform/module_state.h"
#include "platform/paths.h"
#include "plugin/host_data.h"

namespace quenlith {
namespace {

// The module's application start-up: a language library named by the host
// becomes the source of the dialog's resources. It runs at the first entry
// point, not in the loader's attach notification, where loading another
// library could deadlock on the loader lock.
void StartModule() { LoadLanguageLibrary(platform::SystemEnvironment(), platform::OwnModuleState()); }

}  // namespace

void StartModuleOnce() {
    static std::once_flag once;
    std::call_once(once, StartModule);
}

}  // namespace quenlith
