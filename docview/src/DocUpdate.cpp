/*
 * Carries a change in a document's image through to what depends on it: stretch, histogram,
 * display bitmap, contrast, views, modified flag, FITS history and undo state. ImageChanged is the
 * hub: kind selects what is recomputed, undoMode what becomes of the undo copy. An edit first
 * saves a copy through SaveUndo or SaveUndoFrom, which marks the step pending; ImageChanged with
 * undoMode 2 or 3 then makes it available. UndoRedo swaps pixels in the engine and document fields
 * with undoSnapshot, and comes back through ImageChanged.
 */
#include <cfloat>
#include <string>

#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docview/Contrast.h"
#include "docview/DocViewIds.h"
#include "docview/DocumentSeams.h"
#include "docview/ViewHist.h"
#include "docview/ZylarDoc.h"
#include "engine/Display.h"
#include "engine/FitsHeader.h"
#include "framework/Services.h"
#include "framework/Strings.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;
using namespace zylar::docview;

namespace {

std::string Text(int id) { return std::string(zf::LoadText(id)); }

// Kinds 0..7 combine these bits; 10 is kind 0 after new geometry.
constexpr int kKeepStretch = 1;
// Skips more than the contrast: the views and the preview are not refreshed either.
constexpr int kNoMeasure = 2;
constexpr int kKeepModified = 4;

// The program's version as SWMODIFY carries it: "Zylar QX Parvo 2.00".
std::string SoftwareModifiedText() {
  std::string version = GetProgramVersionText();
  const std::string edition = "Edition Version ";
  const std::size_t at = version.find(edition);
  // The pattern ends in a space, so one space remains between the name and the number.
  if (at != std::string::npos) version.erase(at, edition.size());
  return version;
}

}  // namespace

// Compares only the last line of the stored text, so repeated edits by one program version write
// the keyword once.
void StampSoftwareModified(CFitsHeader* header) {
  if (!header) return;
  const std::string version = SoftwareModifiedText();
  if (const char* stored = header->GetString(kKwSwmodify)) {
    const std::string text = stored;
    const std::size_t lineBreak = text.rfind('\n');
    const std::string last = lineBreak == std::string::npos ? text : text.substr(lineBreak + 1);
    if (last == version) return;
  }
  if (!version.empty()) header->SetStringAt(kKwSwmodify, version.c_str());
}

// Decides whether a text can name an undo step. It needs one to four spaces inside and no space or
// hyphen at either end: "Dark Subtract" passes, "Flip" fails for lack of a space.
bool IsValidUndoText(const std::string& text) {
  if (text.empty()) return false;
  const char first = text.front();
  const char last = text.back();
  if (first == ' ' || first == '-' || last == ' ' || last == '-') return false;
  int spaces = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') continue;
    if (c == ' ') {
      ++spaces;
      continue;
    }
    // The degree sign, U+00B0: our texts are UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB0) {
      // Steps over the second byte, which would be refused if the loop met it alone.
      ++i;
      continue;
    }
    return false;
  }
  return spaces >= 1 && spaces <= 4;
}

// ---------------------------------------------------------------------------
// The update

