#pragma once

// CDlgTemplate: the base of the modal processing dialogs (crop, stretch,
// filter, colour balance, raw conversion, align, colour combine). While it
// is open it is the main frame's registered tool dialog (it receives the
// views' events, keys, the 250 ms tick and screen-stretch changes) and it
// holds the tool lock; it keeps the dialog's own settings under its
// template number ("D%03i_%s"), checks input, runs the command on the
// document's whole image with an undo copy and an undo name, and reports
// failures. A derived dialog supplies the processing and its settings
// through the virtual operations below.
//
// Two ways of use:
// - Modal: construct without parent, set m_pDocument, DoModal. The dialog
//   runs the framework's local loop (RunModalLoop), never QDialog::exec;
//   the tool lock decides which other windows stay usable.
// - Headless (batch): construct without parent and never show it; only the
//   settings readers, Process / RunProcess and GetErrorText are used. No
//   control, main frame or lock is touched then.
//
// User-interface thread only.

#include <QPointer>
#include <string>

#include "app/Seams.h"
#include "engine/ImageStore.h"
#include "framework/Dialog.h"
#include "framework/DlgUtilities.h"
#include "processing/DlgSubThumbnail.h"

class CZylarDoc;
class CZylarView;
class QLineEdit;

class CDlgTemplate : public zylar::fw::CDialog, public zylar::fw::CDlgUtilities, public ToolDialog {
  Q_OBJECT
 public:
  // Control ids the base knows.
  static constexpr int kOkButton = 1159;
  static constexpr int kPreviewPlace = 1147;
  // String ids.
  static constexpr int kLastOperationName = 61260;  // "Last Operation"

  CDlgTemplate(int templateId, QWidget* parent = nullptr);
  ~CDlgTemplate() override;

  // Runs the dialog: 1 (the loop's result) when a processing run ended in
  // success, else 3, whatever closed the dialog. m_bProcessed goes into the
  // application's last processing result.
  int DoModal();

  // ---- the derived dialog's operations ----
  // Calls Process (image, regionPreview).
  virtual bool RunProcess(ImageHandle image, bool regionPreview, bool fullScreenPreview);
  virtual bool Process(ImageHandle image, bool regionPreview);
  virtual void LoadSettings() = 0;
  virtual void SaveSettings() = 0;
  // quiet: a failed check beeps instead of showing its message.
  virtual bool ValidateInput(bool quiet) = 0;
  virtual std::string GetErrorText() = 0;
  virtual int GetUndoNameId() = 0;
  virtual void OnImageClick(ImageHandle image, int x, int y, int markerInner);
  virtual void OnImageDrag(ImageHandle image, int x, int y);
  virtual void OnImageButtonUp(ImageHandle image, int x, int y);
  virtual void OnActiveViewChanged(CZylarDoc* document, CZylarView* view);
  virtual void OnShapeDragEnd(const ViewToolEvent& event);
  virtual bool AcceptImage(ImageHandle image);

  // ---- ToolDialog ----
  // Ignored until m_bInitialised; types 0, 4, 7, 10 and 12 reach their
  // handlers, every other type none.
  void OnViewEvent(ViewToolEvent event) override;
  void OnViewKey(bool down, int key, int repeat, int flags) override;
  void OnTick() override;
  void OnDialogIdle() override;
  void OnScreenStretchChanged(CZylarDoc* document) override;
  CZylarDoc* TargetDocument() const override { return m_pDocument; }
  int OperateOnDocument() const override { return m_bMakeUndo; }
  int ToolLockType() const override { return m_nLockType; }
  QWidget* DialogWindow() override { return this; }

  // ---- helpers of the derived dialogs ----
  // The preview's host callback: reads the controls with the application's
  // message boxes off, validates quietly and runs the command on image
  // (null: a target-document preview switched off, nothing validated).
  bool PreviewCallback(ImageHandle image);
  // The change handlers of float and int edits: false before the set-up
  // ended, for the program's own write (m_pProgramEdit), and when the text
  // gives the current value; true for a real change.
  bool OnEditChangedFloat(float current, QLineEdit* edit);
  bool OnEditChangedInt(int current, QLineEdit* edit);
  // A beep while m_bQuietErrors, else a warning box.
  void ShowError(const std::string& text);
  // The range checks with the texts 61257 / 61258; while m_bQuietErrors a
  // failure only beeps.
  bool CheckIntRange(int value, QLineEdit* edit, int lower, int upper);
  bool CheckFloatRange(float value, QLineEdit* edit, float lower, float upper);
  // Integer spin: range and position only (the base steps it by its own rule).
  void SetupIntSpin(zylar::fw::CUpDown* spin, int lower, int upper, int position);
  // One spin step of the buddy edit: float fields by their step or the
  // magnitude rule, the rest as integer fields within the spin's range.
  // Returns true: the spin's own position never moves.
  bool SpinBuddyStep(zylar::fw::CUpDown* spin, const zylar::fw::NmUpDown& notification);
  // One step of a float edit by SpinDlgItemFloat (a fixed step within the
  // bounds, else a beep), written as the program's own change.
  void SpinFloatEdit(int editId, float step, float lower, float upper, const zylar::fw::NmUpDown& notification);
  static std::string FormatFloat(float value);
  // Widens a combo box's drop-down list to its widest item.
  void FitComboDropWidth(int comboId);
  void SetViewToolMode(int mode);
  void LockViews();
  void UnlockViews();

  // ---- members (the derived dialogs and the commands set them) ----
  CZylarDoc* m_pDocument = nullptr;
  CZylarView* m_pView = nullptr;
  CDlgSubThumbnail m_preview;
  int m_bMakeUndo = 1;
  int m_bInitialised = 0;
  int m_nLockType = 1;
  int m_nHistoryId = -1;
  int m_nPreviewTemplate = 177;
  int m_bQuietErrors = 0;
  int m_nUndoNameId = 0;
  int m_nDialogId;
  int m_nChangeType = 0;
  QLineEdit* m_pProgramEdit = nullptr;
  int m_nSavedToolMode = 0;
  int m_bSavedStretchWindow = 0;
  int m_bProcessed = 0;
  // A failed OK leaves the dialog open (the align dialog's records live only
  // while it is open); DoModal then reflects the last OK.
  int m_bKeepOpenOnFailure = 0;

  // The view of the dialog as the main frame sees it (null headless).
  ImageViewSeam* ViewSeam() const { return m_viewSeam; }
  bool HasPreview() const { return m_nPreviewTemplate != 0; }

 protected:
  bool OnInitDialog() override;
  // Enter: the preview recomputes now or beeps; the dialog stays open.
  void OnOK() override;
  // Button 1159.
  virtual void OnOkButton();
  // The destroy handler; a dialog with its own calls this one.
  void OnDestroy() override;
  // The image the dialog works on (null without a document).
  ImageHandle DocumentImage() const;
  // Ends a failed command on the document: pixels, size and colour back
  // from the undo copy when one was taken, then the copies discarded.
  void RestoreAfterFailure();
  void changeEvent(QEvent* event) override;
  // What the preview does with the parameters: whether image is the
  // preview's region copy; a typed change; a spin step.
  virtual bool IsRegionImage(ImageHandle image) const;
  virtual void OnParameterTyped();
  virtual void OnParameterStepped();

 private:
  void ReleaseEverything();
  bool m_locked = false;
  bool m_registered = false;
  bool m_destroyed = false;
  bool m_preventing = false;
  ImageViewSeam* m_viewSeam = nullptr;
  QPointer<QWidget> m_viewWidget;
};
