// The processing-dialog base driven from inside its own modal loop in an
// offscreen main frame: every way out releases the lock and the
// registration, the undo and history rules, a failed run that changed
// pixels gives the image back, view events, spin stepping and quiet checks.

#include "processing/DlgTemplate.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <cfloat>
#include <memory>
#include <vector>

#include "ProcTestSupport.h"
#include "engine/Geometry.h"
#include "framework/DialogItems.h"
#include "framework/UpDown.h"

namespace {

using namespace proctest;

constexpr int kEdit = 1000;
constexpr int kSpin = 1001;

// A dialog on the base whose run succeeds (every pixel + 1), fails, or
// fails after it changed size, colour and pixels.
class ProbeDialog : public CDlgTemplate {
 public:
  enum class Outcome { Succeed, Fail, FailAfterChange };
  Outcome outcome = Outcome::Succeed;
  bool accept = true;
  int undoName = 28749;
  // The range ValidateInput enforces, narrower than the -1000 to 1000 of the spin, so a text such
  // as 55 is a legal spin value and still fails validation.
  float lower = 0.0f, upper = 10.0f;
  // The handlers append to this in the order they run. Loading and saving settings are recorded
  // too, so a test that looks at events clears it first.
  std::vector<std::string> calls;
  // Counts entries into Process, even one whose image has no slot. Zero therefore proves that
  // validation stopped the run earlier.
  int runs = 0;

