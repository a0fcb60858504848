#pragma once
// The effect as the command-line host sees it: the exported entry points it
// uses (of a loaded module, or the same functions linked into the program),
// an effect instance, and the five effect parameters, which reach the
// instance only through the INI preset entry points.

#include <string>
#include <vector>

#include "quenlith/quenlith_host.h"
#include "tools/module_loader.h"

namespace quenlith::host {

struct EffectParameters {
    int pitch = 0;    // slider value -100 ... 100
    int timbre = 0;   // slider value -100 ... 100
    int adv = 25;     // 0 ... 100
    int pitchOn = 1;
    int timbreOn = 1;
};

class EffectModule {
public:
    // Loads the module and resolves every entry point the host uses; on
    // failure returns false and sets `error`.
    bool Load(const std::string& path, std::string& error);
    // Takes the same entry points from the effect linked into the program
    // (tools/builtin_module.cpp), with openStreamWithFactors beside them.
    void BindBuiltIn();
    // The module's path; empty for the built-in effect.
    const std::string& Path() const { return path_; }
    bool BuiltIn() const { return openStreamWithFactors != nullptr; }

    int (*plugInInfo)(PlugInInfoRecord*) = nullptr;
    int (*initialize)(const char16_t*, const char16_t*, int, CSettings**) = nullptr;
    void (*free)(CSettings*) = nullptr;
    int (*copySettings)(CSettings**, CSettings*) = nullptr;
    int (*loadPreset)(const char16_t*, const char16_t*, int, CSettings*) = nullptr;
    int (*savePreset)(const char16_t*, const char16_t*, int, CSettings*) = nullptr;
    int (*setStreamCallBack)(StreamCallBack, void*, CSettings*) = nullptr;
    int (*openStream)(CSettings*, const QuenlithWaveFormat*) = nullptr;
    int (*processStream)(ChannelBufferSet*, CSettings*) = nullptr;
    int (*closeStream)(CSettings*) = nullptr;
    // OpenStream with the engines' pitch and timbre factors given, not
    // taken from the slider values (the built-in effect only).
    int (*openStreamWithFactors)(CSettings*, const QuenlithWaveFormat*, float pitch, float timbre) = nullptr;

private:
    ModuleLibrary library_;
    std::string path_;
};

// One effect instance, freed with the object.
class Effect {
public:
    explicit Effect(const EffectModule& module);
    // A second instance with `source`'s parameters (CopySettings), no stream.
    Effect(const EffectModule& module, const Effect& source);
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    CSettings* Get() const { return settings_; }
    bool Valid() const { return settings_ != nullptr; }

    // Reads section `section` of the preset file into the instance and
    // returns the parameters it now holds. False (and `error`) when the file
    // cannot be read or has no such section.
    bool LoadPreset(const std::string& file, const std::string& section, EffectParameters& out,
                    std::string& error);
    // Makes the instance hold `parameters`.
    bool Apply(const EffectParameters& parameters, std::string& error);
    // Writes the instance's parameters to section `section` of `file`.
    bool SavePreset(const std::string& file, const std::string& section, std::string& error);

private:
    bool ReadBack(EffectParameters& out, std::string& error);

    const EffectModule& module_;
    CSettings* settings_ = nullptr;
};

// UTF-8 to UTF-16, for paths and section names handed to the module.
std::u16string Utf16(const std::string& text);
// UTF-16 to UTF-8, for the module's display strings.
std::string Utf8(const char16_t* text);

// The sections of an INI preset file, in the order they appear.
bool PresetSections(const std::string& file, std::vector<std::string>& sections, std::string& error);
// The user's own preset file: $XDG_CONFIG_HOME/quenlith/presets.ini, else
// ~/.config/quenlith/presets.ini (XDG's default); empty without either
// variable.
std::string DefaultPresetFile();

}  // namespace quenlith::host
