/*
 * Balances the colour planes of an image with a scale in percent and a background offset for red,
 * green and blue. AcceptImage measures the backgrounds that the Auto button later copies into the
 * offsets, and a click on a white area derives the scales from the pixels under it. Both routes
 * show the new levels and then update the preview, while Process hands the six values to the
 * engine. RunHeadless takes the values from the stored settings instead and touches no control.
 */
#include "processing/DlgColoBalance.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <cfloat>
#include <cmath>

#include "engine/ColourBalance.h"
#include "framework/DialogItems.h"
#include "framework/Strings.h"
#include "processing/DialogLayout.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;
using zylar::processing::Place;
using zylar::processing::Units;

namespace {
constexpr const char* kInternalError = "Internal error";
}  // namespace

CDlgColoBalance::CDlgColoBalance(QWidget* parent) : CDlgColourLevels(kDialogId, parent) {
  setWindowTitle(QStringLiteral("Color Balance"));
  const zf::CRect client = Units(this, 0, 0, 212, 185);
  setFixedSize(client.Width(), client.Height());
  AddLevelControls(4, 4, 78);
  Place(AddButton(kAuto, "&Auto"), Units(this, 54, 132, 40, 13));
  Item<QPushButton>(kAuto)->setAutoDefault(false);
  Place(AddCheckBox(kWhitePoint, "Click On White Area to Set Scaling"), Units(this, 4, 152, 92, 18));
  QWidget* place = AddStatic(kPreviewPlace, "");
  Place(place, Units(this, 104, 4, 105, 135));
  place->hide();
  Place(AddButton(kOkButton, "OK"), Units(this, 116, 166, 42, 14));
  Place(AddButton(zf::IDCANCEL, "Cancel"), Units(this, 164, 166, 42, 14));
  // Auto-default buttons would catch the Enter key in a Qt dialog. Enter has to reach OnOK, which
  // recomputes the preview and leaves the dialog open.
  for (int id : {static_cast<int>(kOkButton), static_cast<int>(zf::IDCANCEL)}) Item<QPushButton>(id)->setAutoDefault(false);
  // Uses the backgrounds measured by AcceptImage, so nothing is measured at the click itself.
  OnClicked(kAuto, [this] {
    m_fOffsetR = m_fAutoR;
    m_fOffsetG = m_fAutoG;
    m_fOffsetB = m_fAutoB;
    ShowLevels();
    if (m_preview.IsCreated()) m_preview.PreviewRefresh();
  });
  // Reads just this box. A full UpdateData would also pull half-typed level texts into the
  // members.
  OnClicked(kWhitePoint, [this] { m_bWhitePoint = IsDlgButtonChecked(kWhitePoint) == zf::BST_CHECKED ? 1 : 0; });
}

// Kept apart from LoadSettings because the headless run needs the values but has no controls to
// fill.
void CDlgColoBalance::ReadSettings() {
  m_bWhitePoint = ReadSettingInt("WhitePoint", 0, 1, 1);
  ReadLevelSettings();
}

void CDlgColoBalance::LoadSettings() {
  ReadSettings();
  UpdateData(false);
  SetUpLevelSpins();
}

void CDlgColoBalance::SaveSettings() {
  WriteSettingInt("WhitePoint", m_bWhitePoint);
  WriteOffsetSettings();
  WriteScaleSettings();
}

void CDlgColoBalance::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_Check(dx, kWhitePoint, m_bWhitePoint);
  ExchangeLevels(dx);
}

// The quiet argument can be ignored: the range checks look at m_bQuietErrors themselves to choose
// between a beep and a message.
bool CDlgColoBalance::ValidateInput(bool) { return ValidateLevels(); }

bool CDlgColoBalance::OnInitDialog() {
  const bool result = CDlgColourLevels::OnInitDialog();
  if (m_bInitialised) SetViewToolMode(0);
  return result;
}

