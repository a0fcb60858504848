// The LADSPA object loaded the way LADSPA hosts load it: both descriptors,
// instances only at the rates the engines serve, names and ranges as hosts
// show them, the latency before the first run.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>

#include <cmath>
#include <string>

#include "engine/CTsfMgr.h"

namespace {

class LadspaObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = dlopen(QUENLITH_LADSPA_OBJECT, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        descriptorOf_ = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library_, "ladspa_descriptor"));
        ASSERT_NE(descriptorOf_, nullptr);
    }
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
    }
    const LADSPA_Descriptor* Descriptor(unsigned long index) const { return descriptorOf_(index); }

private:
    void* library_ = nullptr;
    LADSPA_Descriptor_Function descriptorOf_ = nullptr;
};

TEST_F(LadspaObjectTest, TwoPluginsThatRefuseRatesOutsideTheRange) {
    EXPECT_EQ(Descriptor(2), nullptr);
    for (unsigned long index : {0ul, 1ul}) {
        const LADSPA_Descriptor* d = Descriptor(index);
        ASSERT_NE(d, nullptr);
        const unsigned long channels = index + 1;
        EXPECT_EQ(d->PortCount, 6 + 2 * channels) << d->Label;
        EXPECT_EQ(std::string(d->PortNames[5]), "latency");
        EXPECT_TRUE(LADSPA_IS_PORT_OUTPUT(d->PortDescriptors[5]) && LADSPA_IS_PORT_CONTROL(d->PortDescriptors[5]));
        // Not the LV2 plug-ins' names: hosts that list both formats in one
        // menu tell them apart.
        EXPECT_EQ(std::string(d->Name), index == 0 ? "Quenlith (mono, LADSPA)" : "Quenlith (stereo, LADSPA)");
        for (unsigned long rate : {0ul, 7999ul, 8000ul, 96000ul, 192000ul, 192001ul, 1000000ul}) {
            LADSPA_Handle instance = d->instantiate(d, rate);
            EXPECT_EQ(instance != nullptr, rate >= 8000 && rate <= 192000) << d->Label << " at " << rate;
            if (instance != nullptr) d->cleanup(instance);
        }
    }
}

// Pitch, timbre and Advanced Tune admit exactly the slider's whole numbers,
// and a host that rounds a bound to a whole number as (int)(bound + 0.5),
// as Audacity's dialog does, shows and reaches the real ends.
TEST_F(LadspaObjectTest, RangesShowTheirWholeEnds) {
    struct Case {
        unsigned long port;
        int low;
        int high;
    };
    for (unsigned long index : {0ul, 1ul}) {
        const LADSPA_Descriptor* d = Descriptor(index);
        ASSERT_NE(d, nullptr);
        for (const Case& c : {Case{0, -100, 100}, Case{1, -100, 100}, Case{2, 0, 100}}) {
            const LADSPA_PortRangeHint& hint = d->PortRangeHints[c.port];
            const char* name = d->PortNames[c.port];
            ASSERT_TRUE(LADSPA_IS_HINT_INTEGER(hint.HintDescriptor) && LADSPA_IS_HINT_BOUNDED_BELOW(hint.HintDescriptor)
                        && LADSPA_IS_HINT_BOUNDED_ABOVE(hint.HintDescriptor)) << name;
            EXPECT_EQ(std::ceil(hint.LowerBound), c.low) << name;
            EXPECT_EQ(std::floor(hint.UpperBound), c.high) << name;
            EXPECT_EQ(static_cast<int>(hint.LowerBound + 0.5f), c.low) << name;
            EXPECT_EQ(static_cast<int>(hint.UpperBound + 0.5f), c.high) << name;
        }
    }
}

// The latency output holds its figure from connect_port on, and activate
// writes it again, for hosts that read it before the first run.
TEST_F(LadspaObjectTest, LatencyIsThereFromConnectOn) {
    const unsigned long rate = 48000;
    const auto expected = static_cast<float>(CTsfMgr::MaxDelay(rate));
    for (unsigned long index : {0ul, 1ul}) {
        const LADSPA_Descriptor* d = Descriptor(index);
        ASSERT_NE(d, nullptr);
        LADSPA_Handle instance = d->instantiate(d, rate);
        ASSERT_NE(instance, nullptr);
        float latency = -1.0f;
        d->connect_port(instance, 5, &latency);
        EXPECT_EQ(latency, expected) << d->Label;
        latency = -1.0f;
        d->activate(instance);
        EXPECT_EQ(latency, expected) << d->Label;
        d->cleanup(instance);
    }
}

}  // namespace
