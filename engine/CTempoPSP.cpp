#include "engine/CTempoPSP.h"

#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/kit/simd.h"
#include "engine/kit/simd_target.h"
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
                    &synthesisPhase_, &frame_, &magnitude_, &phase_}) {
        kit::AlignedVector<float>().swap(*v);
    }
    kit::AlignedVector<kit::Complex32>().swap(spectrum_);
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
    fifo_.assign(kSlideFactor * b + ha, 0.0f);
    fifoEnd_ = b;
    accumulator_.assign(kSlideFactor * b + synthesisHop_, 0.0f);
    accumulatorStart_ = 0;
    expectedAdvance_.resize(b);
    for (unsigned i = 0; i < b; ++i) {
        expectedAdvance_[i] = static_cast<float>(static_cast<double>(ha) * 2.0 * kPi * i / b);
    }
    const unsigned bins = b / 2 + 1;
    previousPhase_.assign(bins, 0.0f);
    synthesisPhase_.assign(bins, 0.0f);

    frame_.assign(b, 0.0f);
    spectrum_.assign(bins, kit::Complex32{0.0f, 0.0f});
    magnitude_.assign(bins, 0.0f);
    phase_.assign(bins, 0.0f);
    fft_ = std::make_unique<kit::RealFft>(order_);
    return ha;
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
    if (fifoEnd_ + ha > fifo_.size()) {
        kit::Copy(fifo_.data() + fifoEnd_ - b, fifo_.data(), b, simdLevel_);
        fifoEnd_ = b;
    }
    kit::Magnitudes(X, magnitude_.data(), bins, simdLevel_);
    ComputePhases(X, phase_.data(), magnitude_.data(), bins, simdLevel_);
    AdvancePhases(phase_.data(), previousPhase_.data(), expectedAdvance_.data(), stretchRatio_,
                  synthesisPhase_.data(), bins, simdLevel_);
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

