// quenlith: the command-line host. Loads the plug-in module like any host,
// reads an audio file, runs it through the effect and writes the result.
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "quenlith/quenlith_host.h"
#include "plugin/stream_driver.h"
#include "tools/demo_voice.h"
#include "tools/effect_module.h"
#include "tools/module_loader.h"
#include "tools/sound_files.h"
#include "tools/stream_runner.h"

#ifndef QUENLITH_VERSION
#define QUENLITH_VERSION "unknown"
#endif

namespace {

using namespace quenlith::host;
namespace fs = std::filesystem;

constexpr int kExitFailure = 1;  // the run failed (files, module)
constexpr int kExitUsage = 2;    // the command line is wrong
constexpr int kExitInterrupted = 130;
constexpr unsigned kMaxBlock = 1u << 20;
constexpr unsigned kMaxChannels = 8;  // engine slots of an effect instance
constexpr unsigned kMaxThreads = 256;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnSignal(int) { interrupted = 1; }

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

struct Options {
    std::vector<std::string> positional;
    std::optional<int> pitch, timbre, adv;
    bool noPitch = false, noTimbre = false;
    std::string preset, savePreset, section = "Quenlith";
    unsigned block = 1024;
    unsigned threads = 0;  // 0: one per channel, at most the processors
    bool info = false, help = false, version = false, quiet = false;
    std::string module;
    std::optional<int> format;
};

void Fail(const std::string& message) { std::fprintf(stderr, "quenlith: %s\n", message.c_str()); }

const char kUsage[] =
    "Usage: quenlith [options] INPUT OUTPUT     (- for standard input or output)\n"
    "       quenlith demo [DIR]\n"
    "       quenlith --info | --help | --version\n"
    "\n"
    "Changes the pitch and the timbre of an audio file (WAV, FLAC, AIFF, Ogg, ...;\n"
    "1 to 8 channels). The output keeps the input's length, sample rate, channels\n"
    "and format unless --format says otherwise. `demo` writes a synthetic voice and\n"
    "processed versions of it as WAV files into DIR (default demo-out).\n"
    "\n"
    "Effect:\n"
    "  --pitch V            pitch slider, -100 ... 100 (0: unchanged)\n"
    "  --pitch-percent P    pitch as the dialog shows it, 50 ... 200 %%\n"
    "  --timbre V           timbre slider, -100 ... 100\n"
    "  --timbre-percent P   timbre as a percent, 50 ... 200 %%\n"
    "  --adv N              Advanced Tune, 0 ... 100 (default 25)\n"
    "  --no-pitch           pitch switched off\n"
    "  --no-timbre          timbre switched off\n"
    "  --preset FILE        load the effect settings from an INI preset ...\n"
    "  --save-preset FILE   ... or save them to one (works without INPUT OUTPUT)\n"
    "  --section NAME       the preset's section (default Quenlith)\n"
    "Host:\n"
    "  --block N            samples per ProcessStream call (default 1024)\n"
    "  --threads N          worker threads, each running a group of the channels\n"
    "                       (default: one per channel, at most the processors)\n"
    "  --format NAME        output format instead of the input's:\n"
    "%s"
    "  --module PATH        the plug-in module (default: next to this program,\n"
    "                       else in ../lib/ beside it)\n"
    "  --quiet              no progress and no summary\n"
    "  --info               what the module's PlugInInfo reports\n"
    "  --version, --help\n";

void PrintUsage(FILE* to) { std::fprintf(to, kUsage, OutputFormatList().c_str()); }

bool ParseInt(const std::string& text, long low, long high, int& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

bool ParseReal(const std::string& text, double low, double high, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < low || value > high) return false;
    out = value;
    return true;
}

// Returns false (after a message) when the command line is wrong.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) o.positional.push_back(argv[i]);
            break;
        }
        if (arg.size() < 2 || arg[0] != '-' || arg == "-") {
            o.positional.push_back(arg);
            continue;
        }
        std::optional<std::string> inlineValue;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= argc) {
                Fail(arg + " needs a value");
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto flag = [&](bool& out) {
            if (inlineValue) {
                Fail(arg + " takes no value");
                return false;
            }
            out = true;
            return true;
        };
        std::string v;
        if (arg == "--pitch" || arg == "--timbre") {
            if (!value(v)) return false;
            int slider = 0;
            if (!ParseInt(v, -100, 100, slider)) {
                Fail(arg + " must be a whole number from -100 to 100, not '" + v + "'");
                return false;
            }
            (arg == "--pitch" ? o.pitch : o.timbre) = slider;
        } else if (arg == "--pitch-percent" || arg == "--timbre-percent") {
            if (!value(v)) return false;
            double percent = 0;
            if (!ParseReal(v, 50.0, 200.0, percent)) {
                Fail(arg + " must be a percent from 50 to 200, not '" + v + "'");
                return false;
            }
            (arg == "--pitch-percent" ? o.pitch : o.timbre) = PercentToParameter(percent);
        } else if (arg == "--adv") {
            if (!value(v)) return false;
            int adv = 0;
            if (!ParseInt(v, 0, 100, adv)) {
                Fail("--adv must be a whole number from 0 to 100, not '" + v + "'");
                return false;
            }
            o.adv = adv;
        } else if (arg == "--block") {
            if (!value(v)) return false;
            int block = 0;
            if (!ParseInt(v, 1, kMaxBlock, block)) {
                Fail("--block must be a whole number from 1 to " + std::to_string(kMaxBlock) + ", not '" + v + "'");
                return false;
            }
            o.block = static_cast<unsigned>(block);
        } else if (arg == "--threads") {
            if (!value(v)) return false;
            int threads = 0;
            if (!ParseInt(v, 1, kMaxThreads, threads)) {
                Fail("--threads must be a whole number from 1 to " + std::to_string(kMaxThreads) + ", not '" + v +
                     "'");
                return false;
            }
            o.threads = static_cast<unsigned>(threads);
        } else if (arg == "--format") {
            if (!value(v)) return false;
            int format = 0;
            if (!OutputFormatByName(v, format)) {
                Fail("unknown --format '" + v + "'; one of:\n" + OutputFormatList());
                return false;
            }
            o.format = format;
        } else if (arg == "--no-pitch") {
            if (!flag(o.noPitch)) return false;
        } else if (arg == "--no-timbre") {
            if (!flag(o.noTimbre)) return false;
        } else if (arg == "--preset") {
            if (!value(o.preset)) return false;
        } else if (arg == "--save-preset") {
            if (!value(o.savePreset)) return false;
        } else if (arg == "--section") {
            if (!value(o.section)) return false;
        } else if (arg == "--module") {
            if (!value(o.module)) return false;
        } else if (arg == "--info") {
            if (!flag(o.info)) return false;
        } else if (arg == "--help" || arg == "-h") {
            if (!flag(o.help)) return false;
        } else if (arg == "--version") {
            if (!flag(o.version)) return false;
        } else if (arg == "--quiet" || arg == "-q") {
            if (!flag(o.quiet)) return false;
        } else {
            Fail("unknown option " + arg + " (see --help)");
            return false;
        }
    }
    return true;
}

