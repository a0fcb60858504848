#include "engine/CTempoPSP.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "engine/kit/lanes.h"
#include "engine/kit/simd.h"
#include "engine/kit/vector_ops.h"

namespace kit = quenlith::kit;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kTwoPiF = 6.28318530717958647692f;
constexpr unsigned kTableSteps = 1024;
constexpr unsigned kSlideFactor = 4;  // buffer lengths in frames

using ArcsineArray = std::array<float, kTableSteps + 1>;

ArcsineArray BuildArcsineTable() {
    ArcsineArray table{};
    for (unsigned i = 0; i <= kTableSteps; ++i) {
        table[i] = static_cast<float>(std::asin(static_cast<double>(i) / kTableSteps));
    }
    return table;
}

}  // namespace

const float* CTempoPSP::ArcsineTable() {
    // Built once, on first use, under the language's thread-safe static
    // initialisation; read-only afterwards.
    static const ArcsineArray table = BuildArcsineTable();
    return table.data();
}

CTempoPSP::CTempoPSP() { ArcsineTable(); }

CTempoPSP::~CTempoPSP() { FreeBuffers(); }

void CTempoPSP::FreeBuffers() {
    for (auto* v : {&window_, &fifo_, &accumulator_, &expectedAdvance_, &previousPhase_,
                    &synthesisPhase_, &frame_, &magnitude_, &phase_, &peakPhase_,
                    &peakPrevious_, &peakExpected_, &peakSynthesis_}) {
        kit::AlignedVector<float>().swap(*v);
    }
    kit::AlignedVector<kit::Complex32>().swap(spectrum_);
    std::vector<unsigned>().swap(peaks_);
    fft_.reset();
}

unsigned CTempoPSP::TransformSizeFor(unsigned rate) {
    if (rate <= 11025) return 512;
    if (rate <= 22051) return 1024;
    return 2048;
}

unsigned CTempoPSP::AnalysisHopFor(unsigned transformSize, float ratio) {
    const float hop = static_cast<float>(transformSize / 4) / ratio;
    // A hop below 4 (ratios above b/16, or no usable ratio) is held at 4, so
    // that the step stays defined; the channel engine passes at most 2.
    unsigned ha = 4;
    if (hop >= 4.0f) ha = hop < 65536.0f ? static_cast<unsigned>(hop) : 65536u;
    return ha - ha % 4;
}

unsigned CTempoPSP::Init(unsigned rate) {
    FreeBuffers();
    sampleRate_ = rate;
    simdLevel_ = kit::CurrentSimdLevel();
    transformSize_ = TransformSizeFor(rate);
    order_ = transformSize_ == 512 ? 9 : transformSize_ == 1024 ? 10 : 11;
    const unsigned b = transformSize_;
    synthesisHop_ = b / 4;
    const unsigned ha = AnalysisHopFor(b, stretchRatio_);
    analysisHop_ = ha;
    stretchRatio_ = static_cast<float>(synthesisHop_) / static_cast<float>(ha);

    window_.resize(b);
    for (unsigned i = 0; i < b; ++i) {
        window_[i] = static_cast<float>((1.0 - std::cos(2.0 * kPi * i / b)) * 0.5);
    }
    // Room behind the kept frame for the longest hop SetAnalysisHop takes.
    fifo_.assign(kSlideFactor * b + synthesisHop_, 0.0f);
    fifoEnd_ = b;
    accumulator_.assign(kSlideFactor * b + synthesisHop_, 0.0f);
    accumulatorStart_ = 0;
    expectedAdvance_.resize(b);
    FillExpectedAdvance();
    const unsigned bins = b / 2 + 1;
    // Phase locking reads and writes up to kLockRoom values beyond the last
    // bin.
    previousPhase_.assign(bins + kLockRoom, 0.0f);
    synthesisPhase_.assign(bins + kLockRoom, 0.0f);

    frame_.assign(b, 0.0f);
    spectrum_.assign(bins, kit::Complex32{0.0f, 0.0f});
    magnitude_.assign(bins, 0.0f);
    phase_.assign(bins + kLockRoom, 0.0f);
    // No two peaks are fewer than three bins apart.
    const unsigned maxPeaks = bins / 3 + 1;
    peaks_.assign(maxPeaks + kPeakRoom, 0u);
    for (auto* v : {&peakPhase_, &peakPrevious_, &peakExpected_, &peakSynthesis_}) v->assign(maxPeaks, 0.0f);
    fft_ = std::make_unique<kit::RealFft>(order_);
    return ha;
}

