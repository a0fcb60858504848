#include "settings/CSettings.h"

#include <string>

#include "platform/profile.h"

namespace {

struct PresetKey {
    const char16_t* name;
    int32_t CSettings::*field;
    int32_t defaultValue;
};

// Keys in the order they are read and written.
constexpr PresetKey kPresetKeys[] = {
    {u"Pitch", &CSettings::Pitch, 0},
    {u"Timbre", &CSettings::Timbre, 0},
    {u"Adv", &CSettings::Adv, 25},
    {u"PitchOn", &CSettings::PitchOn, 1},
    {u"TimbreOn", &CSettings::TimbreOn, 1},
};

}  // namespace

void CSettings::CopyFrom(const CSettings& source) {
    streamCallBack = source.streamCallBack;
    callBackContext = source.callBackContext;
    for (const PresetKey& key : kPresetKeys) this->*key.field = source.*key.field;
}

int CSettings::LoadFromIni(const char16_t* file, const char16_t* section) {
    if (file == nullptr) return 1;
    for (const PresetKey& key : kPresetKeys)
        this->*key.field = quenlith::platform::ProfileReadInt(file, section, key.name, key.defaultValue);
    return 1;
}

int CSettings::SaveToIni(const char16_t* file, const char16_t* section) {
    if (file == nullptr) return 1;
    for (const PresetKey& key : kPresetKeys) {
        const std::string text = std::to_string(this->*key.field);
        const std::u16string value(text.begin(), text.end());
        quenlith::platform::ProfileWriteString(file, section, key.name, value.c_str());
    }
    return 1;
}

double ParameterToFactor(int value) {
    if (value < 0) return (value + 100) / 200.0 + 0.5;
    return (value + 100) / 100.0;
}

int ParameterToPercent(int value) {
    if (value < 0) return (value + 100) / 2 + 50;
    return value + 100;
}
