#include "engine/CTsfMgr.h"

#include <algorithm>
#include <cstring>

#include "engine/dsp_helpers.h"
#include "engine/kit/vector_ops.h"

namespace kit = quenlith::kit;

CTsfMgr::CTsfMgr() = default;

CTsfMgr::~CTsfMgr() = default;

void CTsfMgr::GetInterface(ITsfPreservedD** out) { *out = &interface_; }

int CTsfMgr::GetLatency() {
    if (!configured_) return 0;
    const unsigned m = timbreBlockLength_;
    if (vocoderPath_) {
        const unsigned b = tempoPsp_.TransformSize();
        return static_cast<int>(m + static_cast<unsigned>(1.45 * b) + tempoPsp_.AnalysisHop());
    }
    // Below about 1 kHz the fixed 80 would exceed the lengths; no delay is
    // negative.
    const unsigned sum = m + tempo_.AnalysisLength();
    return sum > 80 ? static_cast<int>(sum - 80) : 0;
}

unsigned CTsfMgr::DelayOf(bool vocoderPath, unsigned blockLength, unsigned analysisLength,
                          unsigned transformSize, unsigned timbreBlockLength) {
    // Each block stage holds a whole block before it runs: N, then M. The
    // timbre processor's frames overlap by half a block: M/2.
    const unsigned timbre = timbreBlockLength + timbreBlockLength / 2;
    if (vocoderPath) {
        // Analysis frame k ends at input k Ha and is centred b/2 before
        // that; it is added to the output at k Hs + Hs, centred b/2 later.
        // Resampling Hs back onto Ha divides output times by Hs/Ha, and
        // Hs = b/4, so the vocoder adds b/2 + (Hs + b/2) Ha/Hs = b/2 + 3 Ha.
        return blockLength + transformSize / 2 + 3 * blockLength + timbre;
    }
    // CTempo hands on the centre of its analysis window: (La - N)/2.
    return blockLength + (analysisLength - blockLength) / 2 + timbre;
}

unsigned CTsfMgr::GetDelay() const {
    if (!configured_) return 0;
    return DelayOf(vocoderPath_, blockLength_, tempo_.AnalysisLength(), tempoPsp_.TransformSize(),
                   timbreBlockLength_);
}

unsigned CTsfMgr::DelayFor(unsigned rate, float factor) {
    const unsigned m = CTimbrePSP::BlockLengthFor(rate);
    return m == 0 ? 0 : DelayFor(rate, factor, m);
}

unsigned CTsfMgr::DelayFor(unsigned rate, float factor, unsigned timbreBlockLength) {
    if (OnVocoderPath(factor)) {
        const unsigned b = CTempoPSP::TransformSizeFor(rate);
        return DelayOf(true, CTempoPSP::AnalysisHopFor(b, factor), 0, b, timbreBlockLength);
    }
    const CTempo::Lengths splice = CTempo::LengthsFor(rate);
    if (splice.hop == 0) return 0;  // this path is silent at the rate
    return DelayOf(false, splice.hop, splice.analysis, 0, timbreBlockLength);
}

unsigned CTsfMgr::SpliceCount(float factor, unsigned blockLength) {
    const unsigned n = blockLength;
    const double product = static_cast<double>(factor) * n;
    return product >= 1.0 ? (product < n ? static_cast<unsigned>(product) : n) : 1u;
}

unsigned CTsfMgr::MaxDelay(unsigned rate) {
    unsigned largest = 0;
    for (int value = -100; value <= 100; ++value)
        largest = std::max(largest, DelayFor(rate, static_cast<float>(ParameterToFactor(value))));
    return largest;
}

unsigned CTsfMgr::BlockLengthFor(unsigned rate, float factor) {
    if (OnVocoderPath(factor)) return CTempoPSP::AnalysisHopFor(CTempoPSP::TransformSizeFor(rate), factor);
    return CTempo::LengthsFor(rate).hop;
}

unsigned CTsfMgr::RetuneLead(unsigned rate, float factor) {
    if (CTimbrePSP::BlockLengthFor(rate) == 0) return 0;  // no engine at the rate
    const unsigned pitchStage = DelayFor(rate, factor, 0);
    const unsigned n = BlockLengthFor(rate, factor);
    return pitchStage > n / 2 ? pitchStage - n / 2 : 0;
}

bool CTsfMgr::CanRetune(float factor) const {
    if (!configured_ || delayLength_ != 0 || !(factor > 0.0f) || factor == 1.0f) return false;
    return OnVocoderPath(factor) == vocoderPath_;
}

bool CTsfMgr::Retune(float factor) {
    if (!CanRetune(factor)) return false;
    unsigned n = blockLength_;
    unsigned c = stretchedLength_;
    if (vocoderPath_) {
        n = CTempoPSP::AnalysisHopFor(tempoPsp_.TransformSize(), factor);
    } else {
        c = SpliceCount(factor, n);
    }
    pitch_ = factor;
    retunePending_ = true;
    retuneBlockLength_ = n;
    retuneStretchedLength_ = c;
    return true;
}

