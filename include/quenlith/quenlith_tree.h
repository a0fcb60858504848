/*
 * Quenlith settings tree: the element classes that a host and the module
 * share in memory (C++17).
 *
 * The host keeps its settings as a tree of `enXml` elements. It hands the
 * module the element that belongs to the effect (InitializeXml,
 * SavePresetXml in quenlith_host.h). Below that element every setting is one
 * child element: the child's tagName is the key, its attribute "Value" holds
 * the value as text (see the text forms below).
 *
 * Both sides compile this header, so both use one layout of the classes. All
 * member functions are inline: every binary that includes the header (the
 * host, the module) gets its own copy and allocates with its own operator
 * new. An element is destroyed through the virtual destructor, whose copy
 * (and matching operator delete) comes from the vtable of the binary that
 * constructed the element. So the host may destroy a tree that holds
 * elements the module created, and the module's delete frees them.
 * Consequence for hosts: destroy (or detach) every element the module
 * created before unloading the module, since their vtable lives there. Host
 * and module must be built against the same C++ standard library
 * (std::vector and std::u16string are part of the layout).
 *
 * Building a tree on the host side:
 *
 *     enXml effect;                       // or new enXml, owned by the host
 *     effect.tagName = u"Quenlith";
 *     effect.SetInt(u"Pitch", -20);       // optional: settings the host already has
 *     CSettings* s = nullptr;
 *     InitializeXml(&effect, &s);         // missing keys keep their defaults
 *     ...
 *     SavePresetXml(&effect, s);          // adds or updates Pitch, Timbre, Adv,
 *                                         // PitchOn, TimbreOn children
 *     Free(s);
 *     // effect's destructor frees its children, module-made ones included
 *
 * Text forms of values:
 *     int     decimal digits, "-" for negative values ("-5"; an unsigned
 *             4294967295 passed as its 32 bits is "-1"); read like _wtoi:
 *             leading white space, optional sign, digits up to the first other
 *             character, no digits give 0 (too many digits wrap modulo 2^32)
 *     float   the C "%g" conversion of the value widened to double ("0.5")
 *     double  the C "%g" conversion ("3.14159": six significant digits)
 *             Both are written and read in the classic "C" form whatever
 *             locale the process has set; reading is ParseDecimal, which
 *             follows atof's decimal grammar (no hexadecimal, "inf" or "nan")
 *     string  the text itself
 *     bytes   two upper-case hexadecimal digits per byte ("0AFF")
 *
 * Names (tag names, attribute names) match without regard to the case of
 * ASCII letters; lookups take the first match. No lock: keep every other
 * user of the tree out while an operation runs.
 */
