#pragma once
// Phase-vocoder time stretcher: short-time Fourier analysis every Ha samples,
// phase-coherent resynthesis every Hs = b/4 samples, Hs >= Ha. Every step
// takes Ha input samples and delivers Hs.

#include <memory>
#include <vector>

#include "engine/kit/aligned_vector.h"
#include "engine/kit/fft.h"
#include "engine/kit/simd.h"

class CTempoPSP {
public:
    CTempoPSP();
    virtual ~CTempoPSP();
    CTempoPSP(const CTempoPSP&) = delete;
    CTempoPSP& operator=(const CTempoPSP&) = delete;

    // The ratio Init starts from; Init replaces it with the effective Hs/Ha.
    void SetStretchRatio(float ratio) { stretchRatio_ = ratio; }
    float StretchRatio() const { return stretchRatio_; }

    // Configures for the rate and the stretch ratio set just before; clears
    // all history and sizes every work array. Returns Ha.
    unsigned Init(unsigned rate);

    // The lengths Init chooses: the transform size b for a rate (2048; 1024
    // up to 22051 Hz, 512 up to 11025 Hz) and the analysis hop Ha for b and
    // a stretch ratio (b/4 divided by the ratio, truncated to a multiple of
    // 4, at least 4).
    static unsigned TransformSizeFor(unsigned rate);
    static unsigned AnalysisHopFor(unsigned transformSize, float ratio);

    // Real-time (allocates nothing): the next Process consumes `ha` samples
    // and the stretch ratio becomes Hs/ha. `ha` is a multiple of 4 from 4
    // to Hs, as AnalysisHopFor gives for ratios from 1 on.
    void SetAnalysisHop(unsigned ha);

    // Consumes exactly Ha samples of `in` and writes exactly Hs to `out`.
    // `in` may be InputSlot(), where a caller can gather the Ha samples in
    // place and save a copy.
    void Process(const float* in, float* out);
    // Room for the next Process call's Ha samples, behind the samples kept
    // for the analysis frame (valid from Init on, moved by each Process).
    float* InputSlot() { return fifo_.data() + fifoEnd_; }

    void FreeBuffers();

    unsigned AnalysisHop() const { return analysisHop_; }
    unsigned SynthesisHop() const { return synthesisHop_; }
    unsigned TransformSize() const { return transformSize_; }
    int Order() const { return order_; }

    // Phase of every bin from the bins and their magnitudes, through the
    // arcsine table: 0 for a zero magnitude, else in [-pi, pi].
    // Every level gives the same bits.
    static void ComputePhases(const quenlith::kit::Complex32* spectrum, float* phases,
                              const float* magnitudes, unsigned count,
                              quenlith::kit::SimdLevel level);
    // Wraps each value into [-pi, pi].
    static void WrapPhases(float* phases, unsigned count);
    // One step's phase bookkeeping in one pass over the bins, with the same
    // operations in the same order as step by step: d = phase - previous -
    // expected, wrapped, plus expected; previous = phase; synthesis =
    // wrap(synthesis + d * ratio).
    static void AdvancePhases(const float* phases, float* previous, const float* expected,
                              float ratio, float* synthesis, unsigned count,
                              quenlith::kit::SimdLevel level);
    // The spectral peaks, in ascending order: the bins above their two
    // neighbours below, at least their two neighbours above (where those
    // exist) and not 0. No two are fewer than three bins apart, so `peaks`
    // needs room for count/3 + 1, and kPeakRoom more, which it may
    // overwrite. Returns how many there are. Every level gives the same
    // peaks.
    static unsigned FindPeaks(const float* magnitudes, unsigned count, unsigned* peaks,
                              quenlith::kit::SimdLevel level);
    static constexpr unsigned kPeakRoom = 8;
    // Phase locking: each peak's region (from the bin after the previous
    // region to the bin midway to the next peak, the lower of two) takes the
    // peak's rotation, its synthesis phase peakSynthesis[i] less its analysis
    // phase; every bin, the peaks too, becomes its analysis phase plus its
    // region's rotation, wrapped into [-pi, pi]. So the bins that carry one
    // partial keep the phase relation they were analysed with. Without peaks
    // nothing changes. `phases` and `synthesis` hold kLockRoom values beyond
    // count, which it reads and overwrites. Every level gives the same bits.
    static void LockPhases(const float* phases, const unsigned* peaks, unsigned found, const float* peakSynthesis,
                           float* synthesis, unsigned count, quenlith::kit::SimdLevel level);
    static constexpr unsigned kLockRoom = 7;
    // arcsin(i / 1024) for i = 0 ... 1024, shared by every object.
    static const float* ArcsineTable();

private:
    // expectedAdvance_ for the analysis hop: the phase each bin's centre
    // frequency turns through in one hop.
    void FillExpectedAdvance();

    float stretchRatio_ = 1.0f;
    unsigned analysisHop_ = 512;
    unsigned synthesisHop_ = 512;
    unsigned transformSize_ = 2048;
    unsigned sampleRate_ = 44100;
    int order_ = 11;
    quenlith::kit::SimdLevel simdLevel_ = quenlith::kit::SimdLevel::kSse2;  // read at Init
    quenlith::kit::AlignedVector<float> window_;
    // The input FIFO and the accumulator slide along longer buffers and are
    // moved back to the start only when they reach the end, which spares a
    // move of b samples per step; the samples they hold are the same.
    quenlith::kit::AlignedVector<float> fifo_;
    unsigned fifoEnd_ = 0;        // one past the newest input sample
    quenlith::kit::AlignedVector<float> accumulator_;
    unsigned accumulatorStart_ = 0;  // index of the accumulator's first sample
    quenlith::kit::AlignedVector<float> expectedAdvance_;
    quenlith::kit::AlignedVector<float> previousPhase_;
    quenlith::kit::AlignedVector<float> synthesisPhase_;
    // Work arrays of one step, sized by Init.
    quenlith::kit::AlignedVector<float> frame_;
    quenlith::kit::AlignedVector<quenlith::kit::Complex32> spectrum_;
    quenlith::kit::AlignedVector<float> magnitude_;
    quenlith::kit::AlignedVector<float> phase_;
    std::vector<unsigned> peaks_;
    // The peaks' phases, previous phases, expected advances and synthesis
    // phases side by side, for AdvancePhases.
    quenlith::kit::AlignedVector<float> peakPhase_;
    quenlith::kit::AlignedVector<float> peakPrevious_;
    quenlith::kit::AlignedVector<float> peakExpected_;
    quenlith::kit::AlignedVector<float> peakSynthesis_;
    std::unique_ptr<quenlith::kit::RealFft> fft_;
};
