// The preview of the processing dialogs inside a dialog's loop in an
// offscreen main frame, its timers fired through the framework's seam: its
// geometry and picture, the first show, region and full-screen previews with
// every ending, the Auto switches and the active-preview role.

#include "processing/DlgSubThumbnail.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <set>

#include "ProcTestSupport.h"
#include "docview/ViewCursors.h"
#include "docview/ViewHist.h"
#include "framework/DialogItems.h"
#include "framework/Timers.h"
#include "framework/UpDown.h"
#include "framework/WindowUtils.h"
#include "processing/DlgTemplate.h"

namespace {

using namespace proctest;
using P = CDlgSubThumbnail;

constexpr int kEdit = 1000;
constexpr int kSpin = 1001;

// A dialog with a preview whose run adds the edit's value to every pixel.
class AddDialog : public CDlgTemplate {
 public:
  int runs = 0;
  // The handles as the caller passed them, noted before writeTo redirects the run and including
  // null, so a test can tell which image a preview worked on.
  std::vector<ImageHandle> ran;
  AddDialog() : CDlgTemplate(901) {
    setFixedSize(400, 300);
    AddButton(kOkButton, "OK");
    AddButton(zf::IDCANCEL, "Cancel");
    AddEdit(kEdit);
    zf::CUpDown* s = AddUpDown(kSpin, kEdit);
    AddFloatSpinBuddy(s, -1000.0f, 1000.0f, 1.0f, 1.0f);
    OnDeltaPos(kSpin, [this, s](zf::NmUpDown& n) { return SpinBuddyStep(s, n); });
    // Passes the value of the last validation, so the base can tell a real change from text that
    // still means the same number.
    OnControl(kEdit, zf::EN_CHANGE, [this] { OnEditChangedFloat(amount, Item<QLineEdit>(kEdit)); });
    QWidget* place = AddStatic(kPreviewPlace, "");
    place->setGeometry(200, 10, 190, 250);
  }
  // Replaced by ValidateInput with the number in the edit, so a run adds what was last validated
  // and not what may have been typed since.
  float amount = 1.0f;
  bool toColour = false;     // the run makes the image colour (a raw conversion)
  CZylarDoc* writeTo = nullptr;  // the run writes its result there (a target document)
  bool Process(ImageHandle image, bool) override {
    ++runs;
    ran.push_back(image);
    // Counts as success, because nothing needs computing when the preview is only telling the
    // dialog that it went off.
    if (!image) return true;  // a target preview switched off
    if (writeTo) image = writeTo->image;
    // Converts and returns without adding the amount, so only the colour mode changes.
    if (toColour) return IPR_MonoToColor(image, 0) == IPR_OK;
    ImageSlot* s = IPR_FindImageSlot(image);
    if (!s || !s->monoPlane) return false;
    for (int i = 0; i < s->width * s->height; ++i) s->monoPlane[i] += amount;
    return true;
  }
  void LoadSettings() override {}
  void SaveSettings() override {}
  bool ValidateInput(bool quiet) override {
    // Stored before the range check, so a refused value stays in amount as well.
    amount = zf::GetDlgItemFloat(this, kEdit, zf::kFloatUnset);
    return zf::CheckDlgItemFloatRange(this, kEdit, amount, -1000.0f, 1000.0f, quiet) != 0;
  }
  std::string GetErrorText() override { return "failed"; }
  int GetUndoNameId() override { return 28749; }
};

using Add = Scripted<AddDialog>;

// Image slots in use (to find leaked handles).
int SlotsInUse() {
  // Tests take this count before and after a dialog; an equal count means that each temporary copy
  // gave its slot back.
  int n = 0;
  for (int i = 0; i < kImageSlotCount; ++i)
    if (ImageTable[i].key) ++n;
  return n;
}

float PixelOf(CZylarDoc* doc, int x, int y) {
  float v = 0, rgb[3];
  doc->GetPixelValue(x, y, &v, rgb);
  return v;
}

// Fires the first-show timer by hand instead of waiting for it. Nearly every script calls this
// first, because the preview isn't ready until then. ASSERT_TRUE needs a function returning void,
// and a failure leaves only this helper, not the test.
void Show(P& p) { ASSERT_TRUE(zf::FireTimer(&p, P::kFirstShowTimer)); }

TEST(PreviewGeometry, TheVisiblePartFollowsTheZoomAndASmallImageIsShownWhole) {
  struct Case {
    int w, h;
    float zoom;
    int shownW, shownH;
    bool inEnabled, outEnabled;
  };
  // The picture area is 128 pixels wide, so the part shown is 128 divided by the zoom: 128 / 4 =
  // 32 at 400%, 128 * 4 = 512 at 25%. A 50 x 40 image is smaller than the area and appears whole.
  // The buttons go grey at the ends, zooming in at 400 and out at 25.
  const Case cases[] = {{300, 300, 100, 128, 128, true, true}, {300, 300, 400, 32, 32, false, true},
                        {600, 600, 25, 512, 512, true, false}, {50, 40, 100, 50, 40, true, true}};
  for (const Case& c : cases) {
    ProcFixture f;
    CZylarDoc* doc = f.Doc(c.w, c.h);
    // Set before the dialog opens, since the preview takes its starting zoom from the document.
    doc->zoom = c.zoom;
    Add d;
    d.m_pDocument = doc;
    zf::CRect source, dest, area;
    bool in = false, out = false;
    QImage shot;
    d.steps.push_back([&](Add& p) {
      // Everything is copied into locals while the loop runs and the preview is live, and is
      // checked after DoModal.
      Show(p.m_preview);
      source = p.m_preview.m_sourceRect;
      dest = p.m_preview.m_destRect;
      area = p.m_preview.m_pictureArea;
      in = p.m_preview.IsDlgItemEnabled(P::kZoomIn);
      out = p.m_preview.IsDlgItemEnabled(P::kZoomOut);
      shot = p.m_preview.grab().toImage();
      p.Click(zf::IDCANCEL);
    });
    d.DoModal();
    const std::string label = std::to_string(c.w) + " at " + std::to_string(c.zoom);
    EXPECT_EQ(source.Width(), c.shownW) << label;
    EXPECT_EQ(source.Height(), c.shownH) << label;
    EXPECT_EQ(area.Width(), 128) << label;
    EXPECT_EQ(in, c.inEnabled) << label;
    EXPECT_EQ(out, c.outEnabled) << label;
    if (c.w == 50) {
      // The rest of the area is the workspace colour.
      ASSERT_FALSE(shot.isNull());
      // The offset (100, 100) into the area lies outside the 50 x 40 picture, so only background
      // can be there.
      const QColor workspace = f.frame->MdiArea()->background().color();
      EXPECT_EQ(QColor(shot.pixel(area.left + 100, area.top + 100)), workspace);
      EXPECT_EQ(dest.Width(), 50);
    }
  }
}

TEST(PreviewGeometry, ALargerDialogFontGivesA192PixelAreaAndTheMarkerLandsOnPixel64) {
  for (bool region : {false, true}) {
    ProcFixture f;
    CZylarDoc* doc = f.Doc(300, 300);
    // One and a half times the usual 6 x 13, which turns the 128-pixel area into 192 and the
    // display scale into 150%.
    zf::SetDialogBaseUnits(9, 19.5);
    Add d;
    d.m_pDocument = doc;
    float scale = 0;
    zf::CPoint marker{-1, -1};
    std::string position, value;
    d.steps.push_back([&](Add& p) {
      P& v = p.m_preview;
      // The region Auto is on by default, so without this line the first show already computes a
      // region preview.
      if (!region) v.m_bAutoRegion = 0;
      Show(v);
      scale = v.m_fDisplayScale;
      // The pointer has to be tracked and the preview has to hold the active role before its mouse
      // moves fill the status panes.
      ViewOfDoc(doc)->SetPointerTracking(true, 0, 0);
      v.OnActivateThumbnail(true, false, false);
      // The middle is 192 / 2 = 96 pixels from the edge of the enlarged area; divided by 1.5 that
      // is image pixel 64.
      const QPoint mid(v.m_destRect.left + v.m_destRect.Width() / 2, v.m_destRect.top + v.m_destRect.Height() / 2);
      QMouseEvent move(QEvent::MouseMove, mid, v.mapToGlobal(mid), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&v, &move);
      marker = v.m_marker.m_point;
      position = f.frame->PaneText(zylar::app::pane::kPosition);
      value = f.frame->PaneText(zylar::app::pane::kIntensity);
      p.Click(zf::IDCANCEL);
    });
    d.DoModal();
    // The base units are global and would otherwise change the layout in later tests.
    zf::SetDialogBaseUnits(6, 13);
    EXPECT_FLOAT_EQ(scale, 150.0f);
    EXPECT_EQ(marker.x, 64) << region;
    EXPECT_EQ(marker.y, 64) << region;
    // The visible part starts at 150 - 64 = 86: the status names 86 + 64.
    EXPECT_EQ(position, "(150, 150)") << region;
    // The ramp gives 150150 at (150, 150). With a region preview the pane reads the processed
    // copy, one higher, while the position is still given in the document's coordinates.
    EXPECT_NE(value.find(region ? "150151.000" : "150150.000"), std::string::npos) << value;
  }
}

TEST(PreviewPicture, TheGrabShowsTheDisplayBitmapNearestNeighbourAtEachZoom) {
  for (float zoom : {100.0f, 200.0f, 25.0f}) {
    ProcFixture f;
    CZylarDoc* doc = f.Doc(600, 600);
    doc->zoom = zoom;
    Add d;
    d.m_pDocument = doc;
    d.steps.push_back([&](Add& p) {
      P& v = p.m_preview;
      // With the region Auto off, the picture comes from the document's own display bitmap, which
      // is what it is compared with.
      v.m_bAutoRegion = 0;
      Show(v);
      const QImage shot = v.grab().toImage();
      const zf::CRect s = v.m_sourceRect, a = v.m_pictureArea;
      // Enlarging repeats each source pixel; shrinking keeps the first of each run.
      auto source = [&](int d) { return zoom >= 100 ? d / static_cast<int>(zoom / 100) : d * static_cast<int>(100 / zoom); };
      // Steps of 9 and 11 sample 15 rows of 12 pixels, 180 points for each zoom, in place of all
      // 16384.
      for (int y = 0; y < 128; y += 9)
        for (int x = 0; x < 128; x += 11) {
          const QRgb got = shot.pixel(a.left + x, a.top + y);
          const zf::COLORREF want = DibPixel(doc, s.left + source(x), s.top + source(y));
          ASSERT_EQ(zf::RGB(qRed(got), qGreen(got), qBlue(got)), want) << zoom << " at " << x << "," << y;
        }
      p.Click(zf::IDCANCEL);
    });
    d.DoModal();
  }
}

TEST(PreviewPicture, OnAPaletteDisplayThePictureShowsTheApplicationsGreys) {
  ProcFixture f;
  // Every grey level of the display, in steps of one.
  CZylarDoc* doc = f.DocOf(300, 300, false, [](int, int x, int y) { return static_cast<float>((x + 3 * y) % 256); });
  f.Activate(doc);
  // Document and slot get the same limits of 0 and 255 so that the display covers every value of
  // the pattern. ImageChanged comes after them, as the display has to be made with the new limits.
  doc->stretch.valid = 1;
  doc->stretch.mode = 6;
  doc->stretch.low = 0;
  doc->stretch.high = 255;
  IPR_FindImageSlot(doc->image)->displayLow = 0;
  IPR_FindImageSlot(doc->image)->displayHigh = 255;
  IPR_FindImageSlot(doc->image)->stretchMode = 6;
  doc->ImageChanged(5, 0, 0, false);
  // Pretends to be an 8-bit display. The provider is global, so it is taken out again after the
  // dialog.
  zf::SetDisplayDepthProvider([] { return 8; });
  Add d;
  d.m_pDocument = doc;
  int greys = 0, others = 0;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    const QImage shot = v.grab().toImage();
    const zf::CRect r = v.m_destRect;
    for (int y = r.top; y < r.bottom; y += 7)
      for (int x = r.left; x < r.right; x += 5) {
        const QRgb c = shot.pixel(x, y);
        // The grey palette's entries are (4i, 4i, 4i).
        if (qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) % 4 == 0) ++greys;
        else ++others;
      }
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  zf::SetDisplayDepthProvider({});
  // Guards against a loop that looked at nothing. A 128 x 128 picture gives 19 rows of 26 samples,
  // 494 in all, so 100 leaves ample room.
  EXPECT_GT(greys, 100);
  EXPECT_EQ(others, 0);
}

