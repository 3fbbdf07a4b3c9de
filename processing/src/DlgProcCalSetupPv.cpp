/*
 * Lets the user build three lists of calibration frames: darks, flats and darks for flats. Edits
 * go to m_setup, a working copy that only OnOK stores, so Cancel drops them. Each list box holds
 * its entries in the same order as its path vector, and removal depends on that. New files must
 * agree in colour and size with the setup, which takes both from the first file chosen while all
 * three lists are empty. After a change, UpdateCalibrationControls sets the buttons to match.
 */
#include "processing/DlgProcCalSetupPv.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cfloat>
#include <climits>

#include "app/FileChooser.h"
#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "engine/ImageFiles.h"
#include "engine/Utilities.h"
#include "framework/Format.h"
#include "framework/Strings.h"
#include "framework/WindowUtils.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;

namespace {

// One column of the dialog: the ids of its list and two buttons, and the heading above them.
struct ListControls {
  int list, add, remove;
  const char* label;
};
// The index is also the List value, as the loops cast it, so the rows must stay in the order of
// that enum.
constexpr ListControls kControls[3] = {
    {CDlgProcCalSetupPv::kDarkList, CDlgProcCalSetupPv::kAddDark, CDlgProcCalSetupPv::kRemoveDark, "Dark Frames"},
    {CDlgProcCalSetupPv::kFlatList, CDlgProcCalSetupPv::kAddFlat, CDlgProcCalSetupPv::kRemoveFlat,
     "Flat-Field Frames"},
    {CDlgProcCalSetupPv::kFlatDarkList, CDlgProcCalSetupPv::kAddFlatDark, CDlgProcCalSetupPv::kRemoveFlatDark,
     "Darks for Flats"},
};

// What a list shows of a path: the part after the last '/'.
QString ShownName(const std::string& path) {
  // "/data/dark1.fit" is shown as "dark1.fit"; a path without a slash is shown whole.
  const std::size_t slash = path.rfind('/');
  return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

CDlgProcCalSetupPv::CDlgProcCalSetupPv(QWidget* parent) : CDlgProcCalSetupPv(LoadCalibrationSetup(), parent) {}

CDlgProcCalSetupPv::CDlgProcCalSetupPv(const CalibrationSetup& setup, QWidget* parent)
    : zf::CDialog(kDialogId, parent), zf::CDlgUtilities(kDialogId), m_setup(setup) {
  setWindowTitle(QStringLiteral("Setup Calibration"));
  BuildControls();
}

void CDlgProcCalSetupPv::BuildControls() {
  auto* grid = new QGridLayout;
  for (int i = 0; i < 3; ++i) {
    const ListControls& c = kControls[i];
    grid->addWidget(AddStatic(-1, c.label), 0, i);
    QListWidget* list = AddListBox(c.list, true);
    list->setMinimumSize(150, 180);
    grid->addWidget(list, 1, i);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AddButton(c.add, "Add..."));
    buttons->addWidget(AddButton(c.remove, "Remove"));
    grid->addLayout(buttons, 2, i);
    // Captured by value, since the handlers run long after the loop variable is gone.
    const List which = static_cast<List>(i);
    OnClicked(c.add, [this, which] { AddCalibrationFiles(which); });
    OnClicked(c.remove, [this, which] { RemoveSelectedFiles(which); });
    OnControl(c.list, zf::LBN_SELCHANGE, [this, c] {
      // Filling and removing can change the selection many times over; while m_busy is up those
      // changes are skipped, and the caller updates the buttons once at the end.
      if (!m_busy) EnableDlgItem(c.remove, !Item<QListWidget>(c.list)->selectedItems().isEmpty());
    });
  }
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(AddButton(kRemoveAll, "Remove All"));
  bottom->addStretch();
  bottom->addWidget(AddButton(zf::IDOK, "OK"));
  bottom->addWidget(AddButton(zf::IDCANCEL, "Cancel"));
  // With auto-default off, Enter does not press these buttons. OK is not in the list and keeps its
  // own setting.
  for (int id : {kAddDark, kAddFlat, kAddFlatDark, kRemoveDark, kRemoveFlat, kRemoveFlatDark, kRemoveAll,
                 static_cast<int>(zf::IDCANCEL)})
    Item<QPushButton>(id)->setAutoDefault(false);
  OnClicked(kRemoveAll, [this] { RemoveAll(); });
  auto* all = new QVBoxLayout(this);
  all->addLayout(grid);
  all->addLayout(bottom);
}

int CDlgProcCalSetupPv::ListId(List list) { return kControls[list].list; }

// The reference leads into m_setup itself, so a caller's push_back or erase changes the setup
// directly.
std::vector<std::string>& CDlgProcCalSetupPv::PathsOf(List list) {
  return list == kDarks ? m_setup.darks : list == kFlats ? m_setup.flats : m_setup.flatDarks;
}

const std::vector<std::string>& CDlgProcCalSetupPv::Paths(List list) const {
  return list == kDarks ? m_setup.darks : list == kFlats ? m_setup.flats : m_setup.flatDarks;
}

void CDlgProcCalSetupPv::FillList(List list) {
  auto* box = Item<QListWidget>(ListId(list));
  box->clear();
  for (const std::string& path : PathsOf(list)) {
    // Passing the box as parent appends the entry and gives the box ownership, so row n stands for
    // path n.
    auto* item = new QListWidgetItem(ShownName(path), box);
    // The full path is the entry's tip.
    item->setToolTip(QString::fromStdString(path));
  }
}

bool CDlgProcCalSetupPv::OnInitDialog() {
  const bool result = zf::CDialog::OnInitDialog();
  m_busy = true;
  for (int i = 0; i < 3; ++i) FillList(static_cast<List>(i));
  m_busy = false;
  UpdateCalibrationControls();
  return result;
}

void CDlgProcCalSetupPv::OnOK() {
  // No check is needed at this point for files added here, as each went through CheckFile before
  // it entered a list.
  StoreCalibrationSetup(m_setup);
  EndDialog(zf::IDOK);
}

void CDlgProcCalSetupPv::SetStatus(const std::string& text) {
  if (CMainFrame* frame = GetMainFrame()) frame->SetStatusText(text);
}

// One file of a choice; first: the choice's first file. False after the
// file's error was reported.
bool CDlgProcCalSetupPv::CheckFile(const std::string& path, List list, bool first) {
  SetStatus(std::string(zf::LoadText(kChecking)) + IPR_GetFileName(path));
  // These options are shared, so they still hold the values of an earlier file until they are
  // reset below.
  FileOptions& options = TheFileOptions().calibration;
  options.name = path;
  // The starting values lie outside the ranges tested further down. A field that the query leaves
  // alone is therefore refused: INT_MAX is above 32767, and -1 is no colour value.
  options.detectedFormat = -1;
  options.width = INT_MAX;
  options.height = INT_MAX;
  options.colour = -1;
  options.exposure = kFileInfoUnset;
  const ImageStatus status = IPR_GetFileInfo(&options, nullptr);
  // Cleared before the status is looked at, so the shared options keep no name after a failure
  // either.
  options.name.clear();
  if (status != IPR_OK) {
    ReportError(status, kReadLocation, path.c_str());
    return false;
  }
  if (!InRange(options.width, 16, 32767) || !InRange(options.height, 16, 32767) || !InRange(options.colour, 0, 1)) {
    ReportError(kUnreadable, kCheckLocation, path.c_str());
    return false;
  }
  const bool allEmpty = m_setup.darks.empty() && m_setup.flats.empty() && m_setup.flatDarks.empty();
  // The lists stay empty until the whole choice has passed, so allEmpty alone would let every file
  // set a new size. With "first", a choice of 1024x1024 and then 512x512 takes its size from the
  // first file and refuses the second.
  if (first && allEmpty) {
    m_setup.colour = options.colour;
    m_setup.width = options.width;
    m_setup.height = options.height;
  } else if (options.colour != m_setup.colour) {
    ReportError(kOtherColour, -1, path.c_str());
    return false;
  } else if (options.width != m_setup.width || options.height != m_setup.height) {
    ReportError(kOtherSize, -1, path.c_str());
    return false;
  }
  // The exposure is taken from the first dark frame only; flats and darks for flats leave it
  // alone.
  if (first && list == kDarks && m_setup.darks.empty()) m_setup.exposure = options.exposure;
  return true;
}

// Adds the whole choice or nothing: one refused file leaves the list as it was.
void CDlgProcCalSetupPv::AddCalibrationFiles(List list) {
  CZylarApp* app = GetApp();
  if (!app) return;
  std::string path;
  std::vector<std::string> chosen;
  if (!app->PromptFileNames(path, kTitle, OFN_ALLOWMULTISELECT, FileDialogKind::Calibration, nullptr, chosen) ||
      chosen.empty())
    return;
  std::vector<std::string>& paths = PathsOf(list);
  const int count = static_cast<int>(paths.size());
  // The sum is made in long long, so a huge choice cannot overflow an int. The message then names
  // the room left, not the full limit.
  if (static_cast<long long>(chosen.size()) + count > CalibrationSetup::kMaxFiles) {
    zf::MessageBoxText(zf::FormatPrintf(zf::LoadText(kTooMany), CalibrationSetup::kMaxFiles - count),
                       zf::MB_ICONWARNING, 0);
    return;
  }
  bool passed = true;
  // Stops at the first refused file, so the user sees one error and not one for each file.
  for (std::size_t i = 0; i < chosen.size() && passed; ++i) passed = CheckFile(chosen[i], list, i == 0);
  SetStatus(std::string());
  if (!passed) return;
  auto* box = Item<QListWidget>(ListId(list));
  for (const std::string& file : chosen) {
    paths.push_back(file);
    auto* item = new QListWidgetItem(ShownName(file), box);
    item->setToolTip(QString::fromStdString(file));
  }
  UpdateCalibrationControls();
}

void CDlgProcCalSetupPv::RemoveSelectedFiles(List list) {
  m_busy = true;
  auto* box = Item<QListWidget>(ListId(list));
  std::vector<std::string>& paths = PathsOf(list);
  // From the end backwards, so that list rows and path indices stay in step.
  for (int row = box->count() - 1; row >= 0; --row) {
    // With rows 1 and 3 selected, row 3 goes first and row 1 keeps its number; going forwards, row
    // 3 would have become row 2.
    if (!box->item(row)->isSelected()) continue;
    // takeItem hands the entry over to the caller, who has to delete it.
    delete box->takeItem(row);
    if (row < static_cast<int>(paths.size())) paths.erase(paths.begin() + row);
  }
  m_busy = false;
  UpdateCalibrationControls();
}

// Colour and size stay in m_setup, but with all lists empty the first file of the next choice
// replaces them.
void CDlgProcCalSetupPv::RemoveAll() {
  m_busy = true;
  for (int i = 0; i < 3; ++i) {
    Item<QListWidget>(ListId(static_cast<List>(i)))->clear();
    PathsOf(static_cast<List>(i)).clear();
  }
  m_busy = false;
  UpdateCalibrationControls();
}

void CDlgProcCalSetupPv::UpdateCalibrationControls() {
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    const ListControls& c = kControls[i];
    auto* box = Item<QListWidget>(c.list);
    const int count = static_cast<int>(PathsOf(static_cast<List>(i)).size());
    any = any || count > 0;
    EnableDlgItem(c.remove, !box->selectedItems().isEmpty());
    // Add stays enabled below the limit, though a single choice may still exceed it, which is why
    // AddCalibrationFiles counts again.
    EnableDlgItem(c.add, count < CalibrationSetup::kMaxFiles);
  }
  EnableDlgItem(kRemoveAll, any);
}