#if defined(__SSE2__)
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline __m128d RoundToFloat(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

// Two values plus pi in double precision, rounded to float, as doubles.
inline __m128d PlusPiRounded(__m128d x) { return RoundToFloat(_mm_add_pd(x, _mm_set1_pd(kPi))); }

// The last two steps of WrapPhase for four remainders: plus pi in double
// precision rounded to float, then above pi minus 2pi. u > pi holds exactly
// for the floats from c/2 = 3.14159274f on (c being 2pi as a float), where
// u - c is exact; u - 2pi, exact in double, rounded once, is then
// (u - c) + (c - 2pi) rounded once, which kTwoPiExcess gives (checked for
// every such u).
constexpr float kPiFloatBelow = 3.14159250f;  // the float just below pi
constexpr float kTwoPiExcess = static_cast<float>(static_cast<double>(kTwoPiF) - 2.0 * kPi);

inline __m128 FinishFour(__m128 r) {
    const __m128 u = _mm_movelh_ps(_mm_cvtpd_ps(PlusPiRounded(_mm_cvtps_pd(r))),
                                   _mm_cvtpd_ps(PlusPiRounded(_mm_cvtps_pd(_mm_movehl_ps(r, r)))));
    const __m128 above = _mm_cmpgt_ps(u, _mm_set1_ps(kPiFloatBelow));
    const __m128 down = _mm_add_ps(_mm_sub_ps(u, _mm_set1_ps(kTwoPiF)), _mm_set1_ps(kTwoPiExcess));
    return Select(above, down, u);
}

// 2pi as a float (c) in two parts: kTwoPiHigh has 12 significant bits and
// kTwoPiLow = c - kTwoPiHigh = -37 * 2^-21 has 6, so q * kTwoPiHigh and
// q * kTwoPiLow are exact for integers q < 4096.
constexpr float kTwoPiHigh = 3217.0f / 512.0f;
constexpr float kTwoPiLow = -37.0f / 2097152.0f;
static_assert(kTwoPiHigh + kTwoPiLow == kTwoPiF, "2pi split");
// Magnitudes below this have quotients below 4096.
constexpr float kFloatRemainderLimit = 25000.0f;

// WrapPhase of G groups of four values, in place. The sums with pi are
// formed in double precision and rounded, as in WrapPhase. The remainder is exact in float: for |t| < 4
// it is |t| itself; above, |t| is a multiple of 2^-21, so |t| - q * kTwoPiHigh
// and the following differences, all multiples of 2^-21 below 8 in
// magnitude, are exact, and the estimate q, at most one off, is corrected.
// That is the library's fmodf bit for bit. Lanes at or beyond
// kFloatRemainderLimit (and NaN) go to WrapPhase.
// The groups go step by step side by side: each is one long chain of
// dependent operations, and independent chains next to each other keep the
// processor busy while each step waits for the one before.
template <int G>
inline void WrapGroups(__m128* x) {
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 c = _mm_set1_ps(kTwoPiF);
    const __m128 limit = _mm_set1_ps(kFloatRemainderLimit);
    __m128 t[G], r[G], q[G];
    for (int g = 0; g < G; ++g) {
        t[g] = _mm_movelh_ps(_mm_cvtpd_ps(PlusPiRounded(_mm_cvtps_pd(x[g]))),
                             _mm_cvtpd_ps(PlusPiRounded(_mm_cvtps_pd(_mm_movehl_ps(x[g], x[g])))));
    }
    // One test for all groups tells whether any has lanes to hand on.
    __m128 ordinary = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int g = 0; g < G; ++g) {
        const __m128 a = _mm_andnot_ps(signBit, t[g]);
        const __m128 mask = _mm_cmplt_ps(a, limit);
        ordinary = _mm_and_ps(ordinary, mask);
        r[g] = _mm_and_ps(a, mask);
    }
    for (int g = 0; g < G; ++g) {
        q[g] = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(r[g], _mm_set1_ps(1.0f / kTwoPiF))));
    }
    for (int g = 0; g < G; ++g) r[g] = _mm_sub_ps(r[g], _mm_mul_ps(q[g], _mm_set1_ps(kTwoPiHigh)));
    for (int g = 0; g < G; ++g) r[g] = _mm_sub_ps(r[g], _mm_mul_ps(q[g], _mm_set1_ps(kTwoPiLow)));
    for (int g = 0; g < G; ++g) r[g] = _mm_add_ps(r[g], _mm_and_ps(_mm_cmplt_ps(r[g], _mm_setzero_ps()), c));
    for (int g = 0; g < G; ++g) r[g] = _mm_sub_ps(r[g], _mm_and_ps(_mm_cmpge_ps(r[g], c), c));
    for (int g = 0; g < G; ++g) r[g] = _mm_or_ps(r[g], _mm_and_ps(signBit, t[g]));
    if (_mm_movemask_ps(ordinary) == 0xf) {
        for (int g = 0; g < G; ++g) x[g] = FinishFour(r[g]);
        return;
    }
    for (int g = 0; g < G; ++g) {
        const __m128 wrapped = FinishFour(r[g]);
        const int ordinaryLanes = _mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(signBit, t[g]), limit));
        if (ordinaryLanes != 0xf) {
            // Lanes the vector path cannot take go to the library routine.
            alignas(16) float values[4], results[4];
            _mm_store_ps(values, x[g]);
            _mm_store_ps(results, wrapped);
            for (int l = 0; l < 4; ++l) {
                if (!(ordinaryLanes & (1 << l))) results[l] = WrapPhase(values[l]);
            }
            x[g] = _mm_load_ps(results);
        } else {
            x[g] = wrapped;
        }
    }
}

// pi as the float nearest to it and the rest, which is pi - kPiHigh to
// about 2^-48.
constexpr float kPiHigh = static_cast<float>(kPi);
constexpr float kPiLow = static_cast<float>(kPi - static_cast<double>(kPiHigh));

// float(pi - double(a)) for four values in [0, 2], without double
// precision: kPiHigh - a rounded and its exact error (Fast2Sum, as kPiHigh
// >= a), plus kPiLow. Checked against the double difference for every float
// in [0, 2]: the same bits.
inline __m128 PiMinusRounded(__m128 a) {
    const __m128 high = _mm_set1_ps(kPiHigh);
    const __m128 difference = _mm_sub_ps(high, a);
    const __m128 error = _mm_sub_ps(_mm_sub_ps(high, difference), a);
    return _mm_add_ps(difference, _mm_add_ps(error, _mm_set1_ps(kPiLow)));
}

// T[j] and T[j + 1] for four indices j in memory, from four 64-bit loads.
inline void TablePairsAt(const float* T, const int32_t* j, __m128* t0, __m128* t1) {
    const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(T + j[0])),
                                    reinterpret_cast<const __m64*>(T + j[1]));
    const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(T + j[2])),
                                    reinterpret_cast<const __m64*>(T + j[3]));
    *t0 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    *t1 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

