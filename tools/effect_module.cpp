#include "tools/effect_module.h"

#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace quenlith::host {
namespace {

const char* const kScratchSection = "Quenlith";

// The folders for scratch files, in order of preference: TMPDIR when set,
// else a memory file system where there is one (the user's runtime folder,
// then /dev/shm), then /tmp. The module writes presets durably, flushing the
// file and its folder to disk around the rename; on a memory file system
// those flushes cost nothing, on a busy disk each can take tens of
// milliseconds, and a scratch file gains nothing from them.
std::vector<std::string> ScratchFolders() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return {dir};
    std::vector<std::string> folders;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) folders.emplace_back(runtime);
    folders.emplace_back("/dev/shm");
    folders.emplace_back("/tmp");
    return folders;
}

// A private INI file in the first scratch folder that takes one, removed
// with the object. The module reads and writes presets only by file, so
// parameters travel through one of these.
class ScratchIni {
public:
    ScratchIni() {
        for (const std::string& folder : ScratchFolders()) {
            std::string pattern = folder + "/quenlith-XXXXXX.ini";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            const int fd = mkstemps(name.data(), 4);
            if (fd >= 0) {
                close(fd);
                path_ = name.data();
                return;
            }
        }
    }
    ~ScratchIni() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    ScratchIni(const ScratchIni&) = delete;
    ScratchIni& operator=(const ScratchIni&) = delete;

    bool Valid() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The section names of an INI text, in order.
std::vector<std::string> SectionNames(std::istream& in) {
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (line.size() >= 2 && line.front() == '[') {
            const auto close = line.find(']');
            if (close != std::string::npos) names.push_back(Trim(line.substr(1, close - 1)));
        }
    }
    return names;
}

// Names match regardless of case, as the profile functions match them.
bool SameSection(const std::string& a, const std::string& b) {
    return strcasecmp(Trim(a).c_str(), Trim(b).c_str()) == 0;
}

}  // namespace

bool PresetSections(const std::string& file, std::vector<std::string>& sections, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read preset file " + file + ": " + std::strerror(errno);
        return false;
    }
    sections = SectionNames(in);
    return true;
}

std::string DefaultPresetFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::string(config) + "/quenlith/presets.ini";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/quenlith/presets.ini";
    return std::string();
}

std::u16string Utf16(const std::string& text) { return platform::FromUtf8(text); }

std::string Utf8(const char16_t* text) { return platform::ToUtf8(text ? text : u""); }

Effect::Effect(const EffectModule& module) : module_(module) {
    if (module_.initialize(nullptr, nullptr, 0, &settings_) != 1) settings_ = nullptr;
}

Effect::Effect(const EffectModule& module, const Effect& source) : module_(module) {
    if (source.settings_ == nullptr || module_.copySettings(&settings_, source.settings_) != 1) settings_ = nullptr;
}

Effect::~Effect() {
    if (settings_) module_.free(settings_);
}

bool Effect::ReadBack(EffectParameters& out, std::string& error) {
    ScratchIni scratch;
    if (!scratch.Valid()) {
        error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return false;
    }
    module_.savePreset(Utf16(scratch.Path()).c_str(), Utf16(kScratchSection).c_str(), 0, settings_);
    std::ifstream in(scratch.Path());
    EffectParameters values;
    struct Key {
        const char* name;
        int* field;
    };
    const Key keys[] = {{"Pitch", &values.pitch},
                        {"Timbre", &values.timbre},
                        {"Adv", &values.adv},
                        {"PitchOn", &values.pitchOn},
                        {"TimbreOn", &values.timbreOn}};
    int found = 0;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        for (const Key& k : keys)
            if (strcasecmp(key.c_str(), k.name) == 0) {
                *k.field = std::atoi(Trim(line.substr(eq + 1)).c_str());
                ++found;
            }
    }
    if (found != 5) {
        error = "the module did not report its parameters";
        return false;
    }
    out = values;
    return true;
}

bool Effect::LoadPreset(const std::string& file, const std::string& section, EffectParameters& out,
                        std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read preset file " + file + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<std::string> sections = SectionNames(in);
    if (std::none_of(sections.begin(), sections.end(), [&](const std::string& s) { return SameSection(s, section); })) {
        error = "preset file " + file + " has no section [" + section + "]";
        if (sections.empty()) {
            error += "; it has no sections at all";
        } else {
            error += "; it has";
            for (const std::string& s : sections) error += " [" + s + "]";
        }
        return false;
    }
    // A bare file name means the current folder here, not a system folder
    // as the Windows profile functions take it.
    module_.loadPreset(Utf16(std::filesystem::absolute(file).string()).c_str(), Utf16(section).c_str(), 0,
                       settings_);
    return ReadBack(out, error);
}

bool Effect::Apply(const EffectParameters& p, std::string& error) {
    ScratchIni scratch;
    if (!scratch.Valid()) {
        error = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return false;
    }
    {
        std::ofstream ini(scratch.Path(), std::ios::binary | std::ios::trunc);
        ini << "[" << kScratchSection << "]\r\n"
            << "Pitch=" << p.pitch << "\r\nTimbre=" << p.timbre << "\r\nAdv=" << p.adv
            << "\r\nPitchOn=" << p.pitchOn << "\r\nTimbreOn=" << p.timbreOn << "\r\n";
        if (!ini.flush()) {
            error = "cannot write a temporary file " + scratch.Path();
            return false;
        }
    }
    module_.loadPreset(Utf16(scratch.Path()).c_str(), Utf16(kScratchSection).c_str(), 0, settings_);
    EffectParameters now;
    if (!ReadBack(now, error)) return false;
    if (now.pitch != p.pitch || now.timbre != p.timbre || now.adv != p.adv ||
        (now.pitchOn != 0) != (p.pitchOn != 0) || (now.timbreOn != 0) != (p.timbreOn != 0)) {
        error = "the module did not take the parameters";
        return false;
    }
    return true;
}

bool Effect::SavePreset(const std::string& file, const std::string& section, std::string& error) {
    errno = 0;
    if (module_.savePreset(Utf16(std::filesystem::absolute(file).string()).c_str(), Utf16(section).c_str(), 0,
                           settings_) == 1)
        return true;
    const int why = errno;  // the module leaves the reason of a failed write there
    error = "cannot write preset file " + file + (why != 0 ? std::string(": ") + std::strerror(why) : std::string());
    return false;
}

}  // namespace quenlith::host