void CTempoPSP::FillExpectedAdvance() {
    const unsigned b = transformSize_;
    for (unsigned i = 0; i < b; ++i) {
        expectedAdvance_[i] = static_cast<float>(static_cast<double>(analysisHop_) * 2.0 * kPi * i / b);
    }
}

void CTempoPSP::SetAnalysisHop(unsigned ha) {
    if (ha == analysisHop_ || ha < 4 || ha > synthesisHop_ || expectedAdvance_.empty()) return;
    analysisHop_ = ha;
    stretchRatio_ = static_cast<float>(synthesisHop_) / static_cast<float>(ha);
    FillExpectedAdvance();
}

void CTempoPSP::Process(const float* in, float* out) {
    const unsigned b = transformSize_;
    const unsigned ha = analysisHop_;
    const unsigned hs = synthesisHop_;
    const unsigned bins = b / 2 + 1;
    float* frame = frame_.data();
    const float* w = window_.data();
    kit::Complex32* X = spectrum_.data();

    // The analysis frame: the b samples before the newest ha, windowed and
    // with its halves swapped (so that its centre lies at 0) inside the
    // transform's first pass.
    float* slot = InputSlot();
    if (in != slot) kit::Copy(in, slot, ha, simdLevel_);
    const float* analysed = slot - b;
    fifoEnd_ += ha;
    fft_->ForwardWindowedSwap(analysed, w, frame, X);
    // Room for the next call's input: the FIFO slides back once it is full.
    if (fifoEnd_ + hs > fifo_.size()) {
        kit::Copy(fifo_.data() + fifoEnd_ - b, fifo_.data(), b, simdLevel_);
        fifoEnd_ = b;
    }
    kit::Magnitudes(X, magnitude_.data(), bins, simdLevel_);
    ComputePhases(X, phase_.data(), magnitude_.data(), bins, simdLevel_);
    // Only the peaks advance their synthesis phases from one frame to the
    // next; every other bin follows the peak of its region.
    float* phase = phase_.data();
    float* synthesis = synthesisPhase_.data();
    const unsigned* peaks = peaks_.data();
    const unsigned found = FindPeaks(magnitude_.data(), bins, peaks_.data(), simdLevel_);
    if (found != 0) {
        float* peakPhase = peakPhase_.data();
        float* peakPrevious = peakPrevious_.data();
        float* peakExpected = peakExpected_.data();
        float* peakSynthesis = peakSynthesis_.data();
        for (unsigned i = 0; i < found; ++i) {
            const unsigned p = peaks[i];
            peakPhase[i] = phase[p];
            peakPrevious[i] = previousPhase_[p];
            peakExpected[i] = expectedAdvance_[p];
            peakSynthesis[i] = synthesis[p];
        }
        AdvancePhases(peakPhase, peakPrevious, peakExpected, stretchRatio_, peakSynthesis, found, simdLevel_);
        LockPhases(phase, peaks, found, peakSynthesis, synthesis, bins, simdLevel_);
    }
    // This frame's phases are the next one's previous phases.
    previousPhase_.swap(phase_);
    kit::PolarToCartWrapped(magnitude_.data(), synthesisPhase_.data(), X, bins, simdLevel_);

    // Overlap-add: the accumulator moves on by hs, its last hs samples start
    // from 0, and the frame (halves swapped back, windowed again) is added
    // behind the hs samples that are done, by the inverse transform's last
    // pass.
    accumulatorStart_ += hs;
    if (accumulatorStart_ + b + hs > accumulator_.size()) {
        kit::Copy(accumulator_.data() + accumulatorStart_, accumulator_.data(), b, simdLevel_);
        accumulatorStart_ = 0;
    }
    float* acc = accumulator_.data() + accumulatorStart_;
    kit::Zero(acc + b, hs);
    fft_->InverseWindowedAdd(X, w, frame, acc + hs);

    kit::ScaledCopy(0.75f, acc, out, hs);
}

