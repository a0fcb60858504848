#pragma once
// UTF-16 <-> UTF-8 conversion and small helpers for UTF-16 text.

#include <string>
#include <string_view>

namespace quenlith::platform {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Case-insensitive comparison as the C runtime's _wcsicmp does it for the
// characters the module's names use (ASCII letters fold; others compare as is).
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

std::u16string ToU16(std::string_view ascii);

}  // namespace quenlith::platform
