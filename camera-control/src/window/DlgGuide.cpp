/*
 * Lets the user set up, start and stop the autoguider and shows what it reports. The live settings
 * sit in m_logic; UpdateData moves them between the controls and m_logic through DoDataExchange,
 * and ApplySettings adds the values of the separate settings dialog while that is open. A start
 * goes through ApplySettings to StartGuider, which validates, plans and sends the request to the
 * controller. Reports return through ShowStatus, which fills the message lines and calls
 * UpdateControlStates for the buttons and a pending star search. Reports are ignored until the
 * first activation has filled the edits.
 */
#include "window/DlgGuide.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "control/CameraController.h"
#include "control/Library.h"
#include "framework/Format.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"
#include "framework/UpDown.h"
#include "host/PlugInCamera.h"
#include "window/DlgAutoguiderSettings.h"
#include "window/DlgExpose.h"

namespace zylar::camera {

namespace zf = zylar::fw;
using namespace guide_id;

namespace {

std::string Text(int id) { return std::string(zf::LoadText(id, zf::TextTable::Camera)); }

constexpr unsigned kWarning = zf::MB_OK | zf::MB_ICONWARNING;
// Guide stars closer to the frame's edge than this are refused.
constexpr int kEdgeMargin = 16;
// The messages that pin their line when they come again.
constexpr int kPinningTexts[] = {3430, 3457, 3458};

// Truncation toward zero, clamped into int first (NaN gives 0).
int Truncated(double v) {
  if (std::isnan(v)) return 0;
  // The clamp comes before the cast because converting an out-of-range double to int is undefined.
  // So -2.7 gives -2, and 1e12 or infinity gives INT_MAX.
  return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// The common format of star coordinates. FindGuideStar also compares positions in this form, so
// its precision decides what counts as a new position.
std::string StarText(float v) { return zf::FormatPrintf(Text(2874), static_cast<double>(v)); }

}  // namespace

// Loads the stored settings before the controls are built, then tells the host the stored angle.
// The edits stay unfilled until OnSetActive.
CDlgGuide::CDlgGuide(ICameraSheet& sheet, ICameraLibrary& library, QWidget* sheetWindow)
    : zf::CPropertyPage(kTemplate, "Guide"), m_sheet(sheet), m_library(library), m_sheetWindow(sheetWindow) {
  GuideSettings& s = m_logic.Settings();
  const CDialogSettings& r = m_settings;
  s.enableX = r.ReadBool("ENABLEX", true);
  s.enableY = r.ReadBool("ENABLEY", true);
  s.xSpeed = r.ReadFloat("XSPEED", -100, 100, 2.0f);
  s.ySpeed = r.ReadFloat("YSPEED", -100, 100, 1.0f);
  s.angle = r.ReadFloat("ANGLE", -360, 360, 0);
  s.xCalTime = r.ReadInt("XCALTIME", 1, 60, 10);
  s.yCalTime = r.ReadInt("YCALTIME", 1, 60, 10);
  s.controlVia = r.ReadInt("CONTROLVIA", 0, 10, 2);
  s.controlCom = r.ReadInt("CONTROLCOM", 0, 100, 0);
  s.binning = r.ReadInt("BINNING", 1, INT_MAX, 2);
  s.xStart = r.ReadInt("XSTART", 0, INT_MAX, 0);
  s.yStart = r.ReadInt("YSTART", 0, INT_MAX, 0);
  s.width = r.ReadInt("WIDTH", 0, INT_MAX, INT_MAX);
  s.height = r.ReadInt("HEIGHT", 0, INT_MAX, INT_MAX);
  s.guideMinX = r.ReadInt("GUIDEMINX", 0, INT_MAX, 1);
  s.guideMinY = r.ReadInt("GUIDEMINY", 0, INT_MAX, 1);
  s.guideMaxX = r.ReadInt("GUIDEMAXX", 10, INT_MAX, 200);
  s.guideMaxY = r.ReadInt("GUIDEMAXY", 10, INT_MAX, 200);
  s.slewMaxX = r.ReadInt("SLEWMAXX", 10, INT_MAX, 1000);
  s.slewMaxY = r.ReadInt("SLEWMAXY", 10, INT_MAX, 1000);
  s.guideDelay = r.ReadInt("GUIDEDELAY", 0, INT_MAX, 10);
  s.slewDelay = r.ReadInt("SLEWDELAY", 0, INT_MAX, 10);
  s.enablePlusX = r.ReadBool("EnablePlusX", true);
  s.enableMinusX = r.ReadBool("EnableMinusX", true);
  s.enablePlusY = r.ReadBool("EnablePlusY", true);
  s.enableMinusY = r.ReadBool("EnableMinusY", true);
  s.showBox = r.ReadBool("SHOWBOX", true);
  s.exposureSec = r.ReadFloat("EXPOSURESEC", 0, 32767, 1.0f);
  s.aggressiveness = r.ReadFloat("AGGRESSIVENESS", 0, 10, 8.0f);
  // Must follow the read of AGGRESSIVENESS: the X value is the default here, so settings that hold
  // no Y entry use the same value on both axes.
  s.aggressivenessY = r.ReadFloat("AGGRESSIVENESSY", 0, 10, s.aggressiveness);
  // A change made while the guider runs reaches it at its next question.
  m_logic.SetSettingsChangedHook([this] {
    ApplySettings(false);
    SetLimits();
  });
  BuildControls();
  NotifyAngle();
}

// The member is cleared before the dialog is deleted, so code that runs during its destruction and
// tests the pointer finds no dialog.
CDlgGuide::~CDlgGuide() {
  if (m_settingsDialog != nullptr) {
    CDlgAutoguiderSettings* dialog = m_settingsDialog;
    m_settingsDialog = nullptr;
    dialog->DetachFromPage();
    delete dialog;
  }
}

void CDlgGuide::BuildControls() {
  auto* modes = new QHBoxLayout;
  modes->addWidget(AddRadio(kExposeMode, "&Expose", true));
  modes->addWidget(AddRadio(kCalibrateMode, "&Calibrate"));
  modes->addWidget(AddRadio(kTrackMode, "&Track"));

  QGroupBox* starGroup = AddGroupBox(kStarGroup, "Guide Star");
  auto* star = new QGridLayout(starGroup);
  star->addWidget(AddStatic(kStarXLabel, "&X"), 0, 0);
  QLineEdit* starX = AddEdit(kStarX);
  starX->setReadOnly(true);
  star->addWidget(starX, 0, 1);
  star->addWidget(AddStatic(kStarYLabel, "&Y"), 1, 0);
  QLineEdit* starY = AddEdit(kStarY);
  starY->setReadOnly(true);
  star->addWidget(starY, 1, 1);

  auto* grid = new QGridLayout;
  grid->addWidget(AddStatic(kExposureLabel, "Expos&ure"), 0, 0);
  grid->addWidget(AddEdit(kExposure), 0, 1);
  grid->addWidget(AddUpDown(kExposureSpin, kExposure), 0, 2);
  grid->addWidget(AddRadio(kCam1, "Cam 1", true), 1, 0);
  grid->addWidget(AddRadio(kCam2, "Cam 2"), 1, 1, 1, 2);
  grid->addWidget(AddStatic(kAggressivenessLabel, "X    &Aggr    Y"), 2, 0, 1, 3);
  auto* aggressiveness = new QHBoxLayout;
  aggressiveness->addWidget(AddEdit(kAggressivenessX));
  aggressiveness->addWidget(AddUpDown(kAggressivenessXSpin, kAggressivenessX));
  aggressiveness->addWidget(AddEdit(kAggressivenessY));
  aggressiveness->addWidget(AddUpDown(kAggressivenessYSpin, kAggressivenessY));
  grid->addLayout(aggressiveness, 3, 0, 1, 3);
  grid->addWidget(AddCheckBox(kWatch, "Watch"), 4, 0);
  grid->addWidget(AddButton(kSettings, "Settin&gs"), 4, 1, 1, 2);

  // The status text and the five message lines: read-only, framed as an edit.
  auto* status = new QLabel(this);
  status->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  status->setTextFormat(Qt::PlainText);
  status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room for six lines, the status text and five messages, plus 8 pixels for the frame.
  status->setMinimumHeight(status->fontMetrics().lineSpacing() * 6 + 8);
  status->setMinimumWidth(status->fontMetrics().horizontalAdvance(QString(34, QChar('X'))));
  AddControl(kStatus, status, zf::ControlKind::Static);

  auto* top = new QHBoxLayout;
  top->addWidget(starGroup);
  top->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AddButton(kStart, "&Start"));
  buttons->addWidget(AddButton(kStop, "Sto&p"));
  auto* column = new QVBoxLayout(this);
  column->addLayout(modes);
  column->addLayout(top);
  column->addWidget(status);
  column->addLayout(buttons);
  SetDefID(kStop);
  // The labels' mnemonics lead to their edits.
  const std::pair<int, int> buddies[] = {
      {kStarXLabel, kStarX}, {kStarYLabel, kStarY}, {kExposureLabel, kExposure}, {kAggressivenessLabel, kAggressivenessX}};
  for (const auto& [label, edit] : buddies) {
    if (auto* l = Item<QLabel>(label)) l->setBuddy(GetDlgItem(edit));
  }
  CheckRadioButton(kExposeMode, kTrackMode, kExposeMode);
  CheckRadioButton(kCam1, kCam2, kCam1);

