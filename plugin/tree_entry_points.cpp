// Entry points that read and write the five parameters in the host's
// settings tree, through the typed value serializer.
#include <memory>

#include "plugin/entry_guard.h"
#include "quenlith/quenlith_host.h"
#include "quenlith/quenlith_tree.h"
#include "settings/CSettings.h"
#include "settings/ValueSerializer.h"

using quenlith::GuardedEntry;

namespace {

// Keys and types of the five parameters, in the order they are stored.
const char16_t* const kTreeNames[] = {u"Pitch", u"Timbre", u"Adv", u"PitchOn", u"TimbreOn"};
const char16_t kTreeTypes[] = u"DWORD DWORD DWORD DWORD DWORD ";

// Adv defaults to 40 when a tree lacks it (25 on every other path).
constexpr int32_t kTreeDefaultAdv = 40;

}  // namespace

extern "C" {

QUENLITH_API int InitializeXml(enXml* tree, CSettings** out) {
    return GuardedEntry(0, [&] {
        if (out == nullptr) return 0;
        auto settings = std::make_unique<CSettings>();
        int32_t pitch = 0, timbre = 0, adv = kTreeDefaultAdv, pitchOn = 1, timbreOn = 1;
        quenlith::ReadValues(nullptr, nullptr, nullptr, tree, kTreeNames, kTreeTypes,
                             {&pitch, &timbre, &adv, &pitchOn, &timbreOn});
        settings->Pitch = pitch;
        settings->Timbre = timbre;
        settings->Adv = adv;
        settings->PitchOn = pitchOn;
        settings->TimbreOn = timbreOn;
        *out = settings.release();
        return 1;
    });
}

QUENLITH_API int SavePresetXml(enXml* tree, CSettings* settings) {
    return GuardedEntry(0, [&] {
        if (settings == nullptr) return 0;
        int32_t pitch = settings->Pitch, timbre = settings->Timbre, adv = settings->Adv,
                pitchOn = settings->PitchOn, timbreOn = settings->TimbreOn;
        return quenlith::WriteValues(nullptr, nullptr, nullptr, tree, kTreeNames, kTreeTypes,
                                     {&pitch, &timbre, &adv, &pitchOn, &timbreOn});
    });
}

}  // extern "C"
