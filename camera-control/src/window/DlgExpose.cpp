/*
 * Runs the exposure page: it turns the chosen mode, time and run mode into requests to the library
 * and shows the progress that comes back. OnExpose checks the settings, fixes the run's values and
 * sends the first request. The controller's reports then arrive in ShowStatus, which updates text
 * and buttons and, at each idle report during a series or focus loop, asks for the next exposure.
 * m_running drives that loop, and setting it to kRunSingle ends it. The camera roles live in
 * m_detection, and the mode list, capabilities and frame size are read from there.
 */
#include "window/DlgExpose.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "control/CameraController.h"
#include "folders/SelectFolderDlg.h"
#include "framework/Format.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"
#include "framework/UpDown.h"
#include "host/PlugInCamera.h"

namespace zylar::camera {

namespace zf = zylar::fw;
namespace fs = std::filesystem;
using namespace expose_id;

namespace {

std::string Text(int id) { return std::string(zf::LoadText(id, zf::TextTable::Camera)); }

// The dot is refused too, so a typed extension does not end up in front of the one the series
// adds.
constexpr const char* kIllegalBaseCharacters = "<>:\"/\\|. ";
// The index in this list is the run mode's number. The fourth name is offered only for cameras
// that report PLUGCAP_FAST_FOCUS.
constexpr const char* kRunModeNames[] = {"Single", "Autosave", "Focus", "Fast Focus"};
// The main machine's status kind of an idle camera.
constexpr int kStatusIdleKind = 2;
constexpr unsigned kWarning = zf::MB_OK | zf::MB_ICONWARNING;

}  // namespace

// Numbers the titles of exposures started outside Autosave; static, so it runs on across pages for
// the life of the process.
int CDlgExpose::s_imageCounter = 1;

// "M31_L" passes; "M31 L", "M31.fit" and an empty name fail.
bool IsValidBaseName(std::string_view name) {
  return !name.empty() && name.find_first_of(kIllegalBaseCharacters) == std::string_view::npos;
}

// Looks for names of the form base_NNNN.fit and returns the largest number, or 0 if there is none
// or the folder can't be read. Gaps are not reused: with 0001 and 0007 present the result is 7.
// The match is case-sensitive, so ".FIT" is passed over.
int HighestSeriesNumber(const std::string& folder, const std::string& base) {
  int highest = 0;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
  if (ec) return 0;
  const std::string head = base + "_";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Eight characters must follow the head, four digits and ".fit": for base "M31" the name
    // "M31_0042.fit" has 4 + 8 = 12 and yields 42. The length test also makes the fixed offsets
    // below valid.
    if (name.size() != head.size() + 8 || name.compare(0, head.size(), head) != 0) continue;
    if (name.compare(head.size() + 4, 4, ".fit") != 0) continue;
    int n = 0;
    bool digits = true;
    for (std::size_t i = head.size(); i < head.size() + 4; ++i) {
      if (name[i] < '0' || name[i] > '9') {
        digits = false;
        break;
      }
      n = n * 10 + (name[i] - '0');
    }
    if (digits && n > highest) highest = n;
  }
  return highest;
}

bool IsWritableFolder(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec)) return false;
  // Creating a file in a folder takes both write and search permission.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool SubframeFromView(int left, int top, int right, int bottom, int binning, int fullWidth, int fullHeight,
                      Subframe* out) {
  // The view's rectangle is in unbinned pixels and the result in binned ones. With binning 2, the
  // rectangle 100,50 to 300,250 becomes x 50, y 25, width 100, height 100.
  const int b = binning < 1 ? 1 : binning;
  int x = left / b, y = top / b;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  int width = (right - left) / b, height = (bottom - top) / b;
  if (width <= 0 || height <= 0) return false;
  // Cuts the area at the frame's edge: on a frame 1000 wide with binning 2, x 450 and width 100
  // leave 500 - 450 = 50. An area that starts beyond the edge fails below, and *out stays
  // untouched.
  width = std::min(width, fullWidth / b - x);
  height = std::min(height, fullHeight / b - y);
  if (width <= 0 || height <= 0) return false;
  *out = Subframe{x, y, width, height, true};
  return true;
}

