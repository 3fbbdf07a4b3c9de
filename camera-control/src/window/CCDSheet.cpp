/*
 * Runs the camera control window, a tabbed sheet that owns an exposure page and, unless the main
 * camera uses the video plug-in, a guide page, and hands the library's calls on to them. Without a
 * main camera the constructor leaves both page pointers null, so the forwarding methods test them
 * and otherwise do nothing or give a fallback result. Closing or cancelling only hides the sheet.
 * The cameras are closed once, in PostNcDestroy or the destructor, with m_destroyed as the guard.
 * USB changes arrive on the bus's thread and are posted as events, so the plug-in hears of them on
 * the window's thread.
 */
#include "window/CCDSheet.h"

#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QWhatsThis>
#include <QCoreApplication>
#include <algorithm>
#include <mutex>

#include "control/CameraController.h"
#include "control/Library.h"
#include "host/PlugInCamera.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"
#include "framework/WindowUtils.h"
#include "platform/Usb.h"
#include "settings/DialogSettings.h"
#include "window/DlgAutoguiderSettings.h"
#include "window/DlgExpose.h"
#include "window/DlgGuide.h"

namespace zylar::camera {

namespace zf = zylar::fw;

namespace {
constexpr unsigned SC_SIZE = 0xF000;
constexpr unsigned SC_MAXIMIZE = 0xF030;
constexpr unsigned SC_CLOSE = 0xF060;

// The type is registered on the first call and stays the same afterwards, which lets customEvent
// recognise the events by comparison.
QEvent::Type DeviceChangeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Carries only the direction of the change; which device it was is not passed on.
class DeviceChangeEvent final : public QEvent {
 public:
  explicit DeviceChangeEvent(bool arrived) : QEvent(DeviceChangeEventType()), arrived(arrived) {}
  const bool arrived;
};
}  // namespace

// What the bus's listener shares with the window. The listener runs on the
// bus's event thread: it posts to the window only while holding the lock,
// and the window forgets itself under the same lock before it goes.
struct CCCDSheet::DeviceWatch {
  // Guards window, the one field that both threads use after registration. The listener never
  // touches bus or listener.
  std::mutex lock;
  QObject* window = nullptr;
  zylar::platform::UsbBus* bus = nullptr;  // the bus that took the listener
  // 0 means that no listener was registered, and StopWatchingDevices then has nothing to remove.
  int listener = 0;
};

void CCCDSheet::WatchDevices() {
  // CreateAndShow comes here every time the sheet is shown, so a second call must not register a
  // second listener.
  if (m_deviceWatch) return;
  m_deviceWatch = std::make_shared<DeviceWatch>();
  m_deviceWatch->window = this;
  // The listener holds only a weak pointer: the watch ends when the window drops it, and a late
  // callback finds nothing and returns. The window pointer is set beforehand because callbacks may
  // begin as soon as the listener is added.
  std::weak_ptr<DeviceWatch> weak = m_deviceWatch;
  m_deviceWatch->bus = &zylar::platform::CurrentUsbBus();
  m_deviceWatch->listener =
      m_deviceWatch->bus->AddHotplugListener([weak](const zylar::platform::UsbDeviceInfo&, bool arrived) {
        const std::shared_ptr<DeviceWatch> watch = weak.lock();
        if (!watch) return;
        std::lock_guard<std::mutex> guard(watch->lock);
        // Posting only queues the event, so no window code runs on the bus's thread or under this
        // lock. Qt owns the event from here and deletes it.
        if (watch->window != nullptr) QCoreApplication::postEvent(watch->window, new DeviceChangeEvent(arrived));
      });
}

void CCCDSheet::StopWatchingDevices() {
  if (!m_deviceWatch) return;
  {
    // Once this block ends, no callback can post to the window any more. The lock is released
    // before the listener is removed, so a callback waiting for it can still finish even if the
    // removal waits for callbacks.
    std::lock_guard<std::mutex> guard(m_deviceWatch->lock);
    m_deviceWatch->window = nullptr;
  }
  if (m_deviceWatch->listener != 0) m_deviceWatch->bus->RemoveHotplugListener(m_deviceWatch->listener);
  m_deviceWatch.reset();
}

void CCCDSheet::customEvent(QEvent* event) {
  if (event->type() != DeviceChangeEventType()) {
    zf::CPropertySheet::customEvent(event);
    return;
  }
  OnDeviceChange(static_cast<DeviceChangeEvent*>(event)->arrived ? kDeviceArrival : kDeviceRemoved, 0);
}

CCCDSheet::CCCDSheet(ICameraLibrary& library, QWidget* mainFrame)
    : zf::CPropertySheet(zf::LoadText(1, zf::TextTable::Camera), mainFrame, 0), m_library(library) {
  // A tool window of the main frame, of fixed size, without maximize.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint);
  m_expose = new CDlgExpose(*this, library, this);
  // The page itself looks for the main camera, so it has to be built before the question can be
  // asked. Without one it is deleted again and the sheet stays without pages.
  if (!m_expose->HasMainCamera()) {
    delete m_expose;
    m_expose = nullptr;
    return;
  }
  AddPage(m_expose);
  if (m_expose->Detection().Role(kMainRole).plugInIndex != kVideoPlugIn) {
    m_guide = new CDlgGuide(*this, library, this);
    // The guide page gets its link to the exposure page before it joins the sheet.
    m_guide->SetExposePage(m_expose);
    AddPage(m_guide);
  }
}

CCCDSheet::~CCCDSheet() {
  // Watching stops first, so that no further device event is posted to a window that is being
  // taken down.
  StopWatchingDevices();
  ForgetCameraSheet(this);
  // Destroyed with its owner, the main frame: the window ends as it does when
  // the library destroys it (its place and the pages' settings are kept, the
  // cameras closed).
  if (IsCreated()) DestroyWindow();
  // Covers a sheet whose window was never created or is already gone. If PostNcDestroy has closed
  // the cameras, m_destroyed is set and they are not closed twice.
  if (!m_destroyed && m_expose != nullptr) {
    m_expose->CloseCameras();
    m_destroyed = true;
  }
  // The guide page goes first because it was given a pointer to the exposure page. Deleting a
  // child also takes it off its Qt parent, so the parent's own clean-up does not delete it again.
  delete m_guide;
  delete m_expose;
}

bool CCCDSheet::OnInitDialog() {
  const bool result = zf::CPropertySheet::OnInitDialog();
  // A modeless sheet has no OK, Cancel or Apply.
  for (int id : {zf::IDOK, zf::IDCANCEL, zf::ID_APPLY_NOW}) ShowDlgItem(id, false);
  // The layout holds the window at its size hint, so the user cannot resize it, yet it still
  // follows a change of its contents.
  if (layout() != nullptr) layout()->setSizeConstraint(QLayout::SetFixedSize);
  RestorePosition();
  return result;
}

// Puts the sheet back where OnDestroy recorded it, moved as needed to fit the screen. A coordinate
// of -1 stands for no stored place.
void CCCDSheet::RestorePosition() {
  int x = ReadProfileNumber("CCD_X", -32768, 32767, -1);
  int y = ReadProfileNumber("CCD_Y", -32768, 32767, -1);
  adjustSize();
  // Shown before measuring, because the window frame counts in frameGeometry only once the window
  // system has added it.
  show();
  const QSize size = frameGeometry().size();
  // On a screen 1920 wide with a frame of 400, a stored 1800 becomes 1520.
  x = std::min(x, zf::GetSystemMetrics(zf::SM_CXSCREEN) - size.width());
  y = std::min(y, zf::GetSystemMetrics(zf::SM_CYSCREEN) - size.height());
  // A value below -1 is a real position off the screen and becomes 0, whereas -1 is left alone. If
  // either coordinate is still -1, the move is skipped and the window stays where the system
  // placed it.
  if (x < -1) x = 0;
  if (y < -1) y = 0;
  if (x >= 0 && y >= 0) move(x, y);
  show();
}

void CCCDSheet::CreateAndShow() {
  // The window is created only the first time; after a close it was merely hidden and is shown
  // again.
  if (!IsCreated()) Create();
  WatchDevices();
  show();
}

void CCCDSheet::OnSysCommand(unsigned command) {
  // Windows uses the low four bits of a system command itself, for example for the edge being
  // dragged: 0xF002 is still SC_SIZE.
  const unsigned c = command & 0xFFF0;
  if (c == SC_SIZE || c == SC_MAXIMIZE) {
    zf::MessageBeep(static_cast<int>(zf::MB_ICONWARNING));
  } else if (c == SC_CLOSE) {
    hide();
  }
}

// Answers -1 unless a main camera is connected whose plug-in has the long form and announces that
// it handles device changes; then the plug-in's own answer is returned.
int CCCDSheet::OnDeviceChange(WPARAM wParam, LPARAM lParam) {
  if (!IsCameraConnected()) return -1;
  CCameraController* c = Controller();
  CPlugInCamera* main = c != nullptr ? c->MainCamera() : nullptr;
  if (main == nullptr || main->PlugIn() == nullptr || !main->IsLongForm() ||
      (main->Capabilities() & PLUGCAP_DEVICE_CHANGE) == 0) {
    return -1;
  }
  return main->PlugIn()->OnDeviceChange(wParam, lParam);
}

bool CCCDSheet::OnHelpInfo() {
  const zf::CPropertyPage* page = GetActivePage();
  CVCallback* host = HostCallback();
  // Each page has its own help topic, numbered by its template id above a common base. Without an
  // active page or a host the request is dropped but still counts as handled.
  if (page != nullptr && host != nullptr) host->ShowHelp(kHelpContextBase + page->TemplateId());
  return true;
}

void CCCDSheet::keyPressEvent(QKeyEvent* event) {
  // A control that has no use for F1 hands it on to its window.
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    event->accept();
    OnHelpInfo();
    return;
  }
  zf::CPropertySheet::keyPressEvent(event);
}

