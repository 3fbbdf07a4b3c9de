// The document's one update after every change, its display bitmap and
// history, and single-level undo and redo with the Edit menu's texts.

#include <algorithm>
#include <cmath>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "docview/DocViewIds.h"
#include "engine/FitsHeader.h"

using namespace doctest;
namespace cmd = zylar::app::cmd;
namespace ids = zylar::docview;

namespace {

// Rises by 50 per column and 3 per row and ignores the plane. In a 40 x 30 image it runs from 0 to
// 2037 with no value twice, so a flip or a crop always shows in the pixels.
float Ramp(int, int x, int y) { return static_cast<float>(50 * x + 3 * y); }

// Stands in for a thumbnail window; the tests compare its count before and after an update to see
// whether the document refreshed it.
class CountingPreview final : public ThumbnailPreview {
 public:
  int refreshes = 0;
  void RefreshFromDocument(CZylarDoc*) override { ++refreshes; }
};

// The Edit menu item of id as its update handlers leave it.
zf::CmdUI MenuState(DocFixture& f, int id) {
  // Starts without a text, so a test can tell a handler that set the item's text from one that
  // only enabled or disabled it.
  zf::CmdUI ui(id);
  f.app->MainFrame()->Router().Update(ui);
  return ui;
}

// Splits the header's history at its newlines, one entry per line. A missing or empty history
// gives an empty list, while a newline at the very end would add one empty entry.
std::vector<std::string> HistoryOf(const CZylarDoc* doc) {
  std::vector<std::string> lines;
  const char* text = IPR_FindImageSlot(doc->image)->header->GetString(kKwHistory);
  std::string all = text ? text : "";
  // Without the test for an empty string the loop would run once and report a single blank line.
  for (std::size_t start = 0; !all.empty() && start <= all.size();) {
    const std::size_t end = all.find('\n', start);
    lines.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// An opened 40 x 30 image, not modified, its window active.
CZylarDoc* OpenedDoc(DocFixture& f) {
  // Opening from a file gives a document that starts unmodified, which the undo tests need in
  // order to see the flag change and come back.
  const std::string path = WriteImageFile(f.Path("m42.fit"), 40, 30, Ramp, kImageFormatFits, 3);
  CZylarDoc* doc = f.Open(path);
  // Menu commands and their update handlers run through the main frame without naming a document,
  // so the window has to be the active one. A failed open passes null here, which Activate
  // ignores.
  f.Activate(doc);
  return doc;
}

// Flip as the Edit menu's step does it.
void FlipStep(CZylarDoc* doc) {
  // The copy has to be taken before the pixels change, otherwise Undo would restore the flipped
  // image.
  doc->SaveUndo();
  // A failed assertion leaves only this helper; the calling test carries on and its own
  // expectations then fail.
  ASSERT_EQ(IPR_FlipImage(doc->image, 1), IPR_OK);
  // Kind 10 redoes the stretch, the display and the contrast and sets the modified flag; mode 2
  // completes the undo step, names it from the text id and writes the history line.
  doc->ImageChanged(10, 2, ids::text::kEditFlip, false);
}

}  // namespace

TEST(DocumentUpdate, EachKindDoesWhatItsRowSays) {
  struct Row {
    // Each column has its own trace: restretch replaces displayLow, render clears displayDirty,
    // and measure covers the contrast, the view updates and the thumbnail together.
    int kind;
    bool restretch, render, measure, setsModified;
  };
  // Kinds 3 and 7 render without measuring, kind 8 only sets the modified flag, and 9, 11 and -1
  // do none of the four.
  const Row rows[] = {
      {0, true, true, true, true},    {1, false, true, true, true},   {2, true, true, false, true},
      {3, false, true, false, true},  {4, true, true, true, false},   {5, false, true, true, false},
      {6, true, true, false, false},  {7, false, true, false, false}, {8, false, false, false, true},
      {9, false, false, false, false}, {10, true, true, true, true},  {11, false, false, false, false},
      {-1, false, false, false, false},
  };
  DocFixture f;
  f.Start();
  CZylarDoc* doc = OpenedDoc(f);
  ASSERT_NE(doc, nullptr);
  // A stretch record must exist already: without one even the kinds that keep the stretch would
  // make it, and their rows would fail.
  ASSERT_EQ(doc->stretch.valid, 1);
  CountingPreview preview;
  ASSERT_TRUE(doc->AttachThumbnail(&preview));
  FakeView* view = ViewOf(doc);
  for (const Row& r : rows) {
    ImageSlot* slot = IPR_FindImageSlot(doc->image);
    // Marker values are set again for every row, so that a change made by one kind cannot pass for
    // the work of the next.
    slot->displayLow = -12345.0f;
    slot->displayDirty = 1;
    doc->contrast = -1.0f;
    doc->SetModifiedFlag(false);
    const int updates = view->updates, refreshes = preview.refreshes;
    // Undo mode 0, no text and no size change, so that the kind alone decides what happens.
    doc->ImageChanged(r.kind, 0, 0, false);
    EXPECT_EQ(slot->displayLow != -12345.0f, r.restretch) << "kind " << r.kind;
    EXPECT_EQ(slot->displayDirty == 0, r.render) << "kind " << r.kind;
    EXPECT_EQ(doc->contrast != -1.0f, r.measure) << "kind " << r.kind;
    EXPECT_EQ(view->updates > updates, r.measure) << "kind " << r.kind;
    EXPECT_EQ(preview.refreshes > refreshes, r.measure) << "kind " << r.kind;
    EXPECT_EQ(doc->IsModified(), r.setsModified) << "kind " << r.kind;
  }
  EXPECT_EQ(f.messages.Count(), 0u);
  // The preview is a local that is destroyed before the fixture closes the document, so it is
  // detached here; a second detach finds nothing and returns false.
  EXPECT_TRUE(doc->DetachThumbnail(&preview));
  EXPECT_FALSE(doc->DetachThumbnail(&preview));
}

TEST(DocumentUpdate, AStretchRecordIsMadeOnceAndKeptByTheKeepingKinds) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(40, 30, false, Ramp);
  // DocOf has already run an update that made a stretch, so the record is emptied again to reach
  // the case of none.
  doc->stretch = ScreenStretchState{};
  doc->ImageChanged(5, 0, 0, false);  // keeps the stretch, but has to make one
  EXPECT_EQ(doc->stretch.valid, 1);
  EXPECT_EQ(doc->stretch.mode, IPR_FindImageSlot(doc->image)->stretchMode);
  EXPECT_NE(doc->displayBits, nullptr);
  // One byte per pixel: a row of 40 bytes is already a multiple of four, so there is no padding
  // and the total is 1200.
  EXPECT_EQ(doc->displayBytes, 40 * 30);
  EXPECT_EQ(doc->displayInfo->bmiHeader.biWidth, 40);
}

TEST(DocumentUpdate, ASizeChangeRefreshesEveryViewsZoomAndSelection) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(40, 30, false, Ramp);
  zf::CChildFrame* second = f.Template().CreateNewFrame(doc);
  ASSERT_NE(second, nullptr);
  // Kind 9 does no display work of its own, so the refreshes counted below come from the size
  // argument alone.
  doc->ImageChanged(9, 0, 0, true);
  for (zf::CView* v : doc->Views()) {
    EXPECT_EQ(dynamic_cast<FakeView*>(v)->zoomRefreshes, 1);
    EXPECT_EQ(dynamic_cast<FakeView*>(v)->selectionChecks, 1);
  }
  doc->ImageChanged(9, 0, 0, false);
  EXPECT_EQ(ViewOf(doc)->zoomRefreshes, 1);
}

