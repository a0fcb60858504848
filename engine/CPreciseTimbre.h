#pragma once
// Precise timbre stage: moves the whole spectral envelope of a signal by a
// frequency factor, leaving the pitch alone, with a true-envelope estimate
// (CSpectralEnvelope) and weighted overlap-add.
//
// It has the block interface of CTimbrePSP: blocks of M samples (40 ms or
// more, a power of two) in, M samples out, the output the input delayed by
// M/2 inside the stage (3M/2 from the first sample of a block on). Inside,
// Hann-windowed frames of 3M/4 samples every M/4 (four per block) are
// transformed with M points; each bin is multiplied by the ratio of the
// envelope moved by the factor to the envelope itself, and the frames are
// windowed again and added. The squared Hann window at a third of its length
// sums to 9/8, so the output is scaled by 8/9: a factor of 1 gives back the
// input.
//
// The envelope is estimated from the block itself, or from a source: a
// signal aligned with the blocks whose envelope the blocks carry moved by a
// known factor (the pitch stage's input: its harmonics lie closer together
// than the output's where the pitch goes up, and are resolved where the
// output's, a lowered voice's, are not).
//
// Real time: Init sizes everything; Process, Skip and Resume allocate
// nothing.

#include <memory>

#include "engine/CSpectralEnvelope.h"
#include "engine/kit/aligned_vector.h"
#include "engine/kit/fft.h"
#include "engine/kit/simd.h"

class CPreciseTimbre {
public:
    CPreciseTimbre() = default;
    virtual ~CPreciseTimbre() = default;
    CPreciseTimbre(const CPreciseTimbre&) = delete;
    CPreciseTimbre& operator=(const CPreciseTimbre&) = delete;

    // Sizes and clears the stage for the rate; the factor stays. Returns the
    // block length M (CTimbrePSP::BlockLengthFor), or 0 where the rate has
    // none or M is below 32 (rates below 425 Hz); Process, Skip and Resume
    // must not be called then.
    unsigned Init(unsigned sampleRate);

    // The frequency factor of the envelope: 1.2 moves every formant up by
    // 20 %. Takes effect with the next frame.
    void SetFactor(float factor) { factor_ = factor; }
    float Factor() const { return factor_; }
    // The factor by which the blocks' envelope is the source's moved (the
    // pitch factor); with a source the envelope is estimated from it and
    // moved from there by SourceFactor() * Factor().
    void SetSourceFactor(float factor) { sourceFactor_ = factor; }
    float SourceFactor() const { return sourceFactor_; }

    // Consumes the M samples of `block` and writes M to `output`; the two
    // must not overlap. `source`: M samples of the source aligned with the
    // block, or null to estimate the envelope from the block.
    void Process(const float* block, float* output, const float* source = nullptr);
    // Takes a block (and its source) into the history without producing
    // output, while another stage runs instead (one copy of each).
    void Skip(const float* block, const float* source = nullptr);
    // Before the first Process after Skips: the frames that end inside the
    // next output are added to it unreshaped, from the history, so the
    // output fades from the signal itself into the reshaped frames.
    void Resume();

    unsigned BlockLength() const { return m_; }
    unsigned FrameLength() const { return frameLength_; }
    unsigned Hop() const { return hop_; }
    const CSpectralEnvelope& Envelope() const { return envelope_; }

private:
    // Moves a history on by one block and appends `block`.
    void Append(quenlith::kit::AlignedVector<float>& history, const float* block);
    // Adds frame `start` of the history to the accumulator at `at`,
    // reshaped (the envelope from the source's history when `source`) or,
    // with reshape false, as it is.
    void AddFrame(unsigned start, unsigned at, bool reshape, bool source);
    // The M-point spectrum of the windowed frame `start` of a history, the
    // frame in the middle of the transform (M/8 zeros either side).
    void Transform(const quenlith::kit::AlignedVector<float>& history, unsigned start,
                   quenlith::kit::Complex32* spectrum);
    // Whether frames are reshaped at all: not with a factor of exactly 1.
    bool Reshaping() const { return factor_ != 1.0f; }

    unsigned m_ = 0;            // block length and transform size
    unsigned frameLength_ = 0;  // 3M/4
    unsigned hop_ = 0;          // M/4
    unsigned bins_ = 0;         // M/2 + 1
    float factor_ = 1.0f;
    float sourceFactor_ = 1.0f;
    quenlith::kit::SimdLevel simdLevel_ = quenlith::kit::SimdLevel::kSse2;  // read at Init
    // The last 2M input samples, oldest first: the four frames of the next
    // output and the two earlier ones that still reach into it.
    quenlith::kit::AlignedVector<float> history_;
    // The source's last 2M samples, alike.
    quenlith::kit::AlignedVector<float> sourceHistory_;
    // Overlap-add sums of M + 3M/4 - M/4 = 3M/2 samples: the next output
    // block and the part of the following one that the frames reach.
    quenlith::kit::AlignedVector<float> accumulator_;
    // The analysis window (Hann, 3M/4) and the synthesis window (the same
    // scaled by 8/9).
    quenlith::kit::AlignedVector<float> window_;
    quenlith::kit::AlignedVector<float> synthesisWindow_;
    quenlith::kit::AlignedVector<float> frame_;
    quenlith::kit::AlignedVector<quenlith::kit::Complex32> spectrum_;
    quenlith::kit::AlignedVector<quenlith::kit::Complex32> sourceSpectrum_;
    quenlith::kit::AlignedVector<float> gains_;
    CSpectralEnvelope envelope_;
    // The block's own coarse envelope, the divisor's floor where the source
    // factor is below 1 (AddFrame says why).
    CSpectralEnvelope floor_;
    std::unique_ptr<quenlith::kit::RealFft> fft_;
};