bool CCCDSheet::event(QEvent* event) {
  // The What's This click on a control without a text of its own reaches
  // its window.
  if (event->type() == QEvent::WhatsThis) {
    event->accept();
    // The event is consumed here and does not reach the base class, so the mode is ended
    // explicitly.
    if (QWhatsThis::inWhatsThisMode()) QWhatsThis::leaveWhatsThisMode();
    OnHelpInfo();
    return true;
  }
  return zf::CPropertySheet::event(event);
}

void CCCDSheet::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window; the title bar's close button then takes
  // the same path as the system command and only hides it.
  event->ignore();
  OnSysCommand(SC_CLOSE);
}

void CCCDSheet::OnCancel() { hide(); }

void CCCDSheet::OnDestroy() {
  zf::WindowPlacement placement;
  // Read before the base class call, while the window still has a placement. RestorePosition reads
  // the same two values.
  if (zf::GetWindowPlacement(this, &placement)) {
    WriteProfileNumber("CCD_X", placement.normalPosition.left);
    WriteProfileNumber("CCD_Y", placement.normalPosition.top);
  }
  zf::CPropertySheet::OnDestroy();
}

void CCCDSheet::PostNcDestroy() {
  StopWatchingDevices();
  // May run more than once, or without a window having existed: the flag lets only the first pass
  // close the cameras.
  if (m_expose != nullptr && !m_destroyed) {
    m_expose->CloseCameras();
    m_destroyed = true;
  }
}