namespace {

// One bin of ComputePhases.
inline float BinPhase(float re, float im, float mag, const float* T) {
    if (mag == 0.0f) return 0.0f;
    float t = std::fabs(im / mag);
    if (!(t <= 1.0f)) t = 1.0f;
    const float scaled = static_cast<float>(kTableSteps) * t;
    unsigned j = static_cast<unsigned>(scaled);
    if (j > kTableSteps - 1) j = kTableSteps - 1;
    const float f = scaled - static_cast<float>(j);
    const float a = T[j] * (1.0f - f) + T[j + 1] * f;
    if (re > 0.0f) return im >= 0.0f ? a : -a;
    return im > 0.0f ? static_cast<float>(kPi - a) : static_cast<float>(a - kPi);
}

// One value of WrapPhases: fmodf(x + pi, 2pi) + pi, then into [-pi, pi].
inline float WrapPhase(float x) {
    float t = static_cast<float>(x + kPi);
    t = std::fmod(t, kTwoPiF);
    t = static_cast<float>(t + kPi);
    if (t > kPi) t = static_cast<float>(t - 2.0 * kPi);
    return t;
}

// pi as the float nearest to it and the rest, which is pi - kPiHigh to
// about 2^-48.
constexpr float kPiHigh = static_cast<float>(kPi);
constexpr float kPiLow = static_cast<float>(kPi - static_cast<double>(kPiHigh));
constexpr float kPiFloatBelow = 3.14159250f;  // the float just below pi
constexpr float kTwoPiExcess = static_cast<float>(static_cast<double>(kTwoPiF) - 2.0 * kPi);

// 2pi as a float (c) in two parts: kTwoPiHigh has 12 significant bits and
// kTwoPiLow = c - kTwoPiHigh = -37 * 2^-21 has 6, so q * kTwoPiHigh and
// q * kTwoPiLow are exact for integers q < 4096.
constexpr float kTwoPiHigh = 3217.0f / 512.0f;
constexpr float kTwoPiLow = -37.0f / 2097152.0f;
static_assert(kTwoPiHigh + kTwoPiLow == kTwoPiF, "2pi split");
// Magnitudes below this have quotients below 4096.
constexpr float kFloatRemainderLimit = 25000.0f;

// Table indices stored to memory are read back from there: the compiler
// would otherwise move them out of the vector one by one, two instructions
// each, and hold them in registers (or spill them) until then.
#if defined(__GNUC__)
#define QUENLITH_FROM_MEMORY(j) __asm__("" : "+m"(j))
#else
#define QUENLITH_FROM_MEMORY(j) (void)(j)
#endif

// For each mask of eight lanes: the numbers of its set lanes, lowest
// first, and how many there are. FindPeaks appends a group's peaks with
// them, without a branch per peak (a voice's peaks fall too irregularly
// for the branch to be predicted).
struct SetLanes {
    std::uint8_t lanes[256][8];
    std::uint8_t count[256];
    constexpr SetLanes() : lanes(), count() {
        for (unsigned mask = 0; mask < 256; ++mask) {
            unsigned n = 0;
            for (unsigned l = 0; l < 8; ++l) {
                if ((mask >> l) & 1u) lanes[mask][n++] = static_cast<std::uint8_t>(l);
            }
            count[mask] = static_cast<std::uint8_t>(n);
        }
    }
};
constexpr SetLanes kSetLanes;

// Whether bin k is a peak: above its two neighbours below, at least its two
// neighbours above (where they exist), and not 0.
inline bool IsPeak(const float* m, unsigned k, unsigned count) {
    const float v = m[k];
    if (!(v > 0.0f)) return false;
    if (k >= 1 && !(v > m[k - 1])) return false;
    if (k >= 2 && !(v > m[k - 2])) return false;
    if (k + 1 < count && !(v >= m[k + 1])) return false;
    return !(k + 2 < count && !(v >= m[k + 2]));
}

// The peaks among bins from ... to - 1 of count, appended to
// peaks[found ...]; returns the new number of peaks.
inline unsigned FindPeaksIn(const float* m, unsigned count, unsigned from, unsigned to, unsigned* peaks,
                            unsigned found) {
    for (unsigned k = from; k < to; ++k) {
        if (IsPeak(m, k, count)) peaks[found++] = k;
    }
    return found;
}

// phase + rotation, for a phase within [-pi, pi] and a rotation within
// [-2pi, 2pi], brought into [-pi, pi]: the lane kernel's steps.
inline float RotatedPhase(float phase, float rotation) {
    float x = phase + rotation;
    x = x - (x > kPiHigh ? kTwoPiF : 0.0f);
    x = x + (x < -kPiHigh ? kTwoPiF : 0.0f);
    return x - (x > kPiHigh ? kTwoPiF : 0.0f);
}

// ---- the steps of the wrap that the two widths take with different
// instructions, with the same results ----

#if QUENLITH_HAS_LANES4
// float(double(x) + pi), in double precision as WrapPhase.
inline __m128 PlusPiRounded(__m128 x) {
    const __m128d pi = _mm_set1_pd(kPi);
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(x), pi)),
                         _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), pi)));
}
// PlusPiRounded for x other than kPlusPiException (below).
inline __m128 PlusPiRoundedNear(__m128 x) { return PlusPiRounded(x); }
// r + c where r < 0, else r; r is never -0.
inline __m128 AddWhereNegative(__m128 r, __m128 c) {
    return _mm_add_ps(r, _mm_and_ps(_mm_cmplt_ps(r, _mm_setzero_ps()), c));
}
// r - c where r >= c, else r; r - c is exact for r from c/2 on.
inline __m128 SubWhereNotBelow(__m128 r, __m128 c) { return _mm_sub_ps(r, _mm_and_ps(_mm_cmpge_ps(r, c), c)); }
#endif

