// The image commands of the document's menu and its small pixel queries.

#include <array>
#include <cfenv>
#include <climits>
#include <cstdio>
#include <memory>
#include <utility>
#include <cfloat>
#include <cmath>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "app/ProcessingRegistry.h"
#include "docview/DocViewIds.h"
#include "docview/Documents.h"
#include "docview/ImageQueries.h"
#include "docview/ZylarDoc.h"
#include "engine/FitsHeader.h"
#include "app/ZylarApp.h"
#include "engine/Calibration.h"
#include "engine/Geometry.h"
#include "framework/WindowUtils.h"
#include "engine/Utilities.h"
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
constexpr int kNoMonoDocument = 62295;  // "You cannot invoke this command unless ... monochrome document."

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
  OnCommand(cmd::kCalibrate, [this] { CalibrateImage(true); });
  for (int id : {cmd::kFlip, cmd::kMirror, cmd::kMakePixelsSquare, cmd::kCalibrate})
    OnUpdate(id, [](zf::CmdUI& ui) { ui.Enable(!::IsToolLocked()); });
  OnCommand(cmd::kCombineColor, [this] { OnCombineColor(); });
  OnUpdate(cmd::kCombineColor, [](zf::CmdUI& ui) {
    ui.Enable(!::IsToolLocked() && TheProcessingRegistry().HasCombineColor() && CountDocuments(INT_MAX, INT_MAX, 0) > 0);
  });
  // The processing dialogs' commands, each enabled once its dialog is there.
  for (int id : {cmd::kFilter, cmd::kStretch, cmd::kCrop, cmd::kColorBalance, cmd::kConvertRawToColor}) {
    // id is captured by value because the loop variable is gone when the command runs. The handler
    // tests the colour itself and does not rely on the enabling below.
    OnCommand(id, [this, id] {
      if (id == cmd::kColorBalance && !RequireColorImage()) return;
      if (id == cmd::kConvertRawToColor && !RequireMonoImage()) return;
      TheProcessingRegistry().RunDialog(id, this);
    });
    OnUpdate(id, [this, id](zf::CmdUI& ui) {
      bool ok = !::IsToolLocked() && TheProcessingRegistry().HasDialog(id);
      if (id == cmd::kColorBalance) ok = ok && colour != 0;
      if (id == cmd::kConvertRawToColor) ok = ok && colour == 0;
      ui.Enable(ok);
    });
  }
}

// One set of channels serves the whole program, not each document: what was chosen in one combine
// dialog is what the next one starts with. The handles are null until then.
std::array<ImageHandle, 4>& CombineColorChannels() {
  static std::array<ImageHandle, 4> channels{};
  return channels;
}

// Runs the dialog until it is closed with OK, or cancelled without a request for alignment. Such a
// request stores the channels, runs the main frame's combine on them and shows the same dialog
// again.
void CZylarDoc::OnCombineColor() {
  if (CountDocuments(INT_MAX, INT_MAX, 0) == 0) {
    zf::MessageBoxId(kNoMonoDocument, zylar::platform::MB_ICONWARNING, 0);
    return;
  }
  std::unique_ptr<CombineColorDialog> dialog = TheProcessingRegistry().MakeCombineColor(this);
  if (!dialog) return;
  dialog->SetTargetDocument(this);
  for (;;) {
    dialog->Channels() = CombineColorChannels();
    dialog->SetOperateOnDocument(0);
    dialog->SetToolLockType(2);
    const bool ok = dialog->DoModal() == zylar::platform::IDOK;
    if (!ok && !dialog->AlignmentRequested()) return;
    CombineColorChannels() = dialog->Channels();
    if (ok) return;
    // The dialog asked for its channels to be aligned first: each image
    // once, in channel order, the luminance leading an LRGB set.
    const int space = dialog->ColourSpace();
    const bool lrgb = space == 1;
    const int code = space == 0 ? 1 : lrgb ? 2 : 0;
    // The binding copies the array, so these handles stay fixed while the list is built and
    // combined.
    const auto [lum, red, green, blue] = CombineColorChannels();
    CombineList list;
    if (lrgb) list.images.push_back(lum);
    // A repeated image becomes a null entry instead of being left out, so every channel keeps its
    // place: red A, green A and blue B give A, null, B.
    list.images.push_back(lrgb && red == lum ? nullptr : red);
    list.images.push_back(green == red || (lrgb && green == lum) ? nullptr : green);
    list.images.push_back(blue == red || blue == green || (lrgb && blue == lum) ? nullptr : blue);
    // Preset to -1 so that a 0 read below can only come from the combine; with any other result
    // the request is not cleared here.
    SetLastProcessingResult(-1);
    if (CMainFrame* frame = GetMainFrame()) frame->StartCombine(list, 1, code);
    if (GetLastProcessingResult() == 0) dialog->ClearAlignmentRequest();
    SetLastProcessingResult(-1);
    // The first entry, luminance or red, decides the dialog's target document; with a null handle
    // or no owner the target is not set again.
    if (CZylarDoc* owner = list.images.front() ? FindDocumentByImage(list.images.front()) : nullptr)
      dialog->SetTargetDocument(owner);
  }
}