TEST(DocumentUpdate, NightVisionRendersWithTheRedPalette) {
  DocFixture f;
  CMainFrame& frame = f.Start();
  CZylarDoc* doc = f.DocOf(40, 30, false, Ramp);
  // Copied by value, because the update below changes the document's colour table. Its green must
  // be above zero here for the later zero to prove anything.
  const RgbQuad grey = doc->displayInfo->bmiColors.colors[40];
  EXPECT_GT(grey.rgbGreen, 0);
  frame.SetNightVisionMode(1);
  // Kind 4 renders again, which brings the new palette into the bitmap, and leaves the modified
  // flag alone.
  UpdateAllDocuments(4);
  const RgbQuad red = doc->displayInfo->bmiColors.colors[40];
  EXPECT_GT(red.rgbRed, 0);
  EXPECT_EQ(red.rgbGreen, 0);
  EXPECT_EQ(red.rgbBlue, 0);
  frame.SetNightVisionMode(0);
}

TEST(DocumentUpdate, AFailedRenderLeavesNoBitmapForTheViews) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(40, 30, false, Ramp);
  ASSERT_NE(doc->displayBits, nullptr);
  // The pixels taken away: the engine refuses to render and drops its bitmap.
  ImageSlot* slot = IPR_FindImageSlot(doc->image);
  float *mono, *red, *green, *blue;
  // The four plane pointers are kept here so that the same pixels can be handed back after the
  // failed render.
  IPR_DetachPlanes(slot, &mono, &red, &green, &blue);
  // Marks the slot as out of date, so that the build has to render and cannot settle for the
  // bitmap it already has.
  IPR_InvalidateSlot(slot);
  doc->BuildDisplayBitmap();
  // The planes go back before the checks, so the image owns its pixels again whatever the checks
  // find; the document's bitmap stays empty until the next build.
  IPR_AttachPlanes(slot, mono, red, green, blue);
  EXPECT_EQ(doc->displayBits, nullptr);
  EXPECT_EQ(doc->displayInfo, nullptr);
  EXPECT_EQ(doc->displayBytes, 0);
  EXPECT_EQ(AppErrorReporter().LastLocation(), ids::location::kRender);
  doc->BuildDisplayBitmap();
  EXPECT_NE(doc->displayBits, nullptr);
}