// The module beside the program (the build tree), else in the lib folder
// beside its bin folder (an installed copy).
std::string DefaultModulePath() {
    const std::string beside = ExecutableFolder() + kModuleFileName;
#if defined(QUENLITH_INSTALLED_MODULE_DIR)
    if (access(beside.c_str(), F_OK) != 0) return ExecutableFolder() + QUENLITH_INSTALLED_MODULE_DIR + kModuleFileName;
#endif
    return beside;
}

bool LoadModule(const Options& o, EffectModule& module) {
    const std::string path = o.module.empty() ? DefaultModulePath() : o.module;
    std::string error;
    if (!module.Load(path, error)) {
        Fail("cannot load the plug-in module: " + error);
        return false;
    }
    return true;
}

int PrintInfo(const EffectModule& module) {
    PlugInInfoRecord info{};
    info.size = sizeof(info);
    if (module.plugInInfo(&info) != 1) {
        Fail("PlugInInfo refused the record");
        return kExitFailure;
    }
    std::printf("module:  %s\n", module.Path().c_str());
    std::printf("name:    %s\n", Utf8(info.name).c_str());
    std::printf("vendor:  %s\n", Utf8(info.vendor).c_str());
    std::printf("version: %d.%d (word4 0x%08X)\n", info.word4 >> 16, info.word4 & 0xFFFF,
                static_cast<unsigned>(info.word4));
    std::printf("word1:   %d\n", info.word1);
    std::printf("word5:   %d\n", info.word5);
    return 0;
}

// The effect parameters: the preset's (or the defaults), then the options.
bool Configure(const Options& o, Effect& effect) {
    std::string error;
    EffectParameters p;
    if (!o.preset.empty() && !effect.LoadPreset(o.preset, o.section, p, error)) {
        Fail(error);
        return false;
    }
    if (o.pitch) p.pitch = *o.pitch;
    if (o.timbre) p.timbre = *o.timbre;
    if (o.adv) p.adv = *o.adv;
    if (o.noPitch) p.pitchOn = 0;
    if (o.noTimbre) p.timbreOn = 0;
    if (!effect.Apply(p, error)) {
        Fail(error);
        return false;
    }
    if (!o.savePreset.empty() && !effect.SavePreset(o.savePreset, o.section, error)) {
        Fail(error);
        return false;
    }
    return true;
}

