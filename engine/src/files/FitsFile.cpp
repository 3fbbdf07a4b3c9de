// FITS files: header facts, load into an engine image, save with a chosen
// BITPIX, through the FITS library whose header is the mirror of the
// image's keyword store.

#include "engine/FitsFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/FitsHeader.h"
#include "fits/Fits.h"
#include "platform/FpMask.h"
#include "platform/SafeSave.h"
#include "store/ParallelRows.h"

namespace {

int g_unsignedFlag = 0;
int g_forcePositive = 0;

struct HeaderCloser {
  void operator()(FITSHEADER* h) const { fits_close(h); }
};
using HeaderPtr = std::unique_ptr<FITSHEADER, HeaderCloser>;

const FITSENTRY& EntryAt(const FITSHEADER* h, int index) { return h->entries[static_cast<size_t>(index)]; }

// A string keyword's value, a long string joined from its CONTINUE cards.
std::string TextOf(const FITSHEADER* h, int index) {
  const FITSENTRY& e = EntryAt(h, index);
  if (!e.present) return {};
  return fits_entry_text(e, 0);
}

double RealOf(const FITSHEADER* h, int index) {
  const FITSENTRY& e = EntryAt(h, index);
  return e.present && e.type == FITS_TYPE_REAL ? e.d : 0.0;
}

// Number of planes the file holds and whether it loads as colour: NAXIS 2
// is mono, NAXIS 3 is colour unless NAXIS3 is 1 or less.
struct Layout {
  int naxis = 0;
  int width = 0;
  int height = 0;
  int filePlanes = 0;
  bool colour = false;
};

Layout LayoutOf(const FITSHEADER* h) {
  Layout l;
  l.naxis = EntryAt(h, kKwNaxis).i;
  l.width = EntryAt(h, kKwNaxis1).i;
  l.height = EntryAt(h, kKwNaxis2).i;
  if (l.naxis == 3) {
    l.filePlanes = EntryAt(h, kKwNaxis3).i;
    l.colour = l.filePlanes > 1;
  } else {
    l.filePlanes = 1;
  }
  return l;
}

// ---------------------------------------------------------------------------
// Sample conversion for the save. Each converter clamps in floating point,
// where a not-a-number pixel counts as 0, then truncates towards zero and
// stores the big-endian bytes.

inline float NanAsZero(float v) { return v == v ? v : 0.0f; }

inline void StoreBe16(unsigned char* out, uint16_t v) {
  v = __builtin_bswap16(v);
  std::memcpy(out, &v, 2);
}
inline void StoreBe32(unsigned char* out, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(out, &v, 4);
}

void Convert8(const float* in, size_t n, unsigned char* out) {
  for (size_t k = 0; k < n; ++k) {
    float v = NanAsZero(in[k]);
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    out[k] = static_cast<uint8_t>(v);
  }
}

// The offset is subtracted in double, where it is exact: in float 0.0001 -
// 32768 rounds to -32768 and would truncate to another value than the
// pixel's.
void Convert16Offset(const float* in, size_t n, unsigned char* out) {
  for (size_t k = 0; k < n; ++k) {
    double v = static_cast<double>(NanAsZero(in[k])) - 32768.0;
    v = v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v);
    StoreBe16(out + 2 * k, static_cast<uint16_t>(static_cast<int16_t>(static_cast<int32_t>(v))));
  }
}

void Convert16Unsigned(const float* in, size_t n, unsigned char* out) {
  for (size_t k = 0; k < n; ++k) {
    float v = NanAsZero(in[k]);
    v = v < 0.0f ? 0.0f : (v > 65535.0f ? 65535.0f : v);
    StoreBe16(out + 2 * k, static_cast<uint16_t>(static_cast<int32_t>(v)));
  }
}