#if QUENLITH_HAS_AVX2_TARGET
QUENLITH_AVX2_BEGIN
// The one float whose sum with pi lies so close (2^-48 of the unit) to the
// midpoint between two floats that PlusPiRoundedNear's float form rounds it
// the other way; the correct result is kPiHigh.
constexpr float kPlusPiException = 0x1.bbbd2ep-23f;

// float(double(x) + pi) without double precision: x + kPiHigh rounded and
// its exact error (TwoSum), then the error plus kPiLow added to it. Checked
// against the double sum for all 2^32 float bit patterns: the same bits, but
// for kPlusPiException (put right by PlusPiRounded) and the infinities (NaN
// here, inf there), which the wrap hands on to WrapPhase either way. The
// last step's input r is never kPlusPiException: it is either t itself,
// below 2pi in magnitude (and t, a sum with pi rounded to float, comes near
// 0 only from x near -pi, in steps of 2^-22 that miss it), or a remainder of
// a float of 2 or more, a multiple of 2^-22; so it skips the exception's test.
inline __m256 PlusPiRoundedNear(__m256 x) {
    const __m256 high = _mm256_set1_ps(kPiHigh);
    const __m256 sum = _mm256_add_ps(x, high);
    const __m256 highPart = _mm256_sub_ps(sum, x);
    const __m256 error = _mm256_add_ps(_mm256_sub_ps(x, _mm256_sub_ps(sum, highPart)), _mm256_sub_ps(high, highPart));
    return _mm256_add_ps(sum, _mm256_add_ps(error, _mm256_set1_ps(kPiLow)));
}
inline __m256 PlusPiRounded(__m256 x) {
    return _mm256_blendv_ps(PlusPiRoundedNear(x), _mm256_set1_ps(kPiHigh),
                            _mm256_cmp_ps(x, _mm256_set1_ps(kPlusPiException), _CMP_EQ_OQ));
}
// The estimate's corrections by the sign bits: r is never -0 here (it
// starts from a magnitude and only nonzero products are taken away), so its
// sign bit is set exactly where r < 0, and r - c's exactly where r < c (that
// difference is exact for r from c/2 on, and negative below).
inline __m256 AddWhereNegative(__m256 r, __m256 c) { return _mm256_blendv_ps(r, _mm256_add_ps(r, c), r); }
inline __m256 SubWhereNotBelow(__m256 r, __m256 c) {
    const __m256 less = _mm256_sub_ps(r, c);
    return _mm256_blendv_ps(less, r, less);
}
QUENLITH_AVX2_END
#endif

#if QUENLITH_HAS_LANES4
using kit::Lanes4;
// The phase advance's loop over groups is inlined into the SSE2 copy's
// AdvancePhases and stays a function of its own in the AVX2 copy, where the
// 32-bit build would otherwise hold the wrap's constants in spilled
// registers instead of loading them where they are used.
namespace sse2 {
using Lanes = kit::Lanes4;
#define QUENLITH_ADVANCE_LOOP
#include "engine/phase_kernels.inc"
#undef QUENLITH_ADVANCE_LOOP
}  // namespace sse2
#endif

