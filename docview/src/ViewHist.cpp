/*
 * Runs the Screen Stretch window, where the black and white levels of an image are set by preset,
 * typed number, spin button, histogram marker or a drag in the gradient square. There is at most
 * one current window, g_window, and it follows one document. Levels, mode and histogram picture
 * belong to the document, so static methods can work on it with no window at all. Changes go
 * through ApplyStretch, which calls the engine and lets ContinueStep refresh the controls and the
 * image; steps of a square drag call the engine directly.
 */
#include "docview/ViewHist.h"

#include <QComboBox>
#include <QLabel>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "app/Seams.h"
#include "docview/DocViewIds.h"
#include "docview/Documents.h"
#include "docview/ImageQueries.h"
#include "docview/ZylarDoc.h"
#include "engine/Histogram.h"
#include "framework/DialogItems.h"
#include "framework/Services.h"
#include "framework/UpDown.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "shell/ErrorReport.h"
#include "shell/Settings.h"

namespace zf = zylar::fw;
using namespace zylar::docview;

namespace {

// Set by the constructor and cleared by the destructor. Static methods must expect null.
CDlgViewHist* g_window = nullptr;

// The percentiles of the Low, Medium and High presets (black, white).
constexpr float kLowPercent[3] = {37.0699005f, 43.2505989f, 43.2505989f};
constexpr float kHighPercent[3] = {99.9968033f, 97.7249985f, 84.1344986f};

constexpr float kLevelLimit = zf::kUnsetFloatLimit;

float ClampLevel(float v) {
  // Needs its own test: comparisons with NaN are false, so std::clamp would hand it straight back.
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, -kLevelLimit, kLevelLimit);
}

// Marker of the strip: a filled half triangle (half width 8, height 8) with
// its apex at (x, top); left draws the half left of the apex.
void DrawMarker(zf::Dc& dc, int x, int top, bool left, zf::COLORREF colour) {
  // Row n is n + 1 pixels wide, from the single apex pixel to 9 pixels in row 8, with the column x
  // included in both halves.
  for (int row = 0; row <= 8; ++row) {
    const int from = left ? x - row : x;
    const int to = left ? x : x + row;
    for (int c = from; c <= to; ++c) dc.SetPixel(c, top + row, colour);
  }
}

zf::CRect DialogUnits(const QWidget* dialog, int x, int y, int cx, int cy) {
  zf::CRect r(x, y, x + cx, y + cy);
  zf::MapDialogRect(dialog, &r);
  return r;
}

