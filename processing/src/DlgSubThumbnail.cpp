/*
 * Runs a small preview pane inside a processing dialog: it draws a zoomed section of a document
 * and has the host callback process either a copy of that section (region preview) or the whole
 * image (full-screen preview). Buttons, timers and the Preview calls lead to RecomputeByAuto and
 * SetFullScreen, which start or undo these two states. While a region is up, m_sourceRect refers
 * to the region copy and the real section waits in m_savedSourceRect, so code that moves the
 * section calls EndRegionPreview first. The pane also competes for the main frame's active-preview
 * role, which decides whose values reach the status bar and stretch window.
 */
#include "processing/DlgSubThumbnail.h"

#include <QCheckBox>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docview/Documents.h"
#include "docview/ImageBlit.h"
#include "docview/ViewCursors.h"
#include "docview/ViewHist.h"
#include "docview/ZylarDoc.h"
#include "docview/ZylarView.h"
#include "framework/DialogItems.h"
#include "processing/DialogLayout.h"
#include "framework/Services.h"
#include "framework/Timers.h"
#include "framework/WindowUtils.h"

namespace zf = zylar::fw;
using zylar::processing::Place;
using zylar::processing::Units;

namespace {

// Cuts toward zero, so 2.7 gives 2 and -2.7 gives -2. Drags in opposite directions therefore move
// the section by equal amounts.
int Trunc(double v) { return static_cast<int>(std::trunc(v)); }

void WarningBeep() { zf::MessageBeep(zf::MB_ICONWARNING); }

// The six screen-stretch words of a record, from one to another.
void CopyStretchWords(ImageSlot* to, const ImageSlot* from) {
  // Callers pass slot lookups straight in, so a missing record on either side makes this a no-op.
  if (!to || !from) return;
  to->displayLow = from->displayLow;
  to->displayHigh = from->displayHigh;
  to->renderedLow = from->renderedLow;
  to->renderedHigh = from->renderedHigh;
  to->stretchMode = from->stretchMode;
  to->levelsFixed = from->levelsFixed;
}

// Moves the undo copies (slots 0 and 1) of one image to another: the target's
// own copy is discarded, the moved record is keyed by the target's handle and
// the source's entry is emptied.
void MoveUndoCopies(ImageHandle from, ImageHandle to) {
  for (int which = 0; which < 2; ++which) {
    ImageSlot* a = IPR_FindShadowSlot(from, which);
    ImageSlot* b = IPR_FindShadowSlot(to, which);
    // A source slot without a key holds no undo copy; skipping it leaves the target's own copy in
    // place.
    if (!a || !b || !a->key) continue;
    // Has to come before the assignment, which overwrites the target's record and with it the only
    // reference to its old planes.
    IPR_DiscardShadow(to, which);
    *b = *a;
    b->key = to;
    // After the assignment both records refer to the same planes. Emptying the source leaves the
    // target as the single owner.
    IPR_InitSlot(a);
  }
}

// Closes through the document's own template and falls back to the application's when the document
// has none. Null is accepted, so callers need no check.
void CloseDocument(CZylarDoc* doc) {
  if (!doc) return;
  if (zf::CDocTemplate* t = doc->GetDocTemplate()) t->CloseDocument(doc);
  else if (CZylarApp* app = GetApp(); app && app->GetDocTemplate()) app->GetDocTemplate()->CloseDocument(doc);
}

// Goes through the stretch window when one exists and straight from document to document
// otherwise. Null or identical documents leave everything as it is.
void CopyDocumentStretch(CZylarDoc* target, CZylarDoc* source) {
  if (!target || !source || target == source) return;
  if (CDlgViewHist* w = CDlgViewHist::Instance()) w->CopyStretch(target, source, false);
  else target->CopyStretchState(source, false);
}

}  // namespace

CDlgSubThumbnail::CDlgSubThumbnail() : zf::CDialog(kTemplate, nullptr), m_surface(this) {
  // Without tracking, Qt sends move events only while a button is held, and the marker could not
  // follow a free pointer.
  setMouseTracking(true);
  Reset(true);
}

CDlgSubThumbnail::~CDlgSubThumbnail() { Destroy(); }

// Only assigns fields and releases nothing. A held unprocessed image or an open stretch document
// must already be gone, which is the state Destroy leaves behind.
void CDlgSubThumbnail::Reset(bool fullScreenAllowed) {
  // Id of the parent's control whose bottom-right corner the pane is aligned to in OnInitDialog.
  m_nPlaceholderId = 1147;
  m_nSize = 128;
  m_fZoom = 100.0f;
  m_bFullScreenAllowed = fullScreenAllowed;
  // Makes the first MoveMarker call fetch the aperture sizes from the main frame.
  m_bRefreshMarker = true;
  m_pDocument = m_pLastDocument = m_pTargetDocument = m_pShownDocument = m_pAttachedDocument = nullptr;
  m_pRegionDocument = m_pStretchDocument = nullptr;
  m_pTrackedView = nullptr;
  m_pParent = nullptr;
  m_pfnHostCallback = nullptr;
  m_hUnprocessedImage = nullptr;
  m_bHasTarget = m_bAutoRegion = m_bAutoFullScreen = m_bPreviewChecked = m_bFullScreenChecked = 0;
  m_bPanning = m_bPanMoved = m_bStretchSaved = m_bPending = m_bReady = 0;
  m_bMarkerFrozen = m_bHasPicture = m_bAttachedToTarget = m_bQuickStretch = m_bFullScreenActive = false;
  m_nUnprocessedColour = 0;
  m_sourceRect = m_destRect = m_savedSourceRect = m_pictureArea = zf::CRect();
  m_centre = m_scrollOffset = m_savedScrollOffset = zf::CPoint{0, 0};
  m_marker.Reset();
  m_marker.SetType(GLYPH_APERTURE);
  m_marker.m_visible = false;
  m_marker.m_holder = this;
  m_destroyed = false;
}

// ---------------------------------------------------------------------------
// Creation

bool CDlgSubThumbnail::Create(int templateId, zf::CDialog* parent) {
  m_pParent = parent;
  m_nTemplate = templateId;
  setParent(parent);
  // Qt::Widget drops the dialog's window flags, so the pane is embedded in its parent and not
  // shown as a separate window.
  setWindowFlags(Qt::Widget);
  BuildControls(templateId);
  // Rearms Destroy, which returns early once it has run, so a pane created again is also torn down
  // again.
  m_destroyed = false;
  return zf::CDialog::Create();
}

