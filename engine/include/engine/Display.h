#pragma once
// Display rendering: the float planes of an image become a device-independent
// bitmap for the image view.
//
// The bitmap (ImageSlot::displayBits, displayHeader + displayPalette) has
// bottom-up rows of displayStride bytes (a multiple of 4, pad bytes 0): the
// top plane row is the last row in memory. Mono images give 8 bits per pixel
// with a 256-entry palette, colour images 24 bits per pixel (blue, green, red).
//
// Levels between displayLow and displayHigh are quantised to 64 steps: the
// render index of a level v is trunc((v - displayLow) * 64 / (displayHigh -
// displayLow)) clamped to 0..255; 64 and above are saturated pixels, NaN is
// black, and equal levels give index 0 everywhere. A mono pixel byte is its
// index; a colour channel byte is the level table's entry for its index.
// Because of that indirection a changed screen stretch is usually shown by
// rewriting the palette (mono) or the level table (colour) alone.
//
// Thread: user-interface thread only, like the rest of the engine; the pixel
// loops spread over the machine's cores by themselves.

#include <cstdint>

#include "engine/ImageStore.h"

// Night-vision palette of the main frame.
enum PaletteMode : int {
  kPaletteGrey = 0,
  kPaletteRed = 1,
  kPaletteBlue = 2,
  kPaletteDim = 3,  // values outside 0..3 act as kPaletteRed
};

// ---- Public entry point (masks all floating-point exceptions first) ----

// Brings the display bitmap of h up to date for `paletteMode` and sets *info
// to the slot's header-and-palette record. After a full render also *bits =
// displayBits and *byteCount = displayStride * height; after a palette-only
// update *bits and *byteCount are left as they are (the caller keeps those of
// the previous call). forceFull nonzero always renders in full.
// Null output pointers are allowed. Returns 1; -997 unknown handle; -998 an
// image without pixels; -897 when the bitmap or the colour index cache cannot
// be allocated (the slot then keeps no bitmap, or the cache is emptied).
ImageStatus IPR_RenderDisplay(ImageHandle h, int paletteMode, unsigned char** bits,
                              int* byteCount, BitmapInfo** info, int forceFull);

// ---- Internal operations ----

// Writes the bitmap header and either remaps the palette (mono) or the level
// table (colour) from the levels of the last full render to the current ones
// (when *paletteOnly is set on entry and 16 to 255 of the 256 entries need no
// clamping), or builds the default palette or table and sets *paletteOnly = 0.
void IPR_BuildDisplayPalette(ImageSlot* slot, int paletteMode, int* paletteOnly);

// Keeps a copy of the main camera's newest 16-bit frame (width x height values,
// row 0 first) for the first render of the image `owner`, which holds that
// frame. The copy is used only for a mono image with that handle and size,
// and only once. A null frame, a size below 1 or no memory leave the cache
// empty.
void IPR_CacheCameraBuffer(const unsigned short* frame, int width, int height, ImageHandle owner);

// Frees the cached camera frame.
void IPR_FreeCameraBuffer();

// The 16-bit fast path: renders the mono slot from the cached camera frame
// with integer arithmetic (63 steps from black to white, so a level equal to
// displayHigh gets index 63). The cache is invalid afterwards, whatever the
// outcome. False (nothing rendered) when the cache is not valid or belongs to
// another image or size, the slot has no bitmap of its size, or displayHigh -
// displayLow is below 1.
bool IPR_RenderCameraBuffer(ImageSlot* slot);

// The colour index cache (the render indices of the last colour image fully
// rendered): forget it / free it.
void IPR_ResetColorIndexCache();
void IPR_FreeColorIndexCache();

// Called with 1 before and 0 after every full render, so that the
// application can show its wait cursor; null (the default) calls nothing.
void IPR_SetRenderWaitHook(void (*hook)(int begin));
