#include "engine/kit/vector_ops.h"

#include <cmath>

namespace quenlith::kit {

void Add2(const float* src, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] += src[i];
}

void Sub2(const float* src, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] -= src[i];
}

void Mpy1(float value, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] *= value;
}

void Mpy2(const float* src, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] *= src[i];
}

void Mpy3(const float* a, const float* b, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] = a[i] * b[i];
}

void ComplexMpy2(const Complex32* src, Complex32* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        const float re = dst[i].re * src[i].re - dst[i].im * src[i].im;
        const float im = dst[i].re * src[i].im + dst[i].im * src[i].re;
        dst[i] = {re, im};
    }
}

void ComplexConj2(const Complex32* src, Complex32* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] = {src[i].re, -src[i].im};
}

// The squares are summed in double precision: in float they overflow above
// about 1.8e19 and lose their precision below about 1e-19.
void ComplexMag(const Complex32* src, float* mag, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        const double re = src[i].re, im = src[i].im;
        mag[i] = static_cast<float>(std::sqrt(re * re + im * im));
    }
}

void PolarToCart(const float* mag, const float* phase, Complex32* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] = {mag[i] * std::cos(phase[i]), mag[i] * std::sin(phase[i])};
}

namespace {

// Index of the first element that is not NaN (0 when every element is NaN),
// so a NaN in front cannot hide the real extreme.
unsigned FirstNumber(const float* src, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (!std::isnan(src[i])) return i;
    return 0;
}

}  // namespace

float MinExt(const float* src, unsigned n, unsigned* index) {
    unsigned best = FirstNumber(src, n);
    for (unsigned i = best + 1; i < n; ++i)
        if (src[i] < src[best]) best = i;
    if (index) *index = best;
    return src[best];
}

float MaxExt(const float* src, unsigned n, unsigned* index) {
    unsigned best = FirstNumber(src, n);
    for (unsigned i = best + 1; i < n; ++i)
        if (src[i] > src[best]) best = i;
    if (index) *index = best;
    return src[best];
}

}  // namespace quenlith::kit
