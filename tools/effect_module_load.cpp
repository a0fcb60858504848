// The module's entry points, resolved by name. Apart from the rest of the
// effect code (which needs POSIX temporary files), so that hosts built for
// both platforms can share it.
#include "tools/effect_module.h"

namespace quenlith::host {

bool EffectModule::Load(const std::string& path, std::string& error) {
    if (!library_.Open(path)) {
        error = library_.Error();
        return false;
    }
    path_ = path;
    struct Entry {
        const char* name;
        void** slot;
    };
    const Entry entries[] = {
        {"PlugInInfo", reinterpret_cast<void**>(&plugInInfo)},
        {"Initialize", reinterpret_cast<void**>(&initialize)},
        {"Free", reinterpret_cast<void**>(&free)},
        {"CopySettings", reinterpret_cast<void**>(&copySettings)},
        {"LoadPreset", reinterpret_cast<void**>(&loadPreset)},
        {"SavePreset", reinterpret_cast<void**>(&savePreset)},
        {"SetStreamCallBack", reinterpret_cast<void**>(&setStreamCallBack)},
        {"OpenStream", reinterpret_cast<void**>(&openStream)},
        {"ProcessStream", reinterpret_cast<void**>(&processStream)},
        {"CloseStream", reinterpret_cast<void**>(&closeStream)},
    };
    for (const Entry& entry : entries) {
        *entry.slot = library_.Symbol<void*>(entry.name);
        if (*entry.slot == nullptr) {
            error = path + " has no entry point " + entry.name;
            return false;
        }
    }
    return true;
}

}  // namespace quenlith::host
