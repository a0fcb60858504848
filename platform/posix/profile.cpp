// Private-profile files on POSIX: the behaviour of the Windows functions that
// presets rely on, on UTF-8 text with CRLF line ends.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"

namespace quenlith::platform {
namespace {


std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Plain reads rather than a file stream: a stream turns running out of
// memory into a file that seems missing or empty, and the caller would go on
// with defaults instead of failing.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return false;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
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
    return true;
}

// Section name when the line is a section header.
std::optional<std::string> SectionName(const std::string& line) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return std::nullopt;
    const auto close = t.find(']');
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

bool IsComment(const std::string& line) {
    const std::string t = Trim(line);
    return !t.empty() && (t[0] == ';' || t[0] == '#');
}

// Key and raw value when the line is a key line.
bool SplitKeyLine(const std::string& line, std::string& key, std::string& value) {
    if (IsComment(line) || SectionName(line)) return false;
    const auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

bool SameName(const std::string& a, const std::u16string& b) { return EqualsNoCase(FromUtf8(a), b); }

struct Location {
    std::optional<std::size_t> section;  // index of the header line
    std::size_t sectionEnd = 0;          // one past the section's last line
    std::optional<std::size_t> key;      // index of the key line
};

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

std::string UnquoteValue(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

bool WriteFileAtomically(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    else fchmod(fd, 0644);
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = std::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

std::optional<std::string> LookUp(const char16_t* file, const char16_t* section, const char16_t* key) {
    if (!file || !section || !key) return std::nullopt;
    std::vector<std::string> lines;
    if (!ReadLines(ToUtf8(file), lines)) return std::nullopt;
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
    std::size_t i = 0;
    while (i < value->size() && ((*value)[i] == ' ' || (*value)[i] == '\t')) ++i;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) negative = (*value)[i++] == '-';
    uint32_t result = 0;  // wraps on overflow like the Windows parser
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i)
        result = result * 10u + static_cast<uint32_t>((*value)[i] - '0');
    if (negative) result = 0u - result;
    return static_cast<int>(result);
}

std::u16string ProfileReadString(const char16_t* file, const char16_t* section,
                                 const char16_t* key, const char16_t* defaultValue,
                                 std::size_t capacity) {
    if (capacity == 0) return std::u16string();
    const auto value = LookUp(file, section, key);
    std::u16string text = value ? FromUtf8(*value) : std::u16string(defaultValue ? defaultValue : u"");
    if (text.size() > capacity - 1) text.resize(capacity - 1);
    return text;
}

bool ProfileWriteString(const char16_t* file, const char16_t* section, const char16_t* key,
                        const char16_t* value) {
    if (!file || !section) return false;
    const std::string path = ToUtf8(file);
    std::vector<std::string> lines;
    ReadLines(path, lines);  // a missing file starts empty
    const std::u16string keyText = key ? std::u16string(key) : std::u16string();
    const Location loc = Find(lines, section, key ? &keyText : nullptr);

    if (!key) {  // a null key removes the whole section
        if (!loc.section) return true;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*loc.section),
                    lines.begin() + static_cast<std::ptrdiff_t>(loc.sectionEnd));
        return WriteFileAtomically(path, lines);
    }
    if (loc.key) {
        if (!value) {  // a null value removes the key
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*loc.key));
        } else {
            std::string name, old;
            SplitKeyLine(lines[*loc.key], name, old);
            lines[*loc.key] = name + "=" + ToUtf8(value);
        }
        return WriteFileAtomically(path, lines);
    }
    if (!value) return true;
    const std::string newLine = ToUtf8(keyText) + "=" + ToUtf8(value);
    if (loc.section) {
        // Behind the section's last non-blank line, before any blank lines.
        std::size_t at = loc.sectionEnd;
        while (at > *loc.section + 1 && Trim(lines[at - 1]).empty()) --at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), newLine);
    } else {
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back(std::string());
        lines.push_back("[" + ToUtf8(section) + "]");
        lines.push_back(newLine);
    }
    return WriteFileAtomically(path, lines);
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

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
    if (!value || value->size() % 2 != 0 || value->size() < 2 || (value->size() - 2) / 2 != size)
        return false;
    std::vector<unsigned char> bytes(size + 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        const int high = HexValue((*value)[2 * i]);
        const int low = HexValue((*value)[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
        if (i < size) sum += bytes[i];
    }
    if (bytes[size] != (sum & 0xFF)) return false;
    if (size > 0) std::memcpy(data, bytes.data(), size);
    return true;
}

}  // namespace quenlith::platform