void CCCDSheet::Destroy() {
  if (IsCreated()) {
    DestroyWindow();
  } else {
    // Without a window there is nothing to destroy, so the last step is called directly and the
    // cameras are still closed.
    PostNcDestroy();
  }
}

int CCCDSheet::PreTranslateMessage(CCDMessage* message) {
  if (message == nullptr || !isVisible()) return 0;
  auto* receiver = static_cast<QObject*>(message->receiver);
  auto* event = static_cast<QEvent*>(message->event);
  auto* widget = qobject_cast<QWidget*>(receiver);
  if (widget == nullptr || event == nullptr || widget->window() != this) return 0;
  return 0;  // the dialog's own key handling serves its keys
}

int CCCDSheet::ShowMessage(const std::string& text, const std::string& caption, unsigned style) {
  // With boxes switched off the text is only remembered, and the caller gets 1, the value of IDOK,
  // as if OK had been pressed.
  if (!m_showBoxes) {
    m_lastMessage = text;
    return 1;
  }
  return zf::ShowMessageBox(text, caption, static_cast<int>(style));
}

bool CCCDSheet::ActivateAllPages() {
  const int count = GetPageCount();
  if (count == 0) return false;
  // Read before the loop, which changes the active page. The result is that of the final call, the
  // return to this page.
  const int remembered = GetActiveIndex();
  bool result = false;
  for (int i = 0; i < count; ++i) result = SetActivePage(i);
  result = SetActivePage(0);
  result = SetActivePage(remembered);
  return result;
}