#ifndef QUENLITH_TREE_H
#define QUENLITH_TREE_H

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quenlith {

// Case-insensitive comparison of names, as _wcsicmp does it in the "C"
// locale: ASCII letters fold, every other character compares as it is.
inline bool NamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

inline std::u16string FormatInt(int32_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The text that "%g" gives in the "C" locale: six significant digits,
// exponent form below 1e-4 and from 1e6, trailing zeros dropped.
inline std::u16string FormatDouble(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::general, 6);
    return std::u16string(buffer, result.ptr);
}

inline std::u16string FormatFloat(float value) { return FormatDouble(static_cast<double>(value)); }

// As _wtoi reads: leading white space, an optional sign, decimal digits up to
// the first other character. No digits give 0; overlong numbers wrap.
inline int32_t ParseInt(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    uint32_t magnitude = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        magnitude = magnitude * 10u + static_cast<uint32_t>(text[i] - u'0');
    if (negative) magnitude = 0u - magnitude;
    return static_cast<int32_t>(magnitude);
}

namespace tree_detail {

// Whether an out-of-range number (digits with an optional point and
// exponent, no sign) is too large rather than too small.
inline bool IsOverflow(const char* begin, const char* end) {
    long leadingDigits = 0, zerosAfterPoint = 0, exponent = 0;
    bool seenNonZero = false, afterPoint = false;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (c == '.') {
            afterPoint = true;
        } else if (c == 'e' || c == 'E') {
            ++p;
            bool negative = false;
            if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
            for (; p < end && *p >= '0' && *p <= '9'; ++p)
                if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
            if (negative) exponent = -exponent;
            break;
        } else if (!seenNonZero && c == '0') {
            if (afterPoint) ++zerosAfterPoint;
        } else {
            seenNonZero = true;
            if (!afterPoint) ++leadingDigits;
        }
    }
    const long magnitude = (leadingDigits > 0 ? leadingDigits : -zerosAfterPoint) + exponent;
    return magnitude > 0;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace tree_detail

// Decimal text to a number as atof does in the "C" locale: optional leading
// white space, at most one sign, digits with at most one ".", then an
// optional exponent ("e" or "E", an optional sign, digits). Parsing stops at
// the first character that does not fit that form; text without a digit
// before the exponent gives 0.0, and so do "inf", "nan" and hexadecimal
// forms ("0x10" reads as 0). Only the first 99 characters are read;
// characters outside ASCII end the number. Out-of-range values give
// +-HUGE_VAL or 0.
inline double ParseDecimal(std::u16string_view text) {
    using tree_detail::IsDigit;
    constexpr std::size_t kMaxCharacters = 99;
    char narrow[kMaxCharacters + 1] = {};
    std::size_t length = 0;
    for (; length < text.size() && length < kMaxCharacters; ++length) {
        const char16_t c = text[length];
        if (c == 0) break;
        narrow[length] = c < 0x80 ? static_cast<char>(c) : '\x01';
    }
    const char* p = narrow;
    const char* const end = narrow + length;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';

    // The longest prefix of the form digits [. digits] [e [sign] digits].
    const char* const start = p;
    bool anyDigit = false;
    for (; p < end && IsDigit(*p); ++p) anyDigit = true;
    if (p < end && *p == '.')
        for (++p; p < end && IsDigit(*p); ++p) anyDigit = true;
    if (!anyDigit) return 0.0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < end && (*q == '-' || *q == '+')) ++q;
        if (q < end && IsDigit(*q)) {
            while (q < end && IsDigit(*q)) ++q;
            p = q;
        }
    }

    double value = 0.0;
    const auto result = std::from_chars(start, p, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = tree_detail::IsOverflow(start, p) ? HUGE_VAL : 0.0;
    else if (result.ec != std::errc()) value = 0.0;
    return negative ? -value : value;
}

}  // namespace quenlith

// Links of a node in the tree. A node owns its children: destroying a node
// destroys its whole subtree, each child through its virtual destructor.
class coTree {
public:
    coTree() = default;
    coTree(const coTree&) = delete;
    coTree& operator=(const coTree&) = delete;

    // Unlinks the node from its parent, then destroys every child.
    virtual ~coTree() {
        if (parent != nullptr) parent->RemoveChild(this);
        coTree* child = firstChild;
        while (child != nullptr) {
            coTree* next = child->nextSibling;
            delete child;  // unlinks itself from this node's list
            child = next;
        }
    }

    coTree* FirstChild() const { return firstChild; }
    coTree* NextSibling() const { return nextSibling; }

    // Links `node` into this node's child list behind `insertAfter`, or at
    // the end when `insertAfter` is null or not a child. The node leaves its
    // old parent's list first. A null node, this node itself or one of its
    // ancestors (which would make a cycle) is not linked.
    void AddChild(coTree* node, coTree* insertAfter) {
        if (node == nullptr) return;
        for (const coTree* up = this; up != nullptr; up = up->parent)
            if (up == node) return;
        if (node->parent != nullptr) node->parent->RemoveChild(node);
        node->parent = this;
        node->nextSibling = nullptr;
        if (firstChild == nullptr) {
            firstChild = lastChild = node;
            return;
        }
        coTree* at = nullptr;
        if (insertAfter != nullptr)
            for (coTree* c = firstChild; c != nullptr; c = c->nextSibling)
                if (c == insertAfter) {
                    at = c;
                    break;
                }
        if (at == nullptr) {
            lastChild->nextSibling = node;
            lastChild = node;
            return;
        }
        node->nextSibling = at->nextSibling;
        at->nextSibling = node;
        if (lastChild == at) lastChild = node;
    }

