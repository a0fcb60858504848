// lv2_read_latency URI RATE: instantiates the plug-in through lilv (found on
// LV2_PATH), runs one block and prints what its latency port reports. Exit 3
// when the plug-in refuses the rate.
#include <cstdio>
#include <cstdlib>

#include "lv2/lv2_host.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lv2_read_latency URI RATE\n");
        return 2;
    }
    quenlith::test::Lv2Host host;
    if (!host.Open(argv[1], std::atof(argv[2]))) {
        std::fprintf(stderr, "%s\n", host.Error().c_str());
        return 3;
    }
    host.RunSilence(64);
    std::printf("%.0f\n", host.Get("latency"));
    return 0;
}
