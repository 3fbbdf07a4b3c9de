// The batch command table on engine images without a window: the index
// rules, the header stamps, square pixels with their size limit, the
// failures that leave the header alone, and Calibrate from the stored set-up.

#include "processing/BatchCommands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ProcTestSupport.h"
#include "app/CalibrationSetup.h"
#include "docview/ImageQueries.h"
#include "engine/FitsHeader.h"

namespace {

using namespace proctest;
using Batch = CBatchProcessCommand;

constexpr int kSwmodify = 60;
constexpr int kHistory = 18;

std::string Keyword(ImageHandle h, int index) {
  const ImageSlot* s = IPR_FindImageSlot(h);
  const char* text = s && s->header ? s->header->GetString(index) : nullptr;
  return text ? text : "";
}

int Lines(const std::string& text) {
  if (text.empty()) return 0;
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// An image with a keyword store.
ImageHandle Image(int width, int height, bool colour = false) {
  ImageHandle h = MakeImage(width, height, colour, Ramp);
  ImageSlot* s = IPR_FindImageSlot(h);
  if (!s->header) IPR_InitHeader(width, height, colour ? 1 : 0, &s->header);
  return h;
}

struct Owned {
  ImageHandle h;
  explicit Owned(ImageHandle image) : h(image) {}
  ~Owned() { IPR_DeleteImage(&h); }
};

TEST(BatchCommandTable, NamesAndIndicesOutsideTheTableAreRefused) {
  ProcFixture f;
  const char* names[] = {"None", "Calibrate", "Make Pixels Square", "Stretch", "Color Balance",
                         "Convert Raw To Color", "Crop", "Flip", "Mirror"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(BatchCommandName(i), names[i]);
  Batch c;
  EXPECT_EQ(c.Command(), -1);
  Owned image(Image(20, 20));
  EXPECT_FALSE(c.Execute(image.h));  // no command set yet
  EXPECT_TRUE(c.SetCommand(7));
  for (int bad : {9, -1, 1000}) {
    EXPECT_EQ(BatchCommandName(bad), "") << bad;
    EXPECT_FALSE(c.SetCommand(bad)) << bad;
    EXPECT_EQ(c.Command(), 7) << bad;
  }
  // Without an image for the handle: false, and no failure text of its own.
  ImageHandle gone = Image(20, 20);
  IPR_DeleteImage(&gone);
  ImageHandle stale = image.h;
  IPR_DeleteImage(&stale);
  image.h = nullptr;
  EXPECT_FALSE(c.Execute(stale));
  EXPECT_EQ(c.FailureTextId(), 0);
}

TEST(BatchCommandTable, StampsSoftwareOnceAndOneHistoryLinePerCommand) {
  ProcFixture f;
  std::string expected = GetProgramVersionText();
  expected.erase(expected.find("Edition Version "), std::string("Edition Version ").size());

  Owned image(Image(20, 10));
  Batch none;
  none.SetCommand(Batch::kNone);
  EXPECT_TRUE(none.Execute(image.h));
  EXPECT_EQ(Keyword(image.h, kSwmodify), expected);
  EXPECT_EQ(Keyword(image.h, kHistory), "");

  const std::vector<float> before = Pixels(image.h);
  Batch flip, mirror;
  flip.SetCommand(Batch::kFlip);
  mirror.SetCommand(Batch::kMirror);
  EXPECT_TRUE(flip.Execute(image.h));
  EXPECT_TRUE(mirror.Execute(image.h));
  EXPECT_EQ(Keyword(image.h, kSwmodify), expected);  // the last line already matched
  EXPECT_EQ(Lines(Keyword(image.h, kHistory)), 2);
  EXPECT_EQ(HistoryCount(image.h, "Edit Flip"), 1);
  EXPECT_EQ(HistoryCount(image.h, "Edit Mirror"), 1);
  // Flip then mirror turns the image half round.
  const std::vector<float> after = Pixels(image.h);
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(after[i], before[before.size() - 1 - i]) << i;
}

TEST(BatchCommandTable, ColourCommandsSkipImagesOfTheOtherKindWithoutTouchingThem) {
  ProcFixture f;
  struct Case {
    int command;
    bool colour;
  };
  for (const Case& c : {Case{Batch::kColorBalance, false}, Case{Batch::kConvertRawToColor, true}}) {
    Owned image(Image(24, 24, c.colour));
    const std::vector<float> before = Pixels(image.h);
    const std::string stamped = Keyword(image.h, kSwmodify);
    Batch b;
    b.SetCommand(c.command);
    EXPECT_TRUE(b.Execute(image.h)) << c.command;
    EXPECT_EQ(Pixels(image.h), before) << c.command;
    EXPECT_EQ(IPR_FindImageSlot(image.h)->colour != 0, c.colour) << c.command;
    EXPECT_EQ(Keyword(image.h, kSwmodify), stamped) << c.command;
    EXPECT_EQ(Keyword(image.h, kHistory), "") << c.command;
    EXPECT_EQ(b.FailureTextId(), 0);
  }
  // On images of their kind they run and stamp: a raw frame becomes colour.
  Owned raw(Image(24, 24, false));
  Batch convert;
  convert.SetCommand(Batch::kConvertRawToColor);
  EXPECT_TRUE(convert.Execute(raw.h));
  EXPECT_NE(IPR_FindImageSlot(raw.h)->colour, 0);
  EXPECT_EQ(HistoryCount(raw.h, "Convert CMY"), 1);
  Batch balance;
  balance.SetCommand(Batch::kColorBalance);
  EXPECT_TRUE(balance.Execute(raw.h));
  EXPECT_EQ(HistoryCount(raw.h, "Color Balance"), 1);
}

TEST(BatchCommandTable, StretchRunsHeadlessOnAnImageWithoutAHistogram) {
  ProcFixture f;
  // The default settings: linear, from 0 to the largest pixel, into 0..255.
  Owned image(Image(40, 30));
  ASSERT_FALSE(IPR_FindImageSlot(image.h)->histogramValid);
  const std::vector<float> before = Pixels(image.h);
  const float top = *std::max_element(before.begin(), before.end());
  Batch stretch;
  stretch.SetCommand(Batch::kStretch);
  ASSERT_TRUE(stretch.Execute(image.h));
  const std::vector<float> after = Pixels(image.h);
  for (std::size_t i = 0; i < before.size(); i += 97) EXPECT_NEAR(after[i], before[i] * 255.0f / top, 0.01f) << i;
  EXPECT_EQ(HistoryCount(image.h, "Process Stretch"), 1);
}

TEST(BatchCommandTable, FailuresSetTheirTextAndLeaveTheHeaderAlone) {
  ProcFixture f;
  // The engine's flip cannot fail on an image that exists (it swaps rows in
  // place), so the failing commands here are Crop and, below, Make Pixels
  // Square and Calibrate.
  // Crop of an image under the minimum side.
  Owned small(Image(10, 40));
  Batch crop;
  crop.SetCommand(Batch::kCrop);
  EXPECT_FALSE(crop.Execute(small.h));
  EXPECT_EQ(crop.FailureTextId(), 62493);
  EXPECT_EQ(Keyword(small.h, kSwmodify), "");
}

TEST(BatchCommandTable, MakePixelsSquareGrowsTheLongerPixelSideAndRefusesHugeSquares) {
  ProcFixture f;
  struct Case {
    float pw, ph;
    int width, height;
  };
  const Case cases[] = {{9.0f, 6.0f, 150, 100}, {6.0f, 9.0f, 100, 150}, {7.4f, 7.4f, 100, 100}};
  for (const Case& c : cases) {
    Owned image(Image(100, 100));
    ImageSlot* s = IPR_FindImageSlot(image.h);
    s->pixelWidth = c.pw;
    s->pixelHeight = c.ph;
    Batch square;
    square.SetCommand(Batch::kMakePixelsSquare);
    EXPECT_TRUE(square.Execute(image.h)) << c.pw << " x " << c.ph;
    s = IPR_FindImageSlot(image.h);
    EXPECT_EQ(s->width, c.width) << c.pw << " x " << c.ph;
    EXPECT_EQ(s->height, c.height) << c.pw << " x " << c.ph;
    EXPECT_EQ(HistoryCount(image.h, "Process Square Pixels"), 1);
  }
  // The rule itself: a side of 2^22 at a ratio of 1000 is beyond any image
  // (and beyond 32 bits); nothing wraps round.
  int size[2] = {7, 7};
  EXPECT_FALSE(SquarePixelImageSize(1 << 22, 16, 1000.0f, 1.0f, true, size));
  EXPECT_FALSE(SquarePixelImageSize(16, 1 << 22, 1.0f, 1000.0f, false, size));
  EXPECT_EQ(size[0], 7);
  // The ratio is rounded to a float first: 1/3 of a micrometre against 1.
  ASSERT_TRUE(SquarePixelImageSize(3, 100, 1.0f, 1.0f / 3.0f, true, size));
  EXPECT_EQ(size[0], static_cast<int>(3 * static_cast<double>(static_cast<float>(1.0 / (1.0f / 3.0f))) + 0.5));

  // Through the command: 2048 x 16 at a ratio of 1000 fails with its text.
  Owned wide(Image(2048, 16));
  ImageSlot* s = IPR_FindImageSlot(wide.h);
  s->pixelWidth = 1000.0f;
  s->pixelHeight = 1.0f;
  Batch square;
  square.SetCommand(Batch::kMakePixelsSquare);
  EXPECT_FALSE(square.Execute(wide.h));
  EXPECT_EQ(square.FailureTextId(), 62489);
  EXPECT_EQ(IPR_FindImageSlot(wide.h)->width, 2048);
  EXPECT_EQ(Keyword(wide.h, kSwmodify), "");
}

TEST(BatchCommandTable, CalibrateRebuildsTheMastersFromTheStoredSetUp) {
  ProcFixture f;
  TheFileOptions().calibration.format = 0;
  // A dark of constant 100 made into a file; the set-up names it.
  const std::string dark = WriteImageFile(f.Path("dark.fit"), 32, 32, [](int, int, int) { return 100.0f; }, 0);
  CalibrationSetup setup;
  setup.darks = {dark};
  setup.width = setup.height = 32;
  StoreCalibrationSetup(setup);
  Owned image(Image(32, 32));
  Batch calibrate;
  calibrate.SetCommand(Batch::kCalibrate);
  EXPECT_TRUE(calibrate.Execute(image.h));
  EXPECT_EQ(HistoryCount(image.h, "Process Calibrate"), 1);
  EXPECT_EQ(f.app->CalibrationWidth(), 32);
  // Masters of another size: the calibration fails with its text.
  Owned other(Image(40, 40));
  EXPECT_FALSE(calibrate.Execute(other.h));
  EXPECT_EQ(calibrate.FailureTextId(), 62488);
  EXPECT_EQ(Keyword(other.h, kSwmodify), "");
  // A set-up whose file has gone fails before the image is touched.
  std::filesystem::remove(dark);
  const std::vector<float> before = Pixels(image.h);
  EXPECT_FALSE(calibrate.Execute(image.h));
  EXPECT_EQ(Pixels(image.h), before);
}

}  // namespace
