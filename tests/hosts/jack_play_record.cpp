// A JACK client for the jalv test: plays a sound file into a client's input
// ports and records its output ports in the same process cycles, so that the
// recording's offset from the input is exactly the path's delay. Connects
// itself, waits for the file's end plus a margin, writes 32-bit float WAV.
// Usage: jack_play_record IN.wav OUT.wav SECONDS TARGET_IN[,TARGET_IN] TARGET_OUT[,TARGET_OUT]
#include <jack/jack.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Plays a sound file to JACK ports and records other ports against the same frame counter, so
// frame t of the recording arrived in the cycle that sent frame t of the file. The main thread
// loads the file, sizes both buffers, connects the ports and then sets `armed`. From there the
// process callback copies samples and advances `position`, which the main thread polls until the
// recording is full. The buffers keep their size while the client is active, and the recording is
// read only after deactivation.
struct State {
    std::vector<jack_port_t*> out, in;
    std::vector<float> play;    // interleaved, `channels` wide
    std::vector<float> record;  // interleaved
    unsigned channels = 1;
    std::atomic<std::size_t> position{0};
    std::atomic<bool> armed{false};
};

// Runs on JACK's realtime thread, so it neither allocates nor locks and works only on buffers
// sized beforehand.
int Process(jack_nframes_t n, void* arg) {
    auto& s = *static_cast<State*>(arg);
    // JACK does not clear output buffers, so silence has to be written until the connections
    // exist. The position stays at 0 meanwhile.
    if (!s.armed.load()) {
        for (unsigned c = 0; c < s.channels; ++c)
            std::memset(jack_port_get_buffer(s.out[c], n), 0, n * sizeof(float));
        return 0;
    }
    const std::size_t at = s.position.load();
    const std::size_t total = s.record.size() / s.channels;
    for (unsigned c = 0; c < s.channels; ++c) {
        auto* o = static_cast<float*>(jack_port_get_buffer(s.out[c], n));
        const auto* i = static_cast<const float*>(jack_port_get_buffer(s.in[c], n));
        for (jack_nframes_t k = 0; k < n; ++k) {
            // A frame index; the sample index follows from it, so frame 100 of channel 1 in stereo
            // is element 201. Past the file's end silence is played while recording goes on.
            const std::size_t t = at + k;
            o[k] = t < s.play.size() / s.channels ? s.play[t * s.channels + c] : 0.0f;
            if (t < total) s.record[t * s.channels + c] = i[k];
        }
    }
    // Stored after all channels are copied, so reaching the total means the recording is complete.
    // With 1000 frames and cycles of 256, the fourth cycle fills 768 to 999 and stores 1024.
    s.position.store(at + n);
    return 0;
}

// An empty list gives no parts, and a trailing comma adds none.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    std::stringstream stream(list);
    for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s IN.wav OUT.wav SECONDS TARGET_IN[,..] TARGET_OUT[,..]\n", argv[0]);
        return 2;
    }
    const auto targetsIn = Split(argv[4]), targetsOut = Split(argv[5]);
    // libsndfile expects the format field to be zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr || static_cast<std::size_t>(info.channels) != targetsIn.size() ||
        targetsIn.size() != targetsOut.size()) {
        std::fprintf(stderr, "%s: not readable, or not one channel per target port\n", argv[1]);
        return 2;
    }
    State s;
    s.channels = static_cast<unsigned>(info.channels);
    s.play.resize(std::size_t(info.frames) * s.channels);
    sf_readf_float(file, s.play.data(), info.frames);
    sf_close(file);
    // The length alone decides when recording ends, so SECONDS has to cover the file and the
    // delay. At 48000 Hz in stereo, 1.5 seconds make 72000 frames or 144000 floats.
    s.record.assign(std::size_t(std::stod(argv[3]) * info.samplerate) * s.channels, 0.0f);

    jack_client_t* client = jack_client_open("playrec", JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    // Nothing here resamples, so differing rates would change the pitch and the measured delay.
    if (jack_get_sample_rate(client) != static_cast<jack_nframes_t>(info.samplerate)) {
        std::fprintf(stderr, "the server runs at %u Hz, the file at %d\n", jack_get_sample_rate(client), info.samplerate);
        return 1;
    }
    for (unsigned c = 0; c < s.channels; ++c) {
        const std::string n = std::to_string(c + 1);
        s.out.push_back(jack_port_register(client, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        s.in.push_back(jack_port_register(client, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    // The file starts in the first cycle after both connections exist.
    jack_set_process_callback(client, Process, &s);
    // JACK connects only ports of an active client, so activation comes before the connections and
    // `armed` holds back the file until then.
    if (jack_activate(client) != 0) return 1;
    for (unsigned c = 0; c < s.channels; ++c) {
        if (jack_connect(client, jack_port_name(s.out[c]), targetsIn[c].c_str()) != 0 ||
            jack_connect(client, targetsOut[c].c_str(), jack_port_name(s.in[c])) != 0) {
            std::fprintf(stderr, "cannot connect to %s / %s\n", targetsIn[c].c_str(), targetsOut[c].c_str());
            return 1;
        }
    }
    s.armed.store(true);
    const std::size_t total = s.record.size() / s.channels;
    // The limit covers the whole recording, not a single cycle, so at realtime speed SECONDS has
    // to stay under 120.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (s.position.load() < total) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the server stopped running cycles\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After this no callback runs, so the recording can be read without a race.
    jack_deactivate(client);
    jack_client_close(client);
    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = info.channels;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
    if (out == nullptr) return 1;
    // Counts frames, not single samples, as the read above does.
    sf_writef_float(out, s.record.data(), static_cast<sf_count_t>(total));
    sf_close(out);
    return 0;
}
