// The settings tree that host and module share: links, attributes, keyed
// values and their text forms.
#include "quenlith/quenlith_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using quenlith::ParseDecimal;

namespace {

// Checks the child-list invariants of `node` and returns its children in order.
std::vector<coTree*> Children(const coTree& node) {
    std::vector<coTree*> out;
    coTree* last = nullptr;
    for (coTree* c = node.firstChild; c != nullptr; c = c->nextSibling) {
        EXPECT_EQ(c->parent, &node);
        out.push_back(c);
        last = c;
        if (out.size() > 1000) break;  // a cycle
    }
    // For an empty list last is still null, so lastChild must be null as well.
    EXPECT_EQ(node.lastChild, last);
    EXPECT_EQ(node.firstChild == nullptr, node.lastChild == nullptr);
    return out;
}

// The parent owns the new element and destroys it with itself, so callers delete it only to take
// it out early or after RemoveChild.
enXml* AddElement(enXml& parent, const char16_t* tag) { return parent.CreateChild(tag); }

// Counts its destructions, to see that a subtree goes with its root.
struct CountedElement : enXml {
    // The counter is written from the destructor, so it has to outlive the element: tests declare
    // it before the root of the tree.
    explicit CountedElement(int* counter) : counter_(counter) {}
    ~CountedElement() override { ++*counter_; }
    int* counter_;
};

}  // namespace

TEST(TreeNames, ChildAndAttributeLookupIgnoresCase) {
    enXml root;
    enXml* pitch = AddElement(root, u"pitch");
    // Pushed by hand, since SetInt would name a new attribute Value; the odd capitals show that
    // both reading and writing find it regardless of case.
    pitch->attributes.push_back({u"VALUE", u"7"});
    ASSERT_EQ(root.FindChild(u"Pitch"), pitch);
    ASSERT_EQ(root.FindChild(u"PITCH"), pitch);
    EXPECT_EQ(root.FindChild(u"Pitc"), nullptr);
    int32_t value = 0;
    ASSERT_TRUE(root.GetInt(u"Pitch", value));
    EXPECT_EQ(value, 7);
    // Overwrites the attribute found as VALUE; a case-sensitive search would have added a second
    // one.
    root.SetInt(u"Pitch", -3);
    ASSERT_EQ(pitch->attributes.size(), 1u);
    EXPECT_EQ(pitch->attributes[0].name, u"VALUE");  // keeps its capitals
    EXPECT_EQ(pitch->attributes[0].value, u"-3");
    EXPECT_EQ(Children(root).size(), 1u);
    // Only ASCII letters fold, as _wcsicmp does in the "C" locale.
    AddElement(root, u"\u00C4x");
    // The two letters are the capital and small form of one character outside ASCII, so they stay
    // different names.
    EXPECT_EQ(root.FindChild(u"\u00E4x"), nullptr);
}

TEST(TreeNames, FirstMatchIsReadAndWrittenSecondNeverTouched) {
    enXml root;
    enXml* first = AddElement(root, u"Adv");
    enXml* second = AddElement(root, u"ADV");
    first->SetAttrInt(u"Value", 10);
    second->SetAttrInt(u"Value", 20);
    // Pushed directly because SetAttrInt would have overwritten the 20 instead of making a
    // duplicate.
    second->attributes.push_back({u"value", u"30"});
    int32_t adv = 0;
    ASSERT_TRUE(root.GetInt(u"adv", adv));
    EXPECT_EQ(adv, 10);
    root.SetInt(u"Adv", 11);
    EXPECT_EQ(first->attributes[0].value, u"11");
    // The write to Adv stops at the first match, so the second element keeps both of its values.
    ASSERT_EQ(second->attributes.size(), 2u);
    EXPECT_EQ(second->attributes[0].value, u"20");
    EXPECT_EQ(second->attributes[1].value, u"30");
    ASSERT_TRUE(second->GetAttrInt(u"VALUE", adv));  // first attribute of that name
    EXPECT_EQ(adv, 20);
}

