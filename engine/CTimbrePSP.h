#pragma once
// Timbre processor: moves the spectral envelope (the formants) of a signal up
// or down in frequency by the timbre factor, leaving the pitch alone.
// Frames of N samples every N/2, no analysis window; processed frames are
// joined by cross-fading their overlapping halves. Output is the input
// delayed by N/2 samples, reshaped.

#include <memory>
#include <vector>

#include "engine/CWindower.h"
#include "engine/kit/aligned_vector.h"
#include "engine/kit/fft.h"
#include "engine/kit/simd.h"

class CTimbrePSP {
public:
    CTimbrePSP() = default;
    virtual ~CTimbrePSP() = default;
    CTimbrePSP(const CTimbrePSP&) = delete;
    CTimbrePSP& operator=(const CTimbrePSP&) = delete;

    // Sizes and clears the processor for the rate; Advanced Tune returns to
    // 25, the timbre factor stays. Returns the block length N, or 0 for a
    // rate whose frame length the FFT kit cannot serve (below 225 Hz or above
    // 819200 Hz); Process must not be called then.
    unsigned Init(unsigned sampleRate);
    // The block length Init returns for a rate (0 where it cannot serve it),
    // without sizing anything.
    static unsigned BlockLengthFor(unsigned sampleRate);

    void SetTimbre(float factor) { timbre_ = factor; }
    void SetAdvancedTune(unsigned value);
    // Whole band: the envelope is warped from bin 2 up, as at Advanced Tune
    // 100, whatever the Advanced Tune value (which is kept for when this is
    // off again), it is read from each frame's spectrum as a Hann window
    // would give it, and gains reach 100 rather than 20. The channel
    // engine's keep-formants uses it, so that the low formants move back too
    // and the valleys fill; the plain spectrum's side lobes, flat once
    // weighted by frequency, would hide the weak band above the formants.
    void SetWholeBand(bool whole);
    int GetDefaultAdvancedTune() const { return kDefaultAdvancedTune; }

    // Consumes N samples and writes N. The buffers must be distinct.
    // `input` may be InputSlot(), where a caller can gather the block in
    // place and save a copy.
    void Process(const float* input, float* output);
    // Room for the next block's N samples (valid from Init on): the block
    // follows the previous one's second half there, so that both frames of
    // a block are read where they lie.
    float* InputSlot() { return history_.data() + h_; }
    // Takes the block at InputSlot() without producing output, while
    // another stage runs instead: the history moves on as in Process, and
    // the kept tail is the unreshaped signal, so that a later Process fades
    // from the signal itself into its first reshaped frame.
    void Skip();

    unsigned BlockLength() const { return n_; }
    float Timbre() const { return timbre_; }
    unsigned AdvancedTune() const { return advancedTune_; }

    // The bin below which the envelope stays in place: the geometric blend
    // 2^e * (bins/5)^(1-e), e = advancedTune / 100, truncated; an integral
    // blend gives that integer.
    static unsigned AnchorBin(unsigned advancedTune, unsigned bins);

    // Upper contour of `n` envelope values in place: a running maximum over
    // 15 entries, then an unnormalised 15-tap triangular smoothing. `scratch`
    // holds at least SmoothScratchSize(n) floats.
    static void SmoothEnvelope(float* envelope, unsigned n, float* scratch,
                               quenlith::kit::SimdLevel level);
    static unsigned SmoothScratchSize(unsigned n) { return 3 * n + 64; }
    // SmoothEnvelope of two envelopes at once, each with exactly the bits it
    // gives alone; their running sums, long chains of dependent additions,
    // run side by side. `scratch` holds SmoothPairScratchSize(n) floats.
    static void SmoothEnvelopePair(float* first, float* second, unsigned n, float* scratch,
                                   quenlith::kit::SimdLevel level);
    static unsigned SmoothPairScratchSize(unsigned n) { return 4 * n + 96; }
    // bins[m] *= g for m < n, g = (floor + target[m]) / (floor + envelope[m])
    // held at maxGain at most (a NaN gain stays NaN); floor = 1e-5.
    static void ApplyGains(quenlith::kit::Complex32* bins, const float* target, const float* envelope,
                           unsigned n, quenlith::kit::SimdLevel level, float maxGain = 20.0f);

    static constexpr unsigned kDefaultAdvancedTune = 25;

private:
    // Whether frames are transformed at all: not with a timbre factor within
    // 0.01 of 1.
    bool Reshaping() const;
    // The spectrum of a frame and its frequency-weighted magnitudes.
    void Analyse(const float* frame, quenlith::kit::Complex32* spectrum, float* envelope);
    // The magnitudes of bins 1 ... h of a frame as a Hann window would give
    // them, from its plain spectrum (through hannSpectrum_).
    void HannMagnitudes(const quenlith::kit::Complex32* spectrum, float* magnitudes);
    // Given the smoothed envelope: the warp, the gains and the inverse
    // transform into frame_.
    void Reshape(quenlith::kit::Complex32* spectrum, const float* envelope);

    quenlith::kit::AlignedVector<float> frame_;
    // The previous block's second half, then the block (N/2 + N samples).
    quenlith::kit::AlignedVector<float> history_;
    quenlith::kit::AlignedVector<float> tail_;
    // Each block's two frames are analysed before either is reshaped: the
    // first frame in spectrum_ and envelope_, the second in the others.
    quenlith::kit::AlignedVector<quenlith::kit::Complex32> spectrum_;
    quenlith::kit::AlignedVector<quenlith::kit::Complex32> secondSpectrum_;
    // Bins 1 ... h under a Hann window, for the whole band's envelope.
    quenlith::kit::AlignedVector<quenlith::kit::Complex32> hannSpectrum_;
    quenlith::kit::AlignedVector<float> envelope_;
    quenlith::kit::AlignedVector<float> secondEnvelope_;
    quenlith::kit::AlignedVector<float> warped_;
    CWindower fadeOut_;
    CWindower fadeIn_;
    int order_ = 0;
    unsigned n_ = 0;
    unsigned h_ = 0;
    unsigned bins_ = 0;
    float timbre_ = 1.0f;
    unsigned advancedTune_ = kDefaultAdvancedTune;
    bool wholeBand_ = false;
    // AnchorBin(advancedTune_, bins_) (of 100 with wholeBand_), worked out
    // when either changes rather than at every frame (an exponential and two
    // logarithms).
    unsigned anchor_ = 0;
    quenlith::kit::SimdLevel simdLevel_ = quenlith::kit::SimdLevel::kSse2;  // read at Init
    quenlith::kit::AlignedVector<float> smoothScratch_;
    std::unique_ptr<quenlith::kit::RealFft> fft_;
};
