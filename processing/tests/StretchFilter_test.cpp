// The Stretch and Filter dialogs by control id inside their loops, their
// headless and engine-equal results, and their commands in the running
// program.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstring>

#include "ProcTestSupport.h"
#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "engine/Filters.h"
#include "engine/Stretch.h"
#include "framework/DialogItems.h"
#include "framework/ProfileValues.h"
#include "framework/Timers.h"
#include "processing/DlgFilterUnsharp.h"
#include "processing/DlgProcStretch.h"
#include "processing/Install.h"
#include "shell/Settings.h"

namespace {

using namespace proctest;
using Stretch = Scripted<CDlgProcStretch>;
using Filter = Scripted<CDlgFilterUnsharp>;
using P = CDlgSubThumbnail;
namespace cmd = zylar::app::cmd;

// 0 .. 996 over the image, with its largest pixel, 1000, at the top left.
float To1000(int, int x, int y) { return x == 0 && y == 0 ? 1000.0f : static_cast<float>((x * 7 + y * 13) % 997); }

// Fires the preview's first-show timer by hand instead of waiting for it. ASSERT_TRUE works here
// because the function returns void; a failure leaves Show alone, so the calling step still runs
// on, with the test marked as failed.
void Show(P& p) { ASSERT_TRUE(zf::FireTimer(&p, P::kFirstShowTimer)); }

// Copies the full rectangle into a new image that the caller must release with IPR_DeleteImage.
// The slot is used unchecked, so image has to be a live handle. Tests take the copy before a
// dialog runs, to work out the expected pixels apart from the document.
ImageHandle CopyOf(ImageHandle image) {
  const ImageSlot* s = IPR_FindImageSlot(image);
  const ImageRect all{0, 0, s->width, s->height};
  ImageHandle copy = nullptr;
  EXPECT_EQ(IPR_CopyRect(image, &all, &copy), IPR_OK);
  return copy;
}

// The stored limits 5 and 6 differ from both expected texts, so "0" and "1000" can come only from
// the click on kMaxPixel. The 1000 is To1000's top left pixel; its other pixels are remainders of
// 997 and reach 996 at most.
TEST(StretchDialog, MaxPixelSetsZeroAndTheMaximumAndRecomputesAtOnce) {
  ProcFixture f;
  CZylarDoc* doc = f.DocOf(60, 50, false, To1000);
  f.Activate(doc);
  SetSettingInt(CDlgProcStretch::kInputRow, 2);
  SetSettingFloat(CDlgProcStretch::kMinRow, 5);
  SetSettingFloat(CDlgProcStretch::kMaxRow, 6);
  Stretch d;
  d.m_pDocument = doc;
  std::string minText, maxText;
  // Starts at a value the check does not accept, as minEnabled does below, so a step that never
  // ran fails the test.
  int interval = -2;
  bool minEnabled = true;
  d.steps.push_back([&](Stretch& p) {
    Show(p.m_preview);
    p.Click(CDlgProcStretch::kMaxPixel);
    minText = p.GetDlgItemText(CDlgProcStretch::kMin);
    maxText = p.GetDlgItemText(CDlgProcStretch::kMax);
    // Read within the same step as the click: once the step returns, the loop could fire the timer
    // and nothing would be pending.
    interval = zf::PendingTimerInterval(&p.m_preview, P::kRegionTimer);
    minEnabled = p.IsDlgItemEnabled(CDlgProcStretch::kMin);
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_EQ(minText, "0");
  EXPECT_EQ(maxText, "1000");
  EXPECT_EQ(interval, 1);  // 0 ms, at least 1
  EXPECT_FALSE(minEnabled);
}

// Turns the automatic full screen on, then plays a Screen Stretch change on the same document. The
// Min text read before and after the change must be equal, which shows that the new limits are not
// taken over.
TEST(StretchDialog, ScreenStretchUnderAFullScreenAutoLocksTheLimitsAndQuickStretchesNoLongerMoveThem) {
  ProcFixture f;
  CZylarDoc* doc = f.DocOf(60, 50, false, To1000);
  f.Activate(doc);
  SetSettingInt(CDlgProcStretch::kInputRow, 1);
  Stretch d;
  d.m_pDocument = doc;
  std::string minLabel, maxLabel, minBefore, minAfter;
  d.steps.push_back([&](Stretch& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    v.Click(P::kAutoFullScreen);
    // Runs the tick directly so that the labels can be read in this step, without depending on
    // when the loop would tick.
    p.OnTick();
    minLabel = p.GetDlgItemText(CDlgProcStretch::kMinLabel);
    maxLabel = p.GetDlgItemText(CDlgProcStretch::kMaxLabel);
    minBefore = p.GetDlgItemText(CDlgProcStretch::kMin);
    // Writes new limits straight into the document and then notifies the dialog, in that order, so
    // that the handler finds 123 and 456 already in place if it looks.
    doc->stretch.valid = 1;
    doc->stretch.low = 123;
    doc->stretch.high = 456;
    p.OnScreenStretchChanged(doc);
    minAfter = p.GetDlgItemText(CDlgProcStretch::kMin);
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_EQ(minLabel, "Min (Locked)");
  EXPECT_EQ(maxLabel, "Max (Locked)");
  EXPECT_EQ(minAfter, minBefore);
}

// Counterpart of the kMaxPixel test above: with the full-screen preview active, the same click
// must leave 10 and 500 in the fields instead of showing 0 and 1000, yet still queue the region
// timer at 1.
TEST(StretchDialog, AnInputRangeChangeUnderAFullScreenPreviewKeepsTheShownValuesAndRecomputes) {
  ProcFixture f;
  CZylarDoc* doc = f.DocOf(60, 50, false, To1000);
  f.Activate(doc);
  SetSettingInt(CDlgProcStretch::kInputRow, 2);
  SetSettingFloat(CDlgProcStretch::kMinRow, 10);
  SetSettingFloat(CDlgProcStretch::kMaxRow, 500);
  Stretch d;
  d.m_pDocument = doc;
  std::string minText, maxText;
  int interval = -2;
  d.steps.push_back([&](Stretch& p) {
    P& v = p.m_preview;
    v.m_bAutoRegion = 0;
    Show(v);
    v.Click(P::kFullScreenBox);
    EXPECT_TRUE(v.m_bFullScreenActive);
    p.Click(CDlgProcStretch::kMaxPixel);
    minText = p.GetDlgItemText(CDlgProcStretch::kMin);
    maxText = p.GetDlgItemText(CDlgProcStretch::kMax);
    interval = zf::PendingTimerInterval(&v, P::kRegionTimer);
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_EQ(minText, "10");
  EXPECT_EQ(maxText, "500");
  EXPECT_EQ(interval, 1);
  // After Cancel the document's top left pixel must again be the original 1000, so the full-screen
  // preview may leave nothing behind in the image itself.
  EXPECT_EQ(Pixels(doc->image).front(), To1000(0, 0, 0));
}

// With input 0 to 1000 and output 0 to 255, each pixel is multiplied by 255/1000: the top left
// 1000 becomes 255, and the pixel at (5, 7), 5 * 7 + 7 * 13 = 126, becomes 32.13.
TEST(StretchDialog, OkWithMaxPixelEightBitLinearMapsToTheByteRange) {
  ProcFixture f;
  CZylarDoc* doc = f.DocOf(60, 50, false, To1000);
  f.Activate(doc);
  SetSettingInt(CDlgProcStretch::kTypeRow, 0);
  SetSettingInt(CDlgProcStretch::kInputRow, 0);
  SetSettingInt(CDlgProcStretch::kOutputRow, 0);
  Stretch d;
  d.m_pDocument = doc;
  d.steps.push_back([&](Stretch& p) {
    p.m_preview.m_bAutoRegion = 0;
    Show(p.m_preview);
    p.Click(CDlgTemplate::kOkButton);
  });
  EXPECT_EQ(d.DoModal(), 1);
  const std::vector<float> after = Pixels(doc->image);
  // Samples 8 rows by 12 columns. The tolerance allows for rounding, as the engine may order its
  // float arithmetic differently from this formula.
  for (int y = 0; y < 50; y += 7)
    for (int x = 0; x < 60; x += 5)
      EXPECT_NEAR(after[y * 60 + x], std::clamp(To1000(0, x, y) * 255.0f / 1000.0f, 0.0f, 255.0f), 1e-3) << x << "," << y;
  // The undo text and the header line are both checked, and the count of exactly one would catch a
  // stretch that was recorded twice.
  EXPECT_EQ(doc->undoText, "Process Stretch");
  EXPECT_EQ(HistoryCount(doc->image, "Process Stretch"), 1);
}

TEST(StretchDialog, BadTypedLimitsKeepTheDialogOpenWithTheRangeMessage) {
  // These fail in different ways: "nan" can be parsed as a floating-point value, and 1e39 is a
  // proper number but above the largest float, about 3.4e38.
  const char* texts[] = {"", "abc", "nan", "1e39"};
  for (const char* text : texts) {
    // A new fixture for each text, so messages and pixels left by one case cannot satisfy the
    // checks of the next.
    ProcFixture f;
    CZylarDoc* doc = f.DocOf(60, 50, false, To1000);
    f.Activate(doc);
    SetSettingInt(CDlgProcStretch::kInputRow, 2);
    Stretch d;
    d.m_pDocument = doc;
    bool open = false;
    d.steps.push_back([&](Stretch& p) {
      p.m_preview.m_bAutoRegion = 0;
      Show(p.m_preview);
      p.UserType(CDlgProcStretch::kMax, text);
      p.Click(CDlgTemplate::kOkButton);
      // Whether the dialog survived OK has to be noted before the Cancel below, which ends it in
      // any case.
      open = !p.IsEnding();
      p.Click(zf::IDCANCEL);
    });
    EXPECT_EQ(d.DoModal(), 3) << text;
    EXPECT_TRUE(open) << text;
    ASSERT_GE(f.messages.Count(), 1u) << text;
    EXPECT_EQ(f.messages.Last().text, "Please enter a number between -1.7014e+38 and 1.7014e+38") << text;
    // The last pixel is (59 * 7 + 49 * 13) % 997 = 53 and must still be so: a refused OK may not
    // touch the image.
    EXPECT_EQ(Pixels(doc->image).back(), To1000(0, 59, 49)) << text;
  }
}

// No document is set and no modal loop runs. The pixels are 2 * (x + 20 * y), so the maximum is 2
// * 199 = 398, which maps to 255, while pixel 10 holds 20 and maps to about 12.81.
TEST(StretchHeadless, AnImageWithoutADocumentIsStretchedByItsOwnMaximum) {
  ProcFixture f;
  SetSettingInt(CDlgProcStretch::kTypeRow, 0);
  SetSettingInt(CDlgProcStretch::kInputRow, 0);
  SetSettingInt(CDlgProcStretch::kOutputRow, 0);
  ImageHandle image = MakeImage(20, 10, false, [](int, int x, int y) { return static_cast<float>(x + y * 20) * 2; });
  CDlgProcStretch d;
  std::string undo;
  EXPECT_TRUE(d.RunHeadless(image, &undo));
  EXPECT_EQ(undo, "Process Stretch");
  const std::vector<float> out = Pixels(image);
  EXPECT_FLOAT_EQ(out.back(), 255.0f);
  EXPECT_NEAR(out[10], 20.0f * 255.0f / 398.0f, 1e-3);
  IPR_DeleteImage(&image);
}

// Switching the low pass stores the typed weight of the one being left and shows that of the
// other: 30 is shown, 35 typed, Strong shows 50, and Mild then shows 35. Cancel discards the
// filter but not this stored weight.
TEST(FilterDialog, EachLowPassKeepsItsWeightAndTheSwitchIsStoredEvenAfterCancel) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(40, 30);
  SetSettingInt(CDlgFilterUnsharp::kLowPassRow, 0);
  // Row 18 holds the weight for low pass 0 and row 19 the one for low pass 1; the engine
  // comparison below forms the row as 18 + lowPass.
  SetSettingFloat(18, 30.0f);
  SetSettingFloat(19, 50.0f);
  Filter d;
  d.m_pDocument = doc;
  std::vector<std::string> shown;
  d.steps.push_back([&](Filter& p) {
    p.m_preview.m_bAutoRegion = 0;
    Show(p.m_preview);
    shown.push_back(p.GetDlgItemText(CDlgFilterUnsharp::kWeight));
    p.UserType(CDlgFilterUnsharp::kWeight, "35");
    p.Click(CDlgFilterUnsharp::kStrong);
    shown.push_back(p.GetDlgItemText(CDlgFilterUnsharp::kWeight));
    p.Click(CDlgFilterUnsharp::kMild);
    shown.push_back(p.GetDlgItemText(CDlgFilterUnsharp::kWeight));
    p.Click(zf::IDCANCEL);
  });
  d.DoModal();
  EXPECT_EQ(shown, (std::vector<std::string>{"30", "50", "35"}));
  EXPECT_FLOAT_EQ(GetSettingFloat(18), 35.0f);
  EXPECT_EQ(Pixels(doc->image), RampPixels(40, 30));
}

TEST(FilterDialog, GaussianDisablesTheLowPassAndARadiusOfSevenIsUsedAndReadsFiveNextTime) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(40, 30);
  ImageHandle expected = CopyOf(doc->image);
  // The blur runs on the copy before the dialog opens. Dialog and test are meant to make the same
  // engine call with radius 7, so the pixels are later compared without a tolerance.
  ASSERT_EQ(IPR_GaussianBlur(expected, IPR_GAUSSIAN_KIND, 7.0f), IPR_OK);
  Filter d;
  d.m_pDocument = doc;
  bool lowPassOff = false, radiusOn = false;
  d.steps.push_back([&](Filter& p) {
    p.m_preview.m_bAutoRegion = 0;
    Show(p.m_preview);
    p.Click(CDlgFilterUnsharp::kGaussian);
    lowPassOff = !p.IsDlgItemEnabled(CDlgFilterUnsharp::kMild) && !p.IsDlgItemEnabled(CDlgFilterUnsharp::kWeight);
    radiusOn = p.IsDlgItemEnabled(CDlgFilterUnsharp::kRadius);
    p.UserType(CDlgFilterUnsharp::kRadius, "7");
    p.Click(CDlgTemplate::kOkButton);
  });
  EXPECT_EQ(d.DoModal(), 1);
  EXPECT_TRUE(lowPassOff);
  EXPECT_TRUE(radiusOn);
  EXPECT_EQ(Pixels(doc->image), Pixels(expected));
  EXPECT_EQ(doc->undoText, "Filter Unsharp Mask");
  IPR_DeleteImage(&expected);
  // A second dialog in the same fixture reads what the first one stored. The typed 7 reached the
  // engine in full, but here it reads 5, the same upper bound that a stored 99 comes back with.
  Filter again;
  again.m_pDocument = doc;
  std::string radius;
  again.steps.push_back([&](Filter& p) {
    radius = p.GetDlgItemText(CDlgFilterUnsharp::kRadius);
    p.Click(zf::IDCANCEL);
  });
  again.DoModal();
  EXPECT_EQ(radius, "5");
}

TEST(FilterDialog, TheUnsharpResultEqualsTheEngineCallBitForBit) {
  for (int lowPass : {0, 1}) {
    ProcFixture f;
    CZylarDoc* doc = f.Doc(40, 30);
    ImageHandle expected = CopyOf(doc->image);
    ASSERT_EQ(IPR_UnsharpMask(expected, lowPass, 0, 40.0f), IPR_OK);
    SetSettingInt(CDlgFilterUnsharp::kLowPassRow, lowPass);
    SetSettingFloat(18 + lowPass, 40.0f);
    // Chooses the unsharp mask before the dialog is built, so the step can press OK without
    // touching the filter buttons.
    zf::WriteProfileValue(zf::DialogValueName(150, "FilterType"), "0");
    Filter d;
    d.m_pDocument = doc;
    d.steps.push_back([&](Filter& p) {
      p.m_preview.m_bAutoRegion = 0;
      Show(p.m_preview);
      p.Click(CDlgTemplate::kOkButton);
    });
    EXPECT_EQ(d.DoModal(), 1) << lowPass;
    const std::vector<float> got = Pixels(doc->image), want = Pixels(expected);
    ASSERT_EQ(got.size(), want.size());
    // memcmp is stricter than comparing floats, since it tells 0 from -0. The size check before it
    // must stop the test on a mismatch, or the comparison could read past the end of want.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0) << lowPass;
    IPR_DeleteImage(&expected);
  }
}

// Unlike the bad limits in the Stretch dialog, the zero gets as far as the engine, whose error
// becomes the message. The script has no Cancel: with its steps used up, Scripted cancels the
// still open dialog on the next idle.
TEST(FilterDialog, ARadiusOfZeroShowsTheEnginesArgumentTextAndChangesNothing) {
  ProcFixture f;
  CZylarDoc* doc = f.Doc(40, 30);
  Filter d;
  d.m_pDocument = doc;
  d.steps.push_back([&](Filter& p) {
    p.m_preview.m_bAutoRegion = 0;
    Show(p.m_preview);
    p.Click(CDlgFilterUnsharp::kGaussian);
    p.UserType(CDlgFilterUnsharp::kRadius, "0");
    p.Click(CDlgTemplate::kOkButton);
  });
  EXPECT_EQ(d.DoModal(), 3);
  ASSERT_EQ(f.messages.Count(), 1u);
  EXPECT_EQ(f.messages.Last().text, "Internal application error");
  EXPECT_EQ(Pixels(doc->image), RampPixels(40, 30));
}

TEST(FilterDialog, StoredValuesComeBackInsideTheirBoundsAndAHugeRadiusLeavesTheImage) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  for (const Case& c : {Case{"99", "5"}, Case{"-3", "0"}, Case{"nan", "0"}, Case{"", "1"}, Case{"garbage", "0"}}) {
    ProcFixture f;
    CZylarDoc* doc = f.Doc(40, 30);
    zf::WriteProfileValue(zf::DialogValueName(150, "Radius"), c.stored);
    // A stored type of 7 must come up as Gaussian, which the gaussian flag checks.
    zf::WriteProfileValue(zf::DialogValueName(150, "FilterType"), "7");
    Filter d;
    d.m_pDocument = doc;
    std::string radius;
    bool gaussian = false;
    d.steps.push_back([&](Filter& p) {
      // The restored radius is read first, because the step types 1e30 over it further down.
      radius = p.GetDlgItemText(CDlgFilterUnsharp::kRadius);
      gaussian = p.IsDlgButtonChecked(CDlgFilterUnsharp::kGaussian) == 1;
      p.m_preview.m_bAutoRegion = 0;
      Show(p.m_preview);
      // A radius far beyond the image: the blur's kernel would not fit, and
      // the image stays as it was.
      p.UserType(CDlgFilterUnsharp::kRadius, "1e30");
      p.Click(CDlgTemplate::kOkButton);
    });
    // In contrast to a radius of 0, this one counts as success: OK closes the dialog with 1
    // although the pixels stay the same.
    EXPECT_EQ(d.DoModal(), 1) << c.stored;
    EXPECT_EQ(radius, c.shown) << c.stored;
    EXPECT_TRUE(gaussian) << c.stored;
    EXPECT_EQ(Pixels(doc->image), RampPixels(40, 30)) << c.stored;
  }
}

// ---------------------------------------------------------------------------
// The running program

TEST(StretchFilterProgram, BothCommandsOpenTheirDialogsOnAnOpenImageAndOkChangesThePixels) {
  // Here the program creates the dialog itself, so there is no Scripted object to hand steps to; a
  // call queued with Later acts inside the modal loop instead.
  struct Case {
    int command;
    const char* title;
  };
  for (const Case& c : {Case{cmd::kStretch, "Stretch"}, Case{cmd::kFilter, "Filter"}}) {
    ProcFixture f;
    CZylarDoc* doc = f.DocOf(60, 50, false, To1000);
    f.Activate(doc);
    InstallProcessingDialogs();
    zf::CmdUI ui(c.command);
    f.frame->Router().Update(ui);
    EXPECT_TRUE(ui.Enabled()) << c.title;
    std::string title;
    QImage shot;
    QRect preview, ok, cancel;
    // Must be queued before Run, which does not return until the dialog closes. The condition is
    // asked again on later passes until the frame has a CDlgTemplate registered.
    Later([&] { return dynamic_cast<CDlgTemplate*>(f.frame->RegisteredToolDialog()) != nullptr; }, [&] {
      auto* d = dynamic_cast<CDlgTemplate*>(f.frame->RegisteredToolDialog());
      title = d->windowTitle().toStdString();
      // Picture and positions are copied out before OK is clicked, as the dialog may be gone once
      // Run returns.
      shot = d->grab().toImage();
      preview = d->m_preview.geometry();
      ok = d->GetDlgItem(CDlgTemplate::kOkButton)->geometry();
      cancel = d->GetDlgItem(zf::IDCANCEL)->geometry();
      d->Click(CDlgTemplate::kOkButton);
    });
    const std::vector<float> before = Pixels(doc->image);
    EXPECT_TRUE(f.Run(c.command));
    Pump();
    EXPECT_EQ(title, c.title);
    // The picture: the preview inside the dialog, beside its buttons.
    ASSERT_FALSE(shot.isNull()) << c.title;
    shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/" + c.title + "-dialog.png"));
    // The picture is measured in device pixels, the widget positions in logical ones. At a ratio
    // of 2, a picture 800 wide stands for a dialog 400 wide.
    const QRect all(QPoint(0, 0), shot.size() / shot.devicePixelRatio());
    EXPECT_TRUE(all.contains(preview)) << c.title;
    EXPECT_FALSE(preview.intersects(ok)) << c.title;
    EXPECT_FALSE(preview.intersects(cancel)) << c.title;
    EXPECT_NE(Pixels(doc->image), before) << c.title;
    EXPECT_EQ(GetLastProcessingResult(), 1) << c.title;
    f.ExpectReleased(c.title);
    // The registry is reached through a global function and is not part of the fixture, so it is
    // emptied before the next case installs the dialogs again.
    TheProcessingRegistry().Clear();
  }
}

}  // namespace
