// A click train for measuring a host's latency compensation, and the
// measurement, without the effect's own code:
//
//   click_train make FILE RATE FRAMES
//     writes a mono 32-bit float WAV: single-sample clicks of 0.5 at
//     irregular spacing (so that no shift but the true one lines them all
//     up), the last one 50 ms before the end.
//   click_train measure INPUT OUTPUT
//     prints "frames IN OUT", "offset D" (the shift, within half a second
//     either way, that best lines the output up with the input's clicks)
//     and "clicks FOUND of ALL" (the clicks that stand at that shift with at
//     least a quarter of their height).
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr float kHeight = 0.5f;

bool Read(const char* path, std::vector<float>& samples, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "click_train: cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    // The first channel is the one measured.
    samples.resize(static_cast<std::size_t>(info.frames));
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = frames[k * info.channels];
    rate = info.samplerate;
    return true;
}

int Make(const char* path, int rate, long frames) {
    std::vector<float> x(static_cast<std::size_t>(frames), 0.0f);
    static const double kGaps[] = {0.21, 0.17, 0.26, 0.19, 0.23, 0.15};
    const long last = frames - rate / 20;
    long at = rate / 10;
    for (int i = 0; at < last; ++i) {
        x[static_cast<std::size_t>(at)] = kHeight;
        at += static_cast<long>(kGaps[i % 6] * rate);
    }
    if (last > 0) x[static_cast<std::size_t>(last)] = kHeight;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "click_train: cannot write %s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    sf_writef_float(file, x.data(), frames);
    sf_close(file);
    return 0;
}

int Measure(const char* inputPath, const char* outputPath) {
    std::vector<float> in, out;
    int inRate = 0, outRate = 0;
    if (!Read(inputPath, in, inRate) || !Read(outputPath, out, outRate)) return 1;
    std::vector<long> clicks;
    for (std::size_t k = 0; k < in.size(); ++k)
        if (std::fabs(in[k]) > kHeight / 2) clicks.push_back(static_cast<long>(k));
    if (clicks.empty()) {
        std::fprintf(stderr, "click_train: %s has no clicks\n", inputPath);
        return 1;
    }
    const auto at = [&](long k) { return k >= 0 && k < static_cast<long>(out.size()) ? std::fabs(out[k]) : 0.0f; };
    const long span = inRate / 2;
    long best = 0;
    double bestScore = -1.0;
    for (long lag = -span; lag <= span; ++lag) {
        double score = 0.0;
        for (long c : clicks) score += at(c + lag);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    int found = 0;
    for (long c : clicks)
        if (at(c + best) >= std::fabs(in[c]) / 4) ++found;
    std::printf("frames %zu %zu\noffset %ld\nclicks %d of %zu\n", in.size(), out.size(), best, found, clicks.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "make" && argc == 5) return Make(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
    if (verb == "measure" && argc == 4) return Measure(argv[2], argv[3]);
    std::fprintf(stderr, "usage: click_train make FILE RATE FRAMES | click_train measure INPUT OUTPUT\n");
    return 2;
}
