/*
 * Provides float planes backed by vectors, and converts float samples to clamped 8- and 16-bit
 * integers. The allocator sizes the vectors and lends out their pointers; the view reads the same
 * vectors. The conversion overloads share one template, which takes eight samples at a time with
 * SSE2 when the output is contiguous and otherwise uses the scalar loop. Both routes must agree
 * for every sample.
 */
#include <new>

#include "engine/ImageFiles.h"

namespace zylar::files {

// The returned function holds this, so the object must outlive it and stay in place. Pointers it
// gave out end with the next allocation.
PlaneAllocator OwnedPlanes::Allocator() {
  return [this](int w, int h, bool c, PlaneSet& out) {
    // Widened before multiplying: 50000 x 50000 does not fit in an int.
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    try {
      // Clearing all three makes a mono image after a colour one report null for planes 1 and 2.
      for (int i = 0; i < 3; ++i) data[i].clear();
      for (int i = 0; i < (c ? 3 : 1); ++i) data[i].assign(n, 0.0f);
    } catch (const std::bad_alloc&) {
      for (int i = 0; i < 3; ++i) data[i] = {};
      return status::kMemory;
    }
    width = w;
    height = h;
    colour = c;
    out.width = w;
    out.height = h;
    out.colour = c;
    for (int i = 0; i < 3; ++i) out.planes[i] = data[i].empty() ? nullptr : data[i].data();
    return status::kOk;
  };
}

PlaneView OwnedPlanes::View() const {
  PlaneView v;
  v.width = width;
  v.height = height;
  v.colour = colour;
  for (int i = 0; i < 3; ++i) v.planes[i] = data[i].empty() ? nullptr : data[i].data();
  return v;
}

}  // namespace zylar::files

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zylar::files {

namespace {

// NaN counts as 0, then max(v, low) and min(., high).
template <typename T>
void ConvertScalar(const float* in, std::size_t count, float low, float high, T* out,
                   std::size_t stride) {
  for (std::size_t i = 0; i < count; ++i) {
    float v = in[i];
    // Without this a NaN would fail the next comparison and become low, for example -32768 instead
    // of 0.
    if (v != v) v = 0.0f;
    v = v > low ? v : low;
    v = v < high ? v : high;
    out[i * stride] = static_cast<T>(static_cast<std::int32_t>(v));
  }
}

#if defined(__SSE2__)
// Four values with NaN lanes set to 0 (cmpord is all ones where v is a number).
inline __m128 NanToZero(__m128 v) { return _mm_and_ps(v, _mm_cmpord_ps(v, v)); }

// Eight clamped values as 32-bit integers in two registers.
inline void Clamp8(const float* in, __m128 lo, __m128 hi, __m128i& a, __m128i& b) {
  a = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(NanToZero(_mm_loadu_ps(in)), lo), hi));
  b = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(NanToZero(_mm_loadu_ps(in + 4)), lo), hi));
}

// Packs eight in-range integers into T. Unsigned 16-bit goes through a
// signed pack of the values less 32768 (SSE2 has no unsigned 32->16 pack).
inline void Store8(std::int16_t* out, __m128i a, __m128i b) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(a, b));
}
inline void Store8(std::uint16_t* out, __m128i a, __m128i b) {
  // Traced for 40000: less 32768 it is 7232, which fits a signed word, and flipping the top bit
  // gives 40000 again.
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000))));
}
inline void Store8(std::uint8_t* out, __m128i a, __m128i b) {
  const __m128i words = _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}
#endif

template <typename T>
void ConvertAny(const float* in, std::size_t count, float low, float high, T* out,
                std::size_t stride) {
#if defined(__SSE2__)
  if (stride == 1) {
    const __m128 lo = _mm_set1_ps(low);
    const __m128 hi = _mm_set1_ps(high);
    std::size_t i = 0;
    // With 20 samples this runs at 0 and 8, and the scalar loop takes the last 4.
    for (; i + 8 <= count; i += 8) {
      __m128i a, b;
      Clamp8(in + i, lo, hi, a, b);
      Store8(out + i, a, b);
    }
    ConvertScalar(in + i, count - i, low, high, out + i, 1);
    return;
  }
#endif
  ConvertScalar(in, count, low, high, out, stride);
}

}  // namespace

// low and high must lie within the output type: 300 would wrap to 44 in the scalar loop but
// saturate to 255 in the SSE2 pack.
void ConvertClamped(const float* in, std::size_t count, float low, float high, std::uint8_t* out,
                    std::size_t stride) {
  ConvertAny(in, count, low, high, out, stride);
}
void ConvertClamped(const float* in, std::size_t count, float low, float high, std::uint16_t* out,
                    std::size_t stride) {
  ConvertAny(in, count, low, high, out, stride);
}
void ConvertClamped(const float* in, std::size_t count, float low, float high, std::int16_t* out,
                    std::size_t stride) {
  ConvertAny(in, count, low, high, out, stride);
}

}  // namespace zylar::files
