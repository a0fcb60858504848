// The LV2 plug-ins (mono and stereo): a thin layer over the real-time
// processor. Pitch changes are prepared through the host's worker when it
// offers one, else on a thread of the plug-in's own.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <memory>

#include "plugin/background_preparer.h"
#include "plugin/plugin_ports.h"
#include "plugin/realtime_processor.h"

namespace {

using quenlith::BackgroundPreparer;
using quenlith::PrepareJob;
using quenlith::RealtimeProcessor;
namespace ports = quenlith::ports;

// Hosts identify the plug-ins by these URIs, which must match the ones in the LV2 bundle's Turtle
// data.
constexpr const char* kMonoUri = "urn:tamsel:quenlith:mono";
constexpr const char* kStereoUri = "urn:tamsel:quenlith:stereo";

// Jobs go to the host's worker as plain bytes.
class HostWorker final : public quenlith::PrepareScheduler {
public:
    // The schedule belongs to the host; only its pointer is kept, so it has to stay valid as long
    // as the instance.
    explicit HostWorker(const LV2_Worker_Schedule* schedule) : schedule_(schedule) {}
    // Work rebuilds the job with memcpy, so PrepareJob must stay trivially copyable. Any status
    // other than success is reported as false, meaning the job was not queued.
    bool Schedule(const PrepareJob& job) noexcept override {
        return schedule_->schedule_work(schedule_->handle, sizeof job, &job) == LV2_WORKER_SUCCESS;
    }

private:
    const LV2_Worker_Schedule* schedule_;
};

// After a successful Instantiate exactly one of hostWorker and ownWorker is set. The port pointers
// are host memory, null until connected.
struct Instance {
    std::unique_ptr<RealtimeProcessor> processor;
    std::unique_ptr<HostWorker> hostWorker;
    std::unique_ptr<BackgroundPreparer> ownWorker;  // destroyed first: it uses the processor
    const float* controls[ports::kControlCount] = {};
    float* latency = nullptr;
    const float* in[RealtimeProcessor::kMaxChannels] = {};
    float* out[RealtimeProcessor::kMaxChannels] = {};

    // Dereferences ownWorker without a check, relying on Instantiate having created it whenever
    // there is no host worker.
    quenlith::PrepareScheduler& Scheduler() {
        if (hostWorker) return *hostWorker;
        return *ownWorker;
    }
    ~Instance() { ownWorker.reset(); }
};

// Shared by both plug-ins. A refused rate or any exception gives null, which tells the host that
// instantiation failed.
LV2_Handle Instantiate(unsigned channels, double rate, const LV2_Feature* const* features) noexcept {
    const unsigned accepted = RealtimeProcessor::AcceptedRate(rate);
    if (accepted == 0) return nullptr;
    try {
        auto instance = std::make_unique<Instance>();
        instance->processor = std::make_unique<RealtimeProcessor>(channels, accepted);
        // The feature list ends with a null entry, and the list pointer itself may be null. A
        // schedule feature without data is skipped, so such a host gets the plug-in's own worker.
        for (auto f = features; f != nullptr && *f != nullptr; ++f)
            if (std::strcmp((*f)->URI, LV2_WORKER__schedule) == 0 && (*f)->data != nullptr)
                instance->hostWorker =
                    std::make_unique<HostWorker>(static_cast<const LV2_Worker_Schedule*>((*f)->data));
        // Has to follow the whole scan, as only then is it known that the host offers no worker.
        if (!instance->hostWorker) instance->ownWorker = std::make_unique<BackgroundPreparer>(*instance->processor);
        return instance.release();
    } catch (...) {
        return nullptr;
    }
}

// The channel count is fixed by which wrapper the descriptor names, so the descriptor argument is
// not needed.
LV2_Handle InstantiateMono(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    return Instantiate(1, rate, features);
}

LV2_Handle InstantiateStereo(const LV2_Descriptor*, double rate, const char*,
                             const LV2_Feature* const* features) {
    return Instantiate(2, rate, features);
}

void WriteLatency(Instance& instance) {
    if (instance.latency != nullptr) *instance.latency = static_cast<float>(instance.processor->Latency());
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto& instance = *static_cast<Instance*>(handle);
    const unsigned channels = instance.processor->Channels();
    if (port < ports::kControlCount) {
        instance.controls[port] = static_cast<const float*>(data);
    } else if (port == ports::kLatency) {
        // Some hosts read the latency before the first run, from the buffer
        // they connected first (Audacity then connects the port elsewhere
        // and reads that first buffer once): it is written at once.
        instance.latency = static_cast<float*>(data);
        WriteLatency(instance);
    } else if (port < ports::AudioOut(0, channels)) {
        instance.in[port - ports::AudioIn(0)] = static_cast<const float*>(data);
    } else if (port < ports::PortCount(channels)) {
        instance.out[port - ports::AudioOut(0, channels)] = static_cast<float*>(data);
    }
}

void Activate(LV2_Handle handle) {
    auto& instance = *static_cast<Instance*>(handle);
    WriteLatency(instance);
    // The host has set its control values by now: the stream starts with
    // engines for them, without a change to fade in.
    try {
        instance.processor->Reset(ports::ReadControls(instance.controls));
    } catch (...) {
        // Out of memory: the engines stay as they were.
    }
}

void Run(LV2_Handle handle, uint32_t frames) {
    auto& instance = *static_cast<Instance*>(handle);
    RealtimeProcessor& processor = *instance.processor;
    WriteLatency(instance);
    for (unsigned c = 0; c < processor.Channels(); ++c)
        if (instance.in[c] == nullptr || instance.out[c] == nullptr) return;
    if (instance.ownWorker) instance.ownWorker->Deliver();
    processor.Process(instance.in, instance.out, frames, ports::ReadControls(instance.controls),
                      instance.Scheduler());
}

void Cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

// The host calls this outside the audio thread, so the preparation may take its time. The same job
// is then sent back as the response, which leads the host to call WorkResponse with it.
LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle respondHandle,
                       uint32_t size, const void* data) {
    // The size must match before copying, or memcpy would read past the host's buffer. Copying
    // also avoids assuming that the buffer is aligned for PrepareJob.
    if (size != sizeof(PrepareJob)) return LV2_WORKER_ERR_UNKNOWN;
    PrepareJob job;
    std::memcpy(&job, data, sizeof job);
    static_cast<Instance*>(handle)->processor->Prepare(job);
    return respond(respondHandle, sizeof job, &job);
}

// Second half of the round trip: the host calls this in the audio context, where Prepared can tell
// the processor about the job without racing Process.
LV2_Worker_Status WorkResponse(LV2_Handle handle, uint32_t size, const void* data) {
    if (size != sizeof(PrepareJob)) return LV2_WORKER_ERR_UNKNOWN;
    PrepareJob job;
    std::memcpy(&job, data, sizeof job);
    static_cast<Instance*>(handle)->processor->Prepared(job);
    return LV2_WORKER_SUCCESS;
}

const void* ExtensionData(const char* uri) {
    // The null entry is end_run, which the worker extension lets a plug-in omit. The table is
    // static because the host keeps using the returned pointer.
    static const LV2_Worker_Interface worker = {Work, WorkResponse, nullptr};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    return nullptr;
}

// The nullptr in each row is the optional deactivate callback. The rows differ only in URI and
// instantiate function.
const LV2_Descriptor kDescriptors[] = {
    {kMonoUri, InstantiateMono, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {kStereoUri, InstantiateStereo, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
};

}  // namespace

// The host asks for 0, 1, 2 and so on; index 2 is past the table and returns null, which ends its
// search.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