void CZylarDoc::ImageChanged(int kind, int undoMode, int historyId, bool sizeChanged) {
  // Zoom and selection must fit the new size before UpdateAllViews makes the views redraw.
  if (sizeChanged) RefreshAllViews();
  // Kind 4, for example, restretches, renders, measures and updates the views but leaves the
  // modified flag alone. Kind 3 keeps the stretch, renders, skips measuring and view updates, and
  // sets the flag. Kind 8 only sets the flag, and other values go straight to the undo handling.
  if ((kind >= 0 && kind <= 7) || kind == 10) {
    const int bits = kind == 10 ? 0 : kind;
    // A document without an image (the preview's empty document, an adopted
    // null image) has nothing to stretch, render or measure.
    if (HasImage()) {
      if (bits & kKeepStretch) {
        CDlgViewHist::EnsureStretchState(this);
      } else {
        CDlgViewHist::RestretchDocument(this);
        CDlgViewHist::RefreshHistogram(this);
      }
      BuildDisplayBitmap();
    }
    if (!(bits & kNoMeasure)) {
      // A document without a view (a hidden one that a command opens and
      // releases) shows its contrast nowhere: it is measured when first asked
      // for. A shown document measures now.
      if (Views().empty()) {
        // The contrast field is stale until ContrastValue runs, so a reader has to go through that
        // method.
        m_contrastPending = true;
      } else {
        MeasureContrast();
      }
      UpdateAllViews(nullptr);
      if (preview) preview->RefreshFromDocument(this);
    }
    if (!(bits & kKeepModified)) SetModifiedFlag(true);
  } else if (kind == 8) {
    SetModifiedFlag(true);
  }
  // One text serves both as the HISTORY record and as the proposed undo name. Mode 3 makes undo
  // available without writing history.
  const std::string text = historyId != 0 ? Text(historyId) : std::string();
  if (undoMode == 2) AddHistory(text);
  UpdateUndoState(undoMode, text);
  // Comes last so that the header window is given a header that already holds the new record.
  if (undoMode == 2) ShowInHeaderWindow();
}

// Views that do not implement ZylarViewHooks are passed over.
void CZylarDoc::RefreshAllViews() {
  for (zf::CView* v : Views()) {
    if (auto* hooks = dynamic_cast<ZylarViewHooks*>(v)) {
      hooks->RefreshZoomKeepingFit();
      hooks->ValidateSelection();
    }
  }
}

// Clears the flag even when there is no plane to measure, so a document without pixels is not
// tried again on each request. FLT_MAX then stands for "no value". A colour image is measured on
// its red plane alone.
void CZylarDoc::MeasureContrast() const {
  m_contrastPending = false;
  const ImageSlot* slot = HasImage() ? IPR_FindImageSlot(image) : nullptr;
  const float* plane = slot ? (slot->colour != 0 ? slot->redPlane : slot->monoPlane) : nullptr;
  contrast = plane ? MeasureContrastRatio(plane, slot->width, slot->height) : FLT_MAX;
}

float CZylarDoc::ContrastValue() const {
  if (m_contrastPending) MeasureContrast();
  return contrast;
}

float CZylarDoc::CalcContrastRatio(float x, float y, float r) const {
  const ImageSlot* slot = HasImage() ? IPR_FindImageSlot(image) : nullptr;
  const float* plane = slot ? (slot->colour != 0 ? slot->redPlane : slot->monoPlane) : nullptr;
  // The qualification is needed: the member's own name hides the namespace function.
  return plane ? zylar::docview::CalcContrastRatio(plane, slot->width, slot->height, x, y, r) : FLT_MAX;
}

// Sets the display fields from the engine's rendering. On each path that yields no bitmap,
// displayBits is null and displayBytes is 0.
void CZylarDoc::BuildDisplayBitmap() {
  if (!HasImage()) {
    displayBits = nullptr;
    displayInfo = nullptr;
    displayBytes = 0;
    return;
  }
  const CMainFrame* frame = GetMainFrame();
  // Without a main frame there is no night vision setting to read, so grey is used.
  const int mode = frame ? frame->GetNightVisionMode() : kPaletteGrey;
  const ImageStatus code = IPR_RenderDisplay(image, mode, &displayBits, &displayBytes, &displayInfo, fullRender);
  if (code != IPR_OK) {
    // The engine may have freed the bitmap the fields still point into: no
    // view may draw from them.
    displayBits = nullptr;
    displayInfo = nullptr;
    displayBytes = 0;
    ReportImageError(code, location::kRender, image);
    return;
  }
  if (!displayBits || displayBytes == 0) {
    displayBits = nullptr;
    displayBytes = 0;
  }
}

