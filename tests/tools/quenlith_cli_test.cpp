// The command-line host end to end: the built `quenlith` program, loading the
// built module, on audio files made by the tests.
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
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

using quenlith::test::ReadWholeFile;
using quenlith::test::TempFolder;
namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Sound {
    int rate = 44100;
    int channels = 1;
    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<float> samples;  // interleaved
    std::size_t Frames() const { return samples.size() / channels; }
};

void WriteSound(const fs::path& path, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = sound.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(file, sound.samples.data(), sound.Frames()), static_cast<sf_count_t>(sound.Frames()));
    sf_close(file);
}

Sound ReadSound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Sound sound;
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!file) return sound;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.format = info.format;
    sound.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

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
    std::mt19937 random(42);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s.samples[i * channels + c] =
                0.4f * static_cast<float>(std::sin(2.0 * kPi * (220.0 + 110.0 * c) * i / rate)) + noise(random);
    return s;
}

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char ch : text) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// Runs the command-line host with `args` in folder `dir`.
RunResult Quenlith(const TempFolder& dir, const std::vector<std::string>& args) {
    std::string command = "cd " + Quote(dir.Path().string()) + " && " + Quote(QUENLITH_CLI);
    for (const std::string& a : args) command += " " + Quote(a);
    const fs::path out = dir.Path() / ".stdout", err = dir.Path() / ".stderr";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(command.c_str());
    RunResult r;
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
    const std::string prefix = dir.string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
        const std::string fd = entry.path().filename().string();
        const fs::path link = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, ec);
        if (ec || link.string().rfind(prefix, 0) != 0) continue;
        const std::string info = ReadWholeFile(entry.path());
        const auto flags = info.find("flags:");
        if (flags != std::string::npos && (std::stoul(info.substr(flags + 6), nullptr, 8) & 3) != 0) return true;
    }
    return false;
}

// The files in a folder, for "nothing was left behind" checks.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The strongest frequency of a stretch of mono signal, found by a scan of
// the Hann-windowed spectrum and refined around the peak.
double DominantFrequency(const std::vector<float>& x, std::size_t from, std::size_t count, int rate) {
    auto power = [&](double f) {
        const double w = 2.0 * kPi * f / rate;
        const double coefficient = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (count - 1));
            const double s = x[from + i] * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    };
    double best = 0, bestPower = -1;
    for (double f = 100; f <= 1200; f += 4.0)
        if (const double p = power(f); p > bestPower) bestPower = p, best = f;
    for (double f = best - 4.0; f <= best + 4.0; f += 0.1)
        if (const double p = power(f); p > bestPower) bestPower = p, best = f;
    return best;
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
        ASSERT_EQ(out.Frames(), in.Frames());
        float worst = 0;
        for (std::size_t i = 0; i < in.samples.size(); ++i)
            worst = std::max(worst, std::fabs(out.samples[i] - in.samples[i]));
        EXPECT_LT(worst, 1e-5f);
    }
}

TEST(QuenlithCli, SineComesOutAtTheShiftedFrequency) {
    struct Case {
        std::vector<std::string> setting;
        double expected;  // Hz, for a 440 Hz input
    };
    const Case cases[] = {
        {{"--pitch", "50"}, 660},             // factor 1.5, the vocoder path
        {{"--pitch", "-50"}, 330},            // factor 0.75, the splice path
        {{"--pitch-percent", "120"}, 528},
        {{"--pitch-percent", "80"}, 352},
    };
    TempFolder dir;
    WriteSound(dir.FilePath("sine.wav"), Sine(440.0, 2.0));
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.setting[0] + " " + tc.setting[1]);
        std::vector<std::string> args = tc.setting;
        args.insert(args.end(), {"--no-timbre", "sine.wav", "shifted.wav"});
        const RunResult r = Quenlith(dir, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Sound out = ReadSound(dir.FilePath("shifted.wav"));
        ASSERT_EQ(out.Frames(), 88200u);
        const double f = DominantFrequency(out.samples, 30000, 32768, 44100);
        EXPECT_NEAR(f, tc.expected, tc.expected * 0.01);
    }
}

