#pragma once
// The typed value serializer: stores and restores a list of typed values in
// the host's settings tree, a registry key or an INI section.
//
// The caller describes the list with a type string of blank-separated words
// ("DWORD DWORD FLOAT ") and pairs it, position by position, with a names
// table and a value list. The words, matched without regard to case:
//   "UINT", "DWORD", "INT"  a 32-bit integer (int32_t* or uint32_t*)
//   "FLOAT"                 a float*
//   "DOUBLE"                a double*
//   "STRING"                a std::u16string*
//   "LSS"                   an LssBlock*: its size under "SIZE_LSS_" + key,
//                           its bytes under "DATA_LSS_" + key
// Any other word, an empty one (two blanks in a row, a leading blank) or a
// word whose value has another type takes its name and value and does
// nothing. Words beyond the end of the names or the values are not handled.
//
// Store selection: a non-null tree, else a non-null root key (below it the
// key path `section`), else a non-null INI path (section `section`); with all
// three null nothing is read or written.
//
// Stored forms:
//   tree      child `key` with attribute "Value": decimal text, "%g" text,
//             the string, LSS size in decimal and bytes in hexadecimal
//   registry  value type REG_NONE: integers and floats their 4 raw bytes,
//             doubles 8, strings their UTF-16 text with the terminator, LSS
//             the size as 4 bytes and the bytes themselves
//   INI       decimal text, "%g" text, the string whole, LSS size in decimal
//             and bytes in the private-profile structure form
// Numbers are text in the "C" form whatever locale the process has set.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/registry.h"

class enXml;

// A caller-owned block of bytes. Reading stores a new[]-allocated buffer in
// `data` (the caller releases it with delete[]); an earlier buffer is not
// released.
struct LssBlock {
    int32_t size = 0;
    uint8_t* data = nullptr;
};

namespace quenlith {

// The largest LSS block that reading allocates and writing accepts. A stored
// size that is negative or larger reads as size 0 with null data.
constexpr int32_t kMaxLssBytes = 16 * 1024 * 1024;

// One entry of the value list: a typed pointer to the caller's value.
class ValueRef {
public:
    enum class Kind { Integer, Float, Double, String, Lss };

    ValueRef(int32_t* value) : kind_(Kind::Integer), pointer_(value) {}
    ValueRef(uint32_t* value) : kind_(Kind::Integer), pointer_(value) {}
    ValueRef(float* value) : kind_(Kind::Float), pointer_(value) {}
    ValueRef(double* value) : kind_(Kind::Double), pointer_(value) {}
    ValueRef(std::u16string* value) : kind_(Kind::String), pointer_(value) {}
    ValueRef(LssBlock* value) : kind_(Kind::Lss), pointer_(value) {}

    Kind kind() const { return kind_; }
    void* pointer() const { return pointer_; }

private:
    Kind kind_;
    void* pointer_;
};

// A read-only view of a list: a constant array, an initializer list or a
// vector, with its length.
template <typename T>
class ListView {
public:
    template <std::size_t N>
    ListView(const T (&items)[N]) : data_(items), size_(N) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
    // Only for an argument list: the caller's braced list lives until the end
    // of the call's full expression, as long as the view is used.
    ListView(std::initializer_list<T> items) : data_(items.begin()), size_(items.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ListView(const std::vector<T>& items) : data_(items.data()), size_(items.size()) {}

    std::size_t size() const { return size_; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    const T* data_;
    std::size_t size_;
};

using NameList = ListView<const char16_t*>;
using ValueList = ListView<ValueRef>;

// Returns 0, with nothing written, when an LSS block holds more than
// kMaxLssBytes (reading would refuse it) or the registry key cannot be
// created or opened for writing; 1 otherwise, also when no store is
// selected. Individual writes are not checked.
int WriteValues(const char16_t* iniPath, const char16_t* section, platform::RegistryKey rootKey,
                enXml* tree, NameList names, const char16_t* typeString, ValueList values);

// Values that the store lacks keep what they held, except: a missing INI
// "FLOAT" or "DOUBLE" becomes its own "%g" text read back, a missing INI
// "STRING" becomes empty, a missing INI "LSS" gets size 0 and a new empty
// buffer, a missing tree or registry "LSS" size gets size 0 and null data.
void ReadValues(const char16_t* iniPath, const char16_t* section, platform::RegistryKey rootKey,
                enXml* tree, NameList names, const char16_t* typeString, ValueList values);

}  // namespace quenlith
