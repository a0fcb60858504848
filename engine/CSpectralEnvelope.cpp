#include "engine/CSpectralEnvelope.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/kit/vector_ops.h"

namespace kit = quenlith::kit;

namespace {

constexpr float kLn2 = 0.693147180559945f;
constexpr float kLog2e = 1.44269504088896f;
// Keeps the logarithm of an empty bin finite: -69 nepers, 300 dB below 1.
constexpr float kPowerFloor = 1e-30f;
// A frame's powers are held within 120 dB of its loudest bin: digital
// silence beside a few partials would make a cliff of 300 dB, and the
// liftering's ripple from it would reshape the partials' levels (by tens
// of dB at a tone burst's edges, which moved the bursts by up to 2.7 ms).
constexpr float kDynamicRange = 1e-12f;
// The gains' bounds in nepers: -87 dB and +43 dB.
constexpr float kLowest = -10.0f;
constexpr float kHighest = 5.0f;

inline std::uint32_t Bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float FromBits(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

}  // namespace

float CSpectralEnvelope::Log(float x) {
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)); ln m = 2 atanh(s), s =
    // (m - 1) / (m + 1), |s| < 0.172, by its odd series to s^9.
    const std::uint32_t b = Bits(x);
    int e = static_cast<int>(b >> 23) - 127;
    float m = FromBits((b & 0x007fffffu) | 0x3f800000u);
    if (m > 1.41421356f) {
        m = m * 0.5f;
        e += 1;
    }
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    float p = 0.111111111f;
    p = p * s2 + 0.142857143f;
    p = p * s2 + 0.2f;
    p = p * s2 + 0.333333333f;
    p = p * s2 + 1.0f;
    return static_cast<float>(e) * kLn2 + 2.0f * s * p;
}

float CSpectralEnvelope::Exp(float x) {
    // e^x = 2^n 2^f, n = floor(x log2 e), 2^f = e^(f ln 2) by its series to
    // the seventh power.
    const float t = x * kLog2e;
    const int n = static_cast<int>(t + 128.0f) - 128;
    const float g = (t - static_cast<float>(n)) * kLn2;
    float p = 1.0f / 5040.0f;
    p = p * g + 1.0f / 720.0f;
    p = p * g + 1.0f / 120.0f;
    p = p * g + 1.0f / 24.0f;
    p = p * g + 1.0f / 6.0f;
    p = p * g + 0.5f;
    p = p * g + 1.0f;
    p = p * g + 1.0f;
    return p * FromBits(static_cast<std::uint32_t>(n + 127) << 23);
}

void CSpectralEnvelope::Init(int order, unsigned sampleRate, Detail detail) {
    const unsigned m = 1u << order;
    bins_ = m / 2 + 1;
    pooled_ = m / 4 + 1;
    followPeriod_ = detail == Detail::kFollowPeriod;
    iterations_ = followPeriod_ ? kIterations : 2;
    // 1.8 ms (3.6 ms coarse), within the pooled cepstrum's half length.
    const unsigned samples = followPeriod_ ? 80 : 160;
    const unsigned q = static_cast<unsigned>(static_cast<unsigned long long>(sampleRate) * samples / 44100);
    quefrencies_ = std::max(1u, std::min(q, m / 4 - 1));
    smoothest_ = quefrencies_;
    std::fill(recentOrders_, recentOrders_ + kRecentOrders, smoothest_);
    shortestPeriod_ = std::max(2u, sampleRate / 500);
    longestPeriod_ = std::max(shortestPeriod_, std::min(sampleRate / 60, m / 2 - 1));
    // The period search's transform, only where the order follows it.
    fullCepstrum_.assign(followPeriod_ ? m : 0, 0.0f);
    fullBins_.assign(followPeriod_ ? bins_ : 0, kit::Complex32{0.0f, 0.0f});
    fullFft_ = followPeriod_ ? std::make_unique<kit::RealFft>(order) : nullptr;
    logMagnitude_.assign(pooled_, 0.0f);
    estimate_.assign(pooled_, 0.0f);
    logEnvelope_.assign(bins_, 0.0f);
    cepstrum_.assign(m / 2, 0.0f);
    bins2_.assign(pooled_, kit::Complex32{0.0f, 0.0f});
    fft_ = std::make_unique<kit::RealFft>(order - 1);
}

