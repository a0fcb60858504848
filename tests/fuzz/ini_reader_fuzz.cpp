// Our INI layer on arbitrary file bytes: reads of any section and key must
// agree with one another, and a write must replace or add exactly the one
// key (every other line and every other key as it was) and read back.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzz_input.h"
#include "platform/profile.h"
#include "platform/text.h"

using quenlith::fuzz::FuzzInput;
namespace fs = std::filesystem;
namespace platform = quenlith::platform;

namespace {

const char16_t kMissing[] = u"\x01missing";

struct Probe {
    std::u16string section, key;
};

std::u16string Pick(FuzzInput& in, const char16_t* const* words, std::size_t count) {
    const uint32_t choice = in.Below(static_cast<uint32_t>(count + 2));
    if (choice < count) return words[choice];
    const std::u16string text = in.Text(12);
    return text.substr(0, text.find(u'\0'));  // the name the calls see
}

Probe MakeProbe(FuzzInput& in) {
    static const char16_t* const kSections[] = {u"Quenlith", u"quenlith", u"General", u"a b", u"S"};
    static const char16_t* const kKeys[] = {u"Pitch", u"PITCH", u"Adv", u"k", u"x y"};
    Probe p;
    p.section = Pick(in, kSections, 5);
    p.key = Pick(in, kKeys, 5);
    return p;
}

bool NoCaseEqual(const std::u16string& a, const std::u16string& b) { return platform::EqualsNoCase(a, b); }

bool HasUnpairedSurrogateOrZero(const std::u16string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == 0) return true;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

bool HasLineBreak(const std::u16string& s) { return s.find_first_of(u"\r\n") != std::u16string::npos; }
bool HasOuterBlank(const std::u16string& s) {
    return !s.empty() && (s.front() == u' ' || s.front() == u'\t' || s.back() == u' ' || s.back() == u'\t');
}

// Names and a value that the file's line form holds as they are.
bool IsSafeSection(const std::u16string& s) {
    return !s.empty() && !HasLineBreak(s) && !HasOuterBlank(s) && s.find(u']') == std::u16string::npos &&
           !HasUnpairedSurrogateOrZero(s);
}
bool IsSafeKey(const std::u16string& k) {
    return !k.empty() && !HasLineBreak(k) && !HasOuterBlank(k) && k.find(u'=') == std::u16string::npos &&
           k[0] != u';' && k[0] != u'#' && k[0] != u'[' && !HasUnpairedSurrogateOrZero(k);
}
bool IsSafeValue(const std::u16string& v) {
    if (HasLineBreak(v) || HasOuterBlank(v) || HasUnpairedSurrogateOrZero(v) || v.size() > 1000) return false;
    return !(v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front());
}

std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// `after` is `before` with at most one line replaced and at most three
// inserted in one place (a new key, or a blank line, a header and a key).
void CheckOneEdit(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::size_t front = 0;
    while (front < before.size() && front < after.size() && before[front] == after[front]) ++front;
    std::size_t back = 0;
    while (back < before.size() - front && back < after.size() - front &&
           before[before.size() - 1 - back] == after[after.size() - 1 - back])
        ++back;
    FUZZ_CHECK(before.size() - front - back <= 1);
    FUZZ_CHECK(after.size() - front - back <= 3);
}

struct Reading {
    std::u16string text;
    int intA, intB;
};

Reading Read(const std::u16string& file, const Probe& p) {
    Reading r;
    r.text = platform::ProfileReadString(file.c_str(), p.section.c_str(), p.key.c_str(), kMissing, 2048);
    r.intA = platform::ProfileReadInt(file.c_str(), p.section.c_str(), p.key.c_str(), 12345);
    r.intB = platform::ProfileReadInt(file.c_str(), p.section.c_str(), p.key.c_str(), -6789);
    return r;
}

bool operator==(const Reading& a, const Reading& b) {
    return a.text == b.text && a.intA == b.intA && a.intB == b.intB;
}

// A missing or empty key reads as the default; a present one as its own
// number, whatever the default, as strtol reads it where nothing overflows.
void CheckReading(const Reading& r) {
    if (r.text == kMissing || r.text.empty()) {
        FUZZ_CHECK(r.intA == 12345 && r.intB == -6789);
        return;
    }
    FUZZ_CHECK(r.intA == r.intB);
    std::string narrow;
    for (char16_t c : r.text) narrow += c < 0x80 && c != 0 ? static_cast<char>(c) : '\x01';
    if (std::isspace(static_cast<unsigned char>(narrow[0]))) return;  // blanks beyond the trimmed ones: no rule
    std::size_t i = narrow[0] == '+' || narrow[0] == '-' ? 1 : 0, digits = 0;
    while (i + digits < narrow.size() && narrow[i + digits] >= '0' && narrow[i + digits] <= '9') ++digits;
    if (digits <= 9) FUZZ_CHECK(r.intA == static_cast<int>(std::strtol(narrow.c_str(), nullptr, 10)));
}

// The file every run writes, in a folder of the process's own that goes
// when the process ends.
class ScratchFile {
public:
    ScratchFile() : folder_(fs::temp_directory_path() / ("quenlith-fuzz-ini-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
    }
    ~ScratchFile() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path Path() const { return folder_ / "preset.ini"; }

private:
    fs::path folder_;
};

fs::path FilePath() {
    static const ScratchFile file;
    return file.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Probe probes[3] = {MakeProbe(in), MakeProbe(in), MakeProbe(in)};
    const std::size_t capacity = in.Below(4) == 0 ? 1024 + in.Below(8) : in.Below(40);
    const unsigned target = in.Below(3);
    const std::u16string value = in.Text(40);
    const std::string structBytes = in.Bytes(24);
    const std::string fileBytes = in.Rest();

    const fs::path path = FilePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(fileBytes.data(), static_cast<std::streamsize>(fileBytes.size()));
    }
    const std::u16string file = path.u16string();

