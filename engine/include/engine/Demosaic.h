#pragma once

// Raw colour conversion of one-shot-colour frames: the 2x2 colour mosaic
// (basic neighbour average, optionally followed by a gradient-directed pass),
// the 2-column by 4-row complementary mosaic, and the anti-alias filter.

#include "engine/ImageStore.h"
#include "pixelkernels/Mosaic.h"

// Converts the image's raw mono plane (2x2 mosaic) into red, green and blue.
//   gains in percent, backgrounds in pixel values; columnPhase is px (0/1);
//   rowPhase 0 selects py = 1, any other value py = 0; gradient == 1 adds the
//   gradient pass.
// Results: 1; IPR_E_HANDLE for an invalid handle or a colour image;
// IPR_E_ARGUMENT for a frame under 2 pixels in either direction; IPR_E_MEMORY
// when a working copy cannot be made; the status of IPR_AllocColor. Every
// failure leaves the image mono as it was.
ImageStatus IPR_ConvertRawColor(ImageHandle image, float gainRed, float gainGreen, float gainBlue,
                                float backgroundRed, float backgroundGreen, float backgroundBlue,
                                int columnPhase, int rowPhase, int gradient);

// Converts the image's raw mono plane (complementary 2x4 mosaic). Phases are
// taken modulo 2 (column) and 4 (row); negative phases count from the other
// end. Results as IPR_ConvertRawColor.
ImageStatus IPR_ConvertRawCmyg(ImageHandle image, float gainRed, float gainGreen, float gainBlue,
                               float backgroundRed, float backgroundGreen, float backgroundBlue,
                               int columnPhase, int rowPhase);

// The anti-alias filter: a pixel whose value / deviation from the local mean
// of the (2 radius + 1)^2 square falls below threshold takes the local mean
// (grey of the three channel means for colour). The border as wide as the
// radius is untouched. Does not mask floating-point exceptions.
// Results: 1; IPR_E_HANDLE; IPR_E_ARGUMENT for a negative radius; the status of
// the temporary copy's allocation.
ImageStatus IPR_LocalMeanFilter(ImageHandle image, int radius, float threshold);

// The gradient step of the 2x2 mosaic on bare width x height arrays, after
// the basic step (IPR_DemosaicBasic, pixelkernels/Mosaic.h, shared with the
// camera plug-ins): reads raw (an untouched copy) and rewrites the two
// missing colours of every pixel in its region of the planes the basic step
// filled. px, py are 0 or 1. Frames under 2 pixels in either direction are
// left alone.
void IPR_DemosaicGradient(const float* raw, float* red, float* green, float* blue, int width,
                          int height, int px, int py);
