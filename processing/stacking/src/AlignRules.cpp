// The records' rules of the align dialog: usability, the reference, the
// status and info texts, the checks before a run and the run's outcome.

#include <cstring>

#include "docview/ZylarDoc.h"
#include "engine/Utilities.h"
#include "framework/Format.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "shell/ErrorReport.h"
#include "combine/AlignCombine.h"
#include "strings/StringTable.h"

namespace zf = zylar::fw;
namespace zp = zylar::platform;

// Process stores 1 or 0 here once a run has been tried; a preview refused by the input check
// returns earlier and leaves the previous value.
int LastRunOk = 0;

namespace {

namespace text {
// Several of these strings are printf patterns, so a changed text must keep its arguments in
// number and order: kBothPoints takes four coordinates, kFileOf a position, a count and a name.
constexpr int kUnknownImage = 28708;
constexpr int kBlank = 28879;
constexpr int kRed = 61309;
constexpr int kGreen = 61310;
constexpr int kBlue = 61311;
constexpr int kLuminance = 61361;
constexpr int kImagesIncluded = 61330;
constexpr int kImagesRegistered = 61348;
constexpr int kReference = 61331;
constexpr int kNoReference = 61339;
constexpr int kFileOf = 61332;
constexpr int kBothPoints = 61333;
constexpr int kRotateNotSet = 61334;
constexpr int kCenterOnly = 61335;
constexpr int kCenterNotSetRotate = 61336;
constexpr int kNeitherPoint = 61337;
constexpr int kCenterNotSet = 61338;
constexpr int kCombineTitle = 62430;
constexpr int kAlignTitle = 62044;
constexpr int kOverlay = 62224;
constexpr int kNotEnoughImages = 61345;
constexpr int kReferenceRejected = 61364;
constexpr int kRotatePointNotSet = 61346;
constexpr int kCouldNotOpen = 61347;
constexpr int kNoTempFile = 61369;
}  // namespace text

std::string Text(int id) { return std::string(zylar::strings::Text(id)); }

// Returns 0 so that a check can show its warning and fail in one expression, as in "return
// Warn(id)".
int Warn(int id) {
  zf::MessageBoxId(id, zp::MB_ICONWARNING, 0);
  return 0;
}

}  // namespace

// After a combining run this name becomes StatusText, which the driver puts in brackets into the
// result's history line.
const char* OutputMethodName(int method) {
  switch (method) {
    case kOutputSum: return "Sum";
    case kOutputAverage: return "Average";
    case kOutputMedian: return "Median";
    case kOutputSigmaClip: return "Sigma-Clip";
    default: return "";
  }
}

// A zero or negative count gives an empty record list. ImageCount is not set here; the caller sets
// it to the number of records it really filled.
AlignCombineRun::AlignCombineRun(int imageCount) : Records(static_cast<std::size_t>(imageCount > 0 ? imageCount : 0)) {}

AlignCombineRun::~AlignCombineRun() = default;

void AlignCombineRun::SetAvailable(int i, bool opened) {
  if (IsValidIndex(i)) Records[i].Unavailable = opened ? 0 : 1;
}

bool AlignCombineRun::IsUsable(int mode, int i) const {
  // A mode outside the known range sets no condition at all, not even that the file could be
  // opened.
  if (mode < kAlignNone || mode > kAlignOverlay) return true;
  if (!IsAvailable(i) || !Records[i].Included) return false;
  const AlignImageRecord& r = Records[i];
  switch (mode) {
    case kAlignOneStar: return r.HasStar1();
    case kAlignTwoStars: return r.HasStar1() && r.HasStar2();
    // The rotation point matters only for a turned image: a pure shift (Angle 0) is usable without
    // one.
    case kAlignOverlay: return r.Angle == 0 || r.HasRotationPoint();
    default: return true;
  }
}

int AlignCombineRun::CountUsable(int mode) const {
  // Overlay positions mean nothing without an image to lay them over, so the count is 0 until a
  // reference exists.
  if (mode == kAlignOverlay && !HasReference()) return 0;
  int n = 0;
  for (int i = 0; i < ImageCount; ++i)
    if (IsUsable(mode, i)) ++n;
  return n;
}

// Creates the settings object on first need and keeps it for later calls; its constructor reads
// the saved values, so the dialog need not be shown.
bool AlignCombineRun::EnsureSigmaConfig() {
  if (!SigmaConfig) SigmaConfig = std::make_unique<CDlgUtilSigmaClipConfig>(nullptr);
  return SigmaConfig != nullptr;
}

// Any alignment needs a reference. Without alignment only a normalised median or sigma-clip does,
// while sum and average do not. Asking can create the sigma-clip settings, which is why the method
// is not const.
bool AlignCombineRun::NeedsReference() {
  if (AlignModeIndex != kAlignNone) return true;
  if (!Combining) return false;
  if (OutputModeIndex == kOutputMedian) return Normalize != 0;
  if (OutputModeIndex == kOutputSigmaClip) return EnsureSigmaConfig() && SigmaConfig->Normalization != 0;
  return false;
}