TEST(DocumentUpdate, ADocumentWithoutAnImageUpdatesSafely) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = CreateEmptyDocument();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->image, nullptr);
  // Runs 13 kinds, including -1 and 11 at the ends, with 5 undo modes each; the size change is
  // passed with kind 3 only.
  for (int kind = -1; kind <= 11; ++kind)
    for (int mode = 0; mode <= 4; ++mode) doc->ImageChanged(kind, mode, ids::text::kEditFlip, kind == 3);
  doc->SaveUndo();
  doc->UndoRedo(1);
  doc->BuildDisplayBitmap();
  doc->AddHistory("Edit Flip");
  EXPECT_EQ(doc->displayBits, nullptr);
  // FLT_MAX is the value for no measured contrast.
  EXPECT_EQ(doc->contrast, FLT_MAX);
  EXPECT_EQ(doc->CalcContrastRatio(10, 10, 20), FLT_MAX);
  EXPECT_EQ(f.messages.Count(), 0u);
  EXPECT_EQ(f.beeps.Beeps().size(), 0u);
}

// ---------------------------------------------------------------------------
// Undo and redo

TEST(DocumentUpdate, AHiddenDocumentMeasuresItsContrastWhenFirstAskedAsAShownOneAtOnce) {
  DocFixture f;
  f.Start();
  // A bright disc of radius 30 on a dark sky, brighter towards its left.
  const auto disc = [](int, int x, int y) {
    // Inside the disc x runs from 11 to 69, so the brightness falls from 367 to 193 against a sky
    // of 5.
    return std::hypot(x - 40, y - 40) < 30 ? 400.0f - 3.0f * static_cast<float>(x) : 5.0f;
  };
  const std::string shownPath = WriteImageFile(f.Path("moon.fit"), 80, 80, disc, kImageFormatFits, 3);
  const std::string hiddenPath = WriteImageFile(f.Path("moon2.fit"), 80, 80, disc, kImageFormatFits, 3);
  CZylarDoc* shown = f.Open(shownPath);
  ASSERT_NE(shown, nullptr);
  // Guards the comparisons below, which would also hold if neither document had found a disc.
  ASSERT_NE(shown->contrast, FLT_MAX);
  EXPECT_EQ(shown->ContrastValue(), shown->contrast);

  CZylarDoc* hidden = CreateDocument(hiddenPath, true);
  ASSERT_NE(hidden, nullptr);
  ASSERT_TRUE(hidden->Views().empty());
  EXPECT_EQ(hidden->contrast, FLT_MAX);  // nothing measured on opening
  // The request measures and stores the result, so the field itself holds it on the next line.
  EXPECT_EQ(hidden->ContrastValue(), shown->contrast);
  EXPECT_EQ(hidden->contrast, shown->contrast);

  // New pixels through the update are measured on the next request; a flat
  // image has no disc.
  ImageSlot* slot = IPR_FindImageSlot(hidden->image);
  // Written straight into the engine's plane, which the document cannot notice; the ImageChanged
  // call that follows is what makes the stored contrast out of date.
  std::fill(slot->monoPlane, slot->monoPlane + 80 * 80, 7.0f);
  hidden->ImageChanged(0, 1, 0, false);
  EXPECT_EQ(hidden->ContrastValue(), FLT_MAX);

  // A hidden document given a window holds its measured contrast when shown.
  CZylarDoc* later = CreateDocument(WriteImageFile(f.Path("moon3.fit"), 80, 80, disc, kImageFormatFits, 3), true);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->contrast, FLT_MAX);
  ASSERT_NE(later->OpenInNewFrame(std::string()), nullptr);
  // Reads the field and not ContrastValue, which would measure on request and hide a window opened
  // without a measurement.
  EXPECT_EQ(later->contrast, shown->contrast);
  EXPECT_EQ(f.messages.Count(), 0u);
}

