#pragma once
// True-envelope estimate of one frame's spectrum: the smooth curve that
// runs through the spectral peaks (the harmonics of a voice) rather than
// through their mean, so that it follows the formants alike at every pitch.
//
// The log magnitudes are taken at every bin (held within 120 dB of the
// loudest), pooled to every second bin by the largest of three neighbours,
// and smoothed by cepstral liftering (the first Q quefrencies kept); each
// of eight iterations replaces the pooled values below the estimate by the
// estimate and smooths again, which lifts the curve onto the peaks. The
// estimate is then interpolated back to every bin. Q follows the frame's
// period T (the real cepstrum's peak between 60 and 500 Hz): T/2, so the
// curve bridges the harmonics and keeps the detail between them, and never
// less than 1.8 ms (80 samples at 44.1 kHz), the order without a period.
//
// Logarithms and exponentials are the class's own float polynomials, so
// every platform and SIMD level gives the same bits.

#include <memory>

#include "engine/kit/aligned_vector.h"
#include "engine/kit/fft.h"
#include "engine/kit/simd.h"

class CSpectralEnvelope {
public:
    CSpectralEnvelope() = default;
    CSpectralEnvelope(const CSpectralEnvelope&) = delete;
    CSpectralEnvelope& operator=(const CSpectralEnvelope&) = delete;

    static constexpr unsigned kIterations = 8;

    // kFollowPeriod: the order follows each frame's period, with
    // kIterations iterations. kCoarse: a fixed order of 3.6 ms (160 samples
    // at 44.1 kHz) and two iterations, a cheap outline of where a frame's
    // energy lies, without its detail.
    enum class Detail { kFollowPeriod, kCoarse };

    // Sizes the estimator for spectra of 2^order-point frames at the rate
    // (order at least 5).
    void Init(int order, unsigned sampleRate, Detail detail = Detail::kFollowPeriod);

    // Estimates the natural log of the envelope of `spectrum` (Bins()
    // bins) into LogEnvelope().
    void Estimate(const quenlith::kit::Complex32* spectrum);

    // gains[k] = envelope(k / to) / envelope(k / from) for every bin, from
    // the last estimate: for a spectrum whose envelope is this one moved by
    // `from`, the gains that move it to this one moved by `to` (from 1, the
    // envelope moved by `to`). Above the top bin the envelope is held at its
    // last value; each ratio is held within -87 ... +43 dB. With `floor`
    // (a log envelope at every bin), the divisor envelope(k / from) is
    // never taken below floor[k].
    void WarpGains(float from, float to, float* gains, const float* floor = nullptr) const;

    const float* LogEnvelope() const { return logEnvelope_.data(); }
    unsigned Bins() const { return bins_; }
    unsigned Quefrencies() const { return quefrencies_; }

    // ln x for a positive normal float; exp x for x within -87 ... 88. Within
    // a few units in the last place.
    static float Log(float x);
    static float Exp(float x);

private:
    // The order of the smoothing for a frame's log magnitudes (every bin):
    // half its period, from the real cepstrum's peak, and at least 1.8 ms.
    unsigned Quefrencies(const float* logMagnitude);
    // The log envelope at a fractional bin, linearly interpolated.
    float At(float position) const;
    // Cepstral smoothing of the pooled values in place.
    void Lifter(float* values);

    unsigned bins_ = 0;         // M/2 + 1
    unsigned pooled_ = 0;       // M/4 + 1
    unsigned quefrencies_ = 0;  // Q of the last estimate
    quenlith::kit::AlignedVector<float> logMagnitude_;  // pooled log magnitudes
    quenlith::kit::AlignedVector<float> estimate_;      // pooled estimate
    quenlith::kit::AlignedVector<float> logEnvelope_;   // every bin
    quenlith::kit::AlignedVector<float> cepstrum_;
    quenlith::kit::AlignedVector<quenlith::kit::Complex32> bins2_;
    std::unique_ptr<quenlith::kit::RealFft> fft_;  // M/2 points
    // The period search on the cepstrum of every bin (M points), in
    // samples, and the order that the smoothing never goes below.
    unsigned shortestPeriod_ = 0;
    unsigned longestPeriod_ = 0;
    unsigned smoothest_ = 0;
    bool followPeriod_ = true;
    unsigned iterations_ = kIterations;
    static constexpr unsigned kRecentOrders = 2;  // even: the median is one order
    unsigned recentOrders_[kRecentOrders] = {};   // the last frames' orders, oldest first
    quenlith::kit::AlignedVector<float> fullCepstrum_;
    quenlith::kit::AlignedVector<quenlith::kit::Complex32> fullBins_;
    std::unique_ptr<quenlith::kit::RealFft> fullFft_;
};
