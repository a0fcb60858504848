#pragma once
// A small LV2 host of our own on lilv, for what the stock tools cannot do:
// read output controls (the latency port), drive controls block by block,
// and offer a worker.

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <deque>
#include <string>
#include <vector>

namespace quenlith::test {

class Lv2Host {
public:
    // Loads every bundle on LV2_PATH.
    Lv2Host();
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    // Instantiates the plug-in at the rate, every control at its default;
    // false when the plug-in is not there or refuses (sets Error()). With
    // `worker`, the host offers the worker feature and runs the jobs after
    // each block, as hosts do.
    bool Open(const std::string& uri, double rate, bool worker = false);
    const std::string& Error() const { return error_; }
    unsigned AudioInputs() const { return static_cast<unsigned>(audioIn_.size()); }
    unsigned AudioOutputs() const { return static_cast<unsigned>(audioOut_.size()); }

    void Set(const std::string& symbol, float value);
    float Get(const std::string& symbol) const;
    // Connects a control port to a buffer of the caller's instead of the
    // host's own slot.
    void Connect(const std::string& symbol, float* data);
    // Calls activate (once, before the first Run).
    void Activate();
    // One block: in[c] and out[c] per audio channel.
    void Run(const float* const* in, float* const* out, unsigned frames);
    // One block of silence on every channel.
    void RunSilence(unsigned frames);
    // How many worker jobs the plug-in has scheduled so far.
    unsigned Jobs() const { return jobs_; }

private:
    struct Message {
        std::vector<char> bytes;
    };
    static LV2_Worker_Status ScheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    int PortIndex(const std::string& symbol) const;

    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    std::vector<float> controls_;
    std::vector<int> isControl_;
    std::vector<unsigned> audioIn_;
    std::vector<unsigned> audioOut_;
    std::deque<Message> work_;
    std::deque<Message> responses_;
    unsigned jobs_ = 0;
    bool activated_ = false;
    std::string error_;
    // Features offered to the plug-in.
    LV2_Worker_Schedule schedule_{};
    LV2_Feature workerFeature_{};
    const LV2_Feature* features_[2] = {};
};

}  // namespace quenlith::test
