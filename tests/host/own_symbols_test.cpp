// A host that exports functions named like the module's entry points, as
// every plug-in of this host interface does (and a host that links one
// statically): the module must still call its own functions. This program
// is linked so that its symbols are visible to the libraries it loads.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "quenlith/quenlith_host.h"
#include "settings/CSettings.h"
#include "support/temp_folder.h"
#include "tools/module_loader.h"

namespace {
int hostLoadPresetCalls = 0;
}  // namespace

// The host's own LoadPreset, exported from the executable. It must never
// receive the module's instances.
extern "C" int LoadPreset(const char16_t*, const char16_t*, int, CSettings*) {
    ++hostLoadPresetCalls;
    return 1;
}

TEST(HostSymbols, InitializeAppliesThePresetThroughTheModulesOwnLoad) {
    // The executable's LoadPreset is what the dynamic linker offers first.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "LoadPreset"), reinterpret_cast<void*>(&LoadPreset));

    quenlith::test::TempFolder dir;
    quenlith::test::WriteWholeFile(dir.FilePath("voice.ini"),
                                   "[Voice]\r\nPitch=-35\r\nTimbre=20\r\nAdv=70\r\nPitchOn=0\r\nTimbreOn=1\r\n");
    quenlith::host::ModuleLibrary module;
    ASSERT_TRUE(module.Open(quenlith::host::ExecutableFolder() + quenlith::host::kModuleFileName))
        << module.Error();
    const auto initialize = module.Symbol<decltype(&Initialize)>("Initialize");
    const auto loadPreset = module.Symbol<decltype(&LoadPreset)>("LoadPreset");
    const auto release = module.Symbol<decltype(&Free)>("Free");
    ASSERT_TRUE(initialize && loadPreset && release);
    ASSERT_NE(reinterpret_cast<void*>(loadPreset), reinterpret_cast<void*>(&LoadPreset));

    CSettings* settings = nullptr;
    const std::u16string file = dir.File("voice.ini");
    ASSERT_EQ(initialize(file.c_str(), u"Voice", 0, &settings), 1);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(hostLoadPresetCalls, 0);
    EXPECT_EQ(settings->Pitch, -35);
    EXPECT_EQ(settings->Timbre, 20);
    EXPECT_EQ(settings->Adv, 70);
    EXPECT_EQ(settings->PitchOn, 0);
    release(settings);
}
