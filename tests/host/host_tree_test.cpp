// A host builds a settings tree, hands it to the loaded module and destroys
// it afterwards, module-made children included.
#include <gtest/gtest.h>

#include <cstring>

#include "quenlith/quenlith_host.h"
#include "quenlith/quenlith_tree.h"
#include "tools/module_loader.h"

namespace {

using InitializeXmlFn = int (*)(enXml*, CSettings**);
using SavePresetXmlFn = int (*)(enXml*, CSettings*);
using FreeFn = void (*)(CSettings*);

// The vtable an element was constructed with: the constructing binary's.
const void* VtableOf(const coTree* node) {
    const void* vtable;
    std::memcpy(&vtable, node, sizeof vtable);
    return vtable;
}

class HostTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_.Open(quenlith::host::ExecutableFolder() + quenlith::host::kModuleFileName))
            << module_.Error();
        initializeXml_ = module_.Symbol<InitializeXmlFn>("InitializeXml");
        savePresetXml_ = module_.Symbol<SavePresetXmlFn>("SavePresetXml");
        free_ = module_.Symbol<FreeFn>("Free");
        ASSERT_TRUE(initializeXml_ && savePresetXml_ && free_);
    }

    quenlith::host::ModuleLibrary module_;  // outlives every tree of a test
    InitializeXmlFn initializeXml_ = nullptr;
    SavePresetXmlFn savePresetXml_ = nullptr;
    FreeFn free_ = nullptr;
};

}  // namespace

TEST_F(HostTree, ModuleMadeChildrenAreFreedWhenTheHostDestroysTheTree) {
    const enXml hostMade;
    auto* root = new enXml;
    root->tagName = u"Effects";
    enXml* effect = root->CreateChild(u"Quenlith");
    effect->SetInt(u"Adv", 70);  // a host-made child the module reads and updates

    CSettings* settings = nullptr;
    ASSERT_EQ(initializeXml_(effect, &settings), 1);
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(savePresetXml_(effect, settings), 1);
    free_(settings);

    int children = 0, moduleMade = 0;
    for (coTree* c = effect->FirstChild(); c != nullptr; c = c->NextSibling()) {
        ++children;
        if (VtableOf(c) != VtableOf(&hostMade)) ++moduleMade;
    }
    EXPECT_EQ(children, 5);
    EXPECT_EQ(moduleMade, 4);  // all but the host's own Adv
    int32_t value = 0;
    ASSERT_TRUE(effect->GetInt(u"Adv", value));
    EXPECT_EQ(value, 70);
    ASSERT_TRUE(effect->GetInt(u"PitchOn", value));
    EXPECT_EQ(value, 1);

    // The host edits a module-made child and reads the tree back through the module.
    effect->SetInt(u"Pitch", -45);
    ASSERT_EQ(initializeXml_(effect, &settings), 1);
    free_(settings);

    // Destroying the host's root frees the module's elements through their own
    // destructor (AddressSanitizer reports a leak or a mismatched free).
    delete root;
}

TEST_F(HostTree, ADetachedModuleMadeSubtreeCanBeDestroyedOnItsOwn) {
    enXml effect;
    CSettings* settings = nullptr;
    ASSERT_EQ(initializeXml_(nullptr, &settings), 1);
    ASSERT_EQ(savePresetXml_(&effect, settings), 1);
    free_(settings);
    coTree* first = effect.FirstChild();
    ASSERT_NE(first, nullptr);
    effect.RemoveChild(first);
    delete first;
    int children = 0;
    for (coTree* c = effect.FirstChild(); c != nullptr; c = c->NextSibling()) ++children;
    EXPECT_EQ(children, 4);
    EXPECT_EQ(static_cast<enXml*>(effect.FirstChild())->tagName, u"Timbre");
}
