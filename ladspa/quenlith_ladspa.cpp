// The LADSPA plug-ins (mono and stereo): a thin layer over the real-time
// processor. LADSPA has no worker, so every instance prepares pitch changes
// on a thread of its own.
#include <ladspa.h>

#include <memory>

#include "plugin/background_preparer.h"
#include "plugin/plugin_ports.h"
#include "plugin/realtime_processor.h"

namespace {

using quenlith::BackgroundPreparer;
using quenlith::RealtimeProcessor;
namespace ports = quenlith::ports;

// Hosts tell LADSPA plug-ins apart by these ids, and ChannelsOf derives the channel count from
// them, so the two must stay different from each other.
constexpr unsigned long kMonoId = 20853;
constexpr unsigned long kStereoId = 20854;

// State behind one LADSPA handle. The port pointers refer to host memory that the instance does
// not own, and each stays null until ConnectPort sets it.
struct Instance {
    std::unique_ptr<RealtimeProcessor> processor;
    std::unique_ptr<BackgroundPreparer> worker;  // destroyed first: it uses the processor
    const float* controls[ports::kControlCount] = {};
    float* latency = nullptr;
    const float* in[RealtimeProcessor::kMaxChannels] = {};
    float* out[RealtimeProcessor::kMaxChannels] = {};
    // Reverse member order would already destroy the worker before the processor; the explicit
    // reset keeps that true even if the members are reordered.
    ~Instance() { worker.reset(); }
};

// Both descriptors share Instantiate, so the id is what separates them. Any id other than
// kStereoId counts as mono.
unsigned ChannelsOf(const LADSPA_Descriptor* descriptor) { return descriptor->UniqueID == kStereoId ? 2 : 1; }

// Returns null both for a refused rate and for any exception, since an exception must not cross
// into the C host.
LADSPA_Handle Instantiate(const LADSPA_Descriptor* descriptor, unsigned long rate) {
    const unsigned accepted = RealtimeProcessor::AcceptedRate(static_cast<double>(rate));
    if (accepted == 0) return nullptr;
    try {
        auto instance = std::make_unique<Instance>();
        instance->processor = std::make_unique<RealtimeProcessor>(ChannelsOf(descriptor), accepted);
        instance->worker = std::make_unique<BackgroundPreparer>(*instance->processor);
        // From here the host holds the only reference to the instance, as an opaque handle, until
        // Cleanup deletes it.
        return instance.release();
    } catch (...) {
        return nullptr;
    }
}

void WriteLatency(Instance& instance) {
    if (instance.latency != nullptr) *instance.latency = static_cast<float>(instance.processor->Latency());
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    auto& instance = *static_cast<Instance*>(handle);
    const unsigned channels = instance.processor->Channels();
    if (port < ports::kControlCount) {
        instance.controls[port] = data;
    } else if (port == ports::kLatency) {
        // Hosts may read it before the first run.
        instance.latency = data;
        WriteLatency(instance);
    } else if (port < ports::AudioOut(0, channels)) {
        instance.in[port - ports::AudioIn(0)] = data;
    } else if (port < ports::PortCount(channels)) {
        instance.out[port - ports::AudioOut(0, channels)] = data;
    }
}

void Activate(LADSPA_Handle handle) {
    auto& instance = *static_cast<Instance*>(handle);
    WriteLatency(instance);
    try {
        instance.processor->Reset(ports::ReadControls(instance.controls));
    } catch (...) {
        // Out of memory: the engines stay as they were.
    }
}

void Run(LADSPA_Handle handle, unsigned long frames) {
    auto& instance = *static_cast<Instance*>(handle);
    RealtimeProcessor& processor = *instance.processor;
    WriteLatency(instance);
    for (unsigned c = 0; c < processor.Channels(); ++c)
        if (instance.in[c] == nullptr || instance.out[c] == nullptr) return;
    instance.worker->Deliver();
    processor.Process(instance.in, instance.out, static_cast<unsigned>(frames),
                      ports::ReadControls(instance.controls), *instance.worker);
}

void Cleanup(LADSPA_Handle handle) { delete static_cast<Instance*>(handle); }

// The static port tables of one plug-in.
template <unsigned Channels>
struct PortTables {
    // Sizes all three arrays and also becomes the descriptor's PortCount, so the host never
    // indexes past them.
    static constexpr unsigned kCount = ports::PortCount(Channels);
    LADSPA_PortDescriptor descriptors[kCount] = {};
    const char* names[kCount] = {};
    LADSPA_PortRangeHint hints[kCount] = {};

