// The Align Images window by control id, with clicks as the working view
// sends them, while the combine driver waits in its loop.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <cmath>
#include <filesystem>

#include "AlignTestSupport.h"
#include "docview/Glyph.h"
#include "engine/FitsFile.h"
#include "engine/ImageFiles.h"
#include "framework/WindowUtils.h"
#include "platform/TempFile.h"

namespace {

using namespace aligntest;
using D = CDlgProcAlign;

// Writes a saved setting of the align window. It takes effect when the window opens, so it has to
// be called before Combine.
void StoreAlign(const char* name, const std::string& value) {
  zf::WriteProfileValue(zf::DialogValueName(285, name), value);
}

// A star at (sx, sy) on a dark ground.
std::function<float(int, int)> Star(int sx, int sy) {
  // A single bright pixel, without the spread of a real star. The position is captured by value
  // because the returned function outlives this call.
  return [sx, sy](int x, int y) { return (x == sx && y == sy) ? 1000.0f : 10.0f; };
}

// Three open images with the star moving by (2, 1) from one to the next. Members are initialised
// in the order they are declared, so list must stay below a, b and c, whose handles it collects.
struct Three : AlignFixture {
  CZylarDoc* a = Image("m42_001.fit", 40, 30, Star(10, 10));
  CZylarDoc* b = Image("m42_002.fit", 40, 30, Star(12, 11));
  CZylarDoc* c = Image("m42_003.fit", 40, 30, Star(14, 12));
  CombineList list = Images({a, b, c});
};

TEST(AlignMarking, TwoStarsWithAutoNextWrapBeepsAndSwitchesToStarTwo) {
  Three f;
  StoreAlign("AlignMode", "2");
  StoreAlign("AutoNext", "1");
  std::vector<int> radios;
  f.Combine(f.list, 2, [&](D& d) {
    ToolDialog* t = f.frame->RegisteredToolDialog();
    EXPECT_EQ(d.GetCurSel(D::kAlignModeList), 2);
    EXPECT_EQ(d.IsDlgButtonChecked(D::kStar1), zf::BST_CHECKED);
    // Clicks at (10, 10), (12, 11) and (14, 12). The window steps on after a mark, so they land on
    // images 0, 1 and 2 as star one.
    for (int i = 0; i < 3; ++i) t->OnViewEvent(Click(Working(d), 10 + 2 * i, 10 + i));
    // The last mark wrapped to the first image with the warning beep.
    EXPECT_EQ(d.CurrentIndex, 0);
    EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{static_cast<int>(zf::MB_ICONWARNING)});
    EXPECT_EQ(d.IsDlgButtonChecked(D::kStar2), zf::BST_CHECKED);
    // Back on the first image with star two selected, the same kind of click now fills Star2X and
    // leaves Star1X at 10.
    t->OnViewEvent(Click(Working(d), 20, 20));
    EXPECT_EQ(d.CurrentIndex, 1);
    EXPECT_EQ(d.Records[0].Star1X, 10);
    EXPECT_EQ(d.Records[2].Star1Y, 12);
    EXPECT_EQ(d.Records[0].Star2X, 20);
    // INT_MAX stands for a star that has not been marked; the second image has become current but
    // has had no second click.
    EXPECT_EQ(d.Records[1].Star2X, INT_MAX);
  });
  EXPECT_TRUE(f.scriptRan);
}

TEST(AlignMarking, OneStarClickStoresStarOneAndStepsWithTheInfoText) {
  Three f;
  StoreAlign("AlignMode", "1");
  f.Combine(f.list, 2, [&](D& d) {
    f.frame->RegisteredToolDialog()->OnViewEvent(Click(Working(d), 7, 8));
    EXPECT_EQ(d.Records[0].Star1X, 7);
    EXPECT_EQ(d.Records[0].Star1Y, 8);
    EXPECT_EQ(d.CurrentIndex, 1);
    EXPECT_TRUE(f.beeps.Beeps().empty());
    // The text counts from 1, so index 1 reads as file 2. The working document's title follows the
    // current image as well.
    EXPECT_NE(d.InfoText.find("File 2 of 3:  m42_002.fit"), std::string::npos) << d.InfoText;
    EXPECT_EQ(Working(d)->GetTitle(), "Combine - m42_002.fit");
    // Previous Image goes back and shows the stored star.
    d.Click(D::kPreviousImage);
    EXPECT_NE(d.InfoText.find("Center point: ( 7, 8 )"), std::string::npos) << d.InfoText;
    // The first Previous went from index 1 to 0; this one has nothing before it and goes round to
    // the last image.
    d.Click(D::kPreviousImage);
    EXPECT_EQ(d.CurrentIndex, 2);  // wraps backwards
  });
  EXPECT_TRUE(f.scriptRan);
}

