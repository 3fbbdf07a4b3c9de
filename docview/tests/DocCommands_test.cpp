#include <gtest/gtest.h>

#include <cfloat>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "docview/ZylarDoc.h"
#include "engine/FitsHeader.h"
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

namespace {

struct TimingCase {
  const char* dateObs;  // null: absent
  const char* timeObs;
  const char* timeKey;
  const char* exptime;  // a real; "text" writes a string
  int flags;
  double days;  // when flags has both date and time
};

TEST(DocExposureTiming, DateTimeAndExposureFromTheKeywords) {
  const double march4 = 12846.0;  // 2005-03-04 in days since 1970
  const TimingCase cases[] = {
      {"2005-03-04T01:02:03.5", nullptr, nullptr, nullptr, 3, march4 + 3723.5 / 86400.0},
      {"2005-03-04T01:02:03.5", nullptr, nullptr, "30", 7, march4 + 3723.5 / 86400.0},
      {"2005-03-04", "01:02:03.5", "TIME-OBS", nullptr, 3, march4 + 3723.5 / 86400.0},
      {"2005-03-04", "12:00:00", "UT", nullptr, 3, march4 + 0.5},
      {"04/03/05", "00:00:00", "TIME-OBS", nullptr, 3, 12846.0 - 36525.0},  // 1905-03-04
      {"2005-03-04", nullptr, nullptr, nullptr, 1, 0},
      {"", nullptr, nullptr, nullptr, 0, 0},
      {"garbage", "junk", "TIME-OBS", nullptr, 0, 0},
      {"2005-13-45", nullptr, nullptr, nullptr, 0, 0},
      {"2005-03", nullptr, nullptr, nullptr, 0, 0},
      {"2005-03-04T01:02:03.5xyz", nullptr, nullptr, nullptr, 3, march4 + 3723.5 / 86400.0},
      {"2005-03-04", "01:02:1e30", "TIME-OBS", nullptr, 1, 0},
      {nullptr, nullptr, nullptr, "text", 0, 0},
  };
  DocFixture f;
  f.Start();
  for (const TimingCase& c : cases) {
    CZylarDoc* doc = f.DocOf(4, 4, false, Value);
    ImageSlot* slot = IPR_FindImageSlot(doc->image);
    ASSERT_TRUE(slot && slot->header);
    if (c.dateObs) IPR_SetKeywordString(slot->header, "DATE-OBS", c.dateObs);
    if (c.timeObs) IPR_SetKeywordString(slot->header, c.timeKey, c.timeObs);
    if (c.exptime) {
      if (std::string(c.exptime) == "text")
        IPR_SetKeywordString(slot->header, "EXPTIME", "long");
      else
        slot->header->SetReal("EXPTIME", std::atof(c.exptime));
    }
    double days = -1;
    float exposure = -1;
    const int flags = doc->GetExposureTiming(&days, &exposure);
    const std::string label = std::string(c.dateObs ? c.dateObs : "-") + " " + (c.timeObs ? c.timeObs : "-");
    EXPECT_EQ(flags, c.flags) << label;
    if ((c.flags & 3) == 3) {
      EXPECT_NEAR(days, c.days, 1e-8) << label;
    }
    if (c.flags & 4) {
      EXPECT_FLOAT_EQ(exposure, std::atof(c.exptime)) << label;
    }
  }
}

}  // namespace

namespace {

bool Showed(const DocFixture& f, const char* text) {
  for (const std::string& t : f.Texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

TEST(DocCalibrate, AnImageAlreadyCalibratedIsRefused) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(8, 8, false, Value);
  doc->calibrated = 1;
  EXPECT_EQ(doc->CalibrateImage(true), 0);
  EXPECT_TRUE(Showed(f, "This image has already been calibrated"));
  EXPECT_EQ(doc->undoState, 0);
}

TEST(DocCalibrate, WithoutMastersAndNoRememberedListsTheCommandSaysSo) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(8, 8, false, Value);
  f.Activate(doc);
  ASSERT_EQ(f.app->CalibrationWidth(), INT_MAX);
  f.Run(cmd::kCalibrate);
  EXPECT_TRUE(Showed(f, "No dark frame data has been specified.")) << (f.Texts().empty() ? "" : f.Texts().back());
  EXPECT_EQ(doc->calibrated, 0);
  EXPECT_EQ(doc->undoState, 0);
  // A plain check says the same without building anything.
  f.messages.Clear();
  EXPECT_EQ(doc->CheckCalibrationSetup(1), 0);
  EXPECT_TRUE(Showed(f, "No dark frame data has been specified."));
}

}  // namespace

namespace {

TEST(DocDialogCommands, ColourRulesComeFirstAndTheRegisteredDialogGetsTheDocument) {
  DocFixture f;
  f.Start();
  std::vector<CZylarDoc*> ran;
  TheProcessingRegistry().RegisterDialog(cmd::kColorBalance, [&](CZylarDoc* d) { ran.push_back(d); return 1; });
  TheProcessingRegistry().RegisterDialog(cmd::kConvertRawToColor, [&](CZylarDoc* d) { ran.push_back(d); return 1; });
  CZylarDoc* mono = f.DocOf(8, 8, false, Value, "mono one");
  CZylarDoc* colour = f.DocOf(8, 8, true, Value, "colour one");
  f.Activate(mono);
  // On a mono image Color Balance is disabled, and its colour check says why.
  f.Run(cmd::kColorBalance);
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(mono->RequireColorImage());
  EXPECT_TRUE(Showed(f, "Cannot operate on image mono one because it is not color"))
      << (f.Texts().empty() ? "" : f.Texts().back());
  f.Run(cmd::kConvertRawToColor);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], mono);
  EXPECT_FALSE(colour->RequireMonoImage());
  EXPECT_TRUE(Showed(f, "Cannot operate on image colour one because it is not monochrome"));
  // Filter has no dialog here: its command stays disabled.
  zf::CmdUI ui(cmd::kFilter);
  f.app->MainFrame()->Router().Update(ui);
  EXPECT_FALSE(ui.Enabled());
  TheProcessingRegistry().Clear();
}

}  // namespace
