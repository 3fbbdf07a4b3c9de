#pragma once

// The one place through which the shell reaches the processing dialogs and
// the combine driver, which live in modules built on it. Each module
// registers what it offers when the program starts; a command whose dialog
// or driver is not registered is disabled (its update handler asks Has...).
// User-interface thread only.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/ImageStore.h"

class CMainFrame;
class CZylarDoc;
struct CalibrationSetup;

// What StartCombine combines: open images (modes 0 to 2) or files (mode 3).
struct CombineList {
  std::vector<ImageHandle> images;  // null entries are skipped
  std::vector<std::string> paths;
};

class ProcessingRegistry {
 public:
  // Runs a dialog modally on target (null for commands without a document,
  // such as Batch Process) and returns its DoModal result.
  using DialogRunner = std::function<int(CZylarDoc* target)>;
  // Shows the Setup Calibration dialog over setup (loaded from its stored
  // values); true when the user accepted, with setup holding the dialog's
  // lists, size and dark exposure.
  using CalibrationRunner = std::function<bool(CalibrationSetup& setup)>;
  struct CombineDriver {
    // Command 32932: the user picks open images, then StartCombine mode 2.
    std::function<void(CMainFrame& frame)> onCombine;
    // StartCombine (list, mode 0..3, colour-space code 0, 1 RGB, 2 LRGB).
    std::function<void(CMainFrame& frame, const CombineList& list, int mode, int colourSpace)> startCombine;
  };

  // A later registration of the same command replaces the earlier one.
  void RegisterDialog(int commandId, DialogRunner runner);
  bool HasDialog(int commandId) const;
  // False, and nothing runs, when the command has no dialog; *result (when
  // given) receives the dialog's result.
  bool RunDialog(int commandId, CZylarDoc* target, int* result = nullptr) const;

  void RegisterCalibrationSetup(CalibrationRunner runner) { m_calibration = std::move(runner); }
  bool HasCalibrationSetup() const { return static_cast<bool>(m_calibration); }
  // False when not registered or the user cancelled.
  bool RunCalibrationSetup(CalibrationSetup& setup) const;

  void RegisterCombineDriver(CombineDriver driver) { m_combine = std::move(driver); }
  bool HasCombineDriver() const { return m_combine.onCombine && m_combine.startCombine; }
  const CombineDriver& Combine() const { return m_combine; }

  // Forgets every registration (tests).
  void Clear();

 private:
  std::map<int, DialogRunner> m_dialogs;
  CalibrationRunner m_calibration;
  CombineDriver m_combine;
};

// The program's registry.
ProcessingRegistry& TheProcessingRegistry();
