// The exported entry points, called as a host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "quenlith/quenlith_host.h"
#include "quenlith/quenlith_tree.h"
#include "settings/CSettings.h"
#include "support/allocation_counter.h"
#include "support/temp_folder.h"

using quenlith::test::TempFolder;

namespace {
// The tests register this function and compare its address; its return value plays no part in
// their checks.
int DummyCallBack(void*, ChannelBufferSet*) { return 0; }
}  // namespace

TEST(PlugInInfo, RefusesWrongSizesAndFillsTheRightOne) {
    // The size must match exactly: zero, a smaller value and one four bytes too large are each
    // refused, so a bigger record is not accepted either.
    for (int32_t size : {0, 28, static_cast<int32_t>(sizeof(PlugInInfoRecord)) + 4}) {
        PlugInInfoRecord info;
        // The 0xAB fill makes a stray write visible: after a refused call the record must still
        // equal the copy taken just before it.
        std::memset(&info, 0xAB, sizeof(info));
        info.size = size;
        PlugInInfoRecord before = info;
        EXPECT_EQ(PlugInInfo(&info), 0) << size;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0) << size;
    }
    PlugInInfoRecord info;
    std::memset(&info, 0xAB, sizeof(info));
    // The size field is an input, so the caller sets it before the call.
    info.size = sizeof(info);
    // If this call failed, the name and vendor would still hold the fill and could not be read as
    // strings, so the test stops here.
    ASSERT_EQ(PlugInInfo(&info), 1);
    EXPECT_EQ(info.word1, 0);
    EXPECT_EQ(std::u16string(info.name), u"Quenlith");
    EXPECT_EQ(std::u16string(info.vendor), u"Tamsel Ltd (CY)");
    EXPECT_EQ(info.word4, 0x00050000);
    EXPECT_EQ(info.word5, 1);
}

TEST(Instances, InitializeWithNullPathGivesDefaults) {
    CSettings* s = nullptr;
    // With a null path the preset name and the number beside it have no effect on the result: the
    // call still succeeds, with default settings.
    ASSERT_EQ(Initialize(nullptr, u"Any", 7, &s), 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Pitch, 0);
    EXPECT_EQ(s->Timbre, 0);
    EXPECT_EQ(s->Adv, 25);
    EXPECT_EQ(s->PitchOn, 1);
    EXPECT_EQ(s->TimbreOn, 1);
    Free(s);
}

TEST(Instances, InitializeSaveAndLoadThroughTheEntryPoints) {
    TempFolder dir;
    const auto file = dir.File("host.ini");
    CSettings* a = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, 0, &a), 1);
    a->Pitch = -37;
    a->Adv = 60;
    EXPECT_EQ(SavePreset(file.c_str(), u"Mine", 0, a), 1);
    CSettings* b = nullptr;
    // Preset names match without regard to case: saved as "Mine", found here as "MINE" and below
    // as "mine".
    ASSERT_EQ(Initialize(file.c_str(), u"MINE", 0, &b), 1);
    EXPECT_EQ(b->Pitch, -37);
    EXPECT_EQ(b->Adv, 60);
    // Moves the value away from -37, so that the next check can pass only if LoadPreset really
    // writes it back.
    b->Pitch = 1;
    EXPECT_EQ(LoadPreset(file.c_str(), u"mine", 0, b), 1);
    EXPECT_EQ(b->Pitch, -37);
    // A null path counts as success but leaves the instance alone: Pitch stays at -37 instead of
    // going back to the default 0.
    EXPECT_EQ(LoadPreset(nullptr, u"mine", 0, b), 1);
    EXPECT_EQ(b->Pitch, -37);
    Free(a);
    Free(b);
}

TEST(Instances, CopySettingsCopiesCallbackAndParametersButNoStream) {
    CSettings* source = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, 0, &source), 1);
    int context = 0;
    EXPECT_EQ(SetStreamCallBack(&DummyCallBack, &context, source), 1);
    source->Pitch = 44;
    source->TimbreOn = 0;
    // A non-null marker in the source, so that a copy which took over the engine pointers would
    // show it in the loop below.
    source->stream.engines[0] = reinterpret_cast<CTsfMgr*>(source);  // a stand-in; never used
    CSettings* copy = nullptr;
    ASSERT_EQ(CopySettings(&copy, source), 1);
    EXPECT_EQ(copy->streamCallBack, &DummyCallBack);
    EXPECT_EQ(copy->callBackContext, &context);
    EXPECT_EQ(copy->Pitch, 44);
    EXPECT_EQ(copy->TimbreOn, 0);
    for (int i = 0; i < MAX_CHANNELS; ++i) EXPECT_EQ(copy->stream.engines[i], nullptr);
    // The marker is no engine, so it is removed before Free gets the instance.
    source->stream.engines[0] = nullptr;
    Free(source);
    Free(copy);
}

