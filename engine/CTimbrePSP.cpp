#include "engine/CTimbrePSP.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/dsp_helpers.h"
#include "engine/kit/simd_target.h"
#include "engine/kit/vector_ops.h"

namespace kit = quenlith::kit;

namespace {

constexpr unsigned kMaxRate = 100000000;  // keeps rate * 40 within 32 bits
constexpr float kFloor = 0.00001f;        // keeps gains finite where envelopes vanish
constexpr float kMaxGain = 20.0f;
// With the whole band warped (keep formants) the envelope moves further and
// its valleys need more than 20: 40 dB.
constexpr float kWholeBandMaxGain = 100.0f;

constexpr unsigned kHalfWidth = 8;  // the 15-entry window's half, rounded up

}  // namespace

unsigned CTimbrePSP::BlockLengthFor(unsigned sampleRate) {
    if (sampleRate > kMaxRate) return 0;
    const int order = CeilLog2(sampleRate * 40 / 1000);
    if (order < kit::kMinFftOrder || order > kit::kMaxFftOrder) return 0;
    return 1u << order;
}

unsigned CTimbrePSP::Init(unsigned sampleRate) {
    n_ = h_ = bins_ = anchor_ = 0;
    order_ = 0;
    fft_.reset();
    for (auto* v : {&frame_, &history_, &tail_, &envelope_, &secondEnvelope_, &warped_, &smoothScratch_}) {
        kit::AlignedVector<float>().swap(*v);
    }
    kit::AlignedVector<kit::Complex32>().swap(spectrum_);
    kit::AlignedVector<kit::Complex32>().swap(secondSpectrum_);
    kit::AlignedVector<kit::Complex32>().swap(hannSpectrum_);
    advancedTune_ = kDefaultAdvancedTune;
    simdLevel_ = kit::CurrentSimdLevel();

    const unsigned n = BlockLengthFor(sampleRate);
    if (n == 0) return 0;
    const int order = CeilLog2(n);
    const unsigned h = n / 2;
    const unsigned bins = h + 1;

    frame_.assign(n, 0.0f);
    history_.assign(h + n, 0.0f);
    tail_.assign(h, 0.0f);
    spectrum_.assign(bins, kit::Complex32{0.0f, 0.0f});
    secondSpectrum_.assign(bins, kit::Complex32{0.0f, 0.0f});
    hannSpectrum_.assign(h, kit::Complex32{0.0f, 0.0f});
    envelope_.assign(bins, 0.0f);
    secondEnvelope_.assign(bins, 0.0f);
    warped_.assign(bins, 0.0f);
    smoothScratch_.assign(SmoothPairScratchSize(h), 0.0f);
    fadeOut_.Init(h, 2);
    fadeIn_.Init(h, 1);
    fft_ = std::make_unique<kit::RealFft>(order);

    order_ = order;
    n_ = n;
    h_ = h;
    bins_ = bins;
    anchor_ = AnchorBin(wholeBand_ ? 100 : advancedTune_, bins_);
    return n;
}

void CTimbrePSP::SetAdvancedTune(unsigned value) {
    advancedTune_ = value;
    anchor_ = AnchorBin(wholeBand_ ? 100 : advancedTune_, bins_);
}

void CTimbrePSP::SetWholeBand(bool whole) {
    wholeBand_ = whole;
    anchor_ = AnchorBin(wholeBand_ ? 100 : advancedTune_, bins_);
}

void CTimbrePSP::Process(const float* input, float* output) {
    const unsigned h = h_;
    float* frame = frame_.data();
    float* block = InputSlot();
    if (input != block) kit::Copy(input, block, n_, simdLevel_);
    // Frame A: second half of the previous block and first half of this
    // one; frame B: the whole block. Both are read where they lie.
    const float* frameA = history_.data();
    const float* frameB = block;

    // Each half of the output: the previous frame's second half faded out
    // plus the next frame's first half faded in, in one pass. A frame's
    // second half is kept as it is for the next half; unchanged frames are
    // read straight from the history (frame A's second half is frame B's
    // first).
    const float* fadingOut = fadeOut_.Weights();
    const float* fadingIn = fadeIn_.Weights();
    if (Reshaping()) {
        Analyse(frameA, spectrum_.data(), envelope_.data());
        Analyse(frameB, secondSpectrum_.data(), secondEnvelope_.data());
        SmoothEnvelopePair(envelope_.data(), secondEnvelope_.data(), h, smoothScratch_.data(), simdLevel_);
        Reshape(spectrum_.data(), envelope_.data());  // into frame_
        kit::SumOfProducts(tail_.data(), fadingOut, frame, fadingIn, output, h, simdLevel_);
        kit::Copy(frame + h, tail_.data(), h, simdLevel_);
        Reshape(secondSpectrum_.data(), secondEnvelope_.data());
        kit::SumOfProducts(tail_.data(), fadingOut, frame, fadingIn, output + h, h, simdLevel_);
        kit::Copy(frame + h, tail_.data(), h, simdLevel_);
    } else {
        kit::SumOfProducts(tail_.data(), fadingOut, frameA, fadingIn, output, h, simdLevel_);
        kit::SumOfProducts(frameA + h, fadingOut, frameB, fadingIn, output + h, h, simdLevel_);
        kit::Copy(frameB + h, tail_.data(), h, simdLevel_);
    }
    // The block's second half becomes the next block's first frame's start.
    kit::Copy(block + h, history_.data(), h, simdLevel_);
}