    PortTables() {
        for (unsigned i = 0; i < ports::kControlCount; ++i) {
            const ports::ControlPort& control = ports::kControls[i];
            descriptors[i] = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
            names[i] = control.name;
            LADSPA_PortRangeHintDescriptor hint = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;
            if (control.toggle) {
                hint = LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_1;
            } else {
                hint |= LADSPA_HINT_INTEGER;
                // 0 for pitch and timbre; Advanced Tune's 25 is the low
                // quarter of 0 ... 100.
                hint |= control.fallback == 0.0f ? LADSPA_HINT_DEFAULT_0 : LADSPA_HINT_DEFAULT_LOW;
            }
            // A negative lower bound lies half a step lower: the same whole
            // numbers are in range, and a host that rounds a bound toward
            // zero (Audacity shows -100 as -99 and its slider stops there)
            // still reaches the minimum.
            const float lower = control.minimum < 0.0f ? control.minimum - 0.5f : control.minimum;
            hints[i] = {hint, control.toggle ? 0.0f : lower, control.toggle ? 0.0f : control.maximum};
        }
        // Hosts that report latency look for an output control of this name.
        descriptors[ports::kLatency] = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
        names[ports::kLatency] = "latency";
        // The default lets hosts that take every control as an argument (sox
        // without -l) leave it out.
        hints[ports::kLatency] = {LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f};
        static const char* const kInputs[2][2] = {{"Input", nullptr}, {"Left input", "Right input"}};
        static const char* const kOutputs[2][2] = {{"Output", nullptr}, {"Left output", "Right output"}};
        for (unsigned c = 0; c < Channels; ++c) {
            descriptors[ports::AudioIn(c)] = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
            names[ports::AudioIn(c)] = kInputs[Channels - 1][c];
            descriptors[ports::AudioOut(c, Channels)] = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
            names[ports::AudioOut(c, Channels)] = kOutputs[Channels - 1][c];
        }
    }
};

// The descriptor keeps pointers into the tables, so they must outlive it; a temporary must not be
// passed.
template <unsigned Channels>
LADSPA_Descriptor MakeDescriptor(const PortTables<Channels>& tables, unsigned long id, const char* label,
                                 const char* name) {
    // Zeroing leaves the callbacks not set below null, which is how LADSPA marks optional ones as
    // absent.
    LADSPA_Descriptor d{};
    d.UniqueID = id;
    d.Label = label;
    // Promises the host that run neither blocks nor allocates; changes to Run have to keep to
    // that.
    d.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    d.Name = name;
    d.Maker = "Tamsel Ltd (CY)";
    d.Copyright = "Tamsel Ltd (CY)";
    d.PortCount = PortTables<Channels>::kCount;
    d.PortDescriptors = tables.descriptors;
    d.PortNames = tables.names;
    d.PortRangeHints = tables.hints;
    d.instantiate = Instantiate;
    d.connect_port = ConnectPort;
    d.activate = Activate;
    d.run = Run;
    d.cleanup = Cleanup;
    return d;
}

const PortTables<1> kMonoPorts;
const PortTables<2> kStereoPorts;
const LADSPA_Descriptor kDescriptors[] = {
    // Names of their own: hosts that list both formats in one menu (Audacity
    // derives its command ids from the names) tell them apart.
    MakeDescriptor(kMonoPorts, kMonoId, "quenlith_mono", "Quenlith (mono, LADSPA)"),
    MakeDescriptor(kStereoPorts, kStereoId, "quenlith_stereo", "Quenlith (stereo, LADSPA)"),
};

}  // namespace

// Hosts look this symbol up by name and count up from 0 until they get null: 0 is mono, 1 is
// stereo, 2 ends the list.
extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
