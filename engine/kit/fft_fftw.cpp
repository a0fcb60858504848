// FFTW backend of RealFft, chosen at configure time with QUENLITH_FFTW=ON
// (Linux builds only; FFTW is GPL, so a module built this way is GPL too).
#if QUENLITH_FFTW

#include "engine/kit/fft.h"
#include "engine/kit/fft_backend.h"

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

class FftwFft final : public RealFft::Backend {
public:
    explicit FftwFft(int order) : n_(1 << order), scale_(1.0f / static_cast<float>(n_)) {
        // Plans are measured on scratch arrays of FFTW's own alignment. SIMD
        // plans only run on buffers aligned the same way, so a second set,
        // planned with FFTW_UNALIGNED, serves other buffers. The inverse
        // must leave its input as it is.
        float* real = fftwf_alloc_real(n_);
        fftwf_complex* bins = fftwf_alloc_complex(n_ / 2 + 1);
        if (real && bins) {
            std::lock_guard<std::mutex> lock(PlannerMutex());
            const unsigned preserve = FFTW_PRESERVE_INPUT;
            forward_ = fftwf_plan_dft_r2c_1d(n_, real, bins, FFTW_MEASURE);
            inverse_ = fftwf_plan_dft_c2r_1d(n_, bins, real, FFTW_MEASURE | preserve);
            forwardUnaligned_ = fftwf_plan_dft_r2c_1d(n_, real, bins, FFTW_MEASURE | FFTW_UNALIGNED);
            inverseUnaligned_ = fftwf_plan_dft_c2r_1d(n_, bins, real, FFTW_MEASURE | FFTW_UNALIGNED | preserve);
        }
        fftwf_free(bins);
        fftwf_free(real);
        if (!forward_ || !inverse_ || !forwardUnaligned_ || !inverseUnaligned_) {
            Destroy();
            throw std::bad_alloc();
        }
    }

    ~FftwFft() override { Destroy(); }

    void Forward(const float* in, Complex32* out) const override {
        float* src = const_cast<float*>(in);
        fftwf_complex* dst = reinterpret_cast<fftwf_complex*>(out);
        const bool aligned = fftwf_alignment_of(src) == 0 && fftwf_alignment_of(reinterpret_cast<float*>(out)) == 0;
        fftwf_execute_dft_r2c(aligned ? forward_ : forwardUnaligned_, src, dst);
        out[0].im = 0.0f;
        out[n_ / 2].im = 0.0f;
    }

    void Inverse(const Complex32* in, float* out) const override {
        // FFTW_PRESERVE_INPUT: the input is only read.
        float* srcFloats = const_cast<float*>(reinterpret_cast<const float*>(in));
        const bool aligned = fftwf_alignment_of(srcFloats) == 0 && fftwf_alignment_of(out) == 0;
        fftwf_execute_dft_c2r(aligned ? inverse_ : inverseUnaligned_, reinterpret_cast<fftwf_complex*>(srcFloats),
                              out);
        for (int i = 0; i < n_; ++i) out[i] *= scale_;
    }

private:
    void Destroy() {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        for (fftwf_plan* plan : {&forward_, &inverse_, &forwardUnaligned_, &inverseUnaligned_}) {
            if (*plan) fftwf_destroy_plan(*plan);
            *plan = nullptr;
        }
    }

    int n_;
    float scale_;
    fftwf_plan forward_ = nullptr;
    fftwf_plan inverse_ = nullptr;
    fftwf_plan forwardUnaligned_ = nullptr;
    fftwf_plan inverseUnaligned_ = nullptr;
};

std::unique_ptr<RealFft::Backend> MakeFftBackend(int order) { return std::make_unique<FftwFft>(order); }

}  // namespace quenlith::kit

#endif  // QUENLITH_FFTW