TEST(AlignReference, RejectingCrossesOutAndLowersTheCount) {
  Three f;
  StoreAlign("AlignMode", "0");
  f.Combine(f.list, 2, [&](D& d) {
    EXPECT_NE(d.StatusText.find("Images to be included: 3 of 3"), std::string::npos);
    d.Click(D::kNextImage);
    d.Click(D::kRejectImage);
    EXPECT_EQ(d.Records[1].Included, 0);
    EXPECT_NE(d.StatusText.find("Images to be included: 2 of 3"), std::string::npos) << d.StatusText;
    CZylarDoc* w = Working(d);
    for (CGlyph* mark : d.RejectMarks) {
      // An ASSERT inside the script leaves the script alone; Combine then still cancels the
      // window, so the test does not hang in the dialog's loop.
      ASSERT_NE(mark, nullptr);
      EXPECT_TRUE(mark->m_visible);
      EXPECT_EQ(mark->GetType(), GLYPH_LINE);
      EXPECT_EQ(mark->m_penWidth, 8);
      EXPECT_EQ(mark->m_colour, zf::RGB(223, 0, 0));
      EXPECT_FALSE(mark->m_pickable);
    }
    EXPECT_EQ(d.RejectMarks[0]->m_rect, zf::CRect(0, 0, w->width, w->height));
    // Left is greater than right on purpose: this line runs from the top right corner to the
    // bottom left. Normalising the rectangle would lay it over the first diagonal.
    EXPECT_EQ(d.RejectMarks[1]->m_rect, zf::CRect(w->width, 0, 0, w->height));
    // The next image is included: the marks go; back to the rejected one they return.
    d.Click(D::kNextImage);
    // The marks are hidden, not deleted, so the same two glyphs can be asked again after moving
    // back to the rejected image.
    EXPECT_FALSE(d.RejectMarks[0]->m_visible);
    d.Click(D::kPreviousImage);
    EXPECT_TRUE(d.RejectMarks[0]->m_visible);
    EXPECT_EQ(d.IsDlgButtonChecked(D::kRejectImage), zf::BST_CHECKED);
    // A second click takes the rejection back.
    d.Click(D::kRejectImage);
    EXPECT_EQ(d.Records[1].Included, 1);
    EXPECT_FALSE(d.RejectMarks[0]->m_visible);
  });
  EXPECT_TRUE(f.scriptRan);
}

TEST(AlignReference, ARejectedReferenceFailsOkAndTheDialogStaysOpen) {
  // One star, two stars and overlay.
  for (int mode : {1, 2, 4}) {
    Three f;
    StoreAlign("AlignMode", std::to_string(mode));
    bool open = false;
    f.Combine(f.list, 2, [&](D& d) {
      // Both stars are filled in for all images, so missing marks cannot be the reason for the
      // refusal and the rejected reference is what remains.
      for (auto& r : d.Records) r.Star1X = r.Star1Y = r.Star2X = r.Star2Y = 5;
      d.Click(D::kRejectImage);  // the first image is the reference
      d.Click(CDlgTemplate::kOkButton);
      // Has to be read inside the script, since Combine cancels a window that is still open once
      // the script returns.
      open = d.isVisible() && !d.IsEnding();
    });
    EXPECT_TRUE(open) << mode;
    EXPECT_EQ(f.messages.Last().text, "Reference image can not be rejected") << mode;
    // Cancel closed the working document; the sources stay.
    EXPECT_EQ(CountDocuments(), 3) << mode;
  }
}

