// InitializeXml and SavePresetXml on trees built as a host builds them.
#include <gtest/gtest.h>

#include <vector>

#include "quenlith/quenlith_host.h"
#include "quenlith/quenlith_tree.h"
#include "settings/CSettings.h"

namespace {
// Checks how settings travel between CSettings and a tree of enXml nodes. Load builds settings
// from a tree, copies the five values into Parameters and frees the settings, so a test compares
// plain numbers and owns nothing. The saving tests go the other way and look at names, order and
// text in the tree.
struct Parameters {
    int32_t pitch, timbre, adv, pitchOn, timbreOn;
};

Parameters Load(enXml* tree) {
    CSettings* s = nullptr;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value; the
    // null test below stops the work instead.
    EXPECT_EQ(InitializeXml(tree, &s), 1);
    if (s == nullptr) return {};
    const Parameters p{s->Pitch, s->Timbre, s->Adv, s->PitchOn, s->TimbreOn};
    Free(s);
    return p;
}

void ExpectParameters(const Parameters& p, int pitch, int timbre, int adv, int pitchOn, int timbreOn) {
    EXPECT_EQ(p.pitch, pitch);
    EXPECT_EQ(p.timbre, timbre);
    EXPECT_EQ(p.adv, adv);
    EXPECT_EQ(p.pitchOn, pitchOn);
    EXPECT_EQ(p.timbreOn, timbreOn);
}

// The cast holds because the children in these trees are all enXml nodes; a plain coTree among
// them would break it.
std::vector<std::u16string> TagNames(const enXml& e) {
    std::vector<std::u16string> out;
    for (coTree* c = e.FirstChild(); c != nullptr; c = c->NextSibling())
        out.push_back(static_cast<enXml*>(c)->tagName);
    return out;
}
}  // namespace

TEST(TreeEntryPoints, InitializeXmlDefaultsAdvTo40AndTakesWhatTheTreeHas) {
    enXml empty;
    ExpectParameters(Load(&empty), 0, 0, 40, 1, 1);
    ExpectParameters(Load(nullptr), 0, 0, 40, 1, 1);

    enXml onlyAdv;
    onlyAdv.SetInt(u"Adv", 70);
    ExpectParameters(Load(&onlyAdv), 0, 0, 70, 1, 1);

    enXml mixed;
    // Neither name has its usual case, yet both are found, so child and attribute names match
    // without regard to case.
    mixed.CreateChild(u"pitchon")->SetAttrString(u"VALUE", u"0");
    mixed.CreateChild(u"Timbre");  // no "Value": keeps its default
    // The blank before the number is skipped and reading stops at the text after it, which gives
    // -20.
    mixed.SetString(u"Pitch", u" -20 cents");
    ExpectParameters(Load(&mixed), -20, 0, 40, 0, 1);
}

TEST(TreeEntryPoints, SavePresetXmlAppendsFiveChildrenInOrderAndRoundTrips) {
    CSettings* s = nullptr;
    ASSERT_EQ(Initialize(nullptr, u"", 0, &s), 1);
    // All five values differ from the defaults 0, 0, 40, 1 and 1, so one lost on the way would
    // show when the tree is loaded.
    s->Pitch = -37;
    s->Timbre = 100;
    s->Adv = 0;
    s->PitchOn = 0;
    // A switch is stored as the number it holds, not reduced to 0 or 1.
    s->TimbreOn = -1;
    enXml tree;
    ASSERT_EQ(SavePresetXml(&tree, s), 1);
    EXPECT_EQ(TagNames(tree), (std::vector<std::u16string>{u"Pitch", u"Timbre", u"Adv", u"PitchOn", u"TimbreOn"}));
    std::u16string text;
    ASSERT_TRUE(tree.GetString(u"Pitch", text));
    EXPECT_EQ(text, u"-37");
    ASSERT_TRUE(tree.GetString(u"TimbreOn", text));
    EXPECT_EQ(text, u"-1");
    ExpectParameters(Load(&tree), -37, 100, 0, 0, -1);
    Free(s);
}

TEST(TreeEntryPoints, SavePresetXmlUpdatesInPlaceAndKeepsTheHostsOwnChildren) {
    enXml tree;
    tree.SetString(u"HostNote", u"keep me");
    // This child matches Adv by name but has no value yet, so saving must add one to it and not
    // append a second child.
    enXml* adv = tree.CreateChild(u"ADV");
    adv->SetAttrString(u"unit", u"%");
    CSettings* s = nullptr;
    ASSERT_EQ(Initialize(nullptr, u"", 0, &s), 1);
    s->Adv = 33;
    ASSERT_EQ(SavePresetXml(&tree, s), 1);
    EXPECT_EQ(TagNames(tree),
              (std::vector<std::u16string>{u"HostNote", u"ADV", u"Pitch", u"Timbre", u"PitchOn", u"TimbreOn"}));
    // The value goes behind the host's own attribute, in the same node.
    ASSERT_EQ(adv->attributes.size(), 2u);
    EXPECT_EQ(adv->attributes[1].value, u"33");
    EXPECT_EQ(SavePresetXml(nullptr, s), 1);
    Free(s);
}
