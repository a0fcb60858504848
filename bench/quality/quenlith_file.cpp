// Runs a mono sound file through one channel engine, for the quality
// benchmark: the engine is driven directly (no module, no host), and its
// output is aligned with the input by its own delay: GetDelay() samples of
// output are dropped at the start, and as many of silence drain it at the
// end, so that output sample k belongs to input sample k.
//
//   quenlith_file IN.wav OUT.wav [--pitch F] [--timbre F] [--adv N]
//                 [--keep-formants] [--precise] [--repeat N]
//
// --pitch and --timbre take factors (0.5 ... 2.0); --repeat runs the file N
// times through fresh engines and prints the processing speed (seconds of
// audio per second of processing) on standard error.

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/CTsfMgr.h"

namespace {

struct Options {
    const char* in = nullptr;
    const char* out = nullptr;
    float pitch = 1.0f;
    float timbre = 1.0f;
    unsigned adv = 25;
    bool keepFormants = false;
    bool precise = false;
    unsigned repeat = 1;
};

bool Parse(int argc, char** argv, Options& o) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--pitch" && hasValue) {
            o.pitch = std::strtof(argv[++i], nullptr);
        } else if (a == "--timbre" && hasValue) {
            o.timbre = std::strtof(argv[++i], nullptr);
        } else if (a == "--adv" && hasValue) {
            o.adv = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--repeat" && hasValue) {
            o.repeat = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--keep-formants") {
            o.keepFormants = true;
        } else if (a == "--precise") {
            o.precise = true;
        } else if (positional == 0 && a[0] != '-') {
            o.in = argv[i];
            ++positional;
        } else if (positional == 1 && a[0] != '-') {
            o.out = argv[i];
            ++positional;
        } else {
            return false;
        }
    }
    return positional == 2 && o.pitch > 0.0f && o.timbre > 0.0f && o.repeat > 0;
}

// The whole input through a fresh engine, aligned to the input.
std::vector<float> Run(const Options& o, const std::vector<float>& in, unsigned rate) {
    CTsfMgr engine;
    ITsfPreservedD* api = nullptr;
    engine.GetInterface(&api);
    api->SetPitch(o.pitch);
    api->SetSampleRate(rate);
    api->SetTimbre(o.timbre);
    api->SetAdvancedTune(o.adv);
    engine.SetKeepFormants(o.keepFormants);
    engine.SetTimbreMode(o.precise ? CTsfMgr::TimbreMode::kPrecise : CTsfMgr::TimbreMode::kClassic);

    const size_t delay = engine.GetDelay();
    std::vector<float> padded(in.size() + delay, 0.0f);
    std::memcpy(padded.data(), in.data(), in.size() * sizeof(float));
    std::vector<float> out(padded.size());
    constexpr size_t kCall = 4096;  // a host's block
    for (size_t i = 0; i < padded.size(); i += kCall) {
        const size_t n = std::min(kCall, padded.size() - i);
        api->Process(&padded[i], &out[i], static_cast<unsigned>(n));
    }
    return std::vector<float>(out.begin() + static_cast<long>(delay), out.end());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: quenlith_file IN.wav OUT.wav [--pitch F] [--timbre F] [--adv N] "
                     "[--keep-formants] [--precise] [--repeat N]\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(o.in, SFM_READ, &info);
    if (file == nullptr || info.channels != 1) {
        std::fprintf(stderr, "quenlith_file: %s: not a mono sound file\n", o.in);
        if (file != nullptr) sf_close(file);
        return 1;
    }
    std::vector<float> in(static_cast<size_t>(info.frames));
    sf_readf_float(file, in.data(), info.frames);
    sf_close(file);
    const unsigned rate = static_cast<unsigned>(info.samplerate);

    std::vector<float> out;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned r = 0; r < o.repeat; ++r) out = Run(o, in, rate);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (o.repeat > 1) {
        std::fprintf(stderr, "speed %.1f x real time\n",
                     o.repeat * static_cast<double>(in.size()) / rate / seconds);
    }

    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = 1;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sink = sf_open(o.out, SFM_WRITE, &outInfo);
    if (sink == nullptr) {
        std::fprintf(stderr, "quenlith_file: cannot write %s\n", o.out);
        return 1;
    }
    sf_writef_float(sink, out.data(), static_cast<sf_count_t>(out.size()));
    sf_close(sink);
    return 0;
}