// Table indices stored to memory are read back from there: the compiler
// would otherwise move them out of the vector one by one, two instructions
// each, and hold them in registers (or spill them) until then.
#if defined(__GNUC__)
#define QUENLITH_FROM_MEMORY(j) __asm__("" : "+m"(j))
#else
#define QUENLITH_FROM_MEMORY(j) (void)(j)
#endif

// The real and imaginary parts of four bins.
inline void LoadBins(const kit::Complex32* bins, __m128* re, __m128* im) {
    const __m128 lo = _mm_loadu_ps(&bins[0].re);  // re0 im0 re1 im1
    const __m128 hi = _mm_loadu_ps(&bins[2].re);  // re2 im2 re3 im3
    *re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    *im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

// ComputePhases for G groups of four bins at a time, from *start on while G
// groups remain, step by step across the groups (independent chains side by
// side); leaves *start at the first bin not done.
template <int G>
inline void PhaseGroups(const kit::Complex32* spectrum, float* phases, const float* magnitudes,
                        unsigned count, const float* T, unsigned* start) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 steps = _mm_set1_ps(static_cast<float>(kTableSteps));
    const __m128i lastIndex = _mm_set1_epi32(static_cast<int>(kTableSteps) - 1);
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    unsigned k = *start;
    for (; k + 4 * G <= count; k += 4 * G) {
        __m128 f[G], a[G];
        alignas(16) int32_t index[G][4];
        for (int g = 0; g < G; ++g) {
            __m128 re, im;
            LoadBins(spectrum + k + 4 * g, &re, &im);
            __m128 t = _mm_andnot_ps(signMask, _mm_div_ps(im, _mm_loadu_ps(magnitudes + k + 4 * g)));
            t = Select(_mm_cmple_ps(t, one), t, one);
            const __m128 scaled = _mm_mul_ps(steps, t);
            __m128i j = _mm_cvttps_epi32(scaled);
            const __m128i over = _mm_cmpgt_epi32(j, lastIndex);
            j = _mm_or_si128(_mm_and_si128(over, lastIndex), _mm_andnot_si128(over, j));
            f[g] = _mm_sub_ps(scaled, _mm_cvtepi32_ps(j));
            _mm_store_si128(reinterpret_cast<__m128i*>(index[g]), j);
        }
        QUENLITH_FROM_MEMORY(index);
        for (int g = 0; g < G; ++g) {
            __m128 t0, t1;
            TablePairsAt(T, index[g], &t0, &t1);
            a[g] = _mm_add_ps(_mm_mul_ps(t0, _mm_sub_ps(one, f[g])), _mm_mul_ps(t1, f[g]));
        }
        // The bins and magnitudes are read again rather than held through the
        // steps between: fewer values in registers at once.
        for (int g = 0; g < G; ++g) {
            __m128 re, im;
            LoadBins(spectrum + k + 4 * g, &re, &im);
            const __m128 mag = _mm_loadu_ps(magnitudes + k + 4 * g);
            const __m128 right = Select(_mm_cmpge_ps(im, zero), a[g], _mm_xor_ps(a[g], signMask));
            const __m128 rest = PiMinusRounded(a[g]);  // a is within [0, pi/2]
            const __m128 left = Select(_mm_cmpgt_ps(im, zero), rest, _mm_xor_ps(rest, signMask));
            const __m128 phase = Select(_mm_cmpgt_ps(re, zero), right, left);
            _mm_storeu_ps(phases + k + 4 * g, Select(_mm_cmpeq_ps(mag, zero), zero, phase));
        }
    }
    *start = k;
}

// AdvancePhases for G groups of four bins at a time, from *k on while G
// groups remain; leaves *k at the first bin not done.
// Each bin is two wraps in a row, one long chain of dependent steps; eight
// chains side by side keep the processor busiest (measured against 4, 6,
// 12 and 16, on 64-bit and 32-bit builds alike), although they no longer
// fit in the registers.
constexpr int kAdvanceGroups = 8;

