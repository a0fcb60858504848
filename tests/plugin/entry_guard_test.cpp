/*
 * Checks that GuardedEntry turns whatever the call throws into its first argument, and that the
 * module's own state is current during the call but null again afterwards, even when the call
 * leaves by an exception.
 */
#include "plugin/entry_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using quenlith::GuardedEntry;
using quenlith::platform::CurrentModuleState;
using quenlith::platform::OwnModuleState;

TEST(EntryGuard, StopsExceptionsAndRestoresTheCallersState) {
    EXPECT_EQ(CurrentModuleState(), nullptr);
    EXPECT_EQ(GuardedEntry(0, []() -> int { throw std::bad_alloc(); }), 0);
    EXPECT_EQ(GuardedEntry(-1, []() -> int { throw std::runtime_error("x"); }), -1);
    // An int has no std::exception base, so a handler for that class alone would miss it.
    EXPECT_EQ(GuardedEntry(0, []() -> int { throw 42; }), 0);
    EXPECT_EQ(CurrentModuleState(), nullptr);
}

TEST(EntryGuard, SwitchesToTheModulesOwnStateForTheCall) {
    quenlith::platform::ModuleState* seen = nullptr;
    EXPECT_EQ(GuardedEntry(0, [&] {
                  seen = CurrentModuleState();
                  // A nested entry (an entry point calling another) keeps the state.
                  GuardedEntry(0, [] { return 1; });
                  return CurrentModuleState() == seen ? 1 : 0;
              }),
              1);
    EXPECT_EQ(seen, &OwnModuleState());
    EXPECT_EQ(CurrentModuleState(), nullptr);
}
