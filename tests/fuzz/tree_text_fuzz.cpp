// The settings tree's text forms: ParseInt and ParseDecimal on any text,
// against the C runtime's strtol and strtod where their grammars agree, the
// number formats read back, and the hexadecimal form of bytes.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "quenlith/quenlith_tree.h"

using quenlith::fuzz::FuzzInput;

namespace {

// The narrow text that ParseDecimal reads: at most 99 units, up to the first
// zero, anything outside ASCII ending the number.
std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (char16_t c : text) {
        if (c == 0 || narrow.size() == 99) break;
        narrow += c < 0x80 ? static_cast<char>(c) : '\x01';
    }
    return narrow;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the text starts with a form on which atof implementations differ
// from C99's strtod: a second sign, hexadecimal, infinity or NaN.
bool HasDisputedForm(const std::string& narrow) {
    std::size_t i = 0;
    while (i < narrow.size() && IsBlank(narrow[i])) ++i;
    if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-')) ++i;
    if (i >= narrow.size()) return false;
    const char c = narrow[i];
    if (c == '+' || c == '-' || c == 'i' || c == 'I' || c == 'n' || c == 'N') return true;
    return c == '0' && i + 1 < narrow.size() && (narrow[i + 1] == 'x' || narrow[i + 1] == 'X');
}

bool SameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void CheckParseInt(const std::u16string& text) {
    const int32_t value = quenlith::ParseInt(text);
    // Up to nine digits nothing can overflow, and _wtoi's grammar is strtol's.
    const std::string narrow = Narrow(text);
    std::size_t i = 0;
    while (i < narrow.size() && IsBlank(narrow[i])) ++i;
    if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i + digits < narrow.size() && narrow[i + digits] >= '0' && narrow[i + digits] <= '9') ++digits;
    if (digits <= 9 && narrow.size() == text.size())
        FUZZ_CHECK(value == static_cast<int32_t>(std::strtol(narrow.c_str(), nullptr, 10)));
}

void CheckParseDecimal(const std::u16string& text) {
    const double value = quenlith::ParseDecimal(text);
    const std::string narrow = Narrow(text);
    if (HasDisputedForm(narrow)) return;
    FUZZ_CHECK(!std::isnan(value));
    errno = 0;
    const double expected = std::strtod(narrow.c_str(), nullptr);
    FUZZ_CHECK(SameDouble(value, expected));
}

// Decoding arbitrary text writes exactly the count it returns, never past
// the capacity; text of hexadecimal digits decodes as strtoul reads them.
void CheckBinaryText(const std::u16string& text, int capacity) {
    enXml element;
    element.SetAttrString(u"Value", text);
    constexpr int kGuard = 16;
    const int room = capacity > 0 ? capacity : 0;
    std::vector<uint8_t> out(static_cast<std::size_t>(room + kGuard), 0xA5);
    const int n = element.GetAttrBinary(u"value", out.data(), capacity);
    const int expected = capacity <= 0 ? 0 : std::min<int>(capacity, static_cast<int>(text.size() / 2));
    FUZZ_CHECK(n == expected);
    for (std::size_t i = static_cast<std::size_t>(n); i < out.size(); ++i) FUZZ_CHECK(out[i] == 0xA5);
    for (int i = 0; i < n; ++i) {
        const char16_t high = text[2 * i], low = text[2 * i + 1];
        auto isHex = [](char16_t c) { return c < 0x80 && std::isxdigit(static_cast<unsigned char>(c)); };
        if (!isHex(high) || !isHex(low)) continue;
        const char pair[3] = {static_cast<char>(high), static_cast<char>(low), 0};
        FUZZ_CHECK(out[i] == std::strtoul(pair, nullptr, 16));
    }
}

// Bytes survive their text form; the text is two upper-case digits a byte.
void CheckBinaryRoundTrip(const std::string& bytes) {
    enXml tree;
    const int count = static_cast<int>(bytes.size());
    tree.SetBinary(u"Blob", bytes.data(), count);
    std::u16string text;
    FUZZ_CHECK(tree.GetString(u"BLOB", text));
    FUZZ_CHECK(text.size() == bytes.size() * 2);
    for (char16_t c : text) FUZZ_CHECK((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    std::vector<uint8_t> back(bytes.size() + 1, 0);
    FUZZ_CHECK(tree.GetBinary(u"blob", back.data(), count + 1) == count);
    FUZZ_CHECK(std::memcmp(back.data(), bytes.data(), bytes.size()) == 0);
}

// Numbers read back as written: integers exactly; a double's six-digit text
// reads back as the nearest double, which prints as the same text; a float
// read back and narrowed prints as the same text again.
void CheckNumberRoundTrips(int32_t i, double d, float f) {
    FUZZ_CHECK(quenlith::ParseInt(quenlith::FormatInt(i)) == i);
    if (std::isfinite(d)) {
        const std::u16string text = quenlith::FormatDouble(d);
        const double back = quenlith::ParseDecimal(text);
        FUZZ_CHECK(quenlith::FormatDouble(back) == text);
        const std::string narrow(text.begin(), text.end());
        FUZZ_CHECK(back == std::strtod(narrow.c_str(), nullptr));
    }
    if (std::isfinite(f)) {
        const std::u16string text = quenlith::FormatFloat(f);
        const float back = static_cast<float>(quenlith::ParseDecimal(text));
        FUZZ_CHECK(quenlith::FormatFloat(back) == text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int32_t i = in.I32();
    const double d = in.Double();
    const float f = in.Float();
    CheckNumberRoundTrips(i, d, f);
    const int capacity = static_cast<int>(in.Below(80)) - 8;
    const std::u16string text = in.Text(200);
    CheckParseInt(text);
    CheckParseDecimal(text);
    CheckBinaryText(text, capacity);
    CheckBinaryRoundTrip(in.Bytes(100));
    return 0;
}
