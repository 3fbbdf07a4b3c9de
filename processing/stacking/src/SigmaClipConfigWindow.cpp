// The window of the sigma-clip settings: sigma factor, normalisation with its
// area and upper limit, black pixels and the (hidden) passes.

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <climits>

#include "combine/SigmaClipConfig.h"
#include "DialogPlacement.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"

namespace zf = zylar::fw;

namespace {

using combine::placement::DialogUnits;
using combine::placement::Place;

}  // namespace

void CDlgUtilSigmaClipConfig::BuildWindow() {
  setWindowTitle(QStringLiteral("Sigma Clipping Configuration"));
  const zf::CRect client = DialogUnits(this, 0, 0, 186, 134);
  setFixedSize(client.Width(), client.Height());
  Place(AddStatic(-1, "Sigma Factor"), DialogUnits(this, 7, 9, 70, 8));
  Place(AddEdit(kSigmaEdit), DialogUnits(this, 100, 7, 40, 12));
  Place(AddUpDown(kSigmaSpin, kSigmaEdit), DialogUnits(this, 140, 7, 10, 12));
  Place(AddStatic(-1, "Normalization"), DialogUnits(this, 7, 27, 70, 8));
  Place(AddComboBox(kNormalizationList), DialogUnits(this, 100, 25, 79, 14));
  // The position in this list is the value of Normalization: 0 none, 1 linear, 2 delta-level. The
  // index is also what gets stored, so another order would change the meaning of saved settings.
  for (const char* t : {"None", "Linear", "Delta-level"}) AddString(kNormalizationList, t);
  Place(AddStatic(-1, "Normalization area"), DialogUnits(this, 7, 45, 80, 8));
  Place(AddEdit(kAreaEdit), DialogUnits(this, 100, 43, 40, 12));
  Place(AddUpDown(kAreaSpin, kAreaEdit), DialogUnits(this, 140, 43, 10, 12));
  Place(AddStatic(-1, "%"), DialogUnits(this, 153, 45, 10, 8));
  Place(AddCheckBox(kIgnorePixelsOverCheck, "Ignore pixels over"), DialogUnits(this, 7, 61, 90, 10));
  Place(AddEdit(kUpperLimitEdit), DialogUnits(this, 100, 60, 56, 12));
  Place(AddUpDown(kUpperLimitSpin, kUpperLimitEdit), DialogUnits(this, 156, 60, 10, 12));
  Place(AddCheckBox(kIgnoreBlackCheck, "Ignore black pixels"), DialogUnits(this, 7, 78, 90, 10));
  // The passes belong to the settings but the template keeps them hidden.
  QLabel* passes = AddStatic(-1, "Number of passes");
  Place(passes, DialogUnits(this, 7, 95, 70, 8));
  Place(AddEdit(kPassesEdit), DialogUnits(this, 100, 93, 40, 12));
  Place(AddUpDown(kPassesSpin, kPassesEdit), DialogUnits(this, 140, 93, 10, 12));
  // The controls are hidden but have to exist, because OnInitDialog attaches the spin button and
  // DoDataExchange writes to the edit field in either case.
  passes->hide();
  ShowDlgItem(kPassesEdit, false);
  ShowDlgItem(kPassesSpin, false);
  Place(AddButton(zf::IDOK, "OK"), DialogUnits(this, 75, 113, 50, 14));
  Place(AddButton(zf::IDCANCEL, "Cancel"), DialogUnits(this, 129, 113, 50, 14));
  Item<QPushButton>(zf::IDCANCEL)->setAutoDefault(false);

  // Sigma moves in fractions, so its spin button gets a handler of its own for each step; the
  // integer ones have none here.
  OnDeltaPos(kSigmaSpin, [this](zf::NmUpDown& n) { return SpinBuddyStep(Item<zf::CUpDown>(kSigmaSpin), n) != 0; });
  OnClicked(kIgnorePixelsOverCheck, [this] { OnSettingSwitched(); });
  OnControl(kNormalizationList, zf::CBN_SELCHANGE, [this] { OnSettingSwitched(); });
}

CDlgUtilSigmaClipConfig::Values CDlgUtilSigmaClipConfig::Snapshot() const {
  // The braces fill Values by position, so this order has to match the declaration, with the float
  // Sigma last.
  return {IgnoreBlackPixels, UpperLimit, Passes, Normalization, IgnorePixelsOver, NormalizationArea, Sigma};
}

void CDlgUtilSigmaClipConfig::Restore(const Values& v) {
  IgnoreBlackPixels = v.ignoreBlack;
  UpperLimit = v.upperLimit;
  Passes = v.passes;
  Normalization = v.normalization;
  IgnorePixelsOver = v.ignoreOver;
  NormalizationArea = v.area;
  Sigma = v.sigma;
}

