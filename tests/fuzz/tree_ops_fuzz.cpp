// The settings tree's operations in any order on a small forest of
// elements: linking, unlinking, keyed setters and getters, destruction.
// After every step each child list must be consistent (ends, parents, no
// cycle) and every element must sit in exactly one tree.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "quenlith/quenlith_tree.h"

using quenlith::fuzz::FuzzInput;

namespace {

// Drives the settings tree through up to 200 fuzzer-chosen steps and compares it with a simple
// model after each one. The Forest holds a pointer to every live element in a set, while the links
// between elements are read only from the tree itself. Each operation records a child list or
// attribute list first, makes the call, then works out the expected result with plain vector
// edits. Whatever a step creates has to be entered in the Forest, and whatever it destroys has to
// leave it, before the consistency check that ends the step.
constexpr std::size_t kMaxElements = 40;

// The walk stops at 41 entries. A forest holds at most 40 elements, so a sound list never gets
// that long, and a cyclic one returns an oversized result that CheckSubtree rejects instead of
// looping forever.
std::vector<coTree*> Children(const coTree* node) {
    std::vector<coTree*> list;
    for (coTree* c = node->firstChild; c != nullptr && list.size() <= kMaxElements; c = c->nextSibling)
        list.push_back(c);
    return list;
}

bool IsAncestorOrSelf(const coTree* node, const coTree* of) {
    for (const coTree* up = of; up != nullptr; up = up->parent)
        if (up == node) return true;
    return false;
}

// Short names from a few letters, so that keys meet in either letter case.
std::u16string Name(FuzzInput& in) {
    // Eight letters, matching the bound of the draw below. The accented one brings in a name
    // outside ASCII, and a length of zero gives an empty name.
    static const char16_t kLetters[] = u"aAbBvV_\u00e9";
    const std::size_t length = in.Below(4);
    std::u16string name;
    for (std::size_t i = 0; i < length; ++i) name += kLetters[in.Below(8)];
    return name;
}

class Forest {
public:
    ~Forest() {
        // Only roots are deleted, because an element's destructor takes its children with it;
        // deleting every live element would free the children twice. Roots() returns its own list,
        // so no parent link is read once deletion begins.
        for (coTree* root : Roots()) delete root;
    }

    bool Empty() const { return live_.empty(); }
    // The forest must not be empty. The main loop ensures this by creating an element whenever
    // none is left. The cast holds because AddElement accepts nothing but enXml.
    enXml* Pick(FuzzInput& in) const {
        auto it = live_.begin();
        std::advance(it, in.Below(static_cast<uint32_t>(live_.size())));
        return static_cast<enXml*>(*it);
    }
    enXml* PickOrNull(FuzzInput& in) const { return in.Below(4) == 0 ? nullptr : Pick(in); }

    void AddElement(enXml* element) { live_.insert(element); }
    std::size_t Size() const { return live_.size(); }

    // Destroys the element and its subtree.
    void Destroy(enXml* element) {
        // The subtree is walked before the delete, while its links can still be read. A pointer
        // left in live_ would be dereferenced by the next Roots() call.
        std::vector<coTree*> stack{element};
        while (!stack.empty()) {
            coTree* n = stack.back();
            stack.pop_back();
            live_.erase(n);
            for (coTree* c : Children(n)) stack.push_back(c);
        }
        coTree* parent = element->parent;
        // Taken before the delete as well. Afterwards the element serves only as a pointer value
        // to remove from the expected list, so the check shows that the destructor unlinked it and
        // kept its siblings in order.
        const std::vector<coTree*> siblings = parent ? Children(parent) : std::vector<coTree*>();
        delete element;
        if (parent != nullptr) {
            std::vector<coTree*> expected = siblings;
            expected.erase(std::remove(expected.begin(), expected.end(), element), expected.end());
            FUZZ_CHECK(Children(parent) == expected);
        }
    }

    // Counting from the roots finds elements that no list leads to. If B names A as its parent but
    // is missing from A's list, the only root is A, so one element is reached while two are live.
    void CheckConsistent() const {
        std::size_t reachable = 0;
        for (coTree* root : Roots()) reachable += CheckSubtree(root);
        FUZZ_CHECK(reachable == live_.size());
    }

private:
    std::vector<coTree*> Roots() const {
        std::vector<coTree*> roots;
        for (coTree* n : live_)
            if (n->parent == nullptr) roots.push_back(n);
        return roots;
    }

