// The exported entry points, called as a host calls them.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/quenlith_host.h"
#include "settings/CSettings.h"
#include "support/temp_folder.h"

using quenlith::test::TempFolder;

namespace {
int DummyCallBack(void*, ChannelBufferSet*) { return 0; }
}  // namespace

TEST(PlugInInfo, RefusesWrongSizesAndFillsTheRightOne) {
    for (int32_t size : {0, 28, static_cast<int32_t>(sizeof(PlugInInfoRecord)) + 4}) {
        PlugInInfoRecord info;
        std::memset(&info, 0xAB, sizeof(info));
        info.size = size;
        PlugInInfoRecord before = info;
        EXPECT_EQ(PlugInInfo(&info), 0) << size;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0) << size;
    }
    PlugInInfoRecord info;
    std::memset(&info, 0xAB, sizeof(info));
    info.size = sizeof(info);
    ASSERT_EQ(PlugInInfo(&info), 1);
    EXPECT_EQ(info.word1, 0);
    EXPECT_EQ(std::u16string(info.name), u"Quenlith");
    EXPECT_EQ(std::u16string(info.vendor), u"Tamsel Ltd (CY)");
    EXPECT_EQ(info.word4, 0x00050000);
    EXPECT_EQ(info.word5, 1);
}

TEST(Instances, InitializeWithNullPathGivesDefaults) {
    CSettings* s = nullptr;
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
    ASSERT_EQ(Initialize(file.c_str(), u"MINE", 0, &b), 1);
    EXPECT_EQ(b->Pitch, -37);
    EXPECT_EQ(b->Adv, 60);
    b->Pitch = 1;
    EXPECT_EQ(LoadPreset(file.c_str(), u"mine", 0, b), 1);
    EXPECT_EQ(b->Pitch, -37);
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
    source->engines[0] = reinterpret_cast<CTsfMgr*>(source);  // a stand-in; never used
    CSettings* copy = nullptr;
    ASSERT_EQ(CopySettings(&copy, source), 1);
    EXPECT_EQ(copy->streamCallBack, &DummyCallBack);
    EXPECT_EQ(copy->callBackContext, &context);
    EXPECT_EQ(copy->Pitch, 44);
    EXPECT_EQ(copy->TimbreOn, 0);
    for (int i = 0; i < MAX_CHANNELS; ++i) EXPECT_EQ(copy->engines[i], nullptr);
    source->engines[0] = nullptr;
    Free(source);
    Free(copy);
}

TEST(Instances, FreeAcceptsNull) { Free(nullptr); }
