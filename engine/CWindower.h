#pragma once
// A half raised-cosine ramp of weights and the element-wise products with it.
// Bit 0 of the shape word selects the fade-in ramp sin^2(pi(2i+1)/(4L)); with
// it clear the ramp is the fade-out cos^2(pi(2i+1)/(4L)). A fade-in and a
// fade-out window of one length sum to 1 at every index, within rounding.

#include "engine/kit/aligned_vector.h"

class CWindower {
public:
    CWindower() = default;
    virtual ~CWindower() = default;
    CWindower(const CWindower&) = delete;
    CWindower& operator=(const CWindower&) = delete;

    // Builds the table; does nothing when length and flags are unchanged.
    // Throws std::bad_alloc when the table cannot be had (then length is 0).
    void Init(unsigned length, int flags);

    // buffer[i] *= weight[i] for the first Length() samples.
    void Apply(float* buffer) const;
    // destination[i] = weight[i] * source[i] for the first Length() samples.
    void ApplyTo(const float* source, float* destination) const;

    unsigned Length() const { return length_; }
    int Flags() const { return flags_; }
    const float* Weights() const { return table_.data(); }

private:
    quenlith::kit::AlignedVector<float> table_;
    int flags_ = 0;
    unsigned length_ = 0;
};