int CTsfMgr::SetSampleRate(unsigned rate) {
    configured_ = false;
    simdLevel_ = quenlith::kit::CurrentSimdLevel();
    blockLength_ = timbreBlockLength_ = stretchedLength_ = 0;
    pitchPosition_ = timbrePosition_ = 0;
    delayLength_ = delayPosition_ = 0;
    sourceLength_ = sourcePosition_ = 0;

    tempoPsp_.SetStretchRatio(pitch_);
    vocoderPath_ = OnVocoderPath(pitch_);
    unsigned n = vocoderPath_ ? tempoPsp_.Init(rate) : tempo_.Init(rate);
    const unsigned m = timbre_.Init(rate);
    precise_.Init(rate);
    lastMode_ = timbreMode_;
    if (n == 0 || m == 0) {
        // No lengths for this rate: stay silent rather than divide by zero.
        for (auto* v : {&pitchInput_, &stretched_, &pitchOutput_, &timbreOutput_, &sourceRing_, &sourceBlock_}) {
            kit::AlignedVector<float>().swap(*v);
        }
        return 0;
    }

    const unsigned stretched = vocoderPath_ ? tempoPsp_.SynthesisHop() : SpliceCount(pitch_, n);

    // A pitch factor of 1 on the splice path: CTempo gets count == N every
    // block, so the stage is a plain delay and runs as one.
    const bool delayOnly = !vocoderPath_ && stretched == n;
    delayLength_ = delayOnly ? n + tempo_.PassThroughDelay() : 0;
    // The vocoder gathers its input in place (CTempoPSP::InputSlot).
    pitchInput_.assign(vocoderPath_ || delayOnly ? 0 : n, 0.0f);
    stretched_.assign(delayOnly ? 0 : std::max(4 * n, stretched), 0.0f);
    // Retuning on the vocoder path lengthens N up to Hs.
    const unsigned longestBlock = vocoderPath_ ? std::max(n, tempoPsp_.SynthesisHop()) : n;
    pitchOutput_.assign(std::max(4 * longestBlock, delayLength_), 0.0f);
    timbreOutput_.assign(m, 0.0f);
    // Where the pitch stage only delays, the block is its own source.
    const bool source = precise_.BlockLength() != 0 && !delayOnly;
    // Room for the longest pitch stage delay a retune can give (N up to Hs).
    sourceLength_ = source ? PitchStageDelay(n) : 0;
    sourceRing_.assign(source ? PitchStageDelay(longestBlock) : 0, 0.0f);
    sourceBlock_.assign(source ? m : 0, 0.0f);

    blockLength_ = n;
    timbreBlockLength_ = m;
    stretchedLength_ = stretched;
    retunePending_ = false;
    configured_ = true;
    UpdateEnvelopeFactor();
    return static_cast<int>(n);
}

float CTsfMgr::EffectivePitch() const {
    if (!configured_) return 1.0f;
    return static_cast<float>(static_cast<double>(stretchedLength_) / blockLength_);
}

float CTsfMgr::EnvelopeFactor() const {
    if (!keepFormants_) return timbreFactor_;
    return static_cast<float>(static_cast<double>(timbreFactor_) * blockLength_ / stretchedLength_);
}

void CTsfMgr::SetKeepFormants(bool keep) {
    keepFormants_ = keep;
    UpdateEnvelopeFactor();
}

void CTsfMgr::UpdateEnvelopeFactor() {
    // Unconfigured, the pitch is not known yet: SetSampleRate hands on the
    // factor again.
    const float factor = configured_ ? EnvelopeFactor() : timbreFactor_;
    timbre_.SetTimbre(factor);
    timbre_.SetWholeBand(keepFormants_);
    precise_.SetFactor(factor);
    precise_.SetSourceFactor(sourceRing_.empty() ? 1.0f : EffectivePitch());
}

unsigned CTsfMgr::PitchStageDelay(unsigned blockLength) const {
    return DelayOf(vocoderPath_, blockLength, tempo_.AnalysisLength(), tempoPsp_.TransformSize(), 0);
}

void CTsfMgr::ResizeSourceRing(unsigned length) {
    // The oldest sample first, then the ring grows at its old end (repeating
    // the oldest sample) or drops its oldest samples: the newest stay
    // where the next block reads them.
    float* ring = sourceRing_.data();
    std::rotate(ring, ring + sourcePosition_, ring + sourceLength_);
    if (length > sourceLength_) {
        const unsigned grow = length - sourceLength_;
        std::copy_backward(ring, ring + sourceLength_, ring + length);
        std::fill(ring, ring + grow, ring[grow]);
    } else {
        std::copy(ring + (sourceLength_ - length), ring + sourceLength_, ring);
    }
    sourceLength_ = length;
    sourcePosition_ = 0;
}