void CDlgSubThumbnail::BuildControls(int templateId) {
  // The controls are built once. A second Create finds the picture and keeps the existing widgets,
  // which also avoids connecting each signal twice.
  if (GetDlgItem(kPicture)) return;
  setWindowTitle(QStringLiteral("Preview Image"));
  const zf::CRect client = Units(this, 0, 0, 105, 135);
  setFixedSize(client.Width(), client.Height());
  m_surface.Resize(size());
  QWidget* picture = AddPicture(kPicture);
  Place(picture, Units(this, 4, 4, 97, 90));
  // Lets mouse events fall through to the dialog, so the handlers below receive positions in
  // dialog coordinates, the same ones m_pictureArea and m_destRect use.
  picture->setAttribute(Qt::WA_TransparentForMouseEvents);
  picture->lower();
  m_hScroll = new QScrollBar(Qt::Horizontal, this);
  m_vScroll = new QScrollBar(Qt::Vertical, this);
  AddControl(kHScroll, m_hScroll, zf::ControlKind::Other);
  AddControl(kVScroll, m_vScroll, zf::ControlKind::Other);
  // actionTriggered comes from user actions and not from setValue, so the values UpdateGeometry
  // writes do not arrive here. When it fires, sliderPosition already includes the move but value
  // does not yet.
  connect(m_hScroll, &QScrollBar::actionTriggered, this, [this](int a) { OnScrollBar(true, a, m_hScroll->sliderPosition()); });
  connect(m_vScroll, &QScrollBar::actionTriggered, this, [this](int a) { OnScrollBar(false, a, m_vScroll->sliderPosition()); });
  // The template without zoom leaves out both buttons, so the code that fetches them by id has to
  // cope with null.
  if (templateId != kTemplateNoZoom) {
    Place(AddButton(kZoomIn, "+"), Units(this, 4, 98, 16, 12));
    Place(AddButton(kZoomOut, "-"), Units(this, 22, 98, 16, 12));
    OnClicked(kZoomIn, [this] { OnZoomButton(true); });
    OnClicked(kZoomOut, [this] { OnZoomButton(false); });
  }
  // Upper row the region preview, lower row the full-screen preview.
  Place(AddCheckBox(kAutoRegion, "Auto"), Units(this, 4, 112, 34, 10));
  Place(AddCheckBox(kPreviewBox, "Preview"), Units(this, 40, 112, 62, 10));
  Place(AddCheckBox(kAutoFullScreen, "Auto"), Units(this, 4, 124, 34, 10));
  Place(AddCheckBox(kFullScreenBox, "Full Screen"), Units(this, 40, 124, 62, 10));
  // A push button in a dialog is auto-default, so Enter could trigger a zoom. Item gives null for
  // the template without zoom buttons.
  for (int id : {kZoomIn, kZoomOut})
    if (auto* b = Item<QPushButton>(id)) b->setAutoDefault(false);
  OnClicked(kAutoRegion, [this] { OnAutoRegion(); });
  OnClicked(kAutoFullScreen, [this] { OnAutoFullScreen(); });
  OnClicked(kPreviewBox, [this] { OnPreviewBox(); });
  OnClicked(kFullScreenBox, [this] { OnFullScreenBox(); });
}

// Works out the picture size first, because the scroll bars, the control rows, the pane's own size
// and its position in the parent are all derived from it in that order.
bool CDlgSubThumbnail::OnInitDialog() {
  m_bHasPicture = GetDlgItem(kPicture) != nullptr;
  zf::CDialog::OnInitDialog();
  m_bFullScreenChecked = 0;
  m_bHasTarget = m_pTargetDocument ? 1 : 0;
  m_hHandCursor = LoadViewCursorThroughLoader(kCursorPan);
  // The picture area: the square plus the room of the scroll bars, in the
  // dialog font's scale.
  const zf::CSize bars = zf::GetScrollBarSize();
  // The allowance of 16 is offset by the real bar width: with a size of 128, bars of 16 give 128
  // and bars of 12 give 132.
  const int w = m_nSize + 16 - bars.cx, h = m_nSize + 16 - bars.cy;
  zf::CSize area{w, h};
  zf::ScaleDialogSize(&area, this, w, h);
  // If scaling changed nothing and the result still exceeds the square, the plain square is used.
  // With bars of 12, an unscaled 132 goes back to 128.
  if ((area.cx > m_nSize || area.cy > m_nSize) && area.cx == w && area.cy == h) area = {m_nSize, m_nSize};
  m_pictureSize = area;
  // Percentage by which the area is larger than the nominal square: 160 pixels for a size of 128
  // gives 125. SetZoom multiplies it into m_fScreenZoom.
  m_fDisplayScale = static_cast<float>(area.cx) / static_cast<float>(m_nSize) * 100.0f;
  if (QWidget* picture = GetDlgItem(kPicture)) {
    // The picture control grows to hold the area and the bars.
    const QRect pr = picture->geometry();
    picture->setGeometry(pr.left(), pr.top(), area.cx + bars.cx, area.cy + bars.cy);
    const QRect p = picture->geometry();
    // The area excludes the bars, which sit directly against its bottom and right edges. Painting
    // and hit tests rely on it holding image pixels only.
    m_pictureArea = zf::CRect(p.left(), p.top(), p.left() + area.cx, p.top() + area.cy);
    m_hScroll->setGeometry(m_pictureArea.left, m_pictureArea.bottom, area.cx, bars.cy);
    m_vScroll->setGeometry(m_pictureArea.right, m_pictureArea.top, bars.cx, area.cy);
    // Room for the controls below the grown picture.
    const int below = m_pictureArea.bottom + bars.cy + 4;
    const int rowHeight = Units(this, 0, 0, 10, 12).Height();
    for (int id : {kZoomIn, kZoomOut, kAutoRegion, kPreviewBox, kAutoFullScreen, kFullScreenBox})
      if (QWidget* c = GetDlgItem(id)) {
        // Row 0 holds the zoom buttons, row 1 the region switches and row 2 the full-screen
        // switches. Only the vertical position changes; x stays as BuildControls placed it.
        const int row = (id == kZoomIn || id == kZoomOut) ? 0 : (id == kAutoRegion || id == kPreviewBox) ? 1 : 2;
        c->move(c->x(), below + row * rowHeight);
      }
    int bottom = 0, right = 0;
    for (QWidget* c : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // QRect::bottom() is top + height - 1, so 1 is added to get the edge just past the control;
      // right() works the same way.
      bottom = std::max(bottom, c->geometry().bottom() + 1);
      right = std::max(right, c->geometry().right() + 1);
    }
    // The pane can only grow here: the maximum keeps the present size when the controls already
    // fit.
    setFixedSize(std::max(width(), right + 4), std::max(height(), bottom + 4));
    m_surface.Resize(size());
  }
  // Bottom-right on the placeholder's bottom-right.
  if (m_pParent)
    if (QWidget* place = m_pParent->GetDlgItem(m_nPlaceholderId)) {
      const QRect r = place->geometry();
      move(r.left() + r.width() - width(), r.top() + r.height() - height());
    }
  CheckDlgButton(kAutoRegion, m_bAutoRegion ? 1 : 0);
  CheckDlgButton(kAutoFullScreen, m_bAutoFullScreen ? 1 : 0);
  if (m_pDocument) {
    m_pLastDocument = m_pDocument;
    m_fZoom = m_pDocument->zoom;
    m_centre = m_pDocument->currentPoint;
    // With no shown document yet, SetZoom computes the zoom factors and the span but leaves
    // m_visibleSize at zero. The first-show timer fills in the rest through ShowDocumentRegion.
    m_pShownDocument = nullptr;
    SetZoom(m_fZoom);
  }
  // Scratch document that carries the stretch from one region preview to the next:
  // EndRegionPreview writes to it and StartRegionPreview reads it once m_bStretchSaved is set.
  m_pStretchDocument = CreateEmptyDocument();
  UpdateControls();
  // The first display waits for the timer, whose handler reads m_pDocument again and so picks up a
  // document set in the meantime.
  if (m_pDocument) StartTimer(kFirstShowTimer, kFirstShowMs);
  m_hMarkerCursor = LoadViewCursorThroughLoader(kCursorCross);
  ShowDlgItem(kFullScreenBox, m_bFullScreenAllowed);
  ShowDlgItem(kAutoFullScreen, m_bFullScreenAllowed);
  return true;
}

bool CDlgSubThumbnail::OnCommandNotify(int id, int code) {
  // OK and Cancel belong to the processing dialog.
  if ((id == zf::IDOK || id == zf::IDCANCEL) && m_pParent) {
    m_pParent->Notify(id, code);
    return true;
  }
  return zf::CDialog::OnCommandNotify(id, code);
}