// Progress on standard error, only for a person watching a terminal.
class ProgressBar {
public:
    ProgressBar(bool enabled, uint64_t total, unsigned rate) : enabled_(enabled && total > 0), total_(total), rate_(rate) {}
    void Update(uint64_t done) {
        if (!enabled_) return;
        const int percent = static_cast<int>(done * 100 / total_);
        if (percent == shown_) return;
        shown_ = percent;
        char bar[41];
        const int filled = percent * 40 / 100;
        for (int k = 0; k < 40; ++k) bar[k] = k < filled ? '#' : '.';
        bar[40] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar, percent, double(done) / rate_, double(total_) / rate_);
        std::fflush(stderr);
    }
    void Clear() {
        if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\r\033[K");
    }

private:
    bool enabled_;
    uint64_t total_;
    unsigned rate_;
    int shown_ = -1;
};

// The file a command-line name stands for; "-" is standard input (as the
// input) or standard output (as the output).
bool Identify(const std::string& name, int standardFd, struct stat& st) {
    return name == "-" ? fstat(standardFd, &st) == 0 : stat(name.c_str(), &st) == 0;
}

bool SameFile(const std::string& input, const std::string& output) {
    if (input != "-" && output != "-") {
        std::error_code ec;
        if (fs::weakly_canonical(input, ec) == fs::weakly_canonical(output, ec) && !ec) return true;
    }
    struct stat si {}, so {};
    return Identify(input, STDIN_FILENO, si) && Identify(output, STDOUT_FILENO, so) && S_ISREG(si.st_mode) &&
           si.st_dev == so.st_dev && si.st_ino == so.st_ino;
}

bool CheckShape(unsigned channels, unsigned rate, const std::string& what) {
    if (channels < 1 || channels > kMaxChannels) {
        Fail(what + " has " + std::to_string(channels) + " channels; 1 to 8 are supported");
        return false;
    }
    if (rate < quenlith::kMinStreamRate || rate > quenlith::kMaxStreamRate) {
        Fail(what + " has a sample rate of " + std::to_string(rate) + " Hz; " +
             std::to_string(quenlith::kMinStreamRate) + " to " + std::to_string(quenlith::kMaxStreamRate) +
             " Hz are supported");
        return false;
    }
    return true;
}

int ProcessFile(const Options& o, const EffectModule& module, Effect& effect) {
    const std::string& input = o.positional[0];
    const std::string& output = o.positional[1];
    if (SameFile(input, output)) {
        Fail("the output " + (output == "-" ? std::string("(standard output)") : output) +
             " is the input file; choose another name");
        return kExitUsage;
    }
    std::string error;
    SoundFileReader reader;
    if (!reader.Open(input, error)) {
        Fail(error);
        return kExitFailure;
    }
    const SF_INFO in = reader.Info();
    if (!CheckShape(static_cast<unsigned>(in.channels), static_cast<unsigned>(in.samplerate), input))
        return kExitFailure;
    if (output != "-" && fs::is_directory(output)) {
        Fail("the output " + output + " is a folder");
        return kExitUsage;
    }
    SF_INFO out{};
    out.samplerate = in.samplerate;
    out.channels = in.channels;
    out.format = o.format ? *o.format : in.format;
    SoundFileWriter writer;
    if (!writer.Create(output, out, error)) {
        Fail(error);
        return kExitFailure;
    }

    const StreamShape shape{static_cast<unsigned>(in.channels), static_cast<unsigned>(in.samplerate), o.block};
    const uint64_t knownFrames = reader.LengthKnown() ? static_cast<uint64_t>(std::max<sf_count_t>(in.frames, 0)) : 0;
    ProgressBar bar(!o.quiet && isatty(STDERR_FILENO), knownFrames, shape.sampleRate);
    const auto start = std::chrono::steady_clock::now();
    const StreamOutcome outcome = RunStream(module, effect, shape, reader, writer,
                                            [&](uint64_t done) { bar.Update(done); }, &interrupted, o.threads);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bar.Clear();

    if (outcome.cancelled) {
        writer.Abandon();
        Fail("interrupted; no output written");
        return kExitInterrupted;
    }
    if (!reader.ReadError().empty()) {
        Fail("cannot read " + input + ": " + reader.ReadError());
        return kExitFailure;
    }
    if (!outcome.writeFailed && outcome.framesOut != outcome.framesIn) {
        writer.Abandon();
        Fail("the module produced " + std::to_string(outcome.framesOut) + " frames for " +
             std::to_string(outcome.framesIn) + " input frames; no output written");
        return kExitFailure;
    }
    if (!writer.Commit(error)) {  // also reports a failed write
        Fail(error);
        return kExitFailure;
    }
    if (!o.quiet) {
        const double seconds = double(outcome.framesOut) / shape.sampleRate;
        std::fprintf(stderr, "quenlith: %s: %.2f s of audio (%u ch, %u Hz) in %.2f s, %.1fx real time\n",
                     output == "-" ? "standard output" : output.c_str(), seconds, shape.channels, shape.sampleRate, elapsed,
                     elapsed > 0 ? seconds / elapsed : 0.0);
    }
    return 0;
}