  m_spins.Route(*this, kExposureSpin);
  // The aggressiveness spins have a handler of their own, unlike the exposure spin, because a step
  // must also be stored at once and flagged as a settings change.
  OnDeltaPos(kAggressivenessXSpin, [this](zf::NmUpDown& delta) {
    OnAggressivenessSpin(kAggressivenessXSpin, delta);
    return true;
  });
  OnDeltaPos(kAggressivenessYSpin, [this](zf::NmUpDown& delta) {
    OnAggressivenessSpin(kAggressivenessYSpin, delta);
    return true;
  });
  // A double click counts as a click.
  for (int id : {kStart, kStop}) {
    OnControl(id, zf::BN_DOUBLECLICKED, [this, id] { id == kStart ? OnStart() : OnStop(); });
  }
  OnClicked(kStart, [this] { OnStart(); });
  OnClicked(kStop, [this] { OnStop(); });
  OnClicked(kSettings, [this] { OnSettings(); });
  OnClicked(kCam1, [this] { OnCameraRadio(0); });
  OnClicked(kCam2, [this] { OnCameraRadio(1); });
  // Reads the page at once, so that the new Watch state is in the live settings without waiting
  // for a start or a page change.
  OnClicked(kWatch, [this] { UpdateData(true); });
  OnControl(kAggressivenessX, zf::EN_CHANGE, [this] { OnAggressivenessTyped(); });
  OnControl(kAggressivenessY, zf::EN_CHANGE, [this] { OnAggressivenessTyped(); });
}

// Works in both directions: with save set it reads the controls into the settings, otherwise it
// fills the controls. A failed save is not rolled back, so the mode, Watch and valid numbers read
// before the failure stay stored.
void CDlgGuide::DoDataExchange(zf::DataExchange& dx) {
  GuideSettings& s = m_logic.Settings();
  const bool save = dx.m_bSaveAndValidate;
  zf::DDX_Radio(dx, kExposeMode, m_mode);
  int watch = s.showBox ? 1 : 0;
  zf::DDX_Check(dx, kWatch, watch);
  s.showBox = watch != 0;
  zf::DDX_Radio(dx, kCam1, m_camRadio);
  // While the guider runs, the exposure and the star position are not read back from their edits;
  // the values in use stay as they are. Filling the edits is allowed at that time too.
  if (!save || !IsGuiderActive()) {
    ExchangeExposureField(dx, kExposure, &s.exposureSec);
    float* star[2] = {&m_starX, &m_starY};
    const int ids[2] = {kStarX, kStarY};
    for (int i = 0; i < 2 && !dx.Failed(); ++i) {
      if (!save) {
        SetDlgItemText(ids[i], StarText(*star[i]));
        continue;
      }
      double v = 0;
      // Text that is no finite number leaves the old coordinate in place and does not fail the
      // exchange.
      if (zf::ParseDoubleText(GetDlgItemText(ids[i]), &v) && std::isfinite(v)) *star[i] = static_cast<float>(v);
    }
  }
  if (dx.Failed()) return;
  // Aggressiveness: exactly one number with nothing after it, in 0..10.
  float* value[2] = {&s.aggressiveness, &s.aggressivenessY};
  const int edits[2] = {kAggressivenessX, kAggressivenessY};
  if (save) {
    // Both edits are checked even when the first one fails, so that both get their colour. The
    // first bad one is remembered and receives the failure. With "12" in X and "7" in Y, X keeps
    // its old value and is marked, Y becomes 7, and the exchange fails at X.
    int failed = 0;
    for (int i = 0; i < 2; ++i) {
      double v = 0;
      // The comparisons also turn away NaN, which is neither at least 0 nor at most 10.
      const bool ok = zf::ParseDoubleText(GetDlgItemText(edits[i]), &v) && v >= 0 && v <= 10;
      if (m_invalid[i] != !ok) m_redraw = true;
      m_invalid[i] = !ok;
      if (ok) {
        *value[i] = static_cast<float>(v);
      } else if (failed == 0) {
        failed = edits[i];
      }
    }
    UpdateAggressivenessColours();
    if (failed != 0) {
      dx.PrepareEditCtrl(failed);
      dx.Fail();
    }
    return;
  }
  // Writing the edits raises their change notification. The flag makes OnAggressivenessTyped
  // ignore it; otherwise half-filled edits would be read back and the settings flagged as changed.
  m_showingValues = true;
  for (int i = 0; i < 2; ++i) {
    SetDlgItemText(edits[i], zf::FormatPrintf(Text(2873), static_cast<double>(*value[i])));
    m_invalid[i] = false;
  }
  m_showingValues = false;
  UpdateAggressivenessColours();
}

// Marks an edit whose typed text was refused, and also one whose stored value is 0: zero passes
// validation but is still shown in the warning colour. The colour constant holds red in bits 16 to
// 23, green in 8 to 15 and blue in 0 to 7.
void CDlgGuide::UpdateAggressivenessColours() {
  const float values[2] = {m_logic.Settings().aggressiveness, m_logic.Settings().aggressivenessY};
  const int edits[2] = {kAggressivenessX, kAggressivenessY};
  for (int i = 0; i < 2; ++i) {
    auto* edit = Item<QLineEdit>(edits[i]);
    if (edit == nullptr) continue;
    QPalette palette = edit->palette();
    const QColor wanted = m_invalid[i] || values[i] == 0.0f
                              ? QColor(static_cast<int>((kWarningColourRgb >> 16) & 0xFF),
                                       static_cast<int>((kWarningColourRgb >> 8) & 0xFF),
                                       static_cast<int>(kWarningColourRgb & 0xFF))
                              : QPalette().color(QPalette::Base);
    // The palette is set only on a real change, which spares a repaint at each keystroke.
    if (palette.color(QPalette::Base) != wanted) {
      palette.setColor(QPalette::Base, wanted);
      edit->setPalette(palette);
      edit->update();
    }
  }
  m_redraw = false;
}

// Runs on each change of the text, so values are stored while the user types. The settings count
// as changed even if the typed text was refused; the last valid value then stays in force.
void CDlgGuide::OnAggressivenessTyped() {
  if (m_showingValues) return;
  UpdateData(true);
  m_logic.SetSettingsChanged(true);
}

// Holds back the change notification while the spin writes its edit, then does the exchange and
// sets the changed flag once itself.
void CDlgGuide::OnAggressivenessSpin(int spinId, const zf::NmUpDown& delta) {
  m_showingValues = true;
  m_spins.OnSpinDelta(Item<zf::CUpDown>(spinId), delta);
  m_showingValues = false;
  UpdateData(true);
  m_logic.SetSettingsChanged(true);
}

// Checks the stored values, not the texts, and stops at the first one out of range: the message
// names its limits, and the edit gets the focus with its text selected for retyping. NaN fails the
// range test and is reported as well.
bool CDlgGuide::ValidateSettings() {
  const GuideSettings& s = m_logic.Settings();
  struct Check {
    float value, minimum, maximum;
    int id;
  };
  const Check checks[] = {{s.exposureSec, 0, 32767, kExposure},
                          {s.aggressiveness, 0, 10, kAggressivenessX},
                          {s.aggressivenessY, 0, 10, kAggressivenessY}};
  for (const Check& c : checks) {
    if (c.value >= c.minimum && c.value <= c.maximum) continue;
    m_sheet.ShowMessage(zf::FormatPrintf(Text(63), static_cast<double>(c.minimum), static_cast<double>(c.maximum)),
                        "", kWarning);
    GotoDlgCtrl(c.id);
    SelectAllText(c.id);
    return false;
  }
  return true;
}

bool CDlgGuide::IsGuiderActive() const { return m_library.IsGuiderActive(); }

// Null without a controller, so callers must test the result.
CPlugInCamera* CDlgGuide::GuiderCamera() const {
  CCameraController* c = Controller();
  return c != nullptr ? c->GuiderCamera() : nullptr;
}

// Passes the address of the live angle, so the host reads the value as it is at the time of the
// call. Call it after a step that may have changed the angle.
void CDlgGuide::NotifyAngle() {
  if (CVCallback* callback = HostCallback()) callback->GuiderNotify(GUIDERNOTIFY_ANGLE, &m_logic.Settings().angle);
}

// Without a controller nothing is sent. StartGuider calls this again before its request, so a
// start carries the current limits.
void CDlgGuide::SetLimits() {
  const GuideSettings& s = m_logic.Settings();
  if (CCameraController* c = Controller()) {
    c->SetGuideLimits(s.guideMinX, s.guideMaxX, s.guideMinY, s.guideMaxY, s.slewMaxX, s.slewMaxY, s.guideDelay,
                      s.slewDelay);
  }
}

// ApplySettings comes first so that edits still open in the settings dialog count for this run; a
// refused value there or on the page cancels the start. The star position is noted as the last one
// before the guider can change it.
void CDlgGuide::OnStart() {
  m_sheet.ResetLastMessage(true);
  if (!ApplySettings(false)) return;
  m_lastStarX = m_starX;
  m_lastStarY = m_starY;
  StartGuider(0);
}

// Returns false when the values are refused or the plan is not possible; in that case the buttons
// have not been touched. A plan refused without a message id ends silently.
bool CDlgGuide::StartGuider(int how) {
  if (!UpdateData(true) || !ValidateSettings()) return false;
  // The message lines of the previous run go first, so a refusal by the plan stands alone at the
  // top. The pin must go with them, as it refers to a line by position.
  m_lines = {};
  m_pin = 0;
  const GuideStart st = m_logic.PlanStart(how, m_mode, m_starX, m_starY);
  if (!st.ok) {
    if (st.messageId != 0) {
      AddStatusLine(Text(st.messageId));
      zf::MessageBeep(static_cast<int>(zf::MB_ICONWARNING));
    }
    return false;
  }
  // Remembered until the controller reports idle, when UpdateControlStates runs the star search
  // once.
  m_postStart = st.postStart;
  EnableDlgItem(kStart, false);
  EnableDlgItem(kStop, true);
  SetLimits();
  const GuiderRequest r = MakeGuiderRequest(st, m_logic.Settings());
  if (CCameraController* c = Controller()) c->StartGuiderRequest(r);
  GotoDlgCtrl(kStop);
  return true;
}

void CDlgGuide::OnStop() {
  m_sheet.ResetLastMessage(true);
  StopGuider();
}

// Also called from UpdateControlStates when Stop is held down. Start is enabled before it gets the
// focus, since a disabled widget does not take it.
void CDlgGuide::StopGuider() {
  if (CCameraController* c = Controller()) c->StopGuider();
  ShowStarPosition();
  m_lastStarX = m_starX;
  m_lastStarY = m_starY;
  EnableDlgItem(kStart, true);
  EnableDlgItem(kStop, false);
  GotoDlgCtrl(kStart);
}

void CDlgGuide::ShowStarPosition() {
  SetDlgItemText(kStarX, StarText(m_starX));
  SetDlgItemText(kStarY, StarText(m_starY));
}

void CDlgGuide::SetGuideStar(float x, float y) {
  m_starX = x;
  m_starY = y;
  ShowStarPosition();
}

// Runs after a start whose plan asked for it, once the guider is idle. The old star position stays
// when no star is found or the star lies too close to the edge; both cases add a line and beep.
void CDlgGuide::FindGuideStar() {
  UpdateData(true);
  CPlugInCamera* guider = GuiderCamera();
  if (guider == nullptr) return;
  bool found = false;
  float x = 0, y = 0;
  guider->SelectChip(1);
  guider->FindBrightestStar(&found, &x, &y);
  // Chip 0 is selected again before the result is looked at, so the early return below cannot
  // leave the camera on chip 1.
  guider->SelectChip(0);
  if (!found) {
    AddStatusLine(Text(2804));
    zf::MessageBeep(static_cast<int>(zf::MB_ICONWARNING));
    return;
  }
  // Adding 0.5 before truncating rounds a positive coordinate to the nearest pixel: 99.6 becomes
  // 100.
  const int xr = Truncated(static_cast<double>(x) + 0.5);
  const int yr = Truncated(static_cast<double>(y) + 0.5);
  const int w = m_logic.CameraWidth(), h = m_logic.CameraHeight();
  // With a width of 640 the accepted columns are 16 to 623.
  if (xr >= kEdgeMargin && xr < w - kEdgeMargin && yr >= kEdgeMargin && yr < h - kEdgeMargin) {
    // A coordinate is replaced only if its shown text differs, so a change too small to be
    // displayed does not alter the stored value.
    if (StarText(x) != StarText(m_starX)) m_starX = x;
    if (StarText(y) != StarText(m_starY)) m_starY = y;
    ShowStarPosition();
    return;
  }
  AddStatusLine(zf::FormatPrintf(Text(2803), kEdgeMargin));
  zf::MessageBeep(static_cast<int>(zf::MB_ICONWARNING));
}

// A refused calibration is reported both in the message lines and in a message. After an accepted
// one the host is told the angle again, as the calibration may have changed it.
void CDlgGuide::FinishCalibration(const float x[5], const float y[5]) {
  const CalibrationOutcome outcome = m_logic.FinishCalibration(x, y);
  if (!outcome.accepted) {
    const std::string text = Text(outcome.messageId);
    AddStatusLine(text);
    m_sheet.ShowMessage(text, "", kWarning);
    return;
  }
  NotifyAngle();
}

bool CDlgGuide::GetGuideParameters(int flags, GuideParameters* parameters) {
  return m_logic.GetGuideParameters(flags, parameters);
}

// Fills the first empty line; when there is none, the lines move up by one and the new text goes
// last. The pin is a position counted from 1, with 0 for none, and goes down with each move so
// that it follows its line. With full lines and m_pin at 3, the line rises to second and then
// first place, stays there for the third move, and is dropped by the fourth.
void CDlgGuide::AddStatusLine(const std::string& text) {
  bool placed = false;
  for (std::string& line : m_lines) {
    if (line.empty()) {
      line = text;
      placed = true;
      break;
    }
  }
  if (!placed) {
    // A line pinned at the top stays for this move.
    for (std::size_t i = m_pin == 1 ? 1 : 0; i + 1 < m_lines.size(); ++i) m_lines[i] = m_lines[i + 1];
    m_lines.back() = text;
  }
  if (m_pin > 0) --m_pin;
}

// A text that is still on display is not added again; its line is pinned instead. Repeated
// messages therefore do not push the other lines out.
void CDlgGuide::ShowGuiderMessage(int textId) {
  const std::string text = Text(textId);
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (m_lines[i] == text) {
      m_pin = static_cast<int>(i) + 1;
      return;
    }
  }
  AddStatusLine(text);
}