    // Unlinks `node` when it is in this node's child list; otherwise nothing.
    void RemoveChild(coTree* node) {
        if (node == nullptr) return;
        coTree* previous = nullptr;
        coTree* c = firstChild;
        while (c != nullptr && c != node) {
            previous = c;
            c = c->nextSibling;
        }
        if (c == nullptr) return;
        if (previous != nullptr) previous->nextSibling = node->nextSibling;
        else firstChild = node->nextSibling;
        if (lastChild == node) lastChild = previous;
        node->nextSibling = nullptr;
        node->parent = nullptr;
    }

    coTree* firstChild = nullptr;
    coTree* nextSibling = nullptr;
    coTree* parent = nullptr;
    coTree* lastChild = nullptr;
};

// One attribute of an element: its name, then its value text.
struct enXmlAttribute {
    std::u16string name;
    std::u16string value;
};

// An element: tag name and attributes in insertion order. Every node below
// an element handed to the module is an enXml.
class enXml : public coTree {
public:
    enXml() = default;
    ~enXml() override = default;

    // --- attributes of this element ---------------------------------------

    // The first attribute with that name, or null.
    enXmlAttribute* FindAttribute(std::u16string_view name) {
        for (enXmlAttribute& a : attributes)
            if (quenlith::NamesEqual(a.name, name)) return &a;
        return nullptr;
    }
    const enXmlAttribute* FindAttribute(std::u16string_view name) const {
        return const_cast<enXml*>(this)->FindAttribute(name);
    }

    // Replaces the first match's text (its name keeps its letter case) or
    // appends a new attribute. The reference is valid until the next append.
    enXmlAttribute& SetAttribute(std::u16string_view name, std::u16string_view text) {
        if (enXmlAttribute* found = FindAttribute(name)) {
            found->value.assign(text.data(), text.size());
            return *found;
        }
        attributes.push_back({std::u16string(name), std::u16string(text)});
        return attributes.back();
    }

    bool GetAttrString(std::u16string_view name, std::u16string& out) const {
        const enXmlAttribute* a = FindAttribute(name);
        if (a == nullptr) return false;
        out = a->value;
        return true;
    }
    bool GetAttrInt(std::u16string_view name, int32_t& out) const {
        const enXmlAttribute* a = FindAttribute(name);
        if (a == nullptr) return false;
        out = quenlith::ParseInt(a->value);
        return true;
    }
    bool GetAttrFloat(std::u16string_view name, float& out) const {
        const enXmlAttribute* a = FindAttribute(name);
        if (a == nullptr) return false;
        out = static_cast<float>(quenlith::ParseDecimal(a->value));
        return true;
    }
    bool GetAttrDouble(std::u16string_view name, double& out) const {
        const enXmlAttribute* a = FindAttribute(name);
        if (a == nullptr) return false;
        out = quenlith::ParseDecimal(a->value);
        return true;
    }

    // Decodes the hexadecimal text into at most `capacity` bytes and returns
    // how many it wrote (0 when the attribute is missing or capacity < 1). An
    // odd last character is ignored; lower-case digits read as upper-case.
    int GetAttrBinary(std::u16string_view name, void* out, int capacity) const {
        const enXmlAttribute* a = FindAttribute(name);
        if (a == nullptr || capacity <= 0) return 0;
        int count = static_cast<int>(a->value.size() / 2 > 0x7FFFFFFFu ? 0x7FFFFFFF : a->value.size() / 2);
        if (count >= capacity) count = capacity;
        auto* bytes = static_cast<uint8_t*>(out);
        for (int i = 0; i < count; ++i)
            bytes[i] = static_cast<uint8_t>(16 * Nibble(a->value[2 * i]) + Nibble(a->value[2 * i + 1]));
        return count;
    }

