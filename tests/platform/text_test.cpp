// UTF-8 file text to UTF-16: every character has one spelling; anything
// else reads as U+FFFD, one per byte that cannot start a character.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

using quenlith::platform::FromUtf8;
using quenlith::platform::ToUtf8;

TEST(Text, Utf8DecodesOnlyShortestFormsOfCharacters) {
    struct Case {
        const char* utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC", u"a\u00e9\u20ac"},            // 1, 2 and 3 bytes
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},                     // 4 bytes: a surrogate pair
        {"1\xC0\xB6", u"1\uFFFD\uFFFD"},                         // overlong "6"
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},                 // overlong "/"
        {"\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},       // overlong zero
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                 // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},       // past U+10FFFF
        {"\xE2\x82", u"\uFFFD\uFFFD"},                           // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(FromUtf8(c.utf8), c.expected);
    }
    const std::u16string text = u"Pitch=\u00e9\U0001F3B5\uFFFD";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}
