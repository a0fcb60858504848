// Entry points that report the plug-in's identity and create, copy, load,
// save and free effect instances.
#include <memory>

#include "plugin/entry_guard.h"
#include "quenlith/quenlith_host.h"
#include "plugin/stream_driver.h"
#include "settings/CSettings.h"

using quenlith::GuardedEntry;

namespace {
const char16_t kDisplayName[] = u"Quenlith";
const char16_t kVendor[] = u"Tamsel Ltd (CY)";
}  // namespace

extern "C" {

QUENLITH_API int PlugInInfo(PlugInInfoRecord* info) {
    return GuardedEntry(0, [&] {
        if (info == nullptr || info->size != static_cast<int32_t>(sizeof(PlugInInfoRecord))) return 0;
        info->word1 = 0;
        info->name = kDisplayName;
        info->vendor = kVendor;
        info->word4 = 0x00050000;
        info->word5 = 1;
        return 1;
    });
}

QUENLITH_API int LoadPreset(const char16_t* iniPath, const char16_t* section, int /*reserved*/,
                            CSettings* settings) {
    return GuardedEntry(0, [&] { return settings != nullptr ? settings->LoadFromIni(iniPath, section) : 0; });
}

QUENLITH_API int SavePreset(const char16_t* iniPath, const char16_t* section, int /*reserved*/,
                            CSettings* settings) {
    return GuardedEntry(0, [&] { return settings != nullptr ? settings->SaveToIni(iniPath, section) : 0; });
}

QUENLITH_API int Initialize(const char16_t* iniPath, const char16_t* section, int /*reserved*/,
                            CSettings** out) {
    return GuardedEntry(0, [&] {
        if (out == nullptr) return 0;
        auto settings = std::make_unique<CSettings>();
        // The load itself, not the exported LoadPreset: on Linux a call by
        // that name could bind to another library's or the host's function.
        if (settings->LoadFromIni(iniPath, section) == 0) return 0;
        *out = settings.release();
        return 1;
    });
}

QUENLITH_API void Free(CSettings* settings) {
    quenlith::GuardedEntryVoid([&] {
        if (settings == nullptr) return;
        // A host that frees an instance without closing its stream would
        // otherwise leak the stream's engines.
        quenlith::CloseStreamWith(*settings, quenlith::ChannelEngineFactory());
        delete settings;
    });
}

QUENLITH_API int CopySettings(CSettings** out, CSettings* source) {
    return GuardedEntry(0, [&] {
        if (out == nullptr || source == nullptr) return 0;
        auto settings = std::make_unique<CSettings>();
        settings->CopyFrom(*source);
        *out = settings.release();
        return 1;
    });
}

QUENLITH_API int SetStreamCallBack(StreamCallBack callback, void* context, CSettings* settings) {
    return GuardedEntry(0, [&] {
        if (settings == nullptr) return 0;
        settings->streamCallBack = callback;
        settings->callBackContext = context;
        return 1;
    });
}

}  // extern "C"