template <int G>
inline void AdvanceGroups(const float* phases, float* previous, const float* expected, __m128 ratio,
                          float* synthesis, unsigned count, unsigned* start) {
    unsigned k = *start;
    for (; k + 4 * G <= count; k += 4 * G) {
        __m128 d[G];
        for (int g = 0; g < G; ++g) {
            const __m128 phase = _mm_loadu_ps(phases + k + 4 * g);
            d[g] = _mm_sub_ps(_mm_sub_ps(phase, _mm_loadu_ps(previous + k + 4 * g)),
                              _mm_loadu_ps(expected + k + 4 * g));
            _mm_storeu_ps(previous + k + 4 * g, phase);
        }
        WrapGroups<G>(d);
        // The expected advances are read again rather than held through the
        // wrap: fewer values in registers at once.
        for (int g = 0; g < G; ++g) {
            d[g] = _mm_mul_ps(_mm_add_ps(d[g], _mm_loadu_ps(expected + k + 4 * g)), ratio);
            d[g] = _mm_add_ps(_mm_loadu_ps(synthesis + k + 4 * g), d[g]);
        }
        WrapGroups<G>(d);
        for (int g = 0; g < G; ++g) _mm_storeu_ps(synthesis + k + 4 * g, d[g]);
    }
    *start = k;
}

#if QUENLITH_HAS_AVX2_TARGET
// ---- the same steps eight bins at a time (AVX2), lane for lane the SSE2
// operations above: chosen by the processor check at Init ----

// a where the mask (all ones or all zeros per lane) is set, else b: one
// instruction instead of Select's three.
QUENLITH_AVX2_TARGET inline __m256 Select8(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }

// float(pi - double(a)) for eight values in [0, 2], as PiMinusRounded.
QUENLITH_AVX2_TARGET inline __m256 PiMinusRounded8(__m256 a) {
    const __m256 high = _mm256_set1_ps(kPiHigh);
    const __m256 difference = _mm256_sub_ps(high, a);
    const __m256 error = _mm256_sub_ps(_mm256_sub_ps(high, difference), a);
    return _mm256_add_ps(difference, _mm256_add_ps(error, _mm256_set1_ps(kPiLow)));
}

// The one float whose sum with pi lies so close (2^-48 of the unit) to the
// midpoint between two floats that PlusPiRounded8's float form rounds it the
// other way; the correct result is kPiHigh.
constexpr float kPlusPiException = 0x1.bbbd2ep-23f;

// float(double(x) + pi) for eight values, without double precision: x +
// kPiHigh rounded and its exact error (TwoSum), then the error plus kPiLow
// added to it. Checked against the double sum for all 2^32 float bit
// patterns: the same bits, but for kPlusPiException (put right here) and the
// infinities (NaN here, inf there), which the wrap hands on to WrapPhase
// either way.
QUENLITH_AVX2_TARGET inline __m256 PlusPiRoundedNear8(__m256 x) {
    const __m256 high = _mm256_set1_ps(kPiHigh);
    const __m256 sum = _mm256_add_ps(x, high);
    const __m256 highPart = _mm256_sub_ps(sum, x);
    const __m256 error = _mm256_add_ps(_mm256_sub_ps(x, _mm256_sub_ps(sum, highPart)), _mm256_sub_ps(high, highPart));
    return _mm256_add_ps(sum, _mm256_add_ps(error, _mm256_set1_ps(kPiLow)));
}

QUENLITH_AVX2_TARGET inline __m256 PlusPiRounded8(__m256 x) {
    return Select8(_mm256_cmp_ps(x, _mm256_set1_ps(kPlusPiException), _CMP_EQ_OQ), _mm256_set1_ps(kPiHigh),
                   PlusPiRoundedNear8(x));
}

// The last two steps of WrapPhase for eight remainders r. r is never
// kPlusPiException: it is either t itself, below 2pi in magnitude (and t, a
// sum with pi rounded to float, comes near 0 only from x near -pi, in steps
// of 2^-22 that miss it), or a remainder of a float of 2 or more, a multiple
// of 2^-22. So the exception's test is left out.
QUENLITH_AVX2_TARGET inline __m256 FinishEight(__m256 r) {
    const __m256 u = PlusPiRoundedNear8(r);
    const __m256 above = _mm256_cmp_ps(u, _mm256_set1_ps(kPiFloatBelow), _CMP_GT_OS);
    const __m256 down = _mm256_add_ps(_mm256_sub_ps(u, _mm256_set1_ps(kTwoPiF)), _mm256_set1_ps(kTwoPiExcess));
    return Select8(above, down, u);
}

