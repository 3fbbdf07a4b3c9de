/*
 * Converts a raw mosaic frame into a colour image for one of several camera types. AcceptImage, or
 * RunHeadless in a batch, reads the subframe origin from the header; Process combines it with the
 * preview region's origin into the mosaic phase, converts, and then optionally neutralises the
 * measured background and applies the anti-alias filter. While Auto is on, the offsets are results
 * of Process rather than inputs. Typing an offset or resetting the offsets switches Auto off, so
 * that the user's values are kept.
 */
#include "processing/DlgColoMX5.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "docview/ZylarDoc.h"
#include "engine/ColourBalance.h"
#include "engine/Demosaic.h"
#include "engine/FitsHeader.h"
#include "framework/DialogItems.h"
#include "framework/Strings.h"
#include "processing/DialogLayout.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;
using zylar::processing::Place;
using zylar::processing::Units;

namespace {

constexpr int kOutOfMemory = 61475;  // "Out of memory."
constexpr int kXOrigin = 48;         // XORGSUBF
constexpr int kYOrigin = 49;         // YORGSUBF

struct CameraType {
  const char* name;
  bool complementary;  // the 2 x 4 complementary mosaic, else the 2 x 2 colour mosaic
  int quality;         // of the colour mosaic
  int period;          // vertical phase period
  int yAdd;            // added to YORGSUBF before the remainder
  float gains[3];      // multiply the user's scales (complementary types)
};

// The position in this table is both the combo box index and the stored "Camera" setting, so
// reordering the entries would change the meaning of saved settings.
constexpr CameraType kCameras[CDlgColoMX5::kCameraCount] = {
    {"Vistrel QVR 1", true, 0, 4, 2, {1.326f, 1.0f, 1.387f}},
    {"Vistrel QVR 2", true, 0, 4, 1, {0.7614f, 1.064f, 1.3391f}},
    {"Vistrel Pro Fast", false, 0, 2, 1, {1.0f, 1.0f, 1.0f}},
    {"Vistrel Pro High Quality", false, 1, 2, 1, {1.0f, 1.0f, 1.0f}},
};

// The remainder is never negative, unlike that of the % operator: -1 with period 4 gives 3, not
// -1.
long long Remainder(long long value, long long period) { return ((value % period) + period) % period; }

}  // namespace

// Finds where in the repeating mosaic the image's first pixel lies, from the subframe origin plus
// the shift of a region copy. For camera 0 with subframeY = 3 and shiftY = 5, (3 + 2) mod 4 = 1
// and 5 mod 4 = 1, so p.y = 2. A camera index out of range is clamped to the nearest entry.
MosaicPhase RawColourPhase(int camera, long long subframeX, long long subframeY, long long shiftX, long long shiftY) {
  const CameraType& t = kCameras[camera < 0 ? 0 : camera >= CDlgColoMX5::kCameraCount ? CDlgColoMX5::kCameraCount - 1 : camera];
  MosaicPhase p;
  p.x = static_cast<int>(Remainder(Remainder(subframeX + 1, 2) + Remainder(shiftX, 2), 2));
  p.y = static_cast<int>(Remainder(Remainder(subframeY + t.yAdd, t.period) + Remainder(shiftY, t.period), t.period));
  return p;
}