void CTimbrePSP::Skip() {
    const float* block = InputSlot();
    kit::Copy(block + h_, tail_.data(), h_, simdLevel_);
    kit::Copy(block + h_, history_.data(), h_, simdLevel_);
}

unsigned CTimbrePSP::AnchorBin(unsigned advancedTune, unsigned bins) {
    const double e = static_cast<double>(advancedTune) / 100.0;
    const double blend = std::exp(std::log(2.0) * e + std::log(bins / 5.0) * (1.0 - e));
    if (!(blend < 4294967295.0)) return 4294967295u;
    const double nearest = std::floor(blend + 0.5);
    if (std::fabs(blend - nearest) <= 1e-9 * std::max(1.0, blend)) {
        return static_cast<unsigned>(nearest);
    }
    return static_cast<unsigned>(blend);
}

bool CTimbrePSP::Reshaping() const {
    const double u = timbre_;
    return !(std::fabs(u - 1.0) < 0.01);
}

void CTimbrePSP::Analyse(const float* frame, kit::Complex32* X, float* env) {
    const unsigned h = h_;
    fft_->Forward(frame, X);
    if (wholeBand_) {
        HannMagnitudes(X, env);
    } else {
        kit::Magnitudes(X + 1, env, h, simdLevel_);
    }
    for (unsigned m = 0; m < h; ++m) env[m] *= static_cast<float>(m + 1);
}

void CTimbrePSP::HannMagnitudes(const kit::Complex32* X, float* env) {
    // Bin k of the frame under a periodic Hann window is
    // X[k]/2 - (X[k-1] + X[k+1])/4, the same for the real and the imaginary
    // parts (one run over the floats); bin h + 1 mirrors bin h - 1.
    const unsigned h = h_;
    const float* x = &X[0].re;
    float* y = &hannSpectrum_[0].re;
    const unsigned n = 2 * (h - 1);
    unsigned i = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f), quarter = _mm_set1_ps(0.25f);
    for (; i + 4 <= n; i += 4) {
        const __m128 sides = _mm_add_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(x + i + 4));
        _mm_storeu_ps(y + i, _mm_sub_ps(_mm_mul_ps(half, _mm_loadu_ps(x + i + 2)), _mm_mul_ps(quarter, sides)));
    }
#endif
    for (; i < n; ++i) y[i] = 0.5f * x[i + 2] - 0.25f * (x[i] + x[i + 4]);
    const kit::Complex32 below = X[h - 1], at = X[h];
    hannSpectrum_[h - 1] = {0.5f * at.re - 0.5f * below.re, 0.5f * at.im};
    kit::Magnitudes(hannSpectrum_.data(), env, h, simdLevel_);
}

void CTimbrePSP::Reshape(kit::Complex32* X, const float* env) {
    const unsigned h = h_;
    float* warped = warped_.data();
    X[0] = {0.0f, 0.0f};

    // The envelope is scaled in frequency by u about entry t.
    const unsigned t = std::min(anchor_, h - 1);
    const unsigned w = h - t;
    kit::Copy(env, warped, t, simdLevel_);
    if (timbre_ > 1.0f) {
        const float src = static_cast<float>(w) / timbre_;
        const unsigned srcLen = src >= 1.0f ? static_cast<unsigned>(src) : 1u;
        ResampleLinear(env + t, srcLen, warped + t, w, simdLevel_);
    } else {
        const float dst = static_cast<float>(w) * timbre_;
        const unsigned a = dst >= 1.0f ? static_cast<unsigned>(dst) : 0u;
        if (a > 0) ResampleLinear(env + t, w, warped + t, a, simdLevel_);
        kit::Zero(warped + t + a, h - t - a);
    }

    ApplyGains(X + 1, warped, env, h, simdLevel_, wholeBand_ ? kWholeBandMaxGain : kMaxGain);
    fft_->Inverse(X, frame_.data());
}

