// The LADSPA object loaded the way LADSPA hosts load it: both descriptors,
// instances only at the rates the engines serve.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>

#include <string>

namespace {

// Every descriptor belongs to the loaded object, so the library is closed only after the last
// instance is cleaned up.
TEST(LadspaObjectTest, TwoPluginsThatRefuseRatesOutsideTheRange) {
    void* library = dlopen(QUENLITH_LADSPA_OBJECT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto descriptorOf = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    ASSERT_NE(descriptorOf, nullptr);
    EXPECT_EQ(descriptorOf(2), nullptr);
    for (unsigned long index : {0ul, 1ul}) {
        const LADSPA_Descriptor* d = descriptorOf(index);
        ASSERT_NE(d, nullptr);
        const unsigned long channels = index + 1;
        // Six ports are common to both plug-ins, latency being the last of them at index 5, and
        // each channel adds two: 8 ports for index 0 and 10 for index 1.
        EXPECT_EQ(d->PortCount, 6 + 2 * channels) << d->Label;
        EXPECT_EQ(std::string(d->PortNames[5]), "latency");
        EXPECT_TRUE(LADSPA_IS_PORT_OUTPUT(d->PortDescriptors[5]) && LADSPA_IS_PORT_CONTROL(d->PortDescriptors[5]));
        // Both limits are tried with their outer neighbours: 7999 must give a null instance and
        // 8000 a real one, 192000 a real one and 192001 null.
        for (unsigned long rate : {0ul, 7999ul, 8000ul, 96000ul, 192000ul, 192001ul, 1000000ul}) {
            LADSPA_Handle instance = d->instantiate(d, rate);
            EXPECT_EQ(instance != nullptr, rate >= 8000 && rate <= 192000) << d->Label << " at " << rate;
            if (instance != nullptr) d->cleanup(instance);
        }
    }
    dlclose(library);
}

}  // namespace
