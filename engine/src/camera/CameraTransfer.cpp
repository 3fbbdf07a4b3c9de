// Camera frame transfer: frame fill.

#include "engine/CameraTransfer.h"

#include "store/ImageStoreHooks.h"
#include "platform/FpMask.h"

#include <cstring>

namespace zylar::engine {

GetCCDImageProc GetCCDImage = nullptr;
GetCCDBufferProc GetCCDBuffer = nullptr;
DoColorSynthesisProc DoColorSynthesis = nullptr;

}  // namespace zylar::engine

namespace {

using zylar::engine::DoColorSynthesis;
using zylar::engine::GetCCDBuffer;
using zylar::engine::GetCCDImage;

void ZeroPlane(float* p, std::size_t count) {
  if (p != nullptr) std::memset(p, 0, count * sizeof(float));
}

}  // namespace

ImageStatus IPR_ImageFromCamera(int camera, ImageHandle h, int width, int height, int planeKind, int frameWidth,
                                int frameHeight) {
  zylar::platform::MaskFloatingPointExceptions();
  if (GetCCDImage == nullptr) return IPR_E_ARGUMENT;
  if (planeKind < zylar::kPlaneMono || planeKind > zylar::kPlaneColour) return IPR_E_ARGUMENT;
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s == nullptr) return IPR_E_HANDLE;
  const bool wantColour = planeKind != zylar::kPlaneMono;
  if ((s->colour != 0) != wantColour) return IPR_E_HANDLE;
  std::size_t count = 0;
  if (!IPR_PlaneCount(width, height, &count)) return IPR_E_ARGUMENT;
  camera = camera == 0 ? 0 : 1;

  // The main camera's 16-bit frame is asked for before anything changes: a
  // camera without one has no frame to give, and nothing may be copied from
  // a null buffer.
  const unsigned short* frame = nullptr;
  if (camera == 0 && planeKind != zylar::kPlaneColour) {
    frame = GetCCDBuffer != nullptr ? GetCCDBuffer() : nullptr;
    if (frame == nullptr) return IPR_E_ARGUMENT;
  }

  if (width != s->width || height != s->height) {
    // New planes come before the old ones go: a failure leaves the image.
    const ImageStatus st = wantColour ? IPR_AllocColor(h, width, height)
                                      : IPR_AllocMono(h, width, height);
    if (st != IPR_OK) return st;
  }
  IPR_InvalidateSlot(s);

  float* target = nullptr;
  switch (planeKind) {
    case zylar::kPlaneMono: target = s->monoPlane; break;
    case zylar::kPlaneTricolourRed:
      if (s->colour == 1 || s->colour == 2) ZeroPlane(s->greenPlane, count);
      if (s->colour == 1) ZeroPlane(s->bluePlane, count);
      target = s->redPlane;
      s->colour = 3;
      break;
    case zylar::kPlaneTricolourGreen:
      target = s->greenPlane;
      s->colour = 2;
      break;
    case zylar::kPlaneTricolourBlue:
      target = s->bluePlane;
      s->colour = 1;
      break;
    case zylar::kPlaneColour:
      zylar::engine::hooks::FreeCameraBuffer();
      if (s->redPlane == nullptr || s->greenPlane == nullptr || s->bluePlane == nullptr) {
        return IPR_E_HANDLE;
      }
      GetCCDImage(camera + 0x10, s->redPlane, width, height);
      GetCCDImage(camera + 0x20, s->greenPlane, width, height);
      GetCCDImage(camera + 0x30, s->bluePlane, width, height);
      if (DoColorSynthesis != nullptr) {
        DoColorSynthesis(width, height, nullptr, s->redPlane, s->greenPlane, s->bluePlane);
      }
      s->colour = 1;
      IPR_InvalidateSlot(s);
      return IPR_OK;
    default: return IPR_E_ARGUMENT;
  }
  if (target == nullptr) return IPR_E_HANDLE;

  GetCCDImage(camera, target, width, height);
  // The 16-bit frame holds the library's frame only: one smaller than the
  // image would be read past its end.
  const bool frameFits = (frameWidth <= 0 || frameWidth == width) && (frameHeight <= 0 || frameHeight == height);
  if (camera == 0) {
    if (frameFits) zylar::engine::hooks::CacheCameraBuffer(frame, width, height, h);
    else zylar::engine::hooks::FreeCameraBuffer();
  }
  IPR_InvalidateSlot(s);
  return IPR_OK;
}