TEST(PreviewFirstShow, TwoHundredMsAfterOpeningAtTheKeptZoomAndCentreWhichCloseWritesBack) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(400, 300);
  EXPECT_FLOAT_EQ(doc->zoom, 100.0f);
  Add d;
  d.m_pDocument = doc;
  int interval = 0;
  bool readyBefore = true;
  zf::CPoint centre;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    // Reads the interval of the waiting timer, so the 200 ms are checked without spending them.
    interval = zf::PendingTimerInterval(&v, P::kFirstShowTimer);
    readyBefore = v.m_bReady != 0;
    Show(v);
    centre = v.m_centre;
    // One step in takes the zoom from 100 to 200. The dialog is then cancelled, which shows that
    // the zoom is written back even when the processing is given up.
    p.m_preview.Click(P::kZoomIn);
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_EQ(interval, 200);
  EXPECT_FALSE(readyBefore);
  EXPECT_EQ(centre.x, doc->currentPoint.x);
  EXPECT_FLOAT_EQ(doc->zoom, 200.0f);
}

// Prepares a document whose undo copy differs from its present image, so that mixing up the two
// shows in the pixels.
struct FullScreenFixture : ProcFixture {
  CZylarDoc* doc = nullptr;
  std::vector<float> original;
  std::vector<float> undoPixels;
  FullScreenFixture() {
    doc = Doc(60, 50);
    // An earlier step's undo copy, which every ending must keep.
    doc->SaveUndo();
    ImageSlot* s = IPR_FindImageSlot(doc->image);
    // Taken before the doubling below: the undo copy holds the plain ramp, the image twice that.
    undoPixels = Pixels(doc->image);
    for (int i = 0; i < s->width * s->height; ++i) s->monoPlane[i] *= 2.0f;
    doc->ImageChanged(0, 2, 28744, false);
    original = Pixels(doc->image);
  }
  std::vector<float> UndoCopy() const {
    // Reads the undo copy straight from the shadow slot. Without one the result is an empty
    // vector, so a comparison fails instead of reading through a null pointer.
    const ImageSlot* u = IPR_FindShadowSlot(doc->image, 0);
    if (!u || !u->monoPlane) return {};
    return std::vector<float>(u->monoPlane, u->monoPlane + static_cast<std::size_t>(u->width) * u->height);
  }
};