// The codes carry the exposure's properties: bit 0 means dark, bit 2 means 2x2 binning, and codes
// 0 and 1 are the colour frames. The video plug-in's "Video" entry also has code 2, so callers
// must ask MainIsVideo before reading 2 as a light frame. The position in the list is a separate
// number, the one kept in m_modeIndex.
std::vector<ModeItem> ModeItemsFor(bool videoPlugIn, bool colourSensor) {
  if (videoPlugIn) return {{"Light Color 1x1", 0}, {"Dark Color 1x1", 1}, {"Video", 2}};
  if (colourSensor) {
    return {{"Light Color 1x1", 0}, {"Light Raw 1x1", 2}, {"Dark Raw 1x1", 3}, {"Light Mono 2x2", 4},
            {"Dark Mono 2x2", 5}};
  }
  return {{"Light 1x1", 2}, {"Dark 1x1", 3}, {"Light 2x2", 4}, {"Dark 2x2", 5}};
}

// ---------------------------------------------------------------------------

CDlgExpose::CDlgExpose(ICameraSheet& sheet, ICameraLibrary& library, QWidget* sheetWindow)
    : zf::CPropertyPage(kTemplate, "Expose"), m_sheet(sheet), m_library(library), m_sheetWindow(sheetWindow) {
  // Stored values come with a range and a default. The run mode is missing here because its range
  // depends on the camera; OnSetActive reads it.
  m_modeIndex = m_settings.ReadInt("EXP_RADIOEXPTYPE", 0, 8, 0);
  m_exposure = m_settings.ReadFloat("EXP_EXPOSURESEC", 0, 32767, 1.0f);
  m_calibrate = m_settings.ReadBool("EXP_DARKSUBTRACT", false) ? 1 : 0;
  m_count = m_settings.ReadInt("EXP_COUNT", 1, 9999, 10);
  m_baseName = m_settings.ReadText("EXP_FILENAME", "Image");
  m_folder = m_settings.ReadText("EXP_DESTDIR", "");
  std::error_code ec;
  // A folder that has gone is forgotten, so choosing Autosave asks for a new one.
  if (!m_folder.empty() && !fs::is_directory(fs::path(m_folder), ec)) m_folder.clear();
  m_subOn = m_settings.ReadInt("SubframeOn", 0, 1, 1);
  m_subMouse = m_settings.ReadInt("SubframeMouse", 0, 1, 1);
  m_delay = m_settings.ReadInt("Delay", 0, 1, 0);
  // Held in a member so that the dialog can be exchanged for another chooser. On cancel it returns
  // false and leaves *chosen alone.
  m_chooseFolder = [](QWidget* parent, const std::string& start, std::string* chosen) {
    zylar::folders::CSelectFolderDlg dialog(parent, start, zf::TextTable::Camera);
    if (dialog.DoModal() != zf::IDOK) return false;
    *chosen = dialog.GetPath();
    return true;
  };
  BuildControls();

  m_detection = library.NewDetection(sheet);
  // Detection gets the stored mode index first and may change it, so the index is read back
  // afterwards. Both camera arrangements start from the result.
  m_detection->SetModeIndex(m_modeIndex);
  m_detection->DetectCameras();
  m_modeIndex = m_detection->ModeIndex();
  m_arrangementMode[0] = m_arrangementMode[1] = m_modeIndex;
}

CDlgExpose::~CDlgExpose() = default;