// Frames held in memory, for the demo.
class MemorySource final : public FrameSource {
public:
    explicit MemorySource(const std::vector<float>& samples) : samples_(samples) {}
    unsigned Read(float* out, unsigned frames) override {
        const std::size_t n = std::min<std::size_t>(frames, samples_.size() - position_);
        std::copy(samples_.begin() + position_, samples_.begin() + position_ + n, out);
        position_ += n;
        return static_cast<unsigned>(n);
    }

private:
    const std::vector<float>& samples_;
    std::size_t position_ = 0;
};

int Demo(const Options& o, const EffectModule& module) {
    const std::string dir = o.positional.size() > 1 ? o.positional[1] : "demo-out";
    if (o.positional.size() > 2) {
        Fail("demo takes at most one folder");
        return kExitUsage;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        Fail("cannot create the folder " + dir + (ec ? ": " + ec.message() : ""));
        return kExitFailure;
    }
    constexpr unsigned kRate = 44100;
    constexpr double kSeconds = 4.0;
    const std::vector<float> voice = SynthesizeVoice(kRate, kSeconds);

    struct Version {
        const char* file;
        const char* what;
        EffectParameters p;
    };
    const Version versions[] = {
        {"original.wav", "the synthetic voice, unprocessed", {}},
        {"pitch-up.wav", "pitch 150 %, timbre off", {50, 0, 25, 1, 0}},
        {"pitch-down.wav", "pitch 75 %, timbre off", {-50, 0, 25, 1, 0}},
        {"timbre-up.wav", "timbre 130 %, pitch off", {0, 30, 25, 0, 1}},
        {"timbre-down.wav", "timbre 80 %, pitch off", {0, -40, 25, 0, 1}},
        {"both.wav", "pitch 140 %, timbre 120 %", {40, 20, 25, 1, 1}},
    };
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    for (std::size_t k = 0; k < sizeof(versions) / sizeof(versions[0]); ++k) {
        const Version& v = versions[k];
        const std::string path = (fs::path(dir) / v.file).string();
        std::string error;
        SoundFileWriter writer;
        if (!writer.Create(path, info, error)) {
            Fail(error);
            return kExitFailure;
        }
        const auto start = std::chrono::steady_clock::now();
        if (k == 0) {
            writer.Write(voice.data(), static_cast<unsigned>(voice.size()));
        } else {
            Effect effect(module);
            if (!effect.Valid() || !effect.Apply(v.p, error)) {
                Fail(error.empty() ? "cannot create an effect instance" : error);
                return kExitFailure;
            }
            MemorySource source(voice);
            const StreamOutcome outcome =
                RunStream(module, effect, StreamShape{1, kRate, o.block}, source, writer, nullptr, &interrupted);
            if (outcome.cancelled) {
                Fail("interrupted");
                return kExitInterrupted;
            }
            if (outcome.writeFailed || outcome.framesOut != voice.size()) {
                Fail("processing " + path + " went wrong");
                return kExitFailure;
            }
        }
        if (!writer.Commit(error)) {
            Fail(error);
            return kExitFailure;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-28s %-34s %.1f s", path.c_str(), v.what, kSeconds);
        if (k > 0 && elapsed > 0) std::printf(", %.0fx real time", kSeconds / elapsed);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) return kExitUsage;
    if (o.help) {
        PrintUsage(stdout);
        return 0;
    }
    if (o.version) {
        std::printf("quenlith %s\n", QUENLITH_VERSION);
        return 0;
    }
    const bool demo = !o.positional.empty() && o.positional[0] == "demo";
    const bool saveOnly = o.positional.empty() && !o.savePreset.empty();
    if (!o.info && !demo && !saveOnly && o.positional.size() != 2) {
        Fail(o.positional.empty() ? "no INPUT and OUTPUT given" : "expected INPUT and OUTPUT");
        PrintUsage(stderr);
        return kExitUsage;
    }
    CatchInterrupts();
    EffectModule module;
    if (!LoadModule(o, module)) return kExitFailure;
    if (o.info) return PrintInfo(module);
    if (demo) return Demo(o, module);

    Effect effect(module);
    if (!effect.Valid()) {
        Fail("the module could not create an effect instance");
        return kExitFailure;
    }
    if (!Configure(o, effect)) return kExitFailure;
    if (saveOnly) return 0;
    return ProcessFile(o, module, effect);
}