template <int G>
QUENLITH_AVX2_TARGET inline void WrapGroups8(__m256* x) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 c = _mm256_set1_ps(kTwoPiF);
    const __m256 limit = _mm256_set1_ps(kFloatRemainderLimit);
    __m256 t[G], r[G], q[G];
    for (int g = 0; g < G; ++g) t[g] = PlusPiRounded8(x[g]);
    // One test for all groups tells whether any has lanes at or beyond the
    // limit (or NaN). Those lanes go through the steps below as they are
    // (rounding in float keeps any value defined) and are replaced at the end.
    __m256 ordinary = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    for (int g = 0; g < G; ++g) {
        r[g] = _mm256_andnot_ps(signBit, t[g]);
        ordinary = _mm256_and_ps(ordinary, _mm256_cmp_ps(r[g], limit, _CMP_LT_OS));
    }
    // The quotient truncated in float: the conversions to integers and back
    // give the same for these quotients (below 4096, not negative).
    for (int g = 0; g < G; ++g)
        q[g] = _mm256_round_ps(_mm256_mul_ps(r[g], _mm256_set1_ps(1.0f / kTwoPiF)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    for (int g = 0; g < G; ++g) r[g] = _mm256_sub_ps(r[g], _mm256_mul_ps(q[g], _mm256_set1_ps(kTwoPiHigh)));
    for (int g = 0; g < G; ++g) r[g] = _mm256_sub_ps(r[g], _mm256_mul_ps(q[g], _mm256_set1_ps(kTwoPiLow)));
    // The estimate's correction by the sign bits: r is never -0 here (it
    // starts from a magnitude and only nonzero products are taken away), so
    // its sign bit is set exactly where r < 0, and r - c's exactly where
    // r < c (that difference is exact for r from c/2 on, and negative below).
    for (int g = 0; g < G; ++g) r[g] = _mm256_blendv_ps(r[g], _mm256_add_ps(r[g], c), r[g]);
    for (int g = 0; g < G; ++g) {
        const __m256 less = _mm256_sub_ps(r[g], c);
        r[g] = _mm256_blendv_ps(less, r[g], less);
    }
    for (int g = 0; g < G; ++g) r[g] = _mm256_or_ps(r[g], _mm256_and_ps(signBit, t[g]));
    if (_mm256_movemask_ps(ordinary) == 0xff) {
        for (int g = 0; g < G; ++g) x[g] = FinishEight(r[g]);
        return;
    }
    for (int g = 0; g < G; ++g) {
        const __m256 wrapped = FinishEight(r[g]);
        const int ordinaryLanes =
            _mm256_movemask_ps(_mm256_cmp_ps(_mm256_andnot_ps(signBit, t[g]), limit, _CMP_LT_OS));
        if (ordinaryLanes != 0xff) {
            // Lanes the vector path cannot take go to the library routine.
            alignas(32) float values[8], results[8];
            _mm256_store_ps(values, x[g]);
            _mm256_store_ps(results, wrapped);
            for (int l = 0; l < 8; ++l) {
                if (!(ordinaryLanes & (1 << l))) results[l] = WrapPhase(values[l]);
            }
            x[g] = _mm256_load_ps(results);
        } else {
            x[g] = wrapped;
        }
    }
}

// T[j] and T[j + 1] for the eight indices j, as two gathers would give
// them, from eight 64-bit loads: the processor's gather instruction is
// microcoded on some machines and slower than the loads it stands for.
QUENLITH_AVX2_TARGET inline void TablePairs8(const float* T, const int32_t* j, __m256* t0, __m256* t1) {
    __m128 lo0, lo1, hi0, hi1;
    TablePairsAt(T, j, &lo0, &lo1);
    TablePairsAt(T, j + 4, &hi0, &hi1);
    *t0 = _mm256_insertf128_ps(_mm256_castps128_ps256(lo0), hi0, 1);
    *t1 = _mm256_insertf128_ps(_mm256_castps128_ps256(lo1), hi1, 1);
}

// Groups of eight side by side in ComputePhases: as many as in
// AdvancePhases, for the same reason (SSE2 groups of four gain nothing
// beyond four).
constexpr int kPhaseGroups8 = 8;

template <int G>
QUENLITH_AVX2_TARGET void PhaseGroups8(const kit::Complex32* spectrum, float* phases, const float* magnitudes,
                                       unsigned count, const float* T, unsigned* start) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 steps = _mm256_set1_ps(static_cast<float>(kTableSteps));
    const __m256i lastIndex = _mm256_set1_epi32(static_cast<int>(kTableSteps) - 1);
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    const __m256 zero = _mm256_setzero_ps();
    unsigned k = *start;
    for (; k + 8 * G <= count; k += 8 * G) {
        __m256 re[G], im[G], f[G], a[G];
        alignas(32) int32_t index[G][8];
        for (int g = 0; g < G; ++g) {
            const __m256 lo = _mm256_loadu_ps(&spectrum[k + 8 * g].re);      // bins 0 ... 3
            const __m256 hi = _mm256_loadu_ps(&spectrum[k + 8 * g + 4].re);  // bins 4 ... 7
            // Per half: re of bins 0 1 4 5 | 2 3 6 7; the pairs put back in order.
            const __m256 r = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
            const __m256 i = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
            re[g] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)));
            im[g] = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)));
        }
        for (int g = 0; g < G; ++g) {
            __m256 t = _mm256_andnot_ps(signMask, _mm256_div_ps(im[g], _mm256_loadu_ps(magnitudes + k + 8 * g)));
            t = _mm256_min_ps(t, one);  // min gives its second operand for NaN, like Select above
            const __m256 scaled = _mm256_mul_ps(steps, t);
            const __m256i j = _mm256_min_epi32(_mm256_cvttps_epi32(scaled), lastIndex);
            f[g] = _mm256_sub_ps(scaled, _mm256_cvtepi32_ps(j));
            _mm256_store_si256(reinterpret_cast<__m256i*>(index[g]), j);
        }
        QUENLITH_FROM_MEMORY(index);
        for (int g = 0; g < G; ++g) {
            __m256 t0, t1;
            TablePairs8(T, index[g], &t0, &t1);
            a[g] = _mm256_add_ps(_mm256_mul_ps(t0, _mm256_sub_ps(one, f[g])), _mm256_mul_ps(t1, f[g]));
        }
        // The magnitudes are read again, the bins' parts (shuffled across
        // halves) are held.
        for (int g = 0; g < G; ++g) {
            const __m256 mag = _mm256_loadu_ps(magnitudes + k + 8 * g);
            const __m256 right =
                Select8(_mm256_cmp_ps(im[g], zero, _CMP_GE_OS), a[g], _mm256_xor_ps(a[g], signMask));
            const __m256 rest = PiMinusRounded8(a[g]);  // a is within [0, pi/2]
            const __m256 left =
                Select8(_mm256_cmp_ps(im[g], zero, _CMP_GT_OS), rest, _mm256_xor_ps(rest, signMask));
            const __m256 phase = Select8(_mm256_cmp_ps(re[g], zero, _CMP_GT_OS), right, left);
            _mm256_storeu_ps(phases + k + 8 * g, _mm256_andnot_ps(_mm256_cmp_ps(mag, zero, _CMP_EQ_OQ), phase));
        }
    }
    *start = k;
}

