#pragma once

// Colour balance of the three planes of a colour image and measurement of the
// background (sky) level and black level of planes.

#include "engine/ImageStore.h"

// The background of a plane where no whole 8 x 8 block fits: the largest float.
inline constexpr float IPR_NO_BACKGROUND = 3.4028235e38f;

// Every pixel of each plane becomes (value - background) * scaling * 0.01 + m,
// m the mean of the three backgrounds; below 0 becomes 0. Scalings in percent.
// Results: 1; IPR_E_HANDLE for an invalid handle or a mono image (unchanged).
ImageStatus IPR_ColorBalance(ImageHandle image, float scaleRed, float scaleGreen, float scaleBlue,
                             float backgroundRed, float backgroundGreen, float backgroundBlue);

// Every pixel of each plane becomes value - background + m (below 0: 0).
// A mono image or an invalid handle is left alone. Does not mask exceptions
// or mark the image: its caller runs it right after a conversion that did.
void IPR_NeutralizeBackground(ImageHandle image, float backgroundRed, float backgroundGreen,
                              float backgroundBlue);

// Backgrounds of the red, green and blue planes (default margins); a mono
// image gives its plane's background three times. Outputs are 0 on failure.
// Results: 1; IPR_E_HANDLE.
ImageStatus IPR_GetChannelBackgrounds(ImageHandle image, float* red, float* green, float* blue);

// Backgrounds of an image; a raw mono frame is measured on a converted copy
// (camera code 7 or 8: the complementary mosaic with the given phases and the
// camera's fixed gains); a mono frame of another camera gives its plane's
// background three times. Outputs are 0 on failure. Results: 1; IPR_E_HANDLE;
// the status of a failed step (IPR_E_MEMORY when the copy cannot be made).
ImageStatus IPR_EstimateColorBackground(ImageHandle image, int columnPhase, int rowPhase,
                                        float* red, float* green, float* blue, int cameraCode);

// Smallest mean of the 8 x 8 blocks of the central region of a plane.
// marginDivisor 0 (or below) selects margins of an eighth; d > 0 margins of 1/d, shrunk
// for small planes and never below 0. IPR_NO_BACKGROUND when no block fits.
float IPR_PlaneBackground(const float* plane, int width, int height, int marginDivisor);

// Black level of a plane from the smallest positive and the largest value of
// its central half: low - 0.1 high, or 0 when that is not above 0.
float IPR_PlaneBlackLevel(const float* plane, int width, int height);
