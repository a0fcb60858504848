#pragma once
// A voice-like test signal for the demo: a glottal-pulse source whose pitch
// glides up and down, sung through the formants of a few vowels in turn.

#include <vector>

namespace quenlith::host {

// Mono samples, peak at half of full scale.
std::vector<float> SynthesizeVoice(unsigned sampleRate, double seconds);

}  // namespace quenlith::host