void AlignCombineRun::EnsureReference() {
  // INT_MAX stands for no reference chosen, and an existing choice is kept. Otherwise the first
  // image not rejected is taken; when all are rejected the index stays INT_MAX.
  if (ReferenceIndex != INT_MAX) return;
  for (int i = 0; i < ImageCount; ++i)
    if (Records[i].Included) {
      ReferenceIndex = i;
      break;
    }
  UpdateStatusText();
}

std::string AlignCombineRun::GetRecordName(int i) const {
  if (!IsValidIndex(i)) return Text(text::kUnknownImage);
  const AlignImageRecord& r = Records[i];
  if (r.Image) {
    const CZylarDoc* doc = FindDocumentByImage(r.Image);
    return doc ? doc->GetImageName() : Text(text::kUnknownImage);
  }
  return IPR_GetFileName(r.Path);
}

// Channel is a position in the list selected by ChannelKind, so the same number can mean different
// colours: 2 is blue for kind 1 but green for kind 2. A position beyond the list adds only the
// blank text.
std::string AlignCombineRun::GetChannelLabel(int i) const {
  if (ChannelKind == 0 || !IsValidIndex(i)) return std::string();
  static const int kRgb[] = {text::kRed, text::kGreen, text::kBlue};
  static const int kLrgb[] = {text::kLuminance, text::kRed, text::kGreen, text::kBlue};
  const int channel = Records[i].Channel;
  int id = 0;
  if (ChannelKind == 1 && channel < 3) id = kRgb[channel];
  if (ChannelKind == 2 && channel < 4) id = kLrgb[channel];
  return Text(text::kBlank) + (id ? Text(id) : std::string());
}

void AlignCombineRun::UpdateStatusText() {
  // The two numbers are the images usable in the present alignment mode and all records, so
  // switching the mode or setting a star can change the first one.
  StatusText = zf::FormatPrintf(Text(Combining ? text::kImagesIncluded : text::kImagesRegistered),
                                CountUsable(AlignModeIndex), ImageCount);
  if (NeedsReference()) {
    if (HasReference())
      StatusText += zf::FormatPrintf(Text(text::kReference), GetRecordName(ReferenceIndex) +
                                                                 GetChannelLabel(ReferenceIndex));
    else
      StatusText += Text(text::kNoReference);
  }
  RefreshControls();
}

void AlignCombineRun::UpdateImageInfo() {
  const std::string name = GetRecordName(CurrentIndex);
  // Indexes count from 0 but the user sees them from 1: CurrentIndex 0 of 5 images is shown as 1.
  InfoText = zf::FormatPrintf(Text(text::kFileOf), CurrentIndex + 1, ImageCount, name + GetChannelLabel(CurrentIndex));
  if (IsValidIndex(CurrentIndex) && (AlignModeIndex == kAlignOneStar || AlignModeIndex == kAlignTwoStars)) {
    const AlignImageRecord& r = Records[CurrentIndex];
    const bool two = AlignModeIndex == kAlignTwoStars;
    // The order of the cases matters: both stars, then the first alone, then the second alone,
    // then none. In one-star mode a marked second star is ignored, so an image with only that one
    // is reported as having no centre.
    if (r.HasStar1() && r.HasStar2() && two)
      InfoText += zf::FormatPrintf(Text(text::kBothPoints), r.Star1X, r.Star1Y, r.Star2X, r.Star2Y);
    else if (r.HasStar1())
      InfoText += zf::FormatPrintf(Text(two ? text::kRotateNotSet : text::kCenterOnly), r.Star1X, r.Star1Y);
    else if (r.HasStar2() && two)
      InfoText += zf::FormatPrintf(Text(text::kCenterNotSetRotate), r.Star2X, r.Star2Y);
    else
      InfoText += Text(two ? text::kNeitherPoint : text::kCenterNotSet);
  }
  if (CZylarDoc* doc = WorkingDocument())
    doc->SetTitle(zf::FormatPrintf(Text(Combining ? text::kCombineTitle : text::kAlignTitle), name));
}

void AlignCombineRun::RedisplayWorking() {
  if (CZylarDoc* doc = WorkingDocument()) doc->ImageChanged(0, 1, 0, false);
}

