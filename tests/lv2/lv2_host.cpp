/*
 * Drives one LV2 plug-in through lilv on the calling thread. Open finds the plug-in, sorts its
 * ports into control and audio, and connects each control port to a slot in controls_, which Set
 * and Get then write and read by symbol. Run connects the audio buffers, processes a block and
 * then empties two queues: jobs the plug-in scheduled go to its work function, and the answers
 * that produces go to work_response. Open must succeed before any of the calls that use a port or
 * the instance.
 */
#include "lv2/lv2_host.h"

#include <cstring>

namespace quenlith::test {

Lv2Host::Lv2Host() : world_(lilv_world_new()) { lilv_world_load_all(world_); }

// The instance goes before the world, which owns the plug-in description it was made from.
// Deactivate is called only to pair with an earlier activate.
Lv2Host::~Lv2Host() {
    if (instance_ != nullptr) {
        if (activated_) lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    lilv_world_free(world_);
}

// Meant for one call per host, since the audio port lists are appended to and not cleared.
bool Lv2Host::Open(const std::string& uri, double rate, bool worker) {
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    if (plugin_ == nullptr) {
        error_ = "no plug-in " + uri;
        return false;
    }
    const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    controls_.assign(ports, 0.0f);
    isControl_.assign(ports, 0);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
    LilvNode* control = lilv_new_uri(world_, LV2_CORE__ControlPort);
    LilvNode* audio = lilv_new_uri(world_, LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
    for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, p);
        if (lilv_port_is_a(plugin_, port, control)) {
            isControl_[p] = 1;
            // A port without a default comes back from lilv as NaN, the one value unequal to
            // itself, and starts at 0 instead.
            controls_[p] = defaults[p] == defaults[p] ? defaults[p] : 0.0f;
        } else if (lilv_port_is_a(plugin_, port, audio)) {
            (lilv_port_is_a(plugin_, port, input) ? audioIn_ : audioOut_).push_back(p);
        }
    }
    lilv_node_free(control);
    lilv_node_free(audio);
    lilv_node_free(input);

    const LV2_Feature* const* features = nullptr;
    if (worker) {
        // These structures are members because the plug-in calls schedule_work during later runs,
        // long after Open has returned.
        schedule_ = {this, ScheduleWork};
        workerFeature_ = {LV2_WORKER__schedule, &schedule_};
        features_[0] = &workerFeature_;
        features_[1] = nullptr;
        features = features_;
    }
    instance_ = lilv_plugin_instantiate(plugin_, rate, features);
    if (instance_ == nullptr) {
        error_ = "the plug-in refused to instantiate";
        return false;
    }
    // From here on the plug-in holds pointers into controls_, so the vector must not be resized
    // while the instance lives.
    for (uint32_t p = 0; p < ports; ++p)
        if (isControl_[p]) lilv_instance_connect_port(instance_, p, &controls_[p]);
    return true;
}

int Lv2Host::PortIndex(const std::string& symbol) const {
    LilvNode* node = lilv_new_string(world_, symbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node);
    lilv_node_free(node);
    return port != nullptr ? static_cast<int>(lilv_port_get_index(plugin_, port)) : -1;
}

// An unknown symbol is ignored. After Connect this still writes the host's slot, not the caller's
// buffer.
void Lv2Host::Set(const std::string& symbol, float value) {
    const int p = PortIndex(symbol);
    if (p >= 0) controls_[p] = value;
}

// An unknown symbol gives -1, which a caller cannot tell from a port that holds -1.
float Lv2Host::Get(const std::string& symbol) const {
    const int p = PortIndex(symbol);
    return p >= 0 ? controls_[p] : -1.0f;
}

void Lv2Host::Connect(const std::string& symbol, float* data) {
    const int p = PortIndex(symbol);
    if (p >= 0) lilv_instance_connect_port(instance_, static_cast<uint32_t>(p), data);
}

void Lv2Host::Activate() {
    if (!activated_) lilv_instance_activate(instance_);
    activated_ = true;
}

void Lv2Host::Run(const float* const* in, float* const* out, unsigned frames) {
    Activate();
    // Reconnected for every block, as callers pass new or advanced pointers each time.
    for (std::size_t c = 0; c < audioIn_.size(); ++c)
        lilv_instance_connect_port(instance_, audioIn_[c], const_cast<float*>(in[c]));
    for (std::size_t c = 0; c < audioOut_.size(); ++c) lilv_instance_connect_port(instance_, audioOut_[c], out[c]);
    lilv_instance_run(instance_, frames);
    if (work_.empty()) return;
    // The jobs run here, between blocks, and their answers go back before
    // the next block, as a host's worker thread would do it.
    const auto* iface = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    LV2_Handle handle = lilv_instance_get_handle(instance_);
    while (!work_.empty()) {
        Message job = std::move(work_.front());
        work_.pop_front();
        iface->work(handle, Respond, this,
                    static_cast<uint32_t>(job.bytes.size()), job.bytes.data());
    }
    // A job scheduled from within work_response stays queued until after the next block.
    while (!responses_.empty()) {
        Message answer = std::move(responses_.front());
        responses_.pop_front();
        iface->work_response(handle, static_cast<uint32_t>(answer.bytes.size()), answer.bytes.data());
    }
}

void Lv2Host::RunSilence(unsigned frames) {
    std::vector<std::vector<float>> in(audioIn_.size(), std::vector<float>(frames, 0.0f));
    std::vector<std::vector<float>> out(audioOut_.size(), std::vector<float>(frames, 0.0f));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (auto& b : in) inputs.push_back(b.data());
    for (auto& b : out) outputs.push_back(b.data());
    Run(inputs.data(), outputs.data(), frames);
}

// Only queues a copy, because the plug-in may reuse its data once this returns; the job itself
// runs later in Run.
LV2_Worker_Status Lv2Host::ScheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
    auto* host = static_cast<Lv2Host*>(handle);
    const char* bytes = static_cast<const char*>(data);
    host->work_.push_back({std::vector<char>(bytes, bytes + size)});
    ++host->jobs_;
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Host::Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    auto* host = static_cast<Lv2Host*>(handle);
    const char* bytes = static_cast<const char*>(data);
    host->responses_.push_back({std::vector<char>(bytes, bytes + size)});
    return LV2_WORKER_SUCCESS;
}

}  // namespace quenlith::test