  ProbeDialog() : CDlgTemplate(900) {
    AddButton(kOkButton, "OK");
    AddButton(zf::IDCANCEL, "Cancel");
    AddFloatField(kEdit, kSpin);
  }
  // An edit with a float spin buddy (magnitude steps) between -1000 and 1000.
  void AddFloatField(int edit, int spin, float initial = 1.0f) {
    // The edit goes in before its spin because AddUpDown names the edit as its buddy by id. The
    // last argument of AddFloatSpinBuddy is the starting value: 1.0f appears in the edit as
    // "1.00".
    AddEdit(edit);
    zf::CUpDown* s = AddUpDown(spin, edit);
    AddFloatSpinBuddy(s, -1000.0f, 1000.0f, 0.0f, initial);
    OnDeltaPos(spin, [this, s](zf::NmUpDown& n) { return SpinBuddyStep(s, n); });
  }
  // Stands in for a real processing step. The outcome is read at each call, so a script step can
  // change it between two clicks on OK.
  bool Process(ImageHandle image, bool) override {
    ++runs;
    ImageSlot* s = IPR_FindImageSlot(image);
    if (!s) return false;
    switch (outcome) {
      case Outcome::Succeed:
        // Writes width * height floats straight into the mono plane, so this outcome needs a mono
        // image.
        for (int i = 0; i < s->width * s->height; ++i) s->monoPlane[i] += 1.0f;
        return true;
      case Outcome::Fail: return false;
      case Outcome::FailAfterChange:
        // Damages everything a restore has to bring back before reporting failure: a 24 x 16 mono
        // image becomes 28 x 18 and colour. Putting back the pixels alone would still show in the
        // size or the colour flag.
        IPR_ResizeCanvas(image, s->width + 4, s->height + 2);
        IPR_MonoToColor(image, 0);
        return false;
    }
    return false;
  }
  void LoadSettings() override { calls.push_back("load"); }
  void SaveSettings() override { calls.push_back("save"); }
  // The quiet flag is ignored here, yet a preview run shows no box: the base keeps the box away
  // around this call, and the quiet tests rely on that.
  bool ValidateInput(bool) override {
    const float v = zf::GetDlgItemFloat(this, kEdit, 0.0f);
    return CheckFloatRange(v, Item<QLineEdit>(kEdit), lower, upper);
  }
  std::string GetErrorText() override { return "Probe refused"; }
  int GetUndoNameId() override { return undoName; }
  bool AcceptImage(ImageHandle) override { return accept; }
  void OnImageClick(ImageHandle, int x, int y, int r) override { Note("click", x, y, r); }
  void OnImageDrag(ImageHandle, int x, int y) override { Note("drag", x, y, 0); }
  void OnImageButtonUp(ImageHandle, int x, int y) override { Note("up", x, y, 0); }
  void OnActiveViewChanged(CZylarDoc*, CZylarView*) override { calls.push_back("switch"); }
  void OnShapeDragEnd(const ViewToolEvent& e) override { Note("shape", e.x, e.y, 0); }
  // Flattens an event into one string such as "click 0,1,7", so a whole sequence compares as a
  // vector. Handlers that get no radius pass 0.
  void Note(const char* what, int x, int y, int r) {
    calls.push_back(std::string(what) + " " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(r));
  }
  std::string Text() const { return GetDlgItemText(kEdit); }
};

using Probe = Scripted<ProbeDialog>;

// Runs each ending in a fresh fixture. The view's tool mode and the Screen Stretch window are set
// to known values before the dialog, changed from within its loop, and compared after DoModal has
// returned.
TEST(DialogLifecycle, EveryWayOutReleasesLockAndRegistrationAndRestoresToolModeAndStretchWindow) {
  enum class Way { Ok, Cancel, Escape, Refused, FailingRun };
  struct Case {
    Way way;
    const char* name;
    // What DoModal returns: 1 for an accepted result, 3 for each of the other endings. The next
    // field is the separate global result, 1 or 0 in the same cases.
    int result;
    int lastResult;
    bool pixelsChanged;
  };
  const Case cases[] = {{Way::Ok, "OK", 1, 1, true},
                        {Way::Cancel, "Cancel", 3, 0, false},
                        {Way::Escape, "Esc", 3, 0, false},
                        {Way::Refused, "refused image", 3, 0, false},
                        {Way::FailingRun, "failing run", 3, 0, false}};
  for (const Case& c : cases) {
    ProcFixture f;
    CZylarDoc* doc = f.Doc(40, 30);
    CZylarView* view = ViewOfDoc(doc);
    ASSERT_TRUE(view);
    view->SetToolMode(5);
    f.frame->ShowScreenStretchWindow(true);
    // Neither of the expected values 1 and 0, so a dialog that forgot to set the result would be
    // noticed.
    SetLastProcessingResult(-1);
    Probe d;
    d.m_pDocument = doc;
    d.accept = c.way != Way::Refused;
    if (c.way == Way::FailingRun) d.outcome = ProbeDialog::Outcome::Fail;
    bool seenInside = false;
    d.steps.push_back([&](Probe& p) {
      // The registration and the lock can only be seen from inside the loop, because both are gone
      // once DoModal returns. A depth of 1 also shows that the lock was taken just once.
      seenInside = f.frame->RegisteredToolDialog() == &p && f.frame->GetToolLock().Depth() == 1 &&
                   f.frame->IsProcessingDialogOpen();
      // Both settings are moved away from their starting values here. Without that, the later
      // checks would pass even if closing the dialog restored nothing.
      p.SetViewToolMode(2);
      f.frame->ShowScreenStretchWindow(false);
      switch (c.way) {
        case Way::Ok:
        // The failing run takes the same click as OK; only the outcome set before DoModal tells
        // them apart.
        case Way::FailingRun: p.Click(CDlgTemplate::kOkButton); break;
        case Way::Cancel: p.Click(zf::IDCANCEL); break;
        case Way::Escape: p.PressEscape(); break;
        case Way::Refused: break;
      }
    });
    const int result = d.DoModal();
    Pump();
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(GetLastProcessingResult(), c.lastResult) << c.name;
    f.ExpectReleased(c.name);
    EXPECT_EQ(view->GetToolMode(), 5) << c.name;
    EXPECT_TRUE(f.frame->IsScreenStretchVisible()) << c.name;
    // A refused image may end the dialog before the script step gets its turn, so nothing is asked
    // of the step in that case.
    if (c.way != Way::Refused) {
      EXPECT_TRUE(seenInside) << c.name;
    }
    float v = 0, rgb[3];
    doc->GetPixelValue(3, 2, &v, rgb);
    // Ramp(0, 3, 2) is the value the fixture gave pixel (3, 2). Only the OK case may have added 1
    // to it.
    EXPECT_FLOAT_EQ(v, Ramp(0, 3, 2) + (c.pixelsChanged ? 1.0f : 0.0f)) << c.name;
    // The dialog speaks up when it refuses or fails by itself; leaving by Cancel or Esc stays
    // silent.
    const bool boxShown = c.way == Way::Refused || c.way == Way::FailingRun;
    EXPECT_EQ(f.messages.Count(), boxShown ? 1u : 0u) << c.name;
    // The count check above doesn't stop the test, so the count is asked again before Last() reads
    // from a list that could be empty.
    if (boxShown && f.messages.Count()) {
      EXPECT_EQ(f.messages.Last().text, "Probe refused") << c.name;
      EXPECT_EQ(f.messages.Last().style & zf::MB_ICONMASK, static_cast<unsigned>(zf::MB_ICONWARNING)) << c.name;
    }
  }
}

TEST(DialogLifecycle, AKeepOpenDialogStaysRegisteredAfterAFailedOkAndSucceedsOnTheSecond) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(20, 20);
  Probe d;
  d.m_pDocument = doc;
  // Without this flag a failed run ends the dialog with 3, as the failing case of the previous
  // test shows. With it the loop goes on and the second step gets to run.
  d.m_bKeepOpenOnFailure = 1;
  d.outcome = ProbeDialog::Outcome::Fail;
  bool stillOpen = false;
  d.steps.push_back([](Probe& p) { p.Click(CDlgTemplate::kOkButton); });
  d.steps.push_back([&](Probe& p) {
    // Registration and lock must outlast the failure unchanged. A depth of 0 would mean the failed
    // OK released too early, and 2 that it locked again.
    stillOpen = !p.IsEnding() && f.frame->RegisteredToolDialog() == &p && f.frame->GetToolLock().Depth() == 1;
    p.outcome = ProbeDialog::Outcome::Succeed;
    p.Click(CDlgTemplate::kOkButton);
  });
  SetLastProcessingResult(-1);
  EXPECT_EQ(d.DoModal(), 1);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(d.runs, 2);
  EXPECT_EQ(GetLastProcessingResult(), 1);
  f.ExpectReleased("keep open");
}