#if QUENLITH_HAS_AVX2_TARGET
QUENLITH_AVX2_BEGIN
namespace avx2 {
using Lanes = kit::Lanes8;
#define QUENLITH_ADVANCE_LOOP __attribute__((noinline))
#include "engine/phase_kernels.inc"
#undef QUENLITH_ADVANCE_LOOP
}  // namespace avx2
QUENLITH_AVX2_END
#endif

}  // namespace

void CTempoPSP::ComputePhases(const kit::Complex32* spectrum, float* phases,
                              const float* magnitudes, unsigned count, kit::SimdLevel level) {
    const float* T = ArcsineTable();
#if QUENLITH_HAS_AVX2_TARGET
    if (level == kit::SimdLevel::kAvx2) return avx2::ComputePhases(spectrum, phases, magnitudes, count, T);
#endif
    (void)level;
    unsigned k = 0;
#if QUENLITH_HAS_LANES4
    sse2::ComputePhases(spectrum, phases, magnitudes, count, T);
    k = count;
#endif
    for (; k < count; ++k) phases[k] = BinPhase(spectrum[k].re, spectrum[k].im, magnitudes[k], T);
}

void CTempoPSP::WrapPhases(float* phases, unsigned count) {
    unsigned k = 0;
#if QUENLITH_HAS_LANES4
    using Kernels = sse2::PhaseKernels<Lanes4>;
    for (; k + 8 <= count; k += 8) {
        __m128 x[2] = {_mm_loadu_ps(phases + k), _mm_loadu_ps(phases + k + 4)};
        Kernels::Wrap<2>(x);
        _mm_storeu_ps(phases + k, x[0]);
        _mm_storeu_ps(phases + k + 4, x[1]);
    }
    for (; k + 4 <= count; k += 4) {
        __m128 x = _mm_loadu_ps(phases + k);
        Kernels::Wrap<1>(&x);
        _mm_storeu_ps(phases + k, x);
    }
#endif
    for (; k < count; ++k) phases[k] = WrapPhase(phases[k]);
}

void CTempoPSP::AdvancePhases(const float* phases, float* previous, const float* expected,
                              float ratio, float* synthesis, unsigned count, kit::SimdLevel level) {
#if QUENLITH_HAS_AVX2_TARGET
    if (level == kit::SimdLevel::kAvx2) return avx2::AdvancePhases(phases, previous, expected, ratio, synthesis, count);
#endif
    (void)level;
    unsigned k = 0;
#if QUENLITH_HAS_LANES4
    sse2::AdvancePhases(phases, previous, expected, ratio, synthesis, count);
    k = count;
#endif
    for (; k < count; ++k) {
        float d = phases[k] - previous[k];
        d = d - expected[k];
        d = WrapPhase(d) + expected[k];
        previous[k] = phases[k];
        synthesis[k] = WrapPhase(synthesis[k] + d * ratio);
    }
}

unsigned CTempoPSP::FindPeaks(const float* magnitudes, unsigned count, unsigned* peaks, kit::SimdLevel level) {
#if QUENLITH_HAS_AVX2_TARGET
    if (level == kit::SimdLevel::kAvx2) return avx2::FindPeaks(magnitudes, count, peaks);
#endif
    (void)level;
#if QUENLITH_HAS_LANES4
    return sse2::FindPeaks(magnitudes, count, peaks);
#else
    return FindPeaksIn(magnitudes, count, 0, count, peaks, 0);
#endif
}

void CTempoPSP::LockPhases(const float* phases, const unsigned* peaks, unsigned found, const float* peakSynthesis,
                           float* synthesis, unsigned count, kit::SimdLevel level) {
#if QUENLITH_HAS_AVX2_TARGET
    if (level == kit::SimdLevel::kAvx2) return avx2::LockPhases(phases, peaks, found, peakSynthesis, synthesis, count);
#endif
    (void)level;
#if QUENLITH_HAS_LANES4
    sse2::LockPhases(phases, peaks, found, peakSynthesis, synthesis, count);
#else
    unsigned start = 0;
    for (unsigned i = 0; i < found; ++i) {
        const unsigned p = peaks[i];
        unsigned end = count;
        if (i + 1 < found) end = (p + peaks[i + 1]) / 2 + 1;
        for (unsigned k = start; k < end; ++k) synthesis[k] = RotatedPhase(phases[k], peakSynthesis[i] - phases[p]);
        start = end;
    }
#endif
}
