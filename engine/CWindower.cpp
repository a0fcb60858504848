/*
 * Builds a squared-sine or squared-cosine ramp in Init, then multiplies samples by it in Apply and
 * ApplyTo. Init reuses a matching table, so repeated calls cost no allocation. Until it succeeds
 * with a nonzero length, both products return at once.
 */
#include "engine/CWindower.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "engine/kit/vector_ops.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void CWindower::Init(unsigned length, int flags) {
    if (length == length_ && flags == flags_ && table_.size() == length) return;

    // Release first, so that a failed allocation leaves an empty windower.
    quenlith::kit::AlignedVector<float>().swap(table_);
    length_ = 0;
    flags_ = 0;
    // The table's byte size must fit in 32 bits on every build.
    if (static_cast<std::uint64_t>(length) * sizeof(float) > UINT32_MAX) throw std::bad_alloc();
    quenlith::kit::AlignedVector<float> table(length);

    const bool fadeIn = (flags & 1) != 0;
    const float step = static_cast<float>(0.5 / length);
    for (unsigned i = 0; i < length; ++i) {
        // With length 2, step is 0.25 and the angles are pi/8 and 3pi/8, so a fade-in gets weights
        // of about 0.146 and 0.854.
        const double x = (2.0 * i + 1.0) * (kPi / 2.0) * static_cast<double>(step);
        const float s = static_cast<float>(fadeIn ? std::sin(x) : std::cos(x));
        table[i] = s * s;
    }
    table_.swap(table);
    flags_ = flags;
    length_ = length;
}

void CWindower::Apply(float* buffer) const {
    if (length_ == 0) return;
    quenlith::kit::Multiply(table_.data(), buffer, length_);
}

void CWindower::ApplyTo(const float* source, float* destination) const {
    // An empty windower leaves destination unwritten, not zeroed.
    if (length_ == 0) return;
    quenlith::kit::Product(table_.data(), source, destination, length_);
}
