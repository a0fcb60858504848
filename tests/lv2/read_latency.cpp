// lv2_read_latency URI RATE: instantiates the plug-in through lilv (found on
// LV2_PATH), runs one block and prints what its latency port reports. Exit 3
// when the plug-in refuses the rate.
#include <cstdio>
#include <cstdlib>
#include <vector>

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
    std::vector<std::vector<float>> in(host.AudioInputs(), std::vector<float>(64, 0.0f));
    std::vector<std::vector<float>> out(host.AudioOutputs(), std::vector<float>(64, 0.0f));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (auto& b : in) inputs.push_back(b.data());
    for (auto& b : out) outputs.push_back(b.data());
    host.Run(inputs.data(), outputs.data(), 64);
    std::printf("%.0f\n", host.Get("latency"));
    return 0;
}