TEST(PreviewFullScreen, OnTwiceRecomputesFromTheUnprocessedPixelsAndCancelRestoresPixelsAndUndo) {
  FullScreenFixture f;
  // Counted after the fixture made its undo copy, so that slot belongs to the expected number.
  const int before = SlotsInUse();
  Add d;
  d.m_pDocument = f.doc;
  float afterOnce = 0, afterTwice = 0;
  bool active = false;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    v.Click(P::kFullScreenBox);
    active = v.m_bFullScreenActive;
    afterOnce = PixelOf(f.doc, 3, 4);
    v.Click(P::kFullScreenBox);  // off
    // Switching on again must start from the unprocessed pixels. Had the run used the earlier
    // result, the value would be 2 above the original instead of 1.
    v.Click(P::kFullScreenBox);  // on again
    afterTwice = PixelOf(f.doc, 3, 4);
    p.Click(zf::IDCANCEL);
  });
  EXPECT_EQ(d.DoModal(), 3);
  EXPECT_TRUE(active);
  // Pixel (3, 4) of an image 60 wide lies at index 4 * 60 + 3 = 243.
  EXPECT_FLOAT_EQ(afterOnce, f.original[4 * 60 + 3] + 1.0f);
  EXPECT_FLOAT_EQ(afterTwice, f.original[4 * 60 + 3] + 1.0f);
  EXPECT_EQ(Pixels(f.doc->image), f.original);
  // Still the copy of the earlier step. The unprocessed pixels that the preview kept for itself
  // must not take its place on Cancel.
  EXPECT_EQ(f.UndoCopy(), f.undoPixels);
  EXPECT_EQ(f.doc->undoState, 1);
  EXPECT_EQ(SlotsInUse(), before);
  f.ExpectReleased("full screen cancel");
}

