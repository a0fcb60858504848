#include "engine/CPreciseTimbre.h"

#include <cmath>

#include "engine/CTimbrePSP.h"
#include "engine/dsp_helpers.h"
#include "engine/kit/vector_ops.h"

namespace kit = quenlith::kit;

unsigned CPreciseTimbre::Init(unsigned sampleRate) {
    m_ = frameLength_ = hop_ = bins_ = 0;
    fft_.reset();
    for (auto* v : {&history_, &sourceHistory_, &accumulator_, &window_, &synthesisWindow_, &frame_, &gains_}) {
        kit::AlignedVector<float>().swap(*v);
    }
    kit::AlignedVector<kit::Complex32>().swap(spectrum_);
    kit::AlignedVector<kit::Complex32>().swap(sourceSpectrum_);
    simdLevel_ = kit::CurrentSimdLevel();

    const unsigned m = CTimbrePSP::BlockLengthFor(sampleRate);
    // The envelope's cepstrum takes M/2 points.
    if (m == 0 || CeilLog2(m) - 1 < kit::kMinFftOrder) return 0;
    const unsigned length = 3 * m / 4;
    const unsigned bins = m / 2 + 1;
    history_.assign(2 * m, 0.0f);
    sourceHistory_.assign(2 * m, 0.0f);
    accumulator_.assign(m + m / 2, 0.0f);
    window_.assign(length, 0.0f);
    synthesisWindow_.assign(length, 0.0f);
    // Periodic Hann: its square sums to 9/8 at a hop of a third. The values
    // are worked out in double precision and rounded once, the same on
    // every platform's libm to within the rounding, and are fixed for the
    // stream, so the audio path calls no libm.
    const double pi = 3.14159265358979323846;
    for (unsigned i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / length);
        window_[i] = static_cast<float>(w);
        synthesisWindow_[i] = static_cast<float>(w * 8.0 / 9.0);
    }
    frame_.assign(m, 0.0f);
    spectrum_.assign(bins, kit::Complex32{0.0f, 0.0f});
    sourceSpectrum_.assign(bins, kit::Complex32{0.0f, 0.0f});
    gains_.assign(bins, 0.0f);
    envelope_.Init(CeilLog2(m), sampleRate);
    floor_.Init(CeilLog2(m), sampleRate, CSpectralEnvelope::Detail::kCoarse);
    fft_ = std::make_unique<kit::RealFft>(CeilLog2(m));

    m_ = m;
    frameLength_ = length;
    hop_ = m / 4;
    bins_ = bins;
    return m;
}

void CPreciseTimbre::Append(kit::AlignedVector<float>& history, const float* block) {
    kit::Copy(history.data() + m_, history.data(), m_, simdLevel_);
    kit::Copy(block, history.data() + m_, m_, simdLevel_);
}

void CPreciseTimbre::Skip(const float* block, const float* source) {
    // Resume reads the last block only: the older half of the history is
    // left as it is.
    kit::Copy(block, history_.data() + m_, m_, simdLevel_);
    if (source != nullptr) kit::Copy(source, sourceHistory_.data() + m_, m_, simdLevel_);
}

void CPreciseTimbre::Resume() {
    // The history ends where the next block starts; the next output starts
    // 3M/2 before that, and the frames that start before it and reach into
    // it (within the history's last block) are added.
    float* acc = accumulator_.data();
    kit::Zero(acc, static_cast<unsigned>(accumulator_.size()));
    const unsigned outputStart = m_ + m_ / 2;
    for (unsigned start = 0; start < outputStart; start += hop_) {
        if (start + frameLength_ <= outputStart) continue;
        const float* x = history_.data() + start;
        for (unsigned i = outputStart - start; i < frameLength_; ++i) {
            const float product = x[i] * window_[i];
            acc[start + i - outputStart] += product * synthesisWindow_[i];
        }
    }
}

void CPreciseTimbre::Transform(const kit::AlignedVector<float>& history, unsigned start, kit::Complex32* spectrum) {
    // M/8 zeros either side leave room for the reshaping filter's spread.
    const unsigned length = frameLength_;
    const unsigned pad = (m_ - length) / 2;
    float* frame = frame_.data();
    kit::Zero(frame, pad);
    kit::Product(history.data() + start, window_.data(), frame + pad, length);
    kit::Zero(frame + pad + length, m_ - pad - length);
    fft_->Forward(frame, spectrum);
}

void CPreciseTimbre::AddFrame(unsigned start, unsigned at, bool reshape, bool source) {
    float* acc = accumulator_.data() + at;
    const unsigned length = frameLength_;
    if (!reshape) {
        const float* x = history_.data() + start;
        for (unsigned i = 0; i < length; ++i) {
            const float product = x[i] * window_[i];
            acc[i] += product * synthesisWindow_[i];
        }
        return;
    }
    Transform(history_, start, spectrum_.data());
    if (source) {
        Transform(sourceHistory_, start, sourceSpectrum_.data());
        envelope_.Estimate(sourceSpectrum_.data());
        // Where the pitch went down, the block's envelope at f is the
        // source's at f / factor, higher up, where the source is weakest;
        // there the block carries a floor of its own (what the splices and
        // the resampling leave), which the moved envelope does not see, and
        // dividing by that alone would lift the floor by up to 30 dB. The
        // block's own coarse envelope bounds the divisor from below.
        const float* floor = nullptr;
        if (sourceFactor_ < 1.0f) {
            floor_.Estimate(spectrum_.data());
            floor = floor_.LogEnvelope();
        }
        envelope_.WarpGains(sourceFactor_, sourceFactor_ * factor_, gains_.data(), floor);
    } else {
        envelope_.Estimate(spectrum_.data());
        envelope_.WarpGains(1.0f, factor_, gains_.data());
    }
    kit::Complex32* bins = spectrum_.data();
    for (unsigned k = 0; k < bins_; ++k) {
        bins[k].re *= gains_[k];
        bins[k].im *= gains_[k];
    }
    float* frame = frame_.data();
    fft_->Inverse(bins, frame);
    kit::AddProduct(frame + (m_ - length) / 2, synthesisWindow_.data(), acc, length);
}

void CPreciseTimbre::Process(const float* block, float* output, const float* source) {
    Append(history_, block);
    if (source != nullptr) Append(sourceHistory_, source);
    const bool reshape = Reshaping();
    for (unsigned j = 0; j < 4; ++j) AddFrame(m_ / 2 + j * hop_, j * hop_, reshape, source != nullptr);
    float* acc = accumulator_.data();
    kit::Copy(acc, output, m_, simdLevel_);
    kit::Copy(acc + m_, acc, m_ / 2, simdLevel_);
    kit::Zero(acc + m_ / 2, m_);
}
