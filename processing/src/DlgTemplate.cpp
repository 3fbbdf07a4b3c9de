/*
 * Carries a processing dialog through one modal run: set-up, live previews, the OK run with its
 * undo copy, and giving back what it took from the main frame. OnInitDialog takes the tool lock,
 * remembers the view's state and creates the preview, whose callback leads through PreviewCallback
 * to RunProcess; OnOkButton leads to the same RunProcess with the document's image. Edits and
 * spins only ask the preview to refresh, and m_pProgramEdit tells a text set by code from one the
 * user typed. m_pDocument has to be set before DoModal, because OnInitDialog hands it to the
 * preview.
 */
#include "processing/DlgTemplate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QEvent>
#include <QStyle>
#include <algorithm>
#include <cfloat>
#include <cstdlib>

#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docview/ZylarDoc.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"
#include "framework/Services.h"
#include "framework/Strings.h"
#include "framework/WindowUtils.h"
#include "platform/FpMask.h"
#include "platform/MessageSink.h"

namespace zf = zylar::fw;

namespace {

// The application's message boxes off for the life of the object, and on
// again afterwards whatever happens in between.
class MessageBoxesOff {
 public:
  // The pointer is kept so that the destructor switches the boxes on in the same object; without
  // an application both ends do nothing.
  MessageBoxesOff() : m_app(GetApp()) {
    if (m_app) m_app->EnableMessageBoxes(false);
  }
  ~MessageBoxesOff() {
    if (m_app) m_app->EnableMessageBoxes(true);
  }
  MessageBoxesOff(const MessageBoxesOff&) = delete;
  MessageBoxesOff& operator=(const MessageBoxesOff&) = delete;

