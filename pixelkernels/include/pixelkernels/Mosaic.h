#pragma once

// The colour mosaic kernels that the image engine and the camera plug-ins
// share, on bare width x height float arrays (row by row): the basic step of
// the 2 x 2 primary mosaic and the complementary 2-column by 4-row mosaic.
// Frames under 2 pixels in either direction are the callers' to refuse.

// The basic step of the 2x2 mosaic: samples lie in whole cells with top-left
// corner (px + 2i, py + 2j), green at (k, r) and (k + 1, r + 1), red at
// (k + 1, r), blue at (k, r + 1). Each plane keeps its own sample where it is
// nonzero and elsewhere takes the mean of the nonzero samples of its colour
// among the eight neighbours (0 when there are none; a neighbour outside the
// frame counts as 0). red, green and blue are filled completely. raw may serve
// as working storage, so callers must not rely on its contents afterwards
// (today it is only read). px, py are 0 or 1; frames under 2 pixels in either
// direction are left alone.
void IPR_DemosaicBasic(float* raw, float* red, float* green, float* blue, int width, int height,
                       int px, int py);

namespace zylar::engine {

// The complementary mosaic: CmygSort sorts raw into the four class buffers
// (classes holds 4 * width * height floats, cleared first) by column phase
// (mod 2) and row phase (mod 4), negative phases counting from the other end;
// with replaceZeros a raw sample of exactly 0 is stored as 1e-6, so that a
// dark sample is not taken for a gap (the older form keeps it 0 and lets the
// fills treat it as one). CmygFinish fills the gaps of each class in place,
// along rows and then along columns, and applies the colour matrix with
// gains in per cent and backgrounds; a negative result becomes 0. CmygToRgb
// does both and leaves frames under 2 pixels in either direction alone.
void CmygSort(const float* raw, float* classes, int width, int height, int columnPhase,
              int rowPhase, bool replaceZeros = true);
void CmygFinish(float* classes, float* red, float* green, float* blue, int width, int height,
                const float gains[3], const float backgrounds[3]);
void CmygToRgb(const float* raw, float* classes, float* red, float* green, float* blue, int width,
               int height, int columnPhase, int rowPhase, const float gains[3],
               const float backgrounds[3]);

}  // namespace zylar::engine
