/*
 * Finds the module that contains this code from the address of a function in it.
 */
#include <windows.h>

#include "platform/module_state.h"

namespace quenlith::platform {

ModuleHandle ThisModule() {
    HMODULE module = nullptr;
    // Adds no reference, so the result must not be passed to FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace quenlith::platform