    void SetAttrString(std::u16string_view name, std::u16string_view text) { SetAttribute(name, text); }
    void SetAttrInt(std::u16string_view name, int32_t value) { SetAttribute(name, quenlith::FormatInt(value)); }
    void SetAttrFloat(std::u16string_view name, float value) { SetAttribute(name, quenlith::FormatFloat(value)); }
    void SetAttrDouble(std::u16string_view name, double value) { SetAttribute(name, quenlith::FormatDouble(value)); }
    // A count of 0 or less stores the empty text.
    void SetAttrBinary(std::u16string_view name, const void* bytes, int count) {
        std::u16string text;
        if (count > 0) {
            text.resize(2 * static_cast<std::size_t>(count));
            const auto* b = static_cast<const uint8_t*>(bytes);
            for (int i = 0; i < count; ++i) {
                text[2 * i] = HexDigit(b[i] >> 4);
                text[2 * i + 1] = HexDigit(b[i] & 0x0F);
            }
        }
        SetAttribute(name, text);
    }

    // --- keyed values: child `key`, its attribute "Value" -----------------

    // The first child whose tagName matches, or null.
    enXml* FindChild(std::u16string_view key) const {
        for (coTree* c = firstChild; c != nullptr; c = c->nextSibling) {
            auto* element = static_cast<enXml*>(c);
            if (quenlith::NamesEqual(element->tagName, key)) return element;
        }
        return nullptr;
    }

    // A new element named `key`, linked as the last child and owned by this
    // element from then on.
    enXml* CreateChild(std::u16string_view key) {
        auto* child = new enXml;
        try {
            child->tagName.assign(key.data(), key.size());
        } catch (...) {
            delete child;
            throw;
        }
        AddChild(child, nullptr);
        return child;
    }

    // Getters return false and leave the output untouched when the child or
    // its "Value" is missing.
    bool GetString(std::u16string_view key, std::u16string& out) const {
        const enXml* c = FindChild(key);
        return c != nullptr && c->GetAttrString(kValue, out);
    }
    bool GetInt(std::u16string_view key, int32_t& out) const {
        const enXml* c = FindChild(key);
        return c != nullptr && c->GetAttrInt(kValue, out);
    }
    bool GetFloat(std::u16string_view key, float& out) const {
        const enXml* c = FindChild(key);
        return c != nullptr && c->GetAttrFloat(kValue, out);
    }
    bool GetDouble(std::u16string_view key, double& out) const {
        const enXml* c = FindChild(key);
        return c != nullptr && c->GetAttrDouble(kValue, out);
    }
    int GetBinary(std::u16string_view key, void* out, int capacity) const {
        const enXml* c = FindChild(key);
        return c != nullptr ? c->GetAttrBinary(kValue, out, capacity) : 0;
    }

    // Setters update the first matching child, or append a new one; nothing
    // is removed or reordered.
    void SetString(std::u16string_view key, const std::u16string& text) { Child(key)->SetAttrString(kValue, text); }
    void SetInt(std::u16string_view key, int32_t value) { Child(key)->SetAttrInt(kValue, value); }
    void SetFloat(std::u16string_view key, float value) { Child(key)->SetAttrFloat(kValue, value); }
    void SetDouble(std::u16string_view key, double value) { Child(key)->SetAttrDouble(kValue, value); }
    void SetBinary(std::u16string_view key, const void* bytes, int count) {
        Child(key)->SetAttrBinary(kValue, bytes, count);
    }

    std::vector<enXmlAttribute> attributes;
    std::u16string tagName;
    uint32_t reserved = 0;

private:
    static constexpr std::u16string_view kValue = u"Value";

    enXml* Child(std::u16string_view key) {
        enXml* c = FindChild(key);
        return c != nullptr ? c : CreateChild(key);
    }
    static int Nibble(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        return (c - 0x37) & 0x0F;
    }
    static char16_t HexDigit(int n) {
        return static_cast<char16_t>(n < 10 ? u'0' + n : u'A' + (n - 10));
    }
};

#endif /* QUENLITH_TREE_H */
