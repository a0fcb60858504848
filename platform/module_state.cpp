/*
 * Each scope saves the thread's active pointer and puts it back on destruction, so nested entry
 * points unwind in order, over one state per module.
 */
#include "platform/module_state.h"

namespace quenlith::platform {
namespace {
thread_local ModuleState* activeState = nullptr;
}  // namespace

ModuleState& OwnModuleState() {
    static ModuleState state{ThisModule()};
    return state;
}

ModuleState* CurrentModuleState() { return activeState; }

ModuleStateScope::ModuleStateScope() noexcept : previous_(activeState) { activeState = &OwnModuleState(); }

ModuleStateScope::~ModuleStateScope() { activeState = previous_; }

}  // namespace quenlith::platform