TEST(DialogUndo, UndoCopyAndHistoryFollowMakeUndoAndTheHistoryId) {
  constexpr int kOther = 28744;  // "Edit Flip"
  struct Case {
    int makeUndo;
    int historyId;
    int undoName;
    int cropLines;      // "Edit Crop" lines afterwards
    int flipLines;      // "Edit Flip" lines
    int lastOpLines;    // "Last Operation" lines
    bool undoAvailable;
    const char* undoText;
  };
  // A history id of -1 writes the line under the undo name, 0 writes none, and another id writes
  // its own text. An undo name of 0 falls back to "Last Operation". The undo flag decides only
  // about the copy, not the history: {0, kOther} still adds an "Edit Flip" line. The undo text
  // follows the undo name even where the history uses another id.
  const Case cases[] = {
      {1, -1, 28749, 1, 0, 0, true, "Edit Crop"}, {1, 0, 28749, 0, 0, 0, true, "Edit Crop"},
      {1, kOther, 28749, 0, 1, 0, true, "Edit Crop"}, {1, -1, 0, 0, 0, 1, true, "Last Operation"},
      {0, -1, 28749, 1, 0, 0, false, ""},         {0, 0, 28749, 0, 0, 0, false, ""},
      {0, kOther, 28749, 0, 1, 0, false, ""},
  };
  for (const Case& c : cases) {
    ProcFixture f;
    CZylarDoc* doc = f.Doc(20, 20);
    Probe d;
    d.m_pDocument = doc;
    d.undoName = c.undoName;
    d.steps.push_back([&](Probe& p) {
      // Set from inside the loop, just before the click, so OK has to read both members at that
      // moment and not when the dialog opens.
      p.m_bMakeUndo = c.makeUndo;
      p.m_nHistoryId = c.historyId;
      p.Click(CDlgTemplate::kOkButton);
    });
    const std::string label = std::to_string(c.makeUndo) + "/" + std::to_string(c.historyId) + "/" +
                              std::to_string(c.undoName);
    EXPECT_EQ(d.DoModal(), 1) << label;
    EXPECT_EQ(HistoryCount(doc->image, "Edit Crop"), c.cropLines) << label;
    EXPECT_EQ(HistoryCount(doc->image, "Edit Flip"), c.flipLines) << label;
    EXPECT_EQ(HistoryCount(doc->image, "Last Operation"), c.lastOpLines) << label;
    EXPECT_EQ(doc->undoState == 1, c.undoAvailable) << label;
    if (c.undoAvailable) {
      EXPECT_EQ(doc->undoText, c.undoText) << label;
    }
    // Settings are saved after a successful run, as the last thing recorded, whatever the undo and
    // history settings.
    EXPECT_EQ(d.calls.back(), "save") << label;
  }
}

