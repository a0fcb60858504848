// Compiled with one layer's include path only: QUENLITH_PROBE_HEADER names a
// header that the layer may or may not reach (tests/layers/CMakeLists.txt).
#include QUENLITH_PROBE_HEADER
