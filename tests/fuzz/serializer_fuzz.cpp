// The typed value serializer with arbitrary type strings, names and value
// lists: its readers over an arbitrary settings tree (which they must not
// change), and a write then a read through each store (tree, our registry
// stand-in, our INI files), which must give back every value a word of its
// type paired with and leave every other value alone. Nothing may be written
// outside the folder the stores live in.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzz_input.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "quenlith/quenlith_tree.h"
#include "settings/ValueSerializer.h"

using quenlith::fuzz::FuzzInput;
namespace fs = std::filesystem;

namespace {

// The order is part of WordKind's arithmetic: the values from kFloat on must follow the same
// sequence as the words from FLOAT on in kWords. kKinds is the count, used as the bound when a
// kind is drawn at random, so it has to stay last.
enum Kind { kInteger, kFloat, kDouble, kString, kLss, kKinds };

// One entry of a value list with storage for every kind.
struct Slot {
    // Selects which member Ref, FillValue and IsUntouched work on; the other members stay unused
    // for that slot.
    Kind kind = kInteger;
    int32_t i = 0;
    float f = 0;
    double d = 0;
    std::u16string s;
    LssBlock lss;
    std::string bytes;  // what lss points to when written

    // The reference points into this slot, so a vector of slots gets its final size before the
    // first Ref call and must not grow while the references are in use.
    quenlith::ValueRef Ref() {
        switch (kind) {
            case kInteger: return &i;
            case kFloat: return &f;
            case kDouble: return &d;
            case kString: return &s;
            default: return &lss;
        }
    }
};

// Values a read must not produce unless it read them.
void MarkUntouched(Slot& slot) {
    // Every member is marked whatever the kind. The float and double marks have exact binary
    // forms, so IsUntouched can compare them with ==, and -7 can't be mistaken for the size of a
    // block that was read.
    slot.i = 0x5EEDBEEF;
    slot.f = -77.25f;
    slot.d = -1234.5;
    slot.s = u"untouched";
    slot.lss.size = -7;
    slot.lss.data = nullptr;
}

// Looks only at the member for the slot's own kind, the one Ref handed out.
bool IsUntouched(const Slot& slot) {
    switch (slot.kind) {
        case kInteger: return slot.i == 0x5EEDBEEF;
        case kFloat: return slot.f == -77.25f;
        case kDouble: return slot.d == -1234.5;
        case kString: return slot.s == u"untouched";
        default: return slot.lss.size == -7 && slot.lss.data == nullptr;
    }
}

// Frees a block that a read allocated with new[], which the caller then owns. Use it on read slots
// only: in a written slot lss.data points into bytes. Call it once per slot, because size stays as
// it was while data becomes null, which the second check rejects for a non-empty block.
void ReleaseBlock(Slot& slot) {
    if (slot.kind == kLss && slot.lss.size != -7) {
        FUZZ_CHECK(slot.lss.size >= 0);
        FUZZ_CHECK(slot.lss.size == 0 || slot.lss.data != nullptr);
        delete[] slot.lss.data;
        slot.lss.data = nullptr;
    }
}

// The first seven words are known types and the last two, LONG and the empty word, are not.
// Callers rely on that split through the bounds 7, 9 and 7 + Below(2), so a new word means
// changing those too.
const char16_t* const kWords[] = {u"UINT", u"DWORD", u"INT", u"FLOAT", u"DOUBLE", u"STRING", u"LSS", u"LONG", u""};
Kind WordKind(std::u16string_view word, bool& known) {
    known = true;
    // Words 0 to 2 all mean an integer; later ones map by w - 2, so DOUBLE at index 4 gives 2,
    // which is kDouble. The words arrive in mixed case, so the comparison has to ignore case.
    for (int w = 0; w < 7; ++w)
        if (quenlith::NamesEqual(word, kWords[w])) return w < 3 ? kInteger : static_cast<Kind>(w - 2);
    known = false;
    // Only a placeholder; callers must look at known before they use the kind.
    return kInteger;
}

// Adding 32 lowers a letter only if it is an ASCII capital, so the word must consist of those. Bit
// i % 8 of the mask decides for character i: mask 0x05 turns UINT into uInT.
std::u16string RandomCase(std::u16string word, FuzzInput& in) {
    const uint8_t mask = in.Byte();
    for (std::size_t i = 0; i < word.size(); ++i)
        if (mask >> (i % 8) & 1) word[i] = static_cast<char16_t>(word[i] + 32);
    return word;
}

// Gives 1 to maxLength characters, never an empty name. The alphabet has no dot, slash, backslash
// or '#', so such a name can't leave its folder, look like a temporary file or imitate the
// numbered suffix that RoundTrip adds.
std::u16string SafeName(FuzzInput& in, std::size_t maxLength) {
    static const char16_t kChars[] = u"abcXYZ019_";
    std::u16string name;
    const std::size_t length = 1 + in.Below(static_cast<uint32_t>(maxLength));
    for (std::size_t i = 0; i < length; ++i) name += kChars[in.Below(10)];
    return name;
}

// Text that the INI form keeps as it is: no line breaks or zeros, no blanks
// or matching quotes at the ends, no unpaired surrogates.
bool IniSafe(const std::u16string& s) {
    if (s.size() > 1023) return false;
    if (!s.empty() && (s.front() == u' ' || s.front() == u'\t' || s.back() == u' ' || s.back() == u'\t'))
        return false;
    if (s.size() >= 2 && (s.front() == u'"' || s.front() == u'\'') && s.back() == s.front()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == 0 || c == u'\r' || c == u'\n') return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            // Steps over the low half of a valid pair, which the branch below would otherwise
            // reject as unpaired: D83D DE00 passes, DE00 alone does not.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

void FillValue(Slot& slot, FuzzInput& in) {
    switch (slot.kind) {
        case kInteger: slot.i = in.I32(); break;
        case kFloat: slot.f = in.Float(); break;
        case kDouble: slot.d = in.Double(); break;
        case kString: slot.s = in.Text(60); break;
        default:
            // bytes must be filled before its address is taken, and must not change or move until
            // the write is done.
            slot.bytes = in.Bytes(48);
            slot.lss.size = static_cast<int32_t>(slot.bytes.size());
            slot.lss.data = reinterpret_cast<uint8_t*>(slot.bytes.data());
            break;
    }
}

class Sandbox {
public:
    Sandbox() {
        // The process id keeps fuzzers running side by side out of each other's folders.
        const fs::path base = fs::temp_directory_path() / ("quenlith-fuzz-" + std::to_string(::getpid()));
        outer_ = base;
        // The stores live one level down, so a path that climbs out of the box by one step lands
        // in outer_, where CheckContained finds it.
        box_ = base / "box";
        fs::create_directories(box_);
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(outer_, ignored);
    }
    // A fresh registry root and no INI file.
    void Reset() {
        std::error_code ignored;
        fs::remove_all(box_, ignored);
        fs::create_directories(box_ / "reg");
    }
    std::u16string Ini() const { return (box_ / "preset.ini").u16string(); }
    std::u16string RegistryFolder() const { return (box_ / "reg").u16string(); }

    // Only the registry folder and the INI file, and nothing next to the
    // box; no temporary value file left behind (only told apart from a
    // value when the value names are ours).
    void CheckContained(bool ourNames) const {
        for (const auto& entry : fs::directory_iterator(outer_)) FUZZ_CHECK(entry.path() == box_);
        for (const auto& entry : fs::directory_iterator(box_))
            FUZZ_CHECK(entry.path().filename() == "reg" || entry.path().filename() == "preset.ini");
        if (!ourNames) return;
        for (const auto& entry : fs::recursive_directory_iterator(box_ / "reg"))
            FUZZ_CHECK(entry.path().filename().string().rfind(".value-", 0) != 0);
    }

private:
    fs::path outer_, box_;
};

// Built on the first round trip and shared by all later ones in the process, which is why each of
// them starts with Reset.
Sandbox& TheSandbox() {
    static Sandbox sandbox;
    return sandbox;
}

// A tree of arbitrary children and attributes, with keys that the names
// table may hit.
void BuildTree(enXml& tree, FuzzInput& in) {
    static const char16_t* const kTags[] = {u"k0", u"K1", u"SIZE_LSS_k2", u"DATA_LSS_k2", u"size_lss_K3", u"data_lss_k3"};
    const unsigned children = in.Below(10);
    for (unsigned c = 0; c < children; ++c) {
        enXml* child = tree.CreateChild(in.Bool() ? std::u16string(kTags[in.Below(6)]) : in.Text(8));
        const unsigned attributes = in.Below(4);
        for (unsigned a = 0; a < attributes; ++a) {
            const std::u16string name = in.Below(4) != 0 ? RandomCase(u"VALUE", in) : in.Text(6);
            child->attributes.push_back({name, in.Text(40)});
        }
    }
}

// Walks the tree depth first and keeps the order of attributes and children, so a reordering shows
// up as a change just as an edit does.
std::u16string Snapshot(const enXml& element) {
    std::u16string text = u"<" + element.tagName;
    for (const enXmlAttribute& a : element.attributes) text += u" " + a.name + u"=" + a.value + u";";
    text += u">";
    for (const coTree* c = element.firstChild; c != nullptr; c = c->nextSibling)
        text += Snapshot(*static_cast<const enXml*>(c));
    return text + u"</>";
}

std::u16string TypeString(FuzzInput& in, std::size_t words) {
    if (in.Below(8) == 0) return in.Text(1100);
    std::u16string text;
    for (std::size_t w = 0; w < words; ++w) {
        // The draw covers unknown words too; the empty one adds only its separator, which puts two
        // separators in a row.
        text += RandomCase(kWords[in.Below(9)], in);
        const uint32_t separator = in.Below(16);
        text += separator == 0 ? u"  " : separator == 1 ? u"\t" : u" ";
    }
    return text;
}

// Readers over an arbitrary tree.
void ReadArbitraryTree(FuzzInput& in) {
    enXml tree;
    BuildTree(tree, in);
    const std::size_t count = in.Below(12);
    std::vector<std::u16string> nameText(count);
    std::vector<const char16_t*> names(count);
    static const char16_t* const kNames[] = {u"k0", u"k1", u"k2", u"K3"};
    for (std::size_t i = 0; i < count; ++i) {
        nameText[i] = in.Bool() ? std::u16string(kNames[in.Below(4)]) : in.Text(6);
        names[i] = in.Below(8) == 0 ? nullptr : nameText[i].c_str();
    }
    // Drawn apart from count, so the value list may be shorter or longer than the names and the
    // type words.
    std::vector<Slot> slots(in.Below(12));
    std::vector<quenlith::ValueRef> values;
    for (Slot& slot : slots) {
        slot.kind = static_cast<Kind>(in.Below(kKinds));
        MarkUntouched(slot);
        values.push_back(slot.Ref());
    }
    const std::u16string types = TypeString(in, count);
    const std::u16string before = Snapshot(tree);
    // With no INI path, section or registry key, the tree is the only store to read from.
    quenlith::ReadValues(nullptr, nullptr, nullptr, &tree, names, types.c_str(), values);
    FUZZ_CHECK(Snapshot(tree) == before);
    for (Slot& slot : slots) ReleaseBlock(slot);
}

enum Store { kTree, kRegistry, kIni };

// Write, then read into fresh values, through one store.
void RoundTrip(FuzzInput& in) {
    Sandbox& sandbox = TheSandbox();
    sandbox.Reset();
    const Store store = static_cast<Store>(in.Below(3));
    const bool hostile = in.Below(4) == 0;  // names and paths of any text

    const std::size_t count = in.Below(12);
    std::u16string types;
    std::vector<std::u16string> words;
    for (std::size_t w = 0; w < count; ++w) {
        const std::u16string word = in.Below(6) == 0 ? std::u16string(kWords[7 + in.Below(2)])
                                                     : RandomCase(kWords[in.Below(7)], in);
        words.push_back(word);
        types += word + u" ";
    }
    std::vector<std::u16string> nameText(count);
    std::vector<const char16_t*> names(count);
    for (std::size_t i = 0; i < count; ++i) {
        char suffix[24];
        // The index keeps names distinct even when stems repeat, as in abc#00 and abc#01;
        // otherwise a later value would overwrite an earlier one and the comparison would fail.
        // Two digits are enough, since count is at most 11.
        std::snprintf(suffix, sizeof suffix, "#%02zu", i);
        std::u16string stem = hostile ? in.Text(8) : SafeName(in, 6);
        stem.erase(std::remove(stem.begin(), stem.end(), u'\0'), stem.end());  // a name ends at a zero
        nameText[i] = stem + quenlith::platform::ToU16(suffix);
        names[i] = nameText[i].c_str();
    }
    std::vector<Slot> written(count), read(count);
    std::vector<quenlith::ValueRef> writeRefs, readRefs;
    for (std::size_t i = 0; i < count; ++i) {
        bool known;
        const Kind kind = WordKind(words[i], known);
        // About one slot in eight gets a random kind that may disagree with its word, and so does
        // every slot with an unknown word. Both lists share the kind, so the read meets the same
        // mismatch as the write.
        written[i].kind = read[i].kind = in.Below(8) == 0 || !known ? static_cast<Kind>(in.Below(kKinds)) : kind;
        FillValue(written[i], in);
        MarkUntouched(read[i]);
        writeRefs.push_back(written[i].Ref());
        readRefs.push_back(read[i].Ref());
    }

    std::u16string section;
    if (hostile) {
        section = in.Text(40);
    } else if (store == kRegistry) {
        const unsigned parts = in.Below(4);
        // A doubled backslash puts an empty component into the key path. With no parts the section
        // is empty and the values go directly under the root.
        for (unsigned p = 0; p < parts; ++p) section += SafeName(in, 5) + (in.Below(4) == 0 ? u"\\\\" : u"\\");
    } else {
        section = SafeName(in, 8);
    }

    enXml tree;
    const std::u16string ini = sandbox.Ini();
    quenlith::platform::RegistryKey root =
        store == kRegistry ? quenlith::platform::RegistryOpenFolderRoot(sandbox.RegistryFolder().c_str()) : nullptr;
    // Exactly one of the INI path, the root key and the tree is set, and that picks the store. The
    // path points into ini, which therefore has to outlive both calls.
    const char16_t* iniPath = store == kIni ? ini.c_str() : nullptr;
    enXml* treeArg = store == kTree ? &tree : nullptr;
    const int result = quenlith::WriteValues(iniPath, section.c_str(), root, treeArg, names, types.c_str(), writeRefs);
    FUZZ_CHECK(result == 0 || result == 1);
    // Only the registry store may report failure; the tree and the INI file must accept any list.
    FUZZ_CHECK(result == 1 || store == kRegistry);
    // Reads even after a failed write, because the loop below then expects every value to be
    // untouched.
    quenlith::ReadValues(iniPath, section.c_str(), root, treeArg, names, types.c_str(), readRefs);
    if (root != nullptr) quenlith::platform::RegistryCloseKey(root);
    sandbox.CheckContained(!hostile);

    for (std::size_t i = 0; i < count; ++i) {
        bool known;
        const Kind kind = WordKind(words[i], known);
        const Slot& w = written[i];
        Slot& r = read[i];
        // Positions count even for words that pair with nothing: after an unknown or empty word,
        // the next word must still reach the value at its own index.
        if (!known || kind != w.kind || result == 0) {
            FUZZ_CHECK(IsUntouched(r));
            continue;
        }
        if (hostile && store != kTree) {  // not every text survives a file or folder name
            // The content isn't compared here, but a block that was read still has to be freed.
            ReleaseBlock(r);
            continue;
        }
        const bool exact = store == kRegistry;  // raw bytes there, text elsewhere
        switch (w.kind) {
            case kInteger: FUZZ_CHECK(r.i == w.i); break;
            case kFloat:
                // Comparing bytes lets a NaN match itself and tells -0 from 0, which == would not.
                if (exact) FUZZ_CHECK(std::memcmp(&r.f, &w.f, sizeof w.f) == 0);
                else if (std::isfinite(w.f))
                    FUZZ_CHECK(r.f == static_cast<float>(quenlith::ParseDecimal(quenlith::FormatFloat(w.f))));
                break;
            case kDouble:
                if (exact) FUZZ_CHECK(std::memcmp(&r.d, &w.d, sizeof w.d) == 0);
                else if (std::isfinite(w.d))
                    FUZZ_CHECK(r.d == quenlith::ParseDecimal(quenlith::FormatDouble(w.d)));
                break;
            case kString:
                if (store == kTree) FUZZ_CHECK(r.s == w.s);
                else if (store == kRegistry) FUZZ_CHECK(r.s == w.s.substr(0, w.s.find(u'\0')));
                else if (IniSafe(w.s)) FUZZ_CHECK(r.s == w.s);
                break;
            default:
                FUZZ_CHECK(r.lss.size == w.lss.size);
                FUZZ_CHECK(w.bytes.empty() || std::memcmp(r.lss.data, w.bytes.data(), w.bytes.size()) == 0);
                ReleaseBlock(r);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    if (in.Bool()) ReadArbitraryTree(in);
    else RoundTrip(in);
    return 0;
}