// A run that fails after changing pixels must not lose the image: the
// failure used to discard the only copy of the original.
TEST(DialogUndo, ARunFailingAfterAPixelChangeLeavesPixelsSizeAndColourAsTheyWere) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(24, 16);
  // Copied out before the dialog opens, because the run changes the document's own image.
  const std::vector<float> before = Pixels(doc->image);
  Probe d;
  d.m_pDocument = doc;
  d.outcome = ProbeDialog::Outcome::FailAfterChange;
  d.steps.push_back([](Probe& p) { p.Click(CDlgTemplate::kOkButton); });
  EXPECT_EQ(d.DoModal(), 3);
  EXPECT_EQ(d.runs, 1);
  // Looked up only after the run, so the checks read whichever slot the document names now, even
  // if the restore exchanged the handle.
  const ImageSlot* slot = IPR_FindImageSlot(doc->image);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->width, 24);
  EXPECT_EQ(slot->height, 16);
  EXPECT_EQ(slot->colour, 0);
  // The document keeps its own size and colour beside those of the slot, and both sets have to
  // return to the old values.
  EXPECT_EQ(doc->width, 24);
  EXPECT_EQ(doc->height, 16);
  EXPECT_EQ(doc->colour, 0);
  EXPECT_EQ(Pixels(doc->image), before);
  // The failed step left no undo copy behind.
  EXPECT_EQ(doc->undoState, 0);
  EXPECT_FALSE(doc->HasUndo());
  EXPECT_TRUE(doc->displayBits != nullptr);
  f.ExpectReleased("failed after change");
}

