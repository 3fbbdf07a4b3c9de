#pragma once

// The one place through which the shell reaches the processing dialogs and
// the combine driver, which live in modules built on it. Each module
// registers what it offers when the program starts; a command whose dialog
// or driver is not registered is disabled (its update handler asks Has...).
// User-interface thread only.

#include <array>
#include <functional>
#include <map>
#include <memory>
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

// The Combine Color dialog (CDlgColoCombine) as the document's command
// drives it: made once per command, then run again after each alignment it
// asks for, with the channel choices the command remembers between runs.
class CombineColorDialog {
 public:
  virtual ~CombineColorDialog() = default;
  // The channel images in the order Luminance, Red, Green, Blue; null for
  // none. Set before each run, read after it.
  virtual std::array<ImageHandle, 4>& Channels() = 0;
  // 0 RGB, 1 LRGB, -1 unset.
  virtual int ColourSpace() const = 0;
  // Set by the dialog's "Align Images..." button (which ends the run with
  // Cancel), cleared by its own Cancel.
  virtual bool AlignmentRequested() const = 0;
  virtual void ClearAlignmentRequest() = 0;
  virtual void SetTargetDocument(CZylarDoc* target) = 0;
  // 0: the dialog neither takes an undo copy of its target nor updates it.
  virtual void SetOperateOnDocument(int operate) = 0;
  // The ToolLock type it takes while it runs (2: views stay enabled).
  virtual void SetToolLockType(int type) = 0;
  // Runs it modally: its result when it processed (1 for OK), else 3.
  virtual int DoModal() = 0;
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
  // Makes the Combine Color dialog over its target document.
  using CombineColorFactory = std::function<std::unique_ptr<CombineColorDialog>(CZylarDoc* target)>;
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

  // Null forgets the factory.
  void RegisterCombineColor(CombineColorFactory factory) { m_combineColor = std::move(factory); }
  bool HasCombineColor() const { return static_cast<bool>(m_combineColor); }
  // Null when not registered.
  std::unique_ptr<CombineColorDialog> MakeCombineColor(CZylarDoc* target) const {
    return m_combineColor ? m_combineColor(target) : nullptr;
  }

  // Forgets every registration (tests).
  void Clear();

 private:
  std::map<int, DialogRunner> m_dialogs;
  CalibrationRunner m_calibration;
  CombineDriver m_combine;
  CombineColorFactory m_combineColor;
};

// The program's registry.
ProcessingRegistry& TheProcessingRegistry();