// Handles one report in a fixed order: message lines first, then the display, then the buttons. A
// line added by the star search in UpdateControlStates therefore shows up with the next report.
void CDlgGuide::ShowStatus(const GuiderStatusReport& report) {
  if (!m_shown) return;
  if (m_redraw) {
    UpdateData(true);
    UpdateAggressivenessColours();
  }
  m_status = Text(report.textId);
  // Text 2805 is added as it stands. Otherwise the errors are formatted as fractional offsets or,
  // when they are not offsets, cut to whole numbers: 12.9 is shown as 12.
  if (report.errorsUpdated) {
    if (report.textId == 2805) {
      AddStatusLine(m_status);
    } else if (report.valuesAreOffsets) {
      AddStatusLine(zf::FormatPrintf(Text(99), static_cast<double>(report.errorX), static_cast<double>(report.errorY)));
    } else {
      AddStatusLine(zf::FormatPrintf(Text(3314), Truncated(report.errorX), Truncated(report.errorY)));
    }
  }
  if (std::find(std::begin(kPinningTexts), std::end(kPinningTexts), report.textId) != std::end(kPinningTexts)) {
    ShowGuiderMessage(report.textId);
  }
  const std::string text =
      zf::FormatPrintf(Text(3312), m_status, m_lines[0], m_lines[1], m_lines[2], m_lines[3], m_lines[4]);
  // Setting the same text again would drop a selection the user has made in the label, so it is
  // written only when it differs.
  if (GetDlgItemText(kStatus) != text) SetDlgItemText(kStatus, text);
  UpdateControlStates(report.buttonState);
  const int active = IsGuiderActive() ? 1 : 0;
  // The dialog's full refresh is needed only when the guider has started or stopped since the last
  // report.
  if (active != m_lastActive) {
    m_lastActive = active;
    RefreshSettingsDialog();
  }
  if (m_settingsDialog != nullptr) m_settingsDialog->UpdateControlStates(4);
}

