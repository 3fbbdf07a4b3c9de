#pragma once

// Pixel-level building blocks of the processing commands: resampling and
// resizing, sub-pixel shifts, the two-star rotate-scale-shift that aligns
// frames, box means and star centroids, extreme values and whole-image
// arithmetic.
//
// Planes are width x height floats, row-major without gaps, row 0 at the top;
// sample (x, y) is p[y * width + x]. Arithmetic is in 32-bit floats unless
// stated (intermediate values may be held in doubles); results are floats.
//
// Only IPR_ResizeImage is a public entry point (it masks floating-point
// exceptions). The others are internal operations on images the caller has
// already looked up; they do not mark images dirty (callers call
// IPR_InvalidateSlot) unless stated.
//
// Threads: call every function from the user-interface thread. The large
// per-pixel loops split their rows over worker threads where each output
// value is computed the same way whatever the split, so results do not depend
// on the number of threads. Workers touch only the planes passed in; the
// engine's tables are read and written by the calling thread alone.
//
// Interpolations of the shift and the two-star transform:
//  - bilinear at (x, y), x0 = floor(x), fx = x - x0 (likewise y):
//      (1 - fy) ((1 - fx) p(x0, y0) + fx p(x0 + 1, y0))
//        + fy ((1 - fx) p(x0, y0 + 1) + fx p(x0 + 1, y0 + 1));
//    0 when the four samples are not all inside the plane.
//  - uniform cubic B-spline (approximating, not interpolating) with
//    t = x - floor(x) and weights (1 - t)^3, 3t^3 - 6t^2 + 4,
//    -3t^3 + 3t^2 + 3t + 1, t^3 on the samples floor(x) - 1 .. floor(x) + 2;
//    each row of four is weighted with the x weights, the four row sums with
//    the y weights, and the total multiplied by 1/36 (0.027777778). 0 when
//    the 4 x 4 samples are not all inside the plane. With t = 0 the weights
//    are 1, 4, 1 (over 6): even a whole-pixel shift smooths slightly.

#include "engine/ImageStore.h"
#include "engine/Threads.h"

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

// Bilinear resampling of src (srcWidth x srcHeight) into dst (dstWidth x
// dstHeight). Output (j, i) samples the source at x = j * sx, y = i * sy with
// sx = srcWidth / dstWidth and sy = srcHeight / dstHeight, each rounded to a
// float; the neighbours x0 + 1 and y0 + 1 are limited to the last column and
// row (edge samples repeat). Does nothing for null planes or sizes below 1.
// Returns false, with dst untouched, when its column table cannot be
// allocated.
bool IPR_ResamplePlane(const float* src, int srcWidth, int srcHeight, float* dst, int dstWidth,
                       int dstHeight);

// Public. Resamples source to size[0] x size[1] into destination, or in place
// when destination is null. The destination gets new planes of the source's
// colour type and size keywords; its pixel width (height) becomes
// oldWidth * source pixel width / newWidth when the width (height) changed.
// With a header and both pixel sizes positive, XPIXSZ and YPIXSZ are set;
// XBINNING and YBINNING are removed. The destination keeps its own header,
// levels and statistics. IPR_E_HANDLE for an unknown handle, IPR_E_ARGUMENT
// for a null size or one below 1 x 1, IPR_E_MEMORY without memory (the image
// keeps its planes). Returns IPR_OK.
ImageStatus IPR_ResizeImage(ImageHandle source, const int size[2], ImageHandle destination);

// Moves the content by (dx, dy) pixels: output (x, y) = input (x - dx, y - dy),
// by the cubic B-spline when bicubic is nonzero, else bilinearly; samples that
// fall outside give 0, and so does a shift that is not finite. Every output
// is computed from the original samples: the rows are worked in place with
// temporary copies of the rows still to be read (the whole plane at most).
// IPR_OK, IPR_E_MEMORY without memory for them (plane unchanged),
// IPR_E_ARGUMENT for a null plane or a size below 1.
ImageStatus IPR_ShiftPlane(float* plane, int width, int height, float dx, float dy, int bicubic);

// Rotates, scales and shifts the plane so that the star at (x1, y1) lands on
// (tx1, ty1) and the direction and distance from star 1 to star 2 (x2, y2)
// become those from (tx1, ty1) to (tx2, ty2). theta = atan2(ty2 - ty1,
// tx2 - tx1) - atan2(y2 - y1, x2 - x1); scale C = |t2 - t1| / |s2 - s1| when
// both squared distances exceed 0.5, else 1. Output (x, y) samples the source
// at x1 + (cos theta dx + sin theta dy) / C, y1 + (-sin theta dx +
// cos theta dy) / C with (dx, dy) = (x - tx1, y - ty1); B-spline when bicubic
// is nonzero, else bilinear; 0 outside (and everywhere for coordinates that
// are not finite). Source positions are computed in doubles. Temporary rows
// as for the shift (a whole copy for large rotations and strong scaling).
// IPR_OK, IPR_E_MEMORY without them (plane unchanged), IPR_E_ARGUMENT for a
// null plane or a size below 1.
ImageStatus IPR_TwoStarTransform(float* plane, int width, int height, float x1, float y1, float x2,
                                 float y2, float tx1, float ty1, float tx2, float ty2, int bicubic);

