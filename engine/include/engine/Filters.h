#pragma once

// Neighbourhood filters: unsharp mask (plain and with the low-pass copy in the
// logarithmic domain) and Gaussian blur, all through one sliding-window engine.

#include <vector>

#include "engine/ImageStore.h"

// Filter modes of IPR_FilterEngine.
inline constexpr int IPR_FILTER_CONVOLVE = 5;      // Gaussian blur
inline constexpr int IPR_FILTER_UNSHARP = 6;       // unsharp mask
inline constexpr int IPR_FILTER_UNSHARP_LOG = 7;   // unsharp mask, low-pass in log domain

// The only filter kind IPR_GaussianBlur accepts.
inline constexpr int IPR_GAUSSIAN_KIND = 10;

// Unsharp mask of every plane of the image.
//   kernel: 0 mild 3x3 low-pass, 1 strong 5x5 low-pass; other values -998.
//   logDomain: non-zero takes the low-pass copy in the logarithmic domain.
//   maskWeight: percent, clamped to 0.1 .. 99.9.
// Marks histogram and display for recomputation. Results: 1; IPR_E_HANDLE for
// an invalid handle; IPR_E_ARGUMENT for an unknown kernel; IPR_E_MEMORY when the
// work buffer cannot be allocated (nothing changed then).
ImageStatus IPR_UnsharpMask(ImageHandle image, int kernel, int logDomain, float maskWeight);

// Gaussian blur with a (2r+1)^2 kernel, r = trunc(3 sigma + 0.5).
//   kind must be IPR_GAUSSIAN_KIND (else IPR_E_ARGUMENT, nothing changed);
//   sigma in pixels, must be > 0 and finite (else IPR_E_ARGUMENT).
// A kernel wider or taller than the image leaves every pixel as it was
// (result 1). Results as IPR_UnsharpMask.
ImageStatus IPR_GaussianBlur(ImageHandle image, int kind, float sigma);

// Mask weights from the percentage p (clamped to 0.1 .. 99.9):
// f = 1 - 0.005 p, d = 2f - 1, centre = f / d, neighbour = (1 - f) / d.
void IPR_FilterStrength(float percent, float* centre, float* neighbour);

// Runs the sliding n x n window over every plane of the slot.
//   mode: IPR_FILTER_CONVOLVE, IPR_FILTER_UNSHARP or IPR_FILTER_UNSHARP_LOG;
//   kernel: n x n weights row by row, n odd; parameter: the mask weight in
//   percent for the unsharp modes.
// Pixels nearer the edge than n/2 keep their values (the unsharp modes set the
// outermost ring to 0). Result 1, or IPR_E_MEMORY when the plane buffer cannot
// be allocated (nothing changed then). A separable kernel (the Gaussian) is
// applied in two passes; the result equals the 2-D window sum up to float
// rounding.
ImageStatus IPR_FilterEngine(ImageSlot* slot, int mode, const float* kernel, int n, float parameter);

namespace zylar::engine {

// The low-pass kernels of the unsharp mask (exact single-precision weights).
inline constexpr float kMildKernel[9] = {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.5f,
                                         0.0625f, 0.0625f, 0.0625f, 0.0625f};
extern const float kStrongKernel[25];

// The normalised Gaussian kernel of the blur, n x n row by row; n = 2r+1.
// Empty when sigma is not a positive finite number or the kernel would be
// larger than any image (r > 10000).
std::vector<float> GaussianKernel(float sigma, int* n);

// The plane kernel of the engine, on a bare plane (width x height floats) with
// a work buffer of the same size. Exposed for tests and benchmarks. Throws
// std::bad_alloc when its row buffers cannot be made (before the plane
// changes).
void FilterPlane(float* plane, int width, int height, float* work, int mode, const float* kernel,
                 int n, float centre, float neighbour);

}  // namespace zylar::engine
