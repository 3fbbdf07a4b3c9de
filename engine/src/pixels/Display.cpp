// Display rendering: bitmap, palette and level table, colour index cache and
// the 16-bit fast path for a fresh camera frame.
#include "engine/Display.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "pixels/DisplayKernels.h"
#include "platform/FpMask.h"

namespace {

namespace detail = zylar::engine::detail;

// Level table of colour images: by default 4i below 64, 255 from 64 on.
std::uint8_t g_colorLevelTable[256];

// Index 63 gives 252, so the level range fills the scale and anything above it saturates at 255. A
// remap overwrites this same table, so a full colour render has to restore it first.
void DefaultLevelTable() {
  for (int i = 0; i < 256; ++i)
    g_colorLevelTable[i] = static_cast<std::uint8_t>(i < 64 ? 4 * i : 255);
}

const bool g_levelTableReady = (DefaultLevelTable(), true);

// Render indices of the last colour image fully rendered, one buffer per
// channel, with its pixel count and handle.
struct ColorIndexCache {
  std::uint8_t* red = nullptr;
  std::uint8_t* green = nullptr;
  std::uint8_t* blue = nullptr;
  std::int64_t pixels = 0;
  // Null from a resize until a full render has filled the buffers, which keeps unfilled indices
  // from being taken for those of an image.
  ImageHandle owner = nullptr;
};
// One cache serves all colour images, so switching between two of them costs a full render each
// time, even at equal size.
ColorIndexCache g_colorCache;

// The main camera's newest frame, for the first render of the image holding it.
struct CameraFrameCache {
  std::vector<std::uint16_t> frame;
  int width = 0;
  int height = 0;
  ImageHandle owner = nullptr;
  // Cleared while the copy is being replaced, and again by the first render that looks at it.
  bool valid = false;
};
CameraFrameCache* g_cameraCache = nullptr;

void (*g_waitHook)(int) = nullptr;

bool HasPlanes(const ImageSlot* s) {
  if (s->colour != 0)
    return s->redPlane != nullptr && s->greenPlane != nullptr && s->bluePlane != nullptr;
  return s->monoPlane != nullptr;
}

// Allocates the three index buffers for `pixels` pixels; on failure all three
// are freed and the count is 0.
bool ResizeColorCache(std::int64_t pixels) {
  IPR_FreeColorIndexCache();
  const auto bytes = static_cast<std::size_t>(pixels);
  g_colorCache.red = static_cast<std::uint8_t*>(std::malloc(bytes));
  g_colorCache.green = static_cast<std::uint8_t*>(std::malloc(bytes));
  g_colorCache.blue = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (g_colorCache.red == nullptr || g_colorCache.green == nullptr || g_colorCache.blue == nullptr) {
    IPR_FreeColorIndexCache();
    return false;
  }
  g_colorCache.pixels = pixels;
  return true;
}

// A positive biHeight declares a bottom-up bitmap, the row order that BitmapRow writes. Mono
// images are 8-bit with a 256-entry palette; colour images are 24-bit and have none.
void WriteHeader(ImageSlot* s) {
  BitmapInfoHeader& h = s->displayHeader;
  std::memset(&h, 0, sizeof h);
  h.biSize = sizeof(BitmapInfoHeader);
  h.biWidth = s->width;
  h.biHeight = s->height;
  h.biPlanes = 1;
  h.biBitCount = s->colour != 0 ? 24 : 8;
  h.biCompression = 0;
  h.biClrUsed = s->colour != 0 ? 0 : 256;
}

// Entry i is 4i scaled by weight / 8, written as i * weight / 2: index 40 gives 160 at weight 8
// and 20 at weight 1. Entries from 64 up are the saturated ones; grey gets them from the memset as
// white, the other modes from their saturation colour.
void DefaultPalette(ImageSlot* s, const detail::PaletteColours& m, int mode) {
  RgbQuad* p = s->displayPalette.colors;
  if (mode == kPaletteGrey)
    std::memset(p, 255, sizeof s->displayPalette);
  for (int i = 0; i < 64; ++i) {
    p[i].rgbRed = static_cast<std::uint8_t>(i * m.weightRed / 2);
    p[i].rgbGreen = static_cast<std::uint8_t>(i * m.weightGreen / 2);
    p[i].rgbBlue = static_cast<std::uint8_t>(i * m.weightBlue / 2);
  }
  if (mode != kPaletteGrey) {
    for (int i = 64; i < 256; ++i) {
      p[i].rgbRed = m.satRed;
      p[i].rgbGreen = m.satGreen;
      p[i].rgbBlue = m.satBlue;
    }
  }
}

}  // namespace