void CDlgExpose::BuildControls() {
  auto* grid = new QGridLayout;
  grid->addWidget(AddStatic(kModeLabel, "Mode"), 0, 0);
  grid->addWidget(AddComboBox(kMode), 0, 1, 1, 3);
  grid->addWidget(AddEdit(kExposure), 1, 0);
  zf::CUpDown* exposureSpin = AddUpDown(kExposureSpin, kExposure);
  grid->addWidget(exposureSpin, 1, 1);
  grid->addWidget(AddStatic(kExposureLabel, "Seconds"), 1, 2);
  grid->addWidget(AddComboBox(kRunMode), 2, 0, 1, 2);
  grid->addWidget(AddCheckBox(kCalibrate, "Calibrate"), 2, 2);
  grid->addWidget(AddButton(kSetup, "Setup"), 2, 3);
  grid->addWidget(AddRadio(kCam1, "Cam 1", true), 3, 0);
  grid->addWidget(AddRadio(kCam2, "Cam 2"), 3, 1);
  grid->addWidget(AddEdit(kCount), 4, 0);
  grid->addWidget(AddUpDown(kCountSpin, kCount), 4, 1);
  grid->addWidget(AddStatic(kCountLabel, "images to"), 4, 2);
  grid->addWidget(AddButton(kFolder, "Folder"), 4, 3);
  grid->addWidget(AddStatic(kBaseNameLabel, "Base filename"), 5, 0, 1, 2);
  grid->addWidget(AddEdit(kBaseName), 5, 2, 1, 2);
  // The status text runs over three lines (status, maximum pixel, FWHM):
  // read-only, framed as an edit.
  auto* status = new QLabel(this);
  status->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  status->setTextFormat(Qt::PlainText);
  status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status->setMinimumHeight(status->fontMetrics().lineSpacing() * 3 + 8);
  AddControl(kStatus, status, zf::ControlKind::Static);
  grid->addWidget(status, 6, 0, 1, 4);
  grid->addWidget(AddCheckBox(kSubframeOn, "On"), 7, 0);
  grid->addWidget(AddCheckBox(kSubframeMouse, "Mouse"), 7, 1);
  grid->addWidget(AddButton(kSubframeReset, "Reset"), 7, 2);
  grid->addWidget(AddCheckBox(kDelay, "Delay"), 7, 3);
  QLineEdit* subText = AddEdit(kSubframeText);
  subText->setReadOnly(true);
  grid->addWidget(subText, 8, 0, 1, 4);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AddButton(kExpose, "&Expose"));
  buttons->addWidget(AddButton(kStop, "Sto&p"));
  auto* column = new QVBoxLayout(this);
  column->addLayout(grid);
  column->addLayout(buttons);
  // Stop is the default button, and OnExpose moves the focus to it as well.
  SetDefID(kStop);

  for (const char* name : {kRunModeNames[0], kRunModeNames[1], kRunModeNames[2]}) AddString(kRunMode, name);
  m_spins.Route(*this, kExposureSpin);
  m_spins.Route(*this, kCountSpin);
  OnClicked(kExpose, [this] { OnExpose(); });
  OnClicked(kStop, [this] { OnStop(); });
  OnControl(kMode, zf::CBN_SELCHANGE, [this] { OnModeChange(); });
  OnControl(kRunMode, zf::CBN_SELCHANGE, [this] { OnRunModeChange(); });
  OnClicked(kFolder, [this] { OnFolder(); });
  OnClicked(kSetup, [this] { OnSetup(); });
  OnClicked(kCam1, [this] { OnCameraRadio(0); });
  OnClicked(kCam2, [this] { OnCameraRadio(1); });
  OnClicked(kSubframeOn, [this] {
    // The members must be current first, because ShowSubframe judges by m_subOn and not by the
    // check box.
    UpdateData(true);
    EnableSubframeControls();
    ShowSubframe();
  });
  OnClicked(kSubframeMouse, [this] { UpdateData(true); });
  OnClicked(kSubframeReset, [this] {
    m_subframe = Subframe{};
    ShowSubframe();
  });
  OnClicked(kDelay, [this] { UpdateData(true); });
  OnClicked(kCalibrate, [this] { UpdateData(true); });
}

// Moves the values both ways between members and controls. The folder and the subframe have no
// editable field and are changed by their own handlers.
void CDlgExpose::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_CBIndex(dx, kMode, m_modeIndex);
  ExchangeExposureField(dx, kExposure, &m_exposure);
  zf::DDX_CBIndex(dx, kRunMode, m_runMode);
  zf::DDX_Check(dx, kCalibrate, m_calibrate);
  zf::DDX_Text(dx, kCount, m_count);
  zf::DDX_Text(dx, kBaseName, m_baseName);
  zf::DDX_Check(dx, kSubframeOn, m_subOn);
  zf::DDX_Check(dx, kSubframeMouse, m_subMouse);
  zf::DDX_Check(dx, kDelay, m_delay);
}

int CDlgExpose::ShowMessage(const std::string& text, unsigned style) { return m_sheet.ShowMessage(text, "", style); }

// Null without a controller or without a main camera, so callers test the result. It is asked for
// afresh each time because the roles can be swapped.
CPlugInCamera* CDlgExpose::MainWrapper() const {
  CCameraController* c = Controller();
  return c != nullptr ? c->MainCamera() : nullptr;
}

CPlugInCamera* CDlgExpose::GuiderWrapper() const {
  CCameraController* c = Controller();
  return c != nullptr ? c->GuiderCamera() : nullptr;
}

// A camera can be chosen without being connected; IsCameraConnected answers the second question.
bool CDlgExpose::HasMainCamera() const { return m_detection->Role(kMainRole).plugInIndex >= 0; }
bool CDlgExpose::IsCameraConnected() const { return m_detection->IsMainConnected(); }
std::string CDlgExpose::GetMainCameraName() const { return m_detection->GetMainCameraName(); }
bool CDlgExpose::MainIsVideo() const { return m_detection->Role(kMainRole).plugInIndex == kVideoPlugIn; }
// MainIsVideo tells which plug-in is chosen; this tells whether its video mode is on, which
// OnModeChange switches.
bool CDlgExpose::VideoFlag() const { return m_detection->Role(kMainRole).video; }