// Bit 1 of flags turns the rows over, bit 2 the columns. The undo state is saved before the engine
// call, and ReportDocumentError is called on success too, with IPR_OK.
ImageStatus CZylarDoc::FlipImage(int flags, int nameId) {
  SaveUndo();
  ImageStatus code;
  {
    zf::WaitCursor wait;
    code = IPR_FlipImage(image, flags);
  }
  if (code == IPR_OK) {
    // The current point follows its pixel: at height 100, y = 10 becomes 89.
    if (flags & 1) currentPoint.y = height - 1 - currentPoint.y;
    if (flags & 2) currentPoint.x = width - 1 - currentPoint.x;
    ImageChanged(10, 2, nameId, false);
  } else {
    ImageChanged(9, 4, 0, false);
  }
  ReportDocumentError(code, kFlipLocation, GetImageName());
  return code;
}

// Only the axis with the longer pixel side is enlarged and the other keeps its size, so the image
// never shrinks. Pixels of 12 x 8 turn a width of 1000 into 1500.
ImageStatus CZylarDoc::MakePixelsSquare() {
  float pw = 0, ph = 0;
  GetImagePixelSize(image, &pw, &ph);
  // The form !(x > 0) refuses a NaN as well as 0. Nothing has been saved or changed yet when this
  // test or the size check below returns.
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

// FLT_MAX stands for no value: for a point outside the image, for an image without a slot, and in
// rgb for a monochrome image. Either output may be null.
void CZylarDoc::GetPixelValue(int x, int y, float* value, float rgb[3]) const {
  MaskedFp masked;
  float v = FLT_MAX, r = FLT_MAX, g = FLT_MAX, b = FLT_MAX;
  const ImageSlot* slot = image ? IPR_FindImageSlot(image) : nullptr;
  // The point must lie inside both the document's size and the slot's, since the index is built
  // from the slot's width.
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

namespace {

// A numeric keyword's value as a double; false when absent or not a number.
bool NumberOf(const CFitsHeader& header, const char* name, double* out) {
  int type = 0;
  KeywordValue value;
  if (!header.GetValue(name, &type, &value)) return false;
  if (type == kKeywordReal) *out = value.real;
  else if (type == kKeywordInteger) *out = value.integer;
  else return false;
  // An infinite or NaN value has already been stored in out here, but it counts as no number.
  return std::isfinite(*out);
}

const char* TextOf(const CFitsHeader& header, const char* name) {
  const char* text = header.GetString(name);
  return text && *text ? text : nullptr;
}

bool TimeInRange(int hour, int minute, float seconds) {
  // Seconds may run up to 61 to allow for a leap second; a NaN fails the comparisons.
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && seconds >= 0.0f && seconds < 61.0f;
}

}  // namespace

// Returns bits: 1 for a valid date, 2 for a valid time of day, 4 for an exposure; 0 without a
// header. date is written only when bits 1 and 2 are both set, exposure only with bit 4. Either
// pointer may be null, which does not change the bits.
int CZylarDoc::GetExposureTiming(double* date, float* exposure) const {
  const ImageSlot* slot = image ? IPR_FindImageSlot(image) : nullptr;
  if (!slot || !slot->header) return 0;
  const CFitsHeader& header = *slot->header;
  int flags = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  float seconds = 0.0f;
  if (const char* text = TextOf(header, CFitsHeader::GetStandardName(kKwDateObs))) {
    char c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0;
    // The separators are read with %c, so 2004-03-15T22:30:15.5 fills all 11 items and a date
    // alone fills 5.
    const int items = std::sscanf(text, "%d%c%d%c%d%c%d%c%d%c%f", &year, &c1, &month, &c2, &day, &c3, &hour, &c4,
                                  &minute, &c5, &seconds);
    if (items >= 5) {
      if (c1 == '/') {
        // Day first: dd/mm/yy, whose two-digit year is of the 1900s.
        std::swap(year, day);
        // 15/03/98 was read as year 15 and day 98; after the swap 98 becomes 1998, while a
        // four-digit year stays as it is.
        if (year >= 0 && year < 100) year += 1900;
      }
      // Only a date that was read whole and names a real day counts.
      if (month >= 1 && month <= 12 && day >= 1 && day <= 31) flags |= 1;
      if ((flags & 1) && items == 11 && TimeInRange(hour, minute, seconds)) flags |= 2;
    }
  }
  // The separate time keyword is tried only when the date text gave no valid time. UT takes its
  // place when it is absent or empty, not when its text cannot be parsed.
  if (!(flags & 2)) {
    const char* text = TextOf(header, CFitsHeader::GetStandardName(kKwTimeObs));
    if (!text) text = TextOf(header, "UT");
    char c1 = 0, c2 = 0;
    int h = 0, m = 0;
    float s = 0.0f;
    if (text && std::sscanf(text, "%d%c%d%c%f", &h, &c1, &m, &c2, &s) == 5 && TimeInRange(h, m, s)) {
      hour = h;
      minute = m;
      seconds = s;
      flags |= 2;
    }
  }
  double value = 0.0;
  if (NumberOf(header, CFitsHeader::GetStandardName(kKwExptime), &value) || NumberOf(header, "EXPOSURE", &value) ||
      NumberOf(header, "FEXPTIME", &value)) {
    if (exposure) *exposure = static_cast<float>(value);
    flags |= 4;
  }
  // The time becomes a fraction of the day: 12:30:00 adds 12.5 / 24, about 0.521.
  if ((flags & 3) == 3 && date)
    *date = DateToDayNumber(year, month, day + (hour + (minute + seconds / 60.0) / 60.0) / 24.0) - 25567.0;
  return flags;
}

namespace {
constexpr int kCalibrationLocation = 24;
constexpr int kCalibrateName = 28748;  // "Process Calibrate"

int Warn(int stringId) {
  zf::MessageBoxId(stringId, zylar::platform::MB_ICONWARNING, 0);
  return 0;
}
}  // namespace

// Returns 1 when calibration can go on, else 0. Type 1 only checks and warns; type 2 runs the
// setup when no calibration size is set (both INT_MAX) or it differs from the image's; type 3 runs
// it only when none is set and lets a differing size pass.
int CZylarDoc::CheckCalibrationSetup(int type) {
  if (calibrated) return Warn(29025);
  CZylarApp* app = GetApp();
  if (!app) return 0;
  if (app->CalibrationWidth() == INT_MAX && app->CalibrationHeight() == INT_MAX) {
    if (type == 1) return Warn(29026);
    if (type == 2) return app->SetupCalibration(false) ? 1 : 0;
    if (type == 3) return app->SetupCalibration(true) ? 1 : 0;
    return 1;
  }
  if (app->CalibrationWidth() != width || app->CalibrationHeight() != height) {
    if (type == 1) return Warn(29027);
    if (type == 2) return app->SetupCalibration(false) ? 1 : 0;
  }
  return 1;
}

// With withUndo false neither SaveUndo nor ImageChanged is called, which leaves both to the
// caller; errors are still reported and the calibrated mark is still set.
int CZylarDoc::CalibrateImage(bool withUndo) {
  const int ready = CheckCalibrationSetup(3);
  if (ready != 1) return ready;
  // The setup run for type 3 may have left no size or one that differs from the image's, so the
  // strict check follows.
  if (!CheckCalibrationSetup(1)) return 0;
  if (IPR_GetCalColorType() != colour) return Warn(29030);
  if (withUndo) SaveUndo();
  ImageStatus code;
  {
    zf::WaitCursor wait;
    code = IPR_CalibrateImage(image);
  }
  if (code != IPR_OK) {
    ReportDocumentError(code, kCalibrationLocation, GetImageName());
    if (withUndo) ImageChanged(9, 4, 0, false);
    return code;
  }
  // From now on CheckCalibrationSetup refuses to calibrate this image a second time.
  calibrated = 1;
  if (withUndo) ImageChanged(0, 2, kCalibrateName, false);
  return code;
}

// Reports the mismatch itself, so a caller only has to stop on false.
bool CZylarDoc::RequireColorImage() {
  if (colour) return true;
  ReportDocumentError(-660, -1, GetImageName());
  return false;
}

bool CZylarDoc::RequireMonoImage() {
  if (!colour) return true;
  ReportDocumentError(-659, -1, GetImageName());
  return false;
}