void CZylarDoc::ShowInHeaderWindow() {
  CMainFrame* frame = GetMainFrame();
  if (auto* header = frame ? dynamic_cast<FitsHeaderSeam*>(frame->FitsHeaderWindow()) : nullptr)
    header->SetDocument(this);
}

// ---------------------------------------------------------------------------
// History

void CZylarDoc::AddHistory(const std::string& text) {
  ImageSlot* slot = HasImage() ? IPR_FindImageSlot(image) : nullptr;
  if (!slot || !slot->header) return;
  StampSoftwareModified(slot->header);
  slot->header->SetStringAt(kKwHistory, text.c_str());
}

void CZylarDoc::AddHistoryId(int stringId) {
  // An id without a text leaves the header untouched, the version stamp included.
  if (stringId == 0 || !zf::HasText(stringId)) return;
  AddHistory(Text(stringId));
}

// ---------------------------------------------------------------------------
// Undo and redo

void CZylarDoc::TakeUndoSnapshot() {
  // Records the document's fields only; the pixels are copied separately by IPR_SaveUndo.
  undoSnapshot.valid = 1;
  undoSnapshot.width = width;
  undoSnapshot.height = height;
  undoSnapshot.modified = IsModified() ? 1 : 0;
  undoSnapshot.colour = colour;
  undoSnapshot.fromFile = fromFile;
  undoSnapshot.currentPoint = currentPoint;
  undoSnapshot.zoom = zoom;
  undoSnapshot.calibrated = calibrated;
}

// Exchanges rather than restores, so the same call serves undo and redo. If the flag was clear
// before an edit, undo clears it and stores 1, and redo sets it again.
void CZylarDoc::SwapWithSnapshot() {
  if (!undoSnapshot.valid) return;
  std::swap(width, undoSnapshot.width);
  std::swap(height, undoSnapshot.height);
  const int modified = IsModified() ? 1 : 0;
  SetModifiedFlag(undoSnapshot.modified != 0);
  undoSnapshot.modified = modified;
  std::swap(colour, undoSnapshot.colour);
  std::swap(fromFile, undoSnapshot.fromFile);
  std::swap(currentPoint, undoSnapshot.currentPoint);
  std::swap(zoom, undoSnapshot.zoom);
  std::swap(calibrated, undoSnapshot.calibrated);
}

void CZylarDoc::SaveUndo() { TakeUndoCopy(nullptr); }

void CZylarDoc::SaveUndoFrom(ImageHandle source) {
  // An undoable step that is pending with Undo available keeps its copy.
  if (undoPending && undoState == 1) return;
  TakeUndoCopy(source);
}

// Ends with undoState 0 and undoPending 1: the step has begun, and neither undo nor redo is
// offered until UpdateUndoState settles it.
void CZylarDoc::TakeUndoCopy(ImageHandle source) {
  undoPending = 0;
  TakeUndoSnapshot();
  if (HasImage()) {
    ImageStatus code;
    {
      // The inner block ends the wait cursor before an error is reported.
      zf::WaitCursor wait;
      code = IPR_SaveUndo(image, source, 0);
    }
    if (code != IPR_OK) {
      ReportError(code, location::kUndoCopy);
      DiscardUndo();
    }
  }
  undoState = 0;
  undoPending = 1;
}

// Frees both engine copies, trying the second even if the first fails, and reports at most one
// error, that of copy 0 taking precedence. undoText and undoPending are left to the caller.
void CZylarDoc::DiscardUndo() {
  if (HasImage()) {
    zf::WaitCursor wait;
    const ImageStatus second = IPR_DiscardUndo(image, 1);
    const ImageStatus first = IPR_DiscardUndo(image, 0);
    if (first != IPR_OK) ReportError(first, location::kUndoFree);
    else if (second != IPR_OK) ReportError(second, location::kUndoFree);
  }
  undoState = 0;
}

