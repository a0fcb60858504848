#include <stdexcept>

#include "engine/kit/fft.h"
#include "engine/kit/fft_backend.h"

namespace quenlith::kit {

RealFft::RealFft(int order) : order_(order) {
    if (order < kMinFftOrder || order > kMaxFftOrder)
        throw std::invalid_argument("RealFft: order out of range");
    backend_ = MakeFftBackend(order);
}

RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

void RealFft::Forward(const float* in, Complex32* out) const { backend_->Forward(in, out); }
void RealFft::ForwardHalfZero(const float* in, Complex32* out) const { backend_->ForwardHalfZero(in, out); }
void RealFft::Inverse(const Complex32* in, float* out) const { backend_->Inverse(in, out); }

}  // namespace quenlith::kit