bool CDlgUtilSigmaClipConfig::OnInitDialog() {
  // The controls are built on the first opening only; a later one finds the sigma field and reuses
  // them.
  if (!GetDlgItem(kSigmaEdit)) BuildWindow();
  zf::CDialog::OnInitDialog();
  // Taken before the user can touch anything, because OnSettingSwitched writes to the members
  // while the window is open and OnCancel must be able to undo that.
  m_opened = Snapshot();
  AddFloatSpinBuddy(Item<zf::CUpDown>(kSigmaSpin), 0.0f, 10.0f, 0.1f, Sigma);
  AddIntSpinBuddy(Item<zf::CUpDown>(kPassesSpin), 1, 1000, Passes, false);
  AddIntSpinBuddy(Item<zf::CUpDown>(kUpperLimitSpin), 0, INT_MAX, UpperLimit, false);
  AddIntSpinBuddy(Item<zf::CUpDown>(kAreaSpin), 1, 100, NormalizationArea, false);
  ApplyEnabling();
  UpdateData(false);
  // A title set by the caller replaces the one from BuildWindow.
  if (!Title.empty()) setWindowTitle(QString::fromStdString(Title));
  return true;
}

// The upper limit depends on two switches: with Normalization 2 and IgnorePixelsOver 0 the area
// can be edited but the limit cannot. With Normalization 0 both are disabled, along with the check
// box.
void CDlgUtilSigmaClipConfig::ApplyEnabling() {
  EnableDlgItem(kIgnorePixelsOverCheck, Normalization != 0);
  EnableDlgItem(kAreaEdit, Normalization != 0);
  EnableDlgItem(kUpperLimitEdit, Normalization != 0 && IgnorePixelsOver != 0);
  EnableDlgItem(kPassesEdit, PassesEditable != 0);
}

void CDlgUtilSigmaClipConfig::OnSettingSwitched() {
  // Taking every value may fail on a bad entry elsewhere; the enabling
  // follows the two switches all the same.
  IgnorePixelsOver = IsDlgButtonChecked(kIgnorePixelsOverCheck) == zf::BST_CHECKED ? 1 : 0;
  // A negative index means that no entry is selected; the former value then stays.
  Normalization = GetCurSel(kNormalizationList) < 0 ? Normalization : GetCurSel(kNormalizationList);
  ApplyEnabling();
}

// Runs in both directions, members to controls and back. Each range check directly follows the
// exchange of its value, so it judges the number just taken.
void CDlgUtilSigmaClipConfig::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_Check(dx, kIgnoreBlackCheck, IgnoreBlackPixels);
  zf::DDX_Text(dx, kUpperLimitEdit, UpperLimit);
  zf::DDV_MinMaxInt(dx, UpperLimit, 0, INT_MAX);
  zf::DDX_Text(dx, kSigmaEdit, Sigma);
  zf::DDV_MinMaxFloat(dx, Sigma, 0.0f, 10.0f);
  zf::DDX_CBIndex(dx, kNormalizationList, Normalization);
  zf::DDX_Check(dx, kIgnorePixelsOverCheck, IgnorePixelsOver);
  zf::DDX_Text(dx, kAreaEdit, NormalizationArea);
  zf::DDV_MinMaxInt(dx, NormalizationArea, 1, 100);
  if (PassesEditable) {
    zf::DDX_Text(dx, kPassesEdit, Passes);
    zf::DDV_MinMaxInt(dx, Passes, 1, 1000);
  } else {
    // While the passes are not editable the field works on a scratch copy, so whatever it holds
    // cannot reach Passes.
    m_scratchPasses = Passes;
    zf::DDX_Text(dx, kPassesEdit, m_scratchPasses);
  }
}

void CDlgUtilSigmaClipConfig::OnOK() {
  // A refused value keeps the window open and the members as they were.
  const Values before = Snapshot();
  if (!UpdateData(true)) {
    Restore(before);
    return;
  }
  WriteSettingInt("IgnoreBlackPixels", IgnoreBlackPixels);
  WriteSettingInt("Passes", Passes);
  // Stored as text with six decimals, so 0.5 becomes 0.500000.
  WriteSetting("Sigma", zf::FormatPrintf("%f", static_cast<double>(Sigma)));
  WriteSettingInt("Normalization", Normalization);
  // Settings that are disabled in the window are not written, so their stored values survive until
  // they apply again. UpperLimit needs both switches, as in ApplyEnabling.
  if (Normalization != 0) {
    WriteSettingInt("NormalizationArea", NormalizationArea);
    WriteSettingInt("IgnorePixelsOver", IgnorePixelsOver);
    if (IgnorePixelsOver) WriteSettingInt("UpperLimit", UpperLimit);
  }
  EndDialog(zf::IDOK);
}

void CDlgUtilSigmaClipConfig::OnCancel() {
  // Also takes back the two switches that OnSettingSwitched changed without OK.
  Restore(m_opened);
  zf::CDialog::OnCancel();
}
