// The host's sound files against libsndfile itself: integer PCM converted by
// the reader and the writer must give the very floats and bytes that
// libsndfile's own float reads and clipping float writes give.
#include "tools/sound_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"

using quenlith::host::SoundFileReader;
using quenlith::host::SoundFileWriter;
using quenlith::test::ReadWholeFile;
using quenlith::test::TempFolder;

namespace {

constexpr int kChannels = 2;

float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Every 16-bit level at both scales, the halves between them and the floats
// next to each; 24-bit levels; float bit patterns right across the range
// (NaNs, infinities, subnormals, huge values); random samples with overs.
std::vector<float> Sweep() {
    std::vector<float> v;
    auto withNeighbours = [&](float x) {
        v.push_back(x);
        v.push_back(std::nextafter(x, 2.0f));
        v.push_back(std::nextafter(x, -2.0f));
    };
    for (int level = -32768; level <= 32767; ++level)
        for (float scale : {32768.0f, 32767.0f}) {
            withNeighbours(float(level) / scale);
            withNeighbours((float(level) + 0.5f) / scale);
        }
    for (int level = -(1 << 23); level < (1 << 23); level += 257) withNeighbours((float(level) + 0.5f) / 8388608.0f);
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 65521) v.push_back(FromBits(uint32_t(bits)));
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, std::nanf(""), -std::nanf(""), 2147483520.0f / 2147483648.0f})
        v.push_back(x);
    for (uint32_t bits : {0x7f800001u, 0xffc00000u, 0x7fffffffu, 0x00000001u, 0x80000001u}) v.push_back(FromBits(bits));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> overs(-1.25f, 1.25f);
    for (int i = 0; i < 100000; ++i) v.push_back(overs(random));
    if (v.size() % kChannels) v.push_back(0.0f);
    return v;
}

// libsndfile's own way, as the host did it before: floats, clipping on.
void WriteWithLibsndfile(const std::string& path, int format, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = kChannels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t frames = sf_count_t(samples.size() / kChannels);
    EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
}

std::vector<float> ReadWithLibsndfile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file) return {};
    std::vector<float> samples(std::size_t(info.frames) * info.channels);
    EXPECT_EQ(sf_readf_float(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    return samples;
}

// A file's bytes with the time stamp of libsndfile's PEAK chunk (float
// WAV and AIFF files: id, size, version, then the seconds of the writing)
// set to zero: two files written a second apart differ there and nowhere
// else.
std::string WithoutPeakTime(std::string bytes) {
    const std::size_t at = bytes.find("PEAK");
    if (at != std::string::npos && at < 512 && at + 16 <= bytes.size()) bytes.replace(at + 12, 4, 4, '\0');
    return bytes;
}

// Pieces of uneven lengths, so that every tail of the conversion runs.
const unsigned kPieces[] = {1, 3, 4093, 2, 65536};

TEST(SoundFiles, IntegerPcmGivesLibsndfilesFloatsAndBytes) {
    struct Case {
        const char* name;
        int format;
    };
    const Case cases[] = {
        {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},    {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"wav32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},    {"wavex24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},  {"aiff32le", SF_FORMAT_AIFF | SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE},
        {"caf24", SF_FORMAT_CAF | SF_FORMAT_PCM_24},    {"w64_16", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"rf64_24", SF_FORMAT_RF64 | SF_FORMAT_PCM_24}, {"au32", SF_FORMAT_AU | SF_FORMAT_PCM_32},
        {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"wav8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},     {"wavf", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    };
    TempFolder folder;
    std::vector<float> sweep = Sweep();
    // FLAC's encoder refuses samples beyond the format's range, which
    // libsndfile's FLAC writes leave in for NaN.
    std::vector<float> finite;
    for (float x : sweep)
        if (!std::isnan(x)) finite.push_back(x);
    if (finite.size() % kChannels) finite.push_back(0.0f);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::vector<float>& samples = (tc.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? finite : sweep;
        const std::string theirs = folder.FilePath(std::string("theirs-") + tc.name).string();
        const std::string ours = folder.FilePath(std::string("ours-") + tc.name).string();
        WriteWithLibsndfile(theirs, tc.format, samples);

        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = kChannels;
        info.format = tc.format;
        SoundFileWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Create(ours, info, error)) << error;
        const std::size_t frames = samples.size() / kChannels;
        for (std::size_t done = 0, p = 0; done < frames; ++p) {
            const std::size_t n = std::min<std::size_t>(kPieces[p % std::size(kPieces)], frames - done);
            ASSERT_TRUE(writer.Write(samples.data() + done * kChannels, unsigned(n)));
            done += n;
        }
        ASSERT_TRUE(writer.Commit(error)) << error;
        EXPECT_TRUE(WithoutPeakTime(ReadWholeFile(theirs)) == WithoutPeakTime(ReadWholeFile(ours)))
            << "the written bytes differ from libsndfile's";

        const std::vector<float> expected = ReadWithLibsndfile(theirs);
        SoundFileReader reader;
        ASSERT_TRUE(reader.Open(theirs, error)) << error;
        std::vector<float> got(expected.size() + kChannels);
        std::size_t done = 0;
        for (std::size_t p = 0;; ++p) {
            const unsigned n = reader.Read(got.data() + done * kChannels, kPieces[p % std::size(kPieces)]);
            if (n == 0) break;
            done += n;
            ASSERT_LE(done * kChannels, expected.size());
        }
        EXPECT_TRUE(reader.ReadError().empty()) << reader.ReadError();
        ASSERT_EQ(done * kChannels, expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), expected.size() * sizeof(float)), 0)
            << "the floats read differ from libsndfile's";
    }
}

}  // namespace