void IPR_ResetColorIndexCache() {
  IPR_FreeColorIndexCache();
  DefaultLevelTable();
}

// Resetting the struct nulls the pointers, so a repeated call frees nothing twice, and the zero
// count makes the next colour render allocate again.
void IPR_FreeColorIndexCache() {
  std::free(g_colorCache.red);
  std::free(g_colorCache.green);
  std::free(g_colorCache.blue);
  g_colorCache = ColorIndexCache{};
}

void IPR_SetRenderWaitHook(void (*hook)(int begin)) { g_waitHook = hook; }

// ---------------------------------------------------------------- camera cache

void IPR_CacheCameraBuffer(const unsigned short* frame, int width, int height, ImageHandle owner) {
  // Unusable arguments also drop the copy already held, so an older frame cannot be rendered in
  // its place.
  if (frame == nullptr || width < 1 || height < 1 || owner == nullptr) {
    IPR_FreeCameraBuffer();
    return;
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  try {
    if (g_cameraCache == nullptr)
      g_cameraCache = new CameraFrameCache;
    g_cameraCache->valid = false;
    // Asks for the old storage to be released before the new is allocated, so that two large
    // frames need not coexist. A frame with the same pixel count reuses the buffer.
    if (g_cameraCache->frame.size() != count) {
      g_cameraCache->frame.clear();
      g_cameraCache->frame.shrink_to_fit();
      g_cameraCache->frame.resize(count);
    }
  } catch (const std::bad_alloc&) {
    IPR_FreeCameraBuffer();
    return;
  }
  std::memcpy(g_cameraCache->frame.data(), frame, count * sizeof(std::uint16_t));
  g_cameraCache->width = width;
  g_cameraCache->height = height;
  g_cameraCache->owner = owner;
  g_cameraCache->valid = true;
}

void IPR_FreeCameraBuffer() {
  delete g_cameraCache;
  g_cameraCache = nullptr;
}

bool IPR_RenderCameraBuffer(ImageSlot* slot) {
  if (g_cameraCache == nullptr || !g_cameraCache->valid)
    return false;
  // The copy serves one render at most, even when it is declined here.
  g_cameraCache->valid = false;
  // The kernel checks no bounds, so the frame must have the slot's exact size and a bitmap row
  // must hold at least width bytes. On a mismatch IPR_RenderDisplay falls back to the float plane.
  if (slot == nullptr || slot->colour != 0 || slot->key != g_cameraCache->owner ||
      slot->width != g_cameraCache->width || slot->height != g_cameraCache->height ||
      slot->displayBits == nullptr || slot->displayRows != slot->height ||
      slot->displayStride < slot->width)
    return false;
  return detail::RenderCameraIndices(g_cameraCache->frame.data(), slot->width, slot->height,
                                     slot->displayLow, slot->displayHigh, slot->displayBits,
                                     slot->displayStride);
}

// ---------------------------------------------------------------- palette

void IPR_BuildDisplayPalette(ImageSlot* slot, int paletteMode, int* paletteOnly) {
  if (slot == nullptr)
    return;
  // paletteOnly works both ways: nonzero on entry asks for a remap of the existing indices, and 0
  // on return tells the caller to render the pixels anew. A null pointer counts as 0.
  int noRemap = 0;
  if (paletteOnly == nullptr)
    paletteOnly = &noRemap;
  WriteHeader(slot);
  if (paletteMode < 0 || paletteMode > 3)
    paletteMode = kPaletteRed;
  const detail::PaletteColours m = detail::PaletteModeOf(paletteMode);
  const bool colour = slot->colour != 0;

  // The existing indices belong to the rendered range. Rendered 0..100 shown at 0..200 leaves 128
  // entries in range and is remapped, while 0..20 leaves 13 and falls through to a full render.
  // Equal levels leave none.
  if (*paletteOnly != 0 && slot->displayLow <= slot->displayHigh) {
    std::uint8_t values[256];
    const int inRange = detail::RemapDisplayValues(slot->displayLow, slot->displayHigh,
                                                   slot->renderedLow, slot->renderedHigh, values);
    // Too few entries left in range shows too coarse a picture; all 256 in
    // range means the new range is more than four times the rendered one.
    if (inRange >= 16 && inRange <= 255) {
      // A 24-bit bitmap has no palette, so colour changes the level table and the caller must
      // rewrite the pixels from the cached indices. For mono the new palette alone changes the
      // picture.
      if (colour) {
        std::memcpy(g_colorLevelTable, values, sizeof g_colorLevelTable);
      } else {
        RgbQuad* p = slot->displayPalette.colors;
        for (int i = 0; i < 256; ++i) {
          p[i].rgbRed = static_cast<std::uint8_t>(values[i] * m.weightRed / 8);
          p[i].rgbGreen = static_cast<std::uint8_t>(values[i] * m.weightGreen / 8);
          p[i].rgbBlue = static_cast<std::uint8_t>(values[i] * m.weightBlue / 8);
        }
      }
      return;
    }
  }
  *paletteOnly = 0;
  if (colour)
    DefaultLevelTable();
  else
    DefaultPalette(slot, m, paletteMode);
}

// ---------------------------------------------------------------- render

ImageStatus IPR_RenderDisplay(ImageHandle h, int paletteMode, unsigned char** bits,
                              int* byteCount, BitmapInfo** info, int forceFull) {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* slot = IPR_FindImageSlot(h);
  if (slot == nullptr)
    return IPR_E_HANDLE;
  if (slot->width < 1 || slot->height < 1 || !HasPlanes(slot))
    return IPR_E_ARGUMENT;
  const std::int64_t pixels = static_cast<std::int64_t>(slot->width) * slot->height;

  // A remap is considered only for unchanged image data; the steps below can withdraw it but never
  // turn it on.
  int paletteOnly = (slot->displayDirty == 0 && forceFull == 0) ? 1 : 0;
  int isNew = 0;
  const ImageStatus allocated = IPR_AllocDisplayBits(h, &isNew);
  if (allocated != IPR_OK)
    return allocated;
  const std::int64_t total = static_cast<std::int64_t>(slot->displayStride) * slot->height;
  if (total > std::numeric_limits<int>::max())
    return IPR_E_MEMORY;  // the size could not be handed to the caller
  if (isNew != 0)
    paletteOnly = 0;
  slot->displayDirty = 0;

  const bool colour = slot->colour != 0;
  if (colour) {
    // With an equal pixel count the buffers are kept, but another image's indices in them still
    // rule out a remap.
    if (g_colorCache.pixels != pixels) {
      paletteOnly = 0;
      if (!ResizeColorCache(pixels)) {
        // The flag was cleared above; setting it again makes the next call attempt a full render.
        slot->displayDirty = 1;
        return IPR_E_MEMORY;
      }
    } else if (g_colorCache.owner != h) {
      paletteOnly = 0;
    }
  }

  IPR_BuildDisplayPalette(slot, paletteMode, &paletteOnly);
  if (info != nullptr)
    *info = IPR_SlotBitmapInfo(slot);

  // The rendered levels stay as they are here, because the indices still belong to them. Each
  // later remap starts from that range, so rounding does not build up.
  if (paletteOnly != 0) {
    if (colour)
      detail::RemapColourPixels(g_colorCache.red, g_colorCache.green, g_colorCache.blue, slot->width,
                                slot->height, g_colorLevelTable, slot->displayBits, slot->displayStride);
    return IPR_OK;
  }

  if (g_waitHook != nullptr)
    g_waitHook(1);
  // Recorded because RemapDisplayValues needs the range that these indices are computed for.
  slot->renderedLow = slot->displayLow;
  slot->renderedHigh = slot->displayHigh;
  if (bits != nullptr)
    *bits = slot->displayBits;
  if (byteCount != nullptr)
    *byteCount = static_cast<int>(total);
  if (colour) {
    if (g_cameraCache != nullptr && g_cameraCache->valid)
      IPR_FreeCameraBuffer();
    detail::RenderColourPixels(slot->redPlane, slot->greenPlane, slot->bluePlane, slot->width,
                               slot->height, slot->displayLow, slot->displayHigh, g_colorLevelTable,
                               slot->displayBits, slot->displayStride, g_colorCache.red,
                               g_colorCache.green, g_colorCache.blue);
    // Set once the kernel has filled the buffers, so the cache is claimed only with complete
    // indices.
    g_colorCache.owner = h;
  } else if (!IPR_RenderCameraBuffer(slot)) {
    detail::RenderMonoIndices(slot->monoPlane, slot->width, slot->height, slot->displayLow,
                              slot->displayHigh, slot->displayBits, slot->displayStride);
  }
  if (g_waitHook != nullptr)
    g_waitHook(0);
  return IPR_OK;
}
