#pragma once
// Element-wise operations on float and complex arrays. Every length is at
// least 1 and buffers are distinct unless an operation says otherwise.

#include "engine/kit/fft.h"
#include "engine/kit/simd.h"

namespace quenlith::kit {

void Zero(float* dst, unsigned n);  // dst = +0; n may be 0
// dst = src, as memmove (the two may overlap); n may be 0.
void Copy(const float* src, float* dst, unsigned n, SimdLevel level);
void Accumulate(const float* src, float* dst, unsigned n);              // dst += src
void Subtract(const float* src, float* dst, unsigned n);              // dst -= src
void Scale(float value, float* dst, unsigned n);                   // dst *= value
void Multiply(const float* src, float* dst, unsigned n);              // dst *= src
void Product(const float* a, const float* b, float* dst, unsigned n);  // dst = a * b
void ScaledCopy(float value, const float* src, float* dst, unsigned n);  // dst = src * value
void AddProduct(const float* a, const float* b, float* dst, unsigned n);  // dst += a * b
// dst = a * wa + b * wb: two weighted signals summed, as Product then Multiply and
// Accumulate would give it, in one pass.
void SumOfProducts(const float* a, const float* wa, const float* b, const float* wb, float* dst, unsigned n,
                   SimdLevel level);

void ComplexMultiply(const Complex32* src, Complex32* dst, unsigned n);   // dst *= src
void ComplexConjugate(const Complex32* src, Complex32* dst, unsigned n);  // dst = conj(src)
// x *= conj(x) in place: the bits ComplexConjugate then ComplexMultiply give.
void SquareMagnitudes(Complex32* x, unsigned n, SimdLevel level);
// |src|, within one unit in the last place of the correctly rounded value.
// Every level gives the same bits (as for PolarToCartWrapped).
void Magnitudes(const Complex32* src, float* mag, unsigned n, SimdLevel level);
void PolarToCart(const float* mag, const float* phase, Complex32* dst, unsigned n);
// PolarToCart for phases that are mostly wrapped into [-pi, pi], faster
// there; any other phase gets PolarToCart's result.
void PolarToCartWrapped(const float* mag, const float* phase, Complex32* dst, unsigned n,
                        SimdLevel level);

// Smallest / largest value and the index of its first occurrence.
float MinIndex(const float* src, unsigned n, unsigned* index, SimdLevel level);
float MaxIndex(const float* src, unsigned n, unsigned* index, SimdLevel level);

}  // namespace quenlith::kit
