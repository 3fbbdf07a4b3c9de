#pragma once

// The image view's drawing rules: the one stretch copy that shows the
// visible part of a display bitmap, zoom quantisation, and the colours of a
// palette display. Pure functions, so that the rules are tested apart from
// windows. User-interface thread only (no state).

#include <array>
#include <cstdint>

#include "framework/Gdi.h"

class QImage;

// The zoom limits in percent and the blit scale: 64 steps are 100 %.
inline constexpr float kMinZoom = 6.25f;
inline constexpr float kMaxZoom = 1600.0f;
inline constexpr int kZoomSteps = 64;

// v rounded down to a multiple of k (toward minus infinity; k below 2
// leaves v as it is).
std::int64_t FloorToMultiple(std::int64_t v, std::int64_t k);

// trunc (percent x 64 / 100 + 0.5) of percent clamped to 6.25..1600 (NaN
// counts as 100): 4..1024.
int ZoomToZoom64(float percent);

// One StretchDIBits call: the destination rectangle in client pixels and the
// source rectangle in bitmap pixels, sy counted from the bitmap's bottom row
// as Windows counts it for a bottom-up bitmap.
struct ImageBlit {
  int dx = 0, dy = 0, dw = 0, dh = 0;
  int sx = 0, sy = 0, sw = 0, sh = 0;
};

// The blit that draws rect (zoomed coordinates) of an image of width x height
// shown at zoom / zoom64, scrolled to scroll, or with rect null the whole
// client area (scroll to scroll plus its right and bottom). The blit starts
// and ends on whole image pixels (blocks of zoom64 / gcd (zoom64, 64) zoomed
// pixels: above 100 % at the table's zooms trunc (zoom / 100)), so that a
// partial repaint shows every image pixel where the full one does and the
// stretch is exact; above about 300 % its size is first rounded up to
// multiples of 64. The source is cut at the image's edges, so it always lies
// inside the bitmap; the fractions are exact (64 / zoom64 as a ratio of
// integers). A rect that begins left of or above the image starts at its
// edge; the destination may begin left of or above the client area (the
// context clips it). False when nothing of the image is to be drawn.
bool ComputeImageBlit(float zoom, int zoom64, zylar::fw::CPoint scroll, zylar::fw::CRect client,
                      const zylar::fw::CRect* rect, int width, int height, ImageBlit* blit);

// The colour a palette display shows for colour (0x00RRGGBB): the nearest
// entry of the realised palette (64 entries of 0x00RRGGBB), by the squared
// distance of the three channels, the first of equals.
std::uint32_t NearestPaletteColour(std::uint32_t colour, const std::array<std::uint32_t, 64>& palette);
// Maps every pixel of rect of image to NearestPaletteColour.
void MapToPalette(QImage& image, const zylar::fw::CRect& rect, const std::array<std::uint32_t, 64>& palette);