TEST(TreeKeyed, WritingAMissingKeyAppendsOneChildWithOneValue) {
    enXml root;
    AddElement(root, u"Other")->SetAttrString(u"x", u"y");
    root.SetInt(u"Timbre", 12);
    auto children = Children(root);
    ASSERT_EQ(children.size(), 2u);
    // The links are typed as the base coTree; the cast holds because CreateChild and SetInt make
    // enXml nodes here.
    auto* timbre = static_cast<enXml*>(children[1]);
    EXPECT_EQ(timbre->tagName, u"Timbre");
    ASSERT_EQ(timbre->attributes.size(), 1u);
    EXPECT_EQ(timbre->attributes[0].name, u"Value");
    EXPECT_EQ(timbre->attributes[0].value, u"12");
    // A key in other capitals updates the same child: no third child, no second attribute, and the
    // tag keeps its first spelling.
    root.SetInt(u"TIMBRE", 13);
    EXPECT_EQ(Children(root).size(), 2u);
    ASSERT_EQ(timbre->attributes.size(), 1u);
    EXPECT_EQ(timbre->attributes[0].value, u"13");
    EXPECT_EQ(timbre->tagName, u"Timbre");
}

TEST(TreeKeyed, ChildWithoutValueReadsMissingAndGetsValueAppended) {
    enXml root;
    enXml* child = AddElement(root, u"Adv");
    child->SetAttrString(u"unit", u"percent");
    // Start values that no read should produce: a getter that finds no value reports failure and
    // must leave its output as it was.
    int32_t adv = 55;
    float f = 1.5f;
    double d = 2.5;
    std::u16string s = u"keep";
    uint8_t bytes[2] = {9, 9};
    EXPECT_FALSE(root.GetInt(u"Adv", adv));
    EXPECT_FALSE(root.GetFloat(u"Adv", f));
    EXPECT_FALSE(root.GetDouble(u"Adv", d));
    EXPECT_FALSE(root.GetString(u"Adv", s));
    // The binary getter returns a byte count, so a missing value shows as 0 and not as false.
    EXPECT_EQ(root.GetBinary(u"Adv", bytes, 2), 0);
    EXPECT_FALSE(root.GetInt(u"Missing", adv));
    EXPECT_EQ(adv, 55);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(s, u"keep");
    EXPECT_EQ(bytes[0], 9);
    // The child exists and lacks only the value, so the value goes behind unit in that child
    // instead of into a new child.
    root.SetInt(u"Adv", 60);
    ASSERT_EQ(child->attributes.size(), 2u);
    EXPECT_EQ(child->attributes[0].name, u"unit");
    EXPECT_EQ(child->attributes[1].name, u"Value");
    EXPECT_EQ(child->attributes[1].value, u"60");
}

TEST(TreeTextForms, NumbersAreWrittenAsTheCFormatterDoes) {
    enXml e;
    struct IntCase {
        int32_t value;
        const char16_t* text;
    } ints[] = {{-5, u"-5"}, {0, u"0"}, {2147483647, u"2147483647"},
                {static_cast<int32_t>(4294967295u), u"-1"}, {INT32_MIN, u"-2147483648"}};
    // Each round writes the same attribute again, so index 0 stays the one under test.
    for (const IntCase& c : ints) {
        e.SetAttrInt(u"Value", c.value);
        EXPECT_EQ(e.attributes[0].value, c.text);
        int32_t back = 0;
        ASSERT_TRUE(e.GetAttrInt(u"Value", back));
        EXPECT_EQ(back, c.value);
    }
    // Six significant digits, trailing zeros dropped. The exponent form starts at a million and
    // below 0.0001: 123456 stays plain, 1234567 becomes 1.23457e+06, and 0.00001234 becomes
    // 1.234e-05.
    struct DoubleCase {
        double value;
        const char16_t* text;
    } doubles[] = {{0.5, u"0.5"},       {3.14159265, u"3.14159"}, {100, u"100"},
                   {123456, u"123456"}, {1234567, u"1.23457e+06"}, {1e6, u"1e+06"},
                   {0.0001, u"0.0001"}, {0.00001234, u"1.234e-05"}, {-2.5, u"-2.5"},
                   {0, u"0"},           {1e300, u"1e+300"}};
    for (const DoubleCase& c : doubles) {
        e.SetAttrDouble(u"Value", c.value);
        EXPECT_EQ(e.attributes[0].value, c.text) << c.value;
    }
    e.SetAttrFloat(u"Value", 0.5f);
    EXPECT_EQ(e.attributes[0].value, u"0.5");
    // As a double, 0.1f is about 0.1000000015; six digits round the tail away, which leaves 0.1.
    e.SetAttrFloat(u"Value", 0.1f);  // widened to double first
    EXPECT_EQ(e.attributes[0].value, u"0.1");
    e.SetAttrDouble(u"Value", 3.14159265);
    double d = 0;
    ASSERT_TRUE(e.GetAttrDouble(u"Value", d));
    // The text form loses precision: 3.14159265 was stored as 3.14159, and that is what comes
    // back.
    EXPECT_EQ(d, 3.14159);
    float f = 0;
    ASSERT_TRUE(e.GetAttrFloat(u"Value", f));
    EXPECT_EQ(f, 3.14159f);
}

