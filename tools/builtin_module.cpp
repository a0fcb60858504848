// The effect linked into the program: the module's own entry points, and a
// stream opened with exact factors, which the module's interface (slider
// values only) cannot express.
#include "plugin/entry_guard.h"
#include "plugin/stream_driver.h"
#include "settings/CSettings.h"
#include "tools/effect_module.h"

namespace quenlith::host {
namespace {

int OpenStreamWithFactors(CSettings* settings, const QuenlithWaveFormat* format, float pitch, float timbre) {
    return GuardedEntry(0, [&] {
        if (settings == nullptr || format == nullptr) return 0;
        return quenlith::OpenStreamWithFactors(*settings, *format, ChannelEngineFactory(), {pitch, timbre});
    });
}

}  // namespace

void EffectModule::BindBuiltIn() {
    path_.clear();
    plugInInfo = &::PlugInInfo;
    initialize = &::Initialize;
    free = &::Free;
    copySettings = &::CopySettings;
    loadPreset = &::LoadPreset;
    savePreset = &::SavePreset;
    setStreamCallBack = &::SetStreamCallBack;
    openStream = &::OpenStream;
    processStream = &::ProcessStream;
    closeStream = &::CloseStream;
    openStreamWithFactors = &OpenStreamWithFactors;
}

}  // namespace quenlith::host