TEST(PreviewFullScreen, OkKeepsTheResultWithoutRunningAgainAndTheUnprocessedImageBecomesTheUndoCopy) {
  FullScreenFixture f;
  const int before = SlotsInUse();
  Add d;
  d.m_pDocument = f.doc;
  int runsBeforeOk = 0;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    v.Click(P::kFullScreenBox);
    // Noted just before OK, so an equal count at the end proves that the result on screen was
    // taken over as it stood.
    runsBeforeOk = p.runs;
    p.Click(CDlgTemplate::kOkButton);
  });
  EXPECT_EQ(d.DoModal(), 1);
  EXPECT_EQ(d.runs, runsBeforeOk);
  EXPECT_FLOAT_EQ(PixelOf(f.doc, 3, 4), f.original[4 * 60 + 3] + 1.0f);
  // Unlike Cancel, OK replaces the earlier step's undo copy by the image as it was before the
  // preview. The slot count stays the same, so the old copy's slot isn't left behind.
  EXPECT_EQ(f.UndoCopy(), f.original);
  EXPECT_EQ(SlotsInUse(), before);
  f.doc->UndoRedo(1);
  EXPECT_EQ(Pixels(f.doc->image), f.original);
}

TEST(PreviewFullScreen, TypingSwitchesItOffAtOnceAndTheAutoBoxesExcludeEachOther) {
  FullScreenFixture f;
  Add d;
  d.m_pDocument = f.doc;
  bool offAfterTyping = false, restored = false;
  bool regionOffWhenFullOn = false, fullOffWhenRegionOn = false;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    v.Click(P::kFullScreenBox);
    // Goes through the edit's change handler as real typing does. The checks follow directly,
    // without firing a timer, so switching off and restoring must both have happened within this
    // call.
    p.UserType(kEdit, "5");
    offAfterTyping = !v.m_bFullScreenActive;
    restored = Pixels(f.doc->image) == f.original;
    v.Click(P::kAutoRegion);  // on
    v.Click(P::kAutoFullScreen);  // on: the region Auto goes off
    // The check box is read as well as the flag, because the two could drift apart when one box
    // switches the other off.
    regionOffWhenFullOn = !v.m_bAutoRegion && v.m_bAutoFullScreen && !v.IsDlgButtonChecked(P::kAutoRegion);
    v.Click(P::kAutoRegion);  // on again: the full-screen Auto goes off
    // The full-screen Auto going off must also end a full-screen preview that it had started, not
    // just clear its own flag.
    fullOffWhenRegionOn = v.m_bAutoRegion && !v.m_bAutoFullScreen && !v.m_bFullScreenActive;
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_TRUE(offAfterTyping);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(regionOffWhenFullOn);
  EXPECT_TRUE(fullOffWhenRegionOn);
  EXPECT_EQ(Pixels(f.doc->image), f.original);
}