// State 0 is idle and allows Start, 1 is busy and allows Stop, and 2 allows neither. Other values
// leave the buttons untouched.
void CDlgGuide::UpdateControlStates(int state) {
  CCameraController* c = Controller();
  CPlugInCamera* main = c != nullptr ? c->MainCamera() : nullptr;
  CPlugInCamera* guider = c != nullptr ? c->GuiderCamera() : nullptr;
  // When one camera serves as both main camera and guider, a main exposure in progress blocks
  // guiding. A pending star search then waits too, since it needs state 0.
  if (guider != nullptr && guider == main && m_library.IsMainBusy()) state = 2;
  bool idle = false;
  bool busy = false;
  switch (state) {
    case 0:
      if (m_postStart) {
        // Cleared before the search, so that one start leads to one search however many idle
        // reports follow.
        m_postStart = false;
        FindGuideStar();
      }
      idle = true;
      break;
    case 1:
      busy = true;
      break;
    case 2:
      break;
    default:
      return;
  }
  auto* stop = Item<QPushButton>(kStop);
  // A Stop button held down as the report arrives counts as pressed now, because disabling it
  // below could lose the click. The states set next replace those StopGuider has just set.
  if (stop != nullptr && stop->isDown()) StopGuider();
  if (busy) {
    EnableDlgItem(kStart, false);
    EnableDlgItem(kStop, true);
  } else {
    EnableDlgItem(kStart, idle);
    EnableDlgItem(kStop, false);
  }
  // Swapping needs two different cameras with neither of them at work.
  const bool swap = main != nullptr && guider != nullptr && main != guider && !m_library.IsMainBusy() &&
                    !m_library.IsGuiderActive();
  EnableDlgItem(kCam1, swap);
  EnableDlgItem(kCam2, swap);
}

