// The image store's calls into its neighbour modules.

#include "store/ImageStoreHooks.h"

#include "engine/Calibration.h"
#include "engine/Display.h"
#include "engine/FitsFile.h"
#include "engine/FitsHeader.h"
#include "engine/Geometry.h"
#include "engine/Histogram.h"
#include "engine/Tiff.h"

namespace zylar::engine::hooks {

// Each function here hands its arguments to an engine call, and CopyHeader alone turns a returned
// status into a bool. FreeEngineCaches groups four releases, two of them made through this file's
// own wrappers.
void InitHeader(int width, int height, int colour, CFitsHeader** header) {
  IPR_InitHeader(width, height, colour, header);
}

bool CopyHeader(const CFitsHeader* source, CFitsHeader** out) {
  // A null source succeeds and leaves *out null, so the result is tested for null only when there
  // was something to copy.
  return IPR_CopyHeader(source, out, 0) == IPR_OK && (source == nullptr || *out != nullptr);
}

void DeleteHeader(CFitsHeader* header) { IPR_DeleteHeader(header); }

void RegisterTiffTags() { IPR_TiffRegisterTags(); }

void ResetColorIndexCache() { IPR_ResetColorIndexCache(); }

void FreeHistogramBytes() { IPR_FreeHistogramBytes(); }

void SetFitsOptions(int unsignedFits) { IPR_SetFitsOptions(unsignedFits); }

void CacheCameraBuffer(const unsigned short* frame, int width, int height, ImageHandle owner) {
  IPR_CacheCameraBuffer(frame, width, height, owner);
}

void FreeCameraBuffer() { IPR_FreeCameraBuffer(); }

void FreeEngineCaches() {
  IPR_FreeColorIndexCache();
  FreeHistogramBytes();
  FreeCameraBuffer();
  IPR_FreeCalMasters();
}

float MaxPixel(ImageHandle h) { return IPR_GetMaxPixel(h); }

}  // namespace zylar::engine::hooks
