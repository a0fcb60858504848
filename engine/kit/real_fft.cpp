/*
 * Checks the order, then passes each transform to the backend the build supplies; a windowed call
 * the backend declines is carried out here with a plain transform and the caller's buffer.
 */
#include <stdexcept>

#include "engine/kit/fft.h"
#include "engine/kit/fft_backend.h"

namespace quenlith::kit {

RealFft::RealFft(int order) : order_(order) {
    if (order < kMinFftOrder || order > kMaxFftOrder)
        throw std::invalid_argument("RealFft: order out of range");
    backend_ = MakeFftBackend(order);
}

// Defaulted here, where Backend is a complete type, as unique_ptr needs to delete it; a moved-from
// plan has no backend and must not transform.
RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

void RealFft::Forward(const float* in, Complex32* out) const { backend_->Forward(in, out); }
void RealFft::ForwardWindowedSwap(const float* in, const float* window, float* scratch, Complex32* out) const {
    if (backend_->ForwardWindowedSwap(in, window, out)) return;
    const unsigned half = Size() / 2;
    for (unsigned i = 0; i < half; ++i) {
        scratch[i] = in[half + i] * window[half + i];
        scratch[half + i] = in[i] * window[i];
    }
    backend_->Forward(scratch, out);
}

void RealFft::ForwardHalfZero(const float* in, Complex32* out) const { backend_->ForwardHalfZero(in, out); }
void RealFft::Inverse(const Complex32* in, float* out) const { backend_->Inverse(in, out); }

void RealFft::InverseWindowedAdd(const Complex32* in, const float* window, float* work, float* acc) const {
    if (backend_->InverseWindowedAdd(in, window, work, acc)) return;
    backend_->Inverse(in, work);
    const unsigned half = Size() / 2;
    for (unsigned j = 0; j < Size(); ++j) {
        // Size() is a power of two, so the XOR swaps halves: with 16 points, j = 3 reads work[11]
        // and j = 11 reads work[3].
        const float product = work[j ^ half] * window[j];
        acc[j] += product;
    }
}

}  // namespace quenlith::kit