void Place(QWidget* w, const zf::CRect& r) { w->setGeometry(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

CDlgViewHist* CDlgViewHist::Instance() { return g_window; }

CDlgViewHist::CDlgViewHist(CMainFrame* frame, QWidget* parent)
    : zf::CDialog(kDialogId, parent), zf::CDlgUtilities(kDialogId), m_frame(frame), m_surface(this) {
  setWindowTitle(QStringLiteral("Screen Stretch"));
  setWindowFlag(Qt::Tool, true);
  // Without tracking, moves arrive only while a button is down, and mouseMoveEvent also uses plain
  // hovering to refresh the controls.
  setMouseTracking(true);
  g_window = this;
  const zf::CRect client = DialogUnits(this, 0, 0, 186, 91);
  setFixedSize(client.Width(), client.Height());
  m_surface.Resize(size());
  auto* place = AddStatic(kPicturePlace,
                          "This control is not painted.  Top-left corner used for bitmap position.  Entire control "
                          "used for help.  Pos/Size: 9, 5, 118, 55");
  Place(place, DialogUnits(this, 9, 5, 118, 55));
  // Stays hidden for good; OnInitDialog reads its position to place the histogram.
  place->hide();
  Place(AddEdit(kMinimum), DialogUnits(this, 5, 73, 52, 13));
  Place(AddUpDown(kMinimumSpin, kMinimum), DialogUnits(this, 57, 73, 10, 13));
  Place(AddEdit(kMaximum), DialogUnits(this, 70, 73, 52, 13));
  Place(AddUpDown(kMaximumSpin, kMaximum), DialogUnits(this, 122, 73, 10, 13));
  Place(AddButton(kUpdate, "Update"), DialogUnits(this, 143, 73, 38, 14));
  Place(AddComboBox(kPresets), DialogUnits(this, 138, 47, 44, 14));
  auto* square = AddStatic(kQuickSquare, "");
  Place(square, DialogUnits(this, 138, 5, 42, 31));
  // Lets presses on the square fall through to the dialog, whose mousePressEvent starts the drag.
  square->setAttribute(Qt::WA_TransparentForMouseEvents);
  place->setAttribute(Qt::WA_TransparentForMouseEvents);
  OnClicked(kUpdate, [this] { ApplyTypedLevels(); });
  OnControl(kPresets, zf::CBN_SELCHANGE, [this] { OnPresetChosen(); });
  OnControl(kMinimum, zf::EN_CHANGE, [this] { OnLevelTyped(kMinimum); });
  OnControl(kMaximum, zf::EN_CHANGE, [this] { OnLevelTyped(kMaximum); });
  OnDeltaPos(kMinimumSpin, [this](zf::NmUpDown& n) { return SpinLevel(kMinimum, n); });
  OnDeltaPos(kMaximumSpin, [this](zf::NmUpDown& n) { return SpinLevel(kMaximum, n); });
}

CDlgViewHist::~CDlgViewHist() {
  // The test keeps an older window from unregistering a newer one that has taken its place.
  if (g_window == this) g_window = nullptr;
}

bool CDlgViewHist::OnInitDialog() {
  ResetContent(kPresets);
  // Entries are added in mode order, because SetPreset and OnPresetChosen use the list index as
  // the mode number.
  for (int p = 0; p <= kManual; ++p) AddString(kPresets, IPR_ScreenStretchName(p));
  const zf::CRect place = zf::GetDlgItemPosClient(this, kPicturePlace);
  zf::CSize size{kPictureWidth, kPictureHeight};
  zf::ScaleDialogSize(&size, this, kPictureWidth, kPictureHeight);
  m_pictureRect = zf::CRect(place.left, place.top, place.left + size.cx, place.top + size.cy);
  // Sized for markers at both ends. A black marker at bin 0 reaches 8 pixels left of the picture;
  // a white one at the last position starts on the right edge and covers right to right + 8, hence
  // the exclusive bound of + 9.
  m_stripRect = zf::CRect(m_pictureRect.left - 8, m_pictureRect.bottom, m_pictureRect.right + 9,
                          m_pictureRect.bottom + 11);
  m_squareRect = zf::GetDlgItemPosClient(this, kQuickSquare);
  SetCurSel(kPresets, 0);
  BuildGradient();
  for (int i = 0; i < 3; ++i) {
    // Both percentiles of a preset are stored in the engine's arrays before
    // IPR_UpdateStretchFactors is called for it.
    StretchLowPercent[i] = kLowPercent[i];
    StretchHighPercent[i] = kHighPercent[i];
    IPR_UpdateStretchFactors(i);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The central step

void CDlgViewHist::ApplyStretch(int operation, CZylarDoc* document) {
  // Works for any document, with or without a window. The engine updates the document's state
  // first; the window follows only if it shows that same document.
  CDlgViewHist* w = g_window;
  // Typed levels that were not applied are about to be dropped, and the beep tells the user. This
  // happens before the document is checked, so the Update button is reset even if nothing else can
  // be done.
  if (w && w->m_edited && (operation <= 2 || operation == kShowOnly)) zylar::platform::AlertBeep(-2);
  if (w && w->m_edited) {
    w->m_edited = false;
    w->UpdateControls();
  }
  if (!document || !document->image || !IPR_FindImageSlot(document->image)) return;
  ScreenStretchState& st = document->stretch;
  // kShowOnly skips the engine and just brings the window up to date with the state the document
  // already has.
  if (operation != kShowOnly) {
    const ImageStatus code = IPR_ScreenStretch(document->image, operation, &st);
    if (code != IPR_OK) {
      ReportDocumentError(code, location::kScreenStretch, document->GetImageName());
      return;
    }
    // Five digits is also what ShowLevels writes, so state and text agree and OnLevelTyped sees no
    // difference. 1234.567 becomes 1234.6.
    st.low = zf::RoundSignificant(st.low, 5);
    st.high = zf::RoundSignificant(st.high, 5);
  }
  if (!st.valid) {
    WarningBeep();
    return;
  }
  // Operation 0 ends here, with only the document's state changed.
  if (operation == 0 || !w || document != w->m_document) return;
  // A hidden window is normally left alone; operation 3 goes on because ContinueStep also notifies
  // the tool dialog and renders the image.
  if (!w->isVisible() && operation != 3) return;
  w->ContinueStep(operation, document);
}

void CDlgViewHist::ContinueStep(int operation, CZylarDoc* document) {
  SetPreset(document->stretch.mode);
  ShowLevels();
  NotifyToolDialog();
  if (isVisible()) update();
  // Operations 1, 5, 6 and kShowOnly do not render the image here; a caller that wants it redrawn
  // does so itself, as the drag handlers do.
  if (operation != 1 && operation != 5 && operation != 6 && operation != kShowOnly) Rerender(1);
  if (isVisible()) repaint();
}

// The counterpart of EnsureStretchState: this one acts only on a valid state, the other only on a
// missing one.
void CDlgViewHist::RestretchDocument(CZylarDoc* document) {
  if (document && document->stretch.valid) ApplyStretch(kStretchOpRefresh, document);
}

void CDlgViewHist::EnsureStretchState(CZylarDoc* document) {
  if (document && !document->stretch.valid) ApplyStretch(kStretchOpInit, document);
}

// The stretch state is set up even when no window is visible. The picture is built for whichever
// document is passed, but a redraw is needed only for the one on show.
void CDlgViewHist::RefreshHistogram(CZylarDoc* document) {
  EnsureStretchState(document);
  CDlgViewHist* w = g_window;
  if (!w || !w->isVisible() || !document) return;
  w->BuildHistogramPicture(document);
  if (document == w->m_document) w->update();
}

void CDlgViewHist::FreeAllHistogramBitmaps() {
  for (CZylarDoc* doc : OpenImageDocuments()) doc->FreeHistogramBitmap();
}

// The flag is stored before ImageChanged so that the document's handling can read it. Drags pass 0
// for each step, and the release passes 1.
void CDlgViewHist::Rerender(int full) {
  if (!m_document) return;
  m_document->fullRender = full;
  m_document->ImageChanged(5, 0, 0, false);
}

void CDlgViewHist::NotifyToolDialog() {
  CMainFrame* frame = m_frame ? m_frame : GetMainFrame();
  if (frame && frame->RegisteredToolDialog()) frame->RegisteredToolDialog()->OnScreenStretchChanged(m_document);
}

// ---------------------------------------------------------------------------
// Following a document, showing and hiding

void CDlgViewHist::ShowScreenStretch(bool show) {
  int width = 0, height = 0, caption = 0, maxX = 0, maxY = 0;
  zf::GetScreenSizeLimits(&width, &height, &caption, &maxX, &maxY);
  int x = GetSettingInt(zylar::app::row::kStretchX);
  int y = GetSettingInt(zylar::app::row::kStretchY);
  // INT_MAX stands for a position that was never stored; the window then opens just past the
  // middle of the screen.
  if (x == INT_MAX) x = width / 2 + caption;
  if (y == INT_MAX) y = height / 2 + caption;
  // The inner max keeps the upper bound from falling below 0, since std::clamp requires ordered
  // bounds.
  x = std::clamp(x, 0, std::max(0, maxX));
  y = std::clamp(y, 0, std::max(0, maxY));
  zf::SetWindowPlacementPos(this, x, y, show ? INT_MAX : 0);
  setVisible(show);
}

void CDlgViewHist::showEvent(QShowEvent* event) {
  zf::CDialog::showEvent(event);
  // Pictures are freed on hiding and SetDocument loads nothing while hidden, so the current
  // document is caught up here.
  if (m_document) ShowDocument(false);
  UpdateControls();
}

void CDlgViewHist::hideEvent(QHideEvent* event) {
  zf::CDialog::hideEvent(event);
  // A hidden window that kept the mouse grab would swallow the input of the other windows.
  EndDrag();
  FreeAllHistogramBitmaps();
}

// The document is not owned. While the window is hidden only the pointer is stored, and showEvent
// does the rest.
void CDlgViewHist::SetDocument(CZylarDoc* document, bool keepPicture) {
  const bool changed = document != m_document;
  m_document = document;
  if (changed && document && isVisible()) ShowDocument(keepPicture);
  if (isVisible()) UpdateControls();
}

void CDlgViewHist::ShowDocument(bool keepPicture) {
  CZylarDoc* doc = m_document;
  if (!doc) return;
  if (!keepPicture) {
    // A picture still held by the document is reused; the engine computes a histogram only when it
    // is missing or the stretch is not valid.
    if (!doc->histogramPicture.isNull() && doc->stretch.valid)
      update();
    else
      RefreshHistogram(doc);
  }
  ApplyStretch(kShowOnly, doc);
}

bool CDlgViewHist::HasActiveStretch() const {
  // The order matters: m_document may point to a document that has been closed, so it is looked up
  // among the open ones before it is dereferenced.
  return m_document && IsDocumentOpen(m_document) && m_document->stretch.valid;
}

void CDlgViewHist::BuildHistogramPicture(CZylarDoc* document) {
  zf::WaitCursor wait;
  unsigned char* bytes = nullptr;
  int count = 0;
  const ImageStatus code = IPR_GetHistogram(document->image, &bytes, &count);
  if (code != IPR_OK) {
    ReportImageError(code, location::kHistogram, document->image);
    return;
  }
  // The picture has one bar per bin of 176; another count is a fault of the
  // engine's set-up and gives no picture rather than bars read past the end.
  if (count != kPictureWidth || !bytes) {
    WarningBeep();
    return;
  }
  std::uint8_t* dib = nullptr;
  int size = 0;
  const int night = m_frame ? m_frame->GetNightVisionMode() : 0;
  if (!zf::BuildHistogramBitmap(reinterpret_cast<const std::int8_t*>(bytes), kPictureWidth, kPictureHeight, night,
                                &dib, &size))
    return;
  // Dropped only now that new pixels exist, so the failures above leave the previous picture in
  // place.
  document->FreeHistogramBitmap();
  QImage picture(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
  if (picture.isNull()) {
    ReportImageError(-897, location::kHistogramPicture, document->image);
  } else {
    const int stride = zf::DibRowStride(kPictureWidth);
    for (int row = 0; row < kPictureHeight; ++row) {
      // The bitmap is stored bottom row first with blue, green, red bytes. Row 0 of the picture
      // therefore comes from the last stored row, and the channels are read as 2, 1, 0.
      const std::uint8_t* src = dib + static_cast<std::size_t>(kPictureHeight - 1 - row) * stride;
      auto* dst = reinterpret_cast<QRgb*>(picture.scanLine(row));
      for (int c = 0; c < kPictureWidth; ++c) dst[c] = qRgb(src[3 * c + 2], src[3 * c + 1], src[3 * c]);
    }
    document->histogramPicture = picture;
  }
  void* raw = dib;
  zf::SafeFree(&raw);
}

// ---------------------------------------------------------------------------
// Controls

void CDlgViewHist::SetPreset(int preset) {
  // Records the mode and enables the edits but does not call the engine; callers follow up with a
  // stretch. An index outside the list, such as -1 for no selection, is ignored.
  if (preset < 0 || preset > kManual) return;
  if (m_document) m_document->stretch.mode = preset;
  SetCurSel(kPresets, preset);
  EnableDlgItem(kMinimum, true);
  EnableDlgItem(kMaximum, true);
}

void CDlgViewHist::ShowLevels() {
  if (!m_document) return;
  // Writing to an edit raises the same change notice as typing. OnLevelTyped returns while this
  // counter is above zero; a counter, unlike a flag, survives nested use.
  ++m_settingText;
  zf::SetDlgItemFloat(this, kMinimum, m_document->stretch.low, 5);
  zf::SetDlgItemFloat(this, kMaximum, m_document->stretch.high, 5);
  --m_settingText;
}

// Update is enabled only while a typed level waits to be applied. Without an active stretch
// everything is emptied and disabled; the edits are enabled again by SetPreset, not here.
void CDlgViewHist::UpdateControls() {
  if (!isVisible()) return;
  if (HasActiveStretch()) {
    EnableDlgItem(kPresets, IPR_GetHistogramRange(m_document->image) == 0);
    EnableDlgItem(kUpdate, m_edited);
    return;
  }
  SetCurSel(kPresets, 0);
  EnableDlgItem(kPresets, false);
  EnableDlgItem(kUpdate, false);
  ++m_settingText;
  SetDlgItemText(kMinimum, "");
  SetDlgItemText(kMaximum, "");
  --m_settingText;
  EnableDlgItem(kMinimum, false);
  EnableDlgItem(kMaximum, false);
  update();
}

void CDlgViewHist::OnPresetChosen() {
  if (!HasActiveStretch()) return;
  CZylarDoc* doc = m_document;
  // Must come before SetPreset overwrites the mode. The hand-made levels are put aside when a
  // preset is chosen and come back when Manual is selected again.
  if (doc->stretch.mode == kManual) doc->savedManualStretch = doc->stretch;
  const int chosen = GetCurSel(kPresets);
  SetPreset(chosen);
  if (chosen == kManual && doc->savedManualStretch.valid) doc->stretch = doc->savedManualStretch;
  ApplyStretch(kStretchOpApply, doc);
}

void CDlgViewHist::OnLevelTyped(int editId) {
  if (m_settingText || !HasActiveStretch()) return;
  const float level = editId == kMinimum ? m_document->stretch.low : m_document->stretch.high;
  // Text that matches the current level is no edit, so retyping the same number does not switch to
  // manual mode.
  if (GetDlgItemText(editId) == zf::FloatText(level, 5)) return;
  SetPreset(kManual);
  m_edited = true;
  UpdateControls();
}

// Confirming the dialog applies typed levels and never closes the window.
void CDlgViewHist::OnOK() {
  if (m_edited)
    ApplyTypedLevels();
  else
    zylar::platform::AlertBeep(-2);
}

void CDlgViewHist::OnCancel() { zylar::platform::AlertBeep(-2); }

void CDlgViewHist::closeEvent(QCloseEvent* event) {
  // Once the main frame has closed, the program is ending and the window goes
  // with it; before that a close is the frame's hide command.
  if (!m_frame || !m_frame->isVisible()) {
    event->accept();
    return;
  }
  // The frame's command does the hiding. It is posted to run after this event has finished, and
  // the guarded pointer covers a frame destroyed in the meantime.
  event->ignore();
  QPointer<CMainFrame> frame = m_frame;
  QTimer::singleShot(0, frame, [frame] {
    if (frame) frame->ExecuteCommand(zylar::app::cmd::kScreenStretchWindow);
  });
}

void CDlgViewHist::ApplyTypedLevels() {
  if (!HasActiveStretch() || m_document->stretch.mode != kManual) return;
  const float low = zf::GetDlgItemFloat(this, kMinimum, zf::kFloatUnset);
  const float high = zf::GetDlgItemFloat(this, kMaximum, zf::kFloatUnset);
  const bool lowOk = std::fabs(low) <= kLevelLimit;  // false for NaN too
  const bool highOk = std::fabs(high) <= kLevelLimit;
  // If just one level is bad, the focus moves to that edit. The state is written only when both
  // are good, so half a pair is never stored.
  if (lowOk != highOk) zf::SetFocusSelectAll(this, lowOk ? kMaximum : kMinimum);
  if (!lowOk || !highOk) {
    zylar::platform::AlertBeep(-2);
    return;
  }
  m_document->stretch.low = low;
  m_document->stretch.high = high;
  ApplyStretch(kStretchOpSetLevels, m_document);
}

bool CDlgViewHist::SpinLevel(int editId, const zf::NmUpDown& step) {
  if (!HasActiveStretch()) return true;
  // A reference into the document, so the assignment below changes the stretch itself.
  float& level = editId == kMinimum ? m_document->stretch.low : m_document->stretch.high;
  int result = 0;
  ++m_settingText;
  zf::SpinDlgItemFloat(this, editId, level, GetLevelSpinStep(m_document->image), -kLevelLimit, kLevelLimit, step,
                       &result);
  --m_settingText;
  // The edit is read back after the spin, and the level takes the value as displayed. Without a
  // change the engine is not called.
  const float next = zf::GetDlgItemFloat(this, editId, level);
  if (next != level && std::fabs(next) <= kLevelLimit) {
    level = next;
    SetPreset(kManual);
    ApplyStretch(kStretchOpSetLevels, m_document);
  }
  // A spin step takes effect at once, so nothing is left for the Update button.
  m_edited = false;
  UpdateControls();
  return true;
}

// ---------------------------------------------------------------------------
// Mouse

int CDlgViewHist::MarkerColumn(int position) const {
  // Scales a bin position to a window column. In a picture 352 pixels wide, position 88 of 176
  // lies 176 pixels from the left; position 176 gives the right edge. DragMarker does the reverse.
  return m_pictureRect.left +
         static_cast<int>(static_cast<double>(m_pictureRect.Width()) * position / kPictureWidth + 0.5);
}

void CDlgViewHist::EndDrag() {
  // Callable at any time, also without a drag. Only kind 1, the square, changed the cursor.
  if (!m_dragging) return;
  m_dragging = 0;
  releaseMouse();
  if (m_dragKind == 1) unsetCursor();
}

void CDlgViewHist::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return zf::CDialog::mousePressEvent(event);
  // Ends a drag whose release never arrived before a new one starts.
  EndDrag();
  if (!HasActiveStretch()) return;
  const int x = event->position().toPoint().x(), y = event->position().toPoint().y();
  // Wider than the picture by the size of a marker, so that one standing at either end or below
  // the picture can be caught.
  const zf::CRect reach(m_pictureRect.left - 8, m_pictureRect.top, m_pictureRect.right + 8, m_pictureRect.bottom + 8);
  m_moved = 0;
  // Cleared so that DragMarker does not take a press at the previous column for a repeat and
  // ignore it.
  m_lastX = INT_MAX;
  m_grabOffset = INT_MAX;
  if (reach.PtInRect({x, y})) {
    m_dragKind = 0;
    m_grabbed = 0;
    SetPreset(kManual);
    DragMarker(x, true, false, event->modifiers());
  } else if (m_squareRect.PtInRect({x, y})) {
    m_dragKind = 1;
    setCursor(Qt::SizeAllCursor);
    SetPreset(kManual);
    ApplyQuickStretch(x, y, true, false);
  } else {
    return;
  }
  m_dragging = 1;
  grabMouse();
}

void CDlgViewHist::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
    UpdateControls();
    return;
  }
  if (!HasActiveStretch()) return;
  const QPoint p = event->position().toPoint();
  // Tells a drag from a click; the release does its own step only when no move came.
  m_moved = 1;
  if (m_dragKind == 1)
    ApplyQuickStretch(p.x(), p.y(), false, false);
  else
    DragMarker(p.x(), false, false, event->modifiers());
  Rerender(0);
}

void CDlgViewHist::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_dragging) return zf::CDialog::mouseReleaseEvent(event);
  const int kind = m_dragKind;
  EndDrag();
  if (!HasActiveStretch()) return;
  const QPoint p = event->position().toPoint();
  // A click on the strip brings the chosen marker to the pointer, and a click in the square
  // finishes the quick stretch.
  if (!m_moved) {
    if (kind == 1)
      ApplyQuickStretch(p.x(), p.y(), false, true);
    else
      DragMarker(p.x(), false, true, event->modifiers());
  }
  Rerender(1);
}