// The first activation, and the first one after new camera data, binds the spins and fills the
// edits from the settings; later ones refresh just the exposure text and the camera radios.
bool CDlgGuide::OnSetActive() {
  const GuideSettings& s = m_logic.Settings();
  if (m_firstActivation || m_infoChanged) {
    m_firstActivation = false;
    m_infoChanged = false;
    // From here on status reports are shown, and OnDestroy may read the edits back.
    m_shown = true;
    auto* spin = Item<zf::CUpDown>(kExposureSpin);
    spin->SetRange32(0, 32767);
    // Binding a spin may write its edit, so the change handler is held off. UpdateData below
    // raises and lowers the same flag itself, which is why it is lowered first.
    m_showingValues = true;
    m_spins.BindFloatSpin(spin, 0, 65535, 0, s.exposureSec, kExposureDecimals);
    m_spins.BindFloatSpin(Item<zf::CUpDown>(kAggressivenessXSpin), 0, 10, 1.0f, s.aggressiveness, 1);
    m_spins.BindFloatSpin(Item<zf::CUpDown>(kAggressivenessYSpin), 0, 10, 1.0f, s.aggressivenessY, 1);
    m_showingValues = false;
    UpdateData(false);
    // Neither button is offered until a controller report has given the real state.
    UpdateControlStates(2);
    m_library.RunControllerStep();
  } else {
    m_spins.SetSpinText(Item<zf::CUpDown>(kExposureSpin), s.exposureSec);
  }
  CCameraController* c = Controller();
  // The radios name the guider's camera.
  m_camRadio = c != nullptr && c->MainCamera() != nullptr && c->MainCamera() == c->Cam1Camera() ? 1 : 0;
  CheckRadioButton(kCam1, kCam2, m_camRadio == 1 ? kCam2 : kCam1);
  return true;
}