// Undoes the previews before it drops the pointers they need. A second call does nothing, so an
// explicit Destroy followed by the destructor is fine.
void CDlgSubThumbnail::Destroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  // The timers go first, so that none fires and starts a new preview during the teardown.
  for (int id : {kFirstShowTimer, kRegionTimer, kFullScreenTimer}) zf::KillTimer(this, id);
  EndRegionPreview(false, false);
  if (m_pShownDocument) {
    // Stored in the document so that ShowDocument, which reads both fields, can resume at the same
    // place and zoom.
    m_pShownDocument->zoom = m_fZoom;
    m_pShownDocument->currentPoint = m_centre;
  }
  OnActivateThumbnail(false, false, false);
  // Detach also clears m_bAttachedToTarget, which keeps SwapFullScreen below from attaching the
  // pane to the shown document again.
  Detach();
  // A full-screen result that was not kept is replaced by the unprocessed pixels, and this has to
  // happen before FreeUnprocessedImage deletes them. After KeepFullScreenResult the flag is off
  // and the result stays.
  if (m_bFullScreenActive && m_hUnprocessedImage) {
    SwapFullScreen(false);
    if (m_pShownDocument) m_pShownDocument->ImageChanged(4, 0, 0, false);
  }
  FreeUnprocessedImage();
  m_bFullScreenActive = false;
  if (m_pShownDocument) m_pShownDocument->isPreviewScratch = 0;
  if (m_pStretchDocument) {
    CloseDocument(m_pStretchDocument);
    m_pStretchDocument = nullptr;
  }
  // Cleared late because the steps above still write to this document and restore its image.
  m_pShownDocument = nullptr;
  if (IsCreated()) DestroyWindow();
}

// ---------------------------------------------------------------------------
// Zoom, geometry, scrolling

void CDlgSubThumbnail::SetZoom(float zoom) {
  m_fZoom = zf::SnapZoomToTable(zoom);
  // Combines the image zoom with the display scale: a zoom of 50 on a pane scaled to 125 gives
  // 62.5. Pane positions convert with this factor, scroll offsets with m_fZoom.
  m_fScreenZoom = m_fZoom * m_fDisplayScale / 100.0f;
  // Number of image pixels that fit along one side: for a size of 128, a zoom of 50 gives 256 and
  // a zoom of 400 gives 32.
  m_nVisibleSpan = Trunc(m_nSize / (m_fZoom / 100.0));
  const CZylarDoc* d = m_pShownDocument;
  m_visibleSize = d ? zf::CSize{std::min(m_nVisibleSpan, d->width), std::min(m_nVisibleSpan, d->height)}
                    : zf::CSize{0, 0};
  if (CMainFrame* frame = GetMainFrame(); frame && m_pShownDocument && HasRole()) {
    frame->SetStatusImageInfo(RoleDocument(), m_fZoom);
    frame->UpdateStatusBar();
  }
}

// Sets only the left and top edges, and these may be negative: centre 10 with 128 visible pixels
// gives -54. UpdateGeometry, which has to follow, moves that to 0 and fills in right and bottom.
void CDlgSubThumbnail::PlaceAroundCentre() {
  const CZylarDoc* d = m_pShownDocument;
  if (!d) return;
  m_centre.x = std::clamp(m_centre.x, 0, std::max(0, d->width - 1));
  m_centre.y = std::clamp(m_centre.y, 0, std::max(0, d->height - 1));
  m_sourceRect.left = m_centre.x - m_visibleSize.cx / 2;
  m_sourceRect.top = m_centre.y - m_visibleSize.cy / 2;
}

// Turns the wanted left and top edges into a valid section and derives the scroll offset, the
// destination rectangle and the scroll bars from it. Callers set the two edges loosely and leave
// the limits to this method.
void CDlgSubThumbnail::UpdateGeometry() {
  // The document whose bitmap is drawn: the region copy during a region preview.
  const CZylarDoc* drawn = m_pRegionDocument ? m_pRegionDocument : m_pShownDocument;
  // An empty destination makes OnPicture false everywhere, so without a document the marker stays
  // hidden and only the background is painted.
  if (!drawn) {
    m_sourceRect = zf::CRect();
    m_scrollOffset = {0, 0};
    m_destRect = zf::CRect(m_pictureArea.left, m_pictureArea.top, m_pictureArea.left, m_pictureArea.top);
    return;
  }
  const int w = std::min(m_nVisibleSpan, drawn->width), h = std::min(m_nVisibleSpan, drawn->height);
  // Keeps the whole span inside the image: for a width of 1000 and a span of 128, a wanted left of
  // 950 becomes 872. An image narrower than the span starts at 0.
  const int left = std::clamp(m_sourceRect.left, 0, std::max(0, drawn->width - w));
  const int top = std::clamp(m_sourceRect.top, 0, std::max(0, drawn->height - h));
  m_sourceRect = zf::CRect(left, top, left + w, top + h);
  // The offset counts zoomed pixels: left 300 at a zoom of 200 gives 600.
  m_scrollOffset = {Trunc(left * m_fZoom / 100.0), Trunc(top * m_fZoom / 100.0)};
  m_destRect = zf::CRect(m_pictureArea.left, m_pictureArea.top, m_pictureArea.left + Trunc(w * m_fScreenZoom / 100.0),
                         m_pictureArea.top + Trunc(h * m_fScreenZoom / 100.0));
  const CZylarDoc* shown = m_pShownDocument ? m_pShownDocument : drawn;
  // During a region preview m_sourceRect starts at 0 in the copy, so the bars take their position
  // from the saved section of the shown document.
  const zf::CRect& bars = m_pRegionDocument ? m_savedSourceRect : m_sourceRect;
  // Tells OnScrollBar that the bars are being set from here. A counter, unlike a flag, stays
  // correct if calls nest.
  ++m_syncing;
  if (m_hScroll && m_vScroll) {
    m_hScroll->setRange(0, std::max(0, shown->width - m_nVisibleSpan));
    m_hScroll->setPageStep(m_nVisibleSpan);
    m_hScroll->setValue(bars.left);
    m_vScroll->setRange(0, std::max(0, shown->height - m_nVisibleSpan));
    m_vScroll->setPageStep(m_nVisibleSpan);
    m_vScroll->setValue(bars.top);
  }
  --m_syncing;
}

// Ends the region preview, moves one edge by the requested action and lets UpdateGeometry settle
// it. The section is then recomputed if Auto is on.
void CDlgSubThumbnail::OnScrollBar(bool horizontal, int action, int value) {
  if (m_syncing || !m_pShownDocument) return;
  // Needed first, as it restores m_sourceRect to the shown document's coordinates. It also resets
  // the bars, which is why the slider position was passed in by value.
  EndRegionPreview(false, true);
  const int size = horizontal ? m_pShownDocument->width : m_pShownDocument->height;
  int edge = horizontal ? m_sourceRect.left : m_sourceRect.top;
  edge = std::clamp(edge, 0, std::max(0, size - 1));
  switch (action) {
    // A line step is a sixteenth of the visible span and a page step half of it: 8 and 64 pixels
    // for a span of 128.
    case QAbstractSlider::SliderSingleStepAdd: edge += m_nVisibleSpan / 16; break;
    case QAbstractSlider::SliderSingleStepSub: edge -= m_nVisibleSpan / 16; break;
    case QAbstractSlider::SliderPageStepAdd: edge += m_nVisibleSpan / 2; break;
    case QAbstractSlider::SliderPageStepSub: edge -= m_nVisibleSpan / 2; break;
    case QAbstractSlider::SliderMove: edge = value; break;
    default: return;
  }
  edge = std::clamp(edge, 0, std::max(0, size - 1));
  (horizontal ? m_sourceRect.left : m_sourceRect.top) = edge;
  UpdateGeometry();
  // Taken after UpdateGeometry, so the centre belongs to the section that is really shown and a
  // later zoom starts from there.
  m_centre = {m_sourceRect.left + m_visibleSize.cx / 2, m_sourceRect.top + m_visibleSize.cy / 2};
  RecomputeByAuto(2);
  // The bar shows the position the geometry gave, not the one Qt moved it to.
  QMetaObject::invokeMethod(this, [this] { UpdateGeometry(); }, Qt::QueuedConnection);
}

