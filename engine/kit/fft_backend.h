#pragma once
// The one interface behind RealFft: each backend (the built-in transform, or
// FFTW when chosen at build time) implements it in a file of its own, and the
// build compiles exactly one of them.

#include <memory>

#include "engine/kit/fft.h"

namespace quenlith::kit {

class RealFft::Backend {
public:
    virtual ~Backend() = default;
    virtual void Forward(const float* in, Complex32* out) const = 0;
    virtual void ForwardHalfZero(const float* in, Complex32* out) const { Forward(in, out); }
    // RealFft::ForwardWindowedSwap without a scratch frame, where the
    // backend can; false: RealFft forms the frame and calls Forward.
    virtual bool ForwardWindowedSwap(const float*, const float*, Complex32*) const { return false; }
    virtual void Inverse(const Complex32* in, float* out) const = 0;
    // RealFft::InverseWindowedAdd without storing the frame, where the
    // backend can; false: RealFft runs Inverse into work and adds.
    virtual bool InverseWindowedAdd(const Complex32*, const float*, float*, float*) const { return false; }
};

// A backend for transforms of 2^order points (order already checked).
std::unique_ptr<RealFft::Backend> MakeFftBackend(int order);

}  // namespace quenlith::kit