TEST(DocumentUndo, FlipThenUndoAndRedoRestorePixelsAndTheModifiedFlag) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = OpenedDoc(f);
  ASSERT_NE(doc, nullptr);
  ASSERT_FALSE(doc->IsModified());
  const std::vector<float> before = Pixels(doc->image);
  FlipStep(doc);
  const std::vector<float> flipped = Pixels(doc->image);
  ASSERT_NE(flipped, before);
  EXPECT_TRUE(doc->IsModified());
  // State 1 means Undo is offered, 2 means Redo is offered and 0 neither. The pending flag is down
  // again because ImageChanged completed the step.
  EXPECT_EQ(doc->undoState, 1);
  EXPECT_EQ(doc->undoPending, 0);
  EXPECT_EQ(doc->undoText, "Edit Flip");

  zf::CmdUI undo = MenuState(f, cmd::kUndo);
  EXPECT_TRUE(undo.Enabled());
  EXPECT_EQ(undo.Text().value_or(""), "&Undo Edit Flip\tCtrl+Z");
  zf::CmdUI redo = MenuState(f, cmd::kRedo);
  EXPECT_FALSE(redo.Enabled());
  EXPECT_EQ(redo.Text().value_or(""), "&Redo\tCtrl+Y");

  EXPECT_TRUE(f.Run(cmd::kUndo));
  EXPECT_EQ(Pixels(doc->image), before);
  // Undo brings back the modified flag as it was before the step, not only the pixels.
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(doc->undoState, 2);
  EXPECT_FALSE(MenuState(f, cmd::kUndo).Enabled());
  EXPECT_EQ(MenuState(f, cmd::kRedo).Text().value_or(""), "&Redo Edit Flip\tCtrl+Y");

  EXPECT_TRUE(f.Run(cmd::kRedo));
  EXPECT_EQ(Pixels(doc->image), flipped);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->undoState, 1);
  // As often as one likes.
  f.Run(cmd::kUndo);
  f.Run(cmd::kRedo);
  EXPECT_EQ(Pixels(doc->image), flipped);
  EXPECT_EQ(f.messages.Count(), 0u);
}

TEST(DocumentUndo, AnUndoableStepWritesItsHistoryAndTheProgramVersionOnce) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = OpenedDoc(f);
  FlipStep(doc);
  FlipStep(doc);
  // Equal lines are not merged: each completed step adds its own.
  EXPECT_EQ(HistoryOf(doc), (std::vector<std::string>{"Edit Flip", "Edit Flip"}));
  const char* sw = IPR_FindImageSlot(doc->image)->header->GetString(kKwSwmodify);
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(std::string(sw), "Zylar QX Parvo 2.00");
  // Mode 3 writes no history.
  doc->SaveUndo();
  doc->ImageChanged(0, 3, ids::text::kEditFlip, false);
  EXPECT_EQ(HistoryOf(doc).size(), 2u);
}

TEST(DocumentUndo, StepNamesAreCheckedBeforeTheyReachTheMenu) {
  struct Case {
    const char* name;
    bool valid;
  };
  // The cases fix the limits: two to five words pass, one or six do not. A hyphen may stand inside
  // a name but not at its ends, a double space between words is accepted, and a space at either
  // end is not.
  const Case cases[] = {
      {"Edit Flip", true},          {"Process Calibrate", true},  {"Edit Rotate 180\u00B0", true},
      {"Edit  Mirror", true},       {"a b c d e", true},          {"Step 2-pass Stack", true},
      {"", false},                  {"Flip", false},              {"a b c d e f", false},
      {"-Edit Flip", false},        {"Edit Flip-", false},        {" Edit Flip", false},
      {"Edit Flip ", false},        {"Edit_Flip now", false},     {"Edit Flip!", false},
      {"Edit Rotate 180\xB0", false},  // a Latin-1 degree sign is no UTF-8 text
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUndoText(c.name), c.valid) << '"' << c.name << '"';
}

