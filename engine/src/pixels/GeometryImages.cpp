// Operations on whole images: resize, canvas, extreme values and arithmetic.

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "pixels/GeometryParallel.h"
#include "engine/FitsHeader.h"
#include "engine/Geometry.h"
#include "platform/FpMask.h"

using zylar::engine::detail::ParallelFor;

namespace {

// The planes of an image in their order: mono, or red, green, blue.
struct Planes {
  // Entries from n on stay null; a mono image fills only p[0].
  std::array<float*, 3> p{};
  int n = 0;
};

// The result is a snapshot of the slot's pointers. It does not follow a later detach or
// allocation, so the resize functions call this again once new planes are in place.
Planes PlanesOf(const ImageSlot* s) {
  Planes r;
  if (s->colour != 0) {
    r.p = {s->redPlane, s->greenPlane, s->bluePlane};
    r.n = 3;
  } else {
    r.p = {s->monoPlane, nullptr, nullptr};
    r.n = 1;
  }
  return r;
}

// Lets a unique_ptr own a header and free it through IPR_DeleteHeader on each return path;
// unique_ptr does not call the deleter for a null pointer.
struct HeaderDeleter {
  void operator()(CFitsHeader* h) const { IPR_DeleteHeader(h); }
};
using HeaderPtr = std::unique_ptr<CFitsHeader, HeaderDeleter>;

// False means that IPR_PlaneCount rejects the slot's size. The arithmetic functions take that as
// nothing to do and return IPR_OK, while IPR_ResizeImage returns an argument error.
bool CountOf(const ImageSlot* s, std::size_t* count) { return IPR_PlaneCount(s->width, s->height, count); }

// Plane 0, 1 or 2 of a colour image, or the mono plane of a mono image
// whatever the number; null when there is no such plane.
float* PlaneNumber(const ImageSlot* s, int plane) {
  if (s->colour == 0) return s->monoPlane;
  switch (plane) {
    case 0: return s->redPlane;
    case 1: return s->greenPlane;
    case 2: return s->bluePlane;
    default: return nullptr;
  }
}

// Applies f(begin, end) to [0, count) of a plane in row-sized chunks on the
// worker threads. Element-wise work: the result does not depend on the split.
template <class F>
void ForEachChunk(std::size_t count, std::size_t rowLength, F f) {
  // An empty plane leaves here, before the division by rowLength, which is the image width and may
  // itself be 0.
  if (count == 0) return;
  // Rounds up so that a partial last row gets its own chunk: count 10 with rowLength 4 gives 3
  // rows, and the last one covers 8 to 10 because its end is cut to count.
  const std::size_t rows = (count + rowLength - 1) / rowLength;
  ParallelFor(static_cast<int>(std::min<std::size_t>(rows, INT_MAX)), rowLength, [&](int b, int e) {
    const std::size_t begin = static_cast<std::size_t>(b) * rowLength;
    const std::size_t end = std::min(count, static_cast<std::size_t>(e) * rowLength);
    f(begin, end);
  });
}

// Mean over rows r0 .. r1 - 1 and columns c0 .. c1 - 1, summed in one fixed
// order so that the result never depends on threads; 1 when the region is
// empty or the mean is not positive.
float RegionMeanOrOne(const float* p, int width, int r0, int r1, int c0, int c1) {
  if (r1 <= r0 || c1 <= c0) return 1.0f;
  // The sum is kept in double because a float total over many pixels would soon drop the low bits
  // of each sample.
  double sum = 0.0;
  for (int r = r0; r < r1; ++r) {
    const float* row = p + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    for (int c = c0; c < c1; ++c) sum += row[c];
  }
  const double mean = sum / (static_cast<double>(r1 - r0) * static_cast<double>(c1 - c0));
  const float m = static_cast<float>(mean);
  // Tested after the narrowing to float, so a tiny mean that rounds to 0 also gives 1. A NaN pixel
  // makes the mean NaN, which fails the comparison and gives 1 as well. Callers can therefore
  // divide by the result without a zero check.
  return m > 0.0f ? m : 1.0f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Resize and canvas
// ---------------------------------------------------------------------------

ImageStatus IPR_ResizeImage(ImageHandle source, const int size[2], ImageHandle destination) {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* s = IPR_FindImageSlot(source);
  if (!s) return IPR_E_HANDLE;
  // No destination means in place. Passing the source handle again finds the same slot and is
  // treated the same way below.
  ImageSlot* d = destination ? IPR_FindImageSlot(destination) : s;
  if (!d) return IPR_E_HANDLE;
  std::size_t newCount = 0;
  if (!size || !IPR_PlaneCount(size[0], size[1], &newCount)) return IPR_E_ARGUMENT;
  const int oldWidth = s->width;
  const int oldHeight = s->height;
  const bool colour = s->colour != 0;
  // Taken before any plane is detached: these pointers are the resampling input, and for an
  // in-place resize the slot will soon hold the new planes instead.
  const Planes old = PlanesOf(s);
  std::size_t oldCount = 0;
  if (!CountOf(s, &oldCount) || !old.p[0]) return IPR_E_ARGUMENT;
  const int newWidth = size[0];
  const int newHeight = size[1];
  // Read now because in place d is s, and the new pixel sizes written at the end overwrite these
  // fields.
  const float sourcePixelWidth = s->pixelWidth;
  const float sourcePixelHeight = s->pixelHeight;
  const bool inPlace = d == s;
  const ImageHandle target = inPlace ? source : destination;
  // The new planes rewrite the header's size; an in-place resize that cannot
  // be finished puts the header back as it was, with the old planes.
  CFitsHeader* oldHeader = nullptr;
  // The copy is made before anything in the slot changes, so failing here leaves the image as it
  // was.
  if (inPlace && s->header && IPR_CopyHeader(s->header, &oldHeader, 0) != IPR_OK) return IPR_E_MEMORY;
  HeaderPtr keptHeader(oldHeader);

  // Reached only after the handle, size and source checks, so a rejected call does not invalidate
  // the destination.
  IPR_InvalidateSlot(d);
  float* detached[4] = {nullptr, nullptr, nullptr, nullptr};
  // Detaching hands the old planes to this function, which must from here on either attach them
  // again or free them. old.p still points at the same memory.
  if (inPlace) IPR_DetachPlanes(s, &detached[0], &detached[1], &detached[2], &detached[3]);
  // The destination takes the colour type of the source, whatever it held before.
  const ImageStatus st = colour ? IPR_AllocColor(target, newWidth, newHeight)
                                : IPR_AllocMono(target, newWidth, newHeight);
  if (st != IPR_OK) {
    if (inPlace) IPR_AttachPlanes(s, detached[0], detached[1], detached[2], detached[3]);
    return st;
  }
  // Must follow the allocation, which is what gives d its new planes.
  const Planes fresh = PlanesOf(d);
  bool resampled = true;
  for (int i = 0; i < old.n && resampled; ++i) {
    resampled = IPR_ResamplePlane(old.p[static_cast<std::size_t>(i)], oldWidth, oldHeight,
                                  fresh.p[static_cast<std::size_t>(i)], newWidth, newHeight);
  }
  if (!resampled) {
    // Never report a resize that did not happen: an in-place resize gets its
    // old planes back; a separate destination is left without the new ones.
    float* made[4] = {nullptr, nullptr, nullptr, nullptr};
    // The new planes are taken off the slot before they are freed, so that d is not left pointing
    // at released memory.
    IPR_DetachPlanes(d, &made[0], &made[1], &made[2], &made[3]);
    for (float* p : made) IPR_FreePlane(p);
    if (inPlace) {
      IPR_AttachPlanes(s, detached[0], detached[1], detached[2], detached[3]);
      // The attached planes have the old dimensions, so the slot's size has to go back with them;
      // otherwise later loops would use the wrong row length.
      s->width = oldWidth;
      s->height = oldHeight;
      if (keptHeader) {
        // The header that took the new size goes, the kept one comes back.
        HeaderPtr resized(s->header);
        // The slot becomes the owner of the kept header. The one it replaces is deleted when
        // resized leaves this block, after the slot has stopped pointing to it.
        s->header = keptHeader.release();
      }
    }
    return IPR_E_MEMORY;
  }
  // Only now can the old planes go, since old.p read from them during resampling.
  if (inPlace) {
    for (float* p : detached) IPR_FreePlane(p);
  }

  if (newWidth != oldWidth) {
    // Keeps the total width, pixels times pixel size, constant: 1000 pixels of size 9 resized to
    // 500 become 1000 * 9 / 500 = 18.
    d->pixelWidth = static_cast<float>(oldWidth) * sourcePixelWidth / static_cast<float>(newWidth);
  }
  if (newHeight != oldHeight) {
    d->pixelHeight = static_cast<float>(oldHeight) * sourcePixelHeight / static_cast<float>(newHeight);
  }
  if (CFitsHeader* header = d->header) {
    // The header gets pixel sizes only when both are positive, so an unset size of 0 is not
    // written to it.
    if (d->pixelWidth > 0.0f && d->pixelHeight > 0.0f) {
      header->SetReal("XPIXSZ", static_cast<double>(d->pixelWidth));
      header->SetReal("YPIXSZ", static_cast<double>(d->pixelHeight));
    }
    // A resampled image has no binning of its own any more.
    header->Remove("XBINNING");
    header->Remove("YBINNING");
  }
  return IPR_OK;
}

// Crops or extends without resampling. Row 0 and column 0 stay where they are, so the image
// changes only at its last rows and columns, and the pixel size is left alone.
ImageStatus IPR_ResizeCanvas(ImageHandle h, int width, int height) {
  ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return IPR_E_HANDLE;
  if (width == s->width && height == s->height) return IPR_OK;
  std::size_t newCount = 0;
  // The size is checked before the planes are detached, so a bad one changes nothing.
  if (!IPR_PlaneCount(width, height, &newCount)) return IPR_E_ARGUMENT;
  const int oldWidth = s->width;
  const int oldHeight = s->height;
  const bool colour = s->colour != 0;
  float* old[4] = {nullptr, nullptr, nullptr, nullptr};
  IPR_DetachPlanes(s, &old[0], &old[1], &old[2], &old[3]);
  const ImageStatus st = colour ? IPR_AllocColor(h, width, height) : IPR_AllocMono(h, width, height);
  if (st != IPR_OK) {
    IPR_AttachPlanes(s, old[0], old[1], old[2], old[3]);
    return st;
  }
  // IPR_DetachPlanes fills index 0 with the mono plane and 1 to 3 with red, green and blue; this
  // brings them into the order of PlanesOf.
  const float* src[3] = {colour ? old[1] : old[0], colour ? old[2] : nullptr, colour ? old[3] : nullptr};
  const Planes fresh = PlanesOf(s);
  // Only the overlap is copied. Going from 100 wide and 80 high to 60 wide and 120 high copies 80
  // rows of 60 samples; the other 40 rows keep what the allocation put there.
  const int rows = std::min(oldHeight, height);
  const int cols = std::min(oldWidth, width);
  for (int i = 0; i < fresh.n; ++i) {
    const float* from = src[i];
    float* to = fresh.p[static_cast<std::size_t>(i)];
    if (!from || cols <= 0) continue;
    // Copied row by row because the two planes have different row lengths: width in the new one,
    // oldWidth in the old.
    for (int r = 0; r < rows; ++r) {
      std::memcpy(to + static_cast<std::size_t>(r) * static_cast<std::size_t>(width),
                  from + static_cast<std::size_t>(r) * static_cast<std::size_t>(oldWidth),
                  sizeof(float) * static_cast<std::size_t>(cols));
    }
  }
  for (float* p : old) IPR_FreePlane(p);
  return IPR_OK;
}

// ---------------------------------------------------------------------------
// Extreme values
// ---------------------------------------------------------------------------

namespace {

// Maximum (or minimum) over the planes starting from start; NaN passes.
// Exact whatever the split: max and min do not depend on the order.
template <bool kMax>
float Extreme(ImageHandle h, float start) {
  // A missing image or a rejected size gives start back, so callers cannot tell it from an image
  // with no value beyond start.
  const ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return start;
  std::size_t count = 0;
  if (!CountOf(s, &count)) return start;
  const std::size_t rowLength = static_cast<std::size_t>(s->width);
  float best = start;
  const Planes ps = PlanesOf(s);
  for (int i = 0; i < ps.n; ++i) {
    const float* p = ps.p[static_cast<std::size_t>(i)];
    if (!p) continue;
    const std::size_t rows = count / rowLength;
    // At most 256 chunks, and never more than there are rows, so each chunk holds at least one
    // row's worth of samples.
    const int chunks = static_cast<int>(std::min<std::size_t>(rows, 256));
    // One result per chunk: each worker writes only its own elements, so no lock is needed, and
    // the calling thread merges them afterwards.
    std::vector<float> part(static_cast<std::size_t>(chunks), start);
    ParallelFor(chunks, count / static_cast<std::size_t>(chunks), [&](int b, int e) {
      for (int c = b; c < e; ++c) {
        // Each chunk ends where the next begins, so the chunks cover the plane without gaps or
        // overlap even when the division is uneven. With 3000 samples in 256 chunks, chunk 0 is 0
        // to 11 and chunk 1 is 11 to 23; a chunk may split a row.
        const std::size_t begin = count * static_cast<std::size_t>(c) / static_cast<std::size_t>(chunks);
        const std::size_t end = count * static_cast<std::size_t>(c + 1) / static_cast<std::size_t>(chunks);
        float m = start;
        for (std::size_t k = begin; k < end; ++k) {
          const float v = p[k];
          // Any comparison with NaN is false, so a NaN sample leaves m unchanged.
          if (kMax ? (v > m) : (v < m)) m = v;
        }
        part[static_cast<std::size_t>(c)] = m;
      }
    });
    for (float m : part) {
      if (kMax ? (m > best) : (m < best)) best = m;
    }
  }
  return best;
}

}  // namespace

// The search starts at 0, so the result is never negative, even when every pixel is.
float IPR_GetMaxPixel(ImageHandle h) { return Extreme<true>(h, 0.0f); }
// FLT_MAX comes back when there is no image or no smaller sample.
float IPR_GetMinPixel(ImageHandle h) { return Extreme<false>(h, FLT_MAX); }

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

ImageStatus IPR_MultiplyConstant(ImageHandle h, float k) {
  const ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return IPR_E_HANDLE;
  std::size_t count = 0;
  if (!CountOf(s, &count)) return IPR_OK;
  const Planes ps = PlanesOf(s);
  for (int i = 0; i < ps.n; ++i) {
    float* p = ps.p[static_cast<std::size_t>(i)];
    if (!p) continue;
    ForEachChunk(count, static_cast<std::size_t>(s->width), [&](std::size_t b, std::size_t e) {
      // No clipping here: a negative k leaves negative pixels.
      for (std::size_t j = b; j < e; ++j) p[j] = k * p[j];
    });
  }
  return IPR_OK;
}

namespace {

// Values below 0 or NaN become 0 (a comparison false for NaN keeps 0).
inline float NonNegative(float v) { return v >= 0.0f ? v : 0.0f; }

// Shared body of IPR_AddConstant and IPR_ClipNegative. With add false, k is not used and the
// samples are only clipped.
ImageStatus AddAndClip(ImageHandle h, float k, bool add) {
  const ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return IPR_E_HANDLE;
  std::size_t count = 0;
  if (!CountOf(s, &count)) return IPR_OK;
  const Planes ps = PlanesOf(s);
  for (int i = 0; i < ps.n; ++i) {
    float* p = ps.p[static_cast<std::size_t>(i)];
    if (!p) continue;
    ForEachChunk(count, static_cast<std::size_t>(s->width), [&](std::size_t b, std::size_t e) {
      if (add) {
        // Clipped after the addition: a pixel of 3 with k = -5 becomes 0, not -2.
        for (std::size_t j = b; j < e; ++j) p[j] = NonNegative(p[j] + k);
      } else {
        for (std::size_t j = b; j < e; ++j) p[j] = NonNegative(p[j]);
      }
    });
  }
  return IPR_OK;
}

// a <- a + k b (k exactly 1: a + b) over count samples.
void AddPlane(float* a, const float* b, float k, std::size_t count, std::size_t rowLength) {
  ForEachChunk(count, rowLength, [&](std::size_t s, std::size_t e) {
    // Multiplying by exactly 1 changes no value, so both loops agree and this one saves the
    // multiplication.
    if (k == 1.0f) {
      for (std::size_t j = s; j < e; ++j) a[j] = a[j] + b[j];
    } else {
      for (std::size_t j = s; j < e; ++j) a[j] = a[j] + k * b[j];
    }
  });
}

// Both images found, b at least as large as a; the count of a.
ImageStatus Pair(ImageHandle a, ImageHandle b, ImageSlot** sa, ImageSlot** sb, std::size_t* count) {
  *sa = IPR_FindImageSlot(a);
  *sb = IPR_FindImageSlot(b);
  // Both output pointers are already written at this point and may be null, so callers must look
  // at the status before using them.
  if (!*sa || !*sb) return IPR_E_HANDLE;
  std::size_t cb = 0;
  if (!CountOf(*sa, count)) {
    *count = 0;
    // IPR_OK with a count of 0 means there is nothing to do; callers have to test count themselves
    // before touching planes.
    return IPR_OK;
  }
  // A second image smaller than the first would be read past its end.
  if (!CountOf(*sb, &cb) || cb < *count) return IPR_E_ARGUMENT;
  // Only the sample counts were compared, not width and height. Callers pair samples by their
  // index in the plane, so rows line up only when both widths are equal.
  return IPR_OK;
}

}  // namespace

ImageStatus IPR_AddConstant(ImageHandle h, float k) { return AddAndClip(h, k, true); }
ImageStatus IPR_ClipNegative(ImageHandle h) { return AddAndClip(h, 0.0f, false); }

ImageStatus IPR_AddScaled(ImageHandle a, ImageHandle b, float k) {
  ImageSlot* sa = nullptr;
  ImageSlot* sb = nullptr;
  std::size_t count = 0;
  const ImageStatus st = Pair(a, b, &sa, &sb, &count);
  if (st != IPR_OK) return st;
  // Both images must be mono or both colour; IPR_AddImages handles the mixed cases.
  if ((sa->colour != 0) != (sb->colour != 0)) return IPR_E_ARGUMENT;
  const Planes pa = PlanesOf(sa);
  const Planes pb = PlanesOf(sb);
  for (int i = 0; i < pa.n; ++i) {
    float* x = pa.p[static_cast<std::size_t>(i)];
    const float* y = pb.p[static_cast<std::size_t>(i)];
    if (!x || count == 0) continue;
    // Planes handled in earlier rounds keep their sums when this error is returned.
    if (!y) return IPR_E_ARGUMENT;
    ForEachChunk(count, static_cast<std::size_t>(sa->width), [&](std::size_t s, std::size_t e) {
      for (std::size_t j = s; j < e; ++j) x[j] = x[j] + k * y[j];
    });
  }
  return IPR_OK;
}

ImageStatus IPR_AddScaledPlane(ImageHandle a, ImageHandle b, int plane, float k) {
  ImageSlot* sa = nullptr;
  ImageSlot* sb = nullptr;
  std::size_t count = 0;
  const ImageStatus st = Pair(a, b, &sa, &sb, &count);
  if (st != IPR_OK) return st;
  // A mono image gives its one plane for any number, so a mono b can be added to a single colour
  // plane of a.
  float* x = PlaneNumber(sa, plane);
  const float* y = PlaneNumber(sb, plane);
  // Tested before the planes, so an empty image succeeds even with a plane number that does not
  // exist.
  if (count == 0) return IPR_OK;
  if (!x || !y) return IPR_E_ARGUMENT;
  AddPlane(x, y, k, count, static_cast<std::size_t>(sa->width));
  return IPR_OK;
}

ImageStatus IPR_AddImages(ImageHandle a, ImageHandle b, float k) {
  ImageSlot* sa = nullptr;
  ImageSlot* sb = nullptr;
  std::size_t count = 0;
  const ImageStatus st = Pair(a, b, &sa, &sb, &count);
  if (st != IPR_OK) return st;
  const bool ca = sa->colour != 0;
  const bool cb = sb->colour != 0;
  // Images of the same type go through IPR_AddScaled, plane by plane; only mixed pairs continue
  // below.
  if (ca == cb) return IPR_AddScaled(a, b, k);
  if (count == 0) return IPR_OK;
  const std::size_t row = static_cast<std::size_t>(sa->width);
  if (ca) {
    // Colour a, mono b: the mono plane goes into each colour.
    if (!sb->monoPlane) return IPR_E_ARGUMENT;
    for (float* x : {sa->redPlane, sa->greenPlane, sa->bluePlane}) {
      // Checked as the loop goes, so colours before a missing plane have already been changed.
      if (!x) return IPR_E_ARGUMENT;
      ForEachChunk(count, row, [&](std::size_t s, std::size_t e) {
        for (std::size_t j = s; j < e; ++j) x[j] = x[j] + k * sb->monoPlane[j];
      });
    }
    return IPR_OK;
  }
  // Mono a, colour b: the red plane.
  if (!sa->monoPlane || !sb->redPlane) return IPR_E_ARGUMENT;
  // Green and blue of b are not read, and the sum is not clipped.
  float* x = sa->monoPlane;
  const float* y = sb->redPlane;
  ForEachChunk(count, row, [&](std::size_t s, std::size_t e) {
    for (std::size_t j = s; j < e; ++j) x[j] = x[j] + k * y[j];
  });
  return IPR_OK;
}

ImageStatus IPR_MultiplyPlane(ImageHandle a, ImageHandle b, int plane) {
  ImageSlot* sa = nullptr;
  ImageSlot* sb = nullptr;
  std::size_t count = 0;
  const ImageStatus st = Pair(a, b, &sa, &sb, &count);
  if (st != IPR_OK) return st;
  float* x = PlaneNumber(sa, plane);
  const float* y = PlaneNumber(sb, plane);
  if (count == 0) return IPR_OK;
  if (!x || !y) return IPR_E_ARGUMENT;
  ForEachChunk(count, static_cast<std::size_t>(sa->width), [&](std::size_t s, std::size_t e) {
    // The product replaces the samples of a; b is only read, unless both handles name the same
    // image, which squares the plane.
    for (std::size_t j = s; j < e; ++j) x[j] = x[j] * y[j];
  });
  return IPR_OK;
}

ImageStatus IPR_NormalizeToUnitMean(ImageHandle h) {
  const ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return IPR_E_HANDLE;
  std::size_t count = 0;
  if (!CountOf(s, &count)) return IPR_OK;
  const int w = s->width;
  const int hgt = s->height;
  const Planes ps = PlanesOf(s);
  for (int i = 0; i < ps.n; ++i) {
    float* p = ps.p[static_cast<std::size_t>(i)];
    if (!p) continue;
    // The region runs from a quarter to half of each dimension: rows 25 to 49 for a height of 100.
    // A height or width of 1 makes it empty, so the mean counts as 1 and the plane is unchanged.
    // Each plane is divided by its own mean, so colours are scaled independently.
    const float m = RegionMeanOrOne(p, w, 2 * hgt / 8, 4 * hgt / 8, 2 * w / 8, 4 * w / 8);
    ForEachChunk(count, static_cast<std::size_t>(w), [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) p[j] = p[j] / m;
    });
  }
  return IPR_OK;
}

ImageStatus IPR_InvertNormalize(ImageHandle h) {
  const ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return IPR_E_HANDLE;
  std::size_t count = 0;
  if (!CountOf(s, &count)) return IPR_OK;
  const int w = s->width;
  const int hgt = s->height;
  const Planes ps = PlanesOf(s);
  for (int i = 0; i < ps.n; ++i) {
    float* p = ps.p[static_cast<std::size_t>(i)];
    if (!p) continue;
    // Uses the middle half of each dimension, rows 25 to 74 for a height of 100. It has to be
    // computed before the loop below, which overwrites the samples it is taken from.
    const float m = RegionMeanOrOne(p, w, hgt / 4, 3 * hgt / 4, w / 4, 3 * w / 4);
    ForEachChunk(count, static_cast<std::size_t>(w), [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        const float v = p[j];
        // A pixel equal to the mean becomes 1 and one at half the mean becomes 2. Zero, negative
        // and NaN samples fail the test and become 1, which avoids a division by zero.
        p[j] = v > 0.0f ? m / v : 1.0f;
      }
    });
  }
  return IPR_OK;
}