// The 32-bit offset is applied in double: in float it would quantise values
// to steps of 128 and wrap the brightest pixels.
void Convert32Offset(const float* in, size_t n, unsigned char* out) {
  for (size_t k = 0; k < n; ++k) {
    double v = static_cast<double>(NanAsZero(in[k])) - 2147483648.0;
    v = v < -2147483648.0 ? -2147483648.0 : (v > 2147483647.0 ? 2147483647.0 : v);
    StoreBe32(out + 4 * k, static_cast<uint32_t>(static_cast<int32_t>(v)));
  }
}

void Convert32Unsigned(const float* in, size_t n, unsigned char* out) {
  for (size_t k = 0; k < n; ++k) {
    double v = static_cast<double>(NanAsZero(in[k]));
    v = v < 0.0 ? 0.0 : (v > 4294967295.0 ? 4294967295.0 : v);
    StoreBe32(out + 4 * k, static_cast<uint32_t>(v));
  }
}

void ConvertFloat(const float* in, size_t n, unsigned char* out) {
  for (size_t k = 0; k < n; ++k) {
    uint32_t bits;
    std::memcpy(&bits, &in[k], 4);
    StoreBe32(out + 4 * k, bits);
  }
}

struct SaveSource {
  const float* planes[3] = {};
  int planeCount = 0;
  int64_t planeSamples = 0;
  size_t sampleBytes = 0;
  void (*convert)(const float*, size_t, unsigned char*) = nullptr;
};

bool FillSamples(void* context, int64_t first, int64_t count, unsigned char* out) {
  const auto* s = static_cast<const SaveSource*>(context);
  while (count > 0) {
    const int64_t plane = first / s->planeSamples;
    const int64_t at = first % s->planeSamples;
    if (plane >= s->planeCount) return false;
    const int64_t n = std::min(count, s->planeSamples - at);
    s->convert(s->planes[plane] + at, static_cast<size_t>(n), out);
    out += static_cast<size_t>(n) * s->sampleBytes;
    first += n;
    count -= n;
  }
  return true;
}

bool ModifyInt(FITSHEADER* h, int index, int32_t value) {
  VAL v{};
  v.i = value;
  return fits_modify(h, index, &v) != 0;
}

bool ModifyReal(FITSHEADER* h, int index, double value) {
  VAL v{};
  v.d = value;
  return fits_modify(h, index, &v) != 0;
}

// Reads the height x width samples from sample `first` on into plane: row
// bands on the engine's threads, each with reads of its own at its offset.
bool ReadPlaneSamples(FITSHEADER* h, int64_t first, int width, int height, float* plane) {
  std::atomic<bool> ok{true};
  zylar::engine::detail::ParallelRows(height, static_cast<int64_t>(width) * height, [&](int y0, int y1) {
    const int64_t from = static_cast<int64_t>(y0) * width;
    const int64_t n = static_cast<int64_t>(y1 - y0) * width;
    if (!fits_read_samples(h, first + from, n, plane + from, 0.0, 0, nullptr)) ok.store(false);
  });
  return ok.load();
}

}  // namespace

void IPR_SetFitsOptions(int unsignedFlag) { g_unsignedFlag = unsignedFlag; }
void IPR_SetFitsForcePositive(int forcePositive) { g_forcePositive = forcePositive; }
int IPR_GetFitsForcePositive() { return g_forcePositive; }

