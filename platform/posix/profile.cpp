// Private-profile files on POSIX: the behaviour of the Windows functions that
// presets rely on, on UTF-8 text with CRLF line ends. Every write replaces
// the file whole (FileReplacement).
#include "platform/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/file_replacement.h"
#include "platform/text.h"

namespace quenlith::platform {
namespace {


// Strips spaces and tabs only; a blank line comes back empty, which callers use as their test for
// blank.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The whole file, or false with errno. Plain reads rather than a file
// stream: a stream turns running out of memory into a file that seems missing
// or empty, and the caller would go on with defaults instead of failing.
bool ReadText(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, and the caller needs the read's own error.
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Drops a leading UTF-8 byte order mark, which would otherwise hide a header on the first line. A
// final line end adds no empty line: "a\r\nb" and "a\r\nb\r\n" both give two lines.
std::vector<std::string> SplitLines(std::string text) {
    std::vector<std::string> lines;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Section name when the line is a section header.
std::optional<std::string> SectionName(const std::string& line) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return std::nullopt;
    const auto close = t.find(']');
    // Text behind the bracket is ignored, and without a closing bracket the rest of the line is
    // the name: "[Main] x" and "[Main" both give "Main".
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

bool IsComment(const std::string& line) {
    const std::string t = Trim(line);
    return !t.empty() && (t[0] == ';' || t[0] == '#');
}

// Key and raw value when the line is a key line.
bool SplitKeyLine(const std::string& line, std::string& key, std::string& value) {
    // Headers are ruled out before the search for '=', so "[a=b]" starts a section and is never a
    // key.
    if (IsComment(line) || SectionName(line)) return false;
    // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
    const auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

bool SameName(const std::string& a, const std::u16string& b) { return EqualsNoCase(FromUtf8(a), b); }

// Indices into the line vector, good only until lines are inserted or erased. Without a section
// the other two fields keep their defaults.
struct Location {
    std::optional<std::size_t> section;  // index of the header line
    std::size_t sectionEnd = 0;          // one past the section's last line
    std::optional<std::size_t> key;      // index of the key line
};

// Takes the first section of that name and the first matching key in it; later duplicates are not
// looked at. For "[A]", "x=1", "", "[B]", looking up A and x gives section 0, sectionEnd 3 and key
// 1. A null key finds the section alone.
Location Find(const std::vector<std::string>& lines, const std::u16string& section,
              const std::u16string* key) {
    Location loc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(lines[i]);
        if (!name) continue;
        if (!loc.section && SameName(*name, section)) {
            loc.section = i;
            loc.sectionEnd = lines.size();
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                if (SectionName(lines[j])) {
                    loc.sectionEnd = j;
                    break;
                }
                std::string k, v;
                if (key && !loc.key && SplitKeyLine(lines[j], k, v) && SameName(k, *key)) loc.key = j;
            }
            break;
        }
    }
    return loc;
}

// Removes one pair of equal quotes; a lone quote or an unequal pair stays as it is.
std::string UnquoteValue(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// One write of WritePrivateProfileStringW applied to the lines: a null key
// removes the section, a null value the key. Returns whether anything
// changed.
bool ApplyWrite(std::vector<std::string>& lines, const std::u16string& section, const char16_t* key,
                const char16_t* value) {
    const std::u16string keyText = key ? std::u16string(key) : std::u16string();
    const Location loc = Find(lines, section, key ? &keyText : nullptr);
    if (!key) {
        if (!loc.section) return false;
        // Everything up to the next header goes, comments and blank lines included.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*loc.section),
                    lines.begin() + static_cast<std::ptrdiff_t>(loc.sectionEnd));
        return true;
    }
    if (loc.key) {
        if (!value) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*loc.key));
        } else {
            std::string name, old;
            // Keeps the key as the file spells it: writing "KEY" over "Key = 1" gives "Key=" and
            // the new value. This counts as a change even when the value is the same.
            SplitKeyLine(lines[*loc.key], name, old);
            lines[*loc.key] = name + "=" + ToUtf8(value);
        }
        return true;
    }
    if (!value) return false;
    const std::string newLine = ToUtf8(keyText) + "=" + ToUtf8(value);
    if (loc.section) {
        // Behind the section's last non-blank line, before any blank lines.
        std::size_t at = loc.sectionEnd;
        while (at > *loc.section + 1 && Trim(lines[at - 1]).empty()) --at;
        // With the header at 0, a key at 1, a blank line at 2 and sectionEnd 3, the new line goes
        // in at 2, so the blank still separates the sections. In a section without keys it lands
        // right behind the header.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), newLine);
    } else {
        // Sets the new section off with a blank line, unless the file is empty or already ends in
        // one.
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back(std::string());
        lines.push_back("[" + ToUtf8(section) + "]");
        lines.push_back(newLine);
    }
    return true;
}