std::int32_t CDlgExpose::MainCapabilities() const {
  const CameraRoleEntry& r = m_detection->Role(kMainRole);
  // Without a long-form plug-in the result is 0, so each capability test simply fails.
  return r.plugInIndex >= 0 && r.longForm ? r.capabilities : 0;
}

void CDlgExpose::RefreshCameraInfo(int role) { m_detection->RefreshCameraInfo(role); }

void CDlgExpose::UpdateSetupButton() {
  m_setupOffered = HasMainCamera() && (MainCapabilities() & PLUGCAP_SETUP_DIALOG) != 0;
  // Setup stays grey while Expose is grey, as during an exposure; UpdateControlStates applies the
  // remembered answer once the camera is idle.
  if (IsDlgItemEnabled(kExpose)) EnableDlgItem(kSetup, m_setupOffered);
}

// Rebuilds the list that FillModeList showed and maps the position to its code: with a colour
// sensor, position 1 is "Light Raw 1x1" with code 2.
int CDlgExpose::SelectedCode() const {
  const std::vector<ModeItem> items = ModeItemsFor(MainIsVideo(), (MainCapabilities() & PLUGCAP_COLOR_SENSOR) != 0);
  const int index = GetCurSel(kMode);
  if (index < 0 || index >= static_cast<int>(items.size())) return 2;  // nothing selected: a plain light frame
  return items[static_cast<std::size_t>(index)].code;
}

int CDlgExpose::GetBinning() const {
  // A series or focus loop keeps the binning it started with, even if another mode is picked
  // meanwhile.
  if (m_running != kRunSingle && m_runBinning > 0) return m_runBinning;
  return (SelectedCode() & 4) != 0 ? 2 : 1;
}

// A series takes the full frame, so a subframe set earlier has no effect in Autosave.
bool CDlgExpose::IsSubframeActive() const {
  return m_subOn != 0 && m_runMode != kRunAutosave && m_subframe.valid;
}

bool CDlgExpose::ValidateSettings() {
  // Written as a negated range so that a value that is not a number fails as well.
  if (!(m_exposure >= 0 && m_exposure <= 32767)) {
    ShowMessage(zf::FormatPrintf(Text(63), 0.0, 32767.0), kWarning);
    GotoDlgCtrl(kExposure);
    SelectAllText(kExposure);
    return false;
  }
  // The count and the base name matter to a series alone, so bad ones do not block other runs.
  if (m_runMode != kRunAutosave) return true;
  if (m_count < 1 || m_count > 9999) {
    ShowMessage(zf::FormatPrintf(Text(54), 1, 9999), kWarning);
    GotoDlgCtrl(kCount);
    SelectAllText(kCount);
    return false;
  }
  if (!IsValidBaseName(m_baseName)) {
    ShowRangeWarning(m_sheetWindow, Text(3454));
    GotoDlgCtrl(kBaseName);
    return false;
  }
  return true;
}