void CDlgSubThumbnail::OnZoomButton(bool in) {
  if (!m_pShownDocument) return;
  EndRegionPreview(false, true);
  const float before = m_fZoom;
  const float next = zf::NextZoomStep(m_fZoom, in);
  // At the end of the zoom table the step stays the same, and the geometry and the costly
  // recomputation are skipped.
  if (next != before) {
    SetZoom(next);
    // The section is rebuilt from m_centre, which limits at the image edge do not alter. Zooming
    // out near an edge and back in returns to the same spot.
    PlaceAroundCentre();
    UpdateGeometry();
    RecomputeByAuto(2);
  }
  ShowStatus();
  UpdateControls();
}

// Switches the pane to a document. A centre takes precedence over a corner, and with neither the
// section starts at the top left; FLT_MAX as zoom stands for 100. A null document empties the
// pane.
void CDlgSubThumbnail::ShowDocumentRegion(CZylarDoc* document, const zf::CPoint* centre, const zf::CPoint* corner,
                                          float zoom, int mode) {
  // Must run while m_pShownDocument still is the old document, because the section it restores
  // belongs to that one.
  EndRegionPreview(false, false);
  releaseMouse();
  Attach(document);
  // Set before SetZoom, which takes the visible size from this document; PlaceAroundCentre then
  // halves that size.
  m_pShownDocument = document;
  SetZoom(zoom == FLT_MAX ? 100.0f : zoom);
  if (document && centre) {
    m_centre = *centre;
    PlaceAroundCentre();
  } else if (document && corner) {
    m_sourceRect.left = std::clamp(corner->x, 0, std::max(0, document->width - 1));
    m_sourceRect.top = std::clamp(corner->y, 0, std::max(0, document->height - 1));
  } else {
    m_sourceRect.left = m_sourceRect.top = 0;
  }
  UpdateGeometry();
  ShowStatus();
  if (m_bAutoFullScreen) SetFullScreen(true);
  RecomputeByAuto(mode);
  UpdateControls();
  // Until a first pass gets here, PreviewRecomputeNow returns without starting a timer.
  m_bReady = 1;
}

void CDlgSubThumbnail::ShowDocument(CZylarDoc* document) {
  EndRegionPreview(false, false);
  if (document) {
    m_fZoom = document->zoom;
    m_centre = document->currentPoint;
  }
  // A copy is passed because ShowDocumentRegion takes a pointer and writes to m_centre itself.
  const zf::CPoint centre = m_centre;
  ShowDocumentRegion(document, &centre, nullptr, m_fZoom, 1);
}

void CDlgSubThumbnail::UpdateControls() {
  if (!IsCreated()) return;
  const bool fsChecked = IsDlgButtonChecked(kFullScreenBox) == 1;
  // With Auto on, the box is available only while a recomputation is pending, when a click starts
  // it. Full-screen use blocks it altogether.
  EnableDlgItem(kPreviewBox, !(fsChecked || m_bAutoFullScreen || (m_bAutoRegion && !m_bPending)));
  EnableDlgItem(kFullScreenBox, !(m_bAutoFullScreen && m_bFullScreenActive));
  // The buttons stop at 400 and 25. Exact comparison works because SetZoom snaps the zoom to table
  // values.
  EnableDlgItem(kZoomIn, m_pShownDocument && m_fZoom != 400.0f);
  EnableDlgItem(kZoomOut, m_pShownDocument && m_fZoom != 25.0f);
}

// ---------------------------------------------------------------------------
// Painting

void CDlgSubThumbnail::DrawPicture(zf::Dc& dc) {
  QColor workspace = palette().color(QPalette::Dark);
  if (CMainFrame* frame = GetMainFrame(); frame && frame->MdiArea())
    workspace = frame->MdiArea()->background().color();
  dc.FillSolidRect(m_pictureArea, zf::ColorRefFromColor(workspace));
  const CZylarDoc* drawn = m_pRegionDocument ? m_pRegionDocument : m_pShownDocument;
  zf::DibView dib = DocumentDisplayBitmap(drawn);
  if (dib.Valid() && !m_sourceRect.IsRectEmpty() && !m_destRect.IsRectEmpty()) {
    // The zeroed 256 entries give an index beyond the bitmap's own palette a defined colour. The
    // copy assumes paletteSize is at most 256.
    std::array<std::uint32_t, 256> palette{};
    if (dib.bitCount == 8) {
      std::memcpy(palette.data(), dib.palette, static_cast<std::size_t>(dib.paletteSize) * sizeof(std::uint32_t));
      dib.palette = palette.data();
    }
    // The bitmap counts its rows from the bottom.
    const int rows = std::abs(dib.height);
    // For 1000 rows, a section 128 high starting at row 100 is read from 1000 - 128 - 100 = 772. A
    // negative height means the rows run from the top and the start is used unchanged.
    const int sy = dib.height > 0 ? rows - m_sourceRect.Height() - m_sourceRect.top : m_sourceRect.top;
    dc.StretchDIBits(m_destRect.left, m_destRect.top, m_destRect.Width(), m_destRect.Height(), m_sourceRect.left, sy,
                     m_sourceRect.Width(), m_sourceRect.Height(), dib);
    if (const auto* realised = ScreenPalette()) MapToPalette(m_surface.Image(), m_destRect, *realised);
  }
  // Drawn last, so it lies over the picture and its colour is not changed by the palette mapping.
  if (m_marker.m_visible) m_marker.Draw(&dc);
}

void CDlgSubThumbnail::paintEvent(QPaintEvent*) {
  if (m_surface.Image().size() != size()) m_surface.Resize(size());
  {
    // Everything is drawn off screen and then copied in one step. The inner scope ends the drawing
    // context before the painter reads the image.
    zf::Dc dc(m_surface.Image());
    dc.FillSolidRect(zf::CRect(0, 0, width(), height()), zf::ColorRefFromColor(palette().color(QPalette::Window)));
    DrawPicture(dc);
  }
  QPainter painter(this);
  painter.drawImage(0, 0, m_surface.Image());
}

void CDlgSubThumbnail::RepaintPicture() { update(m_pictureArea.ToQRect()); }

// The pane owns the returned context, and the caller gives it back through ReleaseDC, which
// destroys it and ignores pointers it does not know.
zf::Dc* CDlgSubThumbnail::GetDC() {
  if (m_surface.Image().size() != size()) m_surface.Resize(size());
  m_contexts.push_back(std::make_unique<zf::Dc>(m_surface));
  return m_contexts.back().get();
}

void CDlgSubThumbnail::ReleaseDC(zf::Dc* dc) {
  for (auto it = m_contexts.begin(); it != m_contexts.end(); ++it)
    if (it->get() == dc) {
      m_contexts.erase(it);
      return;
    }
}

void CDlgSubThumbnail::RefreshFromDocument(CZylarDoc* document) {
  const CZylarDoc* drawn = m_pRegionDocument ? m_pRegionDocument : m_pShownDocument;
  // During a region preview only the region copy counts, so changes to the shown document do not
  // cause a repaint.
  if (document && document == drawn) RepaintPicture();
}

// ---------------------------------------------------------------------------
// Status, marker, mouse

void CDlgSubThumbnail::ShowStatus() {
  CMainFrame* frame = GetMainFrame();
  // Without the role the status bar belongs to another preview or view and is left alone.
  if (!frame || !HasRole()) return;
  frame->SetStatusImageInfo(RoleDocument(), m_fZoom);
  frame->UpdateStatusBar();
}

bool CDlgSubThumbnail::OnPicture(int x, int y) const {
  // Right and bottom are exclusive, which keeps the computed image pixel within the section.
  return x >= m_destRect.left && x < m_destRect.right && y >= m_destRect.top && y < m_destRect.bottom;
}