template <int G>
QUENLITH_AVX2_TARGET void AdvanceGroups8(const float* phases, float* previous, const float* expected, float ratio,
                                         float* synthesis, unsigned count, unsigned* start) {
    const __m256 r = _mm256_set1_ps(ratio);
    unsigned k = *start;
    for (; k + 8 * G <= count; k += 8 * G) {
        __m256 d[G];
        for (int g = 0; g < G; ++g) {
            const __m256 phase = _mm256_loadu_ps(phases + k + 8 * g);
            d[g] = _mm256_sub_ps(_mm256_sub_ps(phase, _mm256_loadu_ps(previous + k + 8 * g)),
                                 _mm256_loadu_ps(expected + k + 8 * g));
            _mm256_storeu_ps(previous + k + 8 * g, phase);
        }
        WrapGroups8<G>(d);
        // The expected advances are read again rather than held through the
        // wrap: fewer values in registers at once.
        for (int g = 0; g < G; ++g) {
            d[g] = _mm256_mul_ps(_mm256_add_ps(d[g], _mm256_loadu_ps(expected + k + 8 * g)), r);
            d[g] = _mm256_add_ps(_mm256_loadu_ps(synthesis + k + 8 * g), d[g]);
        }
        WrapGroups8<G>(d);
        for (int g = 0; g < G; ++g) _mm256_storeu_ps(synthesis + k + 8 * g, d[g]);
    }
    *start = k;
}
#endif
#endif

}  // namespace