void CDlgViewHist::DragMarker(int x, bool begin, bool end, Qt::KeyboardModifiers keys) {
  ScreenStretchState& st = m_document->stretch;
  const int p = static_cast<int>(static_cast<double>(x - m_pictureRect.left) * kPictureWidth /
                                     std::max(1, m_pictureRect.Width()) + 0.5);
  if (!end && x == m_lastX) return;
  m_lastX = x;
  if (begin) {
    // The nearer marker is taken, black on a tie. When both share a bin, a press to their left
    // takes black and any other takes white, so they can be pulled apart.
    if (st.lowBin != st.highBin)
      m_grabbedBlack = std::abs(p - st.lowBin) <= std::abs(p - st.highBin) ? 1 : 0;
    else
      m_grabbedBlack = p < st.lowBin ? 1 : 0;
    // Keeping the distance stops the marker from jumping to the pointer. Beyond 8 bins nothing is
    // grabbed and moves are ignored, though a plain click still moves the marker.
    m_grabOffset = p - (m_grabbedBlack ? st.lowBin : st.highBin);
    m_grabbed = m_grabOffset >= -8 && m_grabOffset <= 8;
    return;
  }
  if (!m_grabbed && !end) return;
  const int offset = end ? 0 : m_grabOffset;
  int& mine = m_grabbedBlack ? st.lowBin : st.highBin;
  int& other = m_grabbedBlack ? st.highBin : st.lowBin;
  const int oldLow = st.lowBin, oldHigh = st.highBin;
  const int wanted = p - offset;
  const int delta = wanted - mine;
  mine = std::clamp(wanted, 0, kPictureWidth);
  // Shift moves both markers the same way, Control in opposite ways. With bins 50 and 100,
  // dragging black to 60 puts white at 110 with Shift and at 90 with Control.
  if (keys & Qt::ShiftModifier)
    other = std::clamp(other + delta, 0, kPictureWidth);
  else if (keys & Qt::ControlModifier)
    other = std::clamp(other - delta, 0, kPictureWidth);
  // Both targets are saved first, because the engine receives the whole state in the first call
  // and may change the high bin; it is put back before the second.
  const int newLow = st.lowBin, newHigh = st.highBin;
  if (newLow != oldLow) ApplyStretch(kStretchOpLowFromBin, m_document);
  st.highBin = newHigh;
  if (newHigh != oldHigh) ApplyStretch(kStretchOpHighFromBin, m_document);
}

