// Instances used on many threads at once through the exported entry points:
// eight streams of different rates, channel counts and settings run side by
// side while other threads create, load, save, copy and free instances. Each
// stream must give exactly (bit for bit) what it gives when it runs alone,
// and every preset read must see a whole file. The ThreadSanitizer build
// (make tsan) runs this test to find data races.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quenlith/quenlith_host.h"
#include "quenlith/quenlith_tree.h"
#include "settings/CSettings.h"
#include "support/temp_folder.h"

namespace {

struct StreamSpec {
    unsigned channels, rate, block;
    int pitch, timbre, adv;
};

// Both pitch paths, timbre on and off, every channel count, odd blocks.
const StreamSpec kStreams[] = {
    {1, 8000, 256, 0, 0, 25},      {2, 11025, 1000, 50, -30, 60}, {3, 22050, 313, -40, 20, 0},
    {4, 44100, 1024, 100, 0, 100}, {5, 48000, 2048, -100, 100, 40}, {6, 96000, 512, 30, 60, 10},
    {7, 32000, 4096, 70, -70, 90}, {8, 192000, 700, -20, 0, 25},
};
constexpr std::size_t kStreamCount = sizeof kStreams / sizeof kStreams[0];
constexpr double kTwoPi = 6.283185307179586;

// The host side of one stream: a few tenths of a second of a two-tone signal
// per channel, handed out block by block.
struct Source {
    const StreamSpec* spec;
    std::size_t length;
    std::size_t position = 0;

    static int Pull(void* context, ChannelBufferSet* set) {
        auto& source = *static_cast<Source*>(context);
        const std::size_t n = std::min<std::size_t>(set->length, source.length - source.position);
        for (unsigned c = 0; set->channelsBegin + c < set->channelsEnd; ++c)
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(source.position + i) / source.spec->rate;
                set->channelsBegin[c][i] = static_cast<float>(0.4 * std::sin(kTwoPi * (150.0 + 40 * c) * t) +
                                                              0.2 * std::sin(kTwoPi * 1375.0 * t));
            }
        source.position += n;
        return static_cast<int>(n);
    }
};

// Runs a whole stream on an instance loaded from its preset; the output of
// every channel, concatenated over the blocks. Empty when a call fails.
std::vector<std::vector<float>> RunStream(const StreamSpec& spec, const std::u16string& preset) {
    CSettings* settings = nullptr;
    if (Initialize(preset.c_str(), u"Stream", 0, &settings) != 1) return {};
    Source source{&spec, spec.rate / 5 + 977};
    SetStreamCallBack(&Source::Pull, &source, settings);
    QuenlithWaveFormat format{};
    format.wFormatTag = 3;
    format.nChannels = static_cast<uint16_t>(spec.channels);
    format.nSamplesPerSec = spec.rate;
    format.wBitsPerSample = 32;
    OpenStream(settings, &format);

    std::vector<std::vector<float>> buffers(spec.channels, std::vector<float>(spec.block));
    std::vector<float*> pointers(spec.channels);
    for (unsigned c = 0; c < spec.channels; ++c) pointers[c] = buffers[c].data();
    ChannelBufferSet set{};
    set.channelsBegin = pointers.data();
    set.channelsEnd = pointers.data() + pointers.size();
    set.channelsCapacityEnd = set.channelsEnd;
    set.length = spec.block;

    std::vector<std::vector<float>> output(spec.channels);
    for (int n; (n = ProcessStream(&set, settings)) > 0;)
        for (unsigned c = 0; c < spec.channels; ++c)
            output[c].insert(output[c].end(), buffers[c].begin(), buffers[c].begin() + n);
    CloseStream(settings);
    Free(settings);
    return output;
}

void SavePresetFile(const std::u16string& file, const char16_t* section, int pitch, int timbre, int adv) {
    CSettings* settings = nullptr;
    ASSERT_EQ(Initialize(nullptr, nullptr, 0, &settings), 1);
    settings->Pitch = pitch;
    settings->Timbre = timbre;
    settings->Adv = adv;
    ASSERT_EQ(SavePreset(file.c_str(), section, 0, settings), 1);
    Free(settings);
}

