/*
 * Builds the guider settings dialog and runs it from opening to self-deletion. SetValues fills a
 * private copy of the values, UpdateData moves that copy to and from the controls, and each edit
 * by the user goes through SetPendingChanges, which lights Apply. OnApply then has the page take
 * the values or, while the guider runs, checks them here and tells the page they changed.
 * UpdateControlStates greys what the guider's state, the output kind and the axes rule out.
 * Closing stores the window's place, tells the page and deletes the object.
 */
#include "window/DlgAutoguiderSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "control/CameraController.h"
#include "framework/Format.h"
#include "framework/Strings.h"
#include "framework/UpDown.h"
#include "framework/WindowUtils.h"
#include "host/PlugInCamera.h"
#include "platform/SerialPort.h"
#include "window/DlgGuide.h"

namespace zylar::camera {

namespace zf = zylar::fw;
using namespace guider_settings_id;

namespace {

std::string Text(int id) { return std::string(zf::LoadText(id, zf::TextTable::Camera)); }

constexpr unsigned kWarning = zf::MB_OK | zf::MB_ICONWARNING;
// Greyed as a group while the guider runs. The COM port is also subject to the output kind, so
// UpdateControlStates decides it a second time after unlocking this group.
constexpr int kLockedWhileGuiding[] = {kXTime, kXTimeSpin, kYTime, kYTimeSpin, kControlVia, kComPort};

}  // namespace

CDlgAutoguiderSettings::CDlgAutoguiderSettings(CDlgGuide& page, QWidget* parent)
    : zf::CDialog(kTemplate, parent), m_page(&page) {
  setWindowTitle("Settings");
  BuildControls();
}

CDlgAutoguiderSettings::~CDlgAutoguiderSettings() = default;

void CDlgAutoguiderSettings::BuildControls() {
  QGroupBox* times = AddGroupBox(kTimeGroup, "Calibration Time");
  auto* timeGrid = new QGridLayout(times);
  timeGrid->addWidget(AddStatic(kXTimeLabel, "X Axis"), 0, 0);
  timeGrid->addWidget(AddEdit(kXTime), 0, 1);
  timeGrid->addWidget(AddUpDown(kXTimeSpin, kXTime), 0, 2);
  timeGrid->addWidget(AddStatic(kYTimeLabel, "Y Axis"), 1, 0);
  timeGrid->addWidget(AddEdit(kYTime), 1, 1);
  timeGrid->addWidget(AddUpDown(kYTimeSpin, kYTime), 1, 2);

  QGroupBox* camera = AddGroupBox(kCameraGroup, "Camera");
  auto* cameraBox = new QVBoxLayout(camera);
  cameraBox->addWidget(AddButton(kCameraSetup, "Setup..."));

  QGroupBox* enables = AddGroupBox(kEnablesGroup, "Guider Enables");
  auto* enableGrid = new QGridLayout(enables);
  enableGrid->addWidget(AddCheckBox(kXAxis, "&X Axis"), 0, 0);
  enableGrid->addWidget(AddCheckBox(kPlusX, "+X Output"), 0, 1);
  enableGrid->addWidget(AddCheckBox(kMinusX, "-X Output"), 0, 2);
  enableGrid->addWidget(AddCheckBox(kYAxis, "&Y Axis"), 1, 0);
  enableGrid->addWidget(AddCheckBox(kPlusY, "+Y Output"), 1, 1);
  enableGrid->addWidget(AddCheckBox(kMinusY, "-Y Output"), 1, 2);

  auto* output = new QGridLayout;
  output->addWidget(AddStatic(kControlViaLabel, "Control Via"), 0, 0);
  output->addWidget(AddComboBox(kControlVia), 0, 1);
  output->addWidget(AddStatic(kComPortLabel, "COM Port"), 1, 0);
  output->addWidget(AddComboBox(kComPort), 1, 1);
  output->addWidget(AddButton(kAscomSetup, "Setup..."), 1, 2);

  auto* top = new QHBoxLayout;
  top->addWidget(times);
  top->addWidget(camera);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(AddButton(kApply, "Apply"));
  buttons->addWidget(AddButton(zf::IDCANCEL, "Close"));
  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addWidget(enables);
  column->addLayout(output);
  column->addLayout(buttons);
  SetDefID(zf::IDCANCEL);

  // The list index is stored as controlVia, so the names must keep the order of kControlViaNames.
  for (const char* name : kControlViaNames) AddString(kControlVia, name);
  auto* ports = Item<QComboBox>(kComPort);
  // A port's index is its number minus one: COM3 is item 2, and controlCom 0 means COM1. A port
  // without a device path keeps its entry, just without a tooltip, so that the indexes do not
  // shift.
  for (int n = 1; n <= kComPortCount; ++n) {
    const std::string name = "COM" + std::to_string(n);
    AddString(kComPort, name);
    // The device the platform's serial ports open for this name.
    std::string path;
    if (ports != nullptr && zylar::platform::SerialDevicePath(name, &path)) {
      ports->setItemData(n - 1, QString::fromStdString(path), Qt::ToolTipRole);
    }
  }

  m_spins.Route(*this, kXTimeSpin);
  m_spins.Route(*this, kYTimeSpin);
  for (int spin : {kXTimeSpin, kYTimeSpin}) {
    // A step of the arrows counts as an edit, so it marks the changes pending after the binder has
    // handled it.
    OnDeltaPos(spin, [this, spin](zf::NmUpDown& delta) {
      m_spins.OnSpinDelta(Item<zf::CUpDown>(spin), delta);
      SetPendingChanges(true);
      return true;
    });
  }
  for (int edit : {kXTime, kYTime}) {
    OnControl(edit, zf::EN_CHANGE, [this] {
      // Filling the fields from the program can raise the same notification; m_attached is false
      // during that time, so it does not light Apply.
      if (m_attached) SetPendingChanges(true);
    });
  }
  OnControl(kControlVia, zf::CBN_SELCHANGE, [this] {
    UpdateData(true);
    UpdateControlStates(2);
    SetPendingChanges(true);
  });
  OnControl(kComPort, zf::CBN_SELCHANGE, [this] { SetPendingChanges(true); });
  for (int box : {kPlusX, kMinusX, kPlusY, kMinusY}) OnClicked(box, [this] { SetPendingChanges(true); });
  // The axis boxes have their own handler because at least one of them must stay checked.
  OnClicked(kXAxis, [this] { OnAxis(kXAxis); });
  OnClicked(kYAxis, [this] { OnAxis(kYAxis); });
  OnClicked(kApply, [this] { OnApply(); });
  OnClicked(kCameraSetup, [this] { OnCameraSetup(); });
  OnClicked(kAscomSetup, [this] { OnAscomSetup(); });
}

// Before the window exists only the copy changes, and OnInitDialog shows it later. The pending
// state is left as it was.
void CDlgAutoguiderSettings::SetValues(const GuiderDialogValues& values) {
  m_values = values;
  if (IsCreated()) {
    m_attached = false;
    UpdateData(false);
    m_attached = true;
  }
}

// Runs in both directions. The camera size and maxBinning have no control here and pass through
// unchanged.
void CDlgAutoguiderSettings::DoDataExchange(zf::DataExchange& dx) {
  GuiderDialogValues& v = m_values;
  zf::DDX_Text(dx, kXTime, v.xCalTime);
  zf::DDX_Text(dx, kYTime, v.yCalTime);
  struct Box {
    int id;
    bool* value;
  };
  const Box boxes[] = {{kXAxis, &v.enableX},      {kYAxis, &v.enableY},        {kPlusX, &v.enablePlusX},
                       {kMinusX, &v.enableMinusX}, {kPlusY, &v.enablePlusY},    {kMinusY, &v.enableMinusY}};
  for (const Box& b : boxes) {
    // The check box exchange works on an int, so each bool goes through one; when loading the
    // controls it comes back with the same value.
    int checked = *b.value ? 1 : 0;
    zf::DDX_Check(dx, b.id, checked);
    *b.value = checked != 0;
  }
  zf::DDX_CBIndex(dx, kControlVia, v.controlVia);
  zf::DDX_CBIndex(dx, kComPort, v.controlCom);
}

bool CDlgAutoguiderSettings::OnInitDialog() {
  // Kept before SetPendingChanges can replace the button's caption, so that it can be put back.
  m_closeCaption = GetDlgItemText(zf::IDCANCEL);
  adjustSize();
  // Shown first, so that the frame's size is known.
  show();
  int x = m_settings.ReadInt("GOS_X", -32768, 32767, -1);
  int y = m_settings.ReadInt("GOS_Y", -32768, 32767, -1);
  const zf::CRect work = zf::GetWorkArea();
  const QSize size = frameGeometry().size();
  // Keeps the whole frame inside the work area: with 1920 pixels of width and a frame of 400, x is
  // at most 1520.
  x = std::min(x, work.Width() - size.width());
  y = std::min(y, work.Height() - size.height());
  // Exactly -1 is the default for a place not yet stored and leaves the window where it opened;
  // anything lower is pulled to 0.
  if (x < -1) x = 0;
  if (y < -1) y = 0;
  if (x >= 0 && y >= 0) move(x, y);
  // The same limits, 1 to 60, that Validate enforces on typed text.
  m_spins.BindIntSpin(Item<zf::CUpDown>(kXTimeSpin), 1, 60, m_values.xCalTime);
  m_spins.BindIntSpin(Item<zf::CUpDown>(kYTimeSpin), 1, 60, m_values.yCalTime);
  UpdateData(false);
  // Set before the full update below, which touches the Setup button only if its state differs
  // from this one.
  m_cameraSetupState = CameraSetupOffered() ? 1 : 0;
  EnableDlgItem(kCameraSetup, m_cameraSetupState == 1);
  UpdateControlStates(0);
  EnableDlgItem(kApply, m_pending);
  // Last, so that filling the fields above does not count as an edit.
  m_attached = true;
  return true;
}

// The tests run from left to right: the camera and its plug-in must exist before the capability
// bits are asked for.
bool CDlgAutoguiderSettings::CameraSetupOffered() const {
  CPlugInCamera* guider = m_page != nullptr ? m_page->GuiderCamera() : nullptr;
  return guider != nullptr && guider->PlugIn() != nullptr && guider->IsLongForm() &&
         (guider->Capabilities() & PLUGCAP_SETUP_DIALOG) != 0;
}

void CDlgAutoguiderSettings::UpdateControlStates(int part) {
  const bool active = m_page != nullptr && m_page->IsGuiderActive();
  if (part == 0) {
    const bool unlocked = !active;
    // m_lastUnlocked starts as true, like freshly built controls, so a first call with an idle
    // guider changes nothing here.
    if (unlocked != m_lastUnlocked) {
      m_lastUnlocked = unlocked;
      for (int id : kLockedWhileGuiding) EnableDlgItem(id, unlocked);
    }
  }
  if (part == 0 || part == 2) {
    const int kind = GetCurSel(kControlVia);
    CCameraController* c = Controller();
    // Kinds 5 to 7 are SX Serial, Cookbook and LX200 Protocol, the ones that use the port list;
    // kind 1 is ASCOM. The default kind 2 leaves both controls grey.
    EnableDlgItem(kComPort, kind >= 5 && kind <= 7 && !active);
    EnableDlgItem(kAscomSetup, kind == 1 && !active && c != nullptr && c->IsAscomAvailable());
    if (part == 2) return;
  }
  if (part == 0 || part == 3) {
    const bool x = IsDlgButtonChecked(kXAxis) != 0;
    const bool y = IsDlgButtonChecked(kYAxis) != 0;
    EnableDlgItem(kPlusX, x);
    EnableDlgItem(kMinusX, x);
    EnableDlgItem(kPlusY, y);
    EnableDlgItem(kMinusY, y);
    if (part == 3) return;
  }
  if (part == 0 || part == 4) {
    const int offered = CameraSetupOffered() && !active ? 1 : 0;
    if (offered != m_cameraSetupState) {
      m_cameraSetupState = offered;
      EnableDlgItem(kCameraSetup, offered == 1);
    }
  }
}

// While changes are pending the Close button carries another caption; clearing them restores the
// one saved in OnInitDialog.
void CDlgAutoguiderSettings::SetPendingChanges(bool pending) {
  m_pending = pending;
  EnableDlgItem(kApply, pending);
  SetDlgItemText(zf::IDCANCEL, pending ? Text(38) : m_closeCaption);
}

void CDlgAutoguiderSettings::OnAxis(int id) {
  UpdateData(true);
  const bool x = IsDlgButtonChecked(kXAxis) != 0;
  const bool y = IsDlgButtonChecked(kYAxis) != 0;
  if (x || y) {
    UpdateControlStates(3);
    SetPendingChanges(true);
    return;
  }
  // The last guided axis cannot go: the other one is checked instead.
  Click(id == kXAxis ? kYAxis : kXAxis);
}

bool CDlgAutoguiderSettings::Validate() {
  // Without a window the stored copy is checked as it stands.
  if (IsCreated() && !UpdateData(true)) return false;
  const GuiderDialogValues& v = m_values;
  auto show = [this](const std::string& text) {
    if (m_page != nullptr) m_page->ShowMessage(text, "", kWarning);
  };
  if (!v.enableX && !v.enableY) {
    show(Text(3327));
    return false;
  }
  // X is checked before Y, and the first bad time gets the focus with its text selected: 0 and 61
  // are refused, 1 and 60 pass.
  const std::pair<int, int> times[] = {{v.xCalTime, kXTime}, {v.yCalTime, kYTime}};
  for (const auto& [value, id] : times) {
    if (value >= 1 && value <= 60) continue;
    show(zf::FormatPrintf(Text(54), 1, 60));
    GotoDlgCtrl(id);
    SelectAllText(id);
    return false;
  }
  return true;
}

void CDlgAutoguiderSettings::OnApply() {
  if (m_page == nullptr) return;
  if (!m_page->IsGuiderActive()) {
    // The changes stay pending if the page refuses them.
    if (m_page->ApplySettings(false)) SetPendingChanges(false);
    return;
  }
  // With the guider running the page is just notified; the checked values stay in m_values, where
  // Values() hands them out.
  if (!Validate()) return;
  m_page->SetSettingsChanged();
  SetPendingChanges(false);
}

void CDlgAutoguiderSettings::OnCameraSetup() {
  CPlugInCamera* guider = m_page != nullptr ? m_page->GuiderCamera() : nullptr;
  if (guider == nullptr || guider->PlugIn() == nullptr || !guider->IsLongForm()) return;
  guider->PlugIn()->ShowSetupDialog(reinterpret_cast<HWND>(static_cast<QWidget*>(this)), nullptr, nullptr);
  // The set-up dialog may have changed the frame size, so the camera's data is read again and the
  // copy follows it.
  guider->SelectChip(1);
  CameraInfo info{};
  guider->GetCameraInfo(&info);
  if (info.width != m_values.cameraWidth || info.height != m_values.cameraHeight) {
    m_values.cameraWidth = info.width;
    m_values.cameraHeight = info.height;
  }
}

void CDlgAutoguiderSettings::OnAscomSetup() {
  CCameraController* c = Controller();
  if (c == nullptr || c->GetGuideOutput() == nullptr) return;
  c->GetGuideOutput()->Telescope().ChooseTelescope(this);
}

// A modeless dialog has no modal loop to end, so closing destroys the window directly.
void CDlgAutoguiderSettings::OnCancel() { DestroyWindow(); }

void CDlgAutoguiderSettings::OnDestroy() {
  // pos() includes the frame, as move() in OnInitDialog expects, so the window does not creep from
  // one opening to the next.
  const QPoint place = pos();
  m_settings.WriteInt("GOS_X", place.x());
  m_settings.WriteInt("GOS_Y", place.y());
}

void CDlgAutoguiderSettings::PostNcDestroy() {
  // The page hears of the end while the object still exists. After DetachFromPage there is no page
  // to tell. deleteLater waits for the event loop, so handlers still on the stack can finish.
  if (m_page != nullptr) m_page->SettingsDialogGone(this);
  m_page = nullptr;
  deleteLater();
}

}  // namespace zylar::camera
