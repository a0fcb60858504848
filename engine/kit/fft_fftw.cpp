// FFTW backend of RealFft, chosen at configure time with QUENLITH_FFTW=ON
// (Linux builds only; FFTW is GPL, so a module built this way is GPL too).
#if QUENLITH_FFTW

#include "engine/kit/fft.h"

#include <fftw3.h>

#include <mutex>
#include <new>
#include <stdexcept>

namespace quenlith::kit {

namespace {

// FFTW's planner keeps process-wide state and must not run on two threads at
// once; executing finished plans on new arrays is safe from any thread.
std::mutex& PlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

class RealFft::Backend {
public:
    explicit Backend(int order) : n_(1 << order), scale_(1.0f / static_cast<float>(n_)) {
        // Plans are measured on scratch arrays of our own and later run on
        // the caller's buffers, whose alignment is unknown. The inverse must
        // leave its input as it is.
        float* real = fftwf_alloc_real(n_);
        fftwf_complex* bins = fftwf_alloc_complex(n_ / 2 + 1);
        {
            std::lock_guard<std::mutex> lock(PlannerMutex());
            forward_ = fftwf_plan_dft_r2c_1d(n_, real, bins, FFTW_MEASURE | FFTW_UNALIGNED);
            inverse_ = fftwf_plan_dft_c2r_1d(n_, bins, real, FFTW_MEASURE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
        }
        fftwf_free(bins);
        fftwf_free(real);
        if (!forward_ || !inverse_) {
            Destroy();
            throw std::bad_alloc();
        }
    }

    ~Backend() { Destroy(); }

    void Forward(const float* in, Complex32* out) const {
        fftwf_execute_dft_r2c(forward_, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(out));
        out[0].im = 0.0f;
        out[n_ / 2].im = 0.0f;
    }

    void Inverse(const Complex32* in, float* out) const {
        // FFTW_PRESERVE_INPUT: the input is only read.
        fftwf_execute_dft_c2r(inverse_, reinterpret_cast<fftwf_complex*>(const_cast<Complex32*>(in)), out);
        for (int i = 0; i < n_; ++i) out[i] *= scale_;
    }

private:
    void Destroy() {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        if (forward_) fftwf_destroy_plan(forward_);
        if (inverse_) fftwf_destroy_plan(inverse_);
        forward_ = inverse_ = nullptr;
    }

    int n_;
    float scale_;
    fftwf_plan forward_ = nullptr;
    fftwf_plan inverse_ = nullptr;
};

RealFft::RealFft(int order) : order_(order) {
    if (order < kMinFftOrder || order > kMaxFftOrder)
        throw std::invalid_argument("RealFft: order out of range");
    backend_ = std::make_unique<Backend>(order);
}

RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

void RealFft::Forward(const float* in, Complex32* out) const { backend_->Forward(in, out); }
void RealFft::Inverse(const Complex32* in, float* out) const { backend_->Inverse(in, out); }

}  // namespace quenlith::kit

#endif  // QUENLITH_FFTW
