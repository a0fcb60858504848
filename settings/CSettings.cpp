/*
 * Copies, loads and saves the parameters by walking one table of key names, member pointers and
 * defaults, so a row added there reaches all three operations.
 */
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
    // The fallback is the table's default, not the field's current value, so loading into a used
    // instance keeps none of its earlier parameters.
    for (const PresetKey& key : kPresetKeys)
        this->*key.field = quenlith::platform::ProfileReadInt(file, section, key.name, key.defaultValue);
    return 1;
}

int CSettings::SaveToIni(const char16_t* file, const char16_t* section) {
    if (file == nullptr) return 1;
    constexpr std::size_t kCount = sizeof(kPresetKeys) / sizeof(kPresetKeys[0]);
    // The entries hold pointers into these strings, so the strings must live until the write call
    // returns.
    std::u16string values[kCount];
    quenlith::platform::ProfileEntry entries[kCount];
    for (std::size_t i = 0; i < kCount; ++i) {
        const std::string text = std::to_string(this->*kPresetKeys[i].field);
        values[i].assign(text.begin(), text.end());
        entries[i] = {kPresetKeys[i].name, values[i].c_str()};
    }
    // One update, so that the preset is never a mix of old and new values.
    return quenlith::platform::ProfileWriteStrings(file, section, entries, kCount) ? 1 : 0;
}

// Negative values move at half the rate of positive ones: -100 gives 50, -50 gives 75, 0 gives 100
// and 100 gives 200. The division truncates, so -99 also gives 50.
int ParameterToPercent(int value) {
    if (value < 0) return (value + 100) / 2 + 50;
    return value + 100;
}
