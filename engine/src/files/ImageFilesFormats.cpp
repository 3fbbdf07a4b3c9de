// Engine entry points of the BMP, PNG, JPEG and TIFF files: slot planes in,
// the format code on float planes, the slot's pixel size and keywords out.
#include <cfloat>
#include <cmath>
#include <ctime>

#include "files/ImageFilesKeywords.h"
#include "engine/FitsHeader.h"
#include "engine/Bmp.h"
#include "engine/PngJpeg.h"
#include "engine/Tiff.h"
#include "platform/FpMask.h"

namespace zylar::files {
namespace {

// The format code's results are returned below as ImageStatus without translation, so the two sets
// of codes must agree number for number; changing one side alone stops the build here.
static_assert(status::kOk == IPR_OK && status::kMemory == IPR_E_MEMORY &&
              status::kOpen == IPR_E_OPEN && status::kCreate == IPR_E_CREATE &&
              status::kWrite == IPR_E_WRITE && status::kBmpType == IPR_E_BMPTYPE &&
              status::kReadOnly == IPR_E_READONLY &&
              status::kFileType == IPR_E_FILETYPE && status::kUnreadable == IPR_E_UNREADABLE &&
              status::kHandle == IPR_E_HANDLE && status::kArgument == IPR_E_ARGUMENT);

// Planes of the image h, allocated through the image store.
PlaneAllocator SlotAllocator(ImageHandle h) {
  // The lambda keeps only the handle and looks the slot up after the allocation, because the plane
  // pointers it hands out are read from the slot.
  return [h](int width, int height, bool colour, PlaneSet& out) -> int {
    const ImageStatus rc = colour ? IPR_AllocColor(h, width, height) : IPR_AllocMono(h, width, height);
    if (rc == IPR_E_ARGUMENT) return IPR_E_MEMORY;  // a size the store cannot hold
    if (rc != IPR_OK) return rc;
    ImageSlot* s = IPR_FindImageSlot(h);
    if (!s) return IPR_E_HANDLE;
    out.width = width;
    out.height = height;
    out.colour = colour;
    out.planes[0] = colour ? s->redPlane : s->monoPlane;
    out.planes[1] = colour ? s->greenPlane : nullptr;
    out.planes[2] = colour ? s->bluePlane : nullptr;
    return IPR_OK;
  };
}

// Goes by what the slot holds: one non-null colour plane is enough to release the colour set, so a
// partly allocated colour image is covered. An unknown handle is ignored.
void FreePlanes(ImageHandle h) {
  ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return;
  if (s->monoPlane) IPR_FreeMonoPlane(h);
  if (s->redPlane || s->greenPlane || s->bluePlane) IPR_FreeColorPlanes(h);
}

// False when a needed plane is null or a side is not positive. The view is filled in either case,
// so callers must test the result before using it. For a mono image only planes[0] is set here.
bool SlotView(const ImageSlot* s, PlaneView& view) {
  view.width = s->width;
  view.height = s->height;
  view.colour = s->colour != 0;
  if (view.colour) {
    view.planes[0] = s->redPlane;
    view.planes[1] = s->greenPlane;
    view.planes[2] = s->bluePlane;
    return s->redPlane && s->greenPlane && s->bluePlane && s->width > 0 && s->height > 0;
  }
  view.planes[0] = s->monoPlane;
  return s->monoPlane && s->width > 0 && s->height > 0;
}

// The checks every save makes first: the handle names an image with planes
// and there is a path (nullPath is the format's code for a missing one).
// On success *slot and view describe the image.
ImageStatus SaveChecks(ImageHandle h, const char* path, ImageStatus nullPath, ImageSlot** slot,
                       PlaneView& view) {
  // Comes before any pixel arithmetic, so that a NaN or an inexact result in the format code does
  // not trap in a program that runs with these exceptions enabled.
  zylar::platform::MaskFloatingPointExceptions();
  *slot = IPR_FindImageSlot(h);
  // The order decides which code wins: a bad handle is reported before missing planes, and those
  // before a missing path.
  if (!*slot) return IPR_E_HANDLE;
  if (!SlotView(*slot, view)) return IPR_E_ARGUMENT;
  if (!path) return nullPath;
  return IPR_OK;
}

// The end of every load: a failed one frees the planes it made; a good one
// takes the file's pixel size and marks the image for recomputation.
ImageStatus FinishLoad(ImageHandle h, int rc, float pixelWidth, float pixelHeight) {
  if (rc != IPR_OK) {
    FreePlanes(h);
    return rc;
  }
  // Not tested for null: the callers looked the handle up before loading, and a load that returned
  // IPR_OK got its planes through SlotAllocator, which found the slot.
  ImageSlot* s = IPR_FindImageSlot(h);
  s->pixelWidth = pixelWidth;
  s->pixelHeight = pixelHeight;
  IPR_InvalidateSlot(s);
  return IPR_OK;
}

// Makes each output pointer optional. T is deduced from both arguments, so the value must have
// exactly the pointer's type; this is why the calls cast to int and write 1.0f.
template <typename T>
void Put(T* out, T value) {
  if (out) *out = value;
}

}  // namespace
}  // namespace zylar::files

