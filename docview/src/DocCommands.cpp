// The image commands of the document's menu and its small pixel queries.

#include <cfenv>
#include <cfloat>
#include <cmath>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "docview/DocViewIds.h"
#include "docview/ImageQueries.h"
#include "docview/ZylarDoc.h"
#include "engine/Geometry.h"
#include "engine/ImageFiles.h"
#include "engine/ImageStore.h"
#include "framework/Services.h"
#include "platform/MessageSink.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;
using namespace zylar::docview;

namespace {
constexpr int kFlipName = 28744;    // "Edit Flip"
constexpr int kMirrorName = 28745;  // "Edit Mirror"
constexpr int kSquareName = 61297;  // "Process Square Pixels"
constexpr int kFlipLocation = 18;
constexpr int kResizeLocation = 25;

// Masks floating-point exceptions for the life of the object.
class MaskedFp {
 public:
  MaskedFp() { std::feholdexcept(&m_env); }
  ~MaskedFp() { std::feupdateenv(&m_env); }

 private:
  std::fenv_t m_env;
};
}  // namespace

void CZylarDoc::BindImageCommands() {
  using namespace zylar::app;
  OnCommand(cmd::kFlip, [this] { FlipImage(1, kFlipName); });
  OnCommand(cmd::kMirror, [this] { FlipImage(2, kMirrorName); });
  OnCommand(cmd::kMakePixelsSquare, [this] { MakePixelsSquare(); });
  for (int id : {cmd::kFlip, cmd::kMirror, cmd::kMakePixelsSquare})
    OnUpdate(id, [](zf::CmdUI& ui) { ui.Enable(!::IsToolLocked()); });
}

ImageStatus CZylarDoc::FlipImage(int flags, int nameId) {
  SaveUndo();
  ImageStatus code;
  {
    zf::WaitCursor wait;
    code = IPR_FlipImage(image, flags);
  }
  if (code == IPR_OK) {
    if (flags & 1) currentPoint.y = height - 1 - currentPoint.y;
    if (flags & 2) currentPoint.x = width - 1 - currentPoint.x;
    ImageChanged(10, 2, nameId, false);
  } else {
    ImageChanged(9, 4, 0, false);
  }
  ReportDocumentError(code, kFlipLocation, GetImageName());
  return code;
}

ImageStatus CZylarDoc::MakePixelsSquare() {
  float pw = 0, ph = 0;
  GetImagePixelSize(image, &pw, &ph);
  if (!(pw > 0) || !(ph > 0) || pw == ph) {
    zylar::platform::AlertBeep(-2);
    return IPR_OK;
  }
  // The new size is worked out in double: a steep ratio must be refused as
  // too large rather than wrap round in an int.
  double w = width, h = height;
  if (pw > ph)
    w = std::trunc(width * (static_cast<double>(pw) / ph) + 0.5);
  else
    h = std::trunc(height * (static_cast<double>(ph) / pw) + 0.5);
  if (w > static_cast<double>(zylar::files::kMaxImageSide) || h > static_cast<double>(zylar::files::kMaxImageSide) ||
      w * h > static_cast<double>(zylar::files::kMaxImagePixels)) {
    ReportDocumentError(IPR_E_ARGUMENT, kResizeLocation, GetImageName());
    return IPR_E_ARGUMENT;
  }
  SaveUndo();
  zf::WaitCursor wait;
  const int size[2] = {static_cast<int>(w), static_cast<int>(h)};
  const ImageStatus code = IPR_ResizeImage(image, size, nullptr);
  if (code != IPR_OK) {
    ReportDocumentError(code, kResizeLocation, GetImageName());
    ImageChanged(9, 4, 0, false);
    return code;
  }
  width = size[0];
  height = size[1];
  ImageChanged(10, 2, kSquareName, true);
  return code;
}

void CZylarDoc::GetPixelValue(int x, int y, float* value, float rgb[3]) const {
  MaskedFp masked;
  float v = FLT_MAX, r = FLT_MAX, g = FLT_MAX, b = FLT_MAX;
  const ImageSlot* slot = image ? IPR_FindImageSlot(image) : nullptr;
  if (slot && x >= 0 && y >= 0 && x < width && y < height && x < slot->width && y < slot->height) {
    const std::size_t i = static_cast<std::size_t>(y) * slot->width + x;
    if (slot->monoPlane) {
      v = slot->monoPlane[i];
    } else if (slot->redPlane && slot->greenPlane && slot->bluePlane) {
      r = slot->redPlane[i];
      g = slot->greenPlane[i];
      b = slot->bluePlane[i];
      v = (r + g + b) * 0.33333331f;
    }
  }
  if (value) *value = v;
  if (rgb) {
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
  }
}
