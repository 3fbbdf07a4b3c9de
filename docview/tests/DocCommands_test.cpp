#include <gtest/gtest.h>

#include <cfloat>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "docview/ZylarDoc.h"
#include "engine/ImageStore.h"

using namespace doctest;
namespace cmd = zylar::app::cmd;

namespace {

float Value(int plane, int x, int y) { return static_cast<float>(plane * 1000 + y * 100 + x); }

void SetPixelSize(CZylarDoc* doc, float w, float h) {
  ImageSlot* slot = IPR_FindImageSlot(doc->image);
  ASSERT_TRUE(slot);
  slot->pixelWidth = w;
  slot->pixelHeight = h;
}

TEST(DocFlip, FlipAndMirrorFromTheEditMenuMoveTheCurrentPointAndThePixels) {
  struct Case {
    int command;
    zf::CPoint point;
    float cornerAfter;  // pixel (0, 0) after the step
  };
  const Case cases[] = {{cmd::kFlip, {10, 49}, Value(0, 0, 49)}, {cmd::kMirror, {89, 0}, Value(0, 99, 0)}};
  for (const Case& c : cases) {
    DocFixture f;
    f.Start();
    CZylarDoc* doc = f.DocOf(100, 50, false, Value);
    ASSERT_TRUE(doc);
    f.Activate(doc);
    doc->currentPoint = {10, 0};
    EXPECT_TRUE(f.Run(c.command)) << c.command;
    EXPECT_EQ(doc->currentPoint.x, c.point.x) << c.command;
    EXPECT_EQ(doc->currentPoint.y, c.point.y) << c.command;
    float v = 0, rgb[3];
    doc->GetPixelValue(0, 0, &v, rgb);
    EXPECT_FLOAT_EQ(v, c.cornerAfter) << c.command;
    EXPECT_EQ(doc->undoState, 1) << c.command;
    EXPECT_EQ(f.messages.Count(), 0u) << c.command;
  }
}

TEST(DocSquarePixels, NineBySixBecomesOneHundredFiftyByOneHundred) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(100, 100, false, Value);
  SetPixelSize(doc, 9.0f, 6.0f);
  EXPECT_EQ(doc->MakePixelsSquare(), IPR_OK);
  EXPECT_EQ(doc->width, 150);
  EXPECT_EQ(doc->height, 100);
  EXPECT_EQ(IPR_FindImageSlot(doc->image)->width, 150);
  EXPECT_EQ(doc->undoState, 1);
}

TEST(DocSquarePixels, SquarePixelsOnlyBeepAndASteepRatioIsRefused) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(2000, 2, false, Value);
  SetPixelSize(doc, 5.0f, 5.0f);
  f.beeps.Clear();
  EXPECT_EQ(doc->MakePixelsSquare(), IPR_OK);
  EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{-2});
  EXPECT_EQ(doc->width, 2000);
  // 2000 columns at a ratio of 1000 would be two million wide: beyond the
  // largest image, refused before any undo copy.
  SetPixelSize(doc, 1000.0f, 1.0f);
  EXPECT_EQ(doc->MakePixelsSquare(), IPR_E_ARGUMENT);
  ASSERT_GT(f.messages.Count(), 0u);
  EXPECT_NE(f.messages.Last().text.find("[-998, 25]"), std::string::npos) << f.messages.Last().text;
  EXPECT_EQ(doc->width, 2000);
  EXPECT_EQ(doc->undoState, 0);
}

TEST(DocPixelValue, MonoColourAndOutside) {
  DocFixture f;
  f.Start();
  CZylarDoc* mono = f.DocOf(4, 3, false, Value);
  CZylarDoc* colour = f.DocOf(4, 3, true, Value);
  float v = 0, rgb[3] = {0, 0, 0};
  mono->GetPixelValue(2, 1, &v, rgb);
  EXPECT_FLOAT_EQ(v, 102.0f);
  EXPECT_EQ(rgb[0], FLT_MAX);
  colour->GetPixelValue(2, 1, &v, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 102.0f);
  EXPECT_FLOAT_EQ(rgb[2], 2102.0f);
  EXPECT_FLOAT_EQ(v, (102.0f + 1102.0f + 2102.0f) * 0.33333331f);
  for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, 3}, {0, -1}}) {
    mono->GetPixelValue(x, y, &v, rgb);
    EXPECT_EQ(v, FLT_MAX);
    EXPECT_EQ(rgb[0], FLT_MAX);
  }
}

}  // namespace