TEST(PreviewAuto, EnterAndPreviewWithNothingPendingBeepAndASpinStepRecomputesAfterASecond) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(60, 50);
  const int before = SlotsInUse();
  Add d;
  d.m_pDocument = doc;
  std::vector<int> enterBeeps, previewBeeps;
  int interval = 0, runsBefore = -1, runsAfterSpin = -1, runsAfterFire = -1;
  bool regionShown = false;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    // The first show then computes the region preview itself, which leaves nothing pending for
    // Enter or the Preview box; both can only beep.
    v.m_bAutoRegion = 1;
    Show(v);
    regionShown = v.m_pRegionDocument != nullptr;
    f.beeps.Clear();
    // The focus has to be in the edit for Enter to count as confirming the value.
    p.GotoDlgCtrl(kEdit);
    p.PressEnter();
    enterBeeps = f.beeps.Beeps();
    f.beeps.Clear();
    // The box itself is disabled then; its handler still refuses.
    v.Notify(P::kPreviewBox, zf::BN_CLICKED);
    previewBeeps = f.beeps.Beeps();
    runsBefore = p.runs;
    // A spin step only starts the one-second timer. The run count is read before and after firing
    // it, to show that the recomputation waits for the timer and then happens once.
    p.Item<zf::CUpDown>(kSpin)->Step(1);
    interval = zf::PendingTimerInterval(&v, P::kRegionTimer);
    runsAfterSpin = p.runs;
    zf::FireTimer(&v, P::kRegionTimer);
    runsAfterFire = p.runs;
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_TRUE(regionShown);
  EXPECT_EQ(enterBeeps, std::vector<int>{static_cast<int>(zf::MB_ICONWARNING)});
  EXPECT_EQ(previewBeeps, std::vector<int>{static_cast<int>(zf::MB_ICONWARNING)});
  EXPECT_EQ(interval, 1000);
  EXPECT_EQ(runsAfterSpin, runsBefore);
  EXPECT_EQ(runsAfterFire, runsBefore + 1);
  // The region preview ran on its own copy, never on the document.
  for (ImageHandle h : d.ran) EXPECT_NE(h, doc->image);
  // The document holds the untouched ramp even after two region runs, one from the first show and
  // one from the timer.
  EXPECT_EQ(Pixels(doc->image), RampPixels(60, 50));
  EXPECT_EQ(SlotsInUse(), before);
}