TEST(QuenlithCli, OutputKeepsLengthRateChannelsAndFormat) {
    struct Case {
        int channels, rate, format;
        std::size_t frames;
        std::vector<std::string> options;
        int expectedFormat;
    };
    const Case cases[] = {
        {3, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 12345, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {1, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 7777, {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {8, 8000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 9001, {"--block", "64"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {2, 96000, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 10000, {"--format", "wavf"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {1, 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 20000, {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 5000, {"--format", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.channels << " ch, " << tc.rate << " Hz, format 0x" << std::hex
                                        << tc.format);
        TempFolder dir;
        WriteSound(dir.FilePath("in.snd"), Mixture(tc.channels, tc.frames, tc.rate, tc.format));
        std::vector<std::string> args = {"--pitch", "30", "--timbre", "-20"};
        args.insert(args.end(), tc.options.begin(), tc.options.end());
        args.insert(args.end(), {"in.snd", "out.snd"});
        const RunResult r = Quenlith(dir, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("real time"), std::string::npos) << r.err;
        const Sound out = ReadSound(dir.FilePath("out.snd"));
        EXPECT_EQ(out.format, tc.expectedFormat);
        EXPECT_EQ(out.channels, tc.channels);
        EXPECT_EQ(out.rate, tc.rate);
        EXPECT_EQ(out.Frames(), tc.frames);
        EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.snd", "out.snd"}));
    }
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

TEST(QuenlithCli, ErrorsExitNonZeroAndLeaveNoOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;  // part of the error text
    };
    const Case cases[] = {
        {"missing input", {"nothere.wav", "out.wav"}, "does not exist"},
        {"input that is not audio", {"text.wav", "out.wav"}, "cannot read text.wav: Format not recognised"},
        {"input link to nothing", {"dangling.wav", "out.wav"}, "does not exist"},
        {"input is a folder", {"sub", "out.wav"}, "folder"},
        {"nine channels", {"nine.wav", "out.wav"}, "9 channels"},
        {"sample rate too low", {"slow.wav", "out.wav"}, "sample rate"},
        {"output is the input", {"in.wav", "in.wav"}, "is the input"},
        {"output is the input by another path", {"in.wav", "sub/../in.wav"}, "is the input"},
        {"output folder missing", {"in.wav", "nowhere/out.wav"}, "cannot create nowhere/out.wav: No such file"},
        {"output on a full disk", {"in.wav", "/dev/full"}, "No space left on device"},
        {"preset on a full disk", {"--save-preset", "/dev/full"}, "cannot write preset file /dev/full: No space left"},
        {"preset folder missing", {"--save-preset", "nowhere/p.ini"}, "p.ini: No such file or directory"},
        {"preset over a folder", {"--save-preset", "sub"}, "cannot write preset file sub"},
        {"pitch above range", {"--pitch", "101", "in.wav", "out.wav"}, "-100 to 100"},
        {"timbre below range", {"--timbre", "-101", "in.wav", "out.wav"}, "-100 to 100"},
        {"pitch not a number", {"--pitch", "1x", "in.wav", "out.wav"}, "whole number"},
        {"percent below range", {"--pitch-percent", "49.9", "in.wav", "out.wav"}, "50 to 200"},
        {"percent above range", {"--timbre-percent", "201", "in.wav", "out.wav"}, "50 to 200"},
        {"adv above range", {"--adv", "101", "in.wav", "out.wav"}, "0 to 100"},
        {"block of zero", {"--block", "0", "in.wav", "out.wav"}, "--block"},
        {"no threads", {"--threads", "0", "in.wav", "out.wav"}, "--threads"},
        {"unknown format", {"--format", "mp9", "in.wav", "out.wav"}, "unknown --format"},
        {"format that cannot hold the rate", {"--format", "opus", "in.wav", "out.wav"}, "cannot write"},
        {"unknown option", {"--loud", "in.wav", "out.wav"}, "unknown option"},
        {"missing value", {"in.wav", "out.wav", "--pitch"}, "needs a value"},
        {"one file only", {"in.wav"}, "INPUT and OUTPUT"},
        {"missing preset", {"--preset", "none.ini", "in.wav", "out.wav"}, "cannot read preset"},
        {"missing preset section", {"--preset", "p.ini", "--section", "Other", "in.wav", "out.wav"}, "no section"},
        {"module not found", {"--module", "/nonexistent/libq.so", "in.wav", "out.wav"}, "cannot load"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempFolder dir;
        const Sound in = Sine(300, 0.5);
        WriteSound(dir.FilePath("in.wav"), in);
        fs::create_directory(dir.FilePath("sub"));
        quenlith::test::WriteWholeFile(dir.FilePath("text.wav"), "this is not audio\n");
        quenlith::test::WriteWholeFile(dir.FilePath("p.ini"), "[Voice]\r\nPitch=10\r\n");
        WriteSound(dir.FilePath("nine.wav"), Mixture(9, 1000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        WriteSound(dir.FilePath("slow.wav"), Sine(100, 0.5, 4000));
        fs::create_symlink("gone.wav", dir.FilePath("dangling.wav"));
        const std::string inputBytes = ReadWholeFile(dir.FilePath("in.wav"));
        const std::vector<std::string> before = Listing(dir.Path());

        const RunResult r = Quenlith(dir, tc.args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
        EXPECT_EQ(Listing(dir.Path()), before);  // no output, no temporary file
        EXPECT_EQ(ReadWholeFile(dir.FilePath("in.wav")), inputBytes);
    }
}

TEST(QuenlithCli, PresetsRoundTripThroughTheModule) {
    TempFolder dir;
    WriteSound(dir.FilePath("in.wav"), Mixture(1, 20000, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    // Saved without processing anything.
    RunResult r = Quenlith(dir, {"--pitch", "-37", "--timbre", "12", "--adv", "60", "--no-pitch", "--save-preset",
                                 "voice.ini", "--section", "Low"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.wav", "voice.ini"}));
    const std::string text = ReadWholeFile(dir.FilePath("voice.ini"));
    for (const char* line : {"[Low]", "Pitch=-37", "Timbre=12", "Adv=60", "PitchOn=0", "TimbreOn=1"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    // The preset processes as the same options do; options given with it win.
    r = Quenlith(dir, {"--preset", "voice.ini", "--section", "low", "in.wav", "a.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Quenlith(dir, {"--pitch", "-37", "--timbre", "12", "--adv", "60", "--no-pitch", "in.wav", "b.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.FilePath("a.wav")).samples, ReadSound(dir.FilePath("b.wav")).samples);
    r = Quenlith(dir, {"--preset", "voice.ini", "--section", "Low", "--timbre", "40", "in.wav", "c.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Quenlith(dir, {"--timbre", "40", "--adv", "60", "--no-pitch", "in.wav", "d.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.FilePath("c.wav")).samples, ReadSound(dir.FilePath("d.wav")).samples);
}

TEST(QuenlithCli, InfoHelpAndVersion) {
    TempFolder dir;
    RunResult r = Quenlith(dir, {"--info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Quenlith"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tamsel Ltd (CY)"), std::string::npos) << r.out;
    r = Quenlith(dir, {"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--pitch-percent"), std::string::npos);
    r = Quenlith(dir, {"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("quenlith ", 0), 0u) << r.out;
}

TEST(QuenlithCli, DemoWritesTheVoiceAndItsProcessedVersions) {
    TempFolder dir;
    const RunResult r = Quenlith(dir, {"demo", "voices"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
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
    in.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    WriteSound(dir.FilePath("long.wav"), in);
    const std::vector<std::string> before = Listing(dir.Path());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.Path().c_str()) != 0) _exit(99);
        execl(QUENLITH_CLI, QUENLITH_CLI, "--quiet", "--block", "64", "long.wav", "out.wav", static_cast<char*>(nullptr));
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
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(Listing(dir.Path()), before);
}

TEST(QuenlithCli, WritesThroughLinksIntoDevicesFifosAndPipes) {
    TempFolder dir;
    WriteSound(dir.FilePath("in.wav"), Mixture(2, 20000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ(Shell(dir, "$Q --pitch 20 --quiet in.wav ref.wav").exitCode, 0);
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
        fs::remove(dir.FilePath("got.wav"));
        const RunResult r = Shell(dir, tc.command);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The same bytes as a file written directly: a pipe gets the
        // finished file, its header complete.
        EXPECT_TRUE(ReadWholeFile(dir.FilePath(tc.result)) == reference);
    }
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
        const RunResult r = Shell(dir, "$Q --quiet in.wav null && $Q --save-preset null");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::is_character_file(dir.FilePath("null")));
    }
}

TEST(QuenlithCli, InputThatCannotBeReadFromAPipeIsAClearError) {
    TempFolder dir;
    WriteSound(dir.FilePath("in.flac"), Mixture(1, 10000, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    RunResult r = Shell(dir, "cat in.flac | $Q --quiet - out.flac");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot read standard input"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pipe"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.FilePath("out.flac")));
    // The same file as standard input that can seek.
    r = Shell(dir, "$Q --quiet - out.flac < in.flac");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.FilePath("out.flac")).Frames(), 10000u);
}

TEST(QuenlithCli, KilledDuringOutputLeavesTheOldOrTheNewFileWhole) {
    TempFolder dir;
#ifdef O_TMPFILE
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
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Quenlith(dir, args).exitCode, 0);
    const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start).count();
    const std::string fresh = ReadWholeFile(dir.FilePath("out.wav"));
    const std::string old = ReadWholeFile(dir.FilePath("in.wav"));

    std::mt19937 random(1223);
    std::uniform_int_distribution<long> delay(0, runTime);
    // 24 runs, or more until 12 of them were killed while writing: on a
    // loaded machine more of them may finish before their kill.
    int leftovers = 0, killedWriting = 0, trial = 0;
    for (; trial < 24 || (killedWriting < 12 && trial < 96); ++trial) {
        SCOPED_TRACE(testing::Message() << "kill " << trial);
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
        while (!WritingInto(child, dir.Path()) && std::chrono::steady_clock::now() < deadline)
            if ((exited = waitpid(child, &status, WNOHANG) == child)) break;
        if (!exited) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            kill(child, SIGKILL);
            ASSERT_EQ(waitpid(child, &status, 0), child);
        }
        killedWriting += WIFSIGNALED(status);

        const std::string now = ReadWholeFile(dir.FilePath("out.wav"));
        EXPECT_TRUE(now == old || now == fresh) << "a torn output of " << now.size() << " bytes";
        for (const std::string& name : Listing(dir.Path())) {
            if (name == "in.wav" || name == "out.wav") continue;
            // Only a kill between naming the finished file and its rename.
            EXPECT_TRUE(ReadWholeFile(dir.FilePath(name)) == fresh) << "a torn temporary file " << name;
            ++leftovers;
        }
    }
    EXPECT_GE(killedWriting, 12);
    EXPECT_LE(leftovers, 2 * (trial / 24));
    ASSERT_EQ(Quenlith(dir, args).exitCode, 0);  // and the next run clears any such file
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"in.wav", "out.wav"}));
}
