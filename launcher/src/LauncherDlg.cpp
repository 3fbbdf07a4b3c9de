/*
 * Builds the launcher's dialog in code, row by row on a grid, and ties its buttons to program
 * starts. The constructor makes the controls and click handlers, and OnInitDialog then sizes and
 * centres the result. A click on an install button either joins a fixed relative path to m_folder
 * or searches that folder by pattern, and hands the path to CurrentStarter(). What Start returns
 * is dropped, so a failed start leaves the dialog as it was.
 */
#include "launcher/LauncherDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <cstdlib>
#include <string_view>

#include "framework/DialogItems.h"
#include "framework/ProcessSetup.h"
#include "launcher/ProgramStarter.h"
#include "platform/ModuleLoader.h"

namespace zylar::launcher {

namespace {

// The one argument every installer is started with.
const std::vector<std::string> kArguments = {" "};

constexpr int kTextWidthDu = 220;  // the texts' column, in dialog units

}  // namespace

CLauncherDlg::CLauncherDlg(std::string folder) : CDialog(131, nullptr), m_folder(std::move(folder)) {
  // No caption and no system menu.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  auto* grid = new QGridLayout(this);
  zylar::fw::CRect textRect(0, 0, kTextWidthDu, 8);
  zylar::fw::MapDialogRect(this, &textRect);
  int row = 0;
  // Both lambdas read row by reference when called, so a text and a button added between two
  // increments share a grid row.
  const auto text = [&](std::string_view words, bool title = false) {
    QLabel* label = AddStatic(-1, words);
    label->setWordWrap(true);
    label->setMinimumWidth(textRect.Width());
    if (title) {
      QFont font = label->font();
      font.setBold(true);
      label->setFont(font);
    }
    grid->addWidget(label, row, 1);
    return label;
  };
  const auto button = [&](int id, std::string_view caption) {
    grid->addWidget(AddButton(id, caption), row, 2, Qt::AlignVCenter);
  };
  auto* icon = new QLabel(this);
  AddControl(IDI_LAUNCHER, icon, zylar::fw::ControlKind::Picture);
  icon->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(32, 32));
  // The icon spans rows 0 and 1 of column 0, beside the title and the notice; texts fill column 1
  // and buttons column 2.
  grid->addWidget(icon, row, 0, 2, 1, Qt::AlignTop);
  text("Zylar QX Parvo Edition for Kavro Vistrel Cameras", true);
  ++row;
  text(kNotice);
  ++row;
  text("Zylar QX Parvo Edition for Kavro Vistrel Deep Space and Kavro Vistrel Solar System Cameras");
  button(IDC_INSTALL, "Install");
  ++row;
  text("Driver for Kavro Vistrel Solar System Camera. Please install before plugging in the camera.");
  button(IDC_INSTALL_VT, "Install VT Camera");
  ++row;
  text("Driver for Kavro Vistrel Autoguider camera.\nPlease install before plugging in the camera.");
  button(IDC_INSTALL_AUTOGUIDER, "Install Autoguider");
  ++row;
  text("To install the Kavro Vistrel Deep Space camera, simply plug it in. When prompted select this CD-ROM.");
  ++row;
  text("ASCOM Platform telescope drivers, used for autoguiding with the Vistrel Deep Space camera.");
  button(IDC_INSTALL_ASCOM, "Install ASCOM");
  ++row;
  text("Microsoft DirectX 9 update, recommended for Solar System camera when installing under XP or earlier.");
  button(IDC_INSTALL_DIRECTX, "Install DirectX 9");
  ++row;
  text(std::string("Thank you for purchasing an Kavro Vistrel camera. For support please call ") + kSupportNumber);
  button(IDC_CLOSE, "Close");

  OnClicked(IDC_INSTALL, [this] { StartProgram("setup.exe"); });
  OnClicked(IDC_INSTALL_VT, [this] { StartProgram("vistrel solar-3\\Setup.exe"); });
  OnClicked(IDC_INSTALL_AUTOGUIDER, [this] { StartProgram("TRAQSetup.exe"); });
  OnClicked(IDC_INSTALL_ASCOM, [this] { StartFirstMatch("ascom*.exe"); });
  OnClicked(IDC_INSTALL_DIRECTX, [this] { StartFirstMatch("directx*.exe"); });
  // The only handler that ends the dialog, since OnOK and OnCancel do nothing.
  OnClicked(IDC_CLOSE, [this] { EndDialog(IDC_CLOSE); });
}

bool CLauncherDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The size must be settled first, because the centring below uses rect().
  adjustSize();
  // Centred on the screen.
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // On a 1920 x 1080 area at (0, 0) the centre is (959, 539); a 600 x 400 dialog has its own at
    // (299, 199), so it moves to (660, 340).
    move(area.center() - rect().center());
  }
  return true;
}

void CLauncherDlg::StartProgram(const std::string& relative) {
  CurrentStarter().Start(ProgramIn(m_folder, relative), kArguments);
}

void CLauncherDlg::StartFirstMatch(const char* pattern) {
  // The folder is searched at each click, and the result already includes it, so ProgramIn is not
  // applied.
  const std::string path = FirstMatch(m_folder, pattern);
  if (!path.empty()) CurrentStarter().Start(path, kArguments);
}

int RunLauncher(int& argc, char** argv) {
  // Declared before the dialog and so destroyed after it: Qt widgets need the application object
  // throughout their life.
  auto app = zylar::fw::InitProcess(argc, argv);
  CLauncherDlg dialog(zylar::platform::ProgramFolder());
  // ZYLAR_EXIT_AFTER_MS lets the start-up test end the launcher the way a
  // user does, with its "Close" button.
  if (const char* ms = std::getenv("ZYLAR_EXIT_AFTER_MS")) {
    // Set before DoModal, which holds control until the dialog ends. Text that is no number gives
    // 0, which closes the dialog as soon as events run.
    QTimer::singleShot(std::atoi(ms), &dialog, [&dialog] { dialog.Click(IDC_CLOSE); });
  }
  dialog.DoModal();
  return 0;
}

}  // namespace zylar::launcher
