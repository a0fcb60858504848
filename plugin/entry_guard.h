#pragma once
// The guard around every exported entry point: the module-state switch, the
// one-time start-up, and a barrier that keeps every C++ exception inside the
// module. An exception must not unwind into a host built with another
// compiler; the entry point returns `onFailure` instead.

#include "platform/module_state.h"
#include "plugin/startup.h"

namespace quenlith {

template <typename Result, typename Body>
Result GuardedEntry(Result onFailure, Body&& body) noexcept {
    platform::ModuleStateScope scope;
    try {
        StartModuleOnce();
        return body();
    } catch (...) {
        return onFailure;
    }
}

template <typename Body>
void GuardedEntryVoid(Body&& body) noexcept {
    platform::ModuleStateScope scope;
    try {
        StartModuleOnce();
        body();
    } catch (...) {
    }
}

}  // namespace quenlith
