/*
 * Drives document commands on real documents inside a DocFixture, partly through the menu route
 * and partly by calling the document's methods, and checks pixels, geometry, messages and undo
 * state afterwards. Each test starts the fixture, makes its documents from a value function that
 * encodes plane and position, and then runs the step. Dialogs and the combine driver are replaced
 * by callbacks in the processing registry, which has to be filled before the command runs. That
 * registry, the remembered combine channels and the last processing result are shared beyond a
 * single test, so the tests that register something clear it again at their end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <deque>
#include <memory>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "app/ProcessingRegistry.h"
#include "docview/ZylarDoc.h"
#include "engine/FitsHeader.h"
#include "engine/ImageStore.h"

using namespace doctest;
namespace cmd = zylar::app::cmd;

namespace {

// Encodes the position in the value, so a misplaced pixel shows where it came from: plane 2, x 2,
// y 1 gives 2102. Within a plane, values are unique only while x stays below 100.
float Value(int plane, int x, int y) { return static_cast<float>(plane * 1000 + y * 100 + x); }

// Writes the size straight into the image slot, without going through the header. A failed
// assertion here ends only this helper, not the calling test.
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
  // With 100 x 50 pixels a flip maps y to 49 - y and a mirror maps x to 99 - x, so (10, 0) goes to
  // (10, 49) or (89, 0). The corner then holds what was at (0, 49), value 4900, or at (99, 0),
  // value 99.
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
  // 9 : 6 is a ratio of 1.5, so the 100 columns become 150 while the rows stay as they are.
  SetPixelSize(doc, 9.0f, 6.0f);
  EXPECT_EQ(doc->MakePixelsSquare(), IPR_OK);
  EXPECT_EQ(doc->width, 150);
  EXPECT_EQ(doc->height, 100);
  // The document and its image slot each hold a width, and the two have to agree after the resize.
  EXPECT_EQ(IPR_FindImageSlot(doc->image)->width, 150);
  EXPECT_EQ(doc->undoState, 1);
}

TEST(DocSquarePixels, SquarePixelsOnlyBeepAndASteepRatioIsRefused) {
  DocFixture f;
  f.Start();
  CZylarDoc* doc = f.DocOf(2000, 2, false, Value);
  SetPixelSize(doc, 5.0f, 5.0f);
  // Making the document may have left beeps behind; the comparison below is against the whole
  // list, so it must start empty.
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
  // A mono image has no colour values to give, and FLT_MAX marks them as absent.
  EXPECT_EQ(rgb[0], FLT_MAX);
  colour->GetPixelValue(2, 1, &v, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 102.0f);
  EXPECT_FLOAT_EQ(rgb[2], 2102.0f);
  // The single value of a colour pixel is the mean of its three planes, here 1102.
  EXPECT_FLOAT_EQ(v, (102.0f + 1102.0f + 2102.0f) * 0.33333331f);
  // One point just past each side of the 4 x 3 image, whose last valid pixel is (3, 2). v and rgb
  // still hold the colour pixel's values at first, so FLT_MAX must really be written.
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
  // Bit 1 stands for a date, bit 2 for a time of day and bit 4 for an exposure; a row with all
  // three expects 7.
  int flags;
  double days;  // when flags has both date and time
};

TEST(DocExposureTiming, DateTimeAndExposureFromTheKeywords) {
  // 35 years of 365 days plus 9 leap days reach 2005-01-01 at 12784, and 62 more days reach March
  // 4. The time 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5 seconds, divided by 86400 to give a
  // fraction of a day.
  const double march4 = 12846.0;  // 2005-03-04 in days since 1970
  // The slashed form is read as day/month/year with the year in the 1900s, hence 36525 days, a
  // full century, earlier. Text after the seconds is ignored, while absurd seconds lose only the
  // time and keep the date bit. An impossible or incomplete date sets no bit.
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
    // A new document for each row keeps the keywords of one case out of the next.
    CZylarDoc* doc = f.DocOf(4, 4, false, Value);
    ImageSlot* slot = IPR_FindImageSlot(doc->image);
    ASSERT_TRUE(slot && slot->header);
    if (c.dateObs) IPR_SetKeywordString(slot->header, "DATE-OBS", c.dateObs);
    if (c.timeObs) IPR_SetKeywordString(slot->header, c.timeKey, c.timeObs);
    if (c.exptime) {
      // A string under EXPTIME must not count as an exposure, so this row expects bit 4 to stay
      // clear.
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
      // 1e-8 days is a little under a millisecond, fine enough to notice a lost half second.
      EXPECT_NEAR(days, c.days, 1e-8) << label;
    }
    if (c.flags & 4) {
      EXPECT_FLOAT_EQ(exposure, std::atof(c.exptime)) << label;
    }
  }
}

}  // namespace

namespace {

// Looks for the text as a part of any recorded message, not just the last one. To prove that a
// message appears a second time, clear the record first, as the calibration test does.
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
  // Pins the starting state: the refusal checked below only means something if the application
  // begins without calibration data.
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
  // The disabled command left the list empty, so a single entry proves that only the second dialog
  // ran.
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], mono);
  EXPECT_FALSE(colour->RequireMonoImage());
  EXPECT_TRUE(Showed(f, "Cannot operate on image colour one because it is not monochrome"));
  // Filter has no dialog here: its command stays disabled.
  zf::CmdUI ui(cmd::kFilter);
  f.app->MainFrame()->Router().Update(ui);
  EXPECT_FALSE(ui.Enabled());
  // The registered callbacks refer to the local list, so they have to go before the test returns.
  TheProcessingRegistry().Clear();
}

}  // namespace

namespace {

// The Combine Color dialog as the command sees it: each run plays the next
// scripted step and records what the command gave it.
class ScriptedCombineColor final : public CombineColorDialog {
 public:
  struct Step {
    std::array<ImageHandle, 4> chosen;  // Luminance, Red, Green, Blue
    int colourSpace;
    bool align;  // the "Align Images..." button (the run ends with Cancel)
    int result;
  };
  // A snapshot taken on entry to a run, before the scripted step changes the channels or the
  // alignment request.
  struct Seen {
    std::array<ImageHandle, 4> channels;
    CZylarDoc* target;
    int operate;
    int lockType;
    bool alignmentRequested;
  };
  std::deque<Step> steps;
  std::vector<Seen> seen;

  // Handed out by reference: the command fills in the starting choices through it and reads the
  // user's choices back from it.
  std::array<ImageHandle, 4>& Channels() override { return m_channels; }
  int ColourSpace() const override { return m_space; }
  bool AlignmentRequested() const override { return m_align; }
  void ClearAlignmentRequest() override { m_align = false; }
  void SetTargetDocument(CZylarDoc* target) override { m_target = target; }
  void SetOperateOnDocument(int operate) override { m_operate = operate; }
  void SetToolLockType(int type) override { m_lockType = type; }
  int DoModal() override {
    seen.push_back({m_channels, m_target, m_operate, m_lockType, m_align});
    // With the script used up, a run ends as a Cancel, the same 3 the scripts use, so a command
    // that reopens the dialog too often still comes to an end.
    if (steps.empty()) return 3;
    const Step s = steps.front();
    steps.pop_front();
    // The choices are taken over even when the step ends with Cancel, so it is up to the command
    // whether they are kept.
    m_channels = s.chosen;
    m_space = s.colourSpace;
    // An OK leaves an earlier request standing. The cases that keep the request end this way, and
    // their single combine call shows that the command does not align again after OK.
    if (s.align) m_align = true;
    else if (s.result != zp::IDOK) m_align = false;  // its own Cancel clears the request
    return s.result;
  }

 private:
  std::array<ImageHandle, 4> m_channels{};
  int m_space = -1;
  bool m_align = false;
  CZylarDoc* m_target = nullptr;
  // This and the lock type start at 1, unlike the 0 and 2 the tests expect, so a command that
  // forgets either setter is noticed.
  int m_operate = 1;
  int m_lockType = 1;
};

// What the command owns: a dialog that plays the fixture's script.
class CombineColorProxy final : public CombineColorDialog {
 public:
  explicit CombineColorProxy(ScriptedCombineColor* d) : m_d(d) {}
  std::array<ImageHandle, 4>& Channels() override { return m_d->Channels(); }
  int ColourSpace() const override { return m_d->ColourSpace(); }
  bool AlignmentRequested() const override { return m_d->AlignmentRequested(); }
  void ClearAlignmentRequest() override { m_d->ClearAlignmentRequest(); }
  void SetTargetDocument(CZylarDoc* target) override { m_d->SetTargetDocument(target); }
  void SetOperateOnDocument(int operate) override { m_d->SetOperateOnDocument(operate); }
  void SetToolLockType(int type) override { m_d->SetToolLockType(type); }
  int DoModal() override { return m_d->DoModal(); }

 private:
  // Not owned. The command may destroy its proxy when it finishes, while the scripted dialog stays
  // with the fixture and its records can still be read.
  ScriptedCombineColor* m_d;
};

struct CombineCall {
  std::vector<ImageHandle> images;
  int mode;
  int colourSpace;
};

// The registered dialog (owned by the command) and a combine driver that
// records its calls and ends with the scripted processing results.
struct CombineColorFixture {
  DocFixture f;
  std::unique_ptr<ScriptedCombineColor> dialog;
  std::vector<ScriptedCombineColor::Step> script;
  std::vector<CombineCall> combines;
  std::deque<int> combineResults;
  int made = 0;

  CombineColorFixture() {
    f.Start();
    // Choices remembered from an earlier test would otherwise show up as the first dialog's
    // channels.
    CombineColorChannels() = {};
    // The script is copied when the command asks for its dialog, so tests can set it after
    // construction. Each command gets a new scripted dialog, which drops the records of the one
    // before.
    TheProcessingRegistry().RegisterCombineColor([this](CZylarDoc*) {
      ++made;
      dialog = std::make_unique<ScriptedCombineColor>();
      dialog->steps.assign(script.begin(), script.end());
      return std::make_unique<CombineColorProxy>(dialog.get());
    });
    ProcessingRegistry::CombineDriver driver;
    driver.onCombine = [](CMainFrame&) {};
    driver.startCombine = [this](CMainFrame&, const CombineList& list, int mode, int space) {
      // The result must have been reset before the combine starts, or one left from earlier
      // processing could be taken for this run's outcome.
      EXPECT_EQ(GetLastProcessingResult(), -1);
      combines.push_back({list.images, mode, space});
      // Results are used up in order, and 0 stands in when none is left. In the cases below 0
      // clears the alignment request and 1 keeps it.
      SetLastProcessingResult(combineResults.empty() ? 0 : combineResults.front());
      if (!combineResults.empty()) combineResults.pop_front();
    };
    TheProcessingRegistry().RegisterCombineDriver(driver);
  }
  // The registered callbacks capture this fixture, so they must not outlive it.
  ~CombineColorFixture() {
    TheProcessingRegistry().Clear();
    CombineColorChannels() = {};
  }
  bool Enabled() {
    zf::CmdUI ui(cmd::kCombineColor);
    f.app->MainFrame()->Router().Update(ui);
    return ui.Enabled();
  }
};

TEST(DocCombineColor, OnlyColourImagesOpenGiveTheWarningAndNoDialog) {
  CombineColorFixture c;
  CZylarDoc* colour = c.f.DocOf(8, 8, true, Value, "colour one");
  c.f.Activate(colour);
  EXPECT_FALSE(c.Enabled());
  // Calls the handler directly, because the disabled menu command would not reach the warning.
  colour->OnCombineColor();
  EXPECT_EQ(c.made, 0);
  ASSERT_GT(c.f.messages.Count(), 0u);
  EXPECT_EQ(c.f.messages.Last().text,
            "You cannot invoke this command unless there is at least one open monochrome document.");
  EXPECT_TRUE(c.f.messages.Last().style & zp::MB_ICONWARNING);
  // A mono image enables it; without a registered dialog it stays disabled.
  c.f.DocOf(8, 8, false, Value, "mono one");
  EXPECT_TRUE(c.Enabled());
  TheProcessingRegistry().RegisterCombineColor(nullptr);
  EXPECT_FALSE(c.Enabled());
}

TEST(DocCombineColor, EachAlignmentRequestAlignsTheChannelsOnceAndTheDialogComesBack) {
  struct Case {
    const char* name;
    int colourSpace;
    int lum, red, green, blue;           // indexes into the four documents, -1 none
    std::vector<int> listed;             // the list handed over, -1 a null entry
    int code;                            // the combine's colour-space code
    int combineResult;                   // the Align dialog's processing result
    bool requestKept;                    // the dialog still asks for alignment on its next run
  };
  // LRGB lists luminance, red, green and blue; the other spaces leave the luminance out. An image
  // already listed becomes a null entry, so it is aligned once but the later channels keep their
  // places: 0, 0, 1, 2 gives 0, null, 1, 2. The expected code is the colour space plus one, so -1,
  // 0 and 1 give 0, 1 and 2.
  const Case cases[] = {
      {"LRGB with the red channel the luminance", 1, 0, 0, 1, 2, {0, -1, 1, 2}, 2, 1, true},
      {"LRGB with every channel the luminance", 1, 3, 3, 3, 3, {3, -1, -1, -1}, 2, 1, true},
      {"RGB with green as red", 0, -1, 1, 1, 2, {1, -1, 2}, 1, 0, false},
      {"RGB with blue as green", 0, 2, 0, 1, 1, {0, 1, -1}, 1, 1, true},
      {"no colour space", -1, 3, 0, 1, 2, {0, 1, 2}, 0, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CombineColorFixture c;
    CZylarDoc* docs[4];
    for (int i = 0; i < 4; ++i) docs[i] = c.f.DocOf(8, 8, false, Value, ("channel " + std::to_string(i)).c_str());
    auto handle = [&](int i) { return i < 0 ? nullptr : docs[i]->image; };
    const std::array<ImageHandle, 4> chosen = {handle(k.lum), handle(k.red), handle(k.green), handle(k.blue)};
    // Differs from the first choices, so the last check can tell which run's channels were
    // remembered.
    const std::array<ImageHandle, 4> finalChoice = {nullptr, docs[2]->image, docs[1]->image, docs[0]->image};
    // The first run asks for alignment and ends with Cancel, the second ends with OK. The script
    // has to be in place before the command runs.
    c.script = {{chosen, k.colourSpace, true, 3}, {finalChoice, 0, false, zp::IDOK}};
    c.combineResults = {k.combineResult};
    // The first dialog gets the active document as its target. In all but one case the first
    // listed image belongs to another document, which makes the change of target on the second run
    // visible.
    c.f.Activate(docs[3]);
    ASSERT_TRUE(c.Enabled());
    ASSERT_TRUE(c.f.Run(cmd::kCombineColor));
    ASSERT_EQ(c.made, 1);
    ASSERT_EQ(c.dialog->seen.size(), 2u);
    for (const auto& s : c.dialog->seen) {
      EXPECT_EQ(s.operate, 0);
      EXPECT_EQ(s.lockType, 2);
    }
    EXPECT_EQ(c.dialog->seen[0].target, docs[3]);
    EXPECT_EQ(c.dialog->seen[0].channels, (std::array<ImageHandle, 4>{}));
    ASSERT_EQ(c.combines.size(), 1u);
    std::vector<ImageHandle> listed;
    for (int i : k.listed) listed.push_back(handle(i));
    EXPECT_EQ(c.combines[0].images, listed);
    EXPECT_EQ(c.combines[0].mode, 1);
    EXPECT_EQ(c.combines[0].colourSpace, k.code);
    // The second run starts from the first one's choices, on the document of
    // the first listed image, still asking for alignment unless it was done.
    EXPECT_EQ(c.dialog->seen[1].channels, chosen);
    EXPECT_EQ(c.dialog->seen[1].target, docs[k.listed[0]]);
    EXPECT_EQ(c.dialog->seen[1].alignmentRequested, k.requestKept);
    // The driver left 0 or 1 here, so the command must have put the result back to -1 afterwards.
    EXPECT_EQ(GetLastProcessingResult(), -1);
    EXPECT_EQ(CombineColorChannels(), finalChoice);
  }
}

TEST(DocCombineColor, ACancelWithoutAlignmentKeepsTheEarlierChoices) {
  CombineColorFixture c;
  CZylarDoc* a = c.f.DocOf(8, 8, false, Value, "a");
  CZylarDoc* b = c.f.DocOf(8, 8, false, Value, "b");
  const std::array<ImageHandle, 4> first = {nullptr, a->image, b->image, a->image};
  c.script = {{first, 0, false, zp::IDOK}};
  a->OnCombineColor();
  EXPECT_EQ(CombineColorChannels(), first);
  // The next command's dialog starts from them; its Cancel keeps them.
  c.script = {{{nullptr, b->image, b->image, b->image}, 0, false, 3}};
  b->OnCombineColor();
  ASSERT_EQ(c.dialog->seen.size(), 1u);
  EXPECT_EQ(c.dialog->seen[0].channels, first);
  EXPECT_EQ(c.dialog->seen[0].target, b);
  EXPECT_EQ(CombineColorChannels(), first);
  EXPECT_TRUE(c.combines.empty());
}

}  // namespace