TEST(TreeTextForms, IntegerTextReadsAsFarAsItParses) {
    // Leading blanks, one sign, then digits up to the first other character. A blank behind the
    // sign ends the number before it starts, so "- 3" gives 0.
    struct Case {
        const char16_t* text;
        int32_t expected;
    } cases[] = {{u" 12abc", 12}, {u"abc", 0},        {u"", 0},          {u"-", 0},
                 {u"\t-8", -8},   {u"+4", 4},         {u"1 2", 1},        {u"- 3", 0},
                 {u"4294967295", -1} /* wraps to the same 32 bits */};
    enXml e;
    for (const Case& c : cases) {
        e.SetAttrString(u"Value", c.text);
        // 99 is in no case, so an expected 0 proves that the getter wrote it.
        int32_t v = 99;
        // Success means that the attribute exists, not that its text holds a number: "abc" and the
        // empty text also return true.
        EXPECT_TRUE(e.GetAttrInt(u"Value", v));
        EXPECT_EQ(v, c.expected) << "text '" << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) << "'";
    }
}

TEST(TreeTextForms, ParseDecimalReadsAsAtofInTheCLocale) {
    // The limit of 99 characters counts leading blanks too. A 1 with 120 zeros is cut to a 1 with
    // 98 zeros, hence 1e98; 98 blanks before 45 leave room for the 4 alone. Digits outside ASCII
    // end the number like a letter does.
    struct Case {
        std::u16string text;
        // Overflow gives an infinity of the right sign, underflow gives 0: 0.0001e-320 is 1e-324,
        // less than half the smallest double above zero.
        double expected;
    } cases[] = {
        {u"0.5", 0.5},           {u"  -1.5e3xyz", -1500},   {u"abc", 0},
        {u"", 0},                {u".5", 0.5},              {u"+2", 2},
        {u"3,5", 3},             {u"1e", 1},                {u"-.25", -0.25},
        {u"1e-400", 0},          {u"0x", 0},                {u"5.", 5},
        {u"12\u00B3", 12},       {u"1\u0660", 1},           {u"\n\t 7", 7},
        {u"1" + std::u16string(120, u'0'), 1e98},  // only 99 characters are read
        {std::u16string(98, u' ') + u"45", 4},
        // One sign, one point, an exponent only with digits.
        {u"--5", 0},             {u"+-5", 0},               {u"-+5", 0},
        {u"- 5", 0},             {u"1.2.3", 1.2},           {u"..5", 0},
        {u".", 0},               {u"-.e5", 0},              {u"2E2", 200},
        {u"1e+", 1},             {u"1e-x", 1},              {u"1e--2", 1},
        {u"1.5e+2x", 150},       {u"1e2.5", 100},           {u"7d2", 7},
        // Neither hexadecimal nor the names of infinity and NaN.
        {u"0x10", 0},            {u"0x-1", 0},              {u"0x1p3", 0},
        {u"-0X1A", 0},           {u"inf", 0},               {u"-INFINITY", 0},
        {u"nan", 0},             {u"NAN(1)", 0},
        {u"1e400", HUGE_VAL},    {u"-1e400", -HUGE_VAL},    {u"0.0001e-320", 0},
    };
    // Compared exactly, without a tolerance, so the last bit counts. The message shows at most 20
    // characters because the padded texts run past 100.
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimal(c.text), c.expected)
            << std::string(c.text.begin(), c.text.begin() + std::min<std::size_t>(c.text.size(), 20));
    // -0.0 equals 0.0 in a comparison, so the sign has to be checked by itself.
    EXPECT_TRUE(std::signbit(ParseDecimal(u"-0")));
}