// Applies the writes to the file as one replacement of it. A regular file
// that cannot be read is not written over (its other sections would be
// lost); a device or a FIFO just gets the new text.
bool UpdateFile(const char16_t* file, const char16_t* section, const ProfileEntry* entries, std::size_t count) {
    if (!file || !section) {
        errno = EINVAL;
        return false;
    }
    // Its destructor discards the temporary file on every return below that comes before a
    // successful Commit, so those paths need no clean-up.
    FileReplacement out;
    if (!out.Begin(ToUtf8(file))) return false;
    std::vector<std::string> lines;
    // Begin must have run first: it sets Replaces and resolves the links, so the text is read from
    // the very file that will be replaced.
    if (out.Replaces()) {
        std::string text;
        if (!ReadText(out.Target(), text)) return false;
        lines = SplitLines(std::move(text));
    }
    bool changed = false;
    // The entries apply in order, each seeing the lines the earlier ones left: a null key followed
    // by real keys empties the section and fills it anew.
    for (std::size_t i = 0; i < count; ++i) changed |= ApplyWrite(lines, section, entries[i].key, entries[i].value);
    // Deleting something that is not there succeeds without touching the file.
    if (!changed) return true;
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return WriteAll(out.Descriptor(), text.data(), text.size()) && out.Commit();
}

// Null arguments, an unreadable file and a missing key all give nullopt, while a key with no value
// gives an empty string. ProfileReadString keeps that difference; ProfileReadInt does not.
std::optional<std::string> LookUp(const char16_t* file, const char16_t* section, const char16_t* key) {
    if (!file || !section || !key) return std::nullopt;
    std::string text;
    if (!ReadText(ToUtf8(file), text)) return std::nullopt;
    const std::vector<std::string> lines = SplitLines(std::move(text));
    const std::u16string k(key);
    const Location loc = Find(lines, section, &k);
    if (!loc.key) return std::nullopt;
    std::string name, value;
    SplitKeyLine(lines[*loc.key], name, value);
    return UnquoteValue(value);
}

}  // namespace

int ProfileReadInt(const char16_t* file, const char16_t* section, const char16_t* key,
                   int defaultValue) {
    const auto value = LookUp(file, section, key);
    if (!value || value->empty()) return defaultValue;
    // The value was trimmed before its quotes came off, so blanks can still lead it, as in "\"
    // 5\"".
    std::size_t i = 0;
    while (i < value->size() && ((*value)[i] == ' ' || (*value)[i] == '\t')) ++i;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) negative = (*value)[i++] == '-';
    uint32_t result = 0;  // wraps on overflow like the Windows parser
    // Stops at the first character that is no digit: "12abc" gives 12, and "abc" gives 0, not the
    // default.
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i)
        result = result * 10u + static_cast<uint32_t>((*value)[i] - '0');
    // Negating while unsigned wraps without undefined behaviour: "-1" becomes 4294967295, which
    // the cast turns into -1.
    if (negative) result = 0u - result;
    return static_cast<int>(result);
}

std::u16string ProfileReadString(const char16_t* file, const char16_t* section,
                                 const char16_t* key, const char16_t* defaultValue,
                                 std::size_t capacity) {
    // Capacity counts the terminator, so at most capacity - 1 units are returned, the default
    // included. Zero must leave here, as the subtraction below would wrap.
    if (capacity == 0) return std::u16string();
    const auto value = LookUp(file, section, key);
    std::u16string text = value ? FromUtf8(*value) : std::u16string(defaultValue ? defaultValue : u"");
    if (text.size() > capacity - 1) text.resize(capacity - 1);
    return text;
}

bool ProfileWriteString(const char16_t* file, const char16_t* section, const char16_t* key,
                        const char16_t* value) {
    const ProfileEntry entry{key, value};
    return UpdateFile(file, section, &entry, 1);
}

// All entries share one rewrite, so a reader of a regular file sees all of them or none.
bool ProfileWriteStrings(const char16_t* file, const char16_t* section, const ProfileEntry* entries,
                         std::size_t count) {
    return UpdateFile(file, section, entries, count);
}

namespace {
// Takes lower case too, though ProfileWriteStruct writes upper case; -1 marks anything else.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

// Stores two hex digits per byte, then the low byte of their sum as a checksum: bytes 12 and FF
// add up to 111 hex and are written as "12FF11". Null data deletes the key.
bool ProfileWriteStruct(const char16_t* file, const char16_t* section, const char16_t* key,
                        const void* data, std::size_t size) {
    if (data == nullptr) return ProfileWriteString(file, section, key, nullptr);
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::u16string text;
    text.reserve(2 * size + 2);
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        sum += bytes[i];
    }
    text += kDigits[(sum >> 4) & 0x0F];
    text += kDigits[sum & 0x0F];
    return ProfileWriteString(file, section, key, text.c_str());
}

bool ProfileReadStruct(const char16_t* file, const char16_t* section, const char16_t* key,
                       void* data, std::size_t size) {
    const auto value = LookUp(file, section, key);
    // The stored length must match exactly: a size of 2 needs six digits. The test for fewer than
    // two comes before the subtraction, which would otherwise wrap.
    if (!value || value->size() % 2 != 0 || value->size() < 2 || (value->size() - 2) / 2 != size)
        return false;
    // One more byte than asked for, to hold the checksum. Decoding here first leaves the caller's
    // data untouched when a later check fails.
    std::vector<unsigned char> bytes(size + 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        const int high = HexValue((*value)[2 * i]);
        const int low = HexValue((*value)[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
        // The last byte is the checksum itself and stays out of the sum.
        if (i < size) sum += bytes[i];
    }
    if (bytes[size] != (sum & 0xFF)) return false;
    if (size > 0) std::memcpy(data, bytes.data(), size);
    return true;
}

}  // namespace quenlith::platform