// False refuses the page change, so values out of range are neither stored nor left behind unseen.
bool CDlgGuide::OnKillActive() {
  if (!UpdateData(true) || !ValidateSettings()) return false;
  SaveSettings();
  return true;
}

void CDlgGuide::OnDestroy() {
  // Before the first activation the edits hold no settings, so reading them would fail or spoil
  // the loaded values.
  if (m_shown && UpdateData(true)) SaveSettings();
  DestroySettingsDialog();
  zf::CPropertyPage::OnDestroy();
}

// Binning, the start and size values, the guide and slew limits and the delays are read by the
// constructor but not written here, so this page leaves their stored entries alone.
void CDlgGuide::SaveSettings() {
  const GuideSettings& s = m_logic.Settings();
  CDialogSettings& w = m_settings;
  w.WriteInt("ENABLEX", s.enableX ? 1 : 0);
  w.WriteInt("ENABLEY", s.enableY ? 1 : 0);
  w.WriteFloat("XSPEED", s.xSpeed);
  w.WriteFloat("YSPEED", s.ySpeed);
  w.WriteFloat("ANGLE", s.angle);
  w.WriteInt("XCALTIME", s.xCalTime);
  w.WriteInt("YCALTIME", s.yCalTime);
  w.WriteInt("CONTROLVIA", s.controlVia);
  w.WriteInt("CONTROLCOM", s.controlCom);
  w.WriteInt("EnablePlusX", s.enablePlusX ? 1 : 0);
  w.WriteInt("EnableMinusX", s.enableMinusX ? 1 : 0);
  w.WriteInt("EnablePlusY", s.enablePlusY ? 1 : 0);
  w.WriteInt("EnableMinusY", s.enableMinusY ? 1 : 0);
  w.WriteInt("SHOWBOX", s.showBox ? 1 : 0);
  w.WriteFloat("EXPOSURESEC", s.exposureSec);
  w.WriteFloat("AGGRESSIVENESS", s.aggressiveness);
  w.WriteFloat("AGGRESSIVENESSY", s.aggressivenessY);
}

