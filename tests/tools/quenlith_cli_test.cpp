// The command-line host end to end: the built `quenlith` program on audio
// files made by the tests, its outputs read back with libsndfile (and sox
// where it reads the format).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

using quenlith::test::ReadWholeFile;
using quenlith::test::TempFolder;
namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Carries audio between the tests and files in both directions. The defaults describe a mono
// 32-bit float WAV, a format that rounds nothing away when float samples are written, so tests
// that compare samples exactly rely on float files. A test that needs integer samples sets
// `format` before calling WriteSound.
struct Sound {
    int rate = 44100;
    int channels = 1;
    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<float> samples;  // interleaved
    // Counts sample groups, not values: 60000 samples in 2 channels are 30000 frames. `channels`
    // must not be zero. The default of 1 keeps this at 0 for the empty Sound that ReadSound
    // returns when a file cannot be opened.
    std::size_t Frames() const { return samples.size() / channels; }
};

// libsndfile converts the floats to whatever `format` names, so the samples must stay within -1 to
// 1 for the integer formats. The ASSERT macros need a function that returns void, and they leave
// only this function: the calling test is marked failed but goes on running.
void WriteSound(const fs::path& path, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = sound.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The `writef` call counts frames, not samples. With the sample count it would read past the
    // end of a multi-channel vector.
    ASSERT_EQ(sf_writef_float(file, sound.samples.data(), sound.Frames()), static_cast<sf_count_t>(sound.Frames()));
    // Closing completes the header and flushes the data, so the file is whole before the program
    // under test opens it.
    sf_close(file);
}

// Uses EXPECT and an early return, because ASSERT cannot be used in a function that returns a
// value. After a failed open the caller gets an empty mono Sound, whose frame count of 0 then
// fails the caller's own checks on the length.
Sound ReadSound(const fs::path& path) {
    // libsndfile wants the format field to be zero when it opens a file for reading, and fills in
    // the structure from the header it finds.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Sound sound;
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!file) return sound;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.format = info.format;
    sound.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
    // Reads frames as floats whatever the file stores, so 16-bit, 24-bit and float files can be
    // compared through the same vector.
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

// Makes a mono float sound. The length is cut to whole samples: 1.5 s at 22050 Hz gives 33075. The
// default amplitude of 0.5 leaves room below full scale, so integer output formats do not clip a
// moderately louder result.
Sound Sine(double frequency, double seconds, int rate = 44100, float amplitude = 0.5f) {
    Sound s;
    s.rate = rate;
    s.samples.resize(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.samples.size(); ++i)
        s.samples[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * frequency * i / rate));
    return s;
}

// Several channels of distinct content: sines and noise.
Sound Mixture(int channels, std::size_t frames, int rate, int format) {
    Sound s;
    s.rate = rate;
    s.channels = channels;
    s.format = format;
    s.samples.resize(frames * channels);
    // The fixed seed makes repeated calls with the same arguments return the same samples. The
    // pinned checksums in SliderValuesKeepTheirBitsOnEveryRoute depend on this: another seed,
    // another distribution or another order of draws (frame by frame, then channel by channel)
    // would change the input and with it the pins.
    std::mt19937 random(42);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    // Channel c carries a sine at 220 + 110c Hz, so channel 0 has 220 Hz, channel 1 has 330 Hz and
    // channel 7 has 990 Hz; swapped or copied channels therefore differ. The peak is at most 0.4 +
    // 0.1 = 0.5, which no integer format clips.
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s.samples[i * channels + c] =
                0.4f * static_cast<float>(std::sin(2.0 * kPi * (220.0 + 110.0 * c) * i / rate)) + noise(random);
    return s;
}

// Result of one run through Quenlith or Shell. `exitCode` is -1 until a run has filled it in, and
// `out` stays empty after Shell, which does not capture standard output.
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

// Makes one word of any text for a POSIX shell: nothing is expanded or split between single
// quotes. The one character that needs care is the single quote itself, which ends the quoting, is
// added escaped, and starts it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char ch : text) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// Runs the command-line host with `args` in folder `dir`; `environment`
// ("NAME=value ...") is set for it.
RunResult Quenlith(const TempFolder& dir, const std::vector<std::string>& args, const std::string& environment = "") {
    // `environment` goes in unquoted, directly before the program, so it can hold several
    // assignments or a whole prefix such as `env -u HOME`. The caller therefore has to quote the
    // values in it, as the preset tests do with Quote.
    std::string command = "cd " + Quote(dir.Path().string()) + " && " + environment + " " + Quote(QUENLITH_CLI);
    for (const std::string& a : args) command += " " + Quote(a);
    // Both capture files lie in the test's own folder, so during the run the program shares the
    // folder with them. They are read and removed before returning, because Listing also reports
    // names that start with a dot and would count them as leftovers.
    const fs::path out = dir.Path() / ".stdout", err = dir.Path() / ".stderr";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(command.c_str());
    RunResult r;
    // A program ended by a signal gives 128 plus the signal's number, as a shell reports it: 139
    // for signal 11. A crash thus cannot be taken for the exit codes 0, 1 or 2 that the tests
    // expect.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadWholeFile(out);
    r.err = ReadWholeFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// Runs a shell command in folder `dir`, with $Q the command-line host; its
// standard error is captured.
RunResult Shell(const TempFolder& dir, const std::string& command) {
    // The braces send the standard error of the whole command list to one file, not just that of
    // its last command. Standard output is left to the command, which has to redirect it itself.
    // The exit code is that of the last command: for `$Q ... | cat > got.wav` it is cat's, so
    // tests that pipe the output also compare the bytes that arrive.
    const fs::path err = dir.Path() / ".stderr";
    const std::string full = "cd " + Quote(dir.Path().string()) + " && Q=" + Quote(QUENLITH_CLI) + " && { " + command +
                             " ; } 2>" + Quote(err.string());
    const int status = std::system(full.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = ReadWholeFile(err);
    fs::remove(err);
    return r;
}

// Whether process `pid` has a file open for writing in `dir` (a temporary
// file shows as "DIR/#INODE (deleted)" or ".NAME.part-XXXXXX").
bool WritingInto(pid_t pid, const fs::path& dir) {
    std::error_code ec;
    // The closing slash keeps a sibling folder from matching: /tmp/ab/x does not start with
    // /tmp/a/.
    const std::string prefix = dir.string() + "/";
    // With the error code passed in, a process that has already ended gives an empty range instead
    // of an exception, and the function returns false.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
        const std::string fd = entry.path().filename().string();
        const fs::path link = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, ec);
        // A descriptor can be closed between listing it and reading its link, so a failed read
        // just skips the entry. `rfind(prefix, 0)` looks at position 0 only, which makes it a test
        // for the start of the string.
        if (ec || link.string().rfind(prefix, 0) != 0) continue;
        const std::string info = ReadWholeFile(entry.path());
        const auto flags = info.find("flags:");
        // The kernel prints the open flags in octal, and their two lowest bits are the access
        // mode: 0 for reading, 1 for writing, 2 for both. Flags of 0100000 give 0, as for an input
        // file, while 0100002 gives 2 and counts as writing. The 6 skips the text "flags:", and
        // stoul skips the blank after it.
        if (flags != std::string::npos && (std::stoul(info.substr(flags + 6), nullptr, 8) & 3) != 0) return true;
    }
    return false;
}

// The files in a folder, for "nothing was left behind" checks.
std::vector<std::string> Listing(const fs::path& dir) {
    // The order of a directory iterator is unspecified, so the names are sorted to be comparable
    // with a literal list. Subfolders appear by name, but their contents do not: tests that care
    // about those list the subfolder separately.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a run's standard error is a usage error as the tool gives one: one
// or two lines, the last pointing to --help.
bool IsUsageError(const std::string& err) {
    const std::string hint = "Try 'quenlith --help' for more information.\n";
    const auto lines = std::count(err.begin(), err.end(), '\n');
    // The size is checked first because the subtraction is unsigned: for text shorter than the
    // hint it would wrap round, and compare would throw. The newline count includes the hint, so 2
    // to 3 newlines mean one or two lines of message followed by the hint. A full help text would
    // exceed that.
    return err.size() >= hint.size() && err.compare(err.size() - hint.size(), hint.size(), hint) == 0 &&
           lines >= 2 && lines <= 3;
}

// The line of `text` that starts (after blanks) with `start`.
std::string LineWith(const std::string& text, const std::string& start) {
    // Leading blanks are skipped so that an indented table row is still found by its first word.
    // When no line matches, the result is empty, and the comparison in the calling test fails with
    // the whole text printed.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(' ') != std::string::npos &&
            line.compare(line.find_first_not_of(' '), start.size(), start) == 0)
            return line;
    return std::string();
}

// The words of a line, one blank between each.
std::string Words(const std::string& line) {
    // Reading word by word drops the padding between columns, so the tests of --list-presets pin
    // the contents of a row but not the column widths.
    std::istringstream in(line);
    std::string words;
    for (std::string word; in >> word;) words += (words.empty() ? "" : " ") + word;
    return words;
}