TEST(DocumentUndo, AnInvalidStepNameKeepsThePreviousOne) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = OpenedDoc(f);
  doc->SaveUndo();
  doc->UpdateUndoState(2, "Flip");
  // The step still counts as undoable although its name was refused; the text is empty because
  // there was no earlier name to keep.
  EXPECT_EQ(doc->undoState, 1);
  EXPECT_EQ(doc->undoText, "");
  // Nothing to name: the item is disabled and the copy goes when the menu is
  // next updated.
  EXPECT_NE(IPR_FindShadowSlot(doc->image, 0)->key, nullptr);
  // Asking for the menu state has an effect here: the handler finds no name and drops the copy, so
  // the copy had to be checked before this call.
  EXPECT_FALSE(MenuState(f, cmd::kUndo).Enabled());
  EXPECT_EQ(IPR_FindShadowSlot(doc->image, 0)->key, nullptr);
  EXPECT_EQ(doc->undoState, 0);
  FlipStep(doc);
  doc->SaveUndo();
  // Six words are one too many, and this time there is an earlier name that must survive.
  doc->UpdateUndoState(3, "one two three four five six");
  EXPECT_EQ(doc->undoText, "Edit Flip");
}

TEST(DocumentUndo, UndoModesLeaveClearOrKeepTheState) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = OpenedDoc(f);
  FlipStep(doc);
  const void* displayed = doc->displayBits;
  // Mode 0 leaves everything alone.
  doc->undoPending = 1;
  // The pending flag was raised by hand to show that mode 0 does not even complete an open step.
  doc->ImageChanged(0, 0, ids::text::kEditFlip, false);
  EXPECT_EQ(doc->undoState, 1);
  EXPECT_EQ(doc->undoPending, 1);
  EXPECT_EQ(doc->undoText, "Edit Flip");
  EXPECT_NE(IPR_FindShadowSlot(doc->image, 0)->key, nullptr);
  doc->undoPending = 0;
  // A save changes neither the display nor the undo state.
  IPR_FindImageSlot(doc->image)->displayDirty = 1;
  TheFileOptions().save.format = kImageFormatFits;
  ASSERT_TRUE(doc->OnSaveDocument(f.Path("saved.fit")));
  // A render would have cleared the flag, so its staying at 1 shows that the save drew nothing.
  EXPECT_EQ(IPR_FindImageSlot(doc->image)->displayDirty, 1);
  EXPECT_EQ(doc->displayBits, displayed);
  EXPECT_EQ(doc->undoState, 1);
  EXPECT_EQ(doc->undoText, "Edit Flip");
  EXPECT_TRUE(MenuState(f, cmd::kUndo).Enabled());
  // Mode 1, a change that cannot be undone, clears Undo and Redo.
  doc->ImageChanged(0, 1, 0, false);
  EXPECT_EQ(doc->undoState, 0);
  EXPECT_EQ(doc->undoText, "");
  EXPECT_EQ(IPR_FindShadowSlot(doc->image, 0)->key, nullptr);
  EXPECT_FALSE(MenuState(f, cmd::kUndo).Enabled());
  EXPECT_FALSE(MenuState(f, cmd::kRedo).Enabled());
}

TEST(DocumentUndo, AStepThatFailsAfterItsCopyDiscardsTheCopy) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = OpenedDoc(f);
  FlipStep(doc);
  doc->SaveUndo();
  // The earlier flip was undoable, but with a single level the new copy has taken its place, so
  // discarding it leaves nothing to undo.
  EXPECT_TRUE(doc->HasUndo());
  IPR_FindImageSlot(doc->image)->displayDirty = 1;
  // Kind 9 with mode 4: the copy is dropped and the display is left as it is, since the failed
  // step changed no pixels.
  doc->ImageChanged(9, 4, 0, false);
  EXPECT_FALSE(doc->HasUndo());
  EXPECT_EQ(doc->undoState, 0);
  EXPECT_EQ(doc->undoText, "");
  EXPECT_EQ(IPR_FindShadowSlot(doc->image, 0)->key, nullptr);
  EXPECT_EQ(IPR_FindImageSlot(doc->image)->displayDirty, 1);
}

