#pragma once
// Typed values read off a fuzzer's input, and the check that stops a run.
// Past the end of the input every read gives zeros, so any input is a valid
// program for a target.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace quenlith::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return position_ >= size_; }
    std::size_t Left() const { return Empty() ? 0 : size_ - position_; }

    uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
    bool Bool() { return (Byte() & 1) != 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
    uint64_t U64() { return static_cast<uint64_t>(U32()) | static_cast<uint64_t>(U32()) << 32; }
    int32_t I32() { return static_cast<int32_t>(U32()); }

    // A value in [0, count), count > 0; one byte when count fits in it.
    uint32_t Below(uint32_t count) { return (count <= 256 ? Byte() : U32()) % count; }

    float Float() {
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double Double() {
        const uint64_t bits = U64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // Text of at most `maxUnits` UTF-16 units: a length byte, then one byte
    // per unit, except that a byte from 0xF0 up is followed by the unit's
    // two bytes (any unit, surrogates and zero included).
    std::u16string Text(std::size_t maxUnits) {
        const std::size_t length = maxUnits < 256 ? Byte() % (maxUnits + 1) : U16() % (maxUnits + 1);
        std::u16string text;
        for (std::size_t i = 0; i < length && !Empty(); ++i) {
            const uint8_t b = Byte();
            text += b < 0xF0 ? static_cast<char16_t>(b) : static_cast<char16_t>(U16());
        }
        return text;
    }

    // Up to `maxBytes` raw bytes, their count read first.
    std::string Bytes(std::size_t maxBytes) {
        const std::size_t length = (maxBytes < 256 ? Byte() : U16()) % (maxBytes + 1);
        const std::size_t n = length < Left() ? length : Left();
        std::string bytes(reinterpret_cast<const char*>(data_ + position_), n);
        position_ += n;
        return bytes;
    }

    // Everything still unread.
    std::string Rest() {
        std::string bytes(reinterpret_cast<const char*>(data_ + position_), Left());
        position_ = size_;
        return bytes;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace quenlith::fuzz
