#include "engine/CTempoPSP.h"

#include <array>
#include <cmath>
#include <cstring>

#include "engine/kit/vector_ops.h"

namespace kit = quenlith::kit;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kTwoPiF = 6.28318530717958647692f;
constexpr unsigned kTableSteps = 1024;

using ArcsineArray = std::array<float, kTableSteps + 1>;

ArcsineArray BuildArcsineTable() {
    ArcsineArray table{};
    for (unsigned i = 0; i <= kTableSteps; ++i) {
        table[i] = static_cast<float>(std::asin(static_cast<double>(i) / kTableSteps));
    }
    return table;
}

void SwapHalves(float* frame, unsigned size) {
    const unsigned half = size / 2;
    for (unsigned i = 0; i < half; ++i) {
        const float t = frame[i];
        frame[i] = frame[i + half];
        frame[i + half] = t;
    }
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
                    &synthesisPhase_, &frame_, &magnitude_, &phase_, &advance_}) {
        std::vector<float>().swap(*v);
    }
    std::vector<kit::Complex32>().swap(spectrum_);
    fft_.reset();
}

unsigned CTempoPSP::Init(unsigned rate) {
    FreeBuffers();
    sampleRate_ = rate;
    if (rate <= 11025) {
        transformSize_ = 512;
        order_ = 9;
    } else if (rate <= 22051) {
        transformSize_ = 1024;
        order_ = 10;
    } else {
        transformSize_ = 2048;
        order_ = 11;
    }
    const unsigned b = transformSize_;
    synthesisHop_ = b / 4;
    const float hop = static_cast<float>(synthesisHop_) / stretchRatio_;
    // A hop below 4 (ratios above b/16, or no usable ratio) is held at 4, so
    // that the step stays defined; the channel engine passes at most 2.
    unsigned ha = 4;
    if (hop >= 4.0f) ha = hop < 65536.0f ? static_cast<unsigned>(hop) : 65536u;
    ha -= ha % 4;
    analysisHop_ = ha;
    stretchRatio_ = static_cast<float>(synthesisHop_) / static_cast<float>(ha);

    window_.resize(b);
    for (unsigned i = 0; i < b; ++i) {
        window_[i] = static_cast<float>((1.0 - std::cos(2.0 * kPi * i / b)) * 0.5);
    }
    fifo_.assign(b + ha, 0.0f);
    accumulator_.assign(b + synthesisHop_, 0.0f);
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
    advance_.assign(bins, 0.0f);
    fft_ = std::make_unique<kit::RealFft>(order_);
    return ha;
}

void CTempoPSP::Process(const float* in, float* out) {
    const unsigned b = transformSize_;
    const unsigned ha = analysisHop_;
    const unsigned hs = synthesisHop_;
    const unsigned bins = b / 2 + 1;
    float* frame = frame_.data();
    kit::Complex32* X = spectrum_.data();
    float* d = advance_.data();

    std::memmove(fifo_.data(), fifo_.data() + ha, b * sizeof(float));
    std::memcpy(fifo_.data() + b, in, ha * sizeof(float));

    kit::Mpy3(fifo_.data(), window_.data(), frame, b);
    SwapHalves(frame, b);
    fft_->Forward(frame, X);
    kit::ComplexMag(X, magnitude_.data(), bins);
    ComputePhases(X, phase_.data(), magnitude_.data(), bins);

    // True phase advance of every bin over one analysis hop.
    std::memcpy(d, phase_.data(), bins * sizeof(float));
    kit::Sub2(previousPhase_.data(), d, bins);
    kit::Sub2(expectedAdvance_.data(), d, bins);
    WrapPhases(d, bins);
    kit::Add2(expectedAdvance_.data(), d, bins);
    std::memcpy(previousPhase_.data(), phase_.data(), bins * sizeof(float));

    kit::Mpy1(stretchRatio_, d, bins);
    kit::Add2(d, synthesisPhase_.data(), bins);
    WrapPhases(synthesisPhase_.data(), bins);
    kit::PolarToCart(magnitude_.data(), synthesisPhase_.data(), X, bins);

    fft_->Inverse(X, frame);
    SwapHalves(frame, b);
    kit::Mpy2(window_.data(), frame, b);

    float* acc = accumulator_.data();
    std::memmove(acc, acc + hs, b * sizeof(float));
    std::memset(acc + b, 0, hs * sizeof(float));
    kit::Add2(frame, acc + hs, b);

    std::memcpy(out, acc, hs * sizeof(float));
    kit::Mpy1(0.75f, out, hs);
}

void CTempoPSP::ComputePhases(const kit::Complex32* spectrum, float* phases,
                              const float* magnitudes, unsigned count) {
    const float* T = ArcsineTable();
    for (unsigned k = 0; k < count; ++k) {
        const float mag = magnitudes[k];
        if (mag == 0.0f) {
            phases[k] = 0.0f;
            continue;
        }
        const float re = spectrum[k].re;
        const float im = spectrum[k].im;
        float t = std::fabs(im / mag);
        if (!(t <= 1.0f)) t = 1.0f;
        const float scaled = static_cast<float>(kTableSteps) * t;
        unsigned j = static_cast<unsigned>(scaled);
        if (j > kTableSteps - 1) j = kTableSteps - 1;
        const float f = scaled - static_cast<float>(j);
        const float a = T[j] * (1.0f - f) + T[j + 1] * f;
        if (re > 0.0f) {
            phases[k] = im >= 0.0f ? a : -a;
        } else {
            phases[k] = im > 0.0f ? static_cast<float>(kPi - a) : static_cast<float>(a - kPi);
        }
    }
}

void CTempoPSP::WrapPhases(float* phases, unsigned count) {
    for (unsigned k = 0; k < count; ++k) {
        float t = static_cast<float>(phases[k] + kPi);
        t = std::fmod(t, kTwoPiF);
        t = static_cast<float>(t + kPi);
        if (t > kPi) t = static_cast<float>(t - 2.0 * kPi);
        phases[k] = t;
    }
}