int IPR_FitsReadInfo(const char* path, int* width, int* height, int* bitpix, float* pixelWidth,
                     float* pixelHeight, float* exposure, int* colour, std::string* object,
                     std::string* telescope, std::string* instrument, std::string* observer,
                     std::string* notes, std::string* ccdTemperature) {
  zylar::platform::MaskFloatingPointExceptions();
  HeaderPtr h(p_fits_open(path, 50));
  if (!h) return 1;
  const Layout l = LayoutOf(h.get());
  if (l.naxis != 2 && l.naxis != 3) return 1;
  if (l.naxis == 3 && l.filePlanes < 1) return 1;
  if (width) *width = l.width;
  if (height) *height = l.height;
  if (bitpix) *bitpix = EntryAt(h.get(), kKwBitpix).i;
  auto pixelSize = [&](int index) {
    const double v = RealOf(h.get(), index);
    return v == 0.0 ? 1.0f : static_cast<float>(v);
  };
  if (pixelWidth) *pixelWidth = pixelSize(kKwXpixsz);
  if (pixelHeight) *pixelHeight = pixelSize(kKwYpixsz);
  if (exposure) {
    *exposure = FLT_MAX;
    if (EntryAt(h.get(), kKwExptime).present) {
      *exposure = static_cast<float>(RealOf(h.get(), kKwExptime));
    } else {
      KEYFIND k = fits_anykeyfind(h.get(), "EXPOSURE");
      if (k.found && k.type == FITS_TYPE_REAL && EntryAt(h.get(), k.index).present)
        *exposure = static_cast<float>(EntryAt(h.get(), k.index).d);
    }
  }
  if (colour) *colour = l.colour ? 1 : 0;
  if (object) *object = TextOf(h.get(), kKwObject);
  if (telescope) *telescope = TextOf(h.get(), kKwTelescop);
  if (instrument) *instrument = TextOf(h.get(), kKwInstrume);
  if (observer) *observer = TextOf(h.get(), kKwObserver);
  if (notes) *notes = TextOf(h.get(), kKwNotes);
  if (ccdTemperature) {
    ccdTemperature->clear();
    if (EntryAt(h.get(), kKwCcdTemp).present) {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, RealOf(h.get(), kKwCcdTemp), std::chars_format::fixed, 2);
      if (r.ec == std::errc()) ccdTemperature->assign(buf, r.ptr);
    }
  }
  return 0;
}

