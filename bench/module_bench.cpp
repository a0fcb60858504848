// Runs a fixed signal through the plug-in module's exported entry points and
// prints the time the processing takes, so that two builds of the module (the
// native one, the 32-bit DLL under Wine) can be compared on the same work:
//
//   quenlith_module_bench [--rounds N] [--dump PREFIX] [--input FILE] [--setting NAME] [MODULE]
//
// The signal is 60 s of the demo voice at 44.1 kHz, mono and stereo (the
// second channel the first one backwards, so the channels differ), processed
// in 1024-sample blocks from memory; nothing else is timed. Each setting runs
// N times (default 5); the table gives the fastest run, as times real time
// from the thread's CPU time and from the wall clock, and a checksum of the
// output bits, which must agree between builds. --dump writes each output as
// raw interleaved 32-bit floats to PREFIX-SETTING-CH.f32, for comparing the
// builds sample by sample (cmp, sox), and the signal to PREFIX-input.f32.
// The signal is synthesised with the C library's double functions, whose
// last bits differ between C libraries, so the heading gives its checksum;
// --input FILE takes the mono signal from such a raw file instead (at most
// 60 s; the stereo one is built from it as usual), so that both builds
// process the same samples. --setting NAME ("pitch up", "pitch down",
// "timbre only", "both") runs that setting alone, for a profile of one path.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "quenlith/quenlith_host.h"
#include "tools/demo_voice.h"
#include "platform/text.h"
#include "tools/effect_module.h"
#include "tools/module_loader.h"

namespace {

constexpr unsigned kRate = 44100;
constexpr double kSeconds = 60.0;
constexpr unsigned kBlock = 1024;

double ThreadCpuSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
#endif
}

struct Pull {
    const std::vector<std::vector<float>>* input;
    std::size_t position = 0;
};

int PullInput(void* context, ChannelBufferSet* set) {
    auto& pull = *static_cast<Pull*>(context);
    const auto& input = *pull.input;
    const std::size_t left = input[0].size() - pull.position;
    const std::size_t n = left < set->length ? left : set->length;
    const std::size_t channels = static_cast<std::size_t>(set->channelsEnd - set->channelsBegin);
    for (std::size_t c = 0; c < channels && c < input.size(); ++c)
        std::memcpy(set->channelsBegin[c], input[c].data() + pull.position, n * sizeof(float));
    pull.position += n;
    return static_cast<int>(n);
}

struct Timing {
    double cpu = 0, wall = 0;
    uint64_t checksum = 0;
    std::size_t frames = 0;
};

// FNV-1a over the bits of the first `frames` samples of every channel, and
// the frame count.
uint64_t Checksum(const std::vector<std::vector<float>>& channels, std::size_t frames) {
    uint64_t hash = 1469598103934665603ull;
    for (const auto& channel : channels) {
        for (std::size_t i = 0; i < frames; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &channel[i], sizeof bits);
            for (int b = 0; b < 4; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
        }
    }
    return hash ^ frames;
}

// The first `frames` samples of the channels, interleaved, as raw floats.
bool WriteRaw(const std::string& name, const std::vector<std::vector<float>>& channels, std::size_t frames) {
    std::FILE* raw = std::fopen(name.c_str(), "wb");
    if (raw == nullptr) return false;
    bool ok = true;
    for (std::size_t i = 0; ok && i < frames; ++i)
        for (const auto& channel : channels) ok = ok && std::fwrite(&channel[i], sizeof(float), 1, raw) == 1;
    return std::fclose(raw) == 0 && ok;
}

// Up to kSeconds of raw mono floats.
bool ReadRaw(const std::string& name, std::vector<float>& samples) {
    std::FILE* raw = std::fopen(name.c_str(), "rb");
    if (raw == nullptr) return false;
    samples.assign(static_cast<std::size_t>(kRate * kSeconds), 0.0f);
    const std::size_t got = std::fread(samples.data(), sizeof(float), samples.size(), raw);
    std::fclose(raw);
    samples.resize(got);
    return got > 0;
}