using namespace zylar::files;

// ---------------------------------------------------------------------------
// BMP

ImageStatus IPR_BmpReadHeader(const char* path, int* width, int* height, int* compression,
                              int* planes, int* bitCount, int* coloursUsed, float* pixelWidth,
                              float* pixelHeight, int* paletteOffset, int* dataOffset) try {
  zylar::platform::MaskFloatingPointExceptions();
  BmpHeader h;
  // Each failure to read the header, not only a missing file, comes back as IPR_E_OPEN, with the
  // outputs untouched.
  if (!path || BmpReadHeader(path, h) != status::kOk) return IPR_E_OPEN;
  Put(width, static_cast<int>(h.width));
  Put(height, static_cast<int>(h.height));
  Put(compression, static_cast<int>(h.compression));
  Put(planes, static_cast<int>(h.planes));
  Put(bitCount, static_cast<int>(h.bitCount));
  Put(coloursUsed, static_cast<int>(h.coloursUsed));
  Put(pixelWidth, h.pixelWidth);
  Put(pixelHeight, h.pixelHeight);
  Put(paletteOffset, static_cast<int>(h.paletteOffset));
  Put(dataOffset, static_cast<int>(h.dataOffset));
  return IPR_OK;
} catch (...) {
  // The handler belongs to the whole function body: an exception such as std::bad_alloc becomes a
  // status and does not reach the caller.
  return IPR_E_MEMORY;
}

