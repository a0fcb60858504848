#include "platform/dialog.h"

namespace quenlith::platform {

// No window system serves this host interface on POSIX: there is no window to
// be a child of, so no dialog is created.
WindowHandle CreateChildDialog(ModuleHandle, int, WindowHandle, std::unique_ptr<DialogEvents>) {
    return nullptr;
}

}  // namespace quenlith::platform