// Places the aperture marker under the pointer and reports the pixel there. Off the picture the
// marker is hidden and the status values are left as they were.
void CDlgSubThumbnail::MoveMarker(int x, int y) {
  if (m_marker.m_visible) m_marker.Erase(nullptr);
  CMainFrame* frame = GetMainFrame();
  // The aperture sizes are read again only after the pane has taken the role, since
  // OnActivateThumbnail sets this flag.
  if (m_bRefreshMarker && frame) {
    m_marker.m_radius = frame->InnerRadius();
    m_marker.m_annulus = frame->RingWidth();
    m_marker.m_gap = frame->RingGap();
    m_bRefreshMarker = false;
  }
  if (!OnPicture(x, y) || m_fScreenZoom <= 0) {
    m_marker.m_visible = false;
    update();
    return;
  }
  // Converts a pane position to a pixel within the visible section: 31 pixels from the left edge
  // at a screen zoom of 200 gives 15.
  const zf::CPoint c{Trunc((x - m_destRect.left) / (m_fScreenZoom / 100.0)),
                     Trunc((y - m_destRect.top) / (m_fScreenZoom / 100.0))};
  m_marker.m_point = c;
  m_marker.m_visible = true;
  m_marker.m_xor = false;
  // Cyan, whichever view is tracked: the image views keep no marker colours
  // of their own (their pointer aperture is never drawn and has no colour
  // set), so there is none to take over.
  m_marker.m_colour = zf::RGB(0, 255, 255);
  update();
  const zf::CRect& part = m_pRegionDocument ? m_savedSourceRect : m_sourceRect;
  // Position in the shown document: section left 300 plus marker 15 gives 315. The region copy is
  // read with the plain marker position instead, because its origin is the section's corner.
  const zf::CPoint at{part.left + c.x, part.top + c.y};
  // FLT_MAX stays in place for values that GetPixelValue does not fill in.
  float value = FLT_MAX, rgb[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  if (m_pRegionDocument) m_pRegionDocument->GetPixelValue(c.x, c.y, &value, rgb);
  else if (CZylarDoc* role = RoleDocument()) role->GetPixelValue(at.x, at.y, &value, rgb);
  if (frame) {
    frame->SetStatusPixelInfo(at.x, at.y, value, rgb[0], rgb[1], rgb[2]);
    frame->UpdateStatusBar();
  }
}

// Shift and left starts a quick stretch, Ctrl and left or the right button arms a pan, and a plain
// left click thaws and places the marker. The order of the tests decides when modifiers are
// combined.
void CDlgSubThumbnail::mousePressEvent(QMouseEvent* event) {
  if (!m_bHasPicture || !m_pShownDocument) return;
  const int x = event->position().toPoint().x(), y = event->position().toPoint().y();
  const bool left = event->button() == Qt::LeftButton;
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (left && (mods & Qt::ShiftModifier) && OnPicture(x, y)) {
    m_bQuickStretch = true;
    if (CDlgViewHist* w = CDlgViewHist::Instance()) w->QuickStretch(x, y, true, false);
    return;
  }
  if ((left && (mods & Qt::ControlModifier)) || event->button() == Qt::RightButton) {
    if (m_bPanning) releaseMouse();
    m_bPanning = 0;
    if (m_pParent) m_pParent->activateWindow();
    if (OnPicture(x, y)) {
      m_bPanning = 1;
      m_bPanMoved = 0;
      m_panStart = {x, y};
      // The origin is taken in shown-document coordinates, since the first pan move ends a region
      // preview and returns to them.
      const zf::CRect& part = m_pRegionDocument ? m_savedSourceRect : m_sourceRect;
      m_panOrigin = {part.left, part.top};
    }
    return;
  }
  if (left) {
    m_bMarkerFrozen = false;
    MoveMarker(x, y);
  }
}

void CDlgSubThumbnail::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!m_bHasPicture || !m_pShownDocument) return;
  // The first press of a plain left double-click has already cleared the freeze, so the
  // double-click freezes a visible marker and the next single click frees it.
  m_bMarkerFrozen = m_marker.m_visible && !m_bMarkerFrozen;
  MoveMarker(event->position().toPoint().x(), event->position().toPoint().y());
}

void CDlgSubThumbnail::mouseMoveEvent(QMouseEvent* event) {
  if (!m_bHasPicture || !m_pShownDocument) return;
  const int x = event->position().toPoint().x(), y = event->position().toPoint().y();
  const bool leftDown = event->buttons() & Qt::LeftButton;
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (m_bQuickStretch && leftDown && (mods & Qt::ShiftModifier)) {
    if (OnPicture(x, y))
      if (CDlgViewHist* w = CDlgViewHist::Instance()) w->QuickStretch(x, y, false, false);
    return;
  }
  if (m_bPanning && leftDown && (mods & Qt::ControlModifier)) {
    // The region preview is ended on movement and not on the press, so a click without a drag
    // leaves it up. Grabbing the mouse keeps the drag going outside the pane.
    if (!m_bPanMoved) {
      EndRegionPreview(false, true);
      if (m_hHandCursor) setCursor(*m_hHandCursor);
      grabMouse();
    }
    const double scale = m_fScreenZoom / 100.0;
    const zf::CRect before = m_sourceRect;
    // Measured from the start of the drag and not from the last event, so rounding does not add
    // up. Dragging 50 pixels right at a screen zoom of 200 moves the section 25 pixels left.
    m_sourceRect.left = m_panOrigin.x - Trunc((x - m_panStart.x) / scale);
    m_sourceRect.top = m_panOrigin.y - Trunc((y - m_panStart.y) / scale);
    UpdateGeometry();
    // At an image edge UpdateGeometry gives back the same section, and nothing needs to be
    // redrawn.
    if (!(m_sourceRect == before)) {
      m_bPanMoved = 1;
      m_centre = {m_sourceRect.left + m_visibleSize.cx / 2, m_sourceRect.top + m_visibleSize.cy / 2};
      // Shows the plain section during the drag without calling the host; the processed region
      // follows on release.
      RecomputeRegion(false, 1, false);
    }
    return;
  }
  CMainFrame* frame = GetMainFrame();
  const auto* tracked = m_pTrackedView;
  const bool tracking = tracked && tracked->IsPointerTracking();
  // A frozen marker still follows while the left button is down. Otherwise it moves only if some
  // preview is registered with the frame and the tracked view has pointer tracking on.
  if ((!m_bMarkerFrozen || leftDown) && frame && (frame->activePreview || frame->previousPreview) && tracking)
    MoveMarker(x, y);
  if (m_marker.m_visible && !m_bMarkerFrozen && m_hMarkerCursor) setCursor(*m_hMarkerCursor);
  else setCursor(Qt::ArrowCursor);
}

void CDlgSubThumbnail::mouseReleaseEvent(QMouseEvent* event) {
  // Ends the quick stretch even when the pointer has left the picture. The last argument is true
  // only for this closing call.
  if (m_bQuickStretch && event->button() == Qt::LeftButton) {
    m_bQuickStretch = false;
    const QPoint p = event->position().toPoint();
    if (CDlgViewHist* w = CDlgViewHist::Instance()) w->QuickStretch(p.x(), p.y(), false, true);
    return;
  }
  if (m_bPanning && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
    releaseMouse();
    unsetCursor();
    m_bPanning = 0;
    // Only a pan that really moved the section pays for a new host run.
    if (m_bPanMoved) RecomputeByAuto(0);
    m_bPanMoved = 0;
  }
}

// ---------------------------------------------------------------------------
// The active-preview role

bool CDlgSubThumbnail::HasRole() const {
  const CMainFrame* frame = GetMainFrame();
  return frame && frame->activePreview == static_cast<const ThumbnailPreview*>(this);
}

// Chooses the document the status bar and stretch window work on: the region copy first, then the
// target of an active full-screen preview. Without a target the full-screen result sits in the
// shown document itself.
CZylarDoc* CDlgSubThumbnail::RoleDocument() const {
  if (m_pRegionDocument) return m_pRegionDocument;
  if (m_bFullScreenActive && m_pTargetDocument) return m_pTargetDocument;
  return m_pShownDocument;
}