// Entry for a drag that does not start in this window's square; it selects manual mode, which
// mousePressEvent does for its own drags.
void CDlgViewHist::QuickStretch(int x, int y, bool begin, bool end) {
  if (begin) SetPreset(kManual);
  ApplyQuickStretch(x, y, begin, end);
}

void CDlgViewHist::ApplyQuickStretch(int x, int y, bool begin, bool end) {
  if (!m_document || !m_document->image) return;
  ScreenStretchState& st = m_document->stretch;
  if (begin) {
    m_lastX = x;
    m_lastY = y;
    m_startLow = st.low;
    m_startHigh = st.high;
    return;
  }
  if (m_startLow == FLT_MAX || m_startHigh == FLT_MAX || m_lastX == INT_MAX) return;
  // Moves are skipped while a paint is pending. The last position stays as it was, so the next
  // step covers the whole distance.
  if (!end && m_paintPending) return;
  const int dx = x - m_lastX, dy = y - m_lastY;
  m_lastX = x;
  m_lastY = y;
  // Half a percent of the starting range per pixel, fixed for the whole drag. From 1000 to 3000 a
  // pixel is worth 10: 3 pixels down give 1030 and 3030, then 5 to the right lower the white level
  // to 2980.
  const double step = (static_cast<double>(m_startHigh) - m_startLow) * 0.005;
  // Every step stays within the float levels: a wide range and a long drag
  // would otherwise run past them.
  if (dy != 0) {
    st.low = ClampLevel(static_cast<float>(st.low + dy * step));
    st.high = ClampLevel(static_cast<float>(st.high + dy * step));
  }
  if (dx != 0) {
    const float high = ClampLevel(static_cast<float>(st.high - dx * step));
    // A step that would bring white down to black or below is dropped, which keeps the range
    // positive.
    if (high > st.low) st.high = high;
  }
  st.low = zf::RoundSignificant(st.low, 5);
  st.high = zf::RoundSignificant(st.high, 5);
  const ImageStatus code = IPR_ScreenStretch(m_document->image, kStretchOpSetMode, &st);
  if (code != IPR_OK) {
    ReportDocumentError(code, location::kScreenStretch, m_document->GetImageName());
    return;
  }
  if (!end) {
    // Raised before the render is requested, so a handler that runs during it already sees the
    // pending paint.
    m_paintPending = true;
    Rerender(0);
  }
  if (isVisible()) {
    ShowLevels();
    update();
  }
  if (end) {
    m_edited = false;
    ApplyStretch(kStretchOpSetMode, m_document);
    Rerender(1);
    // Back to the unset values, so a step without a new begin returns early.
    m_lastX = m_lastY = INT_MAX;
    m_startLow = m_startHigh = FLT_MAX;
  } else {
    NotifyToolDialog();
  }
}

