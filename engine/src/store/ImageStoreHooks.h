#pragma once

// Calls from the image store into engine modules that live beside it (keyword
// store, TIFF tags, histogram bytes, display caches, calibration masters, FITS
// options, largest pixel), kept in one place.

#include "engine/ImageStore.h"

namespace zylar::engine::hooks {

// A default header of that size when *header is null, else its size keywords
// rewritten.
void InitHeader(int width, int height, int colour, CFitsHeader** header);

// *out = a full copy of source (HISTORY kept), replacing what *out held.
// False when the copy could not be made.
bool CopyHeader(const CFitsHeader* source, CFitsHeader** out);

// Deletes a header; null is allowed.
void DeleteHeader(CFitsHeader* header);

void RegisterTiffTags();
void ResetColorIndexCache();
void FreeHistogramBytes();
void SetFitsOptions(int unsignedFits);

// The display module's raw camera frame cache: a copy of the main camera's
// last 16-bit frame for the first render of owner, or dropped.
void CacheCameraBuffer(const unsigned short* frame, int width, int height, ImageHandle owner);
void FreeCameraBuffer();

// Colour index buffers, histogram bytes, camera frame cache, calibration masters.
void FreeEngineCaches();

// Largest pixel value over all planes, starting from 0 (IPR_GetMaxPixel).
float MaxPixel(ImageHandle h);

}  // namespace zylar::engine::hooks