unsigned CSpectralEnvelope::Quefrencies(const float* logMagnitude) {
    // The period is the largest positive value of the real cepstrum between
    // 2 ms and 16.7 ms (500 and 60 Hz); none, and the smoothest order
    // serves. Half the period stays below the harmonics' own ripple.
    kit::Complex32* b = fullBins_.data();
    for (unsigned k = 0; k < bins_; ++k) b[k] = {logMagnitude[k], 0.0f};
    float* c = fullCepstrum_.data();
    fullFft_->Inverse(b, c);
    unsigned period = 0;
    float peak = 0.0f;
    for (unsigned t = shortestPeriod_; t <= longestPeriod_; ++t) {
        if (c[t] > peak) {
            peak = c[t];
            period = t;
        }
    }
    const unsigned order = std::max(smoothest_, std::min(period / 2, pooled_ - 2));
    // The median of this frame's order and the two before it: one frame's
    // spurious period (at a burst's edge) does not reach the lifter.
    unsigned sorted[kRecentOrders + 1];
    for (unsigned i = 0; i < kRecentOrders; ++i) sorted[i] = recentOrders_[i];
    sorted[kRecentOrders] = order;
    for (unsigned i = 0; i + 1 < kRecentOrders; ++i) recentOrders_[i] = recentOrders_[i + 1];
    recentOrders_[kRecentOrders - 1] = order;
    std::sort(sorted, sorted + kRecentOrders + 1);
    return sorted[kRecentOrders / 2];
}

void CSpectralEnvelope::Lifter(float* values) {
    const unsigned n = pooled_;
    const unsigned size = 2 * (n - 1);
    kit::Complex32* b = bins2_.data();
    for (unsigned j = 0; j < n; ++j) b[j] = {values[j], 0.0f};
    float* c = cepstrum_.data();
    fft_->Inverse(b, c);
    // The cepstrum of a real even spectrum is real and even: quefrencies
    // 0 ... Q and their mirror images stay.
    const unsigned q = quefrencies_;
    kit::Zero(c + q + 1, size - 2 * q - 1);
    fft_->Forward(c, b);
    for (unsigned j = 0; j < n; ++j) values[j] = b[j].re;
}

void CSpectralEnvelope::Estimate(const kit::Complex32* x) {
    const unsigned bins = bins_;
    float* full = logEnvelope_.data();  // log magnitudes first
    for (unsigned k = 0; k < bins; ++k) full[k] = x[k].re * x[k].re + x[k].im * x[k].im;
    float loudest = 0.0f;
    for (unsigned k = 0; k < bins; ++k) loudest = std::max(loudest, full[k]);
    const float quietest = std::max(kPowerFloor, loudest * kDynamicRange);
    for (unsigned k = 0; k < bins; ++k) full[k] = 0.5f * Log(std::max(full[k], quietest));
    if (followPeriod_) quefrencies_ = Quefrencies(full);
    // Pooling: entry j stands for bin 2j and takes the largest of bins
    // 2j - 1 ... 2j + 1.
    float* a = logMagnitude_.data();
    const unsigned n = pooled_;
    a[0] = std::max(full[0], full[1]);
    for (unsigned j = 1; j + 1 < n; ++j) a[j] = std::max(std::max(full[2 * j - 1], full[2 * j]), full[2 * j + 1]);
    a[n - 1] = std::max(full[2 * n - 3], full[2 * n - 2]);

    float* v = estimate_.data();
    kit::Copy(a, v, n, kit::SimdLevel::kSse2);
    Lifter(v);
    for (unsigned i = 0; i < iterations_; ++i) {
        for (unsigned j = 0; j < n; ++j) v[j] = std::max(a[j], v[j]);
        Lifter(v);
    }
    for (unsigned j = 0; j + 1 < n; ++j) {
        full[2 * j] = v[j];
        full[2 * j + 1] = 0.5f * (v[j] + v[j + 1]);
    }
    full[2 * (n - 1)] = v[n - 1];
}

float CSpectralEnvelope::At(float position) const {
    const float* e = logEnvelope_.data();
    const float top = static_cast<float>(bins_ - 1);
    if (position >= top) return e[bins_ - 1];
    const unsigned i = static_cast<unsigned>(position);
    return e[i] + (e[i + 1] - e[i]) * (position - static_cast<float>(i));
}

void CSpectralEnvelope::WarpGains(float from, float to, float* gains, const float* floor) const {
    const unsigned bins = bins_;
    const float stepTo = 1.0f / to;
    const float stepFrom = 1.0f / from;
    for (unsigned k = 0; k < bins; ++k) {
        const float bin = static_cast<float>(k);
        float divisor = At(bin * stepFrom);
        if (floor != nullptr) divisor = std::max(divisor, floor[k]);
        float d = At(bin * stepTo) - divisor;
        d = std::min(std::max(d, kLowest), kHighest);
        gains[k] = Exp(d);
    }
}