void CDlgViewHist::CopyStretch(CZylarDoc* document, CZylarDoc* source, bool noApply) {
  if (!document || !source || document == source) return;
  // A copy, not a reference, since the next call overwrites the state. The engine is called only
  // if one of the compared values differs.
  const ScreenStretchState before = document->stretch;
  document->CopyStretchState(source, false);
  const ScreenStretchState& after = document->stretch;
  const bool same = before.valid == after.valid && before.mode == after.mode && before.low == after.low &&
                    before.high == after.high && before.lowBin == after.lowBin && before.highBin == after.highBin;
  if (!noApply && !same) ApplyStretch(kStretchOpSetMode, document);
}

void CDlgViewHist::moveEvent(QMoveEvent* event) {
  zf::CDialog::moveEvent(event);
  // Placing the hidden window must not overwrite the position the user left it at.
  if (!isVisible()) return;
  const QPoint p = frameGeometry().topLeft();
  SetSettingInt(zylar::app::row::kStretchX, p.x());
  SetSettingInt(zylar::app::row::kStretchY, p.y());
}

void CDlgViewHist::changeEvent(QEvent* event) {
  zf::CDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) update();
}

// ---------------------------------------------------------------------------
// Painting

void CDlgViewHist::BuildGradient() {
  const int night = m_frame ? m_frame->GetNightVisionMode() : 0;
  // Rebuilt only when the night mode has changed, so PaintWindow can call this on each paint.
  if (night == m_gradientMode && !m_gradient.isNull()) return;
  m_gradientMode = night;
  m_gradient = QImage(32, 32, QImage::Format_Indexed8);
  QVector<QRgb> palette(32);
  for (int k = 0; k < 32; ++k) {
    const int v = 8 * k;
    switch (night) {
      case 1: palette[k] = qRgb(v, 0, 0); break;
      case 2: palette[k] = qRgb(0, 0, v); break;
      case 3: palette[k] = qRgb(k, k, k); break;
      default: palette[k] = qRgb(v, v, v); break;
    }
  }
  m_gradient.setColorTable(palette);
  // The shade follows the diagonal. Column 20 of row 10 gets index 15, value 120 in the default
  // mode; the largest index, 31, just fits the 32 colours.
  for (int l = 0; l < 32; ++l)
    for (int m = 0; m < 32; ++m) m_gradient.setPixel(m, l, static_cast<uint>((l + m) / 2));
}

