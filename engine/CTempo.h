#pragma once
// Period-splicing time-scale engine: shortens a signal without changing its
// pitch by cutting out whole pitch periods, with a short cross-fade at each
// cut. Every step takes one hop of H input samples and delivers count <= H.

#include <vector>

#include "engine/CAutoCorr.h"
#include "engine/CWindower.h"
#include "engine/kit/aligned_vector.h"
#include "engine/kit/simd.h"

class CTempo {
public:
    CTempo() = default;
    virtual ~CTempo() = default;
    CTempo(const CTempo&) = delete;
    CTempo& operator=(const CTempo&) = delete;

    // Sets every length for the rate, clears all history and sizes every
    // buffer the audio path needs. Returns the hop H, or 0 for a rate whose
    // lengths cannot be served (below 500 Hz, or an analysis length beyond
    // the FFT kit's largest size); Process must not be called then.
    unsigned Init(unsigned rate);

    // The lengths Init sets for a rate, without sizing anything: the hop H
    // (30 ms) and the analysis length La (80 ms), both rounded down to a
    // multiple of 4; all 0 for a rate Init cannot serve.
    struct Lengths {
        unsigned hop = 0;
        unsigned analysis = 0;
        unsigned crossFade = 0;
        unsigned minLag = 0;
        unsigned lagCount = 0;  // autocorrelation length
    };
    static Lengths LengthsFor(unsigned rate);

    // Consumes exactly H samples of `in` and writes `count` samples to
    // `out`. A count above H delivers H samples followed by silence.
    void Process(const float* in, float* out, unsigned count);

    unsigned Hop() const { return hop_; }
    unsigned AnalysisLength() const { return analysisLength_; }
    // Called with count == Hop() every time, Process never cuts a period:
    // its output is then the input this many samples late, with silence
    // before the first sample.
    unsigned PassThroughDelay() const { return analysisLength_ - hop_ - centre_; }
    unsigned CrossFadeLength() const { return crossFadeLength_; }
    unsigned MinimumLag() const { return minLag_; }
    unsigned Fill() const { return fill_; }
    unsigned StoreCapacity() const { return static_cast<unsigned>(store_.size()); }
    // How many cuts were searched for and how many removed samples, since Init.
    unsigned Searches() const { return searches_; }
    unsigned RemovedSamples() const { return removed_; }
    // Where the last cut was placed in the store.
    unsigned LastCutPosition() const { return lastPosition_; }

private:
    struct Splice {
        unsigned lag;
        unsigned position;
    };
    Splice FindSplice(unsigned excess);
    void RemovePeriod(unsigned excess);

    quenlith::kit::AlignedVector<float> store_;     // time-scaled samples awaiting delivery
    quenlith::kit::AlignedVector<float> analysis_;  // latest analysisLength_ input samples
    unsigned centre_ = 0;          // index of the next hop to enter the store
    quenlith::kit::AlignedVector<float> crossFade_;
    quenlith::kit::AlignedVector<float> crossFadeIn_;
    CWindower fadeOut_;
    CWindower fadeIn_;
    unsigned hop_ = 0;
    unsigned analysisLength_ = 0;
    unsigned crossFadeLength_ = 0;
    unsigned fill_ = 0;
    CAutoCorr autoCorr_;
    unsigned minLag_ = 0;
    quenlith::kit::AlignedVector<float> difference_;
    unsigned searches_ = 0;
    unsigned removed_ = 0;
    unsigned lastPosition_ = 0;
    quenlith::kit::SimdLevel simdLevel_ = quenlith::kit::SimdLevel::kSse2;  // read at Init
};