TEST(PreviewRoles, TheScreenStretchWindowAndStatusFollowTheRolesDocumentAndANestedCallDoesNothing) {
  ProcFixture f;
  CZylarDoc* a = f.Doc(60, 50, false, "a");
  CZylarDoc* b = f.Doc(80, 70, false, "b");
  Add d;
  d.m_pDocument = b;
  CZylarDoc* followed = nullptr;
  std::string size;
  bool nestedIgnored = false, deactivated = false;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    // Gives the preview the active role, so the Screen Stretch window and the size pane must
    // follow b, the dialog's document.
    v.OnActivateThumbnail(true, false, false);
    followed = CDlgViewHist::Instance()->Document();
    size = f.frame->PaneText(zylar::app::pane::kImageSize);
    // A nested call while a role change is under way changes nothing.
    f.frame->activePreview = nullptr;
    // A depth of 1 imitates a role change that is still under way. The call must leave both the
    // null role and the depth alone; the depth goes back to 0 by hand, or the next call would be
    // ignored too.
    f.frame->previewActivationDepth = 1;
    v.OnActivateThumbnail(true, false, false);
    nestedIgnored = f.frame->activePreview == nullptr && f.frame->previewActivationDepth == 1;
    f.frame->previewActivationDepth = 0;
    v.OnActivateThumbnail(true, false, false);
    // Points the window at a first, so giving up the role has to clear whatever document it
    // follows, not just the preview's own.
    CDlgViewHist::Instance()->SetDocument(a, false);
    v.OnActivateThumbnail(false, false, false);
    deactivated = f.frame->activePreview == nullptr && CDlgViewHist::Instance()->Document() == nullptr;
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_EQ(followed, b);
  EXPECT_EQ(size, "80x70");
  EXPECT_TRUE(nestedIgnored);
  EXPECT_TRUE(deactivated);
  EXPECT_EQ(f.frame->activePreview, nullptr);
}

// What the role switching between the views of two documents leaves behind.
struct RoleState {
  bool previewHasRole = false;
  CZylarDoc* followed = nullptr;  // by the Screen Stretch window
  std::string size;               // the status bar's image size
  CZylarView* tracked = nullptr;
  CZylarView* activeView = nullptr;
};

TEST(PreviewRoles, TheRoleGoesToAnActivatedViewAndBackToThePreviewWithTheDialogBetweenTwoDocuments) {
  ProcFixture f;
  CZylarDoc* a = f.Doc(60, 50, false, "a");
  CZylarDoc* b = f.Doc(200, 150, false, "b");
  CZylarView* va = ViewOfDoc(a);
  CZylarView* vb = ViewOfDoc(b);
  Add d;
  d.m_pDocument = b;
  std::vector<RoleState> seen;
  CZylarDoc* region = nullptr;
  bool dragging = false, dragEnded = false, trackingOn = false;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    // Records the whole state after each switch. The status bar is updated first, because its pane
    // text would otherwise date from the step before.
    const auto note = [&] {
      f.frame->UpdateStatusBar();
      seen.push_back({v.HasRole(), CDlgViewHist::Instance()->Document(), f.frame->PaneText(zylar::app::pane::kImageSize),
                      v.m_pTrackedView, f.frame->GetActiveViewNow()});
    };
    v.OnDialogActivate(true);  // 0: the dialog active, the preview stands in for the view
    note();
    va->ActivateView(true);  // 1: the other document's view
    note();
    // A selection in a's view whose border is being dragged when the role comes back.
    va->OnLButtonDown(CZylarView::kMkLButton, 10, 10);
    va->OnMouseMove(CZylarView::kMkLButton, 40, 30);
    va->OnLButtonUp(0, 40, 30);
    // Tracking is turned off on purpose, so that finding it on after step 2 proves the preview
    // turned it on.
    va->SetPointerTracking(false, 0, 0);
    // Takes hold of the left border at x = 10 and moves it by 2, leaving a shape drag open when
    // the preview takes the role back. That must end the drag, as the border would otherwise go on
    // following the mouse.
    va->OnLButtonDown(CZylarView::kMkLButton, 10, 20);
    va->OnMouseMove(CZylarView::kMkLButton, 12, 20);
    dragging = va->IsShapeDragging();
    v.OnDialogActivate(true);  // 2: back to the preview, tracking a's view
    note();
    dragEnded = !va->IsShapeDragging() && !va->IsButtonDown();
    trackingOn = va->IsPointerTracking();
    vb->ActivateView(true);  // 3: the preview's own document's view
    note();
    v.OnDialogActivate(true);  // 4
    note();
    v.Click(P::kPreviewBox);  // 5: a region preview takes the role with its document
    region = v.m_pRegionDocument;
    note();
    va->ActivateView(true);  // 6
    note();
    v.OnDialogActivate(true);  // 7
    note();
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  // The loop below indexes the table of eight expected rows by this count, so a different count
  // has to stop the test here.
  ASSERT_EQ(seen.size(), 8u);
  ASSERT_NE(region, nullptr);
  // The tracked view changes only when the preview takes the role: row 1 still has b's view
  // although a's was activated, and row 2 then has a's. While the preview holds the role no view
  // is active. From row 5 on it stands for the region document, 128 x 128 because that much of the
  // 200 x 150 image is visible at 100%.
  const RoleState expected[] = {
      {true, b, "200x150", vb, nullptr},      {false, a, "60x50", vb, va},   {true, b, "200x150", va, nullptr},
      {false, b, "200x150", va, vb},          {true, b, "200x150", vb, nullptr},
      {true, region, "128x128", vb, nullptr}, {false, a, "60x50", vb, va},   {true, region, "128x128", va, nullptr}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].previewHasRole, expected[i].previewHasRole) << i;
    EXPECT_EQ(seen[i].followed, expected[i].followed) << i;
    EXPECT_EQ(seen[i].size, expected[i].size) << i;
    EXPECT_EQ(seen[i].tracked, expected[i].tracked) << i;
    EXPECT_EQ(seen[i].activeView, expected[i].activeView) << i;
  }
  EXPECT_TRUE(dragging);
  EXPECT_TRUE(dragEnded);
  EXPECT_TRUE(trackingOn);
  EXPECT_EQ(f.frame->activePreview, nullptr);
  EXPECT_EQ(f.frame->previousPreview, nullptr);
}