// An open settings dialog gets the new size and binning limits at once. The page itself catches up
// at its next activation, through m_infoChanged.
void CDlgGuide::SetGuiderCameraInfo(const CameraInfo& info) {
  m_logic.SetGuiderCameraInfo(info.width, info.height, info.maxBinY);
  if (m_settingsDialog != nullptr) {
    CopySettingsToDialog();
    m_settingsDialog->UpdateControlStates(0);
  }
  m_infoChanged = true;
}

// The radios name the guider, while the Expose page's arrangement names the main camera, so the
// number is turned round. The radio is then set from the controller's actual cameras, so it jumps
// back if no swap took place.
void CDlgGuide::OnCameraRadio(int guiderArrangement) {
  // Cam 1 as the guider is the arrangement whose main camera is Cam 2.
  if (m_expose != nullptr) m_expose->SwapCameras(guiderArrangement == 0 ? 1 : 0);
  CCameraController* c = Controller();
  m_camRadio = c != nullptr && c->MainCamera() != nullptr && c->MainCamera() == c->Cam1Camera() ? 1 : 0;
  CheckRadioButton(kCam1, kCam2, m_camRadio == 1 ? kCam2 : kCam1);
}

// ---- the Settings dialog link ----

void CDlgGuide::OnSettings() {
  // Brings the settings up to date with the page before the dialog is opened or raised.
  UpdateData(true);
  if (m_settingsDialog != nullptr) {
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
    return;
  }
  m_settingsDialog = new CDlgAutoguiderSettings(*this, m_sheetWindow);
  // The member must be set before this call, which does nothing without a dialog. The values are
  // handed over ahead of Create.
  CopySettingsToDialog();
  if (!m_settingsDialog->Create()) {
    CDlgAutoguiderSettings* dialog = m_settingsDialog;
    m_settingsDialog = nullptr;
    dialog->DetachFromPage();
    delete dialog;
  }
}