void CZylarDoc::UndoRedo(int which) {
  // The values of which match undoState: 1 is undo, 2 is redo. Kind 4 keeps the modified flag that
  // SwapWithSnapshot has just put back; kind 0 would set it again.
  if (undoState == which && undoPending == 0) SwapUndo(4);
  else DiscardUndo();
  ShowInHeaderWindow();
}

void CZylarDoc::SwapUndo(int kind) {
  if (undoState == 0 || !HasImage()) {
    DiscardUndo();
    return;
  }
  int size[2] = {0, 0};
  int swappedColour = 0;
  ImageStatus code;
  {
    zf::WaitCursor wait;
    code = IPR_SwapUndo(image, 0, size, &swappedColour);
  }
  if (code != IPR_OK) {
    ReportError(code, location::kUndoSwap);
    DiscardUndo();
    return;
  }
  // The engine's figures go into the snapshot first, so that the swap installs them in the
  // document. If a 1000 by 800 document gets 500 by 400 back, it takes that size, the snapshot
  // keeps the old one, and sizeChanged is true.
  undoSnapshot.width = size[0];
  undoSnapshot.height = size[1];
  undoSnapshot.colour = swappedColour;
  const bool sizeChanged = width != undoSnapshot.width || height != undoSnapshot.height;
  SwapWithSnapshot();
  undoState = undoState == 1 ? 2 : 1;
  // undoMode 0 leaves the undoState just flipped as it is and adds no history.
  ImageChanged(kind, 0, 0, sizeChanged);
}

// Acts only on null: it removes the line shapes tagged 1 to 4 from the first view that has shapes,
// then stops.
void CZylarDoc::SetOverlayLines(const void* lines) {
  if (lines) return;
  for (zf::CView* v : Views()) {
    auto* hooks = dynamic_cast<ZylarViewHooks*>(v);
    if (!hooks || hooks->ShapeCount() < 1) continue;
    for (int tag = 1; tag <= 4; ++tag) hooks->RemoveLineShape(tag);
    return;
  }
}

void CZylarDoc::UpdateUndoState(int undoMode, const std::string& text) {
  if (undoMode == 2 || undoMode == 3) {
    const CMainFrame* frame = GetMainFrame();
    if (frame && frame->guiderCameraImage && HasImage()) {
      // The guider's frame, or the frame this step's undo copy came from.
      const ImageSlot* copy = IPR_FindShadowSlot(image, 0);
      // Copy 1 is consulted only when copy 0 is absent or has no key.
      if (!copy || !copy->key) copy = IPR_FindShadowSlot(image, 1);
      const ImageHandle recorded = copy ? copy->key : nullptr;
      if (frame->guiderCameraImage == image || (recorded && frame->guiderCameraImage == recorded))
        SetOverlayLines(nullptr);
    }
  }
  switch (undoMode) {
    case 1:
    case 4:
      undoText.clear();
      DiscardUndo();
      undoState = 0;
      undoPending = 0;
      break;
    case 2:
    case 3:
      // A text that fails the check leaves the earlier name in place. If there is none,
      // UpdateUndoMenu discards the step.
      if (IsValidUndoText(text)) undoText = text;
      undoState = 1;
      undoPending = 0;
      break;
    default: break;
  }
}

// More than a query: it can free the undo copies. While a tool is locked it returns before that,
// leaving copies and menu text alone.
void CZylarDoc::UpdateUndoMenu(zf::CmdUI& ui, int which) {
  if (IsToolLocked()) {
    ui.Enable(false);
    return;
  }
  const std::string label = Text(which == 1 ? text::kUndoLabel : text::kRedoLabel);
  const std::string key = Text(which == 1 ? text::kUndoKey : text::kRedoKey);
  if (undoState == which && !undoText.empty()) {
    ui.Enable(true);
    ui.SetText(label + Text(text::kUndoSeparator) + undoText + key);
    return;
  }
  // A step without a name cannot be offered: its copies go.
  if (undoState == which) DiscardUndo();
  ui.Enable(false);
  ui.SetText(label + key);
}
