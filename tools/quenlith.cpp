// quenlith: the command-line host. Reads audio files, runs them through the
// effect (built in, or a plug-in module loaded like any host loads it) and
// writes the results.
#include <sched.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/stream_driver.h"
#include "quenlith/quenlith_host.h"
#include "tools/cli_options.h"
#include "tools/demo_voice.h"
#include "tools/effect_module.h"
#include "tools/effect_units.h"
#include "tools/file_jobs.h"
#include "tools/sound_files.h"
#include "tools/stream_runner.h"

#ifndef QUENLITH_VERSION
#define QUENLITH_VERSION "unknown"
#endif

namespace {

using namespace quenlith::host;
using quenlith::EngineFactors;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kExitFailure = 1;  // a file could not be read, processed or written
constexpr int kExitUsage = 2;    // the command line is wrong
// 128 + 2, the status shells report for a program ended by SIGINT; SIGTERM and SIGHUP lead to the
// same value here.
constexpr int kExitInterrupted = 130;
constexpr unsigned kMaxChannels = 8;  // engine slots of an effect instance
constexpr const char* kDefaultSection = "Quenlith";

// The handler does nothing but set this flag, as a signal handler may do little else. RunStream
// gets its address, and the folder workers read it before starting another file.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnSignal(int) { interrupted = 1; }

void CatchInterrupts() {
    struct sigaction action {};
    // The zeroed structure leaves SA_RESTART unset, so a system call blocked when the signal
    // arrives may return early instead of holding up the shutdown.
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Only prints; callers choose the exit status themselves. The folder summary also goes through
// here for the common prefix.
void Fail(const std::string& message) { std::fprintf(stderr, "quenlith: %s\n", message.c_str()); }

// Returns the exit status so that callers can print and leave in one return statement.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "quenlith: %s\nTry 'quenlith --help' for more information.\n", message.c_str());
    return kExitUsage;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

unsigned Processors() {
    cpu_set_t allowed;
    // The affinity mask counts the processors this process may use, which can be fewer than the
    // machine has. If the call fails, hardware_concurrency is used, which may be 0 and is then
    // raised to 1.
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

// "1:05", "12 s": a time left.
std::string Remaining(double seconds) {
    char text[32];
    // Rounds up and never shows 0: 64.2 seconds become 65 and print as 1:05. There is no hour
    // field, so 3600 seconds print as 60:00.
    const long s = std::max(1L, static_cast<long>(std::ceil(seconds)));
    if (s >= 60)
        std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
    else
        std::snprintf(text, sizeof(text), "%ld s", s);
    return text;
}

// The preset files and sections a run loads from and saves to.
struct PresetPlan {
    std::string loadFile, loadSection = kDefaultSection;
    std::string saveFile, saveSection = kDefaultSection;
};

bool PlanPresets(const CliOptions& o, PresetPlan& plan, std::string& error) {
    plan.loadFile = o.preset;
    plan.loadSection = o.section.value_or(kDefaultSection);
    plan.saveFile = o.savePreset;
    // Without a section of its own, saving goes to the section that was loaded, or to the default
    // section.
    plan.saveSection = o.saveSection.value_or(plan.loadSection);
    // A section without any file means the default preset file. When a file to save to is given,
    // the section alone loads nothing: it only names where to save, and the run starts from the
    // default parameters.
    const bool loadDefault = o.preset.empty() && o.section && o.savePreset.empty();
    // A save section without a file to save to selects the default file, even when loading uses
    // another file.
    const bool saveDefault = o.savePreset.empty() && o.saveSection;
    if (loadDefault || saveDefault) {
        const std::string file = DefaultPresetFile();
        // Reached only when the default file is really needed, so a run without presets works with
        // neither variable set.
        if (file.empty()) {
            error = "no default preset file: neither XDG_CONFIG_HOME nor HOME is set; name one with --preset";
            return false;
        }
        if (loadDefault) plan.loadFile = file;
        if (saveDefault) plan.saveFile = file;
    }
    return true;
}

// "between --pitch 18 (x1.18) and --pitch 19 (x1.19)"
std::string Between(const std::string& option, double factor) {
    const int nearest = NearestSlider(factor);
    // Picks the neighbour on the other side of the factor. For 1.18921 the nearest value is 19,
    // whose factor 1.19 is not below it, so the other is 18; the clamps keep the neighbour on the
    // scale.
    const int other = FromSlider(nearest).factor < factor ? std::min(nearest + 1, 100) : std::max(nearest - 1, -100);
    const int low = std::min(nearest, other), high = std::max(nearest, other);
    char text[160];
    std::snprintf(text, sizeof(text), "between %s %d (x%.6g) and %s %d (x%.6g)", option.c_str(), low,
                  FromSlider(low).factor, option.c_str(), high, FromSlider(high).factor);
    return text;
}

// A pitch or timbre between the slider's steps where only slider values
// go: the module's interface, and presets.
bool SliderOnly(const CliOptions& o, const std::string& why, std::string& error) {
    // The two arrays run in parallel, pairing each amount with the slider option named in its
    // message.
    const std::optional<GivenAmount>* amounts[] = {&o.pitch, &o.timbre};
    const char* sliders[] = {"--pitch", "--timbre"};
    for (int k = 0; k < 2; ++k) {
        const std::optional<GivenAmount>& given = *amounts[k];
        // An option not given passes, as does an amount with an exact slider value. The first one
        // that fails ends the check, so pitch is reported before timbre.
        if (!given || given->amount.slider) continue;
        error = why + " slider values: " + given->option + " is " + Describe(given->amount.factor) + ", " +
                Between(sliders[k], given->amount.factor);
        return false;
    }
    return true;
}

// What the effect runs with: the instance's five parameters and the factors
// the engines get.
struct EffectSetup {
    EffectParameters parameters;
    Amount pitch, timbre;
    EngineFactors Factors() const {
        EngineFactors f;
        // A control that is switched off leaves the EngineFactors default in place, whatever
        // amount is stored for it.
        if (parameters.pitchOn) f.pitch = static_cast<float>(pitch.factor);
        if (parameters.timbreOn) f.timbre = static_cast<float>(timbre.factor);
        return f;
    }
};

// The preset's parameters (or the defaults), then the options; the instance
// holds the result (the nearest slider values where a factor lies between
// them), which is saved when asked.
bool Configure(const CliOptions& o, const PresetPlan& presets, Effect& effect, EffectSetup& setup) {
    std::string error;
    EffectParameters& p = setup.parameters;
    // Parameters read from a preset replace the defaults in p before any option is looked at; with
    // no file to load, the defaults of EffectParameters stand.
    if (!presets.loadFile.empty() && !effect.LoadPreset(presets.loadFile, presets.loadSection, p, error)) {
        Fail(error);
        return false;
    }
    // An option wins over the preset for its own amount only; the other amount still comes from
    // the preset.
    setup.pitch = o.pitch ? o.pitch->amount : FromSlider(p.pitch);
    setup.timbre = o.timbre ? o.timbre->amount : FromSlider(p.timbre);
    // Two values are kept from here on. For three semitones setup.pitch holds the factor 1.18921
    // itself, while p.pitch becomes 19, the nearest value the instance and a preset can store.
    p.pitch = setup.pitch.slider.value_or(NearestSlider(setup.pitch.factor));
    p.timbre = setup.timbre.slider.value_or(NearestSlider(setup.timbre.factor));
    if (o.adv) p.adv = *o.adv;
    // These options only switch a control off; a control the preset has off stays off even when an
    // amount is given for it.
    if (o.noPitch) p.pitchOn = 0;
    if (o.noTimbre) p.timbreOn = 0;
    // Must come before SavePreset, which writes what the instance holds and not what is in p.
    if (!effect.Apply(p, error)) {
        Fail(error);
        return false;
    }
    if (!presets.saveFile.empty()) {
        // Only the default file gets its folder created; a file the user named must lie in an
        // existing one. The error code is not looked at, because a folder that could not be made
        // shows up as a failed save.
        if (presets.saveFile == DefaultPresetFile()) {
            std::error_code ec;
            fs::create_directories(fs::path(presets.saveFile).parent_path(), ec);
        }
        if (!effect.SavePreset(presets.saveFile, presets.saveSection, error)) {
            Fail(error);
            return false;
        }
    }
    return true;
}

int PrintInfo(const EffectModule& module) {
    PlugInInfoRecord info{};
    // The size is filled in before the call so that the entry point can tell which record it was
    // handed; a result of 1 means success.
    info.size = sizeof(info);
    if (module.plugInInfo(&info) != 1) {
        Fail("PlugInInfo refused the record");
        return kExitFailure;
    }
    std::printf("module:  %s\n", module.BuiltIn() ? "built in" : module.Path().c_str());
    std::printf("name:    %s\n", Utf8(info.name).c_str());
    std::printf("vendor:  %s\n", Utf8(info.vendor).c_str());
    // The high 16 bits are the major number and the low 16 the minor one: 0x00020005 prints as
    // 2.5.
    std::printf("version: %d.%d (word4 0x%08X)\n", info.word4 >> 16, info.word4 & 0xFFFF,
                static_cast<unsigned>(info.word4));
    std::printf("word1:   %d\n", info.word1);
    std::printf("word5:   %d\n", info.word5);
    return 0;
}

// A control that is off still shows its stored value. A value of -50 that is on prints as "-50:
// x0.75, -498.0 cents".
std::string SliderText(int value, int on) {
    char text[64];
    const double factor = FromSlider(value).factor;
    if (!on)
        std::snprintf(text, sizeof(text), "off (%d)", value);
    else if (value == 0)
        std::snprintf(text, sizeof(text), "0");
    else
        std::snprintf(text, sizeof(text), "%d: x%.4g, %+.1f cents", value, factor, Cents(factor));
    return text;
}

// The sections of each file with the values the effect reads from them.
int ListPresets(const CliOptions& o, const EffectModule& module) {
    std::vector<std::string> files = o.positional;
    // The default file is listed only when no file is named; its name may be empty, which the loop
    // reports like an unreadable file.
    if (files.empty()) files.push_back(DefaultPresetFile());
    int status = 0;
    for (const std::string& file : files) {
        std::vector<std::string> sections;
        std::string error;
        if (file.empty() || !PresetSections(file, sections, error)) {
            Fail(file.empty() ? "no default preset file: neither XDG_CONFIG_HOME nor HOME is set" : error);
            // The failure is remembered and the remaining files are still listed, so one bad name
            // does not hide the others.
            status = kExitFailure;
            continue;
        }
        std::printf("%s:\n", file.c_str());
        if (sections.empty()) std::printf("  (no sections)\n");
        // Starts at the length of the heading "section"; the 2 added to each name makes room for
        // the brackets.
        std::size_t width = 7;
        for (const std::string& s : sections) width = std::max(width, s.size() + 2);
        if (!sections.empty())
            std::printf("  %-*s  %-26s  %-26s  %s\n", int(width), "section", "pitch", "timbre", "adv");
        for (const std::string& section : sections) {
            // Each section gets a new instance, so no value read from one section can show up
            // under the next.
            Effect effect(module);
            EffectParameters p;
            if (!effect.Valid() || !effect.LoadPreset(file, section, p, error)) {
                Fail(error.empty() ? "cannot create an effect instance" : error);
                status = kExitFailure;
                continue;
            }
            std::printf("  %-*s  %-26s  %-26s  %d\n", int(width), ("[" + section + "]").c_str(),
                        SliderText(p.pitch, p.pitchOn).c_str(), SliderText(p.timbre, p.timbreOn).c_str(), p.adv);
        }
    }
    return status;
}

// Progress on standard error for a person watching a terminal: a bar, the
// seconds of audio done, and the time left.
class ProgressBar {
public:
    // A total of 0 stands for an unknown length and turns the bar off, which also keeps the
    // divisions by total_ below from meeting a zero.
    ProgressBar(bool enabled, uint64_t total, unsigned rate)
        : enabled_(enabled && total > 0), total_(total), rate_(rate), start_(Clock::now()) {}
    void Update(uint64_t done) {
        if (!enabled_) return;
        const int percent = static_cast<int>(done * 100 / total_);
        // Update may be called for every block, but the line is redrawn only when the whole
        // percentage changes.
        if (percent == shown_) return;
        shown_ = percent;
        char bar[41];
        // Integer division rounds down: 37 % fills 14 of the 40 places, and the last place fills
        // only at 100 %.
        const int filled = percent * 40 / 100;
        for (int k = 0; k < 40; ++k) bar[k] = k < filled ? '#' : '.';
        bar[40] = '\0';
        const double elapsed = Seconds(Clock::now() - start_);
        std::string left;
        // The estimate waits half a second, as the first blocks say little about the speed. With
        // 25 % done after 2 seconds it gives 2 * 75 / 25 = 6 seconds.
        if (done > 0 && elapsed > 0.5)
            left = ", " + Remaining(elapsed * double(total_ - done) / double(done)) + " left";
        std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s%s\033[K", bar, percent, double(done) / rate_,
                     double(total_) / rate_, left.c_str());
        std::fflush(stderr);
    }
    void Clear() {
        // shown_ stays at -1 until the first drawing, so a bar that never appeared sends no
        // control codes to the terminal.
        if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\r\033[K");
    }

private:
    bool enabled_;
    uint64_t total_;
    unsigned rate_;
    Clock::time_point start_;
    int shown_ = -1;
};

// Called after the input is opened and before the output is created, so a refused file leaves no
// trace on the output side.
bool CheckShape(unsigned channels, unsigned rate, const std::string& what, std::string& error) {
    if (channels < 1 || channels > kMaxChannels) {
        error = what + " has " + std::to_string(channels) + " channels; 1 to 8 are supported";
        return false;
    }
    if (rate < quenlith::kMinStreamRate || rate > quenlith::kMaxStreamRate) {
        error = what + " has a sample rate of " + std::to_string(rate) + " Hz; " +
                std::to_string(quenlith::kMinStreamRate) + " to " + std::to_string(quenlith::kMaxStreamRate) +
                " Hz are supported";
        return false;
    }
    return true;
}

// What every file of a run shares.
struct Run {
    // Folder workers share one Run. Everything except notedRates is set before they start and only
    // read afterwards; notedRates changes under noteMutex.
    const EffectModule* module = nullptr;
    EffectSetup setup;
    bool exactFactors = false;  // the built-in effect, which takes the factors themselves
    const NamedFormat* format = nullptr;
    Encoding encoding;
    unsigned block = 1024;
    bool quiet = false;

    // The notes on applied factors, once per sample rate, through `say`
    // (standard error unless a folder run sets it).
    std::mutex noteMutex;
    std::set<unsigned> notedRates;
    std::function<void(const std::string&)> say = [](const std::string& text) { std::fputs(text.c_str(), stderr); };
    void NoteAppliedFactors(unsigned rate);
};

std::string AppliedNote(const char* what, float asked, float applied, unsigned rate, const char* why) {
    // The sign gives the direction: 1.51 applied for 1.5 asked is about +11.5 cents, printed as
    // "11.5 cents high".
    const double off = Cents(double(applied) / double(asked));
    char text[320];
    std::snprintf(text, sizeof(text), "at %u Hz the %s %s is applied as %s, %.1f cents %s (%s)", rate, what,
                  Describe(asked).c_str(), Describe(applied).c_str(), std::fabs(off), off > 0 ? "high" : "low", why);
    return text;
}

void Run::NoteAppliedFactors(unsigned rate) {
    if (quiet) return;
    {
        // The lock covers only the set. It is released before say is called, since a folder run's
        // say takes a mutex of its own. insert reports false for a rate already noted, so one
        // worker alone prints it.
        std::lock_guard lock(noteMutex);
        if (!notedRates.insert(rate).second) return;
    }
    const EngineFactors asked = setup.Factors();
    // adv is clamped before the cast, because a negative value would turn into a huge unsigned
    // one.
    const EngineFactors applied =
        quenlith::AppliedFactors(asked, static_cast<unsigned>(std::clamp(setup.parameters.adv, 0, 100)), rate);
    std::string notes;
    // Differences below 0.05 cents would print as 0.0, so they are not worth a note.
    if (std::fabs(Cents(double(applied.pitch) / asked.pitch)) >= 0.05)
        notes += "quenlith: " +
                 AppliedNote("pitch", asked.pitch, applied.pitch, rate,
                             asked.pitch > 1 ? "the vocoder's analysis hop is a multiple of 4 samples"
                                             : "the splice path's lengths are whole samples") +
                 "\n";
    // Checked before the general case: here the timbre is not merely rounded but dropped, and the
    // note has to say so.
    if (applied.timbre == 1.0f && asked.timbre != 1.0f)
        notes += "quenlith: the timbre " + Describe(asked.timbre) +
                 " lies within 1 % of 1, where the engine leaves the formants as they are\n";
    else if (std::fabs(Cents(double(applied.timbre) / asked.timbre)) >= 0.05)
        notes += "quenlith: " +
                 AppliedNote("timbre", asked.timbre, applied.timbre, rate,
                             "the envelope is resampled between whole numbers of bins") +
                 "\n";
    if (!notes.empty()) say(notes);
}

struct FileOutcome {
    // 0 on success, otherwise the exit status the program should end with. The length, channels
    // and rate are filled in only after the output is committed.
    int status = 0;
    std::string error;
    double seconds = 0, elapsed = 0;
    unsigned channels = 0, rate = 0;
};

// One INPUT into one OUTPUT, the old output left as it was unless the new
// one is complete.
FileOutcome ProcessFile(Run& run, const FileJob& job, Effect& effect, unsigned threads, bool progress) {
    FileOutcome result;
    // Returns a copy of result, including the elapsed time if the stream has already run.
    auto fail = [&](int status, const std::string& error) {
        result.status = status;
        result.error = error;
        return result;
    };
    const std::string shownIn = job.input == "-" ? std::string("standard input") : job.input;
    const std::string shownOut = job.output == "-" ? std::string("standard output") : job.output;
    std::string error;
    OutputChoice choice;
    // The main program has already made this check for every job; here it runs for the choice it
    // fills in, which picks the output format below.
    if (!ChooseOutput(job.output, run.format, run.encoding.bitrate, run.encoding.quality, choice, error))
        return fail(kExitUsage, error);
    SoundFileReader reader;
    // The input is opened and checked before the writer exists, so a missing or unsupported input
    // never touches the output.
    if (!reader.Open(job.input, error)) return fail(kExitFailure, error);
    const SF_INFO in = reader.Info();
    if (!CheckShape(static_cast<unsigned>(in.channels), static_cast<unsigned>(in.samplerate), shownIn, error))
        return fail(kExitFailure, error);
    SF_INFO out{};
    out.samplerate = in.samplerate;
    out.channels = in.channels;
    // The format comes from --format if given, then from the extension together with the input's
    // format, and last from the input alone, as for standard output.
    out.format = choice.named    ? choice.named->format
                 : choice.byName ? OutputFormatFor(*choice.byName, in.format)
                                 : in.format;
    // Catches what ChooseOutput had to leave open: --bitrate with a WAV input written to standard
    // output is refused here, once the input's format is known.
    if ((run.encoding.bitrate > 0 && !TakesBitrate(out.format)) ||
        (run.encoding.quality >= 0 && !TakesQuality(out.format)))
        return fail(kExitFailure, std::string(run.encoding.bitrate > 0 ? "--bitrate" : "--quality") +
                                      " does not tune " + shownOut + ", " + DescribeFormat(out.format));
    const StreamShape shape{static_cast<unsigned>(in.channels), static_cast<unsigned>(in.samplerate), run.block};
    run.NoteAppliedFactors(shape.sampleRate);
    SoundFileWriter writer;
    if (!writer.Create(job.output, out, error, run.encoding)) return fail(kExitFailure, error);

    // An unknown length becomes 0, which disables the progress bar.
    const uint64_t knownFrames = reader.LengthKnown() ? static_cast<uint64_t>(std::max<sf_count_t>(in.frames, 0)) : 0;
    ProgressBar bar(progress, knownFrames, shape.sampleRate);
    const auto start = Clock::now();
    const EngineFactors factors = run.setup.Factors();
    // RunStream drives the whole stream and watches the interrupt flag. The factor pointer is null
    // for a loaded module, whose interface takes only the slider values the instance already
    // holds.
    const StreamOutcome outcome =
        RunStream(*run.module, effect, shape, reader, writer, [&](uint64_t done) { bar.Update(done); }, &interrupted,
                  threads, run.exactFactors ? &factors : nullptr);
    result.elapsed = Seconds(Clock::now() - start);
    bar.Clear();

    // Tested first, since a cancelled stream also has too few frames and would otherwise be
    // reported as a fault of the effect.
    if (outcome.cancelled) {
        writer.Abandon();
        return fail(kExitInterrupted, "interrupted; " + shownOut + " left as it was");
    }
    if (!reader.ReadError().empty()) return fail(kExitFailure, "cannot read " + shownIn + ": " + reader.ReadError());
    // The effect must return as many frames as it was given. A failed write also upsets the count,
    // so that case is passed on to Commit, which knows the cause.
    if (!outcome.writeFailed && outcome.framesOut != outcome.framesIn) {
        writer.Abandon();
        return fail(kExitFailure, "the effect produced " + std::to_string(outcome.framesOut) + " frames for " +
                                      std::to_string(outcome.framesIn) + " input frames of " + shownIn +
                                      "; nothing written");
    }
    if (!writer.Commit(error)) return fail(kExitFailure, error);  // also reports a failed write
    result.seconds = double(outcome.framesOut) / shape.sampleRate;
    result.channels = shape.channels;
    result.rate = shape.sampleRate;
    return result;
}

std::string Speed(const FileOutcome& r) {
    char text[160];
    // The ratio is audio time over processing time: 60 seconds done in 1.5 print as 40.0x. An
    // elapsed time of 0 prints 0.0 instead of dividing by it.
    std::snprintf(text, sizeof(text), "%.2f s of audio (%u ch, %u Hz) in %.2f s, %.1fx real time", r.seconds,
                  r.channels, r.rate, r.elapsed, r.elapsed > 0 ? r.seconds / r.elapsed : 0.0);
    return text;
}

int RunOne(Run& run, const FileJob& job, Effect& effect, unsigned threads) {
    // The bar is drawn on standard error, so it cannot mix with audio sent to standard output, and
    // only when a person can see it.
    const FileOutcome r = ProcessFile(run, job, effect, threads, !run.quiet && isatty(STDERR_FILENO));
    // A usage error gets the hint about --help, unlike a failure of the file itself.
    if (r.status == kExitUsage) return UsageError(r.error);
    if (r.status != 0) {
        Fail(r.error);
        return r.status;
    }
    if (!run.quiet)
        std::fprintf(stderr, "quenlith: %s: %s\n", job.output == "-" ? "standard output" : job.output.c_str(),
                     Speed(r).c_str());
    return 0;
}

// Every job into the folder, `jobs` files at a time, each worker on a copy
// of the configured instance. A line per file and a summary on standard
// error, and on a terminal a line of the files done and the time left.
int RunFolder(Run& run, const JobPlan& plan, const Effect& prototype, unsigned jobs, unsigned threads) {
    const std::size_t count = plan.jobs.size();
    // More workers than files would sit idle: 8 processors and 3 files give 3 workers. The lower
    // bound of 1 guarantees that effects[0] exists.
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(count)));
    const bool terminal = !run.quiet && isatty(STDERR_FILENO);
    std::mutex mutex;  // the lines on standard error and the counts
    std::size_t done = 0, failed = 0;
    std::vector<std::string> failures;
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    auto status = [&] {  // under the mutex
        if (!terminal) return;
        const double elapsed = Seconds(Clock::now() - start);
        std::string left;
        // The estimate counts files, not their lengths: 3 of 12 done after 6 seconds gives 6 * 9 /
        // 3 = 18 seconds.
        if (done > 0 && done < count) left = ", " + Remaining(elapsed * double(count - done) / double(done)) + " left";
        std::fprintf(stderr, "\r%zu of %zu files%s\033[K", done, count, left.c_str());
        std::fflush(stderr);
    };
    auto say = [&](const std::string& text) {  // under the mutex
        // The status line is wiped, the message takes its place, and status() draws the line again
        // below it.
        if (terminal) std::fputs("\r\033[K", stderr);
        std::fputs(text.c_str(), stderr);
        status();
    };
    // For callers that do not hold the mutex, such as NoteAppliedFactors. Code already holding it
    // must use the local say, as std::mutex cannot be locked twice by one thread. It refers to
    // this function's locals and must not be called after the return.
    run.say = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        say(text);
    };
    // The copies are made here: calls on one instance must not overlap.
    std::vector<std::unique_ptr<Effect>> effects;
    for (unsigned w = 0; w < jobs; ++w) effects.push_back(std::make_unique<Effect>(*run.module, prototype));
    auto work = [&](Effect& effect) {
        // The atomic counter hands every index to exactly one worker, and a worker that finishes
        // early takes the next file. After an interrupt no new file is started.
        for (std::size_t k; (k = next++) < count && !interrupted;) {
            const FileJob& job = plan.jobs[k];
            FileOutcome r;
            // A copy that could not be made fails the files its worker picks up, while the other
            // workers carry on.
            if (effect.Valid())
                r = ProcessFile(run, job, effect, threads, false);
            else
                r.status = kExitFailure, r.error = "cannot create an effect instance for " + job.input;
            // Taken only after ProcessFile: holding it earlier would run the files one by one, and
            // would deadlock when ProcessFile prints a note through run.say.
            std::lock_guard lock(mutex);
            // An interrupted file counts neither as done nor as failed, which keeps done - failed
            // equal to the number of files written.
            if (r.status == kExitInterrupted) break;
            // Counted before any message, because say redraws the status line with this number.
            ++done;
            if (r.status != 0) {
                ++failed;
                failures.push_back(job.input);
                say("quenlith: " + r.error + "\n");
            } else if (!run.quiet) {
                say("quenlith: " + job.input + " -> " + job.output + ": " + Speed(r) + "\n");
            } else {
                status();
            }
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread does the work of worker 0 below. std::ref is needed
    // since a thread copies its arguments and an Effect cannot be copied.
    for (unsigned w = 1; w < jobs; ++w) workers.emplace_back(work, std::ref(*effects[w]));
    work(*effects[0]);
    // After the joins no other thread is left, so the counts and the failure list are read without
    // the mutex.
    for (std::thread& t : workers) t.join();
    if (terminal) std::fprintf(stderr, "\r\033[K");

    const std::size_t written = done - failed;
    if (interrupted) {
        Fail("interrupted: " + std::to_string(written) + " of " + std::to_string(count) +
             " files written; the others left as they were");
        return kExitInterrupted;
    }
    // --quiet hides a fully successful summary, but failures are always listed by input name.
    if (!run.quiet || failed > 0) {
        std::string line = std::to_string(written) + " of " + std::to_string(count) + " files written into " +
                           plan.folder;
        if (failed > 0) {
            line += "; " + std::to_string(failed) + " failed:";
            for (const std::string& f : failures) line += " " + f;
        }
        char time[48];
        std::snprintf(time, sizeof(time), " (%.2f s)", Seconds(Clock::now() - start));
        Fail(line + (run.quiet ? "" : time));
    }
    return failed > 0 ? kExitFailure : 0;
}

// Frames held in memory, for the demo.
class MemorySource final : public FrameSource {
public:
    // Keeps a reference, so the vector must outlive the source and must not change while it is
    // read.
    explicit MemorySource(const std::vector<float>& samples) : samples_(samples) {}
    unsigned Read(float* out, unsigned frames) override {
        // The last read may be short and later ones return 0, which marks the end. Samples are
        // counted as frames, which holds for the single channel of the demo.
        const std::size_t n = std::min<std::size_t>(frames, samples_.size() - position_);
        std::copy(samples_.begin() + position_, samples_.begin() + position_ + n, out);
        position_ += n;
        return static_cast<unsigned>(n);
    }

private:
    const std::vector<float>& samples_;
    std::size_t position_ = 0;
};

int Demo(const CliOptions& o, const EffectModule& module) {
    // The first positional argument is the word "demo" itself, so the folder is the second.
    const std::string dir = o.positional.size() > 1 ? o.positional[1] : "demo-out";
    if (o.positional.size() > 2) return UsageError("demo takes at most one folder");
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Asks whether the folder is there now, and not whether it was created, so an existing folder
    // is accepted.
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
        // In the order pitch, timbre, adv, pitchOn, timbreOn: {-50, 0, 25, 1, 0} lowers the pitch
        // to 1 - 50 / 200 = 0.75 and switches the timbre off.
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
        const auto start = Clock::now();
        // The first entry of versions has to remain the unprocessed one; it is recognised by its
        // index and bypasses the effect.
        if (k == 0) {
            writer.Write(voice.data(), static_cast<unsigned>(voice.size()));
        } else {
            Effect effect(module);
            if (!effect.Valid() || !effect.Apply(v.p, error)) {
                Fail(error.empty() ? "cannot create an effect instance" : error);
                return kExitFailure;
            }
            MemorySource source(voice);
            // No progress function and no factors are passed: the demo uses slider values
            // throughout, so it runs the same way with a loaded module.
            const StreamOutcome outcome =
                RunStream(module, effect, StreamShape{1, kRate, o.block}, source, writer, nullptr, &interrupted);
            if (outcome.cancelled) {
                Fail("interrupted");
                return kExitInterrupted;
            }
            // As with ordinary files, the output must be exactly as long as the input; otherwise
            // the function returns before Commit.
            if (outcome.writeFailed || outcome.framesOut != voice.size()) {
                Fail("processing " + path + " went wrong");
                return kExitFailure;
            }
        }
        if (!writer.Commit(error)) {
            Fail(error);
            return kExitFailure;
        }
        // Covers processing and the commit of the file, but not the synthesis of the voice, which
        // was done once before the loop.
        const double elapsed = Seconds(Clock::now() - start);
        std::printf("%-28s %-34s %.1f s", path.c_str(), v.what, kSeconds);
        if (k > 0 && elapsed > 0) std::printf(", %.0fx real time", kSeconds / elapsed);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

// Runs in stages: parse, check everything the arguments decide, bind the effect, configure one
// instance, then process one file or a folder. Usage errors therefore come before any output or
// preset is written. The instance is declared after the module and so destroyed before it, as its
// release depends on the module's entry points.
int main(int argc, char** argv) {
    CliOptions o;
    std::string error;
    if (!ParseCommandLine(argc, argv, o, error)) return UsageError(error);
    if (o.help) {
        std::fputs(HelpText(ReadableFormatList(), WritableExtensionList()).c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("quenlith %s\n", QUENLITH_VERSION);
        return 0;
    }

    // Everything the command line alone decides, before any file is touched.
    const bool demo = !o.listPresets && !o.positional.empty() && o.positional[0] == "demo";
    PresetPlan presets;
    if (!PlanPresets(o, presets, error)) return UsageError(error);
    // A preset stores whole slider values, so saving a factor between two steps is refused here
    // instead of rounding it silently.
    if (!presets.saveFile.empty() && !SliderOnly(o, "presets hold", error)) return UsageError(error);
    if (!o.module.empty() && !SliderOnly(o, "--module takes", error)) return UsageError(error);
    const NamedFormat* format = o.format.empty() ? nullptr : FormatByName(o.format);
    // Saving a preset with no files named is a complete command in itself; the file plan is
    // skipped and the run ends after Configure.
    const bool saveOnly = o.positional.empty() && o.outputDir.empty() && !presets.saveFile.empty();
    JobPlan plan;
    if (!o.info && !demo && !o.listPresets && !saveOnly) {
        if (!PlanJobs(o.positional, o.outputDir, format, plan, error)) return UsageError(error);
        for (const FileJob& job : plan.jobs) {
            OutputChoice choice;
            // All outputs are checked before the first is processed, so a bad name at the end of a
            // long list does not surface halfway through.
            if (!ChooseOutput(job.output, format, o.bitrate, o.quality, choice, error)) return UsageError(error);
            if (job.output == "-" && isatty(STDOUT_FILENO))
                return UsageError("standard output is a terminal; redirect it, or name an OUTPUT file");
        }
    }

    // Until this point a signal simply ends the program, as there is nothing to tidy up yet.
    CatchInterrupts();
    EffectModule module;
    if (o.module.empty()) {
        module.BindBuiltIn();
    } else if (!module.Load(o.module, error)) {
        Fail("cannot load the plug-in module: " + error);
        return kExitFailure;
    }
    if (o.info) return PrintInfo(module);
    if (o.listPresets) return ListPresets(o, module);
    if (demo) return Demo(o, module);

    Effect effect(module);
    if (!effect.Valid()) {
        Fail("the effect could not create an instance");
        return kExitFailure;
    }
    Run run;
    run.module = &module;
    // Only the built-in effect has the entry point that takes factors, so only it can apply an
    // amount between slider steps.
    run.exactFactors = module.BuiltIn();
    run.format = format;
    run.encoding.bitrate = o.bitrate;
    run.encoding.quality = o.quality;
    run.block = o.block;
    run.quiet = o.quiet;
    // Also writes the preset when asked, before any audio is processed; a later failure on a file
    // does not undo that.
    if (!Configure(o, presets, effect, run.setup)) return kExitFailure;
    if (saveOnly) return 0;

    if (plan.folder.empty()) return RunOne(run, plan.jobs[0], effect, o.threads);
    std::error_code ec;
    // Created only now, so a wrong command line or an unreadable preset leaves no empty folder
    // behind.
    fs::create_directories(plan.folder, ec);
    if (!fs::is_directory(plan.folder)) {
        Fail("cannot create the folder " + plan.folder + (ec ? ": " + ec.message() : ""));
        return kExitFailure;
    }
    // A value of 0 means the option was not given. Files then spread over all allowed processors
    // with one thread each, while a single file gets the thread option as it stands.
    return RunFolder(run, plan, effect, o.jobs ? o.jobs : Processors(), o.threads ? o.threads : 1);
}