    std::size_t CheckSubtree(const coTree* node) const {
        // A node that the forest does not know is either already destroyed or was created without
        // being registered.
        FUZZ_CHECK(live_.count(const_cast<coTree*>(node)) == 1);
        const std::vector<coTree*> children = Children(node);
        FUZZ_CHECK(children.size() <= kMaxElements);  // else the list has a cycle
        FUZZ_CHECK((node->firstChild == nullptr) == (node->lastChild == nullptr));
        FUZZ_CHECK(children.empty() || children.back() == node->lastChild);
        std::size_t count = 1;
        for (const coTree* c : children) {
            // With one parent pointer per element, this keeps an element from passing under two
            // parents. It also stops the recursion from returning to a root, whose parent is null.
            FUZZ_CHECK(c->parent == node);
            count += CheckSubtree(c);
        }
        return count;
    }

    std::set<coTree*> live_;
};

void Link(Forest& forest, FuzzInput& in) {
    enXml* parent = forest.Pick(in);
    enXml* node = forest.PickOrNull(in);
    enXml* after = forest.PickOrNull(in);
    const std::vector<coTree*> before = Children(parent);
    const coTree* oldParent = node ? node->parent : nullptr;
    // Must be worked out before AddChild, which may change these links. An `after` that is null,
    // the node itself or a child of another parent counts as no position, and the node is then
    // expected at the end.
    const bool afterIsChild = after != nullptr && after != node && after->parent == parent;
    parent->AddChild(node, after);
    if (node == nullptr) {
        FUZZ_CHECK(Children(parent) == before);
        return;
    }
    if (IsAncestorOrSelf(node, parent)) {  // a cycle: refused, nothing moves
        FUZZ_CHECK(node->parent == oldParent);
        FUZZ_CHECK(Children(parent) == before);
        return;
    }
    FUZZ_CHECK(node->parent == parent);
    std::vector<coTree*> expected = before;
    // Erasing first covers a node that is already a child here and only moves. With children A, B,
    // C, linking A after B gives B, C and then B, A, C.
    expected.erase(std::remove(expected.begin(), expected.end(), node), expected.end());
    auto at = afterIsChild ? std::find(expected.begin(), expected.end(), after) + 1 : expected.end();
    expected.insert(at, node);
    FUZZ_CHECK(Children(parent) == expected);
}

void Unlink(Forest& forest, FuzzInput& in) {
    enXml* parent = forest.Pick(in);
    enXml* node = forest.PickOrNull(in);
    const std::vector<coTree*> before = Children(parent);
    // Asking to remove null or an element that is not a child has to leave the list as it was.
    const bool isChild = node != nullptr && std::find(before.begin(), before.end(), node) != before.end();
    parent->RemoveChild(node);
    std::vector<coTree*> expected = before;
    if (isChild) {
        expected.erase(std::remove(expected.begin(), expected.end(), node), expected.end());
        // The removed node keeps its own subtree and becomes a root, so CheckConsistent still
        // counts it in this step.
        FUZZ_CHECK(node->parent == nullptr && node->nextSibling == nullptr);
    }
    FUZZ_CHECK(Children(parent) == expected);
}

// A keyed setter changes the first child of that key, or appends one; the
// getter of the same kind then gives the value back.
void SetAndGet(Forest& forest, FuzzInput& in) {
    enXml* element = forest.Pick(in);
    const std::u16string key = Name(in);
    const std::vector<coTree*> before = Children(element);
    // Looked up before the setter runs, since this decides whether the child list must stay the
    // same or grow by one.
    enXml* existing = element->FindChild(key);
    switch (in.Below(5)) {
        case 0: {
            const int32_t v = in.I32();
            element->SetInt(key, v);
            // Starts as a value that can never equal v, for example -6 for 5, so a getter that
            // reports success without writing is caught.
            int32_t back = ~v;
            FUZZ_CHECK(element->GetInt(key, back) && back == v);
            break;
        }
        case 1: {
            const double v = in.Double();
            element->SetDouble(key, v);
            double back = 0;
            FUZZ_CHECK(element->GetDouble(key, back));
            // The value is stored as text and may lose digits, so it is compared with its own
            // formatted and parsed form, not with v. For infinity and NaN only the getter's
            // success is checked.
            if (std::isfinite(v)) FUZZ_CHECK(back == quenlith::ParseDecimal(quenlith::FormatDouble(v)));
            break;
        }
        case 2: {
            const float v = in.Float();
            element->SetFloat(key, v);
            float back = 0;
            FUZZ_CHECK(element->GetFloat(key, back));
            if (std::isfinite(v)) FUZZ_CHECK(quenlith::FormatFloat(back) == quenlith::FormatFloat(v));
            break;
        }
        case 3: {
            const std::u16string v = in.Text(40);
            element->SetString(key, v);
            std::u16string back;
            FUZZ_CHECK(element->GetString(key, back) && back == v);
            break;
        }
        default: {
            const std::string bytes = in.Bytes(40);
            element->SetBinary(key, bytes.data(), static_cast<int>(bytes.size()));
            // Four bytes more than were stored, so the getter has to return the stored count and
            // not the capacity: 3 bytes read into a buffer of 7 must give 3.
            std::string back(bytes.size() + 4, '\x5A');
            FUZZ_CHECK(element->GetBinary(key, back.data(), static_cast<int>(back.size())) ==
                       static_cast<int>(bytes.size()));
            FUZZ_CHECK(back.compare(0, bytes.size(), bytes) == 0);
            break;
        }
    }
    const std::vector<coTree*> after = Children(element);
    if (existing != nullptr) {
        FUZZ_CHECK(after == before);
        FUZZ_CHECK(element->FindChild(key) == existing);
    } else {
        FUZZ_CHECK(after.size() == before.size() + 1);
        FUZZ_CHECK(std::equal(before.begin(), before.end(), after.begin()));
        auto* created = static_cast<enXml*>(after.back());
        FUZZ_CHECK(element->FindChild(key) == created && created->tagName == key);
        FUZZ_CHECK(created->attributes.size() == 1);
        // The tree made this element itself. Without registering it, the check at the end of the
        // step would meet an unknown node.
        forest.AddElement(created);
    }
}

// Getters of a missing key or attribute leave their outputs untouched.
void GetMissing(Forest& forest, FuzzInput& in) {
    enXml* element = forest.Pick(in);
    const std::u16string key = Name(in);
    enXml* child = element->FindChild(key);
    // A child without a Value attribute counts the same as no child at all.
    const bool hasValue = child != nullptr && child->FindAttribute(u"Value") != nullptr;
    int32_t i = 17;
    double d = 2.5;
    float f = 1.5f;
    std::u16string s = u"kept";
    uint8_t b[4] = {9, 9, 9, 9};
    const bool gotInt = element->GetInt(key, i);
    const bool gotDouble = element->GetDouble(key, d);
    const bool gotFloat = element->GetFloat(key, f);
    const bool gotString = element->GetString(key, s);
    const int gotBytes = element->GetBinary(key, b, 4);
    // Success depends on the attribute being present, not on its text: GetInt must also return
    // true for a value that SetString filled with letters.
    FUZZ_CHECK(gotInt == hasValue && gotDouble == hasValue && gotFloat == hasValue && gotString == hasValue);
    if (!hasValue) {
        FUZZ_CHECK(i == 17 && d == 2.5 && f == 1.5f && s == u"kept" && gotBytes == 0);
        FUZZ_CHECK(b[0] == 9 && b[3] == 9);
    }
}

// Attributes: the first match (any letter case) takes the text and keeps
// its name; a new name is appended.
void SetAttribute(Forest& forest, FuzzInput& in) {
    enXml* element = forest.Pick(in);
    const std::u16string name = Name(in);
    const std::u16string text = in.Text(20);
    const std::vector<enXmlAttribute> before = element->attributes;
    const enXmlAttribute* found = element->FindAttribute(name);
    // Kept as an index because appending can reallocate the vector and leave `found` dangling. An
    // index equal to the old size means that no attribute matched. With a=1, b=2, setting B to x
    // gives a=1, b=x, while setting v adds a third entry.
    const std::size_t index = found ? static_cast<std::size_t>(found - element->attributes.data()) : before.size();
    element->SetAttribute(name, text);
    std::vector<enXmlAttribute> expected = before;
    if (index < expected.size()) expected[index].value = text;
    else expected.push_back({name, text});
    FUZZ_CHECK(element->attributes.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(element->attributes[i].name == expected[i].name &&
                   element->attributes[i].value == expected[i].value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Forest forest;
    for (int step = 0; step < 200 && !in.Empty(); ++step) {
        const uint32_t op = in.Below(8);
        // An empty forest always gets a new element, whatever op was drawn, so the branches below
        // can call Pick. At 40 elements the operations that could add one do nothing, which keeps
        // the bound that Children relies on.
        if (forest.Empty() || (op == 0 && forest.Size() < kMaxElements)) {
            auto* element = new enXml;
            element->tagName = Name(in);
            forest.AddElement(element);
        } else if (op == 1) {
            Link(forest, in);
        } else if (op == 2) {
            Unlink(forest, in);
        } else if (op == 3 && forest.Size() < kMaxElements) {
            enXml* parent = forest.Pick(in);
            enXml* child = parent->CreateChild(Name(in));
            FUZZ_CHECK(parent->lastChild == child && child->parent == parent);
            forest.AddElement(child);
        } else if (op == 4 && forest.Size() < kMaxElements) {
            SetAndGet(forest, in);
        } else if (op == 5) {
            GetMissing(forest, in);
        } else if (op == 6) {
            SetAttribute(forest, in);
        } else if (op == 7) {
            // This may remove a whole tree and leave the forest empty; the next step then starts
            // again with a new element.
            forest.Destroy(forest.Pick(in));
        }
        forest.CheckConsistent();
    }
    return 0;
}