TEST(AlignReference, SetAsReferenceOnTheReferenceClearsIt) {
  Three f;
  StoreAlign("AlignMode", "1");
  f.Combine(f.list, 2, [&](D& d) {
    EXPECT_EQ(d.IsDlgButtonChecked(D::kSetAsReference), zf::BST_CHECKED);
    EXPECT_NE(d.StatusText.find("Reference: m42_001.fit"), std::string::npos) << d.StatusText;
    // The button works as a switch: on the image that is already the reference it clears the
    // choice, leaving INT_MAX for none, and on another image it moves the choice there.
    d.Click(D::kSetAsReference);
    EXPECT_EQ(d.ReferenceIndex, INT_MAX);
    EXPECT_EQ(d.IsDlgButtonChecked(D::kSetAsReference), zf::BST_UNCHECKED);
    EXPECT_NE(d.StatusText.find("No reference image set"), std::string::npos) << d.StatusText;
    d.Click(D::kNextImage);
    d.Click(D::kSetAsReference);
    EXPECT_EQ(d.ReferenceIndex, 1);
  });
  EXPECT_TRUE(f.scriptRan);
}

TEST(AlignOverlay, ClicksNudgesAndTheRotateButtons) {
  Three f;
  StoreAlign("AlignMode", "4");
  StoreAlign("IncPix", "2");
  f.Combine(f.list, 2, [&](D& d) {
    ToolDialog* t = f.frame->RegisteredToolDialog();
    // On the reference a click does nothing and the overlay controls are off.
    t->OnViewEvent(Click(Working(d), 3, 4));
    // INT_MAX again means not set: the click on the reference has left no rotation point.
    EXPECT_EQ(d.Records[0].RotationX, INT_MAX);
    EXPECT_FALSE(d.IsDlgItemEnabled(D::kShiftLeft));
    d.Click(D::kNextImage);
    // Shifting needs no more than an image other than the reference. Turning also needs a rotation
    // point, so its buttons stay off until a click sets one.
    EXPECT_TRUE(d.IsDlgItemEnabled(D::kShiftLeft));
    EXPECT_FALSE(d.IsDlgItemEnabled(D::kRotatePlus));
    EXPECT_EQ(d.GetDlgItemText(D::kRotationText), "Not set");
    // Without a rotation point a nudge only shifts.
    d.Click(D::kShiftRight);
    d.Click(D::kShiftUp);
    EXPECT_FLOAT_EQ(d.Records[1].OverlayDX, 2.0f);
    // Up is negative, because y grows downwards in the image.
    EXPECT_FLOAT_EQ(d.Records[1].OverlayDY, -2.0f);
    EXPECT_FLOAT_EQ(d.Records[1].Angle, 0.0f);
    // The overlay shows the image shifted over the reference.
    EXPECT_TRUE(f.messages.Shown().empty());
    t->OnViewEvent(Click(Working(d), 20, 15));
    EXPECT_EQ(d.Records[1].RotationX, 20);
    EXPECT_EQ(d.GetDlgItemText(D::kRotationText), "x= 20 y= 15");
    EXPECT_TRUE(d.IsDlgItemEnabled(D::kRotatePlus));
    d.Click(D::kRotatePlus);
    // The nudge size also serves as the angle in degrees: 2 becomes about 0.0349 radians.
    EXPECT_FLOAT_EQ(d.Records[1].Angle, 2.0f * 3.1415927f / 180.0f);
    // A typed size out of range: the range message and nothing changes.
    d.UserType(D::kNudgeEdit, "20000");
    d.Click(D::kShiftLeft);
    EXPECT_FLOAT_EQ(d.Records[1].OverlayDX, 2.0f);
    EXPECT_NE(f.messages.Last().text.find("Please enter"), std::string::npos) << f.messages.Last().text;
    d.UserType(D::kNudgeEdit, "abc");
    d.Click(D::kShiftLeft);
    EXPECT_FLOAT_EQ(d.Records[1].OverlayDX, 2.0f);
  });
  EXPECT_TRUE(f.scriptRan);
}