// One pass of the whole input through a fresh stream on `settings`.
Timing RunOnce(const quenlith::host::EffectModule& entry, CSettings* settings, const std::vector<std::vector<float>>& input,
               std::vector<std::vector<float>>& output) {
    const unsigned channels = static_cast<unsigned>(input.size());
    Pull pull{&input};
    entry.setStreamCallBack(&PullInput, &pull, settings);
    QuenlithWaveFormat format{};
    format.wFormatTag = 3;
    format.nChannels = static_cast<uint16_t>(channels);
    format.nSamplesPerSec = kRate;
    format.nBlockAlign = static_cast<uint16_t>(channels * sizeof(float));
    format.nAvgBytesPerSec = kRate * format.nBlockAlign;
    format.wBitsPerSample = 32;

    std::vector<float*> pointers(channels);
    ChannelBufferSet set{};
    set.channelsBegin = pointers.data();
    set.channelsEnd = pointers.data() + channels;
    set.channelsCapacityEnd = set.channelsEnd;
    set.length = kBlock;
    const std::size_t capacity = input[0].size() + kBlock;
    for (auto& channel : output) channel.assign(capacity, 0.0f);

    Timing timing;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ThreadCpuSeconds();
    entry.openStream(settings, &format);
    std::size_t done = 0;
    for (;;) {
        if (done + kBlock > capacity) break;
        for (unsigned c = 0; c < channels; ++c) pointers[c] = output[c].data() + done;
        const int produced = entry.processStream(&set, settings);
        if (produced <= 0) break;
        done += static_cast<std::size_t>(produced);
    }
    entry.closeStream(settings);
    timing.cpu = ThreadCpuSeconds() - cpu0;
    timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    entry.setStreamCallBack(nullptr, nullptr, settings);

    timing.checksum = Checksum(output, done);
    timing.frames = done;
    return timing;
}


}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::string dump, inputFile, only;
    std::string path = quenlith::host::ExecutableFolder() + quenlith::host::kModuleFileName;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1) rounds = 1;
        } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            dump = argv[++i];
        } else if (std::strcmp(argv[i], "--input") == 0 && i + 1 < argc) {
            inputFile = argv[++i];
        } else if (std::strcmp(argv[i], "--setting") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            path = argv[i];
        }
    }
    quenlith::host::EffectModule entry;
    std::string error;
    if (!entry.Load(path, error)) {
        std::fprintf(stderr, "quenlith_module_bench: %s\n", error.c_str());
        return 1;
    }

    std::vector<float> voice;
    if (inputFile.empty()) {
        voice = quenlith::host::SynthesizeVoice(kRate, kSeconds);
    } else if (!ReadRaw(inputFile, voice)) {
        std::fprintf(stderr, "quenlith_module_bench: cannot read %s\n", inputFile.c_str());
        return 1;
    }
    if (!dump.empty() && !WriteRaw(dump + "-input.f32", {voice}, voice.size())) {
        std::fprintf(stderr, "quenlith_module_bench: cannot write %s-input.f32\n", dump.c_str());
        return 1;
    }
    const std::vector<std::vector<float>> mono{voice};
    const std::vector<std::vector<float>> stereo{voice, std::vector<float>(voice.rbegin(), voice.rend())};

    struct Setting {
        const char* name;
        const char* preset;
    };
    const Setting settings[] = {
        {"pitch up", "Pitch=50\r\nTimbre=0\r\nAdv=25\r\nPitchOn=1\r\nTimbreOn=0\r\n"},
        {"pitch down", "Pitch=-50\r\nTimbre=0\r\nAdv=25\r\nPitchOn=1\r\nTimbreOn=0\r\n"},
        {"timbre only", "Pitch=0\r\nTimbre=20\r\nAdv=25\r\nPitchOn=0\r\nTimbreOn=1\r\n"},
        {"both", "Pitch=40\r\nTimbre=20\r\nAdv=25\r\nPitchOn=1\r\nTimbreOn=1\r\n"},
    };
    bool known = only.empty();
    for (const Setting& setting : settings) known = known || only == setting.name;
    if (!known) {
        std::fprintf(stderr, "quenlith_module_bench: no setting named \"%s\"\n", only.c_str());
        return 1;
    }
    // The parameters reach the instance the way a host's preset does, from a
    // full path (the Windows profile functions take a bare name as one in the
    // Windows folder).
    const std::string ini = quenlith::host::ExecutableFolder() + "quenlith_module_bench.ini";
    // The signal is synthesised with the C library's double functions; its
    // checksum shows whether two builds start from the same samples.
    std::printf("module %s, %g s at %u Hz, %u-sample blocks, fastest of %d, input checksum %016llx\n", path.c_str(),
                kSeconds, kRate, kBlock, rounds, static_cast<unsigned long long>(Checksum(mono, voice.size())));
    std::printf("| %-12s | ch | CPU x RT | wall x RT | checksum         |\n", "Setting");
    std::printf("|--------------|---:|---------:|----------:|------------------|\n");
    std::vector<std::vector<float>> output;
    for (const Setting& setting : settings) {
        // One setting alone, for a profile of just that path.
        if (!only.empty() && only != setting.name) continue;
        std::FILE* file = std::fopen(ini.c_str(), "wb");
        if (!file) {
            std::fprintf(stderr, "quenlith_module_bench: cannot write %s\n", ini.c_str());
            return 1;
        }
        std::fprintf(file, "[Bench]\r\n%s", setting.preset);
        std::fclose(file);
        CSettings* instance = nullptr;
        if (entry.initialize(quenlith::platform::FromUtf8(ini).c_str(), u"Bench", 0, &instance) != 1 || !instance) {
            std::fprintf(stderr, "quenlith_module_bench: Initialize failed\n");
            return 1;
        }
        for (const auto* input : {&mono, &stereo}) {
            output.assign(input->size(), {});
            Timing best;
            for (int r = 0; r < rounds; ++r) {
                const Timing t = RunOnce(entry, instance, *input, output);
                if (r == 0 || t.cpu < best.cpu) best.cpu = t.cpu;
                if (r == 0 || t.wall < best.wall) best.wall = t.wall;
                if (r > 0 && t.checksum != best.checksum) {
                    std::fprintf(stderr, "quenlith_module_bench: output differs between runs\n");
                    return 1;
                }
                best.checksum = t.checksum;
                best.frames = t.frames;
            }
            std::printf("| %-12s | %2zu | %8.0f | %9.0f | %016llx |\n", setting.name, input->size(),
                        kSeconds / best.cpu, kSeconds / best.wall,
                        static_cast<unsigned long long>(best.checksum));
            if (!dump.empty()) {
                std::string name = dump + "-" + setting.name + "-" + std::to_string(input->size()) + ".f32";
                for (char& ch : name)
                    if (ch == ' ') ch = '_';
                if (!WriteRaw(name, output, best.frames)) {
                    std::fprintf(stderr, "quenlith_module_bench: cannot write %s\n", name.c_str());
                    return 1;
                }
            }
        }
        entry.free(instance);
    }
    std::remove(ini.c_str());
    return 0;
}