void CDlgExpose::OnExpose() {
  m_sheet.ResetLastMessage(true);
  if (!UpdateData(true)) return;
  int code = SelectedCode();
  int runMode = m_runMode;
  // The video entry runs as a single light exposure, whatever the run mode list shows.
  if (MainIsVideo() && code == 2) {
    runMode = kRunSingle;
    code = 0;
  }
  const int saved = m_runMode;
  // ValidateSettings reads m_runMode, so the effective mode stands in for the call: with Video
  // selected, a bad base name must not block the start. The member then goes back to matching the
  // list.
  m_runMode = runMode;
  const bool valid = ValidateSettings();
  m_runMode = saved;
  if (!valid) return;
  // Code 5 gives a dark frame with binning 2, code 4 a light one with binning 2, code 0 a light
  // one with binning 1.
  const int type = (code & 1) != 0 ? kExposureDark : kExposureLight;
  const int binning = (code & 4) != 0 ? 2 : 1;

  EnableDlgItem(kExpose, false);
  EnableDlgItem(kSetup, false);
  EnableDlgItem(kStop, true);
  // The run works on copies, so edits made on the page during a series do not reach its later
  // frames.
  m_runSeconds = m_exposure;
  m_runColour = binning == 1 && code < 2;
  m_runCalibrate = type == kExposureLight && m_calibrate != 0;

  if (runMode == kRunAutosave) {
    std::string folder = m_folder;
    // The file name is appended directly to this text. An empty folder stays empty, and the next
    // test refuses it.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (!IsWritableFolder(folder)) {
      ShowMessage(Text(53), kWarning);
      return;
    }
    // Numbering continues after the files already there: with 0042 as the highest and 10 images,
    // the series needs numbers up to 52. It is refused as a whole if the last one would pass the
    // limit.
    const int highest = HighestSeriesNumber(folder, m_baseName);
    if (highest + m_count > kHighestSeriesNumber) {
      ShowMessage(zf::FormatPrintf(Text(46), m_baseName), kWarning);
      return;
    }
    const std::string prefix = folder + m_baseName;
    // The names of one series are all equally long, so a single test before the start covers every
    // file.
    if (prefix.size() + std::strlen("_0000.fit") > kMaxSeriesPath) {
      ShowMessage("The series' file names would be longer than 259 characters: choose a shorter folder or base "
                  "filename.",
                  kWarning);
      return;
    }
    // The whole run state must be in place before the first request, which is built from it.
    m_runType = type;
    m_runBinning = binning;
    m_running = kRunAutosave;
    m_seriesLength = m_count;
    m_taken = 0;
    m_highest = highest;
    m_prefix = prefix;
    StartNextAutosaveExposure();
  } else {
    m_seriesLength = 0;
    if (runMode == kRunFocus || runMode == kRunFastFocus) {
      m_runType = type;
      m_runBinning = binning;
    }
    // A single exposure leaves kRunSingle here, so the idle report after it starts nothing more.
    m_running = runMode;
    ExposureRequest r;
    r.seconds = m_runSeconds;
    r.type = type;
    // The delay counts only while its box is enabled, which UpdateControlStates allows for the two
    // focus modes.
    r.delaySeconds = m_delay != 0 && IsDlgItemEnabled(kDelay) ? 1 : 0;
    r.count = -1;
    r.title = zf::FormatPrintf("%s %d", type == kExposureDark ? "Dark" : "Image", s_imageCounter++);
    r.fastReadout = runMode == kRunFastFocus;
    r.colourFrame = m_runColour;
    m_library.StartExposureRequest(r);
  }
  m_library.RunControllerStep();
  GotoDlgCtrl(kStop);
}

// Serves the focus loops as well as the series. Focus requests get no title and no end: they
// repeat until the run is ended from elsewhere.
void CDlgExpose::StartNextAutosaveExposure() {
  ExposureRequest r;
  r.seconds = m_runSeconds;
  r.type = m_runType;
  r.count = -1;
  r.fastReadout = m_running == kRunFastFocus;
  r.colourFrame = m_runColour;
  if (m_running == kRunAutosave) {
    // With highest 42 and three images, the calls ask for 0043, 0044 and 0045; the fourth finds
    // m_taken at 3 and ends the run.
    if (m_taken >= m_seriesLength) {
      m_running = kRunSingle;
      m_runBinning = 0;
      return;
    }
    ++m_taken;
    r.title = zf::FormatPrintf("%s_%04d.fit", m_prefix, m_highest + m_taken);
    r.autosave = true;
  }
  m_library.StartExposureRequest(r);
}

void CDlgExpose::OnStop() {
  m_sheet.ResetLastMessage(true);
  StopExposure();
}

// Clears the loop's state without touching the library. With the run binning at 0, GetBinning
// follows the mode list again.
void CDlgExpose::EndRun() {
  m_running = kRunSingle;
  m_runBinning = 0;
}

void CDlgExpose::StopExposure() {
  m_library.AbortSequence();
  // Without this, the idle report after the abort would start the next exposure of the series or
  // loop.
  EndRun();
  // Both buttons stay grey until a status report shows that the camera is idle.
  EnableDlgItem(kStop, false);
  EnableDlgItem(kExpose, false);
  GotoDlgCtrl(kExpose);
}