TEST(Instances, FreeAcceptsNull) { Free(nullptr); }

TEST(EntryPoints, NullPointersGiveZeroAndTouchNothing) {
    TempFolder dir;
    const auto file = dir.File("null.ini");
    const auto filePath = dir.FilePath("null.ini");
    CSettings* live = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, 0, &live), 1);
    live->Pitch = 12;
    CSettings* const untouched = live;
    // Starts at a real instance, so a failing call that stores null or a new pointer is noticed.
    CSettings* out = untouched;
    enXml tree;

    EXPECT_EQ(PlugInInfo(nullptr), 0);
    EXPECT_EQ(Initialize(nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(Initialize(file.c_str(), u"S", 0, nullptr), 0);
    // Each pointer is checked on its own: first a null destination with a good source, then the
    // reverse, then both null.
    EXPECT_EQ(CopySettings(nullptr, live), 0);
    EXPECT_EQ(CopySettings(&out, nullptr), 0);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(CopySettings(nullptr, nullptr), 0);
    EXPECT_EQ(LoadPreset(file.c_str(), u"S", 0, nullptr), 0);
    EXPECT_EQ(SavePreset(file.c_str(), u"S", 0, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(filePath));  // nothing was written
    EXPECT_EQ(SetStreamCallBack(&DummyCallBack, nullptr, nullptr), 0);
    EXPECT_EQ(InitializeXml(&tree, nullptr), 0);
    EXPECT_EQ(SavePresetXml(&tree, nullptr), 0);
    EXPECT_EQ(tree.FirstChild(), nullptr);
    EXPECT_EQ(CreateSettingsWindow(nullptr, nullptr), 0);
    EXPECT_EQ(live->Pitch, 12);
    Free(live);
}

// Every allocation of every entry point that creates an instance, made to
// fail in turn: the call returns 0, stores nothing in the caller's pointer
// and leaks nothing (LeakSanitizer checks natively); the first run in which
// no allocation failed gives a working instance.
TEST(EntryPoints, RunningOutOfMemoryGivesZeroAndLeavesTheOutPointer) {
    TempFolder dir;
    const auto file = dir.File("oom.ini");
    CSettings* source = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, 0, &source), 1);  // start-up done outside the failures
    // Both values differ from the defaults 0 and 25, so a creation that silently fell back to
    // defaults would fail the checks below.
    source->Pitch = -61;
    source->Adv = 77;
    ASSERT_EQ(SavePreset(file.c_str(), u"Voice", 0, source), 1);
    enXml tree;
    ASSERT_EQ(SavePresetXml(&tree, source), 1);

    struct Creation {
        const char* name;
        std::function<int(CSettings**)> create;
        int32_t pitch, adv;  // of a new instance
    };
    const Creation creations[] = {
        {"Initialize with a preset", [&](CSettings** out) { return Initialize(file.c_str(), u"Voice", 0, out); }, -61, 77},
        {"Initialize with defaults", [&](CSettings** out) { return Initialize(nullptr, nullptr, 0, out); }, 0, 25},
        {"CopySettings", [&](CSettings** out) { return CopySettings(out, source); }, -61, 77},
        {"InitializeXml", [&](CSettings** out) { return InitializeXml(&tree, out); }, -61, 77},
    };
    for (const Creation& c : creations) {
        SCOPED_TRACE(c.name);
        int marker = 0;
        // An address that is compared but never dereferenced. Being non-null, it tells "left
        // alone" apart from "set to null".
        CSettings* const untouched = reinterpret_cast<CSettings*>(&marker);
        // Allocation n fails in round n. If a call makes three allocations, rounds 1 to 3 must
        // return 0 and round 4 succeeds and ends the loop.
        for (std::size_t n = 1;; ++n) {
            // Stops the test if a call never gets through without a failure.
            ASSERT_LT(n, 10000u);
            CSettings* out = untouched;
            int result = -1;
            bool failed = false;
            {
                // The failure is armed for this block alone. In the successful round it has not
                // fired yet, and without the block's end it could hit a later allocation, such as
                // one in the checks.
                quenlith::test::FailingAllocation failing(n);
                result = c.create(&out);
                failed = failing.Happened();
            }
            if (failed) {
                ASSERT_EQ(result, 0) << "allocation " << n;
                ASSERT_EQ(out, untouched) << "allocation " << n;
                // Nothing to free here: out still holds the marker.
                continue;
            }
            ASSERT_EQ(result, 1);
            ASSERT_NE(out, untouched);
            EXPECT_EQ(out->Pitch, c.pitch);
            EXPECT_EQ(out->Adv, c.adv);
            Free(out);
            // Success at n = 1 would mean that no allocation was made to fail, so the failure path
            // had not been tested.
            EXPECT_GT(n, 1u) << "the call allocates";
            break;
        }
    }
    // Freed after the loop because the CopySettings case reads source in each of its rounds.
    Free(source);
}