void CTempoPSP::ComputePhases(const kit::Complex32* spectrum, float* phases,
                              const float* magnitudes, unsigned count, kit::SimdLevel level) {
    const float* T = ArcsineTable();
    unsigned k = 0;
#if QUENLITH_HAS_AVX2_TARGET
    if (level == kit::SimdLevel::kAvx2) PhaseGroups8<kPhaseGroups8>(spectrum, phases, magnitudes, count, T, &k);
    if (level == kit::SimdLevel::kAvx2) PhaseGroups8<1>(spectrum, phases, magnitudes, count, T, &k);
#else
    (void)level;
#endif
#if defined(__SSE2__)
    // Groups of four bins, without data-dependent branches; the same
    // operations as BinPhase, so the same results.
    PhaseGroups<4>(spectrum, phases, magnitudes, count, T, &k);
    PhaseGroups<1>(spectrum, phases, magnitudes, count, T, &k);
    if (k < count) {
        // The last bins (fewer than four) as one group, padded with silent
        // bins: the group's operations are BinPhase's lane for lane, and
        // cheaper than its scalar division and branches.
        const unsigned left = count - k;
        kit::Complex32 bins[4] = {};
        alignas(16) float mags[4] = {}, out[4];
        for (unsigned i = 0; i < left; ++i) {
            bins[i] = spectrum[k + i];
            mags[i] = magnitudes[k + i];
        }
        unsigned z = 0;
        PhaseGroups<1>(bins, out, mags, 4, T, &z);
        for (unsigned i = 0; i < left; ++i) phases[k + i] = out[i];
        k = count;
    }
#endif
    for (; k < count; ++k) phases[k] = BinPhase(spectrum[k].re, spectrum[k].im, magnitudes[k], T);
}

void CTempoPSP::WrapPhases(float* phases, unsigned count) {
    unsigned k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= count; k += 8) {
        __m128 x[2] = {_mm_loadu_ps(phases + k), _mm_loadu_ps(phases + k + 4)};
        WrapGroups<2>(x);
        _mm_storeu_ps(phases + k, x[0]);
        _mm_storeu_ps(phases + k + 4, x[1]);
    }
    for (; k + 4 <= count; k += 4) {
        __m128 x = _mm_loadu_ps(phases + k);
        WrapGroups<1>(&x);
        _mm_storeu_ps(phases + k, x);
    }
#endif
    for (; k < count; ++k) phases[k] = WrapPhase(phases[k]);
}

void CTempoPSP::AdvancePhases(const float* phases, float* previous, const float* expected,
                              float ratio, float* synthesis, unsigned count, kit::SimdLevel level) {
    unsigned k = 0;
#if QUENLITH_HAS_AVX2_TARGET
    if (level == kit::SimdLevel::kAvx2) AdvanceGroups8<kAdvanceGroups>(phases, previous, expected, ratio, synthesis, count, &k);
    if (level == kit::SimdLevel::kAvx2) AdvanceGroups8<1>(phases, previous, expected, ratio, synthesis, count, &k);
#else
    (void)level;
#endif
#if defined(__SSE2__)
    const __m128 r = _mm_set1_ps(ratio);
    AdvanceGroups<kAdvanceGroups>(phases, previous, expected, r, synthesis, count, &k);
    AdvanceGroups<1>(phases, previous, expected, r, synthesis, count, &k);
    if (k < count) {
        // The last bins (fewer than four) as one group, padded with zeros:
        // lane for lane the scalar steps below (left for builds without
        // SSE2), without the library's fmodf (slow in the Windows runtime).
        const unsigned left = count - k;
        alignas(16) float p[4] = {}, prev[4] = {}, e[4] = {}, syn[4] = {};
        for (unsigned i = 0; i < left; ++i) {
            p[i] = phases[k + i];
            prev[i] = previous[k + i];
            e[i] = expected[k + i];
            syn[i] = synthesis[k + i];
        }
        unsigned z = 0;
        AdvanceGroups<1>(p, prev, e, r, syn, 4, &z);
        for (unsigned i = 0; i < left; ++i) {
            previous[k + i] = prev[i];
            synthesis[k + i] = syn[i];
        }
        k = count;
    }
#endif
    for (; k < count; ++k) {
        float d = phases[k] - previous[k];
        d = d - expected[k];
        d = WrapPhase(d) + expected[k];
        previous[k] = phases[k];
        synthesis[k] = WrapPhase(synthesis[k] + d * ratio);
    }
}