// FNV-1a of the bytes of the samples as libsndfile reads them as floats.
uint64_t SampleChecksum(const Sound& sound) {
    uint64_t h = 1469598103934665603ull;
    // The hash runs over the floats as they lie in memory, so a single changed bit in any sample
    // gives a different value. No tolerance is involved, unlike in the tests that measure
    // frequencies.
    const auto* bytes = reinterpret_cast<const unsigned char*>(sound.samples.data());
    for (std::size_t i = 0; i < sound.samples.size() * sizeof(float); ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

bool HaveCommand(const TempFolder& dir, const std::string& name);

// The power of a stretch of mono signal at frequency f (Hann window,
// Goertzel).
double PowerAt(const std::vector<float>& x, std::size_t from, std::size_t count, int rate, double f) {
    // The recurrence below needs one multiplication by this coefficient per sample and evaluates
    // the spectrum at a single frequency, which need not fall on a bin of an FFT. That lets the
    // callers scan in steps as fine as they like. `from + count` must not exceed the size of `x`,
    // since the access is unchecked.
    const double coefficient = 2.0 * std::cos(2.0 * kPi * f / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The window is 0 at both ends and 1 in the middle, which keeps energy from leaking far
        // from a peak when the stretch does not hold whole periods. `count` must be at least 2,
        // because `count - 1` is a divisor.
        const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (count - 1));
        const double s = x[from + i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The squared magnitude follows from the last two states alone, without the phase. It is not
    // scaled by `count`, so values can be compared only between calls on stretches of the same
    // length.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The strongest frequency of a stretch of mono signal, found by a scan of
// the Hann-windowed spectrum and refined around the peak.
double DominantFrequency(const std::vector<float>& x, std::size_t from, std::size_t count, int rate) {
    auto power = [&](double f) { return PowerAt(x, from, count, rate, f); };
    // Starting below zero lets the first frequency win even on silence, where the power is 0; the
    // result is then 100. The scan covers 100 to 1200 Hz, which holds the 220 to 880 Hz that a 440
    // Hz sine can reach within an octave either way.
    double best = 0, bestPower = -1;
    // A peak lies within 1 Hz of a step of 2 Hz, inside the window's main
    // lobe (2 bins either side) for stretches of up to 2 s.
    for (double f = 100; f <= 1200; f += 2.0)
        if (const double p = power(f); p > bestPower) bestPower = p, best = f;
    // The first pass searches 4 Hz either side in steps of 0.1 Hz, the second 0.2 Hz either side
    // in steps of 0.005 Hz. At 440 Hz a final step is about 0.02 cents, far below the 0.5 cents
    // that the pitch test allows.
    for (double step : {0.1, 0.005}) {
        // `best` changes inside the loop, so the centre is copied first. Otherwise the upper end
        // of the search would move along with each better match.
        const double centre = best;
        for (double f = centre - 40 * step; f <= centre + 40 * step; f += step)
            if (const double p = power(f); p > bestPower) bestPower = p, best = f;
    }
    return best;
}

// The power-weighted mean frequency of a stretch of mono signal between
// `low` and `high` Hz (Hann window, 1 Hz steps): where a formant lies,
// whichever harmonic happens to be the strongest near it.
double SpectralCentroid(const std::vector<float>& x, std::size_t from, std::size_t count, int rate, double low,
                        double high) {
    // Each frequency counts in proportion to its power: equal powers at 500 and 700 Hz alone would
    // give 600. On silence both sums are 0 and the result is not a number, which fails the
    // EXPECT_NEAR it is passed to.
    double sum = 0, weighted = 0;
    for (double f = low; f <= high; f += 1.0) {
        const double power = PowerAt(x, from, count, rate, f);
        sum += power;
        weighted += f * power;
    }
    return weighted / sum;
}

bool HaveCommand(const TempFolder& dir, const std::string& name) {
    // `command -v` is answered by the shell and succeeds only when the name can be run, so a test
    // can leave out a check that needs an optional tool instead of failing.
    return Shell(dir, "command -v " + name + " >/dev/null").exitCode == 0;
}

// The factor a note of the tool gives as applied for `what` ("pitch",
// "timbre"), 0 when it printed none.
double AppliedInNote(const std::string& err, const std::string& what) {
    // The search for the applied factor starts at the marker, so in a text with notes on both
    // pitch and timbre it does not pick up a number that stands before the one asked for.
    const std::string marker = "the " + what + " x";
    const auto at = err.find(marker);
    if (at == std::string::npos) return 0;
    const auto applied = err.find("is applied as x", at);
    if (applied == std::string::npos) return 0;
    // The 15 is the length of "is applied as x", so the conversion starts at the number and stops
    // at the first character that does not belong to it. A return of 0 can stand for "no note"
    // because valid factors lie between 0.5 and 2.
    return std::strtod(err.c_str() + applied + 15, nullptr);
}

}  // namespace

TEST(QuenlithCli, NeutralSettingsGiveBackTheInputExactlyAligned) {
    // With pitch and timbre off the engines only delay the signal, and the
    // pre-roll hides that delay: the output is the input, sample for sample.
    struct Case {
        std::vector<std::string> extra;
        std::size_t frames;
    };
    const Case cases[] = {
        {{}, 30000},                  // the default block length
        {{"--block", "333"}, 20000},  // a block length that divides nothing
        {{"--block", "4096"}, 4096},  // input shorter than the latency
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.frames << " frames");
        // A new folder for each case keeps an output of the previous case from being read in place
        // of one that was not written.
        TempFolder dir;
        const Sound in = Mixture(2, tc.frames, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        WriteSound(dir.FilePath("in.wav"), in);
        std::vector<std::string> args = {"--no-pitch", "--no-timbre", "--quiet"};
        args.insert(args.end(), tc.extra.begin(), tc.extra.end());
        args.insert(args.end(), {"in.wav", "out.wav"});
        const RunResult r = Quenlith(dir, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");  // --quiet
        const Sound out = ReadSound(dir.FilePath("out.wav"));
        EXPECT_EQ(out.format, in.format);
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.rate, 44100);
        // This has to be an ASSERT: the loop below indexes the output by the size of the input and
        // would run past the end of a shorter one.
        ASSERT_EQ(out.Frames(), in.Frames());
        float worst = 0;
        for (std::size_t i = 0; i < in.samples.size(); ++i)
            worst = std::max(worst, std::fabs(out.samples[i] - in.samples[i]));
        // The limit is 100 dB below full scale, enough for rounding inside the engines but not for
        // a misplaced sample. One frame of delay would show at once, since the 220 Hz sine alone
        // changes by up to 0.4 * 2 * pi * 220 / 44100, about 0.0125, per frame.
        EXPECT_LT(worst, 1e-5f);
    }
}

TEST(QuenlithCli, PitchUnitsComeOutAtTheFrequencyTheEngineApplies) {
    // A sine of known frequency through every pitch unit, on both paths
    // (down: period splicing; up: the vocoder), measured on the output's
    // spectrum. The output lies where the tool says the engine puts it:
    // at the factor asked for, or at the one its note names, which is
    // within the engine's step of it.
    struct Case {
        std::vector<std::string> setting;
        double cents;  // the shift asked for
        int rate;
    };
    // `cents` restates each setting in one unit. The slider scale has two slopes: above zero a
    // step is 0.01, so --pitch 50 is x1.5, while below zero it is 0.005, so --pitch -50 is x0.75,
    // about -498 cents. The percent and ratio rows take the logarithm of the factor directly.
    const Case cases[] = {
        {{"--semitones", "-12"}, -1200, 44100},
        {{"--semitones", "-7"}, -700, 44100},
        {{"-p", "-3"}, -300, 44100},
        {{"-p", "-0.5"}, -50, 44100},
        {{"--cents", "-1"}, -1, 44100},
        {{"--semitones", "0.5"}, 50, 44100},
        {{"-p", "3"}, 300, 44100},
        {{"--semitones", "7"}, 700, 44100},
        {{"--semitones", "9.5"}, 950, 44100},
        {{"--semitones", "12"}, 1200, 44100},
        {{"--ratio", "1.5"}, 1200 * std::log2(1.5), 44100},
        {{"--pitch-percent", "80"}, 1200 * std::log2(0.8), 44100},
        {{"--pitch-percent", "118.92"}, 1200 * std::log2(1.1892), 44100},
        {{"--pitch", "50"}, 1200 * std::log2(1.5), 44100},
        {{"--pitch", "-50"}, 1200 * std::log2(0.75), 44100},
        {{"-p", "-5"}, -500, 48000},
        {{"-p", "5"}, 500, 48000},
        {{"-p", "-12"}, -1200, 22050},
        {{"-p", "4"}, 400, 22050},
    };
    TempFolder dir;
    const double input = 440.0;
    // Remembers which sample rates already have their input file. A missing key reads as false, so
    // each rate's sine is written once and shared by the later cases at that rate.
    std::map<int, bool> written;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.setting[0] + " " + tc.setting[1] + " at " + std::to_string(tc.rate));
        const std::string in = "sine" + std::to_string(tc.rate) + ".wav";
        if (!written[tc.rate]) WriteSound(dir.FilePath(in), Sine(input, 1.5, tc.rate));
        written[tc.rate] = true;
        std::vector<std::string> args = tc.setting;
        args.insert(args.end(), {"--no-timbre", in, "shifted.wav"});
        const RunResult r = Quenlith(dir, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Sound out = ReadSound(dir.FilePath("shifted.wav"));
        ASSERT_EQ(out.Frames(), static_cast<std::size_t>(1.5 * tc.rate));
        // Measures from one third of the output over half its length, frames 22050 to 55125 of
        // 66150 at 44.1 kHz. This leaves out both ends, where the engines start and run out, and
        // the 0.75 s stays below the 2 s for which the scan in DominantFrequency is fine enough.
        const double measured = 1200 * std::log2(DominantFrequency(out.samples, out.Frames() / 3, out.Frames() / 2,
                                                                   tc.rate) / input);
        const double applied = AppliedInNote(r.err, "pitch");
        // When the tool prints a note, the output is held to the factor named there, and the
        // distance from the factor asked for is checked separately below. Without a note the
        // output has to lie at the setting itself.
        const double expected = applied > 0 ? 1200 * std::log2(applied) : tc.cents;
        const double factor = std::exp2(tc.cents / 1200);
        // The splice path cuts whole-sample lags, not whole periods, which
        // moves a sine by up to a cent or so besides its block's rounding.
        EXPECT_NEAR(measured, expected, factor > 1 ? 0.5 : 1.5) << r.err;
        // Within a step of the engine's lengths: on the vocoder path its
        // hop (b/4 over the factor) steps by 4 samples (b = 2048 samples,
        // 1024 up to 22.05 kHz); on the splice path the factor times its
        // block of 30 ms is cut to whole samples.
        const double hop = (tc.rate > 22050 ? 2048 : 1024) / 4.0 / factor;
        // The integer division is part of the calculation: 30 * 44100 / 4000 is cut to 330, which
        // makes a block of 1320 samples. At -12 semitones 660 of them are kept, and one sample
        // less is a step of about 2.6 cents.
        const double kept = factor * 4 * (30 * tc.rate / 4000);
        // On the vocoder path, 7 semitones up at 44.1 kHz gives a hop of 512 / 1.498, about 341.7
        // samples, and 4 samples more are about 20 cents. The allowance therefore grows with the
        // factor, as the hop gets shorter.
        const double step = factor > 1 ? 1200 * std::log2((hop + 4) / hop) : 1200 * std::log2(kept / (kept - 1));
        EXPECT_LE(std::fabs(expected - tc.cents), step) << r.err;
        // A note also has to say on which side of the setting the applied factor lies, and the
        // word is checked against the sign of the difference computed here.
        if (applied > 0) {
            EXPECT_NE(r.err.find(" cents " + std::string(expected > tc.cents ? "high" : "low")), std::string::npos)
                << r.err;
        }
    }
}

TEST(QuenlithCli, KeepFormantsHoldsTheResonanceWhileThePitchMoves) {
    // Harmonics of 100 Hz shaped by one resonance at 600 Hz; the spectral
    // centroid around it marks where the formant lies. A fifth up or down
    // moves the harmonics; the formant moves along (900 or 400 Hz) unless it
    // is kept (600 Hz), and the timbre alone moves it without the pitch.
    Sound vowel;
    vowel.samples.resize(2 * 44100);
    for (std::size_t i = 0; i < vowel.samples.size(); ++i) {
        double x = 0;
        for (int h = 1; h * 100 < 8000; ++h) {
            // `detune` is the distance from the resonance in units of 100 Hz, so the amplitudes
            // are 1 at 600 Hz, 1/2 at 500 and 700 Hz, and 1/5 at 400 and 800 Hz. The peak falls
            // exactly on the sixth harmonic.
            const double f = 100.0 * h, detune = (f - 600.0) / 100.0;
            // The phase grows with the square of the harmonic's number, which keeps the harmonics
            // from peaking together once per period as they would with equal phases.
            x += std::sin(2.0 * kPi * f * i / 44100 + 0.3 * h * h) / (1.0 + detune * detune);
        }
        // The amplitudes add up to less than 3.2, so a scale of 0.1 keeps the sum below 0.32
        // however the phases meet.
        vowel.samples[i] = static_cast<float>(0.1 * x);
    }
    // 7.02 semitones are a factor of 1.5 almost exactly, hence 600 * 1.5 = 900 Hz and 600 / 1.5 =
    // 400 Hz. Both directions are needed because pitch changes down and up take different paths in
    // the engine.
    const struct {
        std::vector<std::string> setting;
        double formant;  // Hz
    } cases[] = {
        {{"-p", "7.02", "--no-timbre"}, 900},
        {{"-p", "7.02", "--keep-formants"}, 600},
        {{"-p", "-7.02", "--no-timbre"}, 400},
        {{"-p", "-7.02", "--keep-formants", "--precise-timbre"}, 600},
        {{"--no-pitch", "-t", "7.02", "--precise-timbre", "--adv", "100"}, 900},
    };
    TempFolder dir;
    WriteSound(dir.Path() / "vowel.wav", vowel);
    for (const auto& c : cases) {
        std::vector<std::string> args = c.setting;
        args.insert(args.end(), {"-q", "vowel.wav", "out.wav"});
        const RunResult r = Quenlith(dir, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Sound out = ReadSound(dir.Path() / "out.wav");
        ASSERT_EQ(out.Frames(), vowel.Frames());
        // Measures the middle second of the two. The targets of 400, 600 and 900 Hz lie at least
        // 200 Hz apart, so a tolerance of 60 Hz cannot confuse a kept formant with a moved one.
        // `args[3]` exists in each case because "-q" and the file names follow the settings.
        EXPECT_NEAR(SpectralCentroid(out.samples, 22050, 44100, 44100, 300, 1500), c.formant, 60.0) << args[0] << " " << args[1] << " " << args[2] << " " << args[3];
    }
    // The module's interface has neither setting.
    const RunResult r = Quenlith(dir, {"--module", QUENLITH_MODULE, "--keep-formants", "vowel.wav", "m.wav"});
    // The option is refused as a wrong command line, exit code 2, rather than ignored with a
    // result that lacks the effect.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(IsUsageError(r.err)) << r.err;
}

TEST(QuenlithCli, OutputFormatFollowsTheNameOrFormatAndKeepsTheShape) {
    constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    struct Case {
        const char* name;
        int channels, rate, inputFormat;
        const char* input;
        std::vector<std::string> args;  // before INPUT; the output name last
        int exitCode;
        const char* message;  // part of standard error
        int outputFormat;     // read back; 0 when nothing is written
        const char* soxType;  // soxi -t, where sox reads the format
    };
    // The rows fix how a sample format is chosen. Going by the name alone, the output keeps the
    // input's depth where it can, and float becomes 24 bits in FLAC, which has no float. An
    // explicit --format decides for itself: `flac` writes 16 bits even for float input, and `wavf`
    // writes float even for 24-bit input.
    const Case cases[] = {
        {"16-bit WAV to FLAC", 2, 44100, kWav16, "in.wav", {"out.flac"}, 0, "real time",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac"},
        {"24-bit WAV to FLAC", 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "in.wav", {"out.flac"}, 0, "",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac"},
        {"float WAV to FLAC: 24 bits", 2, 44100, kWavFloat, "in.wav", {"out.flac"}, 0, "",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac"},
        {"float WAV to AIFF: float", 1, 22050, kWavFloat, "in.wav", {"out.aiff"}, 0, "",
         SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "aifc"},
        {"24-bit FLAC to WAV", 2, 96000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "in.flac", {"OUT.WAV"}, 0, "",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav"},
        {"WAV to CAF", 3, 8000, kWav16, "in.wav", {"out.caf"}, 0, "", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "caf"},
        {"WAV to Vorbis", 2, 44100, kWav16, "in.wav", {"out.ogg"}, 0, "", SF_FORMAT_OGG | SF_FORMAT_VORBIS,
         "vorbis"},
        {"WAV to Opus", 2, 48000, kWav16, "in.wav", {"out.opus"}, 0, "", SF_FORMAT_OGG | SF_FORMAT_OPUS, nullptr},
        {"WAV to MP3", 2, 44100, kWav16, "in.wav", {"out.mp3"}, 0, "",
         SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, nullptr},
        {"MP3 to WAV", 2, 44100, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "in.mp3", {"out.wav"}, 0, "", kWav16,
         "wav"},
        {"no extension: the input's", 8, 8000, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "in.aiff", {"out"}, 0, "",
         SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "aiff"},
        {"--format over a name without extension", 2, 96000, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "in.wav",
         {"--format", "wavf", "out"}, 0, "", kWavFloat, "wav"},
        {"--format agreeing with the name", 2, 44100, kWavFloat, "in.wav", {"--format", "flac", "out.flac"}, 0, "",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac"},
        {"--format over an unknown extension", 1, 44100, kWav16, "in.wav", {"--format", "wav24", "out.take"}, 0, "",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav"},
        {"--format against the name", 1, 44100, kWav16, "in.wav", {"--format", "flac", "out.wav"}, 2,
         "--format flac writes FLAC, but out.wav names WAV", 0, nullptr},
        {"an extension nothing writes", 1, 44100, kWav16, "in.wav", {"out.xyz"}, 2,
         "cannot tell the format of out.xyz from .xyz; name it .wav .flac", 0, nullptr},
        {"a rate the codec does not take", 1, 44100, kWav16, "in.wav", {"out.opus"}, 1, "Opus only supports", 0,
         nullptr},
        {"more channels than MP3 has", 3, 44100, kWav16, "in.wav", {"out.mp3"}, 1, "cannot write", 0, nullptr},
        {"--bitrate for a lossless format", 1, 44100, kWav16, "in.wav", {"--bitrate", "128", "out.flac"}, 2,
         "--bitrate is for MP3 and Opus output; out.flac is FLAC", 0, nullptr},
        {"--quality for MP3", 1, 44100, kWav16, "in.wav", {"--quality", "5", "out.mp3"}, 2,
         "--quality is for Ogg Vorbis output; out.mp3 is MP3 (it takes --bitrate)", 0, nullptr},
        {"an MP3 bit rate that does not exist", 1, 44100, kWav16, "in.wav", {"--bitrate", "100", "out.mp3"}, 1,
         "MP3 at 44100 Hz has bit rates of 32, 40", 0, nullptr},
        {"an Opus bit rate out of range", 2, 48000, kWav16, "in.wav", {"--bitrate", "600", "out.opus"}, 1,
         "Opus takes 6 to 256 kbit/s per channel: 12 to 512 for 2 channels, not 600", 0, nullptr},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempFolder dir;
        const std::size_t frames = 12345;
        WriteSound(dir.FilePath(tc.input), Mixture(tc.channels, frames, tc.rate, tc.inputFormat));
        // The input is read back instead of keeping the generated Sound, because an MP3 input need
        // not have the number of frames that were written into it.
        const Sound in = ReadSound(dir.FilePath(tc.input));
        std::vector<std::string> args = {"--pitch", "30", "--timbre", "-20"};
        // Puts the input name before the last argument: {"--format", "flac", "out.flac"} becomes
        // --format flac in.wav out.flac. Each case therefore has to end with the output name.
        args.insert(args.end(), tc.args.begin(), tc.args.end() - 1);
        args.insert(args.end(), {tc.input, tc.args.back()});
        const RunResult r = Quenlith(dir, args);
        EXPECT_EQ(r.exitCode, tc.exitCode) << r.err;
        // An empty message is found at position 0 of any text, so rows with "" make no claim about
        // standard error.
        EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
        if (tc.exitCode == 2) {
            EXPECT_TRUE(IsUsageError(r.err)) << r.err;
        }
        const fs::path output = dir.FilePath(tc.args.back());
        if (tc.outputFormat == 0) {
            EXPECT_FALSE(fs::exists(output));
            // The folder must hold the input alone, which also rules out a temporary file under
            // another name after a refused or failed run.
            EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{tc.input});
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Sound out = ReadSound(output);
        EXPECT_EQ(out.format, tc.outputFormat) << std::hex << out.format;
        EXPECT_EQ(out.channels, tc.channels);
        EXPECT_EQ(out.rate, tc.rate);
        // Lossy codecs pad to their frames; the others keep the length.
        const int codec = tc.outputFormat & SF_FORMAT_SUBMASK;
        const bool lossy = codec == SF_FORMAT_VORBIS || codec == SF_FORMAT_OPUS || codec == SF_FORMAT_MPEG_LAYER_III ||
                           (in.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III;
        if (!lossy) {
            EXPECT_EQ(out.Frames(), in.Frames());
        }
        if (tc.soxType != nullptr && HaveCommand(dir, "soxi")) {
            ASSERT_EQ(Shell(dir, "soxi -t " + Quote(tc.args.back()) + " > type.txt").exitCode, 0);
            EXPECT_EQ(ReadWholeFile(dir.FilePath("type.txt")), std::string(tc.soxType) + "\n");
            // The helper file has to go before the count of files below, which expects just the
            // input and the output.
            fs::remove(dir.FilePath("type.txt"));
        }
        EXPECT_EQ(Listing(dir.Path()).size(), 2u);  // no temporary file left
    }
}

TEST(QuenlithCli, LossyOutputTakesTheBitRateOrQualityAskedFor) {
    // Constant-rate MP3 and Opus: the file's size is the bit rate times the
    // length (within the headers and the codecs' own framing).
    TempFolder dir;
    const double seconds = 6.0;
    // One input for each codec's rate: the MP3 and Vorbis runs use 44.1 kHz, while Opus does not
    // take that rate and needs the 48 kHz file.
    WriteSound(dir.FilePath("in44.wav"),
               Mixture(2, std::size_t(seconds * 44100), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    WriteSound(dir.FilePath("in48.wav"),
               Mixture(2, std::size_t(seconds * 48000), 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    struct Case {
        std::vector<std::string> args;
        double kbps;      // 0: only compared with the next
        double tolerance; // relative
    };
    const Case cases[] = {
        {{"in44.wav", "default.mp3"}, 192, 0.03},
        {{"--bitrate", "64", "in44.wav", "low.mp3"}, 64, 0.03},
        {{"--bitrate", "320", "in44.wav", "high.mp3"}, 320, 0.03},
        {{"in48.wav", "default.opus"}, 128, 0.15},
        {{"--bitrate", "48", "in48.wav", "low.opus"}, 48, 0.15},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.args.back());
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), tc.args.begin(), tc.args.end());
        const RunResult r = Quenlith(dir, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Bytes times 8 over seconds and 1000: 192 kbit/s for 6 s are 144000 bytes. Opus gets a
        // tolerance of 15 percent against 3 for MP3, because its packets vary more around the rate
        // asked for.
        const double kbps = fs::file_size(dir.FilePath(tc.args.back())) * 8 / seconds / 1000;
        EXPECT_NEAR(kbps, tc.kbps, tc.kbps * tc.tolerance);
    }
    ASSERT_EQ(Quenlith(dir, {"-q", "--quality", "1", "in44.wav", "q1.ogg"}).exitCode, 0);
    ASSERT_EQ(Quenlith(dir, {"-q", "--quality", "9", "in44.wav", "q9.ogg"}).exitCode, 0);
    // Vorbis quality sets no bit rate, so there is no size to expect. The test asks only that
    // quality 9 takes more than twice the space of quality 1 on the same input, which shows that
    // the option reaches the encoder.
    EXPECT_GT(fs::file_size(dir.FilePath("q9.ogg")), 2 * fs::file_size(dir.FilePath("q1.ogg")));
}

TEST(QuenlithCli, WorkerThreadsGiveTheSingleThreadedBits) {
    // Channel groups on worker threads are streams of their own on copies
    // of the instance; every sample must come out with the bits one
    // instance on one thread gives it (float files, so nothing is rounded
    // away). Lengths straddle the host's read size (32768 frames), equal
    // it, or stay below the engines' latency.
    struct Case {
        int channels, rate;
        std::size_t frames;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {2, 44100, 30000, {"--pitch", "40", "--timbre", "20"}},                // vocoder, default threads
        {2, 44100, 70001, {"--pitch", "-50", "--block", "333", "--threads", "2"}},  // splice path
        {3, 22050, 65536, {"--pitch", "60", "--timbre", "-30", "--threads", "2"}},  // groups of 1 and 2
        {8, 8000, 3000, {"--timbre", "50", "--block", "40000", "--threads", "3"}},  // shorter than the latency
        {2, 48000, 100000, {"--pitch", "20", "--block", "50000"}},             // blocks above the read size
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.channels << " ch, " << tc.frames << " frames");
        TempFolder dir;
        WriteSound(dir.FilePath("in.wav"), Mixture(tc.channels, tc.frames, tc.rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        // The two runs share input and settings and differ in the number of threads and the output
        // name. The first and last rows name no --threads, so they also cover the number that the
        // program picks by itself.
        std::vector<std::string> threaded = tc.options;
        threaded.insert(threaded.end(), {"--quiet", "in.wav", "threaded.wav"});
        std::vector<std::string> single = tc.options;
        single.insert(single.end(), {"--quiet", "--threads", "1", "in.wav", "single.wav"});  // the last --threads wins
        RunResult r = Quenlith(dir, threaded);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = Quenlith(dir, single);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Sound expected = ReadSound(dir.FilePath("single.wav"));
        const Sound out = ReadSound(dir.FilePath("threaded.wav"));
        EXPECT_EQ(out.Frames(), tc.frames);
        EXPECT_EQ(out.channels, tc.channels);
        EXPECT_TRUE(out.samples == expected.samples);  // bit for bit, without printing them all
    }
}

TEST(QuenlithCli, SliderValuesKeepTheirBitsOnEveryRoute) {
    // The built-in effect gets factors; the module, through --module, slider
    // values. For a value the slider has, both give the very bits the
    // module gives, pinned here (float files: nothing is rounded away).
    struct Case {
        std::vector<std::string> setting;
        int channels, rate;
        std::size_t frames;
        uint64_t checksum;
    };
    // The first two rows share a checksum because slider value 19 and ratio 1.19 are the same
    // factor. In the last row -12 semitones are x0.5, slider value -100, and 150 percent is slider
    // value 50, so the module can take both settings although neither is given as a slider value.
    const Case cases[] = {
        {{"--pitch", "19"}, 1, 44100, 30000, 0xa934dd1312e24a5bull},
        {{"--ratio", "1.19"}, 1, 44100, 30000, 0xa934dd1312e24a5bull},  // the same factor
        {{"--pitch", "-50", "--timbre", "30"}, 1, 44100, 30000, 0xf2851051eaf8d8f8ull},
        {{"--pitch", "30", "--timbre", "-20"}, 2, 48000, 30000, 0xc46d668901827f3eull},
        {{"--pitch-percent", "80", "--adv", "60"}, 2, 22050, 20000, 0x7757882c88a44210ull},
        {{"-p", "-12", "--timbre-percent", "150"}, 2, 22050, 20000, 0},  // no pin: the routes agree
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.setting[0] + " " + tc.setting[1]);
        TempFolder dir;
        WriteSound(dir.FilePath("in.wav"), Mixture(tc.channels, tc.frames, tc.rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        std::vector<std::string> builtIn = tc.setting, module = tc.setting;
        builtIn.insert(builtIn.end(), {"-q", "in.wav", "built-in.wav"});
        module.insert(module.end(), {"-q", "--module", QUENLITH_MODULE, "in.wav", "module.wav"});
        RunResult r = Quenlith(dir, builtIn);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = Quenlith(dir, module);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Sound a = ReadSound(dir.FilePath("built-in.wav")), b = ReadSound(dir.FilePath("module.wav"));
        EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        // Compares the two routes with each other, while the pin below compares them with a
        // recorded result. A change that alters both routes alike passes here and fails there.
        EXPECT_TRUE(a.samples == b.samples);
        if (tc.checksum != 0) {
            // On a mismatch the new value is printed in hexadecimal, the notation used for the
            // pins in the table.
            EXPECT_EQ(SampleChecksum(a), tc.checksum) << std::hex << SampleChecksum(a);
        }
    }
}

TEST(QuenlithCli, FilesGoIntoAFolderAndAFailureKeepsItsOldOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> written;  // in the folder `out`, besides what was there
        const char* message;
    };
    // With exit code 2 nothing is written, not even for inputs that are fine by themselves, as the
    // a.wav in front of odd.xyz shows. With exit code 1 the good inputs are still written. The
    // file more/a.wav is never created, so the clash of output names has to be found from the
    // names, before any input is opened.
    const Case cases[] = {
        {"a folder named last", {"-p", "-2", "a.wav", "b.flac", "more/c.wav", "out/"}, 0,
         {"a.wav", "b.flac", "c.wav"}, "3 of 3 files written into out/"},
        {"-o, two at a time", {"-j", "2", "-o", "out", "a.wav", "b.flac", "more/c.wav"}, 0,
         {"a.wav", "b.flac", "c.wav"}, "more/c.wav -> out/c.wav: "},
        {"one input into an existing folder", {"a.wav", "old"}, 0, {}, "a.wav -> old/a.wav"},
        {"--format names the outputs", {"--format", "flac24", "a.wav", "b.flac", "out/"}, 0, {"a.flac", "b.flac"}, ""},
        {"a bad input among good ones", {"-j", "3", "a.wav", "bad.wav", "b.flac", "out/"}, 1, {"a.wav", "b.flac"},
         "2 of 3 files written into out/; 1 failed: bad.wav"},
        {"two outputs of one name", {"a.wav", "more/a.wav", "out/"}, 2, {},
         "a.wav and more/a.wav would both be written to out/a.wav"},
        {"an output that is its input", {"a.wav", "more/c.wav", "more"}, 2, {},
         "the output more/c.wav is the input file"},
        {"an output that is another input", {"a.wav", "more/a.wav", "more/"}, 2, {},
         "the output more/a.wav would overwrite the input more/a.wav"},
        {"a name nothing writes", {"a.wav", "odd.xyz", "out/"}, 2, {}, "cannot tell the format of out/odd.xyz"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempFolder dir;
        WriteSound(dir.FilePath("a.wav"), Mixture(2, 30000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        WriteSound(dir.FilePath("b.flac"), Mixture(1, 20000, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24));
        WriteSound(dir.FilePath("odd.xyz"), Mixture(1, 2000, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        fs::create_directories(dir.FilePath("more"));
        fs::create_directories(dir.FilePath("old"));
        WriteSound(dir.FilePath("more/c.wav"), Mixture(3, 10000, 22050, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        quenlith::test::WriteWholeFile(dir.FilePath("bad.wav"), "not audio");
        // The failing input's output is there from before and stays so.
        fs::create_directories(dir.FilePath("out"));
        quenlith::test::WriteWholeFile(dir.FilePath("out/bad.wav"), "the old output");
        // Keeps the bytes of the inputs from before the run, so that the loop below can show that
        // none was changed, including in the cases where an output name falls on an input.
        std::map<std::string, std::string> inputs;
        for (const char* f : {"a.wav", "b.flac", "odd.xyz", "more/c.wav", "bad.wav"})
            inputs[f] = ReadWholeFile(dir.FilePath(f));

        const RunResult r = Quenlith(dir, tc.args);
        EXPECT_EQ(r.exitCode, tc.exitCode) << r.err;
        EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
        std::vector<std::string> expected = tc.written;
        // out/bad.wav was put there beforehand, so it belongs in each case's listing, whether or
        // not bad.wav was among the inputs.
        expected.push_back("bad.wav");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listing(dir.FilePath("out")), expected);
        EXPECT_EQ(ReadWholeFile(dir.FilePath("out/bad.wav")), "the old output");
        for (const auto& [name, bytes] : inputs) EXPECT_TRUE(ReadWholeFile(dir.FilePath(name)) == bytes) << name;
        // Every output: its input's shape; the format its name or --format says.
        for (const std::string& name : tc.written) {
            SCOPED_TRACE(name);
            // Finds the input an output came from: c.wav was read from the folder more, a.flac was
            // made from a.wav, and the others keep their names.
            const std::string input = name == "c.wav" ? "more/c.wav" : name == "a.flac" ? "a.wav" : name;
            const Sound in = ReadSound(dir.FilePath(input)), out = ReadSound(dir.FilePath("out") / name);
            EXPECT_EQ(out.channels, in.channels);
            EXPECT_EQ(out.rate, in.rate);
            EXPECT_EQ(out.Frames(), in.Frames());
            if (name == "a.flac") {
                EXPECT_EQ(out.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
            } else {
                EXPECT_EQ(out.format, in.format);
            }
        }
        // This case writes into `old`, which the checks of `out` above do not cover, so its result
        // is checked here. The name is wrapped in a std::string to compare text rather than
        // pointers.
        if (std::string(tc.name) == "one input into an existing folder") {
            EXPECT_EQ(ReadSound(dir.FilePath("old/a.wav")).Frames(), 30000u);
        }
    }
}

TEST(QuenlithCli, ErrorsExitNonZeroAndLeaveNoOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;         // 1: the run failed; 2: the command line is wrong
        const char* message;  // part of the error text
    };
    // Slider steps are 0.01 above zero and 0.005 below. So 3 semitones, 2^(3/12) = 1.18921, fall
    // between 18 (x1.18) and 19 (x1.19), and -1 semitone, 0.943874, falls between -12 (x0.94) and
    // -11 (x0.945). Such a factor can be processed by the built-in effect but not stored in a
    // preset or passed to a module.
    const Case cases[] = {
        {"missing input", {"nothere.wav", "out.wav"}, 1, "does not exist"},
        {"input that is not audio", {"text.wav", "out.wav"}, 1, "cannot read text.wav: Format not recognised"},
        {"input link to nothing", {"dangling.wav", "out.wav"}, 1, "does not exist"},
        {"input is a folder", {"sub", "out.wav"}, 1, "folder"},
        {"nine channels", {"nine.wav", "out.wav"}, 1, "9 channels"},
        {"sample rate too low", {"slow.wav", "out.wav"}, 1, "sample rate"},
        {"output is the input", {"in.wav", "in.wav"}, 2, "is the input"},
        {"output is the input by another path", {"in.wav", "sub/../in.wav"}, 2, "is the input"},
        {"output is the input by a hard link", {"in.wav", "hard.wav"}, 2, "is the input"},
        {"output folder missing", {"in.wav", "nowhere/out.wav"}, 1, "cannot create nowhere/out.wav: No such file"},
        {"output on a full disk", {"in.wav", "/dev/full"}, 1, "No space left on device"},
        {"preset on a full disk",
         {"--save-preset", "/dev/full"},
         1,
         "cannot write preset file /dev/full: No space left"},
        {"preset folder missing", {"--save-preset", "nowhere/p.ini"}, 1, "p.ini: No such file or directory"},
        {"preset over a folder", {"--save-preset", "sub"}, 1, "cannot write preset file sub"},
        {"pitch above range",
         {"--pitch", "101", "in.wav", "out.wav"},
         2,
         "--pitch takes a whole number from -100 to 100, not '101'"},
        {"timbre below range", {"--timbre", "-101", "in.wav", "out.wav"}, 2, "-100 to 100"},
        {"pitch not a number", {"--pitch", "1x", "in.wav", "out.wav"}, 2, "whole number"},
        {"slider value between the steps",
         {"--pitch", "18.92", "in.wav", "out.wav"},
         2,
         "for steps between: --semitones"},
        {"semitones beyond an octave",
         {"-p", "12.5", "in.wav", "out.wav"},
         2,
         "-p takes a number from -12 to 12, not '12.5'"},
        {"cents beyond an octave",
         {"--cents=-1300", "in.wav", "out.wav"},
         2,
         "--cents takes a number from -1200 to 1200"},
        {"ratio above 2", {"--ratio", "2.01", "in.wav", "out.wav"}, 2, "--ratio takes a number from 0.5 to 2"},
        {"timbre ratio not a number",
         {"--timbre-ratio", "nan", "in.wav", "out.wav"},
         2,
         "--timbre-ratio takes a number"},
        {"percent below range", {"--pitch-percent", "49.9", "in.wav", "out.wav"}, 2, "50 to 200"},
        {"percent above range", {"--timbre-percent", "201", "in.wav", "out.wav"}, 2, "50 to 200"},
        {"adv above range", {"--adv", "101", "in.wav", "out.wav"}, 2, "0 to 100"},
        {"block of zero", {"--block", "0", "in.wav", "out.wav"}, 2, "--block"},
        {"no threads", {"--threads", "0", "in.wav", "out.wav"}, 2, "--threads"},
        {"no jobs", {"-j", "0", "in.wav", "sub/"}, 2, "-j takes a whole number from 1 to 256"},
        {"unknown format", {"--format", "mp9", "in.wav", "out.wav"}, 2, "unknown --format 'mp9'; the names are: wav16"},
        {"format that cannot hold the rate", {"--format", "opus", "in.wav", "out.opus"}, 1, "cannot write"},
        {"unknown option", {"--loud", "in.wav", "out.wav"}, 2, "unknown option --loud"},
        {"misspelt option", {"--semitone", "3", "in.wav", "out.wav"}, 2, "did you mean --semitones?"},
        {"unknown short option", {"-x", "in.wav", "out.wav"}, 2, "unknown option -x"},
        {"a switch with a value", {"--quiet=yes", "in.wav", "out.wav"}, 2, "--quiet takes no value"},
        {"missing value", {"in.wav", "out.wav", "--pitch"}, 2, "--pitch needs a value"},
        {"one file only", {"in.wav"}, 2, "expected INPUT and OUTPUT"},
        {"several inputs without a folder", {"in.wav", "in.wav", "out.wav"}, 2, "several inputs go into a folder"},
        {"standard input into a folder", {"-", "sub/"}, 2, "standard input has no name"},
        {"missing preset", {"--preset", "none.ini", "in.wav", "out.wav"}, 1, "cannot read preset"},
        {"missing preset section",
         {"--preset", "p.ini", "--section", "Other", "in.wav", "out.wav"},
         1,
         "preset file p.ini has no section [Other]; it has [Voice] [Low]"},
        {"saving a factor no slider value has",
         {"-p", "3", "--save-preset", "p2.ini"},
         2,
         "presets hold slider values: --semitones 3 is x1.18921 (+300.0 cents), between --pitch 18 (x1.18) and "
         "--pitch 19 (x1.19)"},
        {"a module with a factor no slider value has",
         {"--module", QUENLITH_MODULE, "-t", "-1", "in.wav", "out.wav"},
         2,
         "--module takes slider values: --timbre-semitones -1 is x0.943874 (-100.0 cents), between --timbre -12"},
        {"module not found", {"--module", "/nonexistent/libq.so", "in.wav", "out.wav"}, 1, "cannot load"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempFolder dir;
        const Sound in = Sine(300, 0.5);
        WriteSound(dir.FilePath("in.wav"), in);
        fs::create_directory(dir.FilePath("sub"));
        // A second name for the same file: the paths differ, so the program has to compare the
        // files themselves to see that writing hard.wav would destroy the input.
        fs::create_hard_link(dir.FilePath("in.wav"), dir.FilePath("hard.wav"));
        quenlith::test::WriteWholeFile(dir.FilePath("text.wav"), "this is not audio\n");
        // The CRLF line ends and the blanks inside "[ Low ]" are deliberate. The message expected
        // for a missing section lists the names as [Voice] [Low], so both have to be stripped on
        // reading.
        quenlith::test::WriteWholeFile(dir.FilePath("p.ini"), "[Voice]\r\nPitch=10\r\n[ Low ]\r\nPitch=-10\r\n");
        WriteSound(dir.FilePath("nine.wav"), Mixture(9, 1000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        WriteSound(dir.FilePath("slow.wav"), Sine(100, 0.5, 4000));
        // The target does not exist, so the link shows up in a folder listing but cannot be
        // opened.
        fs::create_symlink("gone.wav", dir.FilePath("dangling.wav"));
        const std::string inputBytes = ReadWholeFile(dir.FilePath("in.wav"));
        // Taken after the last fixture is in place, so that a difference later comes from the run
        // alone.
        const std::vector<std::string> before = Listing(dir.Path());

        const RunResult r = Quenlith(dir, tc.args);
        EXPECT_EQ(r.exitCode, tc.exitCode) << r.err;
        EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
        if (tc.exitCode == 2) {
            EXPECT_TRUE(IsUsageError(r.err)) << r.err;  // one or two lines, no help text
        }
        EXPECT_EQ(Listing(dir.Path()), before);  // no output, no temporary file
        // Listing does not look into subfolders, so `sub`, which some cases name as input or
        // output, is checked by itself.
        EXPECT_TRUE(fs::is_empty(dir.FilePath("sub")));
        EXPECT_EQ(ReadWholeFile(dir.FilePath("in.wav")), inputBytes);
    }
}

TEST(QuenlithCli, ATerminalOnStandardOutputIsAWrongCommandLine) {
    TempFolder dir;
    if (!HaveCommand(dir, "script")) GTEST_SKIP() << "no script(1) to give the program a terminal";
    WriteSound(dir.FilePath("in.wav"), Sine(300, 0.2));
    // script runs the command on a terminal of its own, and -e passes on the command's exit code.
    // The program's standard error goes to that terminal too, so the message ends up in said.txt
    // and not in the `err` of the result.
    const RunResult r = Shell(dir, "script -qec \"$Q in.wav -\" /dev/null > said.txt");
    EXPECT_EQ(r.exitCode, 2);
    const std::string said = ReadWholeFile(dir.FilePath("said.txt"));
    EXPECT_NE(said.find("standard output is a terminal"), std::string::npos) << said;
    EXPECT_NE(said.find("Try 'quenlith --help'"), std::string::npos) << said;
    EXPECT_EQ(said.find("RIFF"), std::string::npos);  // no audio on the terminal
}

TEST(QuenlithCli, PresetsRoundTripThroughTheModule) {
    TempFolder dir;
    WriteSound(dir.FilePath("in.wav"), Mixture(1, 20000, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    // Saved without processing anything.
    RunResult r = Quenlith(dir, {"--pitch", "-37", "--timbre", "12", "--adv", "60", "--no-pitch", "--save-preset",
                                 "voice.ini", "--section", "Low"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The preset is the only new file: with --save-preset and no input named, nothing is
    // processed.
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.wav", "voice.ini"}));
    const std::string text = ReadWholeFile(dir.FilePath("voice.ini"));
    // The slider value and the switch are stored separately: --no-pitch gives PitchOn=0 but keeps
    // Pitch=-37, so the value is still there when the pitch is switched on again.
    for (const char* line : {"[Low]", "Pitch=-37", "Timbre=12", "Adv=60", "PitchOn=0", "TimbreOn=1"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    // The preset processes as the same options do; options given with it win.
    r = Quenlith(dir, {"--preset", "voice.ini", "--section", "low", "in.wav", "a.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Quenlith(dir, {"--pitch", "-37", "--timbre", "12", "--adv", "60", "--no-pitch", "in.wav", "b.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The preset was saved as "Low" and loaded as "low", so equal samples also show that section
    // names match without regard to case.
    EXPECT_EQ(ReadSound(dir.FilePath("a.wav")).samples, ReadSound(dir.FilePath("b.wav")).samples);
    r = Quenlith(dir, {"--preset", "voice.ini", "--section", "Low", "--timbre", "40", "in.wav", "c.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Leaves out --pitch, which has no effect while the pitch is off. Timbre 40 is the value given
    // beside the preset, whereas Adv 60 and the switched-off pitch have to come from the preset.
    r = Quenlith(dir, {"--timbre", "40", "--adv", "60", "--no-pitch", "in.wav", "d.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.FilePath("c.wav")).samples, ReadSound(dir.FilePath("d.wav")).samples);

    // Loaded from one section and saved under another in one run; a value
    // given in musical units that a slider value has is saved as that value.
    r = Quenlith(dir, {"--preset", "voice.ini", "--section", "Low", "--semitones", "12", "--save-preset", "voice.ini",
                       "--save-section", "High"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Quenlith(dir, {"--list-presets", "voice.ini"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("voice.ini:"), std::string::npos) << r.out;
    // The pitch stays switched off as Low had it.
    EXPECT_EQ(Words(LineWith(r.out, "[Low]")), "[Low] off (-37) 12: x1.12, +196.2 cents 60") << r.out;
    // 12 semitones are x2, which is slider value 100, so the setting could be saved. Timbre 12 is
    // x1.12, and 1200 * log2(1.12) is 196.2 cents.
    EXPECT_EQ(Words(LineWith(r.out, "[High]")), "[High] off (100) 12: x1.12, +196.2 cents 60") << r.out;
}

TEST(QuenlithCli, TheDefaultPresetFileServesSectionsWithoutAFile) {
    TempFolder dir;
    WriteSound(dir.FilePath("in.wav"), Mixture(1, 20000, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    // Points the program at a folder inside the test's own, so the test neither reads nor changes
    // the presets of the user who runs it. The path is quoted because Quenlith adds the
    // environment to the command unquoted.
    const std::string config = "XDG_CONFIG_HOME=" + Quote(dir.FilePath("config").string());
    const fs::path file = dir.FilePath("config") / "quenlith" / "presets.ini";
    // The folder is made for the first save.
    RunResult r = Quenlith(dir, {"--pitch", "-40", "--timbre", "-20", "--save-section", "Deep"}, config);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadWholeFile(file).find("[Deep]"), std::string::npos);
    // Loads one section and saves under another, both from the default file: the pitch of -40
    // comes from Deep, and the timbre of 10 replaces its -20.
    r = Quenlith(dir, {"--section", "deep", "--timbre", "10", "--save-section", "Deeper"}, config);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Quenlith(dir, {"--list-presets"}, config);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(file.string() + ":"), std::string::npos) << r.out;
    // The last column is 25 although no run here gave --adv, so it is the value used when none is
    // set. A pitch of -40 is x0.8, since steps below zero are 0.005 each.
    EXPECT_EQ(Words(LineWith(r.out, "[Deep]")), "[Deep] -40: x0.8, -386.3 cents -20: x0.9, -182.4 cents 25") << r.out;
    EXPECT_EQ(Words(LineWith(r.out, "[Deeper]")), "[Deeper] -40: x0.8, -386.3 cents 10: x1.1, +165.0 cents 25")
        << r.out;

    r = Quenlith(dir, {"-q", "--section", "Deeper", "in.wav", "a.wav"}, config);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Quenlith(dir, {"-q", "--pitch", "-40", "--timbre", "10", "in.wav", "b.wav"}, config);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.FilePath("a.wav")).samples, ReadSound(dir.FilePath("b.wav")).samples);

    // Without XDG_CONFIG_HOME: ~/.config; without either, a clear error.
    fs::create_directories(dir.FilePath("home/.config/quenlith"));
    fs::copy_file(file, dir.FilePath("home/.config/quenlith/presets.ini"));
    r = Quenlith(dir, {"-q", "--section", "Deeper", "in.wav", "c.wav"},
                 "env -u XDG_CONFIG_HOME HOME=" + Quote(dir.FilePath("home").string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.FilePath("c.wav")).samples, ReadSound(dir.FilePath("b.wav")).samples);
    // `env -u` removes both variables, so the program has nowhere to look for a default file. That
    // counts as a wrong command line, exit code 2, since naming a preset file would solve it.
    r = Quenlith(dir, {"--section", "Deeper", "in.wav", "d.wav"}, "env -u XDG_CONFIG_HOME -u HOME");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no default preset file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.FilePath("d.wav")));
}

TEST(QuenlithCli, InfoHelpAndVersion) {
    TempFolder dir;
    RunResult r = Quenlith(dir, {"--info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("module:  built in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Quenlith"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tamsel Ltd (CY)"), std::string::npos) << r.out;
    r = Quenlith(dir, {"--module", QUENLITH_MODULE, "--info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("module:  ") + QUENLITH_MODULE), std::string::npos) << r.out;
    for (const char* help : {"--help", "-h"}) {
        r = Quenlith(dir, {help});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("Usage: quenlith"), std::string::npos);
        EXPECT_NE(r.out.find("\n  reads   "), std::string::npos) << r.out;  // what libsndfile reads ...
        EXPECT_NE(r.out.find("MP3"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n  writes  .wav .flac"), std::string::npos) << r.out;  // ... and what is written
    }
    for (const char* version : {"--version", "-V"}) {
        r = Quenlith(dir, {version});
        EXPECT_EQ(r.exitCode, 0);
        // `rfind` with position 0 tests whether the output begins with the text, so the version
        // that follows can change without touching the test.
        EXPECT_EQ(r.out.rfind("quenlith ", 0), 0u) << r.out;
    }
}

TEST(QuenlithCli, DemoWritesTheVoiceAndItsProcessedVersions) {
    TempFolder dir;
    const RunResult r = Quenlith(dir, {"demo", "voices"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Listed in alphabetical order to match Listing, which sorts. The comparison is exact, so a
    // further file written by the demo has to be added here.
    const std::vector<std::string> expected = {"both.wav",     "original.wav",    "pitch-down.wav",
                                               "pitch-up.wav", "timbre-down.wav", "timbre-up.wav"};
    EXPECT_EQ(Listing(dir.FilePath("voices")), expected);
    const Sound original = ReadSound(dir.FilePath("voices") / "original.wav");
    ASSERT_GT(original.Frames(), 44100u);
    for (const std::string& name : expected) {
        SCOPED_TRACE(name);
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;  // a line for each file
        const Sound s = ReadSound(dir.FilePath("voices") / name);
        EXPECT_EQ(s.Frames(), original.Frames());
        // The root mean square over all samples has to exceed 0.02, about 34 dB below full scale.
        // A silent output would otherwise pass the length check and, for the processed versions,
        // also the check for being different from the original.
        double energy = 0;
        for (float v : s.samples) energy += double(v) * v;
        EXPECT_GT(std::sqrt(energy / s.samples.size()), 0.02);  // not silent
        if (name != "original.wav") {
            EXPECT_NE(s.samples, original.samples);
        }
    }
}

TEST(QuenlithCli, InterruptLeavesNoFileBehind) {
    TempFolder dir;
    // Long enough that the run is still going when the signal comes.
    Sound in = Sine(200, 900.0, 8000);
    // 900 s at 8 kHz are 7.2 million frames, about 14 MB at 16 bits: long to process but small on
    // disk. The short --block below adds work per sample, which lengthens the run further.
    in.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    WriteSound(dir.FilePath("long.wav"), in);
    const std::vector<std::string> before = Listing(dir.Path());

    // Started with fork and execl instead of Quenlith, because the test needs the program's own
    // process number for WritingInto and kill. With std::system a shell would stand in between.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves with _exit so that it does not run the test program's exit handlers or
        // flush its buffers a second time. The codes 99 and 98 tell a failed chdir from a failed
        // execl.
        if (chdir(dir.Path().c_str()) != 0) _exit(99);
        execl(QUENLITH_CLI, QUENLITH_CLI, "--quiet", "--block", "64", "long.wav", "out.wav",
              static_cast<char*>(nullptr));
        _exit(98);
    }
    // Wait until the output is being written, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        writing = WritingInto(child, dir.Path());
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(writing);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    // The program has to catch the signal, clean up and exit by itself. Its code of 130 is 128
    // plus SIGINT's number 2, as a shell would report it; a process ended directly by the signal
    // would fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(Listing(dir.Path()), before);
}

TEST(QuenlithCli, WritesThroughLinksIntoDevicesFifosAndPipes) {
    TempFolder dir;
    WriteSound(dir.FilePath("in.wav"), Mixture(2, 20000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ(Shell(dir, "$Q --pitch 20 --quiet in.wav ref.wav").exitCode, 0);
    // The reference comes from a plain run with the same options, so the cases below differ from
    // it only in how the data gets in and out.
    const std::string reference = ReadWholeFile(dir.FilePath("ref.wav"));
    fs::create_directory(dir.FilePath("real"));
    quenlith::test::WriteWholeFile(dir.FilePath("real/old.wav"), "old");
    fs::create_symlink("real/old.wav", dir.FilePath("link.wav"));
    ASSERT_EQ(mkfifo(dir.FilePath("fifo.wav").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* command;
        const char* result;  // where the written file ends up
    };
    // In the FIFO case the reader starts first and in the background, because opening a FIFO for
    // writing blocks until somebody reads. The `wait` then lets cat finish before the result is
    // compared.
    const Case cases[] = {
        {"through a link", "$Q --pitch 20 --quiet in.wav link.wav", "real/old.wav"},
        {"into a FIFO", "cat fifo.wav > got.wav & $Q --pitch 20 --quiet in.wav fifo.wav; wait", "got.wav"},
        {"standard output, a pipe", "$Q --pitch 20 --quiet - - < in.wav | cat > got.wav", "got.wav"},
        {"standard output, a file", "$Q --pitch 20 --quiet - - < in.wav > got.wav", "got.wav"},
        {"/dev/stdout, a pipe", "$Q --pitch 20 --quiet in.wav /dev/stdout | cat > got.wav", "got.wav"},
        {"standard input, a pipe", "cat in.wav | $Q --pitch 20 --quiet - got.wav", "got.wav"},
        {"pipes on both sides", "cat in.wav | $Q --pitch 20 --quiet - - | cat > got.wav", "got.wav"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Clears the previous case's result, so that a command which writes nothing cannot pass
        // with an old file. Where there is none yet, the call does nothing.
        fs::remove(dir.FilePath("got.wav"));
        const RunResult r = Shell(dir, tc.command);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The same bytes as a file written directly: a pipe gets the
        // finished file, its header complete.
        EXPECT_TRUE(ReadWholeFile(dir.FilePath(tc.result)) == reference);
    }
    // The link and the FIFO must still be what they were: an output put in place by renaming a
    // finished file over the name would have turned them into regular files.
    EXPECT_TRUE(fs::is_symlink(dir.FilePath("link.wav")));
    EXPECT_TRUE(fs::is_fifo(dir.FilePath("fifo.wav")));
    EXPECT_EQ(Listing(dir.Path()),
              (std::vector<std::string>{"fifo.wav", "got.wav", "in.wav", "link.wav", "real", "ref.wav"}));
    EXPECT_EQ(Listing(dir.FilePath("real")), std::vector<std::string>{"old.wav"});

    // What sox makes of the file that came through the pipe.
    if (Shell(dir, "command -v soxi >/dev/null").exitCode == 0) {
        ASSERT_EQ(Shell(dir, "soxi -s got.wav > frames.txt && soxi -c got.wav > channels.txt").exitCode, 0);
        EXPECT_EQ(ReadWholeFile(dir.FilePath("frames.txt")), "20000\n");
        EXPECT_EQ(ReadWholeFile(dir.FilePath("channels.txt")), "2\n");
    }
    // A device node stays one: our own /dev/null, where we may make one.
    if (mknod(dir.FilePath("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        // Both ways of writing are tried on the node, audio output and a preset, joined so that a
        // failure of either is seen. Creating the node usually needs root, so without that right
        // this part is passed over.
        const RunResult r = Shell(dir, "$Q --quiet in.wav null && $Q --save-preset null");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::is_character_file(dir.FilePath("null")));
    }
}

TEST(QuenlithCli, InputThatCannotBeReadFromAPipeIsAClearError) {
    TempFolder dir;
    WriteSound(dir.FilePath("in.flac"), Mixture(1, 10000, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    RunResult r = Shell(dir, "cat in.flac | $Q --quiet - out.flac");
    // The program is the last command of the pipeline, so this is its own exit code and not that
    // of cat.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot read standard input"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pipe"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.FilePath("out.flac")));
    // The same file as standard input that can seek.
    r = Shell(dir, "$Q --quiet - out.flac < in.flac");
    // The redirection hands over the opened file itself, which allows seeking, so the same FLAC
    // data that failed through the pipe can be read.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.FilePath("out.flac")).Frames(), 10000u);
}

TEST(QuenlithCli, KilledDuringOutputLeavesTheOldOrTheNewFileWhole) {
    TempFolder dir;
#ifdef O_TMPFILE
    // O_TMPFILE opens a file that has no name, which the kernel discards when its process dies.
    // Whether it works depends on the file system, so it is tried in the very folder that the runs
    // will use.
    const int probe = open(dir.Path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) GTEST_SKIP() << "no O_TMPFILE here: a killed run leaves its named temporary file";
    close(probe);
#else
    GTEST_SKIP() << "no O_TMPFILE";
#endif
    Sound in = Sine(300, 20.0, 16000);
    in.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    WriteSound(dir.FilePath("in.wav"), in);
    const std::vector<std::string> args = {"--quiet", "--pitch", "20", "in.wav", "out.wav"};
    // The length of one undisturbed run sets the range of the random delays, so that the kills
    // spread over the whole of the writing, including its last moments.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Quenlith(dir, args).exitCode, 0);
    const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start).count();
    const std::string fresh = ReadWholeFile(dir.FilePath("out.wav"));
    // The input's bytes serve as the earlier output: a complete file that differs from the
    // processed one, so a mixture of the two matches neither.
    const std::string old = ReadWholeFile(dir.FilePath("in.wav"));

    std::mt19937 random(1223);
    std::uniform_int_distribution<long> delay(0, runTime);
    // 24 runs, or more until 12 of them were killed while writing: on a
    // loaded machine more of them may finish before their kill.
    int leftovers = 0, killedWriting = 0, trial = 0;
    // `trial` is also used after the loop, which ends at 24 if at least 12 runs were killed by
    // then, and at 96 at the latest.
    for (; trial < 24 || (killedWriting < 12 && trial < 96); ++trial) {
        SCOPED_TRACE(testing::Message() << "kill " << trial);
        // Puts the old contents back for each trial, since a run that finished has replaced them
        // with the new ones.
        quenlith::test::WriteWholeFile(dir.FilePath("out.wav"), old);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(dir.Path().c_str()) != 0) _exit(99);
            execl(QUENLITH_CLI, QUENLITH_CLI, args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(),
                  args[4].c_str(), static_cast<char*>(nullptr));
            _exit(98);
        }
        // Once the output is being written, a kill at a random moment up to
        // the length of a whole run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        bool exited = false;
        // Polls without sleeping, to catch the start of the writing as early as possible. The
        // waitpid with WNOHANG notices a run that ended in the meantime and collects its status at
        // once.
        while (!WritingInto(child, dir.Path()) && std::chrono::steady_clock::now() < deadline)
            if ((exited = waitpid(child, &status, WNOHANG) == child)) break;
        // Once waitpid has collected the child, its process number may be given to another
        // process, so it must be neither signalled nor waited for again.
        if (!exited) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            kill(child, SIGKILL);
            ASSERT_EQ(waitpid(child, &status, 0), child);
        }
        // Adds 1 only when the signal ended the run. A run that finished before its kill has a
        // normal exit status and counts as a trial without a kill.
        killedWriting += WIFSIGNALED(status);

        const std::string now = ReadWholeFile(dir.FilePath("out.wav"));
        // Either whole file is right, since the kill may fall before or after the new one takes
        // the name. The bytes are compared inside EXPECT_TRUE so that a failure prints the size
        // and not the contents.
        EXPECT_TRUE(now == old || now == fresh) << "a torn output of " << now.size() << " bytes";
        for (const std::string& name : Listing(dir.Path())) {
            if (name == "in.wav" || name == "out.wav") continue;
            // Only a kill between naming the finished file and its rename.
            EXPECT_TRUE(ReadWholeFile(dir.FilePath(name)) == fresh) << "a torn temporary file " << name;
            ++leftovers;
        }
    }
    EXPECT_GE(killedWriting, 12);
    // Allows 2 leftovers for each full 24 trials: 2 for 24 to 47 of them, 4 from 48, and 8 at 96.
    // A kill rarely falls between naming the finished file and renaming it, so more would mean
    // that unfinished output has a name for longer.
    EXPECT_LE(leftovers, 2 * (trial / 24));
    ASSERT_EQ(Quenlith(dir, args).exitCode, 0);  // and the next run clears any such file
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.wav", "out.wav"}));
}