void CTimbrePSP::ApplyGains(kit::Complex32* bins, const float* target, const float* envelope, unsigned n,
                            kit::SimdLevel level, float maxGain) {
    kit::RunAtLevel(level, [&]() QUENLITH_TWIN_LAMBDA {
        unsigned m = 0;
#if defined(__SSE2__)
        // Four bins at a time, the same operations per lane: the comparison
        // is false for a NaN gain, which is kept, as below.
        const __m128 floor = _mm_set1_ps(kFloor), most = _mm_set1_ps(maxGain);
        float* values = &bins[0].re;
        for (; m + 4 <= n; m += 4) {
            __m128 g = _mm_div_ps(_mm_add_ps(floor, _mm_loadu_ps(target + m)),
                                  _mm_add_ps(floor, _mm_loadu_ps(envelope + m)));
            const __m128 clamp = _mm_cmpgt_ps(g, most);
            g = _mm_or_ps(_mm_and_ps(clamp, most), _mm_andnot_ps(clamp, g));
            float* p = values + 2 * m;
            _mm_storeu_ps(p, _mm_mul_ps(_mm_loadu_ps(p), _mm_unpacklo_ps(g, g)));
            _mm_storeu_ps(p + 4, _mm_mul_ps(_mm_loadu_ps(p + 4), _mm_unpackhi_ps(g, g)));
        }
#endif
        for (; m < n; ++m) {
            float g = (kFloor + target[m]) / (kFloor + envelope[m]);
            if (g > maxGain) g = maxGain;
            bins[m].re *= g;
            bins[m].im *= g;
        }
    });
}