// Takes or gives up the frame's active-preview role. On release the role goes back to the
// remembered previous preview, or the stretch window and status values are cleared if there is
// none.
void CDlgSubThumbnail::OnActivateThumbnail(bool activate, bool docChange, bool keepView) {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  ThumbnailPreview* self = this;
  // Changing the stretch window's document or the active view can lead back here. The depth
  // counter lets only the outermost call change the role.
  if (++frame->previewActivationDepth == 1) {
    CZylarDoc* doc = RoleDocument();
    CZylarDoc* active = frame->GetActiveDocumentNow();
    CDlgViewHist* stretch = CDlgViewHist::Instance();
    if (activate) {
      // Nothing changes if the pane already has the role and its document is active, or if another
      // preview has the role while a different document is active.
      const bool ignored = (frame->activePreview == self && active && active == doc) ||
                           (frame->activePreview && frame->activePreview != self && active && doc != active);
      if (!ignored) {
        // The other preview is remembered only when this pane's document is also the active one;
        // otherwise there is nothing to hand the role back to.
        if (frame->activePreview != self) frame->previousPreview = doc == active ? frame->activePreview : nullptr;
        if (!keepView) {
          CZylarView* view = frame->GetActiveViewNow();
          if (!view)
            if (ImageViewSeam* seam = frame->GetToolTargetView()) view = seam->ZylarView();
          m_pTrackedView = view;
          // A shape the view is dragging is put down: the marker follows
          // the pointer from now on.
          if (view && view->EndShapeEdit()) view->SetPointerTracking(true, NoPoint);
        }
        // A stretch window that already follows the active document is not set again when this
        // pane shows the same one.
        if (doc != active && stretch) stretch->SetDocument(doc, docChange);
        frame->SetStatusImageInfo(doc, m_fZoom);
        frame->UpdateStatusBar();
        frame->activePreview = self;
        frame->SetActiveViewNow(nullptr);
        m_bRefreshMarker = true;
      }
    } else if (frame->previousPreview == self) {
      std::swap(frame->activePreview, frame->previousPreview);
    } else if (frame->activePreview == self) {
      if (!frame->previousPreview) {
        if (stretch) stretch->SetDocument(nullptr, false);
        frame->ClearStatusPaneValues(false);
        frame->activePreview = nullptr;
      } else {
        frame->activePreview = frame->previousPreview;
        frame->UpdateStatusBar();
      }
      frame->SetActiveViewNow(nullptr);
      frame->previousPreview = nullptr;
    }
  }
  --frame->previewActivationDepth;
  UpdateControls();
}

void CDlgSubThumbnail::OnDialogActivate(bool active) {
  if (active && m_pShownDocument) OnActivateThumbnail(true, false, false);
}

// ---------------------------------------------------------------------------
// Registration and timers

void CDlgSubThumbnail::Attach(CZylarDoc* document) {
  // The pane is registered with at most one document. A refused registration leaves
  // m_pAttachedDocument null, so a later call tries again.
  if (m_pAttachedDocument == document) return;
  Detach();
  if (document && document->AttachThumbnail(this)) m_pAttachedDocument = document;
}

void CDlgSubThumbnail::Detach() {
  // The document may have been closed in the meantime, so it is looked up before the pointer is
  // used.
  if (m_pAttachedDocument && DocumentExists(m_pAttachedDocument)) m_pAttachedDocument->DetachThumbnail(this);
  m_pAttachedDocument = nullptr;
  m_bAttachedToTarget = false;
}

void CDlgSubThumbnail::StartTimer(int id, int ms) {
  zf::SetTimer(this, id, ms, [this](int which) { OnTimerFired(which); });
}

void CDlgSubThumbnail::StopRecomputeTimers() {
  zf::KillTimer(this, kRegionTimer);
  zf::KillTimer(this, kFullScreenTimer);
}

void CDlgSubThumbnail::OnTimerFired(int id) {
  // Stops the timer at once, which makes each start a single shot.
  zf::KillTimer(this, id);
  if (id == kFirstShowTimer) {
    if (m_pDocument != m_pLastDocument && m_pDocument) {
      m_pLastDocument = m_pDocument;
      m_fZoom = m_pDocument->zoom;
      m_centre = m_pDocument->currentPoint;
    }
    const zf::CPoint centre = m_centre;
    ShowDocumentRegion(m_pDocument, &centre, nullptr, m_fZoom, 1);
    return;
  }
  if (m_bAutoFullScreen) SetFullScreen(true);
  // The full-screen timer asks for the quiet form, which recomputes without claiming the
  // active-preview role.
  RecomputeByAuto(0, id == kFullScreenTimer);
}

// ---------------------------------------------------------------------------
// Region preview

ImageHandle CDlgSubThumbnail::GetRegionImage() const { return m_pRegionDocument ? m_pRegionDocument->image : nullptr; }

// Has the host process the given image. A missing callback or document counts as failure, and
// callers then undo the preview they were starting. The wait cursor lasts until the function
// returns.
bool CDlgSubThumbnail::RunHost(ImageHandle image) {
  if (!m_pfnHostCallback || !m_pShownDocument) return false;
  zf::WaitCursor wait;
  return m_pfnHostCallback(image);
}

// Copies the visible section into a document of its own and switches the pane to it. On failure
// m_pRegionDocument stays null, which RecomputeRegion tests.
void CDlgSubThumbnail::StartRegionPreview() {
  UpdateGeometry();
  m_savedSourceRect = m_sourceRect;
  m_savedScrollOffset = m_scrollOffset;
  CZylarDoc* shown = m_pShownDocument;
  if (!shown || m_sourceRect.IsRectEmpty()) return;
  const int mark = shown->isPreviewScratch;
  // The scratch mark is taken off while the section is copied and then put back, also when no copy
  // was made.
  shown->isPreviewScratch = 0;
  const ImageRect r{m_sourceRect.left, m_sourceRect.top, m_sourceRect.right, m_sourceRect.bottom};
  CZylarDoc* region = shown->NewDocumentFromRegion(&r);
  shown->isPreviewScratch = mark;
  if (!region) return;
  m_pRegionDocument = region;
  region->isPreviewScratch = 1;
  Attach(region);
  // The stretch of the previous region preview is reused once there is one, so adjustments made
  // there survive a recomputation.
  CopyDocumentStretch(region, m_bStretchSaved && m_pStretchDocument ? m_pStretchDocument : shown);
  m_bPreviewChecked = 1;
  CheckDlgButton(kPreviewBox, 1);
  // The copy contains just the section, so its coordinates start again at 0: columns 300 to 428
  // become 0 to 128.
  m_sourceRect = zf::CRect(0, 0, m_sourceRect.Width(), m_sourceRect.Height());
  UpdateGeometry();
}

// Leaves the region preview and restores the saved section; without a region it does nothing, so
// callers need not ask. keepDocument leaves the region document open, and keepActive holds on to
// the active-preview role.
void CDlgSubThumbnail::EndRegionPreview(bool keepDocument, bool keepActive) {
  CZylarDoc* region = m_pRegionDocument;
  if (!region) return;
  if (m_pAttachedDocument == region) Detach();
  if (!keepActive) OnActivateThumbnail(false, false, false);
  if (!keepDocument) {
    if (m_pStretchDocument) {
      m_pStretchDocument->CopyStretchState(region, false);
      m_bStretchSaved = 1;
    }
    // Cleared before the close, so that nothing called back meanwhile can draw or read the region.
    m_pRegionDocument = nullptr;
    CloseDocument(region);
  }
  m_pRegionDocument = nullptr;
  m_bPreviewChecked = 0;
  CheckDlgButton(kPreviewBox, 0);
  m_sourceRect = m_savedSourceRect;
  m_scrollOffset = m_savedScrollOffset;
  UpdateGeometry();
}

