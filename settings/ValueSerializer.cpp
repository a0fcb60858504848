/*
 * Moves a list of typed values between the caller's variables and a settings tree, a registry key
 * or an INI file. A blank-separated type string is walked word by word, and the word at position n
 * describes name n and value n. WriteValues and ReadValues pick one store and hand over to its
 * writer or reader, which differ only in what they do with a word's key and pointer. Byte blocks
 * take two keys, a size and the data, and the size has to be read first because it decides the
 * allocation.
 */
#include "settings/ValueSerializer.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/profile.h"
#include "quenlith/quenlith_tree.h"

namespace quenlith {
namespace {

// The type string is split in a working copy of this many units, the
// terminator included; a longer string is cut.
constexpr std::size_t kTypeStringCapacity = 1024;
// Text buffer of the INI reads.
constexpr std::size_t kIniReadCapacity = 1024;

// The three integer words share one enumerator because they are all stored as the same four bytes.
// Other covers unknown words and the empty word between two blanks.
enum class Word { Integer, Float, Double, String, Lss, Other };

Word Classify(std::u16string_view word) {
    if (NamesEqual(word, u"UINT") || NamesEqual(word, u"DWORD") || NamesEqual(word, u"INT"))
        return Word::Integer;
    if (NamesEqual(word, u"FLOAT")) return Word::Float;
    if (NamesEqual(word, u"DOUBLE")) return Word::Double;
    if (NamesEqual(word, u"STRING")) return Word::String;
    if (NamesEqual(word, u"LSS")) return Word::Lss;
    return Word::Other;
}

// Guards the casts in the readers and writers, which choose the pointer's type from the word
// alone. Without it a DOUBLE word paired with a float would move eight bytes through a four-byte
// variable.
bool Matches(Word word, ValueRef::Kind kind) {
    switch (word) {
        case Word::Integer: return kind == ValueRef::Kind::Integer;
        case Word::Float: return kind == ValueRef::Kind::Float;
        case Word::Double: return kind == ValueRef::Kind::Double;
        case Word::String: return kind == ValueRef::Kind::String;
        case Word::Lss: return kind == ValueRef::Kind::Lss;
        case Word::Other: return false;
    }
    return false;
}

// Runs `handle(word, key, value)` for every word of the type string that has
// a name and a value of its type; the others take their position and nothing
// else.
template <typename Handler>
void ForEachWord(const char16_t* typeString, NameList names, ValueList values, Handler&& handle) {
    // A null type string counts as an empty one, so no value is touched.
    std::u16string work = typeString != nullptr ? std::u16string(typeString) : std::u16string();
    // A word split by the cut is classified by the letters that remain of it.
    if (work.size() > kTypeStringCapacity - 1) work.resize(kTypeStringCapacity - 1);
    std::size_t position = 0;
    for (std::size_t index = 0; position < work.size(); ++index) {
        // Every single blank ends a word, so blanks in a row shift the pairing: "INT  FLOAT" with
        // two blanks has INT at index 0, an empty word at 1 and FLOAT at 2.
        const std::size_t blank = work.find(u' ', position);
        const std::size_t end = blank == std::u16string::npos ? work.size() : blank;
        const std::u16string_view word(work.data() + position, end - position);
        // The shortest of the three lists ends the walk; surplus words, names or values are
        // ignored.
        if (index >= names.size() || index >= values.size()) return;
        const Word kind = Classify(word);
        const ValueRef& value = values[index];
        if (names[index] != nullptr && value.pointer() != nullptr && Matches(kind, value.kind()))
            handle(kind, std::u16string(names[index]), value.pointer());
        if (blank == std::u16string::npos) return;
        // After a trailing blank the position equals the length and the loop ends without an extra
        // empty word: "DWORD " has six units, the blank is at 5 and the position becomes 6.
        position = blank + 1;
    }
}

// Copying the bytes instead of dereferencing an int32_t pointer asks nothing of the alignment or
// the declared type of the caller's four bytes.
int32_t LoadInt(const void* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void StoreInt(void* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

// A block as it is written: a negative size, or bytes promised but missing,
// is written as an empty block.
int32_t WritableSize(const LssBlock& block) {
    // Both writing and the size check in HoldsUnreadableBlock go through here, so they agree on
    // what a malformed block is. A size of -5, or a size of 16 with null data, becomes 0.
    if (block.size < 0 || (block.size > 0 && block.data == nullptr)) return 0;
    return block.size;
}

// A new zero-filled buffer for a stored size, or null data and size 0 when
// the size is negative or beyond kMaxLssBytes. Returns whether to read bytes.
bool AllocateBlock(LssBlock& block, int32_t size) {
    if (size < 0 || size > kMaxLssBytes) {
        block.size = 0;
        block.data = nullptr;
        return false;
    }
    // The buffer comes from new[] and is handed over through the block; nothing here deletes it.
    // Size 0 still gives a non-null pointer and returns true. The zero fill matters when the store
    // holds fewer bytes than the size promises.
    block.data = new uint8_t[static_cast<std::size_t>(size)]();
    block.size = size;
    return true;
}

// A block named "Curve" is kept under SIZE_LSS_Curve and DATA_LSS_Curve. Readers and writers of
// all three stores build the keys here, so changing a prefix makes blocks already stored
// unfindable.
std::u16string SizeKey(const std::u16string& key) { return u"SIZE_LSS_" + key; }
std::u16string DataKey(const std::u16string& key) { return u"DATA_LSS_" + key; }

// --- tree ---------------------------------------------------------------

void WriteTree(enXml& tree, NameList names, const char16_t* types, ValueList values) {
    ForEachWord(types, names, values, [&](Word word, const std::u16string& key, void* p) {
        switch (word) {
            case Word::Integer: tree.SetInt(key, LoadInt(p)); break;
            case Word::Float: tree.SetFloat(key, *static_cast<float*>(p)); break;
            case Word::Double: tree.SetDouble(key, *static_cast<double*>(p)); break;
            case Word::String: tree.SetString(key, *static_cast<std::u16string*>(p)); break;
            case Word::Lss: {
                const auto& block = *static_cast<LssBlock*>(p);
                const int32_t size = WritableSize(block);
                tree.SetInt(SizeKey(key), size);
                tree.SetBinary(DataKey(key), block.data, size);
                break;
            }
            case Word::Other: break;
        }
    });
}

void ReadTree(const enXml& tree, NameList names, const char16_t* types, ValueList values) {
    ForEachWord(types, names, values, [&](Word word, const std::u16string& key, void* p) {
        switch (word) {
            case Word::Integer: {
                // The lookup works on a copy and is stored back only on success, so an integer
                // absent from the tree keeps the value the caller put there. InitializeXml relies
                // on this for its defaults.
                int32_t v = LoadInt(p);
                if (tree.GetInt(key, v)) StoreInt(p, v);
                break;
            }
            case Word::Float: tree.GetFloat(key, *static_cast<float*>(p)); break;
            case Word::Double: tree.GetDouble(key, *static_cast<double*>(p)); break;
            case Word::String: tree.GetString(key, *static_cast<std::u16string*>(p)); break;
            case Word::Lss: {
                auto& block = *static_cast<LssBlock*>(p);
                int32_t size = 0;
                // Unlike an absent integer, an absent size resets the block, and the caller's
                // earlier pointer and size do not survive the read.
                if (!tree.GetInt(SizeKey(key), size)) {
                    block.size = 0;
                    block.data = nullptr;
                } else if (AllocateBlock(block, size)) {
                    tree.GetBinary(DataKey(key), block.data, size);
                }
                break;
            }
            case Word::Other: break;
        }
    });
}

// --- registry -----------------------------------------------------------

struct KeyCloser {
    // Lets OpenKey close the registry key on every way out of the reader or writer, an exception
    // from a string allocation included.
    void operator()(void* key) const { platform::RegistryCloseKey(key); }
};
using OpenKey = std::unique_ptr<void, KeyCloser>;

int WriteRegistry(platform::RegistryKey root, const char16_t* section, NameList names,
                  const char16_t* types, ValueList values) {
    platform::RegistryKey raw = nullptr;
    // The result tells only whether the key could be opened or created; the outcome of the single
    // value writes does not enter it.
    if (!platform::RegistryCreateKey(root, section, &raw)) return 0;
    const OpenKey key(raw);
    ForEachWord(types, names, values, [&](Word word, const std::u16string& name, void* p) {
        switch (word) {
            // Numbers go in as their raw bytes, not as text, and readFixed later accepts them only
            // at exactly this length.
            case Word::Integer: platform::RegistrySetValue(raw, name.c_str(), p, 4); break;
            case Word::Float: platform::RegistrySetValue(raw, name.c_str(), p, 4); break;
            case Word::Double: platform::RegistrySetValue(raw, name.c_str(), p, 8); break;
            case Word::String: {
                const auto& text = *static_cast<std::u16string*>(p);
                // The byte count is passed as 32 bits; a string whose count would not fit is left
                // out rather than stored with a wrapped length.
                if ((text.size() + 1) * 2 > 0xFFFFFFFFu) break;
                // The terminator is stored too: "ab" takes (2 + 1) * 2 = 6 bytes.
                platform::RegistrySetValue(raw, name.c_str(), text.c_str(),
                                           static_cast<uint32_t>((text.size() + 1) * 2));
                break;
            }
            case Word::Lss: {
                const auto& block = *static_cast<LssBlock*>(p);
                const int32_t size = WritableSize(block);
                platform::RegistrySetValue(raw, SizeKey(name).c_str(), &size, 4);
                platform::RegistrySetValue(raw, DataKey(name).c_str(), block.data,
                                           static_cast<uint32_t>(size));
                break;
            }
            case Word::Other: break;
        }
    });
    return 1;
}

void ReadRegistry(platform::RegistryKey root, const char16_t* section, NameList names,
                  const char16_t* types, ValueList values) {
    platform::RegistryKey raw = nullptr;
    // A key that cannot be opened leaves all values as they were, blocks included.
    if (!platform::RegistryOpenKey(root, section, &raw)) return;
    const OpenKey key(raw);
    std::vector<uint8_t> bytes;
    // Copies a value of exactly `size` bytes; any other stored size leaves it.
    auto readFixed = [&](const std::u16string& name, void* p, std::size_t size) {
        if (platform::RegistryQueryValue(raw, name.c_str(), bytes) && bytes.size() == size)
            std::memcpy(p, bytes.data(), size);
    };
    ForEachWord(types, names, values, [&](Word word, const std::u16string& name, void* p) {
        switch (word) {
            case Word::Integer: readFixed(name, p, 4); break;
            case Word::Float: readFixed(name, p, 4); break;
            case Word::Double: readFixed(name, p, 8); break;
            case Word::String: {
                // Text is made of two-byte units, so an odd byte count cannot be text and the
                // caller's string stays unchanged.
                if (!platform::RegistryQueryValue(raw, name.c_str(), bytes) || bytes.size() % 2 != 0)
                    break;
                std::u16string text(bytes.size() / 2, u'\0');
                // The copy avoids reading the byte buffer as char16_t. An empty value skips it and
                // yields an empty string.
                if (!bytes.empty()) std::memcpy(&text[0], bytes.data(), bytes.size());
                // Cuts at the first terminator, so the six bytes stored for "ab" become three
                // units and then two. Text stored without a terminator is kept whole.
                const std::size_t terminator = text.find(u'\0');
                if (terminator != std::u16string::npos) text.resize(terminator);
                *static_cast<std::u16string*>(p) = std::move(text);
                break;
            }
            case Word::Lss: {
                auto& block = *static_cast<LssBlock*>(p);
                int32_t size = 0;
                // Without a four-byte size there is nothing to allocate by, so the block is
                // emptied instead of keeping the caller's old contents.
                if (!platform::RegistryQueryValue(raw, SizeKey(name).c_str(), bytes) ||
                    bytes.size() != 4) {
                    block.size = 0;
                    block.data = nullptr;
                    break;
                }
                std::memcpy(&size, bytes.data(), 4);
                // The tests run in this order because the query reuses `bytes`, which held the
                // size until now. Data longer than the stored size is not copied and the block
                // stays zero; shorter data leaves a zero tail, so 5 bytes for a size of 8 end in 3
                // zeros.
                if (AllocateBlock(block, size) &&
                    platform::RegistryQueryValue(raw, DataKey(name).c_str(), bytes) &&
                    bytes.size() <= static_cast<std::size_t>(size) && !bytes.empty())
                    std::memcpy(block.data, bytes.data(), bytes.size());
                break;
            }
            case Word::Other: break;
        }
    });
}

// --- INI ----------------------------------------------------------------

void WriteIni(const char16_t* file, const char16_t* section, NameList names, const char16_t* types,
              ValueList values) {
    ForEachWord(types, names, values, [&](Word word, const std::u16string& key, void* p) {
        std::u16string text;
        switch (word) {
            case Word::Integer: text = FormatInt(LoadInt(p)); break;
            case Word::Float: text = FormatFloat(*static_cast<float*>(p)); break;
            case Word::Double: text = FormatDouble(*static_cast<double*>(p)); break;
            case Word::String: text = *static_cast<std::u16string*>(p); break;
            case Word::Lss: {
                const auto& block = *static_cast<LssBlock*>(p);
                const int32_t size = WritableSize(block);
                platform::ProfileWriteString(file, section, SizeKey(key).c_str(), FormatInt(size).c_str());
                platform::ProfileWriteStruct(file, section, DataKey(key).c_str(), block.data,
                                             static_cast<std::size_t>(size));
                // Leaves the handler for this word only; the walk goes on. A block has already
                // written its two keys and must not reach the shared text write below.
                return;
            }
            case Word::Other: return;
        }
        platform::ProfileWriteString(file, section, key.c_str(), text.c_str());
    });
}

void ReadIni(const char16_t* file, const char16_t* section, NameList names, const char16_t* types,
             ValueList values) {
    ForEachWord(types, names, values, [&](Word word, const std::u16string& key, void* p) {
        switch (word) {
            case Word::Integer:
                // The current value is the fallback, so the caller's variable doubles as the
                // default.
                StoreInt(p, platform::ProfileReadInt(file, section, key.c_str(), LoadInt(p)));
                break;
            case Word::Float: {
                auto& value = *static_cast<float*>(p);
                // The fallback has to be text, so the current value is formatted first and parsed
                // back when the key is absent.
                const std::u16string fallback = FormatFloat(value);
                value = static_cast<float>(ParseDecimal(platform::ProfileReadString(
                    file, section, key.c_str(), fallback.c_str(), kIniReadCapacity)));
                break;
            }
            case Word::Double: {
                auto& value = *static_cast<double*>(p);
                const std::u16string fallback = FormatDouble(value);
                value = ParseDecimal(platform::ProfileReadString(file, section, key.c_str(),
                                                                 fallback.c_str(), kIniReadCapacity));
                break;
            }
            // Here the fallback is empty text, not the current string, so a default set by the
            // caller is lost when the key is absent. The registry reader keeps it in that case.
            case Word::String:
                *static_cast<std::u16string*>(p) =
                    platform::ProfileReadString(file, section, key.c_str(), u"", kIniReadCapacity);
                break;
            case Word::Lss: {
                auto& block = *static_cast<LssBlock*>(p);
                // An absent size reads as 0, which leaves the block with size 0 and a non-null
                // empty buffer, whereas the tree and registry readers set null data.
                const int32_t size = platform::ProfileReadInt(file, section, SizeKey(key).c_str(), 0);
                if (AllocateBlock(block, size))
                    platform::ProfileReadStruct(file, section, DataKey(key).c_str(), block.data,
                                                static_cast<std::size_t>(size));
                break;
            }
            case Word::Other: break;
        }
    });
}

// Whether a block of the list is larger than reading accepts: such a list is
// not written at all, so that nothing is stored that would read back empty.
bool HoldsUnreadableBlock(const char16_t* types, NameList names, ValueList values) {
    // Walks the list with the same pairing rules as the writers, so a block they would skip cannot
    // veto the write. A size of exactly kMaxLssBytes passes, as it does in AllocateBlock.
    bool found = false;
    ForEachWord(types, names, values, [&](Word word, const std::u16string&, void* p) {
        if (word == Word::Lss && WritableSize(*static_cast<const LssBlock*>(p)) > kMaxLssBytes) found = true;
    });
    return found;
}

}  // namespace

int WriteValues(const char16_t* iniPath, const char16_t* section, platform::RegistryKey rootKey,
                enXml* tree, NameList names, const char16_t* typeString, ValueList values) {
    // Has to come before any store is opened, so that a refused list leaves no partial update
    // behind.
    if (HoldsUnreadableBlock(typeString, names, values)) return 0;
    // The first store given wins, in the order tree, registry, INI; the others are ignored. With
    // none given nothing is written and the result is still 1, as it is after an INI write.
    if (tree != nullptr) {
        WriteTree(*tree, names, typeString, values);
        return 1;
    }
    if (rootKey != nullptr) return WriteRegistry(rootKey, section, names, typeString, values);
    if (iniPath != nullptr) WriteIni(iniPath, section, names, typeString, values);
    return 1;
}

// Picks the store in the same order as WriteValues, so equal arguments reach the same place. It
// reports no failure: the caller presets its variables and, when no store is given, finds them
// unchanged.
void ReadValues(const char16_t* iniPath, const char16_t* section, platform::RegistryKey rootKey,
                enXml* tree, NameList names, const char16_t* typeString, ValueList values) {
    if (tree != nullptr) ReadTree(*tree, names, typeString, values);
    else if (rootKey != nullptr) ReadRegistry(rootKey, section, names, typeString, values);
    else if (iniPath != nullptr) ReadIni(iniPath, section, names, typeString, values);
}

}  // namespace quenlith