bool AlignCombineRun::ValidateInput(int preview) {
  (void)preview;
  const int mode = AlignModeIndex;
  // A median needs three images, because the median of two values is merely their mean.
  const int minimum = Combining && OutputModeIndex == kOutputMedian ? 3 : 2;
  const bool fromOverlay = OverlayPreviewing != 0;
  // The warning is the right-hand side of the "or", so it appears only when too few images are
  // usable.
  auto enough = [&] { return CountUsable(mode) >= minimum || Warn(text::kNotEnoughImages); };
  switch (mode) {
    case kAlignNone:
    case kAlignPlanetary: return enough();
    case kAlignOneStar:
    case kAlignTwoStars: {
      if (!HasReference()) return Warn(text::kNoReference);
      const AlignImageRecord& r = Records[ReferenceIndex];
      if (!r.Included) return Warn(text::kReferenceRejected);
      // The reference must carry the star or stars of its mode: the others
      // are shifted onto them.
      if (!r.HasStar1() || (mode == kAlignTwoStars && !r.HasStar2())) return Warn(text::kNoReference);
      return enough();
    }
    case kAlignOverlay: {
      // Previewing the reference over itself would show nothing new: the working image is redrawn
      // and the preview ends without a warning.
      if (fromOverlay && ReferenceIndex == CurrentIndex) {
        RedisplayWorking();
        return false;
      }
      if (!HasReference()) {
        if (fromOverlay) RedisplayWorking();
        return Warn(text::kNoReference);
      }
      if (!Records[ReferenceIndex].Included) {
        if (fromOverlay) RedisplayWorking();
        return Warn(text::kReferenceRejected);
      }
      if (!IsValidIndex(CurrentIndex)) return true;
      const AlignImageRecord& r = Records[CurrentIndex];
      // Warn stands last so that it runs only when the image is turned, has no rotation point and
      // is not merely being previewed.
      return r.HasRotationPoint() || r.Angle == 0 || fromOverlay || Warn(text::kRotatePointNotSet);
    }
    default: return true;
  }
}

std::string AlignCombineRun::FailureMessage() const {
  // StatusCode takes precedence and m_stepStatus is consulted only while StatusCode is still 1,
  // the success value. If both are 1 although the run failed, the argument error supplies the
  // text.
  const int code = StatusCode != 1 ? StatusCode : m_stepStatus;
  if (code == IPR_E_TEMPFILE) return Text(text::kNoTempFile);
  if (code == IPR_E_OPEN) return Text(text::kCouldNotOpen);
  // Every failure carries a status; the table's text for it is never empty.
  const int id = ErrorMessageId(code != 1 ? code : IPR_E_ARGUMENT);
  return zf::FormatPrintf(Text(id));
}

bool AlignCombineRun::Process(ImageHandle image, int preview) {
  // The outcome of an earlier run is cleared first, since FailureMessage reads both status fields
  // and would otherwise report an old error.
  ErrorText.clear();
  StatusCode = 1;
  m_stepStatus = 1;
  TakeControlValues();
  // Only a preview is checked here. For the final run, ValidateInput must have been called
  // beforehand, as OK does.
  if (preview && !ValidateInput(1)) return false;
  bool ok;
  if (OverlayPreviewing) {
    // An overlay preview involves just two images, the reference and the current one, and takes
    // precedence over the other kinds of run.
    ok = OverlayPreview(image, ReferenceIndex, CurrentIndex, 1);
  } else if (preview) {
    ok = CombineImages(image, AlignModeIndex, 1);
  } else if (Combining) {
    // With OverlayAllRadio at 0, a successful preceding run counts as the result and the images
    // are not combined again.
    if (OverlayAllRadio == 0 && LastRunOk) {
      ok = true;
    } else {
      ok = CombineImages(image, AlignModeIndex, 1);
    }
    if (ok) StatusText = OutputMethodName(OutputModeIndex);
  } else {
    ok = AlignAllImages(AlignModeIndex, 1);
  }
  LastRunOk = ok ? 1 : 0;
  if (ok) {
    if (preview || Combining) IPR_InvalidateImage(image);
    // An overlay preview stops here, so the stretch mode, the title and the controls stay as they
    // were.
    if (OverlayPreviewing) return true;
    if (ImageSlot* slot = IPR_FindImageSlot(image)) slot->stretchMode = ResultStretchMode;
    if (CZylarDoc* doc = WorkingDocument())
      doc->SetTitle(zf::FormatPrintf(Text(Combining ? text::kCombineTitle : text::kAlignTitle), Text(text::kOverlay)));
    RefreshControls();
    return true;
  }
  const std::string message = FailureMessage();
  // A preview shows its failure at once; the final run leaves the text in ErrorText, which the OK
  // handling displays while the dialog stays open.
  if (preview)
    zp::MessageBoxText(message, zp::MB_ICONWARNING, 0);
  else
    ErrorText = message;
  // A file that could not be opened may no longer count as usable, so the numbers in the status
  // text are worked out again.
  if ((StatusCode != 1 ? StatusCode : m_stepStatus) == IPR_E_OPEN) UpdateStatusText();
  return false;
}