TEST(TreeBinary, BytesAreUpperCaseHexAndDecodeWithinCapacity) {
    enXml e;
    const uint8_t bytes[] = {0x0A, 0xFF};
    e.SetAttrBinary(u"Value", bytes, 2);
    EXPECT_EQ(e.attributes[0].value, u"0AFF");
    // A count of zero or less stores an empty value; the attribute itself stays.
    e.SetAttrBinary(u"Value", bytes, 0);
    EXPECT_EQ(e.attributes[0].value, u"");
    e.SetAttrBinary(u"Value", bytes, -4);
    EXPECT_EQ(e.attributes[0].value, u"");

    // Two digits make one byte, and an odd digit at the end is dropped: 0AFF1 gives two bytes, a
    // lone 7 none. The capacity limits the count, and a negative one acts as 0. For GZ, G is 0x47
    // and gives 0x10, masked to 0; Z is 0x5A and gives 0x23, masked to 3; together 0x03.
    struct Case {
        const char16_t* text;
        int capacity;
        int expected;
        uint8_t first, second;  // the two output bytes afterwards (0xEE: untouched)
    } cases[] = {
        {u"0AFF", 8, 2, 0x0A, 0xFF}, {u"0aff", 8, 2, 0x0A, 0xFF}, {u"0AFF1", 8, 2, 0x0A, 0xFF},
        {u"0AFF", 1, 1, 0x0A, 0xEE}, {u"", 8, 0, 0xEE, 0xEE},     {u"0AFF", 0, 0, 0xEE, 0xEE},
        {u"0AFF", -1, 0, 0xEE, 0xEE}, {u"7", 8, 0, 0xEE, 0xEE},
        {u"GZ", 8, 1, 0x03, 0xEE},  // no error: (c - 0x37) & 0x0F per nibble
    };
    for (const Case& c : cases) {
        e.SetAttrString(u"Value", c.text);
        uint8_t out[8];
        // Filled afresh for each case, or bytes from the case before could pass for decoded ones.
        std::fill(std::begin(out), std::end(out), 0xEE);
        EXPECT_EQ(e.GetAttrBinary(u"value", out, c.capacity), c.expected) << c.capacity;
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(out[1], c.second);
    }
    uint8_t out[2] = {1, 1};
    // A missing attribute gives the same 0 as an empty one, so the count alone can't tell them
    // apart.
    EXPECT_EQ(e.GetAttrBinary(u"Missing", out, 2), 0);
    EXPECT_EQ(out[0], 1);
}

TEST(TreeLinks, AddChildInsertsAppendsAndMoves) {
    enXml root;
    enXml* a = AddElement(root, u"a");
    enXml* b = AddElement(root, u"b");
    auto* c = new enXml;
    root.AddChild(c, a);  // behind a
    EXPECT_EQ(Children(root), (std::vector<coTree*>{a, c, b}));
    auto* d = new enXml;
    root.AddChild(d, b);  // behind the last child: the new last child
    EXPECT_EQ(root.lastChild, d);
    enXml stranger;
    auto* e = new enXml;
    root.AddChild(e, &stranger);  // not a child: appended
    EXPECT_EQ(Children(root), (std::vector<coTree*>{a, c, b, d, e}));
    // The node is unlinked before it is put behind d. Since a was the first child, firstChild has
    // to move on to c as well.
    root.AddChild(a, d);  // moving within the list
    EXPECT_EQ(Children(root), (std::vector<coTree*>{c, b, d, a, e}));
    enXml other;
    // No RemoveChild is needed first: AddChild takes b out of root. If b stayed in both lists,
    // both parents would destroy it.
    other.AddChild(b, nullptr);  // moving to another parent
    EXPECT_EQ(Children(root), (std::vector<coTree*>{c, d, a, e}));
    EXPECT_EQ(Children(other), (std::vector<coTree*>{b}));
    root.AddChild(nullptr, nullptr);
    EXPECT_EQ(Children(root).size(), 4u);
}

