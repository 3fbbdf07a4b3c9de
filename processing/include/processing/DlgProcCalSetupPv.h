#pragma once

// CDlgProcCalSetupPv: the Setup Calibration dialog (dialog 449). It keeps
// the three file lists the calibration masters are built from (dark frames,
// flat-field frames, darks for flats; at most 100 files each), all of one
// size (16..32767 a side) and one colour type, and the exposure of the first
// dark. Files are checked by their file information when they are added: a
// choice is taken whole or not at all. The set-up lives in the per-dialog
// values of dialog 449 (app/CalibrationSetup.h, the one reader and writer),
// which the constructor reads and OK writes; Cancel writes nothing.
// User-interface thread only.

#include <string>
#include <vector>

#include "app/CalibrationSetup.h"
#include "framework/Dialog.h"
#include "framework/DlgUtilities.h"

class CDlgProcCalSetupPv : public zylar::fw::CDialog, public zylar::fw::CDlgUtilities {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 449;
  // controls
  static constexpr int kDarkList = 2522;
  static constexpr int kFlatList = 2523;
  static constexpr int kFlatDarkList = 2524;
  static constexpr int kAddDark = 1543;
  static constexpr int kAddFlat = 1554;
  static constexpr int kAddFlatDark = 1545;
  static constexpr int kRemoveDark = 1740;
  static constexpr int kRemoveFlat = 1735;
  static constexpr int kRemoveFlatDark = 1742;
  static constexpr int kRemoveAll = 1478;
  // strings
  static constexpr int kTitle = 28675;        // "Select Calibration Files"
  static constexpr int kChecking = 28700;     // "Checking file "
  static constexpr int kTooMany = 29105;      // "... %d more are permitted at most"
  // error codes of the file checks
  static constexpr int kUnreadable = -686;    // "The file %s could not be read"
  static constexpr int kOtherColour = -670;   // "File is not the same color type: %s"
  static constexpr int kOtherSize = -671;     // "File is not the same size: %s"
  static constexpr int kReadLocation = 5;
  static constexpr int kCheckLocation = 2005;

  // The three lists by their index here: 0 darks, 1 flats, 2 darks for flats.
  enum List { kDarks = 0, kFlats = 1, kFlatDarks = 2 };

  // Reads the stored set-up.
  explicit CDlgProcCalSetupPv(QWidget* parent = nullptr);
  // Starts from a set-up already read (CZylarApp::SetupCalibration's).
  CDlgProcCalSetupPv(const CalibrationSetup& setup, QWidget* parent);

  // The lists, size, colour type and dark exposure as they stand; after OK
  // what was stored.
  const CalibrationSetup& Setup() const { return m_setup; }
  const std::vector<std::string>& Paths(List list) const;

  // Add... of a list: the shared open dialog for calibration files, then
  // the checks; every chosen file is appended, or none.
  void AddCalibrationFiles(List list);
  // Remove of a list: the selected entries leave the list and the paths.
  void RemoveSelectedFiles(List list);
  void RemoveAll();
  // Remove All, each Remove and each Add... enabled by the lists' state.
  void UpdateCalibrationControls();

  static int ListId(List list);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void BuildControls();
  std::vector<std::string>& PathsOf(List list);
  void FillList(List list);
  bool CheckFile(const std::string& path, List list, bool first);
  void SetStatus(const std::string& text);

  CalibrationSetup m_setup;
  bool m_busy = false;
};
