/*
 * Asks for the size and type of a new image. RunNewImageDialog copies the caller's values into the
 * dialog's public members, Run shows it modally, and the values go back to the caller after OK
 * alone. Those members are shared by the spin set-up, the data exchange and the final range check.
 * Run also releases the tool lock that OnInitDialog takes.
 */
#include "filedlg/FileNewDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "app/MainFrame.h"
#include "framework/DialogItems.h"

namespace zf = zylar::fw;

CDlgFileNew::CDlgFileNew(QWidget* parent) : zf::CDialog(kTemplate, parent) {
  setWindowTitle("New Image");
  auto* grid = new QGridLayout;
  int row = 0;
  for (auto [text, edit, spin] : {std::tuple{"&Width:", kWidth, kWidthSpin}, std::tuple{"&Height:", kHeight, kHeightSpin}}) {
    auto* label = new QLabel(text, this);
    // AddEdit has to come first in the row, because GetDlgItem and AddUpDown below look the edit
    // up by its id.
    label->setBuddy(AddEdit(edit));
    grid->addWidget(label, row, 0);
    grid->addWidget(GetDlgItem(edit), row, 1);
    grid->addWidget(AddUpDown(spin, edit), row, 2);
    ++row;
  }
  for (int spin : {kWidthSpin, kHeightSpin}) Item<zf::CUpDown>(spin)->SetBuddyInt(true);
  QGroupBox* type = AddGroupBox(0, "Image Type");
  auto* radios = new QVBoxLayout(type);
  radios->addWidget(AddRadio(kMono, "&Monochrome", true));
  radios->addWidget(AddRadio(kColour, "&Color"));
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(AddButton(kOk, "OK"));
  buttons->addWidget(AddButton(zf::IDCANCEL, "Cancel"));
  buttons->addStretch();
  auto* left = new QVBoxLayout;
  left->addLayout(grid);
  left->addWidget(type);
  auto* all = new QHBoxLayout(this);
  all->addLayout(left);
  all->addLayout(buttons);
  OnClicked(kOk, [this] { OnOK(); });
  SetDefID(kOk);
}

bool CDlgFileNew::OnInitDialog() {
  const bool result = zf::CDialog::OnInitDialog();
  if (CMainFrame* frame = GetMainFrame()) {
    frame->LockToolsByWindow(this, 0);
    // Remembers that the lock was really taken, so Run unlocks just when there is something to
    // undo.
    m_locked = true;
  }
  zf::SetSpinRange(this, kWidthSpin, kMin, kMax, width);
  zf::SetSpinRange(this, kHeightSpin, kMin, kMax, height);
  return result;
}

void CDlgFileNew::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_TextIntEx(dx, kHeight, height);
  zf::DDV_MinMaxInt(dx, height, kMin, kMax);
  zf::DDX_TextIntEx(dx, kWidth, width);
  zf::DDV_MinMaxInt(dx, width, kMin, kMax);
  zf::DDX_RadioEx(dx, kMono, colour);
}

int CDlgFileNew::Run() {
  const int result = DoModal();
  // Runs after Cancel too, so the members are within kMin to kMax whatever was typed or passed in.
  width = std::clamp(width, kMin, kMax);
  height = std::clamp(height, kMin, kMax);
  if (m_locked) {
    if (CMainFrame* frame = GetMainFrame()) frame->UnlockToolsByWindow(this);
    m_locked = false;
  }
  return result;
}

int RunNewImageDialog(int& width, int& height, int& colour) {
  CDlgFileNew dialog(zf::GetMainWindow());
  dialog.width = width;
  dialog.height = height;
  dialog.colour = colour;
  const int result = dialog.Run();
  // Any other result leaves the caller's three values as they were.
  if (result == zf::IDOK) {
    width = dialog.width;
    height = dialog.height;
    colour = dialog.colour;
  }
  return result;
}