void CDlgSubThumbnail::RenderRole(CZylarDoc* document) {
  if (document) document->ImageChanged(4, 0, 0, false);
}

// Replaces the region preview, or removes it when on is false, then settles role, registration and
// display. Mode 0 refreshes only if a region was or is shown, other modes force it, and mode 2
// also keeps the tracked view.
void CDlgSubThumbnail::RecomputeRegion(bool on, int mode, bool quiet) {
  const bool wasShown = m_pRegionDocument != nullptr;
  EndRegionPreview(false, on);
  // A full-screen preview ticked by hand is undone here. RecomputeByAuto clears this flag first in
  // mode 2, which lets the full-screen result survive scrolling and zooming.
  if (m_bFullScreenChecked) {
    m_bFullScreenChecked = 0;
    CheckDlgButton(kFullScreenBox, 0);
    SetFullScreen(false);
  }
  if (on) {
    m_bPending = 0;
    UpdateControls();
    StartRegionPreview();
    bool ok = m_pRegionDocument != nullptr;
    // Without a target document an active full-screen result is already in the pixels the region
    // was copied from, and a second host run would process them twice.
    if (ok && !m_bFullScreenActive) ok = RunHost(m_pRegionDocument->image);
    if (!ok) {
      EndRegionPreview(false, true);
      // Marks the result as outstanding, so that Enter or the Preview box can start another
      // attempt.
      if (m_bAutoRegion || m_bAutoFullScreen) m_bPending = 1;
      on = false;
      mode = 1;
    }
  }
  const bool refresh = wasShown || on || mode != 0;
  CZylarDoc* role = RoleDocument();
  // A full render is needed for a new region or a missing display bitmap; otherwise repainting the
  // pane is enough.
  const bool render = role && (on || !DocumentDisplayBitmap(role).Valid());
  if (!quiet && m_bHasPicture) OnActivateThumbnail(role != nullptr, refresh && render, mode == 2);
  if (m_pShownDocument && !on && m_pAttachedDocument != m_pShownDocument && !m_bAttachedToTarget)
    Attach(m_pShownDocument);
  if (refresh) {
    if (render) RenderRole(role);
    else RepaintPicture();
  }
  UpdateControls();
}

void CDlgSubThumbnail::RecomputeByAuto(int mode, bool quiet) {
  if (mode == 2) {
    m_bFullScreenChecked = 0;
    CheckDlgButton(kFullScreenBox, m_bFullScreenActive ? 1 : 0);
  }
  RecomputeRegion(m_bAutoRegion != 0, mode, quiet);
}

// ---------------------------------------------------------------------------
// Full-screen preview

void CDlgSubThumbnail::SetFullScreen(bool on) {
  CZylarDoc* doc = m_pShownDocument;
  if (!doc) return;
  // Brings back the unprocessed pixels first, so repeated runs start from the same data and
  // effects do not pile up.
  if (on && m_bFullScreenActive) SwapFullScreen(false);
  if (on) {
    StopRecomputeTimers();
    bool ok = m_pTargetDocument ? true : SwapFullScreen(true);
    if (ok) ok = RunHost(doc->image);
    if (ok) {
      m_bFullScreenActive = true;
      if (m_pTargetDocument) {
        m_pTargetDocument->isPreviewScratch = 1;
        if (m_pRegionDocument) EndRegionPreview(false, true);
        else Detach();
        Attach(m_pTargetDocument);
        m_bAttachedToTarget = true;
      }
    } else {
      m_bFullScreenChecked = 0;
      if (!m_pTargetDocument) SwapFullScreen(false);
      on = false;
    }
    m_bPending = 0;
    m_bPreviewChecked = 0;
    CheckDlgButton(kPreviewBox, 0);
  } else {
    SwapFullScreen(false);
  }
  // Amounts to this: the preview is active, or both the box and Auto are set. A failed run has
  // cleared the box flag, so the tick goes away.
  const bool shownTicked = (m_bFullScreenChecked || m_bFullScreenActive) && (m_bAutoFullScreen || m_bFullScreenActive);
  CheckDlgButton(kFullScreenBox, shownTicked ? 1 : 0);
  RenderRole(m_pTargetDocument ? m_pTargetDocument : doc);
  if (!on) (m_pTargetDocument ? m_pTargetDocument : doc)->isPreviewScratch = 0;
  UpdateControls();
}

// Without a target, turning on puts a working copy into the document and holds the original
// handle. Turning off copies the original pixels back into the working copy but keeps both images,
// so the next run needs no new copy. FreeUnprocessedImage ends this arrangement.
bool CDlgSubThumbnail::SwapFullScreen(bool on) {
  CZylarDoc* doc = m_pShownDocument;
  if (!doc) return false;
  if (on) {
    if (!m_hUnprocessedImage) {
      ImageHandle held = doc->image;
      const ImageSlot* s = IPR_FindImageSlot(held);
      ImageHandle work = nullptr;
      const ImageRect whole{0, 0, s ? s->width : 0, s ? s->height : 0};
      if (!s || IPR_CopyRect(held, &whole, &work) != IPR_OK) {
        m_bFullScreenChecked = 0;
        CheckDlgButton(kFullScreenBox, 0);
        WarningBeep();
        return false;
      }
      m_hUnprocessedImage = held;
      m_nUnprocessedColour = doc->colour;
      doc->image = work;
      // Undo copies are found by image handle, so they have to follow the document to its new one.
      MoveUndoCopies(held, work);
    } else {
      // Records the present stretch in the held image, so that turning off restores the stretch
      // from just before this run.
      CopyStretchWords(IPR_FindImageSlot(m_hUnprocessedImage), IPR_FindImageSlot(doc->image));
    }
    return true;
  }
  if (m_pTargetDocument) {
    if (m_bFullScreenActive && m_pStretchDocument) RunHost(m_pStretchDocument->image);
  } else if (m_hUnprocessedImage) {
    ImageSlot* from = IPR_FindImageSlot(m_hUnprocessedImage);
    ImageSlot* to = IPR_FindImageSlot(doc->image);
    if (from && to) {
      const bool fromColour = from->colour != 0;
      bool planesOk = true;
      // The host may have changed the size or turned colour into mono or the reverse, and then the
      // planes must be allocated anew before the pixels can be copied.
      if ((to->colour != 0) != fromColour || to->width != from->width || to->height != from->height) {
        // Planes of the unprocessed kind first (they are allocated before the
        // old ones are freed), then filled.
        const ImageStatus st = fromColour ? IPR_AllocColor(doc->image, from->width, from->height)
                                          : IPR_AllocMono(doc->image, from->width, from->height);
        planesOk = st == IPR_OK;
        to = IPR_FindImageSlot(doc->image);
      }
      if (!planesOk || !to) {
        // The document gets its unprocessed image back, with its undo copies.
        ImageHandle work = doc->image;
        // The undo copies move while both handles still exist; the working image is deleted only
        // after that.
        MoveUndoCopies(work, m_hUnprocessedImage);
        doc->image = m_hUnprocessedImage;
        m_hUnprocessedImage = nullptr;
        IPR_DeleteImage(&work);
      } else {
        // The cast comes before the multiplication because the product can exceed int: 50000 by
        // 50000 is 2.5 billion pixels.
        const std::size_t n = static_cast<std::size_t>(from->width) * static_cast<std::size_t>(from->height);
        if (fromColour) {
          std::memcpy(to->redPlane, from->redPlane, n * sizeof(float));
          std::memcpy(to->greenPlane, from->greenPlane, n * sizeof(float));
          std::memcpy(to->bluePlane, from->bluePlane, n * sizeof(float));
        } else {
          std::memcpy(to->monoPlane, from->monoPlane, n * sizeof(float));
        }
        CopyStretchWords(to, from);
      }
      doc->colour = m_nUnprocessedColour;
      // The document's own size follows the record, which may have had other dimensions while the
      // result was shown.
      if (const ImageSlot* now = IPR_FindImageSlot(doc->image)) {
        doc->width = now->width;
        doc->height = now->height;
      }
      IPR_InvalidateImage(doc->image);
    }
  }
  m_bFullScreenActive = false;
  if (m_bAttachedToTarget) {
    Detach();
    // With Auto on for the region the pane is left unattached, because StartRegionPreview attaches
    // it to the next region copy.
    if (!m_bAutoRegion) Attach(m_pShownDocument);
  }
  return true;
}