void CDlgExpose::ShowStatus(const MainStatusReport& report) {
  // Before the first activation the controls are not filled yet, so reports are dropped.
  if (!m_shown) return;
  std::string text;
  if (!HasMainCamera()) {
    text = Text(44);
  } else if (MainIsVideo() && !VideoFlag()) {
    text = Text(report.textId);
  } else {
    // At 100 percent the full time is shown, so that a last reading such as 9.97 of 10 seconds
    // ends as 10 of 10.
    const double first = report.percent == 100 ? report.exposureSeconds : report.elapsedSeconds;
    double second = report.exposureSeconds;
    if (report.kind == kStatusDelay) second = report.textId == 3283 ? report.delaySeconds : 0.0;
    text = zf::FormatPrintf(Text(3305), Text(report.textId), first, second);
  }
  if (!VideoFlag()) {
    CPlugInCamera* main = MainWrapper();
    // "?" marks the star figures as due. The text made here replaces it, so the camera is asked
    // once for each request and later reports reuse the line.
    if (m_starLine == "?" && HasMainCamera() && main != nullptr) {
      std::uint16_t peak = 0;
      int x = 0, y = 0;
      float fwhm = 0, hfd = 0;
      main->GetStarInfo(&peak, &x, &y, &fwhm, &hfd);
      m_starLine = zf::FormatPrintf(Text(3310), static_cast<int>(peak), x, y, static_cast<double>(fwhm),
                                    static_cast<double>(hfd));
    } else if (!HasMainCamera()) {
      m_starLine.clear();
    }
    if (!m_starLine.empty()) text += m_starLine;
  }
  // Reports may repeat the same text; skipping those spares the label a needless update.
  if (GetDlgItemText(kStatus) != text) SetDlgItemText(kStatus, text);
  // Must come before the test below: a Stop button found held down ends the run in here, and then
  // no further exposure is started.
  UpdateControlStates(report.buttonState);
  if (report.kind == kStatusIdleKind && m_running != kRunSingle) {
    StartNextAutosaveExposure();  // the next file of a series, or a focus loop's next image
  } else if (report.kind == 0 || report.kind == 1) {
    m_running = kRunSingle;
  }
}

// State 0 is idle, 1 exposing and 2 blocks all three buttons; -1 leaves Expose, Stop and Setup
// alone and refreshes the rest.
void CDlgExpose::UpdateControlStates(int state) {
  CPlugInCamera* main = MainWrapper();
  CPlugInCamera* guider = GuiderWrapper();
  // One camera in both roles can't expose while it guides, so this overrides the reported state.
  if (main != nullptr && main == guider && m_library.IsGuiderActive()) state = 2;
  if (state < -1 || state > 2) return;
  if (state >= 0) {
    auto* stop = Item<QPushButton>(kStop);
    // A click is reported on release, so a button still held down is caught here and acts at once.
    if (stop != nullptr && stop->isDown()) StopExposure();
    const bool run = m_running != kRunSingle;
    // During a run Stop stays available between two frames too, when the camera is briefly idle.
    if (state == 1 || run) {
      EnableDlgItem(kStop, true);
    } else if (state == 0) {
      EnableDlgItem(kExpose, true);
      EnableDlgItem(kStop, false);
      EnableDlgItem(kSetup, m_setupOffered);
    } else {
      EnableDlgItem(kExpose, false);
      EnableDlgItem(kStop, false);
      EnableDlgItem(kSetup, false);
    }
  }
  const int autosave = m_runMode == kRunAutosave && !VideoFlag() ? 1 : 0;
  if (autosave != m_autosaveState) {
    m_autosaveState = autosave;
    for (int id : {kBaseName, kBaseNameLabel, kFolder, kCount, kCountSpin, kCountLabel}) EnableDlgItem(id, autosave);
  }
  EnableDlgItem(kDelay, m_runMode == kRunFocus || m_runMode == kRunFastFocus);
  // Calibration applies to light frames, so the dark modes, with bit 0 set, grey the box.
  EnableDlgItem(kCalibrate, (SelectedCode() & 1) == 0 && !VideoFlag());
  // Swapping needs two different cameras, both at rest.
  const bool swap = main != nullptr && guider != nullptr && main != guider && !m_library.IsMainBusy() &&
                    !m_library.IsGuiderActive();
  EnableDlgItem(kCam1, swap);
  EnableDlgItem(kCam2, swap);
  const int listEnabled = VideoFlag() ? 0 : 1;
  EnableDlgItem(kRunMode, listEnabled != 0);
  // Done on a change only, since it rewrites the exposure field and would overwrite what the user
  // is typing.
  if (listEnabled != m_lastListEnabled) {
    m_lastListEnabled = listEnabled;
    SetExposureSpin();
  }
}

void CDlgExpose::SetExposureSpin() {
  auto* spin = Item<zf::CUpDown>(kExposureSpin);
  if (MainIsVideo() && !VideoFlag()) {
    SetDlgItemText(kExposureLabel, Text(18));
    // Here the field holds a whole number from 1 to 255: 12.7 becomes 12, and 0.5 becomes 0 and is
    // raised to 1. The result replaces m_exposure, so the fraction is gone afterwards.
    int frames = static_cast<int>(m_exposure);
    frames = std::clamp(frames, 1, 255);
    m_exposure = static_cast<float>(frames);
    m_spins.BindIntSpin(spin, 1, 255, frames);
    SetDlgItemInt(kExposure, frames);
  } else {
    SetDlgItemText(kExposureLabel, "Seconds");
    m_spins.BindFloatSpin(spin, 0, 65535, 0, m_exposure, kExposureDecimals);
    SetDlgItemText(kExposure, ExposureFieldText(m_exposure));
  }
}