// Changes the image size keeping the overlapping top-left content; the new
// area is 0. IPR_OK at once when the size is unchanged; IPR_E_HANDLE,
// IPR_E_ARGUMENT (size below 1), IPR_E_MEMORY (the old planes stay). Does not
// mark the image dirty.
ImageStatus IPR_ResizeCanvas(ImageHandle h, int width, int height);

// ---------------------------------------------------------------------------
// Measurements
// ---------------------------------------------------------------------------

// Mean of the pixels of the square of columns x - r - 2 .. x + r + 1 and rows
// y - r - 2 .. y + r + 1 (2r + 4 on a side) that lie inside the plane; 0 when
// none does or when r < -1.
double IPR_BoxMean(const float* plane, int width, int height, int x, int y, int r);

// Star centroid in the disc of radius r about (x, y): background
// b = IPR_BoxMean (as a float); over the pixels of the disc inside the plane
// with d = pixel - b > 0, *cx = sum(d column) / flux, *cy = sum(d row) / flux.
// Without such pixels (or r < 0) *cx = x, *cy = y and the flux is 0. *cx is
// limited to 0..width - 1, *cy to 0..height - 1 (NaN becomes 0). Returns the
// flux (the sum of d).
double IPR_Centroid(const float* plane, int x, int y, int width, int height, int r, float* cx,
                    float* cy);

// Largest value over all planes, starting from 0 (never negative); smallest,
// starting from FLT_MAX. NaN samples are passed over. 0 (FLT_MAX) for an
// unknown handle or an image without planes.
float IPR_GetMaxPixel(ImageHandle h);
float IPR_GetMinPixel(ImageHandle h);

// ---------------------------------------------------------------------------
// Whole-image arithmetic, every plane of the image. "The same plane" of a
// second image means its mono plane, or red, green, blue for a colour image.
// The count is width x height of the first image; the images exist (the
// caller looked them up). IPR_E_HANDLE for an unknown handle, IPR_E_ARGUMENT
// when the second image is smaller than the first or lacks a plane; these
// checks replace reading past a plane.
// ---------------------------------------------------------------------------

// p <- k p.
ImageStatus IPR_MultiplyConstant(ImageHandle h, float k);

// p <- p + k, then values below 0 (or NaN) become 0.
ImageStatus IPR_AddConstant(ImageHandle h, float k);

// Values below 0 (or NaN) become 0.
ImageStatus IPR_ClipNegative(ImageHandle h);

// a <- a + k b, plane by plane; a and b of the same colour type.
ImageStatus IPR_AddScaled(ImageHandle a, ImageHandle b, float k);

// Plane 0, 1 or 2 (red, green, blue; the mono plane of a mono image whatever
// the number) of a <- that plane of a + k x that plane of b; with k exactly 1
// the multiplication is skipped.
ImageStatus IPR_AddScaledPlane(ImageHandle a, ImageHandle b, int plane, float k);

// a + k b for any mix of types: same type as IPR_AddScaled; colour a and mono
// b: b is added to each of red, green and blue; mono a and colour b: b's red
// plane is added.
ImageStatus IPR_AddImages(ImageHandle a, ImageHandle b, float k);

// Plane 0, 1 or 2 of a (as above) multiplied sample by sample by the same
// plane of b.
ImageStatus IPR_MultiplyPlane(ImageHandle a, ImageHandle b, int plane);

// Each plane divided by its mean over rows 2h/8 .. 4h/8 - 1 and columns
// 2w/8 .. 4w/8 - 1 (integer divisions); a mean that is not positive (or an
// empty region) counts as 1.
ImageStatus IPR_NormalizeToUnitMean(ImageHandle h);

// Flat-field preparation: per plane m = mean over rows h/4 .. 3h/4 - 1 and
// columns w/4 .. 3w/4 - 1 (1 when not positive or empty); p becomes m / p for
// p > 0 and 1 otherwise. Dividing by a flat is then IPR_MultiplyPlane with it.
ImageStatus IPR_InvertNormalize(ImageHandle h);

// The worker threads of these loops: engine/Threads.h (SetWorkerThreadLimit).