// One round of instance traffic that shares nothing with the streams but the
// module: counts what did not come out as it should.
int InstanceChurn(const std::u16string& shared, const std::u16string& own, int round) {
    int faults = 0;
    CSettings* loaded = nullptr;
    if (Initialize(shared.c_str(), u"Shared", 0, &loaded) != 1) return 1;
    // Every writer of the shared file writes the same values, so a reader
    // sees them whichever write it meets, unless it meets a partial file.
    if (loaded->Pitch != -12 || loaded->Timbre != 34 || loaded->Adv != 56) ++faults;
    faults += SavePreset(shared.c_str(), u"Shared", 0, loaded) != 1;

    CSettings* copy = nullptr;
    faults += CopySettings(&copy, loaded) != 1;
    if (copy == nullptr) return faults + 1;
    copy->Pitch = round % 201 - 100;
    faults += SavePreset(own.c_str(), u"Own", 0, copy) != 1;
    faults += LoadPreset(own.c_str(), u"Own", 0, loaded) != 1;
    if (loaded->Pitch != copy->Pitch || loaded->Timbre != 34) ++faults;

    enXml tree;
    faults += SavePresetXml(&tree, copy) != 1;
    CSettings* fromTree = nullptr;
    faults += InitializeXml(&tree, &fromTree) != 1;
    if (fromTree == nullptr || fromTree->Pitch != copy->Pitch || fromTree->Adv != 56) ++faults;

    PlugInInfoRecord info{};
    info.size = sizeof info;
    faults += PlugInInfo(&info) != 1;
    Free(fromTree);
    Free(copy);
    Free(loaded);
    return faults;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

TEST(ConcurrentInstances, StreamsOnEightThreadsMatchTheirRunsAlone) {
    quenlith::test::TempFolder folder;
    std::vector<std::u16string> presets;
    for (std::size_t i = 0; i < kStreamCount; ++i) {
        presets.push_back(folder.File("stream" + std::to_string(i) + ".ini"));
        SavePresetFile(presets[i], u"Stream", kStreams[i].pitch, kStreams[i].timbre, kStreams[i].adv);
    }
    const std::u16string shared = folder.File("shared.ini");
    SavePresetFile(shared, u"Shared", -12, 34, 56);

    std::atomic<bool> go{false};
    std::atomic<unsigned> streamsLeft{kStreamCount};
    std::vector<std::vector<std::vector<float>>> together(kStreamCount);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kStreamCount; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            together[i] = RunStream(kStreams[i], presets[i]);
            --streamsLeft;
        });
    constexpr int kChurnThreads = 4;
    std::atomic<int> faults{0};
    std::atomic<int> rounds{0};
    for (int t = 0; t < kChurnThreads; ++t)
        threads.emplace_back([&, t] {
            const std::u16string own = folder.File("own" + std::to_string(t) + ".ini");
            while (!go.load()) std::this_thread::yield();
            // At least a few rounds each, however fast the streams finish.
            for (int round = 0; round < 3 || streamsLeft.load() > 0; ++round) {
                faults += InstanceChurn(shared, own, round);
                ++rounds;
            }
        });
    go = true;
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(faults.load(), 0) << "over " << rounds.load() << " rounds of instance traffic";

    // The streams alone only now, so that whatever the engines set up once
    // per process was first set up by the streams running side by side.
    std::vector<std::vector<std::vector<float>>> alone(kStreamCount);
    for (std::size_t i = 0; i < kStreamCount; ++i) {
        alone[i] = RunStream(kStreams[i], presets[i]);
        ASSERT_EQ(alone[i].size(), kStreams[i].channels);
        ASSERT_EQ(alone[i][0].size(), kStreams[i].rate / 5 + 977u);
    }
    for (std::size_t i = 0; i < kStreamCount; ++i)
        for (unsigned c = 0; c < kStreams[i].channels; ++c) {
            ASSERT_EQ(together[i].size(), kStreams[i].channels) << "stream " << i;
            EXPECT_TRUE(SameBits(together[i][c], alone[i][c])) << "stream " << i << " channel " << c;
        }
}