namespace {

// a > b ? a : b, the rule of the SSE2 maximum: a NaN in a gives b.
inline float Larger(float a, float b) { return a > b ? a : b; }

#if QUENLITH_HAS_AVX2_TARGET
QUENLITH_AVX2_TARGET unsigned PairMaximaAvx2(const float* src, float* dst, unsigned count, unsigned offset) {
    unsigned i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(dst + i, _mm256_max_ps(_mm256_loadu_ps(src + i + offset), _mm256_loadu_ps(src + i)));
    return i;
}
#endif

// dst[i] = Larger(src[i + offset], src[i]) for i < count; dst may be src
// (each group is read before it is written, and later groups only read
// entries after it). The maximum is exact, so any width gives the same.
void PairMaxima(const float* src, float* dst, unsigned count, unsigned offset, kit::SimdLevel level) {
    unsigned i = 0;
#if QUENLITH_HAS_AVX2_TARGET
    if (level == kit::SimdLevel::kAvx2) i = PairMaximaAvx2(src, dst, count, offset);
#endif
    (void)level;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(dst + i, _mm_max_ps(_mm_loadu_ps(src + i + offset), _mm_loadu_ps(src + i)));
#endif
    for (; i < count; ++i) dst[i] = Larger(src[i + offset], src[i]);
}

// The running maximum over 15 values of n envelope entries: maxima over 2,
// 4 and 8 entries in `work`, then two overlapping 8s into `maxima`, both
// padded with kHalfWidth zeros on each side (n + 16 entries).
// The scalar rule starts from -100000000 and takes only strictly larger
// values, so it skips NaN: Larger(x, -100000000) maps NaN (and anything
// below) to the start value first. The maximum is exact, so any order of
// comparisons gives the same value (a zero's sign aside, which the sums
// below cannot see: they start from +0).
void RunningMaxima(const float* envelope, unsigned n, float* work, float* maxima, kit::SimdLevel level) {
    const unsigned padded = n + 2 * kHalfWidth;
    constexpr float kStart = -100000000.0f;
    kit::Zero(work, kHalfWidth);
    kit::Zero(work + kHalfWidth + n, padded - kHalfWidth - n);
    {
        float* w = work + kHalfWidth;
        unsigned i = 0;
#if defined(__SSE2__)
        const __m128 start = _mm_set1_ps(kStart);
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(w + i, _mm_max_ps(_mm_loadu_ps(envelope + i), start));
#endif
        for (; i < n; ++i) w[i] = Larger(envelope[i], kStart);
    }
    PairMaxima(work, work, padded - 1, 1, level);
    PairMaxima(work, work, padded - 3, 2, level);
    PairMaxima(work, work, padded - 7, 4, level);
    // Entry m takes the window over entries m - 8 ... m + 6: padded m ... m + 14.
    PairMaxima(work, maxima + kHalfWidth, n, 7, level);
    kit::Zero(maxima, kHalfWidth);
    kit::Zero(maxima + kHalfWidth + n, padded - kHalfWidth - n);
}

// The triangular smoothing of K padded maxima arrays into their envelopes,
// through forward running sums (`sums`, n + 32 entries each) and backward
// ones. Each sum is a chain of dependent additions, one entry after the
// other; the K chains go step by step side by side.
template <int K>
QUENLITH_TWIN_BODY void TriangleSums(const float* const* maxima, float* const* sums, float* const* envelope,
                                     unsigned n) {
    const unsigned padded = n + 2 * kHalfWidth;
    const unsigned total = n + 4 * kHalfWidth;
    // sums[8 ... padded + 7] are all written by the forward pass.
    for (int k = 0; k < K; ++k) {
        kit::Zero(sums[k], kHalfWidth);
        kit::Zero(sums[k] + kHalfWidth + padded, total - kHalfWidth - padded);
    }
    float s[K];
    for (int k = 0; k < K; ++k) s[k] = 0.0f;
    for (unsigned i = 0; i <= kHalfWidth; ++i) {
        for (int k = 0; k < K; ++k) {
            s[k] += maxima[k][i];
            sums[k][kHalfWidth + i] = s[k];
        }
    }
    for (unsigned i = kHalfWidth + 1; i < padded; ++i) {
        for (int k = 0; k < K; ++k) {
            s[k] += maxima[k][i];
            s[k] -= maxima[k][i - kHalfWidth];
            sums[k][kHalfWidth + i] = s[k];
        }
    }
    // Backward: from the end without the subtraction, then with it; the
    // entries below 2h + 1 would only change s after the last output.
    for (int k = 0; k < K; ++k) s[k] = 0.0f;
    unsigned j = total;
    while (j > n + 3 * kHalfWidth) {
        --j;
        for (int k = 0; k < K; ++k) s[k] += sums[k][j];
    }
    while (j > n + 2 * kHalfWidth + 1) {
        --j;
        for (int k = 0; k < K; ++k) {
            s[k] += sums[k][j];
            s[k] -= sums[k][j + kHalfWidth];
        }
    }
    while (j > 2 * kHalfWidth + 1) {
        --j;
        for (int k = 0; k < K; ++k) {
            s[k] += sums[k][j];
            s[k] -= sums[k][j + kHalfWidth];
            envelope[k][j - 2 * kHalfWidth - 1] = s[k];
        }
    }
}

// TriangleSums, at the AVX2 level as its VEX twin (engine/kit/simd_target.h).
template <int K>
void SmoothSums(const float* const* maxima, float* const* sums, float* const* envelope, unsigned n,
                kit::SimdLevel level) {
    kit::RunAtLevel(level, [&]() QUENLITH_TWIN_LAMBDA { TriangleSums<K>(maxima, sums, envelope, n); });
}

}  // namespace

void CTimbrePSP::SmoothEnvelope(float* envelope, unsigned n, float* scratch, kit::SimdLevel level) {
    const unsigned padded = n + 2 * kHalfWidth;
    float* work = scratch;
    float* maxima = work + padded;
    float* sums = maxima + padded;
    RunningMaxima(envelope, n, work, maxima, level);
    const float* maximaOf[1] = {maxima};
    float* sumsOf[1] = {sums};
    float* envelopes[1] = {envelope};
    SmoothSums<1>(maximaOf, sumsOf, envelopes, n, level);
}

void CTimbrePSP::SmoothEnvelopePair(float* first, float* second, unsigned n, float* scratch,
                                    kit::SimdLevel level) {
    const unsigned padded = n + 2 * kHalfWidth;
    const unsigned total = n + 4 * kHalfWidth;
    float* maxima = scratch;             // two padded arrays
    float* sums = maxima + 2 * padded;   // two of n + 32 entries
    // The maxima's workspace is the first sums array, not yet in use.
    RunningMaxima(first, n, sums, maxima, level);
    RunningMaxima(second, n, sums, maxima + padded, level);
    const float* maximaOf[2] = {maxima, maxima + padded};
    float* sumsOf[2] = {sums, sums + total};
    float* envelopes[2] = {first, second};
    SmoothSums<2>(maximaOf, sumsOf, envelopes, n, level);
}
