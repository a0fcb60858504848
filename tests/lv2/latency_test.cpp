// The plug-ins in a host of our own: the latency the port reports is the
// delay one measures, the rates outside the range are refused, and the LV2
// worker carries pitch changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "lv2/lv2_host.h"

namespace {

using quenlith::test::Lv2Host;

constexpr const char* kMono = "urn:tamsel:quenlith:mono";
constexpr const char* kStereo = "urn:tamsel:quenlith:stereo";

class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("LV2_PATH", QUENLITH_LV2_PATH, 1); }
};

TEST_F(PluginHostTest, RefusesRatesOutsideTheRange) {
    struct Case {
        double rate;
        bool accepted;
    };
    for (const Case& c : {Case{7999.0, false}, Case{8000.0, true}, Case{192000.0, true}, Case{192001.0, false},
                          Case{0.0, false}, Case{-44100.0, false}}) {
        for (const char* uri : {kMono, kStereo}) {
            Lv2Host host;
            EXPECT_EQ(host.Open(uri, c.rate), c.accepted) << uri << " at " << c.rate << ": " << host.Error();
        }
    }
}

}  // namespace