void CDlgExpose::FillModeList() {
  ResetContent(kMode);
  for (const ModeItem& item : ModeItemsFor(MainIsVideo(), (MainCapabilities() & PLUGCAP_COLOR_SENSOR) != 0)) {
    AddString(kMode, item.text);
  }
  // An index kept from a longer list selects nothing: 4 fits the five colour modes but not the
  // four plain ones, and SelectedCode then falls back to code 2.
  SetCurSel(kMode, m_modeIndex < GetCount(kMode) ? m_modeIndex : -1);
}

bool CDlgExpose::OnInitDialog() { return zf::CPropertyPage::OnInitDialog(); }

bool CDlgExpose::OnSetActive() {
  // The setup that depends on the camera runs once; OnCameraRadio sets the flag again to repeat it
  // for the other camera.
  if (m_firstActivation) {
    m_firstActivation = false;
    m_shown = true;
    FillModeList();
    // Emptied first because BuildControls has already filled it and a later pass would double the
    // names.
    ResetContent(kRunMode);
    for (const char* name : {kRunModeNames[0], kRunModeNames[1], kRunModeNames[2]}) AddString(kRunMode, name);
    if (MainIsVideo()) {
      if (VideoFlag()) m_modeIndex = 2;
    } else if ((MainCapabilities() & PLUGCAP_FAST_FOCUS) != 0) {
      AddString(kRunMode, kRunModeNames[3]);
    }
    // Read after the list is complete, since its length sets the upper limit: a stored Fast Focus,
    // 3, is out of range when only three modes are offered.
    m_runMode = m_settings.ReadInt("EXP_MODE", 0, GetCount(kRunMode) - 1, 0);
    UpdateData(false);
    // -1 matches neither state, so the update below sets these controls whatever they were before.
    m_lastListEnabled = -1;
    m_autosaveState = -1;
    m_spins.BindIntSpin(Item<zf::CUpDown>(kCountSpin), 1, 9999, m_count);
    // The buttons start blocked, and the controller step below lets a report bring the real state.
    UpdateControlStates(2);
    EnableSubframeControls();
    ShowSubframe();
    m_library.RunControllerStep();
  } else {
    m_spins.SetSpinText(Item<zf::CUpDown>(kExposureSpin), m_exposure);
    SetDlgItemText(kExposure, ExposureFieldText(m_exposure));
  }
  CCameraController* c = Controller();
  const bool cam2 = c != nullptr && c->MainCamera() != nullptr && m_arrangement == 1;
  CheckRadioButton(kCam1, kCam2, cam2 ? kCam2 : kCam1);
  return true;
}

bool CDlgExpose::OnKillActive() {
  // Returning false keeps the page active, so the user can correct the field the warning pointed
  // to, and nothing is stored.
  if (!UpdateData(true) || !ValidateSettings()) return false;
  SaveSettings();
  return true;
}

void CDlgExpose::OnDestroy() {
  // A page that was not activated has no values in its controls, and reading them would spoil the
  // stored settings.
  if (m_shown && UpdateData(true)) SaveSettings();
  zf::CPropertyPage::OnDestroy();
}

void CDlgExpose::SaveSettings() {
  m_settings.WriteInt("EXP_RADIOEXPTYPE", m_modeIndex);
  m_settings.WriteFloat("EXP_EXPOSURESEC", m_exposure);
  m_settings.WriteInt("EXP_DARKSUBTRACT", m_calibrate);
  m_settings.WriteInt("EXP_COUNT", m_count);
  m_settings.WriteText("EXP_FILENAME", m_baseName);
  m_settings.WriteText("EXP_DESTDIR", m_folder);
  m_settings.WriteInt("EXP_MODE", m_runMode);
  m_settings.WriteInt("SubframeOn", m_subOn);
  m_settings.WriteInt("SubframeMouse", m_subMouse);
  m_settings.WriteInt("Delay", m_delay);
}

void CDlgExpose::EnableSubframeControls() {
  const bool on = m_runMode != kRunAutosave;
  EnableDlgItem(kSubframeOn, on);
  // Reads the box itself, so the result does not depend on an earlier UpdateData.
  const bool more = on && IsDlgButtonChecked(kSubframeOn) != 0;
  for (int id : {kSubframeMouse, kSubframeText, kSubframeReset}) EnableDlgItem(id, more);
}