bool CDlgColoBalance::AcceptImage(ImageHandle image) {
  const ImageStatus st = IPR_GetChannelBackgrounds(image, &m_fAutoR, &m_fAutoG, &m_fAutoB);
  // A plane too small for one 8 x 8 block has no background: a failed
  // measurement as well, or Auto would put the float maximum into it.
  const bool none = m_fAutoR == IPR_NO_BACKGROUND || m_fAutoG == IPR_NO_BACKGROUND || m_fAutoB == IPR_NO_BACKGROUND;
  if (st == IPR_OK && !none) return true;
  m_strError = std::string(zf::LoadText(ErrorMessageId(st == IPR_OK ? IPR_E_ARGUMENT : st)));
  return false;
}

bool CDlgColoBalance::Process(ImageHandle image, bool) {
  m_strError.clear();
  const ImageStatus st = IPR_ColorBalance(image, m_fScaleR, m_fScaleG, m_fScaleB, m_fOffsetR, m_fOffsetG, m_fOffsetB);
  if (st == IPR_OK) return true;
  m_strError = kInternalError;
  return false;
}

// The undo name is delivered before processing, so it is set even when the result is false.
bool CDlgColoBalance::RunHeadless(ImageHandle image, std::string* undoName) {
  ReadSettings();
  if (undoName) *undoName = std::string(zf::LoadText(GetUndoNameId()));
  return Process(image, false);
}

void CDlgColoBalance::OnImageClick(ImageHandle image, int x, int y, int) {
  if (!m_bInitialised || !m_bWhitePoint) return;
  // Brings the typed offsets into the members, since they are subtracted below. An unreadable
  // offset arrives as NaN and ends in the beep.
  if (!UpdateData(true)) return;
  // The unprocessed pixels, also under a full-screen preview; the block is
  // bounded by the record actually read.
  const ImageSlot* s = m_preview.IsCreated() ? m_preview.GetPixelSource(image) : IPR_FindImageSlot(image);
  if (!s || !s->colour || !s->redPlane || !s->greenPlane || !s->bluePlane) return;
  double sr = 0, sg = 0, sb = 0;
  int n = 0;
  // Averages the 2 x 2 block whose lower right pixel is the clicked one. Pixels outside the image
  // are left out and n counts the rest, so a click at 0,0 uses one pixel.
  for (int row = y - 1; row <= y; ++row)
    for (int col = x - 1; col <= x; ++col) {
      if (col < 0 || row < 0 || col >= s->width || row >= s->height) continue;
      const std::size_t i = static_cast<std::size_t>(row) * s->width + col;
      sr += s->redPlane[i];
      sg += s->greenPlane[i];
      sb += s->bluePlane[i];
      ++n;
    }
  if (n == 0) return;
  const float r = static_cast<float>(sr / n) - m_fOffsetR;
  const float g = static_cast<float>(sg / n) - m_fOffsetG;
  const float b = static_cast<float>(sb / n) - m_fOffsetB;
  // Every failed condition, NaN included, leaves the scales alone.
  if (!(r > 0 && g > 0 && b > 0)) {
    zf::MessageBeep(zf::MB_ICONWARNING);
    return;
  }
  // Chooses scales that make the three channels equal and add up to 300 percent. With r = 200, g =
  // 100, b = 50: a = 2, c = 4, sum = 7, k = 3/7, giving about 42.9, 85.7 and 171.4; each level
  // times its scale is then the same.
  const float a = r / g, c = r / b, sum = 1 + a + c;
  // Very small g or b can push a ratio beyond the float range, which would give useless scales.
  if (!(sum > 0) || !std::isfinite(sum)) {
    zf::MessageBeep(zf::MB_ICONWARNING);
    return;
  }
  const float k = 3 / sum;
  m_fScaleR = k * 100;
  m_fScaleG = a * k * 100;
  m_fScaleB = c * k * 100;
  ShowLevels();
  if (m_preview.IsCreated()) m_preview.PreviewRecomputeNow(true);
}