TEST(DocumentUndo, UndoAndRedoThatDoNotMatchTheStateDiscard) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = OpenedDoc(f);
  const std::vector<float> before = Pixels(doc->image);
  FlipStep(doc);
  doc->UndoRedo(2);  // Redo while Undo is offered
  EXPECT_EQ(doc->undoState, 0);
  EXPECT_EQ(IPR_FindShadowSlot(doc->image, 0)->key, nullptr);
  // Discarding only gives up the copy; the image stays flipped.
  EXPECT_NE(Pixels(doc->image), before);
  // A step still pending is not undone either.
  doc->SaveUndo();
  // SaveUndo left the step pending, and the state is forced to 1 so that the pending flag is the
  // only thing in the way of the undo.
  doc->undoState = 1;
  doc->UndoRedo(1);
  EXPECT_EQ(doc->undoState, 0);
}

TEST(DocumentUndo, UndoOfAStepThatChangedTheSizeRestoresTheSize) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = OpenedDoc(f);
  doc->SaveUndo();
  // The right and bottom edges are exclusive: 25 - 5 by 15 - 5 leaves 20 x 10.
  const ImageRect crop{5, 5, 25, 15};
  ASSERT_EQ(IPR_CropImage(doc->image, &crop, 1), IPR_OK);
  // The crop changes the engine's image only, so the document's own size is set to match before
  // the update runs.
  doc->SetDocumentSize(20, 10);
  doc->ImageChanged(10, 3, ids::text::kEditFlip, true);
  EXPECT_EQ(ViewOf(doc)->zoomRefreshes, 1);
  doc->UndoRedo(1);
  EXPECT_EQ(doc->width, 40);
  EXPECT_EQ(doc->height, 30);
  // The current point returns to the middle of the restored width, 40 / 2.
  EXPECT_EQ(doc->currentPoint.x, 20);
  // Undo reports the size change to the views itself, which makes the second refresh.
  EXPECT_EQ(ViewOf(doc)->zoomRefreshes, 2);
  doc->UndoRedo(2);
  EXPECT_EQ(doc->width, 20);
  EXPECT_EQ(doc->height, 10);
}

TEST(DocumentUndo, TheToolLockDisablesUndoAndLeavesItsText) {
  DocFixture f;
  CMainFrame& frame = f.Start();
  CZylarDoc* doc = OpenedDoc(f);
  FlipStep(doc);
  QWidget holder;
  frame.LockToolsByWindow(&holder, 2);
  ASSERT_TRUE(IsToolLocked());
  const zf::CmdUI ui = MenuState(f, cmd::kUndo);
  EXPECT_FALSE(ui.Enabled());
  EXPECT_FALSE(ui.Text().has_value());
  // Starts from -1 so that the 0 below can only come from the refused command.
  SetLastProcessingResult(-1);
  EXPECT_FALSE(f.Run(cmd::kUndo));
  EXPECT_EQ(GetLastProcessingResult(), 0);
  EXPECT_EQ(doc->undoState, 1);
  frame.UnlockToolsByWindow(&holder);
  EXPECT_TRUE(MenuState(f, cmd::kUndo).Enabled());
}

TEST(DocumentUndo, AnUndoableStepOnTheGuiderFrameRemovesItsGuideLines) {
  DocFixture f;
  CMainFrame& frame = f.Start();
  CZylarDoc* doc = f.DocOf(40, 30, false, Ramp);
  zf::CChildFrame* second = f.Template().CreateNewFrame(doc);
  ASSERT_NE(second, nullptr);
  // The first view holds no shapes, so the removal has to go on to the second one to find the
  // lines.
  auto* empty = dynamic_cast<FakeView*>(doc->Views()[0]);
  auto* shapes = dynamic_cast<FakeView*>(doc->Views()[1]);
  shapes->lineTags = {1, 2, 5, 3, 4, 1};
  shapes->otherShapes = 1;
  // Not the guider's image: the lines stay.
  doc->SaveUndo();
  doc->ImageChanged(0, 3, ids::text::kEditFlip, false);
  EXPECT_EQ(shapes->lineTags.size(), 6u);
  frame.guiderCameraImage = doc->image;
  doc->SaveUndo();
  doc->ImageChanged(0, 3, ids::text::kEditFlip, false);
  // Cleared before the fixture closes the document, so that the frame does not keep the handle of
  // a deleted image.
  frame.guiderCameraImage = nullptr;
  // Tags 1 to 4 are removed once each: {1, 2, 5, 3, 4, 1} loses its first 1, then 2, 3 and 4. The
  // second 1 stays because RemoveLineShape erases one match per call, and tag 5 is no guide line.
  EXPECT_EQ(shapes->lineTags, (std::vector<int>{5, 1}));
  EXPECT_EQ(shapes->otherShapes, 1);
  EXPECT_TRUE(empty->lineTags.empty());
}