TEST(DialogEvents, EventsBeforeSetUpAreIgnoredAndEachTypeReachesItsHandler) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(20, 20);
  Probe d;
  d.m_pDocument = doc;
  // Each event carries radius 7, but only the click handler is given it, so the other notes end in
  // 0.
  auto event = [&](int type, int x, int y) {
    ViewToolEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.radius = 7;
    e.document = doc;
    e.view = ViewOfDoc(doc);
    return e;
  };
  // Not yet initialised: nothing reaches a handler.
  d.OnViewEvent(event(0, 1, 1));
  // Empty also means that the constructor didn't load the settings, since loading would have left
  // an entry.
  EXPECT_TRUE(d.calls.empty());
  std::vector<std::string> seen;
  d.steps.push_back([&](Probe& p) {
    p.calls.clear();
    // The events go in through the pointer the frame holds, so the registration is tested along
    // with the dispatch.
    ToolDialog* registered = f.frame->RegisteredToolDialog();
    ASSERT_EQ(registered, &p);
    // The type doubles as x and type + 1 as y, so each note tells which event made it: 7 becomes
    // "drag 7,8,0". Type 10 becomes "switch", while 3 and 13 leave no entry.
    for (int type : {0, 3, 4, 7, 10, 12, 13}) registered->OnViewEvent(event(type, type, type + 1));
    seen = p.calls;
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  const std::vector<std::string> expected = {"click 0,1,7", "up 4,5,0", "drag 7,8,0", "switch", "shape 12,13,0"};
  EXPECT_EQ(seen, expected);
}

// The step follows the size of the value and the direction. Away from zero 100 moves by 100 to
// 200, towards zero by only 10 to 90; -1 stepped up goes to -0.90 by the same rule. From zero the
// first step is 0.01.
TEST(DialogSpins, FloatFieldsStepByMagnitudeAndStopAtTheirBounds) {
  ProcFixture f;
  struct Case {
    const char* from;
    int delta;
    const char* to;
    int beeps;
  };
  const Case cases[] = {{"0.00", 1, "0.01", 0},       {"100.00", 1, "200.00", 0},  {"100.00", -1, "90.00", 0},
                        {"1.00", 1, "2.00", 0},       {"1.00", -1, "0.90", 0},     {"-1.00", 1, "-0.90", 0},
                        {"0.10", 1, "0.20", 0},       {"0.10", -1, "0.09", 0},     {"1000.00", 1, "1000.00", 1},
                        {"-1000.00", -1, "-1000.00", 1}, {"999.00", 3, "1000.00", 1}};
  // No modal loop is needed here: a spin step works from the text in the edit.
  ProbeDialog d;
  auto* spin = d.Item<zf::CUpDown>(kSpin);
  for (const Case& c : cases) {
    d.SetDlgItemText(kEdit, c.from);
    f.beeps.Clear();
    zf::NmUpDown n;
    n.iDelta = c.delta;
    // The step counts as handled even at a bound, where the value can't move.
    EXPECT_TRUE(d.SpinBuddyStep(spin, n));
    EXPECT_EQ(d.Text(), c.to) << c.from << " " << c.delta;
    EXPECT_EQ(static_cast<int>(f.beeps.Beeps().size()), c.beeps) << c.from << " " << c.delta;
    // The edit is marked as written by the program only if the step wrote to it. At 1000 stepping
    // up nothing is written and the mark is null; 999 stepped by 3 beeps as well but is cut to
    // 1000, so the mark is set. The std::string makes the comparison go by text instead of by
    // pointer.
    EXPECT_EQ(d.m_pProgramEdit, c.beeps && std::string(c.from) == c.to ? nullptr : d.Item<QLineEdit>(kEdit))
        << c.from;
  }
}

TEST(DialogSpins, IntegerFieldsBeepAndKeepTheirValueOutsideTheRangeAndTheThirtyFirstFloatIsAnInteger) {
  ProcFixture f;
  ProbeDialog d;
  d.AddEdit(2000);
  zf::CUpDown* spin = d.AddUpDown(2001, 2000);
  // The range is 16 to 100, with 50 to start from.
  d.SetupIntSpin(spin, 16, 100, 50);
  struct Case {
    const char* from;
    int delta;
    const char* to;
    bool beep;
  };
  // A step that would end outside the range is refused, not clamped: 120 stepped down would give
  // 119, still above 100, so the text stays. Text that isn't a number, or a number too large for a
  // 32-bit int, is left alone in the same way.
  const Case cases[] = {{"50", 1, "51", false}, {"100", 1, "100", true}, {"16", -1, "16", true},
                        {"120", -1, "120", true}, {"abc", 1, "abc", true}, {"99999999999", -1, "99999999999", true}};
  for (const Case& c : cases) {
    d.SetDlgItemText(2000, c.from);
    f.beeps.Clear();
    zf::NmUpDown n;
    n.iDelta = c.delta;
    d.SpinBuddyStep(spin, n);
    EXPECT_EQ(d.GetDlgItemText(2000), c.to) << c.from;
    EXPECT_EQ(!f.beeps.Beeps().empty(), c.beep) << c.from;
  }
  // Thirty float fields fill the table (the first is the probe's own); the
  // thirty-first steps as an integer field.
  for (int i = 1; i < 30; ++i) d.AddFloatField(3000 + 2 * i, 3001 + 2 * i);
  d.AddFloatField(4000, 4001, 1.0f);
  // Thirty-one fields have been asked for by now; the count stops at the size of the table.
  EXPECT_EQ(d.SpinBuddyCount(), 30);
  EXPECT_EQ(d.GetDlgItemText(4000), "1.00");
  zf::NmUpDown up;
  up.iDelta = 1;
  d.SpinBuddyStep(d.Item<zf::CUpDown>(4001), up);
  // No decimals: a float field would have gone from "1.00" to "2.00", as in the previous test.
  EXPECT_EQ(d.GetDlgItemText(4000), "2");
}

TEST(DialogQuiet, ARangeFailureInAPreviewRunBeepsShowsNoBoxAndLeavesBoxesOn) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(20, 20);
  Probe d;
  d.m_pDocument = doc;
  // These start at the opposite of what is expected, so a script step that didn't run can't pass
  // for a success.
  bool quietResult = true, loudResult = true;
  std::size_t boxesAfterQuiet = 99;
  std::vector<int> quietBeeps;
  d.steps.push_back([&](Probe& p) {
    p.SetDlgItemText(kEdit, "55");
    f.beeps.Clear();
    // The range check fails first, so the preview returns false without reaching Process; the run
    // count of 0 below confirms it.
    quietResult = p.PreviewCallback(doc->image);
    // Copied at once, before the click on OK can add beeps of its own.
    quietBeeps = f.beeps.Beeps();
    boxesAfterQuiet = f.messages.Count();
    // OK checks loudly: the message, and the dialog stays open.
    p.Click(CDlgTemplate::kOkButton);
    // A value out of range keeps the dialog open although m_bKeepOpenOnFailure is not set here;
    // that flag matters for a failed run.
    loudResult = p.IsEnding();
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_FALSE(quietResult);
  EXPECT_EQ(quietBeeps, std::vector<int>{static_cast<int>(zf::MB_ICONWARNING)});
  EXPECT_EQ(boxesAfterQuiet, 0u);
  EXPECT_TRUE(f.app->MessageBoxesEnabled());
  EXPECT_EQ(d.runs, 0);
  EXPECT_FALSE(loudResult);
  // The one box comes from OK. The assertion also guards the call to Last() below.
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text, "Please enter a value between 0 and 10");
}

TEST(DialogQuiet, APreviewRunThatFailsBeepsAndOneThatSucceedsChangesThePixels) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(20, 20);
  Probe d;
  d.m_pDocument = doc;
  bool good = false, bad = true;
  d.steps.push_back([&](Probe& p) {
    good = p.PreviewCallback(doc->image);
    p.outcome = ProbeDialog::Outcome::Fail;
    // Cleared between the two runs, so the beep checked later can only come from the failed one.
    f.beeps.Clear();
    bad = p.PreviewCallback(doc->image);
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_TRUE(good);
  EXPECT_FALSE(bad);
  EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{static_cast<int>(zf::MB_ICONWARNING)});
  // The error text exists, but a failed preview run must not put it in a box.
  EXPECT_EQ(f.messages.Count(), 0u);
  EXPECT_TRUE(f.app->MessageBoxesEnabled());
}

TEST(DialogViews, LockViewsPutsTheCrosshairInEveryViewAndUnlockingTakesItAway) {
  ProcFixture f;
  CZylarDoc* a = f.Doc(20, 20, false, "a");
  CZylarDoc* b = f.Doc(30, 20, false, "b");
  Probe d;
  // The dialog works on b, so seeing a's view locked proves that locking reaches beyond the
  // dialog's own view.
  d.m_pDocument = b;
  bool lockedBoth = false;
  d.steps.push_back([&](Probe& p) {
    p.LockViews();
    lockedBoth = ViewOfDoc(a)->IsCrosshairMode() && ViewOfDoc(b)->IsCrosshairMode() && ViewOfDoc(a)->IsPointerTracking();
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_TRUE(lockedBoth);
  // The script never unlocks by itself; closing the dialog has to do it.
  EXPECT_FALSE(ViewOfDoc(a)->IsCrosshairMode());
  EXPECT_FALSE(ViewOfDoc(b)->IsPointerTracking());
}

TEST(DialogViews, LockViewsEndsAShapeDragUnderWayInTheDialogsView) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(100, 80);
  CZylarView* v = ViewOfDoc(doc);
  ASSERT_NE(v, nullptr);
  constexpr unsigned kLeft = CZylarView::kMkLButton;
  // A selection from (10, 10) to (40, 30).
  v->OnLButtonDown(kLeft, 10, 10);
  v->OnMouseMove(kLeft, 40, 30);
  v->OnLButtonUp(0, 40, 30);
  CGlyph* s = v->GetSelectionGlyph();
  ASSERT_EQ(s->m_rect, zf::CRect(10, 10, 40, 30));
  Probe d;
  d.m_pDocument = doc;
  bool dragging = false, ended = false, released = false, copyMode = false, locked = false, stillLocked = false;
  zf::CRect dragged, afterRelease;
  std::vector<std::string> late;
  d.steps.push_back([&](Probe& p) {
    // The left border grabbed and moved 5 pixels right: the shape drag is on.
    v->OnLButtonDown(kLeft, 10, 20);
    v->OnMouseMove(kLeft, 15, 20);
    // While a shape is dragged the glyph is in xor mode and the view holds the mouse grab.
    // LockViews has to undo both, or later mouse input would keep going to a drag that is over.
    dragging = v->IsShapeDragging() && s->m_xor && QWidget::mouseGrabber() == v;
    p.LockViews();
    ended = !v->IsShapeDragging() && !v->IsButtonDown() && !v->IsHoveringShape();
    released = QWidget::mouseGrabber() == nullptr;
    copyMode = !s->m_xor && s->m_visible;
    // Ending the drag keeps the distance already moved: left and right go from 10 and 40 to 15 and
    // 45, top and bottom stay.
    dragged = s->m_rect;
    locked = v->IsCrosshairMode() && v->IsPointerTracking();
    // The rest of the press moves nothing, draws no selection and sends no event.
    p.calls.clear();
    v->OnMouseMove(kLeft, 60, 50);
    v->OnLButtonUp(0, 60, 50);
    afterRelease = s->m_rect;
    late = p.calls;
    stillLocked = v->IsCrosshairMode() && v->IsPointerTracking();
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_TRUE(dragging);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(released);
  EXPECT_TRUE(copyMode);
  EXPECT_EQ(dragged, zf::CRect(15, 10, 45, 30));
  EXPECT_TRUE(locked);
  EXPECT_EQ(afterRelease, dragged);
  // The message is built only if the check fails, so front() isn't called on an empty vector.
  EXPECT_TRUE(late.empty()) << late.front();
  EXPECT_TRUE(stillLocked);
  // Without a drag under way there is nothing to end.
  EXPECT_FALSE(v->EndShapeEdit());
}

TEST(DialogEdits, ChangeHandlersIgnoreTheProgramsOwnWritesAndUnchangedValues) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(20, 20);
  Probe d;
  d.m_pDocument = doc;
  auto* edit = d.Item<QLineEdit>(kEdit);
  d.SetDlgItemText(kEdit, "3");
  // 3 differs from 1, so only the missing initialisation can make this false.
  EXPECT_FALSE(d.OnEditChangedFloat(1.0f, edit));  // not yet initialised
  std::vector<bool> results;
  d.steps.push_back([&](Probe& p) {
    // The mark covers a single write: the handler returns false for it and clears the mark, which
    // the next result checks. A mark left standing would swallow the user's next change.
    p.m_pProgramEdit = edit;
    results.push_back(p.OnEditChangedFloat(1.0f, edit));  // the program's write
    results.push_back(p.m_pProgramEdit == nullptr);
    // Compared as a number, so "1.0" equals 1.0f however it is written. The "nan" further down
    // counts as a change, since NaN is equal to nothing.
    p.SetDlgItemText(kEdit, "1.0");
    results.push_back(p.OnEditChangedFloat(1.0f, edit));  // same value
    p.SetDlgItemText(kEdit, "nan");
    results.push_back(p.OnEditChangedFloat(1.0f, edit));
    p.SetDlgItemText(kEdit, "7");
    results.push_back(p.OnEditChangedInt(7, edit));
    results.push_back(p.OnEditChangedInt(6, edit));
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  // The extra parentheses keep the commas of the list from being taken as separate macro
  // arguments.
  EXPECT_EQ(results, (std::vector<bool>{false, true, false, true, false, true}));
}

}  // namespace