TEST(TreeLinks, AddChildRefusesCycles) {
    enXml root;
    enXml* child = AddElement(root, u"child");
    enXml* grandchild = AddElement(*child, u"grandchild");
    // Tries an ancestor two levels up, then the direct parent, then the node itself. Each call
    // must leave all links as they were, since a cycle would make walks and destruction endless.
    grandchild->AddChild(&root, nullptr);
    grandchild->AddChild(child, nullptr);
    child->AddChild(child, nullptr);
    EXPECT_EQ(Children(root), (std::vector<coTree*>{child}));
    EXPECT_EQ(Children(*child), (std::vector<coTree*>{grandchild}));
    EXPECT_TRUE(Children(*grandchild).empty());
    EXPECT_EQ(root.parent, nullptr);
}

TEST(TreeLinks, RemoveChildUnlinksOnlyItsOwnChildren) {
    enXml root;
    enXml* a = AddElement(root, u"a");
    enXml* b = AddElement(root, u"b");
    enXml* c = AddElement(root, u"c");
    enXml stranger;
    root.RemoveChild(&stranger);
    root.RemoveChild(nullptr);
    EXPECT_EQ(Children(root).size(), 3u);
    root.RemoveChild(c);  // the last: lastChild moves back
    EXPECT_EQ(Children(root), (std::vector<coTree*>{a, b}));
    // A removed node keeps no link to its old parent or siblings, so it can be deleted or added
    // elsewhere without touching that list.
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_EQ(c->nextSibling, nullptr);
    root.RemoveChild(a);  // the first
    EXPECT_EQ(Children(root), (std::vector<coTree*>{b}));
    root.RemoveChild(b);  // the only one
    EXPECT_EQ(root.firstChild, nullptr);
    EXPECT_EQ(root.lastChild, nullptr);
    // RemoveChild only unlinks and hands ownership back, so root won't destroy these three.
    delete a;
    delete b;
    delete c;
}

TEST(TreeLinks, DestroyingASubtreeDestroysDescendantsAndKeepsTheParentConsistent) {
    int destroyed = 0;
    enXml root;
    enXml* first = AddElement(root, u"first");
    auto* middle = new CountedElement(&destroyed);
    root.AddChild(middle, nullptr);
    enXml* last = AddElement(root, u"last");
    for (int i = 0; i < 3; ++i) {
        auto* grandchild = new CountedElement(&destroyed);
        middle->AddChild(grandchild, nullptr);
        // Each of the three grandchildren gets one counted and one plain child, which puts both
        // node types at the deepest level.
        grandchild->AddChild(new CountedElement(&destroyed), nullptr);
        grandchild->CreateChild(u"plain")->SetAttrInt(u"Value", i);
    }
    // Deletes a node that is still linked: its destructor has to take it out of root, or the walk
    // below would follow a dangling pointer.
    delete middle;  // 1 + 3 + 3 counted elements, plus 3 plain ones (ASan: no leak)
    EXPECT_EQ(destroyed, 7);
    EXPECT_EQ(Children(root), (std::vector<coTree*>{first, last}));
    // The last child goes, so lastChild must fall back to first.
    delete last;
    EXPECT_EQ(Children(root), (std::vector<coTree*>{first}));
    delete first;
    EXPECT_EQ(root.firstChild, nullptr);
    EXPECT_EQ(root.lastChild, nullptr);
}

TEST(TreeLayout, FieldsInTheSharedOrder) {
    // Host and module read each other's elements: the order is part of the interface.
    enXml e;
    // Offsets are measured on a live object, because offsetof is not guaranteed for a class with
    // virtual functions and a base.
    const auto at = [&](const void* field) {
        return static_cast<const char*>(field) - reinterpret_cast<const char*>(&e);
    };
    const std::ptrdiff_t word = sizeof(void*);
    EXPECT_EQ(at(&e.firstChild), word);  // behind the vtable pointer
    EXPECT_EQ(at(&e.nextSibling), 2 * word);
    EXPECT_EQ(at(&e.parent), 3 * word);
    EXPECT_EQ(at(&e.lastChild), 4 * word);
    EXPECT_EQ(at(&e.attributes), 5 * word);
    // From here only the order is checked, since the sizes of library containers differ between
    // standard libraries.
    EXPECT_LT(at(&e.attributes), at(&e.tagName));
    EXPECT_LT(at(&e.tagName), at(&e.reserved));
    EXPECT_EQ(e.reserved, 0u);
    EXPECT_TRUE(e.tagName.empty());
    EXPECT_TRUE(e.attributes.empty());
    EXPECT_EQ(e.parent, nullptr);
}
