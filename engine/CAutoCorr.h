#pragma once
// Autocorrelation through a zero-padded real FFT, and the choice of a pitch
// period and lags near its multiples from it.

#include <memory>
#include <vector>

#include "engine/kit/aligned_vector.h"
#include "engine/kit/fft.h"
#include "engine/kit/simd.h"

class CAutoCorr {
public:
    CAutoCorr() = default;
    virtual ~CAutoCorr() = default;
    CAutoCorr(const CAutoCorr&) = delete;
    CAutoCorr& operator=(const CAutoCorr&) = delete;

    // Sizes the transform buffers, the transform plan and the candidate list
    // for inputs of `count` samples, so that later calls with that count
    // allocate nothing. Optional: Correlate sizes itself as needed.
    void Reserve(unsigned count);

    // Fills the lag array with the linear autocorrelation of the first count
    // samples: r[k] = sum of x[n] * x[n + k], unnormalised.
    void Correlate(const float* samples, unsigned count);

    // Correlates, takes the best lag P in [minLag, maxLag) (ties to the
    // smaller lag), then refines the lags near 2P, 3P, ... within windows of
    // P lags. Stores a pointer to the list (valid until the next call) in
    // *lagsOut and returns its length, at least 1. Lags past the end of the
    // lag array are not searched: the range is cut there and the list ends
    // before a window that would pass it.
    unsigned FindPeriods(const float* samples, unsigned count, unsigned maxLag, unsigned minLag,
                         unsigned** lagsOut);

    int Order() const { return order_; }
    unsigned LagCount() const { return order_ > 0 ? 1u << order_ : 0; }
    const float* Lags() const { return lags_.data(); }

private:
    int order_ = 0;
    quenlith::kit::AlignedVector<float> lags_;  // the zero-padded input, then the autocorrelation
    quenlith::kit::AlignedVector<quenlith::kit::Complex32> spectrum_;
    std::vector<unsigned> candidates_;
    std::unique_ptr<quenlith::kit::RealFft> fft_;
    quenlith::kit::SimdLevel simdLevel_ = quenlith::kit::SimdLevel::kSse2;  // read with the plan
};
