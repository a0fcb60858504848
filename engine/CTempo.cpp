/*
 * Shortens a signal by dropping whole periods. Each Process call shifts one hop into the analysis
 * window, appends the window's middle hop to the store and hands out the store's oldest samples.
 * When fewer than a hop are asked for, the surplus piles up in the store until RemovePeriod can
 * cut one lag from it, at most once per call. FindSplice takes the lag from the analysis window
 * but the position from the store. Init must have returned a nonzero hop first.
 */
#include "engine/CTempo.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp_helpers.h"
#include "engine/kit/simd_target.h"
#include "engine/kit/vector_ops.h"

namespace kit = quenlith::kit;

namespace {
// The largest product, 80 * rate, is then 4000000000, just below 2^32.
constexpr unsigned kMaxRate = 50000000;
}

CTempo::Lengths CTempo::LengthsFor(unsigned rate) {
    Lengths none;
    if (rate > kMaxRate) return none;  // the length products would overflow
    Lengths l;
    // Dividing before the multiplication by 4 gives the multiple of 4: at 44100 Hz, 1323000 / 4000
    // = 330, so the hop is 1320.
    l.hop = 4 * (30 * rate / 4000);
    l.analysis = 4 * (80 * rate / 4000);
    l.crossFade = static_cast<unsigned>(static_cast<float>(rate / 44100.0) * 300.0);
    l.minLag = rate / 500;
    if (l.hop == 0 || l.crossFade == 0 || l.minLag == 0) return none;
    const int lagOrder = std::max(CeilLog2(2 * l.analysis), kit::kMinFftOrder);
    if (lagOrder > kit::kMaxFftOrder) return none;
    l.lagCount = 1u << lagOrder;
    return l;
}

unsigned CTempo::Init(unsigned rate) {
    // Cleared before the rate is checked, so a refused rate leaves the hop at 0.
    hop_ = analysisLength_ = crossFadeLength_ = minLag_ = 0;
    fill_ = searches_ = removed_ = lastPosition_ = 0;
    const Lengths lengths = LengthsFor(rate);
    if (lengths.hop == 0) return 0;
    simdLevel_ = kit::CurrentSimdLevel();
    const unsigned hop = lengths.hop;
    const unsigned analysisLength = lengths.analysis;
    const unsigned crossFadeLength = lengths.crossFade;
    const unsigned minLag = lengths.minLag;
    const unsigned lagCount = lengths.lagCount;

    analysis_.assign(analysisLength, 0.0f);
    crossFade_.assign(crossFadeLength, 0.0f);
    crossFadeIn_.assign(crossFadeLength, 0.0f);
    // Leaves equal context on both sides of the hop: (3528 - 1320) / 2 = 1104 samples at 44100 Hz.
    centre_ = (analysisLength - hop) / 2;
    fadeOut_.Init(crossFadeLength, 10);
    fadeIn_.Init(crossFadeLength, 9);
    autoCorr_.Reserve(analysisLength);

    // Between calls the store never holds 3 lag-array lengths plus a
    // cross-fade: a cut removes at least a period, and the candidate lags
    // lie less than two periods apart. One hop more is added per call. At
    // ordinary rates 44100 samples are more than that.
    const unsigned capacity = std::max(44100u, 4 * lagCount + crossFadeLength + hop);
    store_.assign(capacity, 0.0f);
    difference_.assign(capacity, 0.0f);

    hop_ = hop;
    analysisLength_ = analysisLength;
    crossFadeLength_ = crossFadeLength;
    minLag_ = minLag;
    return hop;
}

void CTempo::Process(const float* in, float* out, unsigned count) {
    const unsigned H = hop_;
    const unsigned La = analysisLength_;
    kit::Copy(analysis_.data() + H, analysis_.data(), La - H, simdLevel_);
    kit::Copy(in, analysis_.data() + (La - H), H, simdLevel_);

    // Never reached for the capacity chosen in Init; keeps the store sound
    // should a signal ever beat that bound.
    if (fill_ + H > store_.size()) {
        const unsigned drop = fill_ + H - static_cast<unsigned>(store_.size());
        kit::Copy(store_.data() + drop, store_.data(), fill_ - drop, simdLevel_);
        fill_ -= drop;
    }
    kit::Copy(analysis_.data() + centre_, store_.data() + fill_, H, simdLevel_);
    fill_ += H;

    unsigned deliver = count;
    if (deliver > H) {
        kit::Zero(out + H, count - H);
        deliver = H;
    }
    // The argument is what would stay behind after delivery. No cut exceeds it, so at least
    // `deliver` samples remain for the copies below.
    if (deliver < H && fill_ - deliver > minLag_) RemovePeriod(fill_ - deliver);

    kit::Copy(store_.data(), out, deliver, simdLevel_);
    kit::Copy(store_.data() + deliver, store_.data(), fill_ - deliver, simdLevel_);
    fill_ -= deliver;
}

CTempo::Splice CTempo::FindSplice(unsigned excess) {
    const unsigned L = crossFadeLength_;
    const unsigned maxLag = fill_ - L;
    unsigned* lags = nullptr;
    unsigned n = autoCorr_.FindPeriods(analysis_.data(), analysisLength_, maxLag, minLag_, &lags);
    ++searches_;
    if (n > 2) --n;

    unsigned lag = 0;
    // Keeps the last lag before the first that is too long: for 200 and 400 with an excess of 300,
    // it takes 200. If none fits, lag stays 0 and RemovePeriod cuts nothing.
    for (unsigned i = 0; i < n; ++i) {
        if (lags[i] > excess || lags[i] > maxLag) break;
        lag = lags[i];
    }
    // Positions below m keep both cross-fade segments, the later one ending at position + lag + L,
    // inside the store.
    const unsigned m = fill_ - L - lag;
    if (m == 0) return {lag, 0};

    const float* s = store_.data();
    float* d = difference_.data();
    kit::RunAtLevel(simdLevel_, [&]() QUENLITH_TWIN_LAMBDA {
        for (unsigned j = 0; j < m; ++j) {
            // The difference truncated toward zero to an integer, made
            // non-negative; saturated where it would leave the int32 range.
            const float magnitude = std::fabs(s[j] - s[j + lag]);
            d[j] = magnitude < 2147483648.0f ? std::trunc(magnitude) : 2147483648.0f;
        }
    });
    unsigned position = 0;
    kit::MinIndex(d, m, &position, simdLevel_);
    return {lag, position};
}

void CTempo::RemovePeriod(unsigned excess) {
    const unsigned L = crossFadeLength_;
    if (fill_ <= L || fill_ - L <= minLag_) return;  // no lag range to search
    const Splice splice = FindSplice(excess);
    if (splice.lag == 0) return;

    float* s = store_.data();
    const unsigned pos = splice.position;
    const unsigned lag = splice.lag;
    // Both fades go to scratch buffers first: with a lag shorter than L the two segments overlap,
    // and writing in place would spoil the second one's input.
    fadeOut_.ApplyTo(s + pos, crossFade_.data());
    fadeIn_.ApplyTo(s + pos + lag, crossFadeIn_.data());
    kit::Accumulate(crossFadeIn_.data(), crossFade_.data(), L);
    kit::Copy(crossFade_.data(), s + pos, L, simdLevel_);
    // Closes the gap: with pos 1000, lag 400 and L 300, the samples from 1700 on move to 1300,
    // right behind the cross-fade.
    kit::Copy(s + pos + L + lag, s + pos + L, fill_ - pos - L - lag, simdLevel_);
    fill_ -= lag;
    removed_ += lag;
    lastPosition_ = pos;
}