void CDlgViewHist::PaintWindow(zf::Dc& dc) {
  const zf::COLORREF face = zf::RGB(palette().button().color().red(), palette().button().color().green(),
                            palette().button().color().blue());
  dc.FillSolidRect(zf::CRect(0, 0, width(), height()), face);
  if (!HasActiveStretch()) {
    dc.FillSolidRect(m_pictureRect, zf::RGB(0, 0, 0));
    dc.FillSolidRect(m_stripRect, face);
    return;
  }
  if (!m_document->histogramPicture.isNull())
    dc.StretchBlt(m_pictureRect, m_document->histogramPicture, zf::CRect(0, 0, kPictureWidth, kPictureHeight));
  else
    dc.FillSolidRect(m_pictureRect, zf::RGB(0, 0, 0));
  BuildGradient();
  const QImage gradient = m_gradient.convertToFormat(QImage::Format_RGB32);
  dc.StretchBlt(m_squareRect, gradient, zf::CRect(0, 0, 32, 32));
  dc.FillSolidRect(m_stripRect, face);
  const ScreenStretchState& st = m_document->stretch;
  // Bins outside the picture's range get no marker; the last position, one past the final bar, is
  // allowed.
  if (st.lowBin >= 0 && st.lowBin <= kPictureWidth)
    DrawMarker(dc, MarkerColumn(st.lowBin), m_pictureRect.bottom, true, zf::RGB(255, 0, 0));
  if (st.highBin >= 0 && st.highBin <= kPictureWidth)
    DrawMarker(dc, MarkerColumn(st.highBin), m_pictureRect.bottom, false, zf::RGB(0, 255, 0));
}

void CDlgViewHist::paintEvent(QPaintEvent* event) {
  // Drawing goes to an off-screen image, which must match the window before it is used. The inner
  // block ends the Dc before that image is copied to the screen.
  if (m_surface.Image().size() != size()) m_surface.Resize(size());
  {
    zf::Dc dc(m_surface.Image());
    PaintWindow(dc);
  }
  QPainter painter(this);
  m_surface.Paint(painter, event->rect());
}

void CDlgViewHist::InstallInMainFrame() {
  CMainFrame::SetScreenStretchFactory([](CMainFrame& frame) -> QWidget* {
    // The frame is the Qt parent and deletes the window with itself. If Create fails the window is
    // deleted here and the frame receives null.
    auto* window = new CDlgViewHist(&frame, &frame);
    if (!window->Create()) {
      delete window;
      return nullptr;
    }
    window->hide();
    return window;
  });
}