// Gives up the way back to the unprocessed pixels. Whoever wants them restored must call
// SwapFullScreen(false) before this.
void CDlgSubThumbnail::FreeUnprocessedImage() {
  if (!m_hUnprocessedImage) return;
  ImageHandle current = m_pShownDocument ? m_pShownDocument->image : nullptr;
  if (CMainFrame* frame = GetMainFrame()) {
    // The camera documents' remembered handles follow the document's image.
    if (frame->mainCameraImage == m_hUnprocessedImage) frame->mainCameraImage = current;
    if (frame->guiderCameraImage == m_hUnprocessedImage) frame->guiderCameraImage = current;
  }
  IPR_DeleteImage(&m_hUnprocessedImage);
  m_hUnprocessedImage = nullptr;
}

// Makes the previewed result permanent, and returns false if no full-screen preview is active. A
// target document is simply let go and stays open; otherwise the working image remains in the
// document and the held original can become its undo copy.
bool CDlgSubThumbnail::KeepFullScreenResult(bool makeUndo) {
  if (!m_bFullScreenActive) return false;
  if (m_pTargetDocument) {
    Detach();
    m_bFullScreenChecked = 0;
    m_pTargetDocument->isPreviewScratch = 0;
    m_pTargetDocument = nullptr;
    m_bFullScreenActive = false;
    return true;
  }
  CZylarDoc* doc = m_pShownDocument;
  if (makeUndo && doc && m_hUnprocessedImage) {
    doc->undoState = 0;
    const int colour = doc->colour;
    // The document briefly takes the colour kind of the held image, so that SaveUndoFrom sees a
    // kind that matches the pixels it is given.
    doc->colour = m_nUnprocessedColour;
    doc->SaveUndoFrom(m_hUnprocessedImage);
    doc->colour = colour;
  }
  // Has to follow SaveUndoFrom, which still reads the held image.
  FreeUnprocessedImage();
  m_bFullScreenChecked = 0;
  m_bFullScreenActive = false;
  CheckDlgButton(kFullScreenBox, 0);
  return true;
}

ImageSlot* CDlgSubThumbnail::GetPixelSource(ImageHandle image) const {
  // While a full-screen result is shown, the unprocessed record is returned whichever handle is
  // passed, so a new run does not start from processed pixels.
  if (m_bFullScreenActive && m_hUnprocessedImage) return IPR_FindImageSlot(m_hUnprocessedImage);
  return IPR_FindImageSlot(image);
}

void CDlgSubThumbnail::CloseTargetDocument() {
  if (!m_pTargetDocument) return;
  if (m_pAttachedDocument == m_pTargetDocument) Detach();
  CZylarDoc* target = m_pTargetDocument;
  // Detached and cleared before the close, so no callback during it can reach the target through
  // this pane.
  m_pTargetDocument = nullptr;
  CloseDocument(target);
}

// ---------------------------------------------------------------------------
// The dialogs' operations and the switches

void CDlgSubThumbnail::PreviewRefresh() {
  StopRecomputeTimers();
  if (m_bAutoFullScreen) SetFullScreen(true);
  RecomputeByAuto(m_bFullScreenActive && m_bAutoFullScreen ? 2 : 0);
  UpdateControls();
}

void CDlgSubThumbnail::PreviewRecomputeNow(bool fullScreen) {
  if (!m_bReady) return;
  StopRecomputeTimers();
  // A delay of 0 runs the work after the current event has been handled, and several calls before
  // that end in a single run.
  StartTimer(fullScreen ? kFullScreenTimer : kRegionTimer, 0);
  m_bPending = 0;
  UpdateControls();
}

// Every call restarts the delay, so a quick series of changes leads to one recomputation after the
// last of them.
void CDlgSubThumbnail::PreviewRecomputeLater(bool fullScreen) {
  StopRecomputeTimers();
  StartTimer(fullScreen ? kFullScreenTimer : kRegionTimer, kLaterMs);
  m_bPending = 0;
  UpdateControls();
}

void CDlgSubThumbnail::PreviewInvalidate() {
  StopRecomputeTimers();
  // With Auto on, the outdated region stays visible and is marked pending; without it the region
  // preview is removed.
  if (m_bAutoRegion || m_bAutoFullScreen) m_bPending = 1;
  else EndRegionPreview(false, false);
  if (m_bFullScreenActive) {
    m_bFullScreenChecked = 0;
    CheckDlgButton(kFullScreenBox, 0);
    SetFullScreen(false);
  }
  UpdateControls();
}

void CDlgSubThumbnail::OnEnterKey() {
  StopRecomputeTimers();
  if (m_bAutoRegion || m_bAutoFullScreen) {
    // Enter recomputes only outstanding work and beeps when the automatic preview is up to date.
    // With both Auto switches off it just stops the timers.
    if (m_bPending) {
      if (m_bAutoFullScreen) SetFullScreen(true);
      RecomputeByAuto(0);
    } else {
      WarningBeep();
    }
  }
  UpdateControls();
}

void CDlgSubThumbnail::OnAutoRegion() {
  m_bAutoRegion = IsDlgButtonChecked(kAutoRegion) == 1;
  // The two Auto switches exclude each other, so turning this one on clears the other and undoes
  // its full-screen result.
  if (m_bAutoRegion && m_bAutoFullScreen) {
    m_bAutoFullScreen = 0;
    CheckDlgButton(kAutoFullScreen, 0);
    SetFullScreen(false);
  }
  // A region already previewed by hand is taken over as it is, without another host run.
  if (!(m_bAutoRegion && m_pRegionDocument)) RecomputeByAuto(1);
  UpdateControls();
}

void CDlgSubThumbnail::OnAutoFullScreen() {
  m_bAutoFullScreen = IsDlgButtonChecked(kAutoFullScreen) == 1;
  if (m_bAutoFullScreen && m_bAutoRegion) {
    m_bAutoRegion = 0;
    CheckDlgButton(kAutoRegion, 0);
    RecomputeByAuto(1);
  }
  UpdateControls();
  // A full-screen result that is already up is adopted without running the host again.
  if (m_bAutoFullScreen && m_bFullScreenActive) m_bFullScreenChecked = 0;
  else SetFullScreen(m_bAutoFullScreen != 0);
}

void CDlgSubThumbnail::OnPreviewBox() {
  m_bPreviewChecked = IsDlgButtonChecked(kPreviewBox) == 1;
  // In Auto mode the box works as a button: a click starts pending work or beeps. The tick is then
  // set back to whether a region exists, since the work itself only runs when the timer fires.
  if (m_bAutoRegion) {
    if (m_bPending) PreviewRecomputeNow(false);
    else WarningBeep();
    CheckDlgButton(kPreviewBox, m_pRegionDocument ? 1 : 0);
  } else {
    RecomputeRegion(m_bPreviewChecked != 0, 1, false);
  }
}

void CDlgSubThumbnail::OnFullScreenBox() {
  // Set before the call, because SetFullScreen clears the flag again when the host or the copy
  // fails.
  m_bFullScreenChecked = IsDlgButtonChecked(kFullScreenBox) == 1;
  SetFullScreen(m_bFullScreenChecked != 0);
}
