// The align dialog without its window: the base's operations reach the
// align-and-combine core, and its settings come and go under "D285_%s".

#include <string>
#include <vector>

#include "StackingTestSupport.h"
#include "combine/DlgProcAlign.h"
#include "framework/ProfileValues.h"

using namespace doctest;
using stacktest::Working;

namespace {

TEST(DlgProcAlign, TheBasesOperationsRunTheCoreOnTheWorkingDocument) {
  DocFixture f;
  f.Start();
  std::vector<ImageHandle> images;
  for (float v : {3.0f, 5.0f, 10.0f})
    images.push_back(f.DocOf(6, 4, false, [v](int, int, int) { return v; }, "dark.fit")->image);
  CDlgProcAlign dialog(3);
  dialog.ImageCount = 3;
  for (int i = 0; i < 3; ++i) dialog.Records[i].Image = images[i];
  dialog.Combining = 1;
  dialog.AlignModeIndex = kAlignNone;
  dialog.OutputModeIndex = kOutputMedian;
  dialog.m_pDocument = Working(6, 4);
  dialog.m_bMakeUndo = 0;
  CDlgTemplate& base = dialog;
  EXPECT_EQ(base.GetUndoNameId(), 61329);
  EXPECT_EQ(std::string(zylar::strings::Text(base.GetUndoNameId())), "Process Align");
  EXPECT_FALSE(base.HasPreview());
  ASSERT_TRUE(base.ValidateInput(false));
  ASSERT_TRUE(base.Process(dialog.m_pDocument->image, false)) << base.GetErrorText();
  for (float v : Pixels(dialog.m_pDocument->image)) ASSERT_FLOAT_EQ(v, 5.0f);
  EXPECT_EQ(dialog.StatusText, "Median");
  EXPECT_EQ(dialog.CombinedName, "dark");  // the common part of equal names
  EXPECT_EQ(dialog.m_pDocument->GetTitle(), "Combine - Overlay");
  // Two images are too few for a median: the check says so.
  dialog.Records[2].Included = 0;
  EXPECT_FALSE(base.ValidateInput(false));
  EXPECT_EQ(f.messages.Last().text, "Not enough images included for processing");
  // A run that cannot open a file leaves its message for the base to show.
  dialog.Records[2].Included = 1;
  dialog.Records[2].Image = nullptr;
  dialog.Records[2].Path = f.Path("vanished.fit");
  EXPECT_FALSE(base.Process(dialog.m_pDocument->image, false));
  EXPECT_EQ(base.GetErrorText(), "Error: Could not open file");
}

TEST(DlgProcAlign, SettingsComeBackAndTheOutputOnlyWhenCombining) {
  DocFixture f;
  f.Start();
  {
    CDlgProcAlign dialog(2);
    dialog.Combining = 1;
    dialog.LoadSettings();
    EXPECT_FLOAT_EQ(dialog.IncPix, 1.0f);
    EXPECT_EQ(dialog.AutoNext, 1);
    EXPECT_EQ(dialog.UseCentroid, 1);
    EXPECT_EQ(dialog.AlignModeIndex, 0);
    EXPECT_EQ(dialog.OutputModeIndex, 0);
    EXPECT_EQ(dialog.Normalize, 0);
    EXPECT_EQ(dialog.NormVisible, 1);
    dialog.IncPix = 2.5f;
    dialog.AutoNext = 0;
    dialog.AlignModeIndex = 3;
    dialog.OutputModeIndex = kOutputSigmaClip;
    dialog.Normalize = 1;
    dialog.NormVisible = 0;
    dialog.SaveSettings();
  }
  EXPECT_EQ(zylar::fw::ReadProfileValueInt("D285_OutputMode", 0, 3, -1), 3);
  CDlgProcAlign again(2);
  again.Combining = 1;
  again.LoadSettings();
  EXPECT_FLOAT_EQ(again.IncPix, 2.5f);
  EXPECT_EQ(again.AutoNext, 0);
  EXPECT_EQ(again.AlignModeIndex, 3);
  EXPECT_EQ(again.OutputModeIndex, kOutputSigmaClip);
  EXPECT_EQ(again.Normalize, 1);
  EXPECT_EQ(again.NormVisible, 0);
  // An aligning dialog averages, whatever was stored, and stores no output.
  CDlgProcAlign aligning(2);
  aligning.LoadSettings();
  EXPECT_EQ(aligning.OutputModeIndex, kOutputAverage);
  aligning.OutputModeIndex = kOutputSum;
  aligning.SaveSettings();
  EXPECT_EQ(zylar::fw::ReadProfileValueInt("D285_OutputMode", 0, 3, -1), 3);
  // Stored values out of range are clamped.
  zylar::fw::WriteProfileValue("D285_AlignMode", "9");
  zylar::fw::WriteProfileValue("D285_IncPix", "-4");
  CDlgProcAlign clamped(2);
  clamped.LoadSettings();
  EXPECT_EQ(clamped.AlignModeIndex, 4);
  EXPECT_FLOAT_EQ(clamped.IncPix, 0.0f);
}

}  // namespace
