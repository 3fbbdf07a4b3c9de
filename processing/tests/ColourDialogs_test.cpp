// The Color Balance and Convert Raw to Color dialogs by control id and the
// view's events inside their loops, their phase rule and headless entries,
// and their commands in the running program.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <cfloat>
#include <climits>

#include "ProcTestSupport.h"
#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "engine/ColourBalance.h"
#include "engine/Demosaic.h"
#include "framework/ProfileValues.h"
#include "framework/Timers.h"
#include "processing/DlgColoBalance.h"
#include "processing/DlgColoMX5.h"
#include "processing/Install.h"

namespace {

using namespace proctest;
using Balance = Scripted<CDlgColoBalance>;
using Raw = Scripted<CDlgColoMX5>;
using P = CDlgSubThumbnail;
namespace cmd = zylar::app::cmd;

// Fires the preview's first-show timer by hand, so a test can set m_bAutoRegion beforehand and
// look at the outcome right after the call instead of waiting for real time. A failed ASSERT
// returns from this helper alone; the step that called it goes on.
void Show(P& p) { ASSERT_TRUE(zf::FireTimer(&p, P::kFirstShowTimer)); }

// A colour sky of 10 / 20 / 30 with a white-ish patch around (20, 15).
float Sky(int plane, int x, int y) {
  const float bg[3] = {10, 20, 30};
  const float patch[3] = {200, 100, 50};
  // The patch is the 2 x 2 block of columns 19..20 and rows 14..15, which is what a click at (20,
  // 15) averages: the clicked pixel with its left and upper neighbours. The planes hold 210 / 120
  // / 80 there, and 200 / 100 / 50 once the backgrounds are taken off.
  const bool inPatch = x >= 19 && x <= 20 && y >= 14 && y <= 15;
  return bg[plane] + (inPatch ? patch[plane] : 0.0f) + static_cast<float>((x * 3 + y * 5) % 2) * 0.0f;
}

// Saves one setting of the balance dialog. Tests call it before they create the dialog object, so
// the value is in place whenever the dialog reads it. The number is part of the value's name and
// must stay the one the dialog uses; StoreRaw does the same with 248.
void StoreBalance(const char* name, const std::string& text) { zf::WriteProfileValue(zf::DialogValueName(157, name), text); }
void StoreRaw(const char* name, const std::string& text) { zf::WriteProfileValue(zf::DialogValueName(248, name), text); }

ViewToolEvent Click(CZylarDoc* doc, int x, int y) { return ViewEvent(doc, ViewToolEvent::kClick, x, y); }

// Reads the scale fields as text in the order red, green, blue. Tests compare these strings, so an
// expected value is written with the two decimals the dialog shows: 300 / 7 becomes 42.86.
std::vector<std::string> Scales(CDlgTemplate& d) {
  return {d.GetDlgItemText(CDlgColourLevels::kScaleR), d.GetDlgItemText(CDlgColourLevels::kScaleG),
          d.GetDlgItemText(CDlgColourLevels::kScaleB)};
}
std::vector<std::string> Offsets(CDlgTemplate& d) {
  return {d.GetDlgItemText(CDlgColourLevels::kOffsetR), d.GetDlgItemText(CDlgColourLevels::kOffsetG),
          d.GetDlgItemText(CDlgColourLevels::kOffsetB)};
}

// Auto fills the offsets with the measured backgrounds, then one click arrives from the view.
// Scales and beeps together tell three outcomes apart: an area that is used, an area refused with
// one beep, and a click ignored in silence because the option is off.
TEST(ColourBalanceWhitePoint, AClickSetsScalesThatMakeTheAreaGreyAndBadAreasOnlyBeep) {
  struct Case {
    const char* what;
    int x, y;
    bool whitePoint;
    std::vector<std::string> scales;
    int beeps;
  };
  // The patch less its backgrounds is 200 / 100 / 50. The scales are inversely proportional to
  // these and add up to 300: 1/200 + 1/100 + 1/50 = 0.035, and 300 * 0.005 / 0.035 = 42.86.
  // Applied, 42.86% of 200, 85.71% of 100 and 171.43% of 50 all give 85.7, which is grey.
  const Case cases[] = {
      {"block of the patch", 20, 15, true, {"42.86", "85.71", "171.43"}, 0},
      // Column 0, row 0: only pixel (0, 0) exists; it is the sky, no brighter
      // than the backgrounds typed below.
      {"corner on the sky", 0, 0, true, {"100.00", "100.00", "100.00"}, 1},
      {"option off", 20, 15, false, {"100.00", "100.00", "100.00"}, 0},
  };
  for (const Case& c : cases) {
    ProcFixture f;
    CZylarDoc* doc = f.DocOf(64, 48, true, Sky);
    f.Activate(doc);
    StoreBalance("WhitePoint", c.whitePoint ? "1" : "0");
    Balance d;
    d.m_pDocument = doc;
    std::vector<std::string> scales;
    std::vector<int> beeps;
    d.steps.push_back([&](Balance& p) {
      // Must be set before Show. With 0 these tests work without the automatic region preview; the
      // raw tests that need one set it to 1.
      p.m_preview.m_bAutoRegion = 0;
      Show(p.m_preview);
      p.Click(CDlgColoBalance::kAuto);
      // Drops whatever the steps so far have sounded, so that the count belongs to the view click
      // alone.
      f.beeps.Clear();
      // The click goes in through the dialog registered with the frame, as events of the view do
      // while a dialog's loop runs, so the registration is tested too.
      f.frame->RegisteredToolDialog()->OnViewEvent(Click(doc, c.x, c.y));
      beeps = f.beeps.Beeps();
      scales = Scales(p);
      p.Click(zf::IDCANCEL);
    });
    d.DoModal();
    EXPECT_EQ(scales, c.scales) << c.what;
    EXPECT_EQ(static_cast<int>(beeps.size()), c.beeps) << c.what;
  }
}

TEST(ColourBalanceWhitePoint, AtTheEdgeOnlyTheExistingPixelsAreAveragedAndAFullScreenPreviewIsNotRead) {
  ProcFixture f;
  // Pixel (0, 0) alone is bright: a click at (0, 0) averages it alone.
  CZylarDoc* doc = f.DocOf(64, 48, true, [](int plane, int x, int y) {
    // The same 200 / 100 / 50 as the patch of Sky, so the same scales are expected. The neighbours
    // at 1.0 would show up in the result if they were averaged in.
    const float v[3] = {200, 100, 50};
    return x == 0 && y == 0 ? v[plane] : 1.0f;
  });
  f.Activate(doc);
  StoreBalance("WhitePoint", "1");
  Balance d;
  d.m_pDocument = doc;
  std::vector<std::string> atCorner, underFullScreen;
  d.steps.push_back([&](Balance& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    // Sets the offsets to 0, so the click works on 200 / 100 / 50 as they stand. With a background
    // of 1 taken off each plane it would see 199 / 99 / 49, and the red scale would be about 42.4
    // instead of 42.86.
    p.Click(CDlgColourLevels::kReset);
    f.frame->RegisteredToolDialog()->OnViewEvent(Click(doc, 0, 0));
    atCorner = Scales(p);
    // A full-screen preview with these scales makes the corner grey in the
    // document; the next click still reads the unprocessed pixels.
    v.Click(P::kFullScreenBox);
    // Without an active full-screen preview the second click would read unprocessed pixels anyway
    // and the test would prove nothing.
    EXPECT_TRUE(v.m_bFullScreenActive);
    f.frame->RegisteredToolDialog()->OnViewEvent(Click(doc, 0, 0));
    underFullScreen = Scales(p);
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_EQ(atCorner, (std::vector<std::string>{"42.86", "85.71", "171.43"}));
  // Had the click read the previewed pixels, it would have found 85.7 in all three planes, already
  // grey, and the scales would have come back as 100 / 100 / 100.
  EXPECT_EQ(underFullScreen, atCorner);
}

TEST(ColourBalanceButtons, AutoThenOkSubtractsTheMeasuredBackgroundsAndTheResetsKeepTheOtherHalf) {
  ProcFixture f;
  CZylarDoc* doc = f.DocOf(64, 48, true, Sky);
  f.Activate(doc);
  // A stored value other than 100 makes the two resets distinguishable: Reset must leave the 90
  // standing, Reset Scaling must turn it into 100.
  StoreBalance("ScaleR", "90");
  float r = 0, g = 0, b = 0;
  // The expected picture is made by the engine alone, on a copy taken before the dialog touches
  // the document. The backgrounds must be measured here as well, because after OK the document's
  // image is the balanced one.
  ASSERT_EQ(IPR_GetChannelBackgrounds(doc->image, &r, &g, &b), IPR_OK);
  const ImageRect all{0, 0, 64, 48};
  ImageHandle expected = nullptr;
  ASSERT_EQ(IPR_CopyRect(doc->image, &all, &expected), IPR_OK);
  ASSERT_EQ(IPR_ColorBalance(expected, 90, 100, 100, r, g, b), IPR_OK);
  Balance d;
  d.m_pDocument = doc;
  std::vector<std::string> afterReset, scalesAfterReset, afterResetScaling, offsetsAfterResetScaling;
  // The order matters. Auto fills the offsets so that Reset has something to clear, and after
  // Reset Scaling a second Auto brings them back for OK. The field texts are collected on the way
  // and checked after the loop has ended.
  d.steps.push_back([&](Balance& p) {
    p.m_preview.m_bAutoRegion = 0;
    Show(p.m_preview);
    p.Click(CDlgColoBalance::kAuto);
    p.Click(CDlgColourLevels::kReset);
    afterReset = Offsets(p);
    scalesAfterReset = Scales(p);
    p.Click(CDlgColourLevels::kResetScaling);
    afterResetScaling = Scales(p);
    p.Click(CDlgColoBalance::kAuto);
    offsetsAfterResetScaling = Offsets(p);
    // Reset Scaling has put 100 here, while the expected picture was made with 90.
    p.UserType(CDlgColourLevels::kScaleR, "90");
    p.Click(CDlgTemplate::kOkButton);
  });
  EXPECT_EQ(d.DoModal(), 1);
  EXPECT_EQ(afterReset, (std::vector<std::string>{"0.00", "0.00", "0.00"}));
  EXPECT_EQ(scalesAfterReset, (std::vector<std::string>{"90.00", "100.00", "100.00"}));
  EXPECT_EQ(afterResetScaling, (std::vector<std::string>{"100.00", "100.00", "100.00"}));
  EXPECT_EQ(offsetsAfterResetScaling[0], CDlgTemplate::FormatFloat(r));
  // The comparison is exact and covers all planes, so the green and blue offsets, which are not
  // checked as text, are checked here through their effect.
  for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(Pixels(doc->image, plane), Pixels(expected, plane)) << plane;
  EXPECT_EQ(doc->undoText, "Color Balance");
  IPR_DeleteImage(&expected);
}

// White-point balancing needs a click on the view, and a headless run has none. The stored option
// must therefore leave the result equal to a plain balance with the stored red scale and offset
// and the defaults 100 and 0 for the rest.
TEST(ColourBalanceHeadless, ReadsTheSavedSettingsAndTheWhitePointHasNoEffect) {
  ProcFixture f;
  StoreBalance("WhitePoint", "1");
  StoreBalance("ScaleR", "50");
  StoreBalance("OffsetR", "10");
  ImageHandle image = MakeImage(32, 32, true, Sky);
  ImageHandle expected = MakeImage(32, 32, true, Sky);
  ASSERT_EQ(IPR_ColorBalance(expected, 50, 100, 100, 10, 0, 0), IPR_OK);
  CDlgColoBalance d;
  std::string undo;
  EXPECT_TRUE(d.RunHeadless(image, &undo));
  EXPECT_EQ(undo, "Color Balance");
  for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(Pixels(image, plane), Pixels(expected, plane));
  IPR_DeleteImage(&image);
  IPR_DeleteImage(&expected);
}

// The backgrounds of a plane where no 8 x 8 block fits used to count as
// measured (the float maximum), and the refusal text was empty.
TEST(ColourBalanceRefusal, AnImageWhoseBackgroundsCannotBeMeasuredIsRefusedWithAText) {
  ProcFixture f;
  CZylarDoc* doc = f.DocOf(8, 8, true, Sky);
  f.Activate(doc);
  Balance d;
  d.m_pDocument = doc;
  // No step is queued, so the dialog has to end by itself. A result of 3 is also what Cancel
  // gives; the message below is what identifies a refusal.
  EXPECT_EQ(d.DoModal(), 3);
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text, "Internal application error");
  f.ExpectReleased("balance refused");
}

TEST(ColourBalanceInput, BadTypedLevelsAreRefusedAtOkAndBeepInAPreview) {
  // Three ways for a text to be no usable level: it parses to something that is not a number, it
  // lies beyond the largest float (about 3.4e38), or it is empty.
  for (const char* text : {"nan", "1e39", ""}) {
    ProcFixture f;
    CZylarDoc* doc = f.DocOf(32, 32, true, Sky);
    f.Activate(doc);
    Balance d;
    d.m_pDocument = doc;
    // These start at the values that fail the checks below, so a step that did not run cannot
    // pass. The 99 for the boxes serves the same end.
    bool open = false, quiet = true;
    std::size_t boxesInPreview = 99;
    d.steps.push_back([&](Balance& p) {
      p.m_preview.m_bAutoRegion = 0;
      Show(p.m_preview);
      p.UserType(CDlgColourLevels::kOffsetG, text);
      // The preview comes before OK on purpose: the message count taken after it must still be 0,
      // and the single message at the end then belongs to OK. The preview reports the bad text
      // through its return value instead.
      quiet = p.PreviewCallback(doc->image);
      boxesInPreview = f.messages.Count();
      p.Click(CDlgTemplate::kOkButton);
      open = !p.IsEnding();
      p.Click(zf::IDCANCEL);
    });
    EXPECT_EQ(d.DoModal(), 3) << text;
    EXPECT_FALSE(quiet) << text;
    EXPECT_EQ(boxesInPreview, 0u) << text;
    EXPECT_TRUE(open) << text;
    EXPECT_EQ(f.messages.Count(), 1u) << text;
  }
}

// ---------------------------------------------------------------------------
// Raw to colour

TEST(RawPhase, TheTableAndOriginsFromOutsideGiveNonNegativePhases) {
  // The origin x, y from the image header and the origin sx, sy of a copied region are added
  // before the phase is taken. They are long long because the sum can leave the int range: INT_MAX
  // + INT_MAX is 4294967294.
  struct Case {
    int camera;
    long long x, y, sx, sy;
    int px, py;
  };
  // The rows for camera 0 fit px = (x + sx + 1) mod 2 and py = (y + sy + 2) mod 4; for cameras 1
  // and 2 both use + 1 and mod 2. Header row 3 with region row 50 gives 53 + 2 = 55, phase 3.
  // Header row -3 gives -1, where the C++ remainder by 4 would be -1, but a phase has to be 3.
  const Case cases[] = {
      {0, 1, 3, 0, 0, 0, 1},
      {1, 1, 3, 0, 0, 0, 0},
      {2, 1, 3, 0, 0, 0, 0},
      {3, 0, 0, 0, 0, 1, 1},
      // A region copied from column 101, row 50 shifts x by 1 and y by 50.
      {2, 1, 3, 101, 50, 1, 0},
      {0, 1, 3, 101, 50, 1, 3},
      // Origins from outside: negative and at the int limits.
      {0, -1, -3, 0, 0, 0, 3},
      {2, -7, -8, 0, 0, 0, 1},
      {0, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 1, 0},
      {1, INT_MIN, INT_MIN, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    const MosaicPhase p = RawColourPhase(c.camera, c.x, c.y, c.sx, c.sy);
    EXPECT_EQ(p.x, c.px) << c.camera << " " << c.x << "," << c.y << " +" << c.sx << "," << c.sy;
    EXPECT_EQ(p.y, c.py) << c.camera << " " << c.x << "," << c.y << " +" << c.sx << "," << c.sy;
  }
}

// A 2 x 2 mosaic: the colour of each site is a constant.
float Mosaic(int, int x, int y) {
  const float site[2][2] = {{1000, 500}, {500, 200}};
  return site[y % 2][x % 2];
}

// Builds a mosaic image whose header carries the origin the raw conversion starts from: entry 48
// takes the column, 49 the row. A test that keeps the handle deletes it itself; one that passes it
// to NewDocumentFromImage does not.
ImageHandle Frame(int width, int height, int xorg, int yorg) {
  ImageHandle h = MakeImage(width, height, false, Mosaic);
  ImageSlot* s = IPR_FindImageSlot(h);
  if (s->header) {
    s->header->SetIntAt(48, xorg);
    s->header->SetIntAt(49, yorg);
  }
  return h;
}

TEST(RawHeadless, ConvertsWithTheHeadersOriginAndRefusesAnImageWithoutRecord) {
  ProcFixture f;
  StoreRaw("Camera", "7");  // reads as 3
  StoreRaw("AutoBackground", "0");
  StoreRaw("AntiAlias", "0");
  ImageHandle image = Frame(40, 30, 1, 3);
  ImageHandle expected = Frame(40, 30, 1, 3);
  const MosaicPhase phase = RawColourPhase(3, 1, 3, 0, 0);
  // With Auto off the offsets stay at 0 and the scales at 100, so the phase is what the header
  // contributes. The last argument is 1 for camera 3; the region test below passes 0 for camera 2.
  ASSERT_EQ(IPR_ConvertRawColor(expected, 100, 100, 100, 0, 0, 0, phase.x, phase.y, 1), IPR_OK);
  CDlgColoMX5 d;
  std::string undo;
  EXPECT_TRUE(d.RunHeadless(image, &undo));
  EXPECT_EQ(d.m_nCamera, 3);
  EXPECT_EQ(undo, "Convert CMY");
  EXPECT_EQ(IPR_FindImageSlot(image)->colour, 1);
  for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(Pixels(image, plane), Pixels(expected, plane)) << plane;
  IPR_DeleteImage(&image);
  IPR_DeleteImage(&expected);
  ImageHandle none = nullptr;
  // A null handle is refused by the return value, and the undo text pointer may be null too.
  EXPECT_FALSE(d.RunHeadless(none, nullptr));
  // Frames under 2 pixels: the engine refuses them, the command says so.
  ImageHandle thin = Frame(1, 30, 0, 0);
  EXPECT_FALSE(d.RunHeadless(thin, nullptr));
  EXPECT_EQ(d.GetErrorText(), "Out of memory.");
  // The refused image must still count as mono, so that no later step takes it for a three-plane
  // image.
  EXPECT_EQ(IPR_FindImageSlot(thin)->colour, 0);
  IPR_DeleteImage(&thin);
}

TEST(RawDialog, WithAutoTheTypedBackgroundsAreIgnoredTheMeasuredOnesShownAndNotSavedAndTheBoxStays) {
  ProcFixture f;
  ImageHandle h = Frame(64, 48, 0, 0);
  CZylarDoc* doc = NewDocumentFromImage(h, 64, 48, 0, "raw", true);
  ASSERT_TRUE(doc);
  doc->ImageChanged(4, 1, 0, false);
  f.Activate(doc);
  StoreRaw("AutoBackground", "1");
  // The red offset has three possible sources here: 7 from the settings, 55 typed by the user, and
  // the measured background. They differ, so the checks after OK can tell which one was used and
  // which one was saved.
  StoreRaw("OffsetR", "7");
  StoreRaw("AntiAlias", "1");
  StoreRaw("Camera", "2");
  Raw d;
  d.m_pDocument = doc;
  bool tickedAfterPreview = false;
  std::vector<std::string> shown;
  d.steps.push_back([&](Raw& p) {
    // With 1 the Show call runs a region preview. That preview puts measured values into the
    // offset fields, and such a change by the program must leave Auto ticked, unlike typing by the
    // user.
    p.m_preview.m_bAutoRegion = 1;
    Show(p.m_preview);
    tickedAfterPreview = p.IsDlgButtonChecked(CDlgColoMX5::kAuto) == 1;
    p.UserType(CDlgColourLevels::kOffsetR, "55");
    // The user's typing clears Auto; tick it again.
    EXPECT_EQ(p.IsDlgButtonChecked(CDlgColoMX5::kAuto), 0);
    p.Click(CDlgColoMX5::kAuto);
    p.Click(CDlgTemplate::kOkButton);
  });
  EXPECT_EQ(d.DoModal(), 1);
  EXPECT_TRUE(tickedAfterPreview);
  EXPECT_EQ(doc->colour, 1);
  EXPECT_EQ(IPR_FindImageSlot(doc->image)->colour, 1);
  // The typed 55 was not used and nothing was saved over the stored 7.
  EXPECT_NE(d.m_fOffsetR, 55.0f);
  EXPECT_EQ(zf::ReadProfileValue(zf::DialogValueName(248, "OffsetR"), ""), "7");
  EXPECT_EQ(doc->undoText, "Convert CMY");
  // AntiAlias and Camera come back next time; Reset clears Auto.
  doc->UndoRedo(1);
  Raw again;
  again.m_pDocument = doc;
  int camera = -1, antiAlias = -1, autoAfterReset = -1;
  again.steps.push_back([&](Raw& p) {
    camera = p.GetCurSel(CDlgColoMX5::kCamera);
    antiAlias = p.IsDlgButtonChecked(CDlgColoMX5::kAntiAlias);
    p.Click(CDlgColourLevels::kReset);
    autoAfterReset = p.IsDlgButtonChecked(CDlgColoMX5::kAuto);
    p.Click(zf::IDCANCEL);
  });
  again.DoModal();
  EXPECT_EQ(camera, 2);
  EXPECT_EQ(antiAlias, 1);
  EXPECT_EQ(autoAfterReset, 0);
}

// A background step that fails after the conversion changed the pixels must
// leave the image as it was before OK.
TEST(RawDialog, ABackgroundFailureAfterTheConversionLeavesPixelsAndColourAsBeforeOk) {
  ProcFixture f;
  // Eight rows: no 8 x 8 block fits inside the margins, so no background.
  ImageHandle h = Frame(64, 8, 0, 0);
  CZylarDoc* doc = NewDocumentFromImage(h, 64, 8, 0, "thin raw", true);
  ASSERT_TRUE(doc);
  doc->ImageChanged(4, 1, 0, false);
  f.Activate(doc);
  // Taken before the dialog opens. The conversion itself succeeds on this image, so restoring
  // these values takes a real roll-back and not just an early refusal.
  const std::vector<float> before = Pixels(doc->image);
  StoreRaw("AutoBackground", "1");
  Raw d;
  d.m_pDocument = doc;
  d.steps.push_back([&](Raw& p) {
    // No automatic preview, which would meet the same failing background step; the one message
    // counted below has to come from OK.
    p.m_preview.m_bAutoRegion = 0;
    Show(p.m_preview);
    p.Click(CDlgTemplate::kOkButton);
  });
  EXPECT_EQ(d.DoModal(), 3);
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text, "Out of memory.");
  // The document and the engine's slot each keep a colour flag. Both have to be back at 0, or the
  // two would disagree about the number of planes.
  EXPECT_EQ(doc->colour, 0);
  EXPECT_EQ(IPR_FindImageSlot(doc->image)->colour, 0);
  EXPECT_EQ(Pixels(doc->image), before);
}

// Three constants on the 2 x 2 sites: red 900, green 1000, blue 700.
float Sites(int, int x, int y) {
  // Red and blue differ here, so a phase that is off by one in both directions, which swaps them,
  // changes the result.
  const float site[2][2] = {{900, 1000}, {1000, 700}};
  return site[y % 2][x % 2];
}

// The region starts at column 101 and row 51, both odd, so its own phase differs from the whole
// image's in both directions. Camera 2 with header origin (1, 0) has phase (0, 1); with the region
// added the sums are 102 and 51 and the phase is (1, 0). Each region pixel must equal the whole
// image's pixel at the same place.
TEST(RawRegion, ARegionPreviewCopiedAtAnOddColumnAndRowKeepsThePhaseAtEveryZoom) {
  for (float zoom : {100.0f, 200.0f}) {
    ProcFixture f;
    ImageHandle h = MakeImage(300, 200, false, Sites);
    IPR_FindImageSlot(h)->header->SetIntAt(48, 1);
    IPR_FindImageSlot(h)->header->SetIntAt(49, 0);
    CZylarDoc* doc = NewDocumentFromImage(h, 300, 200, 0, "sites", true);
    ASSERT_TRUE(doc);
    doc->ImageChanged(4, 1, 0, false);
    f.Activate(doc);
    ImageHandle whole = MakeImage(300, 200, false, Sites);
    const MosaicPhase phase = RawColourPhase(2, 1, 0, 0, 0);
    ASSERT_EQ(IPR_ConvertRawColor(whole, 100, 100, 100, 0, 0, 0, phase.x, phase.y, 0), IPR_OK);
    StoreRaw("AutoBackground", "0");
    StoreRaw("AntiAlias", "0");
    StoreRaw("Camera", "2");
    // The region covers 128 screen pixels: 128 image pixels at 100%, 64 at 200%. The current point
    // is its centre, so half the span is added to the wanted corner: 101 + 64 = 165 at 100%, 101 +
    // 32 = 133 at 200%.
    const int span = static_cast<int>(128 / (zoom / 100));
    doc->zoom = zoom;
    doc->currentPoint = {101 + span / 2, 51 + span / 2};
    Raw d;
    d.m_pDocument = doc;
    zf::CPoint origin{-1, -1};
    std::vector<float> region[3];
    int regionWidth = 0, regionHeight = 0;
    d.steps.push_back([&](Raw& p) {
      p.m_preview.m_bAutoRegion = 1;
      Show(p.m_preview);
      origin = p.m_preview.GetRegionOrigin();
      // The pixels are copied while the loop runs, because the region image belongs to the preview
      // and is not to be relied on once the dialog has ended.
      if (ImageHandle r = p.m_preview.GetRegionImage()) {
        for (int plane = 0; plane < 3; ++plane) region[plane] = Pixels(r, plane);
        regionWidth = IPR_FindImageSlot(r)->width;
        regionHeight = IPR_FindImageSlot(r)->height;
      }
      p.Click(zf::IDCANCEL);
    });
    d.DoModal();
    // These are assertions because the index arithmetic below relies on exactly this origin and
    // size.
    ASSERT_EQ(origin.x, 101) << zoom;
    ASSERT_EQ(origin.y, 51) << zoom;
    ASSERT_EQ(regionWidth, span) << zoom;
    ASSERT_EQ(regionHeight, span) << zoom;
    const std::vector<float> want[3] = {Pixels(whole, 0), Pixels(whole, 1), Pixels(whole, 2)};
    // Two pixels along each border are left out: there the conversion of the region lacks
    // neighbours that the whole image has. At 200% region pixel (2, 2) is index 2 * 64 + 2 = 130
    // and is compared with index 53 * 300 + 103 = 16003.
    for (int plane = 0; plane < 3; ++plane)
      for (int y = 2; y < span - 2; ++y)
        for (int x = 2; x < span - 2; ++x)
          ASSERT_FLOAT_EQ(region[plane][y * span + x], want[plane][(51 + y) * 300 + 101 + x])
              << zoom << " plane " << plane << " at " << x << "," << y;
    IPR_DeleteImage(&whole);
  }
}

// ---------------------------------------------------------------------------
// The running program

TEST(ColourProgram, EachCommandIsEnabledOnlyForItsKindOfImageAndOkChangesTheImage) {
  ProcFixture f;
  InstallProcessingDialogs();
  CZylarDoc* colour = f.DocOf(64, 48, true, Sky, "colour");
  ImageHandle h = Frame(64, 48, 0, 0);
  CZylarDoc* mono = NewDocumentFromImage(h, 64, 48, 0, "mono", true);
  ASSERT_TRUE(mono);
  mono->ImageChanged(4, 1, 0, false);
  // Asks the frame's command router, as a menu does, so the answer depends on both the installed
  // dialogs and the active document.
  auto enabled = [&](int id) {
    zf::CmdUI ui(id);
    f.frame->Router().Update(ui);
    return ui.Enabled();
  };
  f.Activate(colour);
  EXPECT_TRUE(enabled(cmd::kColorBalance));
  EXPECT_FALSE(enabled(cmd::kConvertRawToColor));
  f.Activate(mono);
  EXPECT_FALSE(enabled(cmd::kColorBalance));
  EXPECT_TRUE(enabled(cmd::kConvertRawToColor));
  struct Case {
    int command;
    CZylarDoc* doc;
  };
  QImage shot;
  bool hasCameras = false;
  std::vector<QRect> groups;
  for (const Case& c : {Case{cmd::kColorBalance, colour}, Case{cmd::kConvertRawToColor, mono}}) {
    f.Activate(c.doc);
    const std::vector<float> before = Pixels(c.doc->image);
    // Has to be queued before Run: the command stays in the dialog's loop until the dialog ends,
    // so the clicks must come from inside that loop. The condition holds the action back until the
    // dialog has registered itself.
    Later([&] { return dynamic_cast<CDlgTemplate*>(f.frame->RegisteredToolDialog()) != nullptr; }, [&] {
      auto* d = dynamic_cast<CDlgTemplate*>(f.frame->RegisteredToolDialog());
      if (c.command == cmd::kConvertRawToColor) {
        shot = d->grab().toImage();
        auto* combo = d->Item<QComboBox>(CDlgColoMX5::kCamera);
        hasCameras = combo && combo->count() == 4 && combo->itemText(3) == "Vistrel Pro High Quality";
        for (QGroupBox* g : d->findChildren<QGroupBox*>()) groups.push_back(g->geometry());
      } else {
        // Without a changed level OK could leave the pixels as they were, and the comparison after
        // the command would fail.
        d->UserType(CDlgColourLevels::kScaleR, "80");
      }
      d->Click(CDlgTemplate::kOkButton);
    });
    EXPECT_TRUE(f.Run(c.command));
    Pump();
    EXPECT_NE(Pixels(c.doc->image), before) << c.command;
    EXPECT_EQ(GetLastProcessingResult(), 1) << c.command;
    f.ExpectReleased("colour program");
  }
  EXPECT_EQ(mono->colour, 1);
  ASSERT_FALSE(shot.isNull());
  shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/raw-dialog.png"));
  EXPECT_TRUE(hasCameras);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_FALSE(groups[0].intersects(groups[1]));
  // The picture is measured in device pixels, the group boxes in logical ones; dividing by the
  // ratio makes them comparable on a scaled display.
  const QRect all(QPoint(0, 0), shot.size() / shot.devicePixelRatio());
  for (const QRect& g : groups) EXPECT_TRUE(all.contains(g));
  // The registry is shared by the whole program, so it is emptied to keep these dialogs out of the
  // tests that follow.
  TheProcessingRegistry().Clear();
}

}  // namespace