CDlgColoMX5::CDlgColoMX5(QWidget* parent) : CDlgColourLevels(kDialogId, parent) {
  setWindowTitle(QStringLiteral("Convert Raw to Color"));
  // Chosen before the base's initialisation: the preview without zoom buttons.
  m_nPreviewTemplate = kPreviewTemplate;
  const zf::CRect client = Units(this, 0, 0, 212, 199);
  setFixedSize(client.Width(), client.Height());
  Place(AddButton(kOkButton, "OK"), Units(this, 164, 4, 42, 14));
  Place(AddButton(zf::IDCANCEL, "Cancel"), Units(this, 164, 22, 42, 14));
  for (int id : {static_cast<int>(kOkButton), static_cast<int>(zf::IDCANCEL)}) Item<QPushButton>(id)->setAutoDefault(false);
  Place(AddStatic(-1, "Camera Type"), Units(this, 4, 6, 53, 8));
  Place(AddComboBox(kCamera), Units(this, 58, 4, 102, 60));
  // The 60 units placed above allow for the drop-down list, as in a dialog template; the closed
  // box itself is only 13 units high.
  Item<QComboBox>(kCamera)->setFixedHeight(Units(this, 0, 0, 10, 13).Height());
  for (const CameraType& t : kCameras) AddString(kCamera, t.name);
  AddLevelControls(4, 40, 114);
  Place(AddCheckBox(kAuto, "&Auto"), Units(this, 54, 168, 36, 10));
  Place(AddCheckBox(kAntiAlias, "Anti-Alias Filter"), Units(this, 4, 186, 80, 10));
  QWidget* place = AddStatic(kPreviewPlace, "");
  Place(place, Units(this, 104, 44, 105, 135));
  place->hide();
  // The members must take over the new choice before the refresh, or the preview would still be
  // computed with the old one.
  auto refresh = [this] {
    UpdateData(true);
    if (m_preview.IsCreated()) m_preview.PreviewRefresh();
  };
  OnClicked(kAntiAlias, refresh);
  OnClicked(kAuto, refresh);
  OnControl(kCamera, zf::CBN_SELCHANGE, refresh);
}

void CDlgColoMX5::ReadSettings() {
  ReadLevelSettings();
  m_bAntiAlias = ReadSettingInt("AntiAlias", 0, 1, 0);
  m_bAutoBackground = ReadSettingInt("AutoBackground", 0, 1, 1);
  m_nCamera = ReadSettingInt("Camera", 0, kCameraCount - 1, 2);
}

void CDlgColoMX5::LoadSettings() {
  ReadSettings();
  UpdateData(false);
  SetUpLevelSpins();
}

// With Auto on, the offset members hold the backgrounds measured on the last image. They are not
// written, so the offsets the user last saved by hand survive.
void CDlgColoMX5::SaveSettings() {
  if (!m_bAutoBackground) WriteOffsetSettings();
  WriteSettingInt("AutoBackground", m_bAutoBackground);
  WriteScaleSettings();
  WriteSettingInt("AntiAlias", m_bAntiAlias);
  WriteSettingInt("Camera", m_nCamera);
}

void CDlgColoMX5::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_Check(dx, kAntiAlias, m_bAntiAlias);
  zf::DDX_Check(dx, kAuto, m_bAutoBackground);
  zf::DDX_CBIndex(dx, kCamera, m_nCamera);
  // A combo box without a selection yields a negative index; it falls back to entry 2, which is
  // also the default of the stored setting.
  if (dx.m_bSaveAndValidate && (m_nCamera < 0 || m_nCamera >= kCameraCount)) m_nCamera = 2;
  ExchangeLevels(dx);
}

bool CDlgColoMX5::ValidateInput(bool) { return ValidateLevels(); }

// An image without a header counts as a full frame with origin 0,0.
void CDlgColoMX5::ReadOrigin(ImageHandle image) {
  const ImageSlot* s = IPR_FindImageSlot(image);
  m_nSubframeX = s && s->header ? s->header->GetInt(kXOrigin) : 0;
  m_nSubframeY = s && s->header ? s->header->GetInt(kYOrigin) : 0;
}

bool CDlgColoMX5::AcceptImage(ImageHandle image) {
  m_hImage = image;
  if (!IPR_FindImageSlot(image)) {
    m_strError = std::string(zf::LoadText(ErrorMessageId(IPR_E_HANDLE)));
    return false;
  }
  // Process takes the phase from these members and does not read the header again, so they must be
  // set before the first preview or run.
  ReadOrigin(image);
  UpdateData(false);
  return true;
}

