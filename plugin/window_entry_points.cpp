// The entry point that opens the settings dialog inside a host window.
#include <memory>

#include "platform/dialog.h"
#include "platform/module_state.h"
#include "plugin/entry_guard.h"
#include "quenlith/quenlith_host.h"
#include "ui/CGui.h"
#include "ui/resource.h"

extern "C" {

// Builds the dialog from template IDD_SETTINGS of the current resource module
// (a language library that start-up loaded, else the module itself) as a child
// of `parentWindow`, and returns its window handle. The dialog edits
// `settings` in place and is destroyed with its window. Returns 0 when no
// window was created (a null instance creates none); the dialog object is
// then released at once. On POSIX there is no window system for this host
// interface, so the result is always 0.
QUENLITH_API intptr_t CreateSettingsWindow(void* parentWindow, CSettings* settings) {
    return quenlith::GuardedEntry<intptr_t>(0, [&]() -> intptr_t {
        if (settings == nullptr) return 0;  // the dialog would have nothing to edit
        auto dialog = std::make_unique<CGui>(settings);
        const quenlith::platform::ModuleState* state = quenlith::platform::CurrentModuleState();
        const auto window = quenlith::platform::CreateChildDialog(state->resourceModule, IDD_SETTINGS,
                                                                  parentWindow, std::move(dialog));
        return reinterpret_cast<intptr_t>(window);
    });
}

}  // extern "C"