    Reading before[3];
    for (int i = 0; i < 3; ++i) {
        const Probe& p = probes[i];
        before[i] = Read(file, p);
        CheckReading(before[i]);
        const std::u16string cut =
            platform::ProfileReadString(file.c_str(), p.section.c_str(), p.key.c_str(), kMissing, capacity);
        FUZZ_CHECK(cut == (capacity == 0 ? std::u16string() : before[i].text.substr(0, capacity - 1)));
        uint8_t bytes[8];
        std::memset(bytes, 0xA5, sizeof bytes);
        if (!platform::ProfileReadStruct(file.c_str(), p.section.c_str(), p.key.c_str(), bytes, 4))
            for (uint8_t b : bytes) FUZZ_CHECK(b == 0xA5);
        else
            FUZZ_CHECK(before[i].text.size() == 10 && bytes[4] == 0xA5);
    }

    const Probe& p = probes[target];
    // A write drops the file's byte-order mark, which is harmless unless a
    // second one follows (that becomes the mark, read as no text at all).
    const bool twoMarks = fileBytes.rfind("\xEF\xBB\xBF\xEF\xBB\xBF", 0) == 0;
    const bool safe = IsSafeSection(p.section) && IsSafeKey(p.key) && IsSafeValue(value) && !twoMarks;
    const std::vector<std::string> linesBefore = Lines(path);
    const bool written = platform::ProfileWriteString(file.c_str(), p.section.c_str(), p.key.c_str(), value.c_str());
    if (!safe) return 0;
    FUZZ_CHECK(written);
    CheckOneEdit(linesBefore, Lines(path));
    FUZZ_CHECK(Read(file, p).text == value);
    for (int i = 0; i < 3; ++i) {
        const Probe& other = probes[i];
        if (NoCaseEqual(other.section, p.section) && NoCaseEqual(other.key, p.key)) continue;
        FUZZ_CHECK(Read(file, other) == before[i]);
    }

    // The structure form reads back only at its own size.
    FUZZ_CHECK(platform::ProfileWriteStruct(file.c_str(), p.section.c_str(), p.key.c_str(), structBytes.data(),
                                            structBytes.size()));
    std::vector<uint8_t> back(structBytes.size() + 1, 0xA5);
    FUZZ_CHECK(platform::ProfileReadStruct(file.c_str(), p.section.c_str(), p.key.c_str(), back.data(),
                                           structBytes.size()));
    FUZZ_CHECK(std::memcmp(back.data(), structBytes.data(), structBytes.size()) == 0);
    FUZZ_CHECK(back[structBytes.size()] == 0xA5);
    FUZZ_CHECK(!platform::ProfileReadStruct(file.c_str(), p.section.c_str(), p.key.c_str(), back.data(),
                                            structBytes.size() + 1));
    return 0;
}