ImageStatus IPR_FitsLoad(ImageHandle* handle, const char* path, int readPixels, float* addedConstant) {
  zylar::platform::MaskFloatingPointExceptions();
  if (addedConstant) *addedConstant = 0.0f;
  if (handle == nullptr || IPR_FindImageSlot(*handle) == nullptr) return IPR_E_HANDLE;
  HeaderPtr fh(p_fits_open(path, 50));
  if (!fh) return IPR_E_OPEN;
  const Layout l = LayoutOf(fh.get());
  if (l.naxis != 2 && l.naxis != 3) return IPR_E_UNREADABLE;
  if (l.width < 1 || l.height < 1) return IPR_E_UNREADABLE;

  bool shifted = false;
  float minimum = 0.0f;
  if (readPixels) {
    auto fail = [&](ImageStatus status) {
      IPR_FreeImage(handle);
      return status;
    };
    // The axes must be backed by the file's bytes before they size planes.
    if (!fits_data_complete(fh.get()) || l.filePlanes < 1) return fail(IPR_E_UNREADABLE);
    const ImageStatus alloc =
        l.colour ? IPR_AllocColor(*handle, l.width, l.height) : IPR_AllocMono(*handle, l.width, l.height);
    if (alloc != IPR_OK) return fail(IPR_E_MEMORY);
    ImageSlot* slot = IPR_FindImageSlot(*handle);
    const int64_t count = static_cast<int64_t>(l.width) * l.height;
    float* targets[3] = {slot->monoPlane, nullptr, nullptr};
    int targetCount = 1;
    if (l.colour) {
      targets[0] = slot->redPlane;
      targets[1] = slot->greenPlane;
      targets[2] = slot->bluePlane;
      targetCount = std::min(l.filePlanes, 3);
    }
    for (int p = 0; p < targetCount; ++p) {
      if (!ReadPlaneSamples(fh.get(), p * count, l.width, l.height, targets[p])) return fail(IPR_E_UNREADABLE);
    }
    const FITSENTRY& bitpix = EntryAt(fh.get(), kKwBitpix);
    if (bitpix.i == 16) {
      // With the file's scaling no sample may be negative (the usual
      // unsigned encoding, BZERO 32768): nothing to look at.
      const double scale = fh->fileBscale;
      const double lowest = fh->fileBzero + scale * (scale >= 0.0 ? -32768.0 : 32767.0);
      const auto planeSize = static_cast<size_t>(count);
      if (lowest < 0.0 && g_forcePositive) {
        for (int p = 0; p < targetCount; ++p)
          for (size_t k = 0; k < planeSize; ++k) minimum = std::min(minimum, targets[p][k]);
        // Planes beyond the third are not kept, but their samples count.
        if (l.colour && l.filePlanes > 3) {
          std::unique_ptr<float[]> scratch(new (std::nothrow) float[planeSize]);
          if (!scratch) return fail(IPR_E_MEMORY);
          for (int p = 3; p < l.filePlanes; ++p) {
            if (!fits_read_samples(fh.get(), p * count, count, scratch.get(), 0.0, 0, nullptr))
              return fail(IPR_E_UNREADABLE);
            for (size_t k = 0; k < planeSize; ++k) minimum = std::min(minimum, scratch[k]);
          }
        }
        if (minimum < 0.0f) {
          shifted = true;
          for (int p = 0; p < targetCount; ++p)
            for (size_t k = 0; k < planeSize; ++k) targets[p][k] -= minimum;
        }
      } else if (lowest < 0.0) {
        for (int p = 0; p < targetCount; ++p)
          for (size_t k = 0; k < planeSize; ++k)
            if (targets[p][k] < 0.0f) targets[p][k] += 65536.0f;
      }
    }
  } else {
    ImageSlot* slot = IPR_FindImageSlot(*handle);
    if (IPR_InitHeader(l.width, l.height, l.colour ? 1 : 0, &slot->header) != IPR_OK) return IPR_E_MEMORY;
  }

  ImageSlot* slot = IPR_FindImageSlot(*handle);
  if (slot->header == nullptr &&
      IPR_InitHeader(l.width, l.height, l.colour ? 1 : 0, &slot->header) != IPR_OK) {
    if (readPixels) IPR_FreeImage(handle);
    return IPR_E_MEMORY;
  }
  // From here the library header belongs to the image's keyword store.
  slot->header->LoadFitsHeader(fh.release());
  if (shifted) {
    slot->header->SetIntAt(kKwPedestal, static_cast<int32_t>(std::trunc(static_cast<double>(minimum) - 0.5)));
    if (addedConstant) *addedConstant = -minimum;
  }
  return IPR_OK;
}