TEST(AlignOverlay, OkAfterASuccessfulOverlayAllTakesItsResult) {
  Three f;
  StoreAlign("AlignMode", "0");
  StoreAlign("OutputMode", "0");
  std::vector<float> shown;
  f.Combine(f.list, 2, [&](D& d) {
    d.Click(D::kOverlayAll);
    EXPECT_EQ(d.IsDlgButtonChecked(D::kOverlayAll), zf::BST_CHECKED);
    EXPECT_FALSE(d.IsDlgItemEnabled(D::kNextImage));
    // Copied while the window is open, as the reference for what OK hands over.
    shown = Pixels(Working(d)->image);
    // Were OK to run again it would stack the changed source.
    IPR_FindImageSlot(f.a->image)->monoPlane[0] = 5000.0f;
    d.Click(CDlgTemplate::kOkButton);
  });
  ASSERT_FALSE(shown.empty());
  CZylarDoc* result = nullptr;
  // The result is found as the one document that is none of the three sources.
  for (CZylarDoc* doc : OpenImageDocuments())
    if (doc != f.a && doc != f.b && doc != f.c) result = doc;
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Pixels(result->image), shown);
  EXPECT_FLOAT_EQ(shown[0], 30.0f);  // the sum of three grounds of 10
}

TEST(AlignOutputs, ASavedSigmaClipComesBackWithItsSettingsButton) {
  Three f;
  StoreAlign("OutputMode", "3");
  StoreAlign("NormVisible", "0");
  f.Combine(f.list, 2, [&](D& d) {
    // The sigma clip hides the normalise box and shows its settings button. Choosing entry 2 swaps
    // the two and sets NormVisible back to 1, although 0 was stored.
    EXPECT_EQ(d.GetCurSel(D::kOutputList), 3);
    EXPECT_TRUE(d.GetDlgItem(D::kSigmaSettings)->isVisibleTo(&d));
    EXPECT_FALSE(d.GetDlgItem(D::kNormalizeCheck)->isVisibleTo(&d));
    d.UserSelect(D::kOutputList, 2);
    EXPECT_FALSE(d.GetDlgItem(D::kSigmaSettings)->isVisibleTo(&d));
    EXPECT_TRUE(d.GetDlgItem(D::kNormalizeCheck)->isVisibleTo(&d));
    EXPECT_EQ(d.NormVisible, 1);
  });
  EXPECT_TRUE(f.scriptRan);
}

TEST(AlignOutputs, MedianOfTwoImagesIsRefused) {
  AlignFixture f;
  CZylarDoc* a = f.Image("a.fit", 20, 20, Star(3, 3));
  CZylarDoc* b = f.Image("b.fit", 20, 20, Star(3, 3));
  StoreAlign("OutputMode", "2");
  bool open = false;
  f.Combine(AlignFixture::Images({a, b}), 2, [&](D& d) {
    // Entry 2 is the median, which does not accept two images; OK shows the message and must leave
    // the window open.
    d.Click(CDlgTemplate::kOkButton);
    open = !d.IsEnding();
  });
  EXPECT_TRUE(open);
  EXPECT_EQ(f.messages.Last().text, "Not enough images included for processing");
}

TEST(AlignFailures, AVanishedFileShowsItsMessageWhenCurrentAndLeavesTheCount) {
  AlignFixture f;
  std::vector<std::string> paths;
  for (const char* name : {"v1.fit", "v2.fit", "v3.fit"}) {
    ImageHandle h = MakeImage(16, 12, false, [](int, int x, int y) { return static_cast<float>(x + y); });
    paths.push_back(f.Path(name));
    ASSERT_EQ(IPR_FitsSave(paths.back().c_str(), IPR_FindImageSlot(h), -32), IPR_OK);
    IPR_FreeImage(&h);
  }
  CombineList list;
  list.paths = paths;
  f.Combine(list, 3, [&](D& d) {
    EXPECT_EQ(d.windowTitle(), "Combine From Disk");
    ASSERT_NE(d.TempDocument, nullptr);
    // The file goes after the list was accepted but before it is current, so the failure comes
    // when Next Image tries to open it.
    std::filesystem::remove(paths[1]);
    d.Click(D::kNextImage);
    EXPECT_EQ(f.messages.Last().text, "Error: Could not open file");
    EXPECT_EQ(d.Records[1].Unavailable, 1);
    // The first file's hidden document was released on the step, and none took its place. The
    // total stays at 3 while the included count drops to 2.
    EXPECT_EQ(d.TempDocument, nullptr);
    EXPECT_NE(d.StatusText.find("Images to be included: 2 of 3"), std::string::npos) << d.StatusText;
    // The working image is blank while the missing file is current.
    for (float v : Pixels(Working(d)->image)) ASSERT_EQ(v, 0.0f);
    d.Click(D::kNextImage);
    EXPECT_NE(d.TempDocument, nullptr);
  });
  EXPECT_TRUE(f.scriptRan);
  EXPECT_EQ(CountDocuments(), 0);  // no hidden document left behind
}

