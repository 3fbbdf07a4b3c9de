/*
 * Lets the user pick a telescope driver by name, from those in the store and those a network
 * search finds, and shows a notice while a link opens. ChooseTelescopeName is the way in: it calls
 * a replacement chooser if one is set, else runs the dialog modally. The dialog fills its list
 * from the store, OnDiscover appends devices not yet listed, and OnOK turns the selected row into
 * a driver name, registering a discovered device at that moment. An empty name means that nothing
 * was chosen or that registration failed.
 */
#include "ascom/TelescopeChooser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ascom/DispatchDriver.h"
#include "framework/Services.h"
#include "platform/Registry.h"
#include "settings/DialogSettings.h"

namespace zylar::camera {

namespace zf = zylar::fw;
namespace zp = zylar::platform;
using namespace chooser_id;

namespace {

// Built on first use. An empty function here means that the built-in dialog runs.
TelescopeChooser& Chooser() {
  static TelescopeChooser chooser;
  return chooser;
}

}  // namespace

// The device's own name is left out, so a telescope renamed on the network still matches its
// registered row.
std::string DiscoveredDriverName(const DiscoveredTelescope& t) {
  return "Alpaca." + t.host + "." + std::to_string(t.port) + "." + std::to_string(t.deviceNumber);
}

std::string RegisterDiscoveredTelescope(const DiscoveredTelescope& t) {
  const std::string name = DiscoveredDriverName(t);
  zp::RegKey key = zp::kNoKey;
  if (zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, std::string(kTelescopeDriversKey) + "\\" + name, &key) !=
      zp::ERROR_SUCCESS) {
    return std::string();
  }
  AlpacaAddress address;
  address.host = t.host;
  address.port = t.port;
  address.deviceNumber = t.deviceNumber;
  // The unnamed value is what OnInitDialog later reads back as the row's description. A failed
  // write of it skips the address, and either failure yields the empty name.
  const bool ok = zp::RegSetString(key, "", t.name) == zp::ERROR_SUCCESS &&
                  zp::RegSetString(key, kAlpacaAddressValue, FormatAlpacaAddress(address)) == zp::ERROR_SUCCESS;
  zp::RegCloseKey(key);
  return ok ? name : std::string();
}

CDlgTelescopeChooser::CDlgTelescopeChooser(std::string current, QWidget* parent)
    : zf::CDialog(kTemplate, parent), m_current(std::move(current)) {
  setWindowTitle("Choose Telescope");
  auto* column = new QVBoxLayout(this);
  column->addWidget(AddListBox(kList));
  column->addWidget(AddStatic(kNote, "Registered telescopes; Discover looks for Alpaca telescopes on the network."));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AddButton(kDiscover, "&Discover"));
  buttons->addStretch(1);
  buttons->addWidget(AddButton(zf::IDOK, "OK"));
  buttons->addWidget(AddButton(zf::IDCANCEL, "Cancel"));
  column->addLayout(buttons);
  if (auto* note = Item<QLabel>(kNote)) note->setWordWrap(true);
  OnClicked(kDiscover, [this] { OnDiscover(); });
  OnControl(kList, zf::LBN_DBLCLK, [this] { OnOK(); });
}

CDlgTelescopeChooser::~CDlgTelescopeChooser() = default;

// List rows and both vectors share one index, which OnOK relies on, so a row must enter through
// here and nowhere else.
void CDlgTelescopeChooser::AddRow(const std::string& text, const std::string& name, int discovered) {
  // Texts from the store and the network are shown as plain text.
  AddString(kList, text);
  m_rowNames.push_back(name);
  m_rowDiscovered.push_back(discovered);
}

bool CDlgTelescopeChooser::OnInitDialog() {
  std::string name;
  std::string description;
  for (int i = 0; EnumMachineSubkey(kTelescopeDriversKey, i, &name, &description); ++i) {
    AddRow(description.empty() ? name : description, name, -1);
    // The row just added is the last one, hence size minus 1.
    if (name == m_current) SetCurSel(kList, static_cast<int>(m_rowNames.size()) - 1);
  }
  return zf::CDialog::OnInitDialog();
}

void CDlgTelescopeChooser::OnDiscover() {
  std::vector<DiscoveredTelescope> found;
  {
    zf::WaitCursor wait;
    found = DiscoverAlpacaTelescopes(CurrentAlpacaDiscoveryOptions());
  }
  for (DiscoveredTelescope& t : found) {
    const std::string name = DiscoveredDriverName(t);
    bool listed = false;
    // Rows added earlier in this loop are compared too, so a device that answers twice is listed
    // once.
    for (const std::string& row : m_rowNames) listed = listed || row == name;
    if (listed) continue;
    // Entries are only appended, so indexes stored by an earlier Discover stay valid.
    m_found.push_back(t);
    AddRow(t.name + " (" + t.host + ":" + std::to_string(t.port) + ", telescope " + std::to_string(t.deviceNumber) +
               ")",
           name, static_cast<int>(m_found.size()) - 1);
  }
  // Counts answers, not new rows: three found with one already listed adds two rows and reports 3.
  SetDlgItemText(kNote, found.empty() ? "No Alpaca telescope answered."
                                      : std::to_string(found.size()) + " Alpaca telescope(s) found.");
}

void CDlgTelescopeChooser::OnOK() {
  const int row = GetCurSel(kList);
  // OK without a selection ends as Cancel.
  if (row < 0 || row >= static_cast<int>(m_rowNames.size())) {
    EndDialog(zf::IDCANCEL);
    return;
  }
  const int discovered = m_rowDiscovered[static_cast<std::size_t>(row)];
  m_chosen = discovered < 0 ? m_rowNames[static_cast<std::size_t>(row)]
                            : RegisterDiscoveredTelescope(m_found[static_cast<std::size_t>(discovered)]);
  EndDialog(m_chosen.empty() ? zf::IDCANCEL : zf::IDOK);
}

void SetTelescopeChooser(TelescopeChooser chooser) { Chooser() = std::move(chooser); }

std::string ChooseTelescopeName(QWidget* parent, const std::string& current) {
  if (Chooser()) return Chooser()(parent, current);
  CDlgTelescopeChooser dialog(current, parent);
  return dialog.DoModal() == zf::IDOK ? dialog.Chosen() : std::string();
}

CDlgConnecting::CDlgConnecting() : zf::CDialog(3456, nullptr) {
  setWindowTitle("Connecting");
  auto* column = new QVBoxLayout(this);
  column->addWidget(AddStatic(1001, "Connecting to telescope guide port"));
}

ConnectingWindow::ConnectingWindow() = default;
// Defined here, where WaitCursor is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
ConnectingWindow::~ConnectingWindow() = default;

void ConnectingWindow::Notice(bool connecting) {
  if (!connecting) {
    m_dialog.reset();
    m_cursor.reset();
    return;
  }
  // Widgets need a QApplication; a plain QCoreApplication fails this cast as well.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  m_cursor = std::make_unique<zf::WaitCursor>();
  m_dialog = std::make_unique<CDlgConnecting>();
  m_dialog->Create();
  // Painted before the first call blocks the thread: the window system's
  // events (its exposure) are taken, the user's input is not. A controller
  // tick arriving meanwhile does not step (the ticks do not nest).
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // repaint draws at once, whereas update would queue a paint event that the blocked thread could
  // not deliver in time.
  m_dialog->repaint();
}

}  // namespace zylar::camera