namespace {

ImageStatus SaveFits(const char* path, ImageSlot* slot, int bitpix, bool overwrite) {
  zylar::platform::MaskFloatingPointExceptions();
  if (slot == nullptr || slot->width < 1 || slot->height < 1) return IPR_E_ARGUMENT;
  const bool colour = slot->colour != 0;
  SaveSource source;
  if (colour) {
    source.planes[0] = slot->redPlane;
    source.planes[1] = slot->greenPlane;
    source.planes[2] = slot->bluePlane;
    source.planeCount = 3;
  } else {
    source.planes[0] = slot->monoPlane;
    source.planeCount = 1;
  }
  for (int p = 0; p < source.planeCount; ++p)
    if (source.planes[p] == nullptr) return IPR_E_ARGUMENT;
  source.planeSamples = static_cast<int64_t>(slot->width) * slot->height;
  // A file the user may not write is refused before the header is touched,
  // as the front end refuses it, rather than as a failed write.
  if (path != nullptr && zylar::platform::IsReadOnlyTarget(path)) return overwrite ? IPR_E_READONLY : IPR_E_CREATE;
  // Without overwrite a file already there is refused before anything is
  // written; one that appears during the write is refused by the commit.
  struct stat there {};
  if (!overwrite && path != nullptr && ::lstat(path, &there) == 0) return IPR_E_CREATE;

  if (slot->header == nullptr) {
    if (IPR_InitHeader(slot->width, slot->height, colour ? 1 : 0, &slot->header) != IPR_OK)
      return IPR_E_MEMORY;
    const int applied = slot->header->ApplyDefaultKeywords();
    if (applied != 1) return applied;
  }
  // A header that lost its mirror gets a new one from its typed keywords.
  if (!slot->header->EnsureMirror()) return IPR_E_MEMORY;
  FITSHEADER* m = slot->header->GetFitsHeader();

  if (bitpix != 8 && bitpix != 16 && bitpix != 32) bitpix = -32;
  // The encoding the mirror describes before this save: BLANK names a raw
  // value of that encoding only.
  const FITSENTRY& oldBitpix = EntryAt(m, kKwBitpix);
  const FITSENTRY& oldScale = EntryAt(m, kKwBscale);
  const FITSENTRY& oldZero = EntryAt(m, kKwBzero);
  const int fileBitpix = oldBitpix.present ? oldBitpix.i : 0;
  const double fileScale = oldScale.present && oldScale.type == FITS_TYPE_REAL ? oldScale.d : 1.0;
  const double fileZero = oldZero.present && oldZero.type == FITS_TYPE_REAL ? oldZero.d : 0.0;
  if (!ModifyInt(m, kKwBitpix, bitpix) || !ModifyReal(m, kKwBscale, 1.0) ||
      !ModifyInt(m, kKwNaxis1, slot->width) || !ModifyInt(m, kKwNaxis2, slot->height))
    return IPR_E_MEMORY;
  if (colour) {
    if (!ModifyInt(m, kKwNaxis, 3) || !ModifyInt(m, kKwNaxis3, 3)) return IPR_E_MEMORY;
  } else {
    if (!ModifyInt(m, kKwNaxis, 2) || !fits_remove(m, kKwNaxis3, 0)) return IPR_E_MEMORY;
  }

  double bzero = 0.0;
  switch (bitpix) {
    case 8:
      source.convert = Convert8;
      source.sampleBytes = 1;
      break;
    case 16:
      source.convert = g_unsignedFlag ? Convert16Unsigned : Convert16Offset;
      bzero = g_unsignedFlag ? 0.0 : 32768.0;
      source.sampleBytes = 2;
      break;
    case 32:
      source.convert = g_unsignedFlag ? Convert32Unsigned : Convert32Offset;
      bzero = g_unsignedFlag ? 0.0 : 2147483648.0;
      source.sampleBytes = 4;
      break;
    default:
      source.convert = ConvertFloat;
      source.sampleBytes = 4;
      break;
  }
  if (!ModifyReal(m, kKwBzero, bzero)) return IPR_E_MEMORY;
  // Written into another encoding, the file's BLANK value would mark
  // ordinary pixels as undefined (with BITPIX 16 and BZERO 32768 a BLANK of
  // -32768 read from a file without BZERO falls on every pixel of value 0).
  if (EntryAt(m, kKwBlank).present && (fileBitpix != bitpix || fileScale != 1.0 || fileZero != bzero) &&
      !fits_remove(m, kKwBlank, 0))
    return IPR_E_MEMORY;
  if (overwrite) return fits_write_samples(m, FillSamples, &source, path) ? IPR_OK : IPR_E_WRITE;
  int existed = 0;
  if (fits_write_samples_new(m, FillSamples, &source, path, &existed)) return IPR_OK;
  return existed ? IPR_E_CREATE : IPR_E_WRITE;
}

}  // namespace

ImageStatus IPR_FitsSave(const char* path, ImageSlot* slot, int bitpix) { return SaveFits(path, slot, bitpix, true); }

ImageStatus IPR_FitsSave(const char* path, ImageSlot* slot, int bitpix, bool overwrite) {
  return SaveFits(path, slot, bitpix, overwrite);
}
