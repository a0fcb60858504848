#include "engine/CAutoCorr.h"

#include <algorithm>

#include "engine/dsp_helpers.h"
#include "engine/kit/vector_ops.h"

namespace kit = quenlith::kit;

void CAutoCorr::Reserve(unsigned count) {
    const int order = CeilLog2(2 * count);
    if (order == order_) return;
    // Release first: a failed allocation leaves the object empty.
    order_ = 0;
    fft_.reset();
    kit::AlignedVector<float>().swap(lags_);
    kit::AlignedVector<kit::Complex32>().swap(spectrum_);
    std::vector<unsigned>().swap(candidates_);

    const unsigned n = 1u << order;
    fft_ = std::make_unique<kit::RealFft>(order);
    simdLevel_ = kit::CurrentSimdLevel();
    lags_.assign(n, 0.0f);
    spectrum_.assign(n / 2 + 1, kit::Complex32{0.0f, 0.0f});
    // The list never holds more than one entry per lag of the array.
    candidates_.assign(n, 0u);
    order_ = order;
}

void CAutoCorr::Correlate(const float* samples, unsigned count) {
    Reserve(count);
    const unsigned n = 1u << order_;
    const unsigned bins = n / 2 + 1;
    // The lag array holds the last call's lags: the padding is zeroed anew.
    kit::Copy(samples, lags_.data(), count, simdLevel_);
    kit::Zero(lags_.data() + count, n - count);
    // count <= n/2 by the choice of the order: the frame's second half is zero.
    fft_->ForwardHalfZero(lags_.data(), spectrum_.data());
    kit::SquareMagnitudes(spectrum_.data(), bins, simdLevel_);
    fft_->Inverse(spectrum_.data(), lags_.data());
}

unsigned CAutoCorr::FindPeriods(const float* samples, unsigned count, unsigned maxLag,
                                unsigned minLag, unsigned** lagsOut) {
    Correlate(samples, count);
    const unsigned n = 1u << order_;
    const float* r = lags_.data();

    // Bounds the callers keep anyway; out of them the list is just minLag.
    const unsigned lo = std::max(minLag, 1u);
    const unsigned hi = std::min(maxLag, n);
    if (hi <= lo) {
        candidates_[0] = std::min(lo, n - 1);
        *lagsOut = candidates_.data();
        return 1;
    }

    unsigned position = 0;
    kit::MaxIndex(r + lo, hi - lo, &position, simdLevel_);
    const unsigned period = lo + position;

    unsigned entries = maxLag / period;
    // Entry i searches lags i*P + P/2 ... i*P + P/2 + P - 1; keep those
    // windows inside the lag array.
    const unsigned half = period / 2;
    const unsigned fitting =
        n >= period + half ? 1 + (n - period - half) / period : 1;
    entries = std::min(entries, fitting);

    candidates_[0] = period;
    for (unsigned i = 1; i < entries; ++i) {
        const unsigned start = i * period + half;
        kit::MaxIndex(r + start, period, &position, simdLevel_);
        candidates_[i] = start + position;
    }
    *lagsOut = candidates_.data();
    return entries;
}
