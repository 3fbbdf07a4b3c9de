/*
 * Builds the video settings menu, shows it at the host's Setup button and runs the picked entry.
 * BuildMenu opens the capture device briefly to see which pages would have content and gives the
 * present entries consecutive commands; OnPropertyPageCommand maps a command back through
 * m_commands, so it relies on an earlier BuildMenu. The device pages open the device again for
 * themselves. The file chooser and the window runner are process-wide hooks that stay in force
 * until they are set again.
 */
#include "VideoSettingsMenu.h"

#include <QFileDialog>
#include <QWidget>

#include "VideoDevicePages.h"
#include "framework/Dialog.h"
#include "framework/DialogItems.h"
#include "framework/PopupMenu.h"
#include "framework/Sinks.h"

namespace zylar::video {

namespace zf = zylar::fw;

namespace {

class QtAviFileChooser final : public AviFileChooser {
 public:
  bool Choose(QWidget* owner, const AviFileRequest& request, std::string* path) override {
    QFileDialog dialog(owner, QString::fromStdString(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt reads the patterns in the parentheses and does not know the '|'-separated form of
    // request.filter, so the filter is spelled out here.
    dialog.setNameFilter("Windows video file (*.avi)");
    // Added when the typed name has no suffix: "night" becomes "night.avi".
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (!request.folder.empty()) dialog.setDirectory(QString::fromStdString(request.folder));
    dialog.selectFile(QString::fromStdString(request.file));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *path = dialog.selectedFiles().front().toStdString();
    return true;
  }
};

AviFileChooser* g_chooser = nullptr;
PageRunner g_pageRunner;


// Control `id` of any numbered dialog at or below `root`.
QWidget* FindControl(QWidget* root, int id) {
  // Null is accepted, so FindHostButton can pass its parent and the main window unchecked.
  if (root == nullptr) return nullptr;
  if (auto* dialog = qobject_cast<zf::CDialog*>(root)) {
    if (QWidget* w = dialog->GetDlgItem(id)) return w;
  }
  // findChildren searches all levels below root but leaves out root itself, which is why root is
  // tried first.
  for (auto* dialog : root->findChildren<zf::CDialog*>()) {
    if (QWidget* w = dialog->GetDlgItem(id)) return w;
  }
  return nullptr;
}

}  // namespace

AviFileChooser& CurrentAviFileChooser() {
  if (g_chooser) return *g_chooser;
  // Created on first use, so no Qt chooser is made while an injected one is in place.
  static QtAviFileChooser qt;
  return qt;
}

void SetAviFileChooser(AviFileChooser* chooser) { g_chooser = chooser; }

void SetPageRunner(PageRunner runner) { g_pageRunner = std::move(runner); }

int RunSettingsWindow(zf::CDialog& window) { return g_pageRunner ? g_pageRunner(window) : window.DoModal(); }

CVideoSettingsMenu::CVideoSettingsMenu(VideoSettingsTarget& target, QWidget* parent, bool aviMode,
                                       zylar::platform::DeviceFiles& files)
    : m_target(target), m_parent(parent), m_aviMode(aviMode), m_files(files) {}

std::vector<CVideoSettingsMenu::Entry> CVideoSettingsMenu::BuildMenu() {
  std::vector<Entry> entries;
  // Clears the offsets of an earlier build. Offsets are dense: outside AVI mode, with both device
  // pages present, the filter entry gets 5000, the pin entry 5001, and the output file stays at
  // -1.
  m_commands.fill(-1);
  int next = 0;
  const auto append = [&](MenuEntry entry, const char* text) {
    m_commands[entry] = next;
    entries.push_back({kFirstMenuCommand + next, text});
    ++next;
  };
  if (m_aviMode) append(kOutputFile, "Output File...");
  const std::string path = m_target.CaptureDevicePath();
  if (!path.empty()) {
    // Lives only in this block, so the device is closed again before the menu appears. If it
    // cannot be opened, its entries are left out without a message.
    V4l2Device device(m_files, path);
    if (device.Open()) {
      if (!device.Controls().empty()) append(kCaptureFilter, "Video Capture Filter...");
      if (!device.Formats().empty()) append(kCapturePin, "Video Capture Pin...");
    }
  }
  return entries;
}

QWidget* CVideoSettingsMenu::FindHostButton() const {
  if (QWidget* w = FindControl(m_parent, IDC_EXPOSE_SETUP)) return w;
  QWidget* main = zf::GetMainWindow();
  if (QWidget* w = FindControl(main, IDC_GUIDER_SETUP)) return w;
  return FindControl(main, IDC_GUIDER_SETUP_2);
}

void CVideoSettingsMenu::Run() {
  // Built before the button is looked up, so Command() is up to date even when "Not Available" is
  // shown.
  const std::vector<Entry> entries = BuildMenu();
  QWidget* button = FindHostButton();
  if (button == nullptr) {
    zf::ShowMessageBox("Not Available", "DirectShow Video Driver", zf::MB_OK | zf::MB_ICONWARNING);
    return;
  }
  std::vector<zf::PopupMenuEntry> menu;
  for (const Entry& e : entries) menu.push_back({e.id, e.text, true});
  const QPoint corner = button->mapToGlobal(QPoint(button->width(), 0));
  const int picked = zf::CurrentPopupMenuRunner().Track(menu, m_parent, corner);
  // 0 means the menu was closed without a pick.
  if (picked != 0) OnPropertyPageCommand(picked);
}

void CVideoSettingsMenu::OnPropertyPageCommand(int id) {
  const int offset = id - kFirstMenuCommand;
  // Needed because absent entries hold -1: id 4999 gives offset -1 and would otherwise run each
  // entry that is not in the menu.
  if (offset < 0) return;
  if (offset == m_commands[kOutputFile]) ChooseOutputFile();
  if (offset == m_commands[kCaptureFilter]) ShowControls();
  if (offset == m_commands[kCapturePin]) ShowFormats();
}

void CVideoSettingsMenu::ChooseOutputFile() {
  AviFileRequest request;
  request.title = kAviTitle;
  request.filter = kAviFilter;
  request.defaultExtension = "avi";
  request.folder = m_target.AviPath();
  request.file = m_target.AviFile();
  if (request.file.empty()) request.file = kAviDefaultFile;
  std::string chosen;
  if (CurrentAviFileChooser().Choose(m_parent, request, &chosen)) m_target.StoreAviOutput(chosen);
}

void CVideoSettingsMenu::ShowControls() {
  // Declared before the page, which keeps a reference to it, and so destroyed after it.
  V4l2Device device(m_files, m_target.CaptureDevicePath());
  if (!device.Open()) return;
  CVideoControlsPage page(device, device.Controls(), m_parent);
  page.move(30, 30);
  RunSettingsWindow(page);
}

void CVideoSettingsMenu::ShowFormats() {
  // The pipeline is stopped before the device is opened here. The inner block closes the device
  // again before ResumeGraph rebuilds the pipeline, and ResumeGraph is reached also after a failed
  // open or a cancelled page.
  m_target.SuspendGraph();
  {
    V4l2Device device(m_files, m_target.CaptureDevicePath());
    if (device.Open()) {
      int width = 0;
      int height = 0;
      std::int64_t frameTime = 0;
      m_target.LoadCaptureFormat(&width, &height, &frameTime);
      CVideoFormatsPage page(device.Formats(), width, height, frameTime, m_parent);
      // IDOK alone is not enough, since OK with no row selected leaves Chosen() empty.
      if (RunSettingsWindow(page) == zf::IDOK && page.Chosen()) {
        const V4l2Format& f = *page.Chosen();
        m_target.StoreCaptureFormat(f.width, f.height, f.frameTime);
      }
    }
  }
  m_target.ResumeGraph();
}

}  // namespace zylar::video
