#pragma once

// Colour from the raw frame of a one-shot colour camera, as the deep-space
// camera plug-ins convert it: width x height 32-bit floats, row by row, into
// red, green and blue planes of the same size owned by the caller. Gains are
// in per cent, offsets in sample values; the phases say where the mosaic
// starts in the frame.

// The 2 x 2 primary mosaic (green, red / blue, green in each cell from
// column px, row py; phases taken mod 2): the samples spread to their planes,
// gaps filled with the mean of their nonzero neighbours, then
// colour = m + (gain x 0.01) x (colour x k - offset) with k 0.958, 0.983,
// 1.055 and m the offsets' mean; a negative result becomes 0. raw is used as
// working storage and no longer holds the frame afterwards. False for frames
// under 2 pixels in either direction (nothing written).
bool ConvertBayerMosaic(float* raw, float* red, float* green, float* blue, int width, int height, float a,
                        float b, float c, float d, float e, float f, int columnPhase, int rowPhase);

// The complementary 2-column by 4-row mosaic (phases mod 2 and mod 4). With
// replaceZeros (this form) a raw sample of exactly 0 is kept as 1e-6; the
// older form lets it be filled like a gap. raw is not changed. False for
// frames under 2 pixels in either direction or when its four working planes
// cannot be allocated; the outputs are then untouched.
bool ConvertComplementaryMosaic(const float* raw, float* red, float* green, float* blue, int width, int height,
                                float a, float b, float c, float d, float e, float f, int columnPhase, int rowPhase,
                                bool replaceZeros = true);
