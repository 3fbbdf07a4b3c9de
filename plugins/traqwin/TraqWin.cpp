/*
 * Provides the settings window for gain, noise reduction and smoothing, and the functions that
 * read these values. The stored profile links the two: the controls write each change to it at
 * once, and the getters read it afresh at every call, so they work whether or not the window
 * exists. Title and close state are kept in globals, so they can be given before the window is
 * created. Without a QApplication the getters return defaults and the other calls do nothing.
 */
#include "TraqWin.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <string>

#include "PlugInHelpers.h"
#include "framework/Dialog.h"
#include "platform/Profile.h"

using namespace zylar::fw;
namespace zp = zylar::platform;

namespace {

constexpr char kSection[] = "Settings";
constexpr int kMaxGain = 63;

zp::AppProfile Profile() { return zp::AppProfile(kPlugInMakerKey, "traqwin"); }

int StoredGain() {
  const int g = Profile().GetProfileInt(kSection, "Gain", kTraqWinDefaultGain);
  // A value outside 0 to 63 is replaced by the default, not moved to the nearest limit: 64 gives
  // the default, 63 stays.
  return g < 0 || g > kMaxGain ? kTraqWinDefaultGain : g;
}
int StoredFlag(const char* entry) { return Profile().GetProfileInt(kSection, entry, 0) != 0 ? 1 : 0; }

class CTraqWinDialog final : public CDialog {
 public:
  CTraqWinDialog() : CDialog(IDD_TRAQWIN) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(AddStatic(0, "Gain"), 0, 0);
    grid->addWidget(AddEdit(IDC_TRAQWIN_GAIN), 0, 1);
    CUpDown* spin = AddUpDown(IDC_TRAQWIN_GAIN_SPIN, IDC_TRAQWIN_GAIN);
    grid->addWidget(spin, 0, 2);
    grid->addWidget(AddCheckBox(IDC_TRAQWIN_NOISE, "Noise reduction"), 1, 0, 1, 3);
    grid->addWidget(AddCheckBox(IDC_TRAQWIN_SMOOTH, "Smoothing"), 2, 0, 1, 3);
    // The field cannot be typed in, so the gain changes only through the spin control, whose range
    // and handler cover it.
    Item<QLineEdit>(IDC_TRAQWIN_GAIN)->setReadOnly(true);
    spin->SetBuddyInt(true);
    spin->SetRange32(0, kMaxGain);
    spin->SetChangedHandler([](std::int32_t pos) { Profile().WriteProfileInt(kSection, "Gain", pos); });
    OnClicked(IDC_TRAQWIN_NOISE, [this] {
      Profile().WriteProfileInt(kSection, "NoiseReduction", IsDlgButtonChecked(IDC_TRAQWIN_NOISE) == BST_CHECKED);
    });
    OnClicked(IDC_TRAQWIN_SMOOTH, [this] {
      Profile().WriteProfileInt(kSection, "Smoothing", IsDlgButtonChecked(IDC_TRAQWIN_SMOOTH) == BST_CHECKED);
    });
  }
  void SetCloseDisabled() {
    m_closeDisabled = true;
    // Qt hides a visible window when its flags change, so it has to be shown again afterwards.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
  }

 protected:
  bool OnInitDialog() override {
    CDialog::OnInitDialog();
    Item<CUpDown>(IDC_TRAQWIN_GAIN_SPIN)->SetPos32(StoredGain());
    CheckDlgButton(IDC_TRAQWIN_NOISE, StoredFlag("NoiseReduction"));
    CheckDlgButton(IDC_TRAQWIN_SMOOTH, StoredFlag("Smoothing"));
    return true;
  }
  // Enter does not end the window; Esc and the close box only when allowed.
  void OnOK() override {}
  void OnCancel() override {
    if (!m_closeDisabled) CDialog::OnCancel();
  }

 private:
  bool m_closeDisabled = false;
};

// The window lives as long as the application: it is deleted when the
// application quits, never by the library's static destruction (which runs
// after Qt's own).
CTraqWinDialog* g_window = nullptr;
std::string g_title;
bool g_closeDisabled = false;

// Widgets need a full QApplication; a plain QCoreApplication, or none at all, gives false.
bool HaveApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

TRAQWIN_EXPORT void vmr_showconfigNOWAIT() {
  if (!HaveApplication()) return;
  if (!g_window) {
    g_window = new CTraqWinDialog();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
      delete g_window;
      // Cleared so that later calls find no window instead of a deleted one.
      g_window = nullptr;
    });
    // Applies what was set before the window existed.
    if (g_closeDisabled) g_window->SetCloseDisabled();
    if (!g_title.empty()) g_window->setWindowTitle(QString::fromStdString(g_title));
  }
  if (!g_window->IsCreated() || !g_window->isVisible()) g_window->Create();
}

// Hides the window without deleting it, so the next show reuses the same object.
TRAQWIN_EXPORT void vmr_hideconfig() {
  if (HaveApplication() && g_window) g_window->hide();
}

TRAQWIN_EXPORT void vmr_settitle(const char* title) {
  if (!HaveApplication() || title == nullptr) return;
  // Keeps a copy, so the caller's text need not outlive the call.
  g_title = title;
  if (g_window) g_window->setWindowTitle(QString::fromStdString(g_title));
}

TRAQWIN_EXPORT void vmr_disableclose() {
  if (!HaveApplication()) return;
  g_closeDisabled = true;
  if (g_window) g_window->SetCloseDisabled();
}

TRAQWIN_EXPORT int vmr_getgain() { return HaveApplication() ? StoredGain() : kTraqWinDefaultGain; }

TRAQWIN_EXPORT int vmr_getnoise() { return HaveApplication() ? StoredFlag("NoiseReduction") : 0; }

TRAQWIN_EXPORT int vmr_getsmoothen() { return HaveApplication() ? StoredFlag("Smoothing") : 0; }