void CTsfMgr::RunTimbreBlock() {
    float* block = timbre_.InputSlot();
    // At rates too low for the precise stage the classic one serves.
    const bool precise = timbreMode_ == TimbreMode::kPrecise && precise_.BlockLength() != 0;
    const float* source = sourceBlock_.empty() ? nullptr : sourceBlock_.data();
    if (precise) {
        if (lastMode_ != TimbreMode::kPrecise) precise_.Resume();
        precise_.Process(block, timbreOutput_.data(), source);
        timbre_.Skip();
    } else {
        timbre_.Process(block, timbreOutput_.data());
        if (precise_.BlockLength() != 0) precise_.Skip(block, source);
    }
    lastMode_ = precise ? TimbreMode::kPrecise : TimbreMode::kClassic;
}

void CTsfMgr::RunPitchBlock() {
    if (vocoderPath_) {
        // The block analysed the hop it gathered; its Hs samples are
        // resampled onto the new N, which the next block gathers.
        tempoPsp_.Process(tempoPsp_.InputSlot(), stretched_.data());
        if (retunePending_) {
            tempoPsp_.SetAnalysisHop(retuneBlockLength_);
            blockLength_ = retuneBlockLength_;
            if (sourceLength_ != 0) ResizeSourceRing(PitchStageDelay(blockLength_));
        }
    } else {
        if (retunePending_) stretchedLength_ = retuneStretchedLength_;
        tempo_.Process(pitchInput_.data(), stretched_.data(), stretchedLength_);
    }
    ResampleLinear(stretched_.data(), stretchedLength_, pitchOutput_.data(), blockLength_, simdLevel_);
    if (retunePending_) {
        retunePending_ = false;
        UpdateEnvelopeFactor();
    }
}

int CTsfMgr::Process(const float* in, float* out, unsigned count) {
    if (count == 0) return 0;
    if (!configured_) {
        std::memset(out, 0, count * sizeof(float));
        return 1;
    }
    unsigned n = blockLength_;
    const unsigned m = timbreBlockLength_;
    unsigned i = 0;
    while (i < count) {
        if (pitchPosition_ == n) {
            if (delayLength_ == 0) RunPitchBlock();
            pitchPosition_ = 0;
            n = blockLength_;
        }
        if (timbrePosition_ == m) {
            RunTimbreBlock();
            timbrePosition_ = 0;
        }
        // Up to the next block boundary of either stage, every sample moves
        // the same way; the input is read before the output is written, so
        // in and out may be the same array.
        unsigned run = std::min({n - pitchPosition_, m - timbrePosition_, count - i});
        if (sourceLength_ != 0) run = std::min(run, sourceLength_ - sourcePosition_);
        float* timbreIn = timbre_.InputSlot() + timbrePosition_;
        if (delayLength_ != 0) {
            // What entered delayLength_ samples ago leaves the ring first.
            run = std::min(run, delayLength_ - delayPosition_);
            float* ring = pitchOutput_.data() + delayPosition_;
            kit::Copy(ring, timbreIn, run, simdLevel_);
            kit::Copy(in + i, ring, run, simdLevel_);
            delayPosition_ += run;
            if (delayPosition_ == delayLength_) delayPosition_ = 0;
        } else {
            float* pitchIn = vocoderPath_ ? tempoPsp_.InputSlot() : pitchInput_.data();
            kit::Copy(in + i, pitchIn + pitchPosition_, run, simdLevel_);
            kit::Copy(pitchOutput_.data() + pitchPosition_, timbreIn, run, simdLevel_);
        }
        if (sourceLength_ != 0) {
            float* ring = sourceRing_.data() + sourcePosition_;
            kit::Copy(ring, sourceBlock_.data() + timbrePosition_, run, simdLevel_);
            kit::Copy(in + i, ring, run, simdLevel_);
            sourcePosition_ += run;
            if (sourcePosition_ == sourceLength_) sourcePosition_ = 0;
        }
        kit::Copy(timbreOutput_.data() + timbrePosition_, out + i, run, simdLevel_);
        pitchPosition_ += run;
        timbrePosition_ += run;
        i += run;
    }
    return 1;
}

void CTsfMgr::XTsfPreservedD::SetPitch(float factor) {
    // Only stored: the path and the lengths follow at the next SetSampleRate.
    owner_.pitch_ = factor;
}

void CTsfMgr::XTsfPreservedD::SetTimbre(float factor) {
    owner_.timbreFactor_ = factor;
    owner_.UpdateEnvelopeFactor();
}

int CTsfMgr::XTsfPreservedD::SetSampleRate(unsigned rate) { return owner_.SetSampleRate(rate); }

int CTsfMgr::XTsfPreservedD::Process(const float* in, float* out, unsigned count) {
    return owner_.Process(in, out, count);
}

void CTsfMgr::XTsfPreservedD::SetAdvancedTune(unsigned value) {
    owner_.timbre_.SetAdvancedTune(value);
}

int CTsfMgr::XTsfPreservedD::GetDefaultAdvancedTune() {
    return static_cast<int>(CTimbrePSP::kDefaultAdvancedTune);
}