// The same picture and hot spot as the view's cursor of that id.
bool IsViewCursor(const QCursor& shown, int id) {
  const std::optional<QCursor> c = LoadViewCursor(id);
  // The pictures are compared as images, since two separately loaded cursors needn't share a
  // pixmap. The result is false if the cursor can't be loaded.
  return c && shown.shape() == Qt::BitmapCursor && shown.hotSpot() == c->hotSpot() &&
         shown.pixmap().toImage() == c->pixmap().toImage();
}

TEST(PreviewMouse, TheMarkerAndThePanShowTheViewsOwnCursorsOrTheArrowWhenTheyCannotBeLoaded) {
  for (bool loadable : {true, false}) {
    ProcFixture f;
    CZylarDoc* doc = f.Doc(300, 300);
    // Returns no cursor for any id, which forces the preview onto its fallback shapes.
    if (!loadable) SetViewCursorLoader([](int) { return std::optional<QCursor>(); });
    Add d;
    d.m_pDocument = doc;
    bool marker = false, hand = false, arrowAfterFreeze = false, fallback = false;
    d.steps.push_back([&](Add& p) {
      P& v = p.m_preview;
      v.m_bAutoRegion = 0;
      Show(v);
      ViewOfDoc(doc)->SetPointerTracking(true, 0, 0);
      v.OnActivateThumbnail(true, false, false);
      const QPoint mid(v.m_destRect.left + 20, v.m_destRect.top + 20);
      // Delivers the event directly to the preview, so the outcome doesn't depend on where the
      // real pointer is.
      const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
                            Qt::KeyboardModifiers mods) {
        QMouseEvent e(type, at, v.mapToGlobal(at), button, buttons, mods);
        QCoreApplication::sendEvent(&v, &e);
      };
      send(QEvent::MouseMove, mid, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      marker = v.m_marker.m_visible && IsViewCursor(v.cursor(), kCursorCross);
      // True only if the arrow stands in for the cross. It is compared with !loadable below, so
      // the arrow must also be absent when the cross did load.
      fallback = v.cursor().shape() == Qt::ArrowCursor;
      // A frozen marker gives the arrow back.
      send(QEvent::MouseButtonDblClick, mid, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      send(QEvent::MouseMove, mid, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      arrowAfterFreeze = v.m_bMarkerFrozen && v.cursor().shape() == Qt::ArrowCursor;
      // Ctrl + left drag: the open hand.
      send(QEvent::MouseButtonPress, mid, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
      send(QEvent::MouseMove, mid + QPoint(10, 10), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
      hand = v.m_bPanning && IsViewCursor(v.cursor(), kCursorPan);
      // IsViewCursor can't succeed without a loadable cursor, so the pan is judged again here: it
      // must be on and show one of the built-in shapes.
      if (!loadable) hand = v.m_bPanning && v.cursor().shape() != Qt::BitmapCursor;
      // Ends the pan before the dialog closes.
      send(QEvent::MouseButtonRelease, mid + QPoint(10, 10), Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
      p.Click(zf::IDCANCEL);
    });
    d.DoModal();
    // The loader is global; null brings the standard one back for the next round and for later
    // tests.
    SetViewCursorLoader(nullptr);
    EXPECT_EQ(marker, loadable);
    EXPECT_EQ(fallback, !loadable);
    EXPECT_TRUE(arrowAfterFreeze) << loadable;
    EXPECT_TRUE(hand) << loadable;
  }
}

TEST(PreviewFullScreen, AColourModeChangedByThePreviewComesBackAtCancelAndCameraHandlesFollowTheImage) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(40, 30);
  const std::vector<float> original = Pixels(doc->image);
  const int before = SlotsInUse();
  // Makes the frame remember the handle of this very image, so an exchange of the document's image
  // under the preview can be followed.
  f.frame->mainCameraImage = doc->image;
  Add d;
  d.m_pDocument = doc;
  d.toColour = true;
  bool colourShown = false;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    v.Click(P::kFullScreenBox);
    colourShown = v.m_bFullScreenActive && IPR_FindImageSlot(doc->image)->colour != 0;
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_TRUE(colourShown);
  const ImageSlot* s = IPR_FindImageSlot(doc->image);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->colour, 0);
  EXPECT_EQ(doc->colour, 0);
  // The planes themselves are checked as well as the flags: a colour plane left behind would mean
  // that the image was only relabelled as mono.
  EXPECT_TRUE(s->monoPlane && !s->redPlane);
  EXPECT_EQ(Pixels(doc->image), original);
  // The document's image is the working copy now; the camera's remembered
  // handle moved with it instead of naming the freed one.
  EXPECT_EQ(f.frame->mainCameraImage, doc->image);
  EXPECT_EQ(SlotsInUse(), before);
  // Forgotten before the fixture goes away, so the frame doesn't keep the handle of an image that
  // is going too.
  f.frame->mainCameraImage = nullptr;
}

TEST(PreviewTarget, AFullScreenPreviewIntoATargetDocumentLeavesTheSourceAloneAndClosesTheTarget) {
  ProcFixture f;
  CZylarDoc* source = f.Doc(40, 30, false, "source");
  // The target starts with the same ramp as the source, so 1 more in one of its pixels can only
  // come from the run.
  CZylarDoc* target = CreateDocumentFromImage(MakeImage(40, 30, false, Ramp), 40, 30, 0, "target");
  ASSERT_TRUE(target);
  Add d;
  d.m_pDocument = source;
  bool marked = false, attached = false, switchedOffWithNull = false;
  d.steps.push_back([&](Add& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    // Set after the first show and before the click, so the full-screen preview finds its target
    // when it switches on.
    v.m_pTargetDocument = target;
    p.writeTo = target;
    v.Click(P::kFullScreenBox);
    marked = target->isPreviewScratch != 0 && v.m_bFullScreenActive && Pixels(target->image)[5] == Ramp(0, 5, 0) + 1;
    attached = target->preview == &v;
    // Emptied so that the null found at the end must come from switching off and not from an
    // earlier run.
    p.ran.clear();
    v.Click(P::kFullScreenBox);  // off: the dialog hears a null image
    switchedOffWithNull = !p.ran.empty() && p.ran.back() == nullptr && !v.m_bFullScreenActive;
    // The preview goes back to showing the source before the target is closed, so it isn't left
    // showing a document that no longer exists.
    v.ShowDocument(source);
    v.CloseTargetDocument();
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_TRUE(marked);
  EXPECT_TRUE(attached);
  EXPECT_TRUE(switchedOffWithNull);
  EXPECT_FALSE(DocumentExists(target));
  // The source's image never went through the run.
  EXPECT_EQ(Pixels(source->image), RampPixels(40, 30));
}

}  // namespace