ImageStatus IPR_BmpReadInfo(const char* path, int* width, int* height, int* colour,
                            int* unsupported, float* pixelWidth, float* pixelHeight) try {
  zylar::platform::MaskFloatingPointExceptions();
  BmpHeader h;
  if (!path || BmpReadHeader(path, h) != status::kOk) return IPR_E_OPEN;
  Put(width, static_cast<int>(h.width));
  Put(height, static_cast<int>(h.height));
  // A constant: BMP files are reported as colour whatever their bit count.
  Put(colour, 1);
  // An unsupported variant is not an error here. The call still returns IPR_OK with the size
  // filled in, and the caller has to look at this flag.
  Put(unsupported, BmpIsUnsupported(h) ? 1 : 0);
  Put(pixelWidth, h.pixelWidth);
  Put(pixelHeight, h.pixelHeight);
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_BmpLoad(ImageHandle h, const char* path) try {
  zylar::platform::MaskFloatingPointExceptions();
  if (!IPR_FindImageSlot(h)) return IPR_E_HANDLE;
  if (!path) return IPR_E_OPEN;
  BmpHeader header;
  bool allocated = false;
  auto inner = SlotAllocator(h);
  PlaneAllocator alloc = [&](int w, int hh, bool c, PlaneSet& out) {
    // Set before the call, so that an allocation that fails halfway also counts as having touched
    // the image.
    allocated = true;
    return inner(w, hh, c, out);
  };
  const int rc = BmpLoadFile(path, alloc, header);
  if (rc != IPR_OK) {
    // A failure before the allocator ran, such as a file that cannot be opened, leaves the image
    // as it was. A later one gives up the whole image, not just its planes as FinishLoad does. The
    // caller's own handle variable is not changed, since h came by value.
    if (allocated) {
      ImageHandle doomed = h;
      IPR_FreeImage(&doomed);
    }
    return rc;
  }
  ImageSlot* s = IPR_FindImageSlot(h);
  s->pixelWidth = header.pixelWidth;
  s->pixelHeight = header.pixelHeight;
  IPR_InvalidateSlot(s);
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_BmpSave(ImageHandle h, const char* path) try {
  ImageSlot* s = nullptr;
  PlaneView view;
  // A null path is IPR_E_OPEN for BMP, where the other formats' saves answer IPR_E_CREATE.
  if (const ImageStatus st = SaveChecks(h, path, IPR_E_OPEN, &s, view); st != IPR_OK) return st;
  return BmpSaveFile(path, view, s->pixelWidth, s->pixelHeight);
} catch (...) {
  return IPR_E_MEMORY;
}

// ---------------------------------------------------------------------------
// PNG

bool IPR_IsPngFile(const char* path) try {
  // There is no status to return, so a null path and an exception both read as "not a PNG".
  return path && IsPngFile(path);
} catch (...) {
  return false;
}

ImageStatus IPR_PngReadInfo(const char* path, int* width, int* height, int* colour, int* bitDepth,
                            int* flag, float* pixelWidth, float* pixelHeight) try {
  zylar::platform::MaskFloatingPointExceptions();
  if (!path) return IPR_E_OPEN;
  PngFacts f;
  const int rc = PngReadFacts(path, f);
  if (rc != IPR_OK) return rc;
  Put(width, f.width);
  Put(height, f.height);
  Put(colour, f.colour ? 1 : 0);
  Put(bitDepth, f.bitDepth);
  Put(flag, 1);
  // No pixel size is taken from the file; 1 by 1 is reported, the same values IPR_PngLoad puts
  // into the slot.
  Put(pixelWidth, 1.0f);
  Put(pixelHeight, 1.0f);
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_PngLoad(ImageHandle h, const char* path, int* bitDepth) try {
  zylar::platform::MaskFloatingPointExceptions();
  if (!IPR_FindImageSlot(h)) return IPR_E_HANDLE;
  if (!path) return IPR_E_OPEN;
  int depth = 0;
  const int rc = PngLoadFile(path, SlotAllocator(h), depth);
  // Written even when the load failed; it is then 0 unless the loader had already set the depth.
  Put(bitDepth, depth);
  return FinishLoad(h, rc, 1.0f, 1.0f);
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_PngSave(ImageHandle h, const char* path, int bitDepth) try {
  ImageSlot* s = nullptr;
  PlaneView view;
  if (const ImageStatus st = SaveChecks(h, path, IPR_E_CREATE, &s, view); st != IPR_OK) return st;
  return PngSaveFile(path, view, bitDepth);
} catch (...) {
  return IPR_E_MEMORY;
}

// ---------------------------------------------------------------------------
// JPEG

ImageStatus IPR_JpegReadInfo(const char* path, int* width, int* height, int* colour, int*, int*,
                             float* pixelWidth, float* pixelHeight) try {
  zylar::platform::MaskFloatingPointExceptions();
  if (!path) return IPR_E_OPEN;
  JpegFacts f;
  const int rc = JpegReadFacts(path, f);
  if (rc != IPR_OK) return rc;
  // The two unnamed int pointers are never written, so the caller's variables keep what they held.
  Put(width, f.width);
  Put(height, f.height);
  Put(colour, f.colour ? 1 : 0);
  Put(pixelWidth, f.pixelWidth);
  Put(pixelHeight, f.pixelHeight);
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_JpegLoad(ImageHandle h, const char* path) try {
  zylar::platform::MaskFloatingPointExceptions();
  if (!IPR_FindImageSlot(h)) return IPR_E_HANDLE;
  if (!path) return IPR_E_OPEN;
  JpegFacts facts;
  const int rc = JpegLoadFile(path, SlotAllocator(h), facts);
  // The planes are allocated before the rows are decoded, so a truncated file fails with planes
  // already in the slot, and FinishLoad releases them. It ignores the pixel size in that case.
  return FinishLoad(h, rc, facts.pixelWidth, facts.pixelHeight);
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_JpegSave(ImageHandle h, const char* path, int quality) try {
  ImageSlot* s = nullptr;
  PlaneView view;
  if (const ImageStatus st = SaveChecks(h, path, IPR_E_CREATE, &s, view); st != IPR_OK) return st;
  // JpegSaveFile limits quality to 0..100, so 150 saves as 100 and -5 as 0. An image side above
  // 65500 comes back as IPR_E_ARGUMENT.
  return JpegSaveFile(path, view, quality);
} catch (...) {
  return IPR_E_MEMORY;
}

// ---------------------------------------------------------------------------
// TIFF

ImageStatus IPR_TiffGetInfo(TIFF* tif, int* width, int* height, int* colourKind, int* bitsPerSample,
                            int* lzw, float* pixelWidth, float* pixelHeight, int* isSigned) try {
  zylar::platform::MaskFloatingPointExceptions();
  if (!tif) return IPR_E_OPEN;
  TiffFacts f;
  const int rc = TiffGetFacts(tif, f);
  // The facts are handed out whatever rc says, so a caller can show what a file holds even when it
  // is refused. Nothing here closes tif.
  Put(width, f.width);
  Put(height, f.height);
  Put(colourKind, f.colourKind);
  Put(bitsPerSample, f.bitsPerSample);
  Put(lzw, f.lzw ? 1 : 0);
  Put(pixelWidth, f.pixelWidth);
  Put(pixelHeight, f.pixelHeight);
  Put(isSigned, f.signedSamples ? 1 : 0);
  return rc;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_TiffReadInfo(const char* path, int* width, int* height, int* colourKind,
                             int* bitsPerSample, int* lzw, float* pixelWidth, float* pixelHeight) try {
  zylar::platform::MaskFloatingPointExceptions();
  if (!path) return IPR_E_OPEN;
  TiffFacts f;
  const int rc = TiffReadFacts(path, f);
  // Only a file that could not be opened leaves the outputs untouched; with other errors they are
  // still filled and the code is returned after them.
  if (rc == IPR_E_OPEN) return rc;
  Put(width, f.width);
  Put(height, f.height);
  Put(colourKind, f.colourKind);
  Put(bitsPerSample, f.bitsPerSample);
  Put(lzw, f.lzw ? 1 : 0);
  Put(pixelWidth, f.pixelWidth);
  Put(pixelHeight, f.pixelHeight);
  return rc;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_TiffLoad(ImageHandle h, const char* path, int* bitsPerSample, int readPixels) try {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return IPR_E_HANDLE;
  if (!path) return IPR_E_OPEN;
  TiffFacts facts;
  TiffTags tags;
  const PlaneAllocator alloc = SlotAllocator(h);
  // A null allocator asks for facts and tags without pixels. The loader takes a pointer, so alloc
  // has to be a local that outlives the call.
  const int rc = TiffLoadFile(path, readPixels ? &alloc : nullptr, facts, tags);
  Put(bitsPerSample, facts.bitsPerSample);
  if (rc != IPR_OK) {
    FreePlanes(h);
    return rc;
  }
  s = IPR_FindImageSlot(h);
  // Without pixels SlotAllocator never ran, so size, colour and header are set up here. This must
  // come before TiffTagsToHeader, which writes into s->header. Any non-zero colourKind counts as
  // colour.
  if (!readPixels) {
    s->width = facts.width;
    s->height = facts.height;
    s->colour = facts.colourKind != 0 ? 1 : 0;
    IPR_InitHeader(facts.width, facts.height, s->colour, &s->header);
  }
  // Set before the keywords, because XPIXSZ and YPIXSZ in the metadata block override it: with 9.0
  // from the file's facts and 7.4 in the block, the slot ends at 7.4. The other order would lose
  // the block's value.
  s->pixelWidth = facts.pixelWidth;
  s->pixelHeight = facts.pixelHeight;
  keywords::TiffTagsToHeader(tags, s);
  IPR_InvalidateSlot(s);
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_TiffSave(ImageHandle h, const char* path, double formatMaximum) try {
  ImageSlot* s = nullptr;
  PlaneView view;
  if (const ImageStatus st = SaveChecks(h, path, IPR_E_CREATE, &s, view); st != IPR_OK) return st;
  TiffTags tags;
  // The current time becomes the DateTime tag, while DATE-OBS travels in the block. With a null
  // header the tags hold the time alone.
  keywords::HeaderToTiffTags(s->header, TiffDateTimeText(std::time(nullptr)), tags);
  return TiffSaveFile(path, view, formatMaximum, s->pixelWidth, s->pixelHeight, tags);
} catch (...) {
  return IPR_E_MEMORY;
}