// Holds the folder name outside the test, so the callback given to SetProgramTempFolderSource can
// read the present value whenever it is asked.
std::string& TempSource() {
  static std::string folder;
  return folder;
}

TEST(AlignFailures, AMedianWithoutATemporaryFolderKeepsTheMarksAndSucceedsLater) {
  AlignFixture f;
  std::vector<CZylarDoc*> docs;
  for (const char* name : {"t1.fit", "t2.fit", "t3.fit"}) docs.push_back(f.Image(name, 24, 20, Star(5, 6)));
  StoreAlign("AlignMode", "1");
  StoreAlign("OutputMode", "2");
  StoreAlign("UseCentroid", "0");
  // A plain file where the temporary folder should be: nothing can be made in it.
  const std::string blocked = f.Path("not-a-folder");
  { std::FILE* file = std::fopen(blocked.c_str(), "w"); ASSERT_NE(file, nullptr); std::fclose(file); }
  const std::string usable = f.Path("temp");
  std::filesystem::create_directories(usable);
  TempSource() = blocked;
  // Every frame of the median goes to disk.
  setenv("ZYLAR_SPOOL_MEMORY", "0", 1);
  // The callback looks the folder up anew on request. Changing TempSource further down is
  // therefore enough to repair the folder while the window is still open.
  zylar::platform::SetProgramTempFolderSource([] { return TempSource(); });
  bool stayed = false;
  f.Combine(CombineList{{docs[0]->image, docs[1]->image, docs[2]->image}, {}}, 2, [&](D& d) {
    ToolDialog* t = f.frame->RegisteredToolDialog();
    // The same pixel is clicked three times, since the star is at (5, 6) in all three images and
    // the window steps on after a mark.
    for (int i = 0; i < 3; ++i) t->OnViewEvent(Click(Working(d), 5, 6));
    d.Click(CDlgTemplate::kOkButton);
    stayed = !d.IsEnding();
    ASSERT_GT(f.messages.Count(), 0u);
    EXPECT_EQ(f.messages.Last().text, "Could not create temporary file.");
    // The failed run must not cost the user the marks; the second OK depends on them, as nothing
    // is clicked again.
    for (const auto& r : d.Records) EXPECT_EQ(r.Star1X, 5);
    TempSource() = usable;
    d.Click(CDlgTemplate::kOkButton);
  });
  // The folder source and the environment variable belong to the whole process and would otherwise
  // carry over into later tests.
  zylar::platform::SetProgramTempFolderSource(nullptr);
  unsetenv("ZYLAR_SPOOL_MEMORY");
  EXPECT_TRUE(stayed);
  // Three sources and the median that the second OK produced.
  EXPECT_EQ(CountDocuments(), 4);  // the result stays
}

}  // namespace

namespace {

TEST(AlignSettings, StoredValuesOutOfRangeComeBackInsideTheirRanges) {
  Three f;
  StoreAlign("AlignMode", "9");
  StoreAlign("left", "99999");
  StoreAlign("top", "-40");
  StoreAlign("IncPix", "-1");
  // Starts at a value the list cannot return for a selected mode, so a script that did not run
  // makes the comparison with 4 fail.
  int mode = -1;
  QPoint at;
  std::string nudge;
  int screenWidth = zf::GetSystemMetrics(zf::SM_CXSCREEN), dialogWidth = 0;
  f.Combine(f.list, 2, [&](D& d) {
    mode = d.GetCurSel(D::kAlignModeList);
    at = d.pos();
    dialogWidth = d.width();
    nudge = d.GetDlgItemText(D::kNudgeEdit);
  });
  // The stored 9 is past the five modes and comes back as the last index, 4.
  EXPECT_EQ(mode, 4);
  // A left edge of 99999 is pulled back until the window's right edge meets the screen's, but not
  // below 0 when the window is wider than the screen. The top of -40 becomes 0.
  EXPECT_EQ(at.x(), std::max(0, screenWidth - dialogWidth));
  EXPECT_EQ(at.y(), 0);
  EXPECT_EQ(nudge, "0.00");
}

}  // namespace