// Must match the list in ApplySettings, which copies the same settings back. The camera's size and
// highest binning go one way only, as facts for the dialog.
void CDlgGuide::CopySettingsToDialog() {
  if (m_settingsDialog == nullptr) return;
  const GuideSettings& s = m_logic.Settings();
  GuiderDialogValues v;
  v.enableX = s.enableX;
  v.enableY = s.enableY;
  v.xCalTime = s.xCalTime;
  v.yCalTime = s.yCalTime;
  v.controlVia = s.controlVia;
  v.controlCom = s.controlCom;
  v.cameraWidth = m_logic.CameraWidth();
  v.cameraHeight = m_logic.CameraHeight();
  v.maxBinning = m_logic.MaxBinning();
  v.enablePlusX = s.enablePlusX;
  v.enableMinusX = s.enableMinusX;
  v.enablePlusY = s.enablePlusY;
  v.enableMinusY = s.enableMinusY;
  m_settingsDialog->SetValues(v);
}

// Takes the page first, then the open dialog. A refusal by either returns false before a dialog
// value has been copied. A guide output that cannot be opened is reported by OpenGuideOutput and
// does not change the result.
bool CDlgGuide::ApplySettings(bool closeDialog) {
  if (!UpdateData(true)) return false;
  if (m_settingsDialog != nullptr) {
    if (!m_settingsDialog->Validate()) return false;
    const GuiderDialogValues& v = m_settingsDialog->Values();
    GuideSettings& s = m_logic.Settings();
    s.enableX = v.enableX;
    s.enableY = v.enableY;
    s.xCalTime = v.xCalTime;
    s.yCalTime = v.yCalTime;
    s.controlVia = v.controlVia;
    s.controlCom = v.controlCom;
    s.enablePlusX = v.enablePlusX;
    s.enableMinusX = v.enableMinusX;
    s.enablePlusY = v.enablePlusY;
    s.enableMinusY = v.enableMinusY;
    m_settingsDialog->EnableApply(false);
  }
  OpenGuideOutput();
  NotifyAngle();
  // Closing comes last, because v above refers to values held by the dialog.
  if (closeDialog) DestroySettingsDialog();
  return true;
}

// Asks the controller only when the kind or port differs from the one last opened. The pair is
// recorded after success alone, so a failed choice is tried again at the next call.
bool CDlgGuide::OpenGuideOutput() {
  const GuideSettings& s = m_logic.Settings();
  if (s.controlVia == m_openedKind && s.controlCom == m_openedPort) return true;
  CCameraController* c = Controller();
  if (c != nullptr && c->OpenGuideOutput(s.controlVia, s.controlCom)) {
    m_openedKind = s.controlVia;
    m_openedPort = s.controlCom;
    return true;
  }
  const std::string text = Text(2837);
  AddStatusLine(text);
  m_sheet.ShowMessage(text, Text(2833), kWarning);
  return false;
}

// A dialog whose window was not created is deleted here. Otherwise destroying the window also ends
// the object, so the pointer must not be used after that call.
void CDlgGuide::DestroySettingsDialog() {
  if (m_settingsDialog == nullptr) return;
  CDlgAutoguiderSettings* dialog = m_settingsDialog;
  m_settingsDialog = nullptr;
  if (!dialog->IsCreated()) {
    dialog->DetachFromPage();
    delete dialog;
    return;
  }
  // Its window's end stores its place; the object goes with it.
  dialog->DestroyWindow();
}

void CDlgGuide::RefreshSettingsDialog() {
  if (m_settingsDialog != nullptr) m_settingsDialog->UpdateControlStates(0);
}

}  // namespace zylar::camera