bool CCCDSheet::IsCameraConnected() { return m_expose != nullptr && m_expose->IsCameraConnected(); }
void CCCDSheet::DisconnectMainCamera() {
  if (m_expose != nullptr) m_expose->DisconnectMainCamera();
}
void CCCDSheet::EndRun() {
  if (m_expose != nullptr) m_expose->EndRun();
}
bool CCCDSheet::IsSeriesRunning() { return m_expose != nullptr && m_expose->IsSeriesRunning(); }
std::string CCCDSheet::GetMainCameraName() { return m_expose != nullptr ? m_expose->GetMainCameraName() : ""; }
void CCCDSheet::RefreshCameraInfo(int role) {
  if (m_expose != nullptr) m_expose->RefreshCameraInfo(role);
}
void CCCDSheet::ResetStarLine() {
  if (m_expose != nullptr) m_expose->ResetStarLine();
}
void CCCDSheet::ShowMainStatus(const MainStatusReport& report) {
  if (m_expose != nullptr) m_expose->ShowStatus(report);
}

ExposureFrame CCCDSheet::GetExposureFrame() {
  // Without an exposure page the frame is computed from the last reported camera size, with
  // binning 1 and no subframe.
  if (m_expose == nullptr) return ComputeExposureFrame(m_mainWidth, m_mainHeight, 1, false, 0, 0, 0, 0, false);
  const Subframe& s = m_expose->GetSubframe();
  return ComputeExposureFrame(m_mainWidth, m_mainHeight, m_expose->GetBinning(), m_expose->IsSubframeActive(), s.x,
                              s.y, s.width, s.height, m_expose->CalibrateFlag());
}

void CCCDSheet::SetSubframeFromView(const CCDRect& rect) {
  if (m_expose != nullptr) m_expose->SetSubframeFromView(rect.left, rect.top, rect.right, rect.bottom);
}

void CCCDSheet::SetMainCameraInfo(const CameraInfo& info) {
  // The size is kept in the sheet as well as in the page, since GetExposureFrame computes from the
  // sheet's copy.
  m_mainWidth = info.width;
  m_mainHeight = info.height;
  m_maxBinX = info.maxBinX;
  m_maxBinY = info.maxBinY;
  if (m_expose != nullptr) m_expose->SetMainSize(info.width, info.height);
  UpdateSetupButtons();
}

void CCCDSheet::UpdateSetupButtons() {
  if (m_expose != nullptr) m_expose->UpdateSetupButton();
  // The settings dialog may be absent even when the guide page exists, so both pointers are
  // tested.
  if (m_guide != nullptr && m_guide->SettingsDialog() != nullptr) m_guide->SettingsDialog()->UpdateControlStates(4);
}

void CCCDSheet::SetGuiderCameraInfo(const CameraInfo& info) {
  if (m_guide != nullptr) m_guide->SetGuiderCameraInfo(info);
}
void CCCDSheet::ResetGuideFrame() {
  if (m_guide != nullptr) m_guide->ResetGuideFrame();
}
void CCCDSheet::ReportGuiderStatus(const GuiderStatusReport& report) {
  if (m_guide != nullptr) m_guide->ShowStatus(report);
}
bool CCCDSheet::GetGuideParameters(int flags, GuideParameters* parameters) {
  return m_guide != nullptr && m_guide->GetGuideParameters(flags, parameters);
}
// On false the four outputs are left untouched, so the caller must test the result before using
// them.
bool CCCDSheet::GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) {
  if (m_guide == nullptr) return false;
  m_guide->GetEnabledOutputs(plusX, plusY, minusX, minusY);
  return true;
}
void CCCDSheet::FinishCalibration(const float x[5], const float y[5]) {
  if (m_guide != nullptr) m_guide->FinishCalibration(x, y);
}
bool CCCDSheet::IsGuideWatchOn() { return m_guide != nullptr && m_guide->IsWatchOn(); }
void CCCDSheet::ShowGuiderMessage(int textId) {
  if (m_guide != nullptr) m_guide->ShowGuiderMessage(textId);
}

void CCCDSheet::RepaintActivePage() {
  if (zf::CPropertyPage* page = GetActivePage()) page->repaint();
}

void CCCDSheet::ReactivateActivePage() {
  if (zf::CPropertyPage* page = GetActivePage()) {
    // Calls the page's activation handler directly, which repeats its work without a change of
    // tab; a page without a window is left alone.
    if (page->HasWindow()) page->OnSetActive();
  }
}

std::unique_ptr<ICameraSheet> MakeCameraSheet(ICameraLibrary& library, void* mainFrame) {
  // The cast from void* is valid only if the caller's pointer was a QWidget* when it became void*.
  return std::make_unique<CCCDSheet>(library, static_cast<QWidget*>(mainFrame));
}

}  // namespace zylar::camera
