#pragma once

// CDlgProcAlign: the align and combine dialog (dialog 285, "Align Images")
// on the processing-dialog base. Its records, rules and run are the
// align-and-combine core; the base gives it its modal life, its settings
// under "D285_%s" and the OK handling, which shows ErrorText after a failed
// run and keeps the dialog open. Dialog 285 has no preview area.
//
// Without its window (the combine driver's headless use and the tests) the
// object is constructed and never shown: the caller sets the records, the
// bound values and m_pDocument (the working document), then calls
// ValidateInput and Process as OK does.

#include <string>

#include "combine/AlignCombine.h"
#include "processing/DlgTemplate.h"

class CDlgProcAlign : public CDlgTemplate, public AlignCombineRun {
 public:
  static constexpr int kDialogId = 285;
  static constexpr int kUndoNameId = 61329;  // "Process Align"

  // Records for imageCount images, each with an empty path; the driver fills
  // them and sets ImageCount.
  explicit CDlgProcAlign(int imageCount, QWidget* parent = nullptr);
  ~CDlgProcAlign() override;

  // OK's run (regionPreview is never set: there is no preview).
  bool Process(ImageHandle image, bool regionPreview) override;
  // The settings of the dialog: "IncPix", "AutoNext", "UseCentroid",
  // "AlignMode", "OutputMode" (combining only; an aligning dialog uses
  // "Average"), "Normalize", "NormVisible".
  void LoadSettings() override;
  // Those settings, and the position when the window was shown.
  void SaveSettings() override;
  // quiet is not used: every check shows its warning.
  bool ValidateInput(bool quiet) override;
  std::string GetErrorText() override { return ErrorText; }
  int GetUndoNameId() override { return kUndoNameId; }

  CZylarDoc* WorkingDocument() const override { return m_pDocument; }

  // Closes the file entry's document that is shown, if any.
  void ReleaseTempDocument();

 protected:
  void OnDestroy() override;
};
