// Aligning runs: stars onto the reference, planetary frames without a disc,
// the in-place alignment of open images and its failure, the overlay
// composite and the failure messages.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "StackingTestSupport.h"
#include "engine/FitsHeader.h"
#include "engine/Geometry.h"
#include "combine/AlignCombine.h"

using namespace doctest;
using stacktest::Working;

namespace {

// A Gaussian star of the given flux at (x, y) on a background of 10.
float Star(int x, int y, double sx, double sy) {
  // The width is a sigma of 1.5 pixels and the height is fixed at 1000 above the background: 1010
  // at the centre and, three pixels away, 10 + 1000 * exp(-2), about 145. The centre may lie
  // between pixels, which the centroid tests depend on.
  const double d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
  return static_cast<float>(10.0 + 1000.0 * std::exp(-d2 / (2 * 1.5 * 1.5)));
}

// A disc of radius r at (cx, cy), or a flat frame for r = 0.
float DiscAt(int x, int y, double cx, double cy, double r) {
  // The comparison is strict, so with r = 0 not even the centre pixel is inside (0 < 0 is false)
  // and the frame is 20 throughout.
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r ? 500.0f : 20.0f;
}

// Fills the records from open documents, one per entry, so the run must have been built with at
// least that many records. With combining 1 the result goes to the working image; with 0 the open
// images themselves are aligned. Star marks are left to the caller, as is the reference index
// where a test needs to set it.
void Prepare(AlignCombineRun& run, const std::vector<CZylarDoc*>& docs, int mode, int method, int combining) {
  run.ImageCount = static_cast<int>(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    run.Records[i].Image = docs[i]->image;
    run.Records[i].InitialWidth = docs[i]->width;
    run.Records[i].InitialHeight = docs[i]->height;
  }
  run.AlignModeIndex = mode;
  run.OutputModeIndex = method;
  run.Combining = combining;
}

TEST(AlignRun, OneStarShiftsOntoTheReferencesRefinedStar) {
  DocFixture f;
  f.Start();
  const double at[][2] = {{20.3, 15.6}, {23.8, 13.1}, {17.2, 19.4}};
  std::vector<CZylarDoc*> docs;
  for (const auto& p : at)
    docs.push_back(f.DocOf(40, 32, false, [p](int, int x, int y) { return Star(x, y, p[0], p[1]); }));
  AlignCombineRun run(3);
  Prepare(run, docs, kAlignOneStar, kOutputAverage, 1);
  // Clicks a pixel or two off; the centroid finds the stars.
  const int clicks[][2] = {{21, 16}, {22, 12}, {18, 20}};
  // The second click is 1.8 pixels left of and 1.1 above its star at (23.8, 13.1), so using the
  // clicks as they stand would give the wrong shift.
  for (int i = 0; i < 3; ++i) run.Records[i].Star1X = clicks[i][0], run.Records[i].Star1Y = clicks[i][1];
  run.ReferenceIndex = 0;
  CZylarDoc* working = Working(40, 32);
  run.SetWorkingDocument(working);
  // Validation comes first, and && keeps Process from running when it fails. Both leave the
  // working document set above as the place for the result.
  ASSERT_TRUE(run.ValidateInput(0) && run.Process(working->image, 0)) << run.ErrorText;
  // The stack's star sits on the reference's.
  float cx = 0, cy = 0;
  IPR_Centroid(Pixels(working->image).data(), 20, 16, 40, 32, 5, &cx, &cy);
  float rx = 0, ry = 0;
  // Starts at (21, 16), the same pixel as the reference's click, so the centroid found here can be
  // compared exactly with the star the run stored for its reference.
  IPR_Centroid(Pixels(docs[0]->image).data(), 21, 16, 40, 32, 5, &rx, &ry);
  // The tolerance demands shifts by fractions of a pixel. The second star is 3.5 pixels right of
  // the reference's and the third 3.1 left of it; rounded to whole pixels, the shifts would move
  // the average by more than 0.1.
  EXPECT_NEAR(cx, rx, 0.05);
  EXPECT_NEAR(cy, ry, 0.05);
  EXPECT_FLOAT_EQ(run.ReferenceStars[0][0], rx);
  EXPECT_FLOAT_EQ(run.ReferenceStars[0][1], ry);
}

TEST(AlignRun, FilesAndOpenImagesStackAlikeAndTheOpenImagesStayAsTheyWere) {
  DocFixture f;
  f.Start();
  const double at[][2] = {{20.3, 15.6}, {23.8, 13.1}, {17.2, 19.4}};
  const int clicks[][2] = {{21, 16}, {22, 12}, {18, 20}};
  std::vector<CZylarDoc*> docs;
  std::vector<std::vector<float>> before;
  std::vector<std::string> paths;
  for (const auto& p : at) {
    auto star = [p](int, int x, int y) { return Star(x, y, p[0], p[1]); };
    docs.push_back(f.DocOf(40, 32, false, star));
    // Copied before any run, so that both passes are compared with the untouched pixels.
    before.push_back(Pixels(docs.back()->image));
    // The number is taken from the list before the new path is added, which gives star_01.fit to
    // star_03.fit.
    paths.push_back(WriteImageFile(f.Path("star_0" + std::to_string(paths.size() + 1) + ".fit"), 40, 32, star,
                                   kImageFormatFits, 3));
  }
  // The reference open, the others as files; then all three open.
  std::vector<std::vector<float>> results;
  for (const bool files : {true, false}) {
    AlignCombineRun run(3);
    Prepare(run, docs, kAlignOneStar, kOutputAverage, 1);
    // In the first pass entries 1 and 2 lose their image and get a path, while the reference stays
    // open. In the second pass files is false, the loop ends at once and all three entries keep
    // their images.
    for (int i = 1; i < 3 && files; ++i) run.Records[i].Image = nullptr, run.Records[i].Path = paths[i];
    for (int i = 0; i < 3; ++i) run.Records[i].Star1X = clicks[i][0], run.Records[i].Star1Y = clicks[i][1];
    run.ReferenceIndex = 0;
    CZylarDoc* working = Working(40, 32);
    run.SetWorkingDocument(working);
    ASSERT_TRUE(run.ValidateInput(0) && run.Process(working->image, 0)) << run.ErrorText;
    results.push_back(Pixels(working->image));
    // The shift for a stack must not reach the sources. They are checked after both passes, so a
    // change made by the first cannot hide in the second.
    for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(Pixels(docs[i]->image), before[i]) << files << " " << i;
  }
  // The results must agree bit for bit, with no tolerance: a star read from a file goes through
  // the same arithmetic as one from an open image.
  EXPECT_EQ(results[0], results[1]);
}

TEST(AlignRun, TwoStarsTurnAndShiftOntoTheReferencesStars) {
  DocFixture f;
  f.Start();
  // The second image is the first turned by 10 degrees about (30, 30) and
  // moved by (2, -1); its stars sit where that takes the reference's.
  const double ref[2][2] = {{20.0, 22.0}, {44.0, 36.0}};
  const double a = 10.0 * 3.14159265358979 / 180.0;
  auto moved = [&](const double* p) {
    const double dx = p[0] - 30, dy = p[1] - 30;
    // Traced for the first star: (20, 22) is (-10, -8) from the turning point and lands near
    // (23.54, 19.39). The second, (44, 36), lands near (44.75, 37.34).
    return std::pair<double, double>{30 + std::cos(a) * dx - std::sin(a) * dy + 2,
                                     30 + std::sin(a) * dx + std::cos(a) * dy - 1};
  };
  const auto m1 = moved(ref[0]);
  const auto m2 = moved(ref[1]);
  CZylarDoc* first = f.DocOf(64, 60, false, [&](int, int x, int y) {
    // Both stars bring their own background of 10, so one is taken off again and the ground stays
    // at 10.
    return Star(x, y, ref[0][0], ref[0][1]) + Star(x, y, ref[1][0], ref[1][1]) - 10.0f;
  });
  CZylarDoc* second = f.DocOf(64, 60, false, [&](int, int x, int y) {
    return Star(x, y, m1.first, m1.second) + Star(x, y, m2.first, m2.second) - 10.0f;
  });
  AlignCombineRun run(2);
  Prepare(run, {first, second}, kAlignTwoStars, kOutputAverage, 0);
  run.ReferenceIndex = 0;
  // Adding 0.5 before the cast rounds these positive positions to the nearest pixel, giving marks
  // at (24, 19) and (45, 37). The run has to refine them to recover the exact angle.
  const int marks[2][4] = {{20, 22, 44, 36}, {static_cast<int>(m1.first + 0.5), static_cast<int>(m1.second + 0.5),
                                              static_cast<int>(m2.first + 0.5), static_cast<int>(m2.second + 0.5)}};
  for (int i = 0; i < 2; ++i) {
    auto& r = run.Records[i];
    r.Star1X = marks[i][0], r.Star1Y = marks[i][1], r.Star2X = marks[i][2], r.Star2Y = marks[i][3];
  }
  run.SetWorkingDocument(Working(64, 60));
  ASSERT_TRUE(run.ValidateInput(0) && run.Process(run.WorkingDocument()->image, 0)) << run.ErrorText;
  // With combining 0 the aligned pixels are in the second document itself, not in the working
  // image.
  const std::vector<float> aligned = Pixels(second->image);
  for (const auto& p : ref) {
    float cx = 0, cy = 0;
    // The search starts at the reference's positions. Without the alignment the first star would
    // be off by about 3.5 pixels in x and 2.6 in y, far outside the tolerance.
    IPR_Centroid(aligned.data(), static_cast<int>(p[0]), static_cast<int>(p[1]), 64, 60, 5, &cx, &cy);
    EXPECT_NEAR(cx, p[0], 0.15);
    EXPECT_NEAR(cy, p[1], 0.15);
  }
}

TEST(AlignRun, APlanetaryFrameWithoutADiscIsLeftOut) {
  DocFixture f;
  f.Start();
  // The rows are centre x, centre y and radius. The third has radius 0 and so becomes a flat frame
  // without a disc.
  const double centres[][3] = {{64, 64, 30}, {60.5, 66.25, 30}, {0, 0, 0}, {67, 61, 30}};
  std::vector<CZylarDoc*> docs;
  for (const auto& c : centres) {
    docs.push_back(f.DocOf(128, 128, false, [c](int, int x, int y) { return DiscAt(x, y, c[0], c[1], c[2]); }));
    ImageSlot* s = IPR_FindImageSlot(docs.back()->image);
    IPR_InitHeader(128, 128, 0, &s->header);
    s->header->SetStringAt(kKwDateObs, "2024-03-05T21:00:00");
    // A date and an exposure of 2.0 in the headers give SetResultTimeKeys something to work from
    // at the end of the test.
    s->header->SetRealAt(kKwExptime, 2.0);
  }
  AlignCombineRun run(4);
  Prepare(run, docs, kAlignPlanetary, kOutputAverage, 1);
  CZylarDoc* working = Working(128, 128);
  run.SetWorkingDocument(working);
  const std::size_t shown = f.messages.Count();
  ASSERT_TRUE(run.ValidateInput(0) && run.Process(working->image, 0)) << run.ErrorText;
  EXPECT_EQ(run.State.LeftOut, 1);
  EXPECT_EQ(run.State.FrameTotal, 3);
  EXPECT_EQ(run.StatusText, "Average");
  ASSERT_EQ(f.messages.Count(), shown + 1);
  EXPECT_EQ(f.messages.Last().text, "1 frames without a disc were left out of the stack.");
  // The mask keeps just the icon bits of the message box style, so the button bits do not matter.
  EXPECT_EQ(f.messages.Last().style & 0xF0u, zylar::platform::MB_ICONINFORMATION);
  // Three discs averaged onto the reference's: its centre is bright, the
  // flat frame's 20 is nowhere counted as a fourth.
  const std::vector<float> px = Pixels(working->image);
  // Pixels are stored row by row, so the index is y * 128 + x. Had the flat frame been counted,
  // the centre would be (3 * 500 + 20) / 4 = 380 instead of 500.
  EXPECT_NEAR(px[64 * 128 + 64], 500.0f, 1.0f);
  EXPECT_NEAR(px[5 * 128 + 5], 20.0f, 0.01f);
  run.SetResultTimeKeys(working->image);
  const CFitsHeader* h = IPR_FindImageSlot(working->image)->header;
  // The keys go by the stacked frames: 3 rather than the 4 listed, and an exposure that stays at
  // 2.0 for an average instead of adding up to 6.
  EXPECT_EQ(h->GetInt(63), 3);
  EXPECT_DOUBLE_EQ(h->GetReal(kKwExptime), 2.0);
}

TEST(AlignRun, AFailingRunShowsAMessageThatIsNeverEmpty) {
  DocFixture f;
  f.Start();
  // The planetary reference has no disc: the run cannot align anything.
  std::vector<CZylarDoc*> docs;
  docs.push_back(f.DocOf(64, 64, false, [](int, int, int) { return 20.0f; }));
  docs.push_back(f.DocOf(64, 64, false, [](int, int x, int y) { return DiscAt(x, y, 30, 30, 14); }));
  AlignCombineRun run(2);
  Prepare(run, docs, kAlignPlanetary, kOutputSum, 1);
  CZylarDoc* working = Working(64, 64);
  run.SetWorkingDocument(working);
  // With 0 as the last argument the failure stays in StatusCode and ErrorText. With 1, further
  // down, Process shows the text in a message and leaves ErrorText empty.
  EXPECT_FALSE(run.Process(working->image, 0));
  EXPECT_EQ(run.StatusCode, 1);
  EXPECT_EQ(run.ErrorText, "Internal application error");
  EXPECT_EQ(LastRunOk, 0);
  // The dialog's own run shows it instead.
  const std::size_t shown = f.messages.Count();
  EXPECT_FALSE(run.Process(working->image, 1));
  ASSERT_EQ(f.messages.Count(), shown + 1);
  EXPECT_EQ(f.messages.Last().text, "Internal application error");
  EXPECT_TRUE(run.ErrorText.empty());
}

TEST(AlignRun, AligningInPlaceShiftsTheOpenImagesWithAnUndoStep) {
  DocFixture f;
  f.Start();
  CZylarDoc* ref = f.DocOf(40, 32, false, [](int, int x, int y) { return Star(x, y, 20, 16); });
  CZylarDoc* other = f.DocOf(40, 32, false, [](int, int x, int y) { return Star(x, y, 24, 13); });
  const std::vector<float> before = Pixels(other->image);
  AlignCombineRun run(2);
  Prepare(run, {ref, other}, kAlignOneStar, 1, 0);
  // Without the centroid the marks count as they stand, so the shift is a whole number of pixels:
  // 20 - 24 = -4 across and 16 - 13 = 3 down. That lets the result be compared exactly with
  // IPR_ShiftPlane.
  run.UseCentroid = 0;
  run.ReferenceIndex = 0;
  run.Records[0].Star1X = 20, run.Records[0].Star1Y = 16;
  run.Records[1].Star1X = 24, run.Records[1].Star1Y = 13;
  CZylarDoc* working = Working(40, 32);
  run.SetWorkingDocument(working);
  ASSERT_TRUE(run.ValidateInput(0) && run.Process(working->image, 0)) << run.ErrorText;
  std::vector<float> expected = before;
  IPR_ShiftPlane(expected.data(), 40, 32, -4, 3, 1);
  EXPECT_EQ(Pixels(other->image), expected);
  // The alignment overwrites an open image, so it must leave an undo step under its own name.
  EXPECT_EQ(other->undoState, 1);
  EXPECT_EQ(other->undoText, "Align Images");
}

// An aligning run whose last entry cannot be opened.
TEST(AlignRun, AFailedAligningRunGivesTheOpenImagesBackAndASecondOkShiftsOnce) {
  DocFixture f;
  f.Start();
  CZylarDoc* ref = f.DocOf(40, 32, false, [](int, int x, int y) { return Star(x, y, 20, 16); });
  CZylarDoc* other = f.DocOf(40, 32, false, [](int, int x, int y) { return Star(x, y, 24, 13); });
  const std::vector<float> before = Pixels(other->image);
  AlignCombineRun run(3);
  // The failing entry has to come last, so that the run reaches the other image before it stops.
  // It starts as a second copy of the reference and therefore keeps a valid 40 x 32 size when its
  // image is replaced by a path.
  Prepare(run, {ref, other, ref}, kAlignOneStar, 1, 0);
  run.Records[2].Image = nullptr;
  run.Records[2].Path = f.Path("gone since listed.fit");
  run.UseCentroid = 0;
  run.ReferenceIndex = 0;
  for (auto& r : run.Records) r.Star1X = 20, r.Star1Y = 16;
  run.Records[1].Star1X = 24, run.Records[1].Star1Y = 13;
  CZylarDoc* working = Working(40, 32);
  run.SetWorkingDocument(working);
  // Validation accepts the missing file; the failure appears when Process tries to open it.
  ASSERT_TRUE(run.ValidateInput(0));
  EXPECT_FALSE(run.Process(working->image, 0));
  EXPECT_EQ(run.StatusCode, IPR_E_OPEN);
  EXPECT_EQ(run.ErrorText, "Error: Could not open file");
  EXPECT_EQ(run.Records[2].Unavailable, 1);
  // A failed run must be undone as a whole: the pixels are back and no undo step remains for a
  // change the user never got.
  EXPECT_EQ(Pixels(other->image), before);
  EXPECT_EQ(other->undoState, 0);
  EXPECT_FALSE(other->HasUndo());
  // The entry is now unavailable and no longer usable: OK again aligns once.
  ASSERT_TRUE(run.ValidateInput(0) && run.Process(working->image, 0)) << run.ErrorText;
  // The expected picture is built from the pixels before the first run. Had that run's shift
  // survived, the second would move the star from (24, 13) to (16, 19) instead of (20, 16).
  std::vector<float> expected = before;
  IPR_ShiftPlane(expected.data(), 40, 32, -4, 3, 1);
  EXPECT_EQ(Pixels(other->image), expected);
}

TEST(AlignRun, TheOverlayShowsTheReferenceMagentaAndTheImageGreen) {
  DocFixture f;
  f.Start();
  CZylarDoc* ref = f.DocOf(16, 12, false, [](int, int x, int y) { return static_cast<float>(x + 100 * y); });
  // The planes differ by 1000, so the comparison below shows that the green comes from plane 0 of
  // the colour image.
  CZylarDoc* cur = f.DocOf(16, 12, true, [](int p, int x, int y) { return static_cast<float>(p * 1000 + x * y); });
  AlignCombineRun run(2);
  Prepare(run, {ref, cur}, kAlignOverlay, 1, 1);
  run.ReferenceIndex = 0;
  run.CurrentIndex = 1;
  run.Records[1].OverlayDX = 2;
  run.Records[1].OverlayDY = -1;
  CZylarDoc* working = Working(16, 12);
  MakeImage(1, 1, false, [](int, int, int) { return 0.0f; });
  run.SetWorkingDocument(working);
  // The flag is set just around the call that should draw the overlay of the current image on the
  // reference.
  run.OverlayPreviewing = 1;
  ASSERT_TRUE(run.Process(working->image, 1)) << run.ErrorText;
  run.OverlayPreviewing = 0;
  // The reference fills planes 0 and 2, red and blue, which makes it magenta; the shifted image
  // takes plane 1. Where both agree, the overlay looks grey.
  EXPECT_EQ(Pixels(working->image, 0), Pixels(ref->image));
  EXPECT_EQ(Pixels(working->image, 2), Pixels(ref->image));
  std::vector<float> green = Pixels(cur->image, 0);
  IPR_ShiftPlane(green.data(), 16, 12, 2, -1, 1);
  EXPECT_EQ(Pixels(working->image, 1), green);
  // The overlay of the reference itself is refused quietly.
  run.CurrentIndex = 0;
  run.OverlayPreviewing = 1;
  const std::size_t shown = f.messages.Count();
  // Even with 1 as the last argument, which shows the message of a failing run, this refusal adds
  // none.
  EXPECT_FALSE(run.Process(working->image, 1));
  EXPECT_EQ(f.messages.Count(), shown);
}

TEST(AlignRun, OverlayPointsTurnAboutTheRotationPoint) {
  AlignCombineRun run(1);
  run.ImageCount = 1;
  auto& r = run.Records[0];
  r.RotationX = 70, r.RotationY = 40, r.OverlayDX = 1, r.OverlayDY = 2, r.Angle = 0.5f;
  float p[8];
  run.OverlayPoints(100, 0, p);
  // Four x, y pairs: the rotation point, the end of an arm half the width (50) long, then both
  // after the shift and the turn. From x = 70 the arm points left to 20; the shift by (1, 2) and
  // the turn by 0.5 put its end near (27.1, 66.0).
  const float expected[8] = {70, 40, 20, 40, 71, 42, 71 - 50 * std::cos(0.5f), 42 + 50 * std::sin(0.5f)};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(p[i], expected[i]) << i;
  // In the left half the arm points right instead, from 10 to 60. Its turned end moves up, to
  // about (54.9, 18.0), so a positive angle turns counterclockwise on the screen.
  r.RotationX = 10;
  run.OverlayPoints(100, 0, p);
  EXPECT_FLOAT_EQ(p[2], 60);
  EXPECT_FLOAT_EQ(p[6], 11 + 50 * std::cos(0.5f));
  EXPECT_FLOAT_EQ(p[7], 42 - 50 * std::sin(0.5f));
}

}  // namespace
