// Image slots, handles, plane management, undo entries, crop, flip and mirror.

#include "engine/ImageStore.h"

#include "store/ImageStoreHooks.h"
#include "platform/FpMask.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

// Keeps images in a fixed table of slots and finds them by handle. The undo entries of the image
// in slot i are UndoTable[0][i] and UndoTable[1][i], so an entry belongs to a table position. A
// slot owns its planes, bins, header and display bits through raw pointers; moving, swapping and
// cropping hand pointers over and null or exchange the old ones, so that one slot remains the
// owner. Code that replaces an image's planes allocates the new ones first, so a failed allocation
// leaves the image as it was.
ImageSlot ImageTable[kImageSlotCount];
ImageSlot UndoTable[2][kImageSlotCount];
// Starts at 1 because a null handle means no image. The number only goes up, so a handle kept
// after its image was deleted does not match the next image placed in the same slot.
std::uint64_t NextImageHandle = 1;
int FastHistogram = 1;
int HistogramBinCount = 128;
int HistogramDisplayHeight = 1;

namespace {

// Each function under "Public entry points" calls this before anything else; the lookup, slot and
// plane functions above them do not.
void MaskFp() { zylar::platform::MaskFloatingPointExceptions(); }

// The pointer is only a number in disguise: it is compared with slot keys here and must not be
// dereferenced.
ImageHandle HandleFromNumber(std::uint64_t n) {
  return reinterpret_cast<ImageHandle>(static_cast<std::uintptr_t>(n));
}

// Linear search over the keys. Null is refused first because free slots have a null key, and a
// search for null would return the first of them.
int IndexOf(ImageHandle h) {
  if (h == nullptr) return -1;
  for (int i = 0; i < kImageSlotCount; ++i) {
    if (ImageTable[i].key == h) return i;
  }
  return -1;
}

// Passes all four pointers whatever the colour flag says, so it relies on IPR_FreePlane accepting
// null. Nulling them afterwards keeps a later release of the same slot from freeing a plane twice.
void FreeSlotPlanes(ImageSlot* s) {
  IPR_FreePlane(s->monoPlane);
  IPR_FreePlane(s->redPlane);
  IPR_FreePlane(s->greenPlane);
  IPR_FreePlane(s->bluePlane);
  s->monoPlane = s->redPlane = s->greenPlane = s->bluePlane = nullptr;
}

void FreeSlotBins(ImageSlot* s) {
  std::free(s->bins);
  s->bins = nullptr;
}

bool HasPlanes(const ImageSlot* s) {
  return s->monoPlane != nullptr || s->redPlane != nullptr || s->greenPlane != nullptr ||
         s->bluePlane != nullptr;
}

// Planes that are replaced by new ones leave a histogram of the old pixels.
void ReleaseOldPlanes(ImageSlot* s) {
  // With no planes to replace, bins and histogramValid are left alone.
  if (!HasPlanes(s)) return;
  FreeSlotPlanes(s);
  FreeSlotBins(s);
  s->histogramValid = 0;
}

// The rectangle must lie inside the image and hold at least one pixel: the
// copy loops below read every pixel of it.
bool RectInside(const ImageRect* r, const ImageSlot* s) {
  // right and bottom are exclusive: in an image 100 wide, left 90 and right 100 is valid and
  // covers 10 columns. The checks also make both differences positive, which the casts to size_t
  // in CopyRectPixels need.
  return r != nullptr && r->left >= 0 && r->top >= 0 && r->left < r->right &&
         r->top < r->bottom && r->right <= s->width && r->bottom <= s->height;
}

// Writes the rectangle tightly packed, so a target row is as wide as the rectangle. With fromWidth
// 100, left 10, right 30 and top 5, w is 20: the first row is read from index 510 and written to
// 0, the next goes from 610 to 20. The two buffers must not overlap, as memcpy is used.
void CopyRectPixels(const float* from, int fromWidth, float* to, const ImageRect& r) {
  const std::size_t w = static_cast<std::size_t>(r.right - r.left);
  for (int y = r.top; y < r.bottom; ++y) {
    // The factors are widened before multiplying, so the row offset of a large image does not
    // overflow int.
    const float* src = from + static_cast<std::size_t>(y) * static_cast<std::size_t>(fromWidth) +
                       static_cast<std::size_t>(r.left);
    std::memcpy(to + static_cast<std::size_t>(y - r.top) * w, src, w * sizeof(float));
  }
}

// Up to three planes allocated together: all or none.
struct PlaneSet {
  float* p[3] = {nullptr, nullptr, nullptr};
  int n = 0;
  // planes must be at most 3, the size of p. If one allocation fails, those already made are given
  // back. There is no destructor: after a success the caller must either store the pointers in a
  // slot or call Release.
  bool Allocate(int planes, std::size_t count, bool zero) {
    n = planes;
    for (int i = 0; i < n; ++i) {
      p[i] = IPR_AllocPlane(count, zero);
      if (p[i] == nullptr) {
        Release();
        return false;
      }
    }
    return true;
  }
  void Release() {
    // Goes over all three entries and not just n, so unused ones reach IPR_FreePlane as null.
    for (float*& q : p) {
      IPR_FreePlane(q);
      q = nullptr;
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Lookup and slots

ImageSlot* IPR_FindImageSlot(ImageHandle h) {
  // The result points into the static table, so the address outlives the image. Look the slot up
  // again after a delete, since it may by then hold another image.
  const int i = IndexOf(h);
  return i < 0 ? nullptr : &ImageTable[i];
}

// The entry is found through the image's index, not through its own key. A non-null result does
// not mean that the entry holds anything; its inUse field tells that.
ImageSlot* IPR_FindShadowSlot(ImageHandle h, int which) {
  if (which != 0 && which != 1) return nullptr;
  const int i = IndexOf(h);
  return i < 0 ? nullptr : &UndoTable[which][i];
}

// Only overwrites fields and frees nothing, so planes, bins, header and display bits must be
// released beforehand or they leak. The null key it writes is what makes an image slot available
// to IPR_NewHandle again.
void IPR_InitSlot(ImageSlot* s) {
  if (s == nullptr) return;
  s->key = nullptr;
  s->monoPlane = s->redPlane = s->greenPlane = s->bluePlane = nullptr;
  s->displayBits = nullptr;
  s->header = nullptr;
  s->bins = nullptr;
  s->inUse = 0;
  s->colour = 0;
  s->width = 0;
  s->height = 0;
  s->displayStride = 0;
  s->displayRows = 0;
  s->histogramValid = 0;
  s->binCount = 0;
  s->sampleCount = 0;
  s->maxBinCount = 1;
  s->rangeIndex = 0;
  for (int i = 0; i < 4; ++i) {
    s->rangeLow[i] = 0.0f;
    s->rangeHigh[i] = 0.0f;
  }
  s->displayDirty = 1;
  s->histogramDirty = 1;
  s->displayLow = 0.0f;
  s->displayHigh = 65535.0f;
  s->renderedLow = 0.0f;
  s->renderedHigh = 65535.0f;
  s->stretchMode = 1;
  s->levelsFixed = 0;
  s->pixelWidth = 1.0f;
  s->pixelHeight = 1.0f;
  s->exposure = 0.0f;
  s->rangeWarning = 0;
  s->mean = 0.0f;
  s->sigma = 0.0f;
}

// Resets the image slots and both undo entries without freeing anything, so it belongs before the
// first image is created. NextImageHandle is not reset.
void IPR_ClearSlots() {
  for (int i = 0; i < kImageSlotCount; ++i) {
    IPR_InitSlot(&ImageTable[i]);
    IPR_InitSlot(&UndoTable[0][i]);
    IPR_InitSlot(&UndoTable[1][i]);
  }
}

ImageStatus IPR_NewHandle(ImageHandle* out) {
  if (out == nullptr) return IPR_E_ARGUMENT;
  *out = nullptr;
  for (ImageSlot& s : ImageTable) {
    // A slot whose key still names an image (its planes were taken away and
    // its owner has not deleted it yet) is not free, even with inUse 0.
    if (s.inUse == 0 && s.key == nullptr) {
      // Must precede the two assignments below, because it clears both key and inUse.
      IPR_InitSlot(&s);
      s.key = HandleFromNumber(NextImageHandle++);
      s.inUse = 1;
      *out = s.key;
      return IPR_OK;
    }
  }
  return IPR_E_SLOTS;
}

ImageStatus IPR_FreeImage(ImageHandle* h) {
  if (h == nullptr) return IPR_E_HANDLE;
  ImageSlot* s = IPR_FindImageSlot(*h);
  if (s == nullptr) return IPR_E_HANDLE;
  // The undo entries go first: they are looked up through the image's handle, which stops matching
  // once IPR_InitSlot clears the key.
  IPR_DiscardShadow(*h, 0);
  IPR_DiscardShadow(*h, 1);
  std::free(s->displayBits);
  s->displayBits = nullptr;
  FreeSlotPlanes(s);
  FreeSlotBins(s);
  zylar::engine::hooks::DeleteHeader(s->header);
  s->header = nullptr;
  IPR_InitSlot(s);
  *h = nullptr;
  return IPR_OK;
}

// ---------------------------------------------------------------------------
// Planes

namespace {

// Gives the slot zero-filled planes of the requested size. The handle, the size and the memory are
// all checked before the old planes are released, so an error returns with the slot unchanged.
ImageStatus AllocPlanes(ImageHandle h, int width, int height, bool colour) {
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return IPR_E_HANDLE;
  std::size_t count = 0;
  if (!IPR_PlaneCount(width, height, &count)) return IPR_E_ARGUMENT;
  PlaneSet planes;
  if (!planes.Allocate(colour ? 3 : 1, count, true)) return IPR_E_MEMORY;
  // Also leaves all four plane pointers null, so an image that changes between mono and colour
  // does not keep planes of the other kind.
  ReleaseOldPlanes(s);
  if (colour) {
    s->redPlane = planes.p[0];
    s->greenPlane = planes.p[1];
    s->bluePlane = planes.p[2];
  } else {
    s->monoPlane = planes.p[0];
  }
  s->width = width;
  s->height = height;
  s->colour = colour ? 1 : 0;
  // IPR_FreeColorPlanes and IPR_FreeMonoPlane clear inUse while keeping the key; allocating again
  // brings such a slot back into use.
  s->inUse = 1;
  zylar::engine::hooks::InitHeader(width, height, colour ? 1 : 0, &s->header);
  return IPR_OK;
}

}  // namespace

ImageStatus IPR_AllocMono(ImageHandle h, int width, int height) {
  return AllocPlanes(h, width, height, false);
}

ImageStatus IPR_AllocColor(ImageHandle h, int width, int height) {
  return AllocPlanes(h, width, height, true);
}

// The mono plane itself becomes the red plane, so only two planes are allocated. Green and blue
// are either zero or copies of the mono pixels, depending on zeroOthers.
ImageStatus IPR_MonoToColor(ImageHandle h, char zeroOthers) {
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return IPR_E_HANDLE;
  if (s->colour != 0 || s->monoPlane == nullptr) return IPR_E_ARGUMENT;
  std::size_t count = 0;
  if (!IPR_PlaneCount(s->width, s->height, &count)) return IPR_E_ARGUMENT;
  PlaneSet planes;
  if (!planes.Allocate(2, count, zeroOthers != 0)) return IPR_E_MEMORY;
  if (zeroOthers == 0) {
    std::memcpy(planes.p[0], s->monoPlane, count * sizeof(float));
    std::memcpy(planes.p[1], s->monoPlane, count * sizeof(float));
  }
  s->redPlane = s->monoPlane;
  // Without this the same memory would be owned as both mono and red, and FreeSlotPlanes would
  // free it twice.
  s->monoPlane = nullptr;
  s->greenPlane = planes.p[0];
  s->bluePlane = planes.p[1];
  s->colour = 1;
  s->inUse = 1;
  return IPR_OK;
}

// Key, size and colour flag stay, so the handle still resolves and the slot can be given new
// planes. The kept key is also what stops IPR_NewHandle from handing the slot out while inUse is
// 0.
ImageSlot* IPR_FreeColorPlanes(ImageHandle h) {
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return nullptr;
  IPR_FreePlane(s->redPlane);
  IPR_FreePlane(s->greenPlane);
  IPR_FreePlane(s->bluePlane);
  s->redPlane = s->greenPlane = s->bluePlane = nullptr;
  FreeSlotBins(s);
  s->histogramValid = 0;
  s->inUse = 0;
  return s;
}

ImageSlot* IPR_FreeMonoPlane(ImageHandle h) {
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return nullptr;
  IPR_FreePlane(s->monoPlane);
  s->monoPlane = nullptr;
  FreeSlotBins(s);
  s->histogramValid = 0;
  s->inUse = 0;
  return s;
}

// Ownership passes to the caller. The slot forgets all four pointers even where an output argument
// is null, so pass an address for each plane the slot may hold.
void IPR_DetachPlanes(ImageSlot* s, float** mono, float** red, float** green, float** blue) {
  if (s == nullptr) return;
  if (mono != nullptr) *mono = s->monoPlane;
  if (red != nullptr) *red = s->redPlane;
  if (green != nullptr) *green = s->greenPlane;
  if (blue != nullptr) *blue = s->bluePlane;
  s->monoPlane = s->redPlane = s->greenPlane = s->bluePlane = nullptr;
}

// Takes ownership and overwrites the old pointers without freeing them; the slot's planes must
// already have been detached or freed.
void IPR_AttachPlanes(ImageSlot* s, float* mono, float* red, float* green, float* blue) {
  if (s == nullptr) return;
  s->monoPlane = mono;
  s->redPlane = red;
  s->greenPlane = green;
  s->bluePlane = blue;
}

// Accepts null, which lets IPR_InvalidateImage pass on a failed lookup. In manual stretch mode
// rangeIndex is kept, in the other modes it returns to 0.
void IPR_InvalidateSlot(ImageSlot* s) {
  if (s == nullptr) return;
  s->displayDirty = 1;
  s->histogramDirty = 1;
  if (s->stretchMode != kStretchModeManual) s->rangeIndex = 0;
}

ImageSlot* IPR_InvalidateImage(ImageHandle h) {
  ImageSlot* s = IPR_FindImageSlot(h);
  IPR_InvalidateSlot(s);
  return s;
}

ImageStatus IPR_AllocDisplayBits(ImageHandle h, int* isNew) {
  if (isNew != nullptr) *isNew = 0;
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return IPR_E_HANDLE;
  if (s->width < 1 || s->height < 1) return IPR_E_ARGUMENT;
  const std::size_t row = static_cast<std::size_t>(s->width) * (s->colour != 0 ? 3u : 1u);
  // Rounds the row up to a multiple of four bytes: a colour row 101 pixels wide has 303 bytes and
  // gets a stride of 304.
  const std::size_t stride = (row + 3) & ~std::size_t{3};
  // displayStride is a signed 32-bit field, so a larger stride could not be stored in it.
  if (stride > static_cast<std::size_t>(INT32_MAX)) return IPR_E_ARGUMENT;
  // Compares the stride, not the width: mono images 5 and 6 pixels wide both need 8 bytes per row
  // and share a bitmap of equal height. isNew then stays 0.
  if (s->displayBits != nullptr && static_cast<std::size_t>(s->displayStride) == stride &&
      s->displayRows == s->height) {
    return IPR_OK;
  }
  // The new bitmap comes first: without it the old one stays as it was.
  auto* bits = static_cast<std::uint8_t*>(std::malloc(stride * static_cast<std::size_t>(s->height)));
  if (bits == nullptr) return IPR_E_MEMORY;
  std::free(s->displayBits);
  s->displayBits = bits;
  s->displayStride = static_cast<std::int32_t>(stride);
  s->displayRows = s->height;
  // malloc leaves the bytes undefined, so isNew tells the caller that nothing has been drawn into
  // this bitmap yet.
  if (isNew != nullptr) *isNew = 1;
  return IPR_OK;
}

// ---------------------------------------------------------------------------
// Undo entries

ImageStatus IPR_CopyToShadow(ImageHandle h, int which) {
  ImageSlot* s = IPR_FindImageSlot(h);
  ImageSlot* u = IPR_FindShadowSlot(h, which);
  if (s == nullptr || u == nullptr) return IPR_E_HANDLE;

  // Read before binCount is overwritten below; it is the only record of how large the entry's
  // present bins buffer is.
  const std::int32_t oldBinCount = u->binCount;
  u->key = h;
  u->inUse = s->inUse;
  u->colour = s->colour;
  u->width = s->width;
  u->height = s->height;
  u->displayLow = s->displayLow;
  u->displayHigh = s->displayHigh;
  u->stretchMode = s->stretchMode;
  u->rangeWarning = s->rangeWarning;
  u->exposure = s->exposure;
  u->pixelWidth = s->pixelWidth;
  u->pixelHeight = s->pixelHeight;
  u->mean = s->mean;
  u->sigma = s->sigma;
  u->histogramValid = s->histogramValid;
  u->sampleCount = s->sampleCount;
  u->maxBinCount = s->maxBinCount;
  u->binCount = s->binCount;
  u->rangeIndex = s->rangeIndex;
  for (int i = 0; i < 4; ++i) {
    u->rangeLow[i] = s->rangeLow[i];
    u->rangeHigh[i] = s->rangeHigh[i];
  }
  u->levelsFixed = 0;

  // By the time anything can fail, the entry already mixes new fields with old buffers. It is
  // therefore emptied completely: a failed copy loses the previous undo state, while the image
  // itself is untouched.
  auto fail = [u]() {
    FreeSlotPlanes(u);
    FreeSlotBins(u);
    zylar::engine::hooks::DeleteHeader(u->header);
    u->header = nullptr;
    IPR_InitSlot(u);
    return IPR_E_MEMORY;
  };

  if (s->bins != nullptr && s->binCount > 0) {
    const std::size_t n = static_cast<std::size_t>(s->binCount);
    // The buffer is reused when the count is unchanged; otherwise it is replaced, since the memcpy
    // below writes binCount entries.
    if (u->bins == nullptr || oldBinCount != s->binCount) {
      FreeSlotBins(u);
      u->bins = static_cast<std::int32_t*>(std::malloc(n * sizeof(std::int32_t)));
      if (u->bins == nullptr) return fail();
    }
    std::memcpy(u->bins, s->bins, n * sizeof(std::int32_t));
  } else {
    FreeSlotBins(u);
  }

  // Unlike the bins, the old planes are released before new ones are requested, so old and new
  // undo pixels are not held at the same time.
  FreeSlotPlanes(u);
  zylar::engine::hooks::DeleteHeader(u->header);
  u->header = nullptr;

  const float* first = s->colour != 0 ? s->redPlane : s->monoPlane;
  // An image without planes is not an error: the entry then gets levels, statistics, bins and
  // header only. IPR_CropImage depends on this.
  if (first != nullptr) {
    std::size_t count = 0;
    if (!IPR_PlaneCount(s->width, s->height, &count)) return fail();
    const bool colour = s->colour != 0;
    PlaneSet planes;
    if (!planes.Allocate(colour ? 3 : 1, count, false)) return fail();
    if (colour) {
      const float* from[3] = {s->redPlane, s->greenPlane, s->bluePlane};
      for (int i = 0; i < 3; ++i) {
        // The planes were allocated without zeroing, so a missing colour plane has to be filled
        // here.
        if (from[i] != nullptr) {
          std::memcpy(planes.p[i], from[i], count * sizeof(float));
        } else {
          std::memset(planes.p[i], 0, count * sizeof(float));
        }
      }
      u->redPlane = planes.p[0];
      u->greenPlane = planes.p[1];
      u->bluePlane = planes.p[2];
    } else {
      std::memcpy(planes.p[0], s->monoPlane, count * sizeof(float));
      u->monoPlane = planes.p[0];
    }
  }

  if (s->header != nullptr) {
    if (!zylar::engine::hooks::CopyHeader(s->header, &u->header) || u->header == nullptr) {
      return fail();
    }
  }
  // Set even if the image's own inUse is 0. IPR_SaveUndo reads it as the sign that the entry is
  // filled.
  u->inUse = 1;
  return IPR_OK;
}

// Also works on an empty entry, whose pointers are null. IPR_InitSlot comes last because it would
// drop the pointers still to be freed.
ImageStatus IPR_DiscardShadow(ImageHandle h, int which) {
  ImageSlot* u = IPR_FindShadowSlot(h, which);
  if (u == nullptr) return IPR_E_HANDLE;
  FreeSlotPlanes(u);
  FreeSlotBins(u);
  std::free(u->displayBits);
  u->displayBits = nullptr;
  zylar::engine::hooks::DeleteHeader(u->header);
  u->header = nullptr;
  IPR_InitSlot(u);
  return IPR_OK;
}

// Hands the pixels, bins and header of other to the undo entry of h without copying them. The
// handle other stays valid but has no planes, so its owner still has to delete it.
ImageStatus IPR_MoveToShadow(ImageHandle h, ImageHandle other, int which) {
  ImageSlot* p = IPR_FindImageSlot(other);
  ImageSlot* u = IPR_FindShadowSlot(h, which);
  if (p == nullptr || u == nullptr) return IPR_E_HANDLE;
  if (p == IPR_FindImageSlot(h)) {
    // Moving the image into its own undo entry would leave it without pixels;
    // keeping a copy of it is what the caller asks for.
    return IPR_CopyToShadow(h, which);
  }
  // The display bitmap does not move. It is freed and its fields are cleared first, so that the
  // whole-struct copy below carries no pointer to it into the entry.
  std::free(p->displayBits);
  p->displayBits = nullptr;
  p->displayStride = 0;
  p->displayRows = 0;
  std::memset(&p->displayHeader, 0, sizeof p->displayHeader);
  std::memset(&p->displayPalette, 0, sizeof p->displayPalette);
  // Has to come before the assignment, which overwrites the entry's pointers and would leak
  // whatever they own.
  IPR_DiscardShadow(h, which);
  *u = *p;
  // After the struct copy both slots point to the same buffers; clearing them here makes the entry
  // their only owner. The entry's key is now that of other, which does no harm because entries are
  // found by index.
  p->monoPlane = p->redPlane = p->greenPlane = p->bluePlane = nullptr;
  p->header = nullptr;
  p->bins = nullptr;
  p->inUse = 0;
  return IPR_OK;
}

// Exchanges contents but not keys, so each handle goes on naming the same slot. Display bitmaps
// stay where they are too, and IPR_AllocDisplayBits replaces one whose stride or rows no longer
// fit. A second swap brings the pixels back, which turns undo into redo.
ImageStatus IPR_SwapSlots(ImageSlot* a, ImageSlot* b) {
  if (a == nullptr || b == nullptr) return IPR_E_HANDLE;
  std::swap(a->inUse, b->inUse);
  std::swap(a->colour, b->colour);
  std::swap(a->width, b->width);
  std::swap(a->height, b->height);
  std::swap(a->displayLow, b->displayLow);
  std::swap(a->displayHigh, b->displayHigh);
  std::swap(a->rangeWarning, b->rangeWarning);
  std::swap(a->exposure, b->exposure);
  std::swap(a->pixelWidth, b->pixelWidth);
  std::swap(a->pixelHeight, b->pixelHeight);
  std::swap(a->stretchMode, b->stretchMode);
  std::swap(a->mean, b->mean);
  std::swap(a->sigma, b->sigma);
  std::swap(a->histogramValid, b->histogramValid);
  std::swap(a->sampleCount, b->sampleCount);
  std::swap(a->maxBinCount, b->maxBinCount);
  std::swap(a->rangeIndex, b->rangeIndex);
  std::swap(a->binCount, b->binCount);
  std::swap(a->bins, b->bins);
  for (int i = 0; i < 4; ++i) {
    std::swap(a->rangeLow[i], b->rangeLow[i]);
    std::swap(a->rangeHigh[i], b->rangeHigh[i]);
  }
  std::swap(a->monoPlane, b->monoPlane);
  std::swap(a->redPlane, b->redPlane);
  std::swap(a->greenPlane, b->greenPlane);
  std::swap(a->bluePlane, b->bluePlane);
  std::swap(a->header, b->header);
  // Follows the swaps because it looks at stretchMode, which must already be the one that arrived
  // with the new contents.
  IPR_InvalidateSlot(a);
  IPR_InvalidateSlot(b);
  return IPR_OK;
}

// A failed lookup arrives in IPR_SwapSlots as null and is reported there as IPR_E_HANDLE.
ImageStatus IPR_SwapWithShadow(ImageHandle h, int which) {
  return IPR_SwapSlots(IPR_FindImageSlot(h), IPR_FindShadowSlot(h, which));
}

// ---------------------------------------------------------------------------
// Plane helpers

void IPR_MirrorRows(float* plane, int width, int height) {
  if (plane == nullptr || width < 2 || height < 1) return;
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    float* row = plane + y * w;
    std::reverse(row, row + w);
  }
}

ImageStatus IPR_FlipRows(float* plane, int width, int height) {
  // Rows are exchanged in place, element by element: no row buffer is needed,
  // so a flip cannot fail half way for want of memory.
  if (plane == nullptr || width < 1 || height < 2) return IPR_OK;
  const std::size_t w = static_cast<std::size_t>(width);
  // The indices walk towards each other: with 5 rows, 0 and 4 are exchanged, then 1 and 3, and row
  // 2 stays. The height check above also keeps the unsigned height - 1 from wrapping at 0.
  for (std::size_t i = 0, j = static_cast<std::size_t>(height) - 1; i < j; ++i, --j) {
    std::swap_ranges(plane + i * w, plane + (i + 1) * w, plane + j * w);
  }
  return IPR_OK;
}

void IPR_ExchangeFloat(float* a, float* b) {
  if (a != nullptr && b != nullptr) std::swap(*a, *b);
}

void IPR_ExchangeInt(int* a, int* b) {
  if (a != nullptr && b != nullptr) std::swap(*a, *b);
}

// ---------------------------------------------------------------------------
// Public entry points

ImageStatus IPR_Startup() {
  MaskFp();
  IPR_ClearSlots();
  zylar::engine::hooks::RegisterTiffTags();
  zylar::engine::hooks::ResetColorIndexCache();
  return IPR_OK;
}

// Frees only what the hook holds; the image table and its planes are not touched.
ImageStatus IPR_Shutdown() {
  MaskFp();
  zylar::engine::hooks::FreeEngineCaches();
  return IPR_OK;
}

ImageStatus IPR_SetParameters(int fastHistogram, const int shape[2], int unsignedFits) {
  MaskFp();
  zylar::engine::hooks::FreeHistogramBytes();
  FastHistogram = fastHistogram;
  // A null shape keeps the present bin count and display height.
  if (shape != nullptr) {
    HistogramBinCount = shape[0];
    HistogramDisplayHeight = shape[1];
  }
  // Free slots are marked as well, which changes nothing for them. Undo entries need no marking,
  // because IPR_SwapSlots invalidates both sides when one comes back.
  for (ImageSlot& s : ImageTable) {
    s.displayDirty = 1;
    s.histogramDirty = 1;
  }
  zylar::engine::hooks::SetFitsOptions(unsignedFits);
  return IPR_OK;
}

// Each failure, including a null size or one that IPR_PlaneCount refuses, is reported as
// IPR_E_MEMORY, and *out is then null if out was given.
ImageStatus IPR_NewImage(const int size[2], int colour, ImageHandle* out) {
  MaskFp();
  if (out == nullptr) return IPR_E_MEMORY;
  *out = nullptr;
  if (size == nullptr) return IPR_E_MEMORY;
  ImageHandle h = nullptr;
  if (IPR_NewHandle(&h) != IPR_OK) return IPR_E_MEMORY;
  const ImageStatus st = colour != 0 ? IPR_AllocColor(h, size[0], size[1])
                                     : IPR_AllocMono(h, size[0], size[1]);
  if (st != IPR_OK) {
    // Returns the slot as well; otherwise its key would keep it occupied with no handle in the
    // caller's hands.
    IPR_FreeImage(&h);
    return IPR_E_MEMORY;
  }
  *out = h;
  return IPR_OK;
}

ImageStatus IPR_DeleteImage(ImageHandle* h) {
  MaskFp();
  return IPR_FreeImage(h);
}

ImageStatus IPR_CopyRect(ImageHandle source, const ImageRect* r, ImageHandle* out) {
  MaskFp();
  if (out != nullptr) *out = nullptr;
  ImageSlot* src = IPR_FindImageSlot(source);
  if (src == nullptr) return IPR_E_HANDLE;
  if (out == nullptr || !RectInside(r, src)) return IPR_E_ARGUMENT;
  const bool colour = src->colour != 0;
  // For a mono image the last two entries are not used: the check and the copy stop at planes.
  const float* from[3] = {colour ? src->redPlane : src->monoPlane, src->greenPlane, src->bluePlane};
  const int planes = colour ? 3 : 1;
  for (int i = 0; i < planes; ++i) {
    if (from[i] == nullptr) return IPR_E_ARGUMENT;
  }

  ImageHandle h = nullptr;
  ImageStatus st = IPR_NewHandle(&h);
  if (st != IPR_OK) return st;
  const int w = r->right - r->left;
  const int hgt = r->bottom - r->top;
  st = colour ? IPR_AllocColor(h, w, hgt) : IPR_AllocMono(h, w, hgt);
  if (st != IPR_OK) {
    IPR_FreeImage(&h);
    return st;
  }
  ImageSlot* d = IPR_FindImageSlot(h);
  float* to[3] = {colour ? d->redPlane : d->monoPlane, d->greenPlane, d->bluePlane};
  for (int i = 0; i < planes; ++i) CopyRectPixels(from[i], src->width, to[i], *r);

  // Levels, scale and exposure carry over, but mean, sigma and the histogram do not: they describe
  // the whole source, not the rectangle. The new slot is still marked dirty from IPR_InitSlot.
  d->displayLow = src->displayLow;
  d->displayHigh = src->displayHigh;
  d->levelsFixed = src->levelsFixed;
  d->stretchMode = src->stretchMode;
  d->pixelWidth = src->pixelWidth;
  d->pixelHeight = src->pixelHeight;
  d->exposure = src->exposure;
  if (src->header != nullptr) {
    if (!zylar::engine::hooks::CopyHeader(src->header, &d->header) || d->header == nullptr) {
      // Frees the finished planes too, so the caller gets either a complete image or a null
      // handle.
      IPR_FreeImage(&h);
      return IPR_E_MEMORY;
    }
  }
  *out = h;
  return IPR_OK;
}

ImageStatus IPR_GetImageInfo(ImageHandle h, float* pixelWidth, float* pixelHeight,
                             float* exposure, float* maxPixel) {
  MaskFp();
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return IPR_E_HANDLE;
  if (pixelWidth != nullptr) *pixelWidth = s->pixelWidth;
  if (pixelHeight != nullptr) *pixelHeight = s->pixelHeight;
  // An exposure of 0, the value a fresh slot starts with, is reported as FLT_MAX.
  if (exposure != nullptr) *exposure = s->exposure == 0.0f ? FLT_MAX : s->exposure;
  if (maxPixel != nullptr) *maxPixel = zylar::engine::hooks::MaxPixel(h);
  return IPR_OK;
}

ImageStatus IPR_SaveUndo(ImageHandle h, ImageHandle other, int which) {
  MaskFp();
  // Passing the image itself as other means "save once": a filled entry is kept, so after three
  // edits in a row it still holds the state before the first. A null other overwrites the entry
  // with a fresh copy, and a different image is moved into it.
  if (other != nullptr && other == h) {
    const ImageSlot* u = IPR_FindShadowSlot(h, which);
    if (u != nullptr && u->inUse != 0) return IPR_OK;
  }
  if (IPR_FindImageSlot(h) == nullptr) return IPR_E_HANDLE;
  if (other == nullptr || other == h) return IPR_CopyToShadow(h, which);
  return IPR_MoveToShadow(h, other, which);
}

ImageStatus IPR_SwapUndo(ImageHandle h, int which, int size[2], int* colour) {
  MaskFp();
  const ImageStatus st = IPR_SwapWithShadow(h, which);
  if (st != IPR_OK) return st;
  ImageSlot* s = IPR_FindImageSlot(h);
  IPR_InvalidateSlot(s);
  // Read after the swap, so the caller learns the size and colour of the image now shown, which
  // may differ after undoing a crop.
  if (size != nullptr) {
    size[0] = s->width;
    size[1] = s->height;
  }
  if (colour != nullptr) *colour = s->colour != 0 ? 1 : 0;
  return IPR_OK;
}

ImageStatus IPR_DiscardUndo(ImageHandle h, int which) {
  MaskFp();
  return IPR_DiscardShadow(h, which);
}

ImageStatus IPR_CropImage(ImageHandle h, const ImageRect* r, unsigned char discardOriginal) {
  MaskFp();
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return IPR_E_HANDLE;
  if (!RectInside(r, s)) return IPR_E_ARGUMENT;
  const bool colour = s->colour != 0;
  const int planes = colour ? 3 : 1;
  float* old[3] = {colour ? s->redPlane : s->monoPlane, s->greenPlane, s->bluePlane};
  for (int i = 0; i < planes; ++i) {
    if (old[i] == nullptr) return IPR_E_ARGUMENT;
  }
  const int w = r->right - r->left;
  const int hgt = r->bottom - r->top;
  std::size_t count = 0;
  if (!IPR_PlaneCount(w, hgt, &count)) return IPR_E_ARGUMENT;

  // The cropped planes come first: without them nothing has been touched,
  // not even the present undo copy.
  PlaneSet cropped;
  if (!cropped.Allocate(planes, count, false)) return IPR_E_MEMORY;
  for (int i = 0; i < planes; ++i) CopyRectPixels(old[i], s->width, cropped.p[i], *r);

  IPR_InvalidateSlot(s);
  float *mono = nullptr, *red = nullptr, *green = nullptr, *blue = nullptr;
  IPR_DetachPlanes(s, &mono, &red, &green, &blue);
  if (discardOriginal == 0) {
    // Without planes in s the copy takes only levels, statistics, bins and the
    // header; the uncropped planes then move into the entry uncopied.
    const ImageStatus st = IPR_CopyToShadow(h, 0);
    if (st != IPR_OK) {
      // The image gets its original planes back, and its width and height have not been changed
      // yet, so it is whole again.
      IPR_AttachPlanes(s, mono, red, green, blue);
      cropped.Release();
      return st;
    }
    ImageSlot* u = IPR_FindShadowSlot(h, 0);
    // IPR_CopyToShadow has freed the entry's old planes and found none to copy, so its pointers
    // are null and nothing leaks here.
    IPR_AttachPlanes(u, mono, red, green, blue);
  } else {
    IPR_FreePlane(mono);
    IPR_FreePlane(red);
    IPR_FreePlane(green);
    IPR_FreePlane(blue);
  }

  if (colour) {
    IPR_AttachPlanes(s, nullptr, cropped.p[0], cropped.p[1], cropped.p[2]);
  } else {
    IPR_AttachPlanes(s, cropped.p[0], nullptr, nullptr, nullptr);
  }
  // The size may change only now: IPR_CopyToShadow above had to record the old width and height,
  // which belong to the uncropped planes in the entry.
  s->width = w;
  s->height = hgt;
  s->colour = colour ? 1 : 0;
  s->inUse = 1;
  zylar::engine::hooks::InitHeader(w, hgt, colour ? 1 : 0, &s->header);
  return IPR_OK;
}

// Bit 1 of flags reverses the order of the rows and bit 2 mirrors each row; 3 does both, a half
// turn. Repeating a call with the same flags restores the pixels. Undo entries are not flipped.
ImageStatus IPR_FlipImage(ImageHandle h, int flags) {
  MaskFp();
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return IPR_E_HANDLE;
  IPR_InvalidateSlot(s);
  float* planes[4] = {s->monoPlane, s->redPlane, s->greenPlane, s->bluePlane};
  for (float* p : planes) {
    if (p == nullptr) continue;
    if ((flags & 1) != 0) {
      const ImageStatus st = IPR_FlipRows(p, s->width, s->height);
      if (st != IPR_OK) return st;
    }
    if ((flags & 2) != 0) IPR_MirrorRows(p, s->width, s->height);
  }
  return IPR_OK;
}
