// Loads the plug-in module as a host does and prints what PlugInInfo reports.
#include <cstdio>
#include <string>

#include "quenlith/quenlith_host.h"
#include "tools/module_loader.h"

namespace {
// Null text gives an empty string. Each 16-bit unit from 0x80 up becomes one '?', so a surrogate
// pair prints as two.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}
}  // namespace

int main(int argc, char** argv) {
    const std::string path =
        argc > 1 ? argv[1] : quenlith::host::ExecutableFolder() + quenlith::host::kModuleFileName;
    // Declared at function scope because plugInInfo points into the loaded module and is called
    // further down.
    quenlith::host::ModuleLibrary module;
    if (!module.Open(path)) {
        std::fprintf(stderr, "quenlith_info: %s\n", module.Error().c_str());
        return 1;
    }
    auto plugInInfo = module.Symbol<int (*)(PlugInInfoRecord*)>("PlugInInfo");
    if (!plugInInfo) {
        std::fprintf(stderr, "quenlith_info: %s has no PlugInInfo entry point\n", path.c_str());
        return 1;
    }
    PlugInInfoRecord info{};
    // Set before the call, since the record goes in as well as out. The other fields start at
    // zero, so a name left unfilled prints as empty.
    info.size = sizeof(info);
    if (plugInInfo(&info) != 1) {
        std::fprintf(stderr, "quenlith_info: PlugInInfo refused a record of %d bytes\n", info.size);
        return 1;
    }
    std::printf("module:  %s\n", path.c_str());
    std::printf("name:    %s\n", Narrow(info.name).c_str());
    std::printf("vendor:  %s\n", Narrow(info.vendor).c_str());
    std::printf("word1:   %d\n", info.word1);
    // High half, then low half, both in decimal: 0x0001000A prints as version 1.10.
    std::printf("word4:   0x%08X (version %d.%d)\n", static_cast<unsigned>(info.word4),
                info.word4 >> 16, info.word4 & 0xFFFF);
    std::printf("word5:   %d\n", info.word5);
    return 0;
}