void CDlgExpose::ShowSubframe() {
  if (IsSubframeActive()) {
    // Shows two corners and no size: x 50, y 25, width 100 and height 100 read "50 : 25 -> 150 :
    // 125".
    SetDlgItemText(kSubframeText, zf::FormatPrintf("%i : %i -> %i : %i", m_subframe.x, m_subframe.y,
                                                   m_subframe.x + m_subframe.width, m_subframe.y + m_subframe.height));
  } else {
    SetDlgItemText(kSubframeText, "No subframe");
  }
}

void CDlgExpose::SetSubframeFromView(int left, int top, int right, int bottom) {
  // The view's selection counts only with both subframe boxes checked and outside Autosave;
  // otherwise the old subframe stays.
  if (!m_shown || !HasMainCamera() || m_subOn == 0 || m_subMouse == 0 || m_runMode == kRunAutosave) return;
  const CameraInfo& info = m_detection->Role(kMainRole).info;
  Subframe s;
  if (!SubframeFromView(left, top, right, bottom, GetBinning(), info.width, info.height, &s)) return;
  m_subframe = s;
  ShowSubframe();
}

void CDlgExpose::OnModeChange() {
  UpdateData(true);
  // A subframe is stored in binned pixels, so it would cover another area of the chip after a
  // change between 1x1 and 2x2.
  m_subframe = Subframe{};
  ShowSubframe();
  // The video plug-in is reconnected only when the choice moves into or out of "Video"; a change
  // between light and dark needs no new connection.
  if (MainIsVideo() && (SelectedCode() == 2) != VideoFlag()) {
    m_detection->SetVideoSelected(SelectedCode() == 2);
    if (!m_detection->ConnectCamera(kReconnect, kMainRole)) {
      m_sheet.ShowMessage(Text(3453), Text(2832), kWarning);
      UpdateControlStates(2);
      return;
    }
  }
  UpdateControlStates(-1);
}

void CDlgExpose::OnRunModeChange() {
  UpdateData(true);
  UpdateControlStates(-1);
  // A series needs a folder. If the user cancels the chooser and there is still none, the page
  // falls back to Single and the controls are updated once more.
  if (m_runMode == kRunAutosave && m_folder.empty()) {
    OnFolder();
    if (m_folder.empty()) {
      m_runMode = kRunSingle;
      SetCurSel(kRunMode, kRunSingle);
      UpdateControlStates(-1);
    }
  }
  EnableSubframeControls();
  ShowSubframe();
}

void CDlgExpose::OnFolder() {
  std::string chosen;
  // On cancel the earlier folder is kept.
  if (m_chooseFolder && m_chooseFolder(m_sheetWindow, m_folder, &chosen)) m_folder = chosen;
}

void CDlgExpose::OnSetup() {
  CPlugInCamera* main = MainWrapper();
  if (main == nullptr || main->PlugIn() == nullptr || !main->IsLongForm()) return;
  main->PlugIn()->ShowSetupDialog(m_sheet.WindowHandle(), nullptr, nullptr);
}

void CDlgExpose::OnCameraRadio(int arrangement) {
  CCameraController* c = Controller();
  if (c == nullptr) return;
  CPlugInCamera* main = c->MainCamera();
  CPlugInCamera* guider = c->GuiderCamera();
  if (main == nullptr || guider == nullptr || main == guider || m_library.IsMainBusy() || m_library.IsGuiderActive() ||
      arrangement == m_arrangement) {
    // The click has already moved the mark, so a refused swap puts it back on the current camera.
    CheckRadioButton(kCam1, kCam2, m_arrangement == 1 ? kCam2 : kCam1);
    return;
  }
  UpdateData(true);
  // Each arrangement remembers its own mode. Leaving 0 with mode 3 stores 3, and coming back to 0
  // selects 3 again; UpdateData above has to read the list first.
  m_arrangementMode[m_arrangement] = m_modeIndex;
  m_modeIndex = m_arrangementMode[arrangement];
  m_detection->SwapRoles();
  m_arrangement = arrangement;
  // The size and capabilities belong to the camera, so both roles are read again before the lists
  // are rebuilt from them.
  RefreshCameraInfo(kMainRole);
  RefreshCameraInfo(kGuiderRole);
  m_firstActivation = true;
  OnSetActive();
  SetCurSel(kMode, m_modeIndex < GetCount(kMode) ? m_modeIndex : -1);
  // Setting the list from code is not relied on to run the handler, so it is called here; it drops
  // the old camera's subframe and settles the video choice.
  OnModeChange();
}

void CDlgExpose::DisconnectMainCamera() { m_detection->ConnectCamera(kDisconnect, kMainRole); }
void CDlgExpose::CloseCameras() { m_detection->CloseCameras(); }

}  // namespace zylar::camera
