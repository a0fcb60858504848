// Placeholder while the processors are built: configures nothing and outputs
// silence.
#include "engine/CTsfMgr.h"

#include <cstring>

CTsfMgr::CTsfMgr() = default;
CTsfMgr::~CTsfMgr() = default;

void CTsfMgr::GetInterface(ITsfPreservedD** out) { *out = &interface_; }
int CTsfMgr::GetLatency() { return 0; }

void CTsfMgr::XTsfPreservedD::SetPitch(float) {}
void CTsfMgr::XTsfPreservedD::SetTimbre(float) {}
int CTsfMgr::XTsfPreservedD::SetSampleRate(unsigned) { return 0; }
int CTsfMgr::XTsfPreservedD::Process(const float*, float* out, unsigned count) {
    if (count == 0) return 0;
    std::memset(out, 0, count * sizeof(float));
    return 1;
}
void CTsfMgr::XTsfPreservedD::SetAdvancedTune(unsigned) {}
int CTsfMgr::XTsfPreservedD::GetDefaultAdvancedTune() { return 25; }