 private:
  CZylarApp* m_app;
};

void WarningBeep() { zf::MessageBeep(zf::MB_ICONWARNING); }

// The number an edit's text begins with, as the C library reads it; the
// int readers see a value beyond 32 bits as the nearest 32-bit one.
long long LeadingInt(const QLineEdit* edit) {
  // A null edit reads as empty text and gives 0, as does text without a leading number; "12abc"
  // gives 12.
  const std::string text = edit ? edit->text().toStdString() : std::string();
  return std::strtoll(text.c_str(), nullptr, 10);
}

float LeadingFloat(const QLineEdit* edit) {
  const std::string text = edit ? edit->text().toStdString() : std::string();
  // Narrowing to float lets OnEditChangedFloat compare with a float member: "0.1" then equals a
  // stored 0.1f, which the double 0.1 would not.
  return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

void RefreshHeaderWindow(CZylarDoc* document) {
  CMainFrame* frame = GetMainFrame();
  if (auto* header = frame ? dynamic_cast<FitsHeaderSeam*>(frame->FitsHeaderWindow()) : nullptr)
    header->SetDocument(document);
}

}  // namespace

CDlgTemplate::CDlgTemplate(int templateId, QWidget* parent)
    : zf::CDialog(templateId, parent), zf::CDlgUtilities(templateId), m_nDialogId(templateId) {
  SetIdleHook([this] {
    if (CMainFrame* frame = GetMainFrame()) frame->OnEnterIdle(this);
  });
  OnClicked(kOkButton, [this] { OnOkButton(); });
}

CDlgTemplate::~CDlgTemplate() { ReleaseEverything(); }

ImageHandle CDlgTemplate::DocumentImage() const { return m_pDocument ? m_pDocument->image : nullptr; }

// ---------------------------------------------------------------------------
// Life

int CDlgTemplate::DoModal() {
  // Cleared first, so that the result below speaks for this run and not for an earlier one of the
  // same object.
  m_bProcessed = 0;
  const int result = RunModalLoop();
  ReleaseEverything();
  if (m_preventing) {
    m_preventing = false;
    if (CMainFrame* frame = GetMainFrame()) frame->EndPreventViewActivation();
  }
  SetLastProcessingResult(m_bProcessed ? 1 : 0);
  // The loop's own result gets out only after a successful run. A failed run that closed the
  // dialog with IDOK still returns 3, as a cancelled one does.
  return m_bProcessed ? result : 3;
}

bool CDlgTemplate::OnInitDialog() {
  zf::WaitCursor wait;
  zf::CDialog::OnInitDialog();
  m_destroyed = false;
  CMainFrame* frame = GetMainFrame();
  if (!GetDlgItem(kPreviewPlace)) {
    m_nPreviewTemplate = 0;
  } else if (frame) {
    frame->BeginPreventViewActivation();
    // Notes that the hold has to be ended: OnOkButton does so before a run, and DoModal ends one
    // that is left over.
    m_preventing = true;
  }
  if (frame) {
    frame->LockTools(this, m_nLockType);
    // Asking for the lock is not enough to own it. The flag is set only when this dialog turns out
    // to be the holder, and only then is UnlockTools called later.
    m_locked = frame->GetToolLock().Holder(0) == this;
    m_bSavedStretchWindow = frame->IsScreenStretchVisible() ? 1 : 0;
    // The view the command works in: the one remembered while activation is
    // held, else the active one.
    m_viewSeam = frame->GetToolTargetView();
    if (!m_viewSeam) m_viewSeam = frame->ActiveImageViewSeam();
    m_viewWidget = m_viewSeam ? m_viewSeam->ViewWidget() : nullptr;
    m_pView = m_viewSeam ? m_viewSeam->ZylarView() : nullptr;
    // Kept for OnDestroy, which puts the view's tool mode back, as it does with the stretch
    // window's visibility.
    m_nSavedToolMode = m_viewSeam ? m_viewSeam->GetToolMode() : 0;
    frame->RegisterToolDialog(this);
    frame->SetProcessingDialogOpen(true);
    m_registered = true;
  }
  if (HasPreview()) {
    m_preview.Reset(true);
    m_preview.m_pDocument = m_pDocument;
    // The callback and both check states are in place before Create. OnOkButton writes the two
    // states back under the same setting names after a successful run.
    m_preview.m_pfnHostCallback = [this](ImageHandle image) { return PreviewCallback(image); };
    m_preview.m_bAutoRegion = ReadSettingInt("CheckAuto", 0, 1, 1);
    m_preview.m_bAutoFullScreen = ReadSettingInt("CheckAutoFSP", 0, 1, 0);
    m_preview.Create(m_nPreviewTemplate, this);
  }
  m_pProgramEdit = nullptr;
  m_bQuietErrors = 0;
  if (m_bMakeUndo) {
    m_nUndoNameId = GetUndoNameId();
    if (m_nUndoNameId == 0) m_nUndoNameId = kLastOperationName;
  }
  LoadSettings();
  update();
  zylar::platform::MaskFloatingPointExceptions();
  if (AcceptImage(DocumentImage())) {
    if (GetDlgItem(kOkButton)) GotoDlgCtrl(kOkButton);
    if (QWidget* main = zf::GetMainWindow()) main->activateWindow();
    // Set only after LoadSettings and once the image is accepted: until then the edit handlers and
    // OnViewEvent ignore what reaches them, so filling the controls does not count as typing.
    m_bInitialised = 1;
    return GetDlgItem(kOkButton) == nullptr;
  }
  zf::MessageBoxText(GetErrorText(), zf::MB_ICONWARNING, 0);
  if (m_bMakeUndo && m_pDocument) m_pDocument->ImageChanged(9, 4, 0, false);
  EndDialog(zf::IDCANCEL);
  return false;
}

void CDlgTemplate::OnDestroy() {
  if (m_destroyed || !m_registered) return;
  // Set before any clean-up, so that a call arriving while the steps below run returns at once.
  // The tool lock goes last, after the dialog is unregistered and hidden.
  m_destroyed = true;
  CMainFrame* frame = GetMainFrame();
  if (m_viewSeam && m_viewWidget) m_viewSeam->SetToolMode(m_nSavedToolMode);
  RefreshHeaderWindow(m_pDocument);
  UnlockViews();
  if (frame) {
    frame->ShowScreenStretchWindow(m_bSavedStretchWindow != 0);
    frame->UpdateToolbarButtons();
    frame->UnregisterToolDialog(this);
    frame->SetProcessingDialogOpen(false);
  }
  m_registered = false;
  m_preview.Destroy();
  hide();
  if (m_locked) {
    m_locked = false;
    if (frame) frame->UnlockTools(this);
  }
}

// Reached from both DoModal and the destructor; the flags cleared on the first pass make the
// second one do nothing.
void CDlgTemplate::ReleaseEverything() {
  OnDestroy();
  // A lock taken without a registration (no way out may keep it).
  if (m_locked) {
    m_locked = false;
    if (CMainFrame* frame = GetMainFrame()) frame->UnlockTools(this);
  }
}

// ---------------------------------------------------------------------------
// OK and Enter

void CDlgTemplate::OnOK() {
  // Enter never closes a processing dialog; without a preview it does nothing.
  if (HasPreview() && m_preview.IsCreated()) m_preview.OnEnterKey();
}

void CDlgTemplate::changeEvent(QEvent* event) {
  zf::CDialog::changeEvent(event);
  // Qt sends ActivationChange for gaining and for losing activation, so isActiveWindow supplies
  // the direction.
  if (event->type() == QEvent::ActivationChange && m_preview.IsCreated()) m_preview.OnDialogActivate(isActiveWindow());
}

void CDlgTemplate::OnOkButton() {
  // A preview may have left errors quiet; after OK the user has to see the message and not just
  // hear a beep.
  m_bQuietErrors = 0;
  if (!UpdateData(true)) return;
  if (!ValidateInput(false)) return;
  CMainFrame* frame = GetMainFrame();
  bool ok = false;
  if (HasPreview() && m_preview.IsCreated() && m_preview.KeepFullScreenResult(m_bMakeUndo != 0)) {
    // The full-screen result stays; the command does not run again.
    ok = true;
    if (m_preventing) {
      m_preventing = false;
      if (frame) frame->EndPreventViewActivation();
    }
  } else {
    // The copy has to exist before any pixel changes, because RestoreAfterFailure swaps it back
    // when the run fails.
    if (m_bMakeUndo && m_pDocument) m_pDocument->SaveUndo();
    zf::WaitCursor wait;
    zylar::platform::MaskFloatingPointExceptions();
    if (HasPreview() && m_preventing) {
      m_preventing = false;
      if (frame) frame->EndPreventViewActivation();
    }
    ok = RunProcess(DocumentImage(), false, false);
  }
  m_bProcessed = ok ? 1 : 0;
  if (ok) {
    // Only parameters that worked are stored, so a failed run leaves the saved settings as they
    // were.
    SaveSettings();
    if (HasPreview()) {
      WriteSettingInt("CheckAuto", m_preview.m_bAutoRegion);
      WriteSettingInt("CheckAutoFSP", m_preview.m_bAutoFullScreen);
    }
    bool history = false;
    if (m_bMakeUndo) {
      // With undo, history id -1 passes 2 and adds no id here; id 57 passes 3 and the block below
      // adds 57; id 0 passes 3, adds nothing and leaves the header window alone. Without undo, -1
      // adds the undo name's id if it is positive.
      if (m_pDocument) m_pDocument->ImageChanged(m_nChangeType, m_nHistoryId == -1 ? 2 : 3, m_nUndoNameId, false);
      history = m_nHistoryId == -1;
    } else if (m_nHistoryId == -1 && GetUndoNameId() > 0 && m_pDocument) {
      m_pDocument->AddHistoryId(GetUndoNameId());
      history = true;
    }
    if (m_nHistoryId != -1 && m_nHistoryId != 0 && m_pDocument) {
      m_pDocument->AddHistoryId(m_nHistoryId);
      history = true;
    }
    if (history) RefreshHeaderWindow(m_pDocument);
  } else {
    zf::MessageBoxText(GetErrorText(), zf::MB_ICONWARNING, 0);
    if (m_bMakeUndo) RestoreAfterFailure();
  }
  // A failed run closes the dialog too unless m_bKeepOpenOnFailure is set, in which case the user
  // can correct the values and press OK again.
  if (ok || !m_bKeepOpenOnFailure) {
    EndDialog(zf::IDOK);
    m_nPreviewTemplate = 0;
  }
}

void CDlgTemplate::RestoreAfterFailure() {
  if (!m_pDocument) return;
  // The undo copy is the image as it was before OK: a run that failed after
  // changing pixels (a conversion whose later step failed) gets it back
  // before the copies are discarded, so that nothing is lost.
  int size[2] = {0, 0};
  int colour = 0;
  ImageHandle image = m_pDocument->image;
  const ImageSlot* copy = image ? IPR_FindShadowSlot(image, 0) : nullptr;
  if (copy && copy->key && IPR_SwapUndo(image, 0, size, &colour) == IPR_OK) {
    // Compared before the document's fields are overwritten: a document at 800 by 600 that gets
    // 1600 by 1200 back counts as changed, and ImageChanged is told so.
    const bool sizeChanged = size[0] != m_pDocument->width || size[1] != m_pDocument->height;
    m_pDocument->width = size[0];
    m_pDocument->height = size[1];
    m_pDocument->colour = colour;
    // Re-rendered from the restored pixels (the display lives in the image's
    // record), the stretch and the modified flag as they were.
    m_pDocument->ImageChanged(5, 4, 0, sizeChanged);
    return;
  }
  // Reached when there is no usable undo copy or the swap fails; size and colour then stay as they
  // are.
  m_pDocument->ImageChanged(9, 4, 0, false);
}

// ---------------------------------------------------------------------------
// Processing

bool CDlgTemplate::RunProcess(ImageHandle image, bool regionPreview, bool) { return Process(image, regionPreview); }

// The default reports failure, so a dialog that supplies no processing of its own ends OK with the
// error message.
bool CDlgTemplate::Process(ImageHandle, bool) { return false; }

bool CDlgTemplate::AcceptImage(ImageHandle) { return true; }

bool CDlgTemplate::PreviewCallback(ImageHandle image) {
  bool exchanged;
  {
    // Previews can run while a number is half typed, so the exchange must not raise a box. The
    // scope ends right after it, which lets boxes through again before validation.
    MessageBoxesOff off;
    exchanged = UpdateData(true);
  }
  if (!exchanged) return false;
  bool region = false;
  // A null image skips the region test and validation but still reaches RunProcess, with false and
  // true as its flags.
  if (image) {
    region = IsRegionImage(image);
    m_bQuietErrors = 1;
    if (!ValidateInput(true)) return false;
  }
  zylar::platform::MaskFloatingPointExceptions();
  // The two flags are opposites here: true and false for the region image, false and true for
  // another. OnOkButton passes false for both, which sets the final run apart.
  if (!RunProcess(image, region, !region)) {
    WarningBeep();
    return false;
  }
  return true;
}

// The null test comes first, so that a missing image does not match a region image that is missing
// too.
bool CDlgTemplate::IsRegionImage(ImageHandle image) const { return image && image == m_preview.GetRegionImage(); }

// ---------------------------------------------------------------------------
// Events

void CDlgTemplate::OnViewEvent(ViewToolEvent event) {
  if (!m_bInitialised) return;
  ImageHandle image = event.document ? event.document->image : nullptr;
  switch (event.type) {
    case ViewToolEvent::kClick: OnImageClick(image, event.x, event.y, event.radius); break;
    case ViewToolEvent::kButtonUp: OnImageButtonUp(image, event.x, event.y); break;
    case ViewToolEvent::kDrag: OnImageDrag(image, event.x, event.y); break;
    case ViewToolEvent::kViewSwitch: OnActiveViewChanged(event.document, event.view); break;
    case ViewToolEvent::kShapeMoved: OnShapeDragEnd(event); break;
    default: break;
  }
}

void CDlgTemplate::OnImageClick(ImageHandle, int, int, int) {}
void CDlgTemplate::OnImageDrag(ImageHandle, int, int) {}
void CDlgTemplate::OnImageButtonUp(ImageHandle, int, int) {}
void CDlgTemplate::OnActiveViewChanged(CZylarDoc*, CZylarView*) {}
void CDlgTemplate::OnShapeDragEnd(const ViewToolEvent&) {}
void CDlgTemplate::OnViewKey(bool, int, int, int) {}
void CDlgTemplate::OnTick() {}
void CDlgTemplate::OnDialogIdle() {}
void CDlgTemplate::OnScreenStretchChanged(CZylarDoc*) {}

// ---------------------------------------------------------------------------
// Edits, checks and spins

bool CDlgTemplate::OnEditChangedFloat(float current, QLineEdit* edit) {
  if (!m_bInitialised) return false;
  // The mark swallows one notification, the one caused by the program's own setText. A change in a
  // different edit drops the mark below and is treated as typing.
  if (edit == m_pProgramEdit) {
    m_pProgramEdit = nullptr;
    return false;
  }
  m_pProgramEdit = nullptr;
  if (LeadingFloat(edit) == current) return false;
  OnParameterTyped();
  return true;
}

bool CDlgTemplate::OnEditChangedInt(int current, QLineEdit* edit) {
  if (!m_bInitialised) return false;
  if (edit == m_pProgramEdit) {
    m_pProgramEdit = nullptr;
    return false;
  }
  m_pProgramEdit = nullptr;
  // Clamped to match how the int readers see the text: "3000000000" becomes 2147483647 and is no
  // change if that value is already stored.
  if (std::clamp<long long>(LeadingInt(edit), INT32_MIN, INT32_MAX) == current) return false;
  OnParameterTyped();
  return true;
}

void CDlgTemplate::OnParameterTyped() {
  if (HasPreview() && m_preview.IsCreated()) m_preview.PreviewInvalidate();
}

void CDlgTemplate::OnParameterStepped() {
  // A step asks for a later recompute, where typing only invalidates the preview.
  if (HasPreview() && m_preview.IsCreated()) m_preview.PreviewRecomputeLater(false);
}

void CDlgTemplate::ShowError(const std::string& text) {
  if (m_bQuietErrors) WarningBeep();
  else zf::MessageBoxText(text, zf::MB_ICONWARNING, 0);
}

namespace {

// The quiet form of a range check: a beep instead of the message.
template <typename T>
bool QuietRangeCheck(T value, T lower, T upper) {
  // Bounds in reverse order mean no limit: 1 to 0 accepts every value, while 0 to 10 beeps at 11.
  // NaN fails both comparisons and so is refused by ordered bounds.
  if (lower > upper || (value >= lower && value <= upper)) return true;
  WarningBeep();
  return false;
}

}  // namespace

bool CDlgTemplate::CheckIntRange(int value, QLineEdit* edit, int lower, int upper) {
  if (m_bQuietErrors) return QuietRangeCheck(value, lower, upper);
  return zf::CDlgUtilities::CheckIntRange(value, edit, lower, upper);
}

bool CDlgTemplate::CheckFloatRange(float value, QLineEdit* edit, float lower, float upper) {
  if (m_bQuietErrors) return QuietRangeCheck(value, lower, upper);
  return zf::CDlgUtilities::CheckFloatRange(value, edit, lower, upper);
}

void CDlgTemplate::SetupIntSpin(zf::CUpDown* spin, int lower, int upper, int position) {
  AddIntSpinBuddy(spin, lower, upper, position, false);
}

bool CDlgTemplate::SpinBuddyStep(zf::CUpDown* spin, const zf::NmUpDown& notification) {
  QLineEdit* buddy = spin ? spin->GetBuddy() : nullptr;
  if (!buddy) return true;
  const QString before = buddy->text();
  const zf::SpinBuddyEntry* entry = FindEntry(spin);
  // A spin without an entry, or with FLT_MAX as its step, is an integer field and takes the other
  // branch.
  if (entry && entry->step != FLT_MAX) {
    // A float field: the framework's stepping with its bounds and beeps.
    m_pProgramEdit = buddy;
    zf::CDlgUtilities::SpinBuddyStep(spin, notification);
  } else {
    std::int32_t lower = 0, upper = 0;
    spin->GetRange32(&lower, &upper);
    const long long position = LeadingInt(buddy);
    // A typed value outside the range is left alone, not pulled in: with 1 to 10 and "25" in the
    // edit, a step down also just beeps.
    if (position < lower || position > upper) {
      WarningBeep();
      return true;
    }
    // Added in 64 bits, so a step at the edge of the 32-bit range cannot wrap; with 1 to 10, a
    // step up from 10 gives 11 and is refused.
    const long long next = position + notification.iDelta;
    if (next < lower || next > upper) {
      WarningBeep();
      return true;
    }
    // Marked before setText, since Qt sends the change signal from inside that call.
    m_pProgramEdit = buddy;
    buddy->setText(QString::number(next));
  }
  // An unchanged text sends no change notification to swallow.
  if (buddy->text() == before && m_pProgramEdit == buddy) m_pProgramEdit = nullptr;
  OnParameterStepped();
  return true;
}

void CDlgTemplate::SpinFloatEdit(int editId, float step, float lower, float upper, const zf::NmUpDown& notification) {
  auto* edit = Item<QLineEdit>(editId);
  if (!edit) return;
  const QString before = edit->text();
  // Same mark as in SpinBuddyStep, withdrawn below if the text stays the same. This method does
  // not itself ask the preview to recompute.
  m_pProgramEdit = edit;
  int result = 0;
  zf::SpinDlgItemFloat(this, editId, zf::GetDlgItemFloat(this, editId, zf::kFloatUnset), step, lower, upper,
                       notification, &result);
  if (edit->text() == before) m_pProgramEdit = nullptr;
}

std::string CDlgTemplate::FormatFloat(float value) { return zf::CDlgUtilities::FormatFloat(value, 2); }

void CDlgTemplate::FitComboDropWidth(int comboId) {
  auto* combo = Item<QComboBox>(comboId);
  if (!combo) return;
  const QFontMetrics metrics(combo->font());
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
  const int edge = combo->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, combo);
  // Room for the widest item plus three frame widths: 120 and a frame of 2 give 126. A combo 100
  // wide gets a list of at least 126, one 150 wide is left as it is.
  const int width = widest + 3 * edge;
  if (combo->width() < width) combo->view()->setMinimumWidth(width);
}

// ---------------------------------------------------------------------------
// Views

void CDlgTemplate::SetViewToolMode(int mode) {
  if (m_viewSeam && m_viewWidget) m_viewSeam->SetToolMode(mode);
}

void CDlgTemplate::LockViews() {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  // Shape editing ends before the views are locked.
  if (m_viewSeam && m_viewWidget) m_viewSeam->EndShapeEdit();
  frame->SetViewsDialogLock(true);
  frame->UpdateToolbarButtons();
}

// OnDestroy calls this whether or not LockViews was used, so a dialog that locks the views need
// not unlock them itself.
void CDlgTemplate::UnlockViews() {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  frame->SetViewsDialogLock(false);
  frame->UpdateToolbarButtons();
}