void CDlgColoMX5::OnOffsetTyped(bool changed) {
  // Only a real change the user typed clears Auto: the measured backgrounds
  // the dialog shows itself leave it on.
  if (!changed) return;
  m_bAutoBackground = 0;
  CheckDlgButton(kAuto, 0);
}

// The reset zeros have to stay: with Auto still on, the next Process would replace them with
// measured backgrounds.
void CDlgColoMX5::OnResetOffsets() {
  m_bAutoBackground = 0;
  CheckDlgButton(kAuto, 0);
}

bool CDlgColoMX5::Fail() {
  m_strError = std::string(zf::LoadText(kOutOfMemory));
  return false;
}

bool CDlgColoMX5::Process(ImageHandle image, bool regionPreview) {
  m_strError.clear();
  const int camera = m_nCamera < 0 || m_nCamera >= kCameraCount ? 2 : m_nCamera;
  const CameraType& t = kCameras[camera];
  zf::CPoint shift{0, 0};
  // A region copy starts somewhere inside the mosaic. Without its origin, a region beginning at an
  // odd column would be decoded with the colours swapped.
  if (regionPreview && m_preview.IsCreated()) shift = m_preview.GetRegionOrigin();
  const MosaicPhase phase = RawColourPhase(camera, m_nSubframeX, m_nSubframeY, shift.x, shift.y);
  // The background is measured on the converted image, so the conversion must not subtract the
  // offsets left over from an earlier run.
  if (m_bAutoBackground) m_fOffsetR = m_fOffsetG = m_fOffsetB = 0;
  const ImageStatus st =
      t.complementary
          ? IPR_ConvertRawCmyg(image, m_fScaleR * t.gains[0], m_fScaleG * t.gains[1], m_fScaleB * t.gains[2], m_fOffsetR,
                               m_fOffsetG, m_fOffsetB, phase.x, phase.y)
          : IPR_ConvertRawColor(image, m_fScaleR, m_fScaleG, m_fScaleB, m_fOffsetR, m_fOffsetG, m_fOffsetB, phase.x,
                                phase.y, t.quality);
  if (st != IPR_OK) return Fail();
  // Only an image that belongs to a document has an owner whose colour flag needs to follow.
  if (CZylarDoc* owner = FindDocumentByImage(image)) owner->colour = 1;
  if (m_bAutoBackground) {
    float r = 0, g = 0, b = 0;
    const ImageStatus measured = IPR_EstimateColorBackground(image, 0, 0, &r, &g, &b, 0);
    // A user who asked for automatic backgrounds gets a failure, not an
    // image without them reported as done.
    if (measured != IPR_OK || r == IPR_NO_BACKGROUND || g == IPR_NO_BACKGROUND || b == IPR_NO_BACKGROUND) return Fail();
    IPR_NeutralizeBackground(image, r, g, b);
    // The measured values replace the offsets so that the dialog can show them. ShowLevels
    // suppresses the change handlers, so this does not turn Auto off.
    m_fOffsetR = r;
    m_fOffsetG = g;
    m_fOffsetB = b;
    // A headless run never sets m_bInitialised and has no edits to update.
    if (m_bInitialised) ShowLevels();
  }
  // Comes last so that the filter works on pixels whose background is already neutral.
  if (m_bAntiAlias && IPR_LocalMeanFilter(image, 2, 3.5f) != IPR_OK) return Fail();
  IPR_InvalidateImage(image);
  return true;
}

// Stands in for LoadSettings and AcceptImage, which would write to the controls. Unlike
// ReadOrigin, it refuses an image without a header.
bool CDlgColoMX5::RunHeadless(ImageHandle image, std::string* undoName) {
  const ImageSlot* s = IPR_FindImageSlot(image);
  if (!s || !s->header) return false;
  ReadSettings();
  ReadOrigin(image);
  if (undoName) *undoName = std::string(zf::LoadText(GetUndoNameId()));
  return Process(image, false);
}
