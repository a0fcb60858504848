#pragma once
// The module's resource state and the scoped switch that every exported entry
// point makes: while a switch holds, resource lookups on this thread (the
// dialog template) use the module's own state, whatever the caller had active.

namespace quenlith::platform {

using ModuleHandle = void*;  // HMODULE on Windows; unused on POSIX

struct ModuleState {
    // Where resources are looked up: the module itself, or a language library
    // that start-up made current.
    ModuleHandle resourceModule = nullptr;
};

// The module's own state. Its resourceModule starts as ThisModule().
ModuleState& OwnModuleState();

// The state active on the calling thread, or null outside any entry point.
ModuleState* CurrentModuleState();

// Handle of the module this code is linked into (null on POSIX).
ModuleHandle ThisModule();

class ModuleStateScope {
public:
    ModuleStateScope() noexcept;
    ~ModuleStateScope();
    ModuleStateScope(const ModuleStateScope&) = delete;
    ModuleStateScope& operator=(const ModuleStateScope&) = delete;

private:
    ModuleState* previous_;
};

}  // namespace quenlith::platform
