// The Guide page and its Settings dialog in the camera window the shipped
// library makes, the simulated camera as guider, driven by control ids with
// the clock, sinks, screen metrics and work area of the test.

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <climits>
#include <cmath>
#include <optional>

#include "CameraLibrarySupport.h"
#include "control/CameraController.h"
#include "framework/Format.h"
#include "framework/UpDown.h"
#include "framework/WindowUtils.h"
#include "host/PlugInCamera.h"
#include "settings/DialogSettings.h"
#include "ascom/TelescopeChooser.h"
#include "window/CCDSheet.h"
#include "window/DlgAutoguiderSettings.h"
#include "window/DlgExpose.h"
#include "window/DlgGuide.h"

namespace {

namespace zc = zylar::camera;
namespace zf = zylar::fw;
namespace zp = zylar::platform;
namespace gid = zc::guide_id;
namespace sid = zc::guider_settings_id;

// Base colour the tests expect in an aggressiveness field that needs attention. It marks text that
// is refused, and also an accepted 0, so the colour alone does not mean the value is invalid.
const QColor kWarningColour(224, 224, 0);

// Fixture on top of the shipped-window fixture, which supplies the window, the callback record,
// the message and beep sinks and Simulator(). A test normally prepares the simulator and stored
// settings first, then calls OpenGuidePage(), because the page picks up its values when it is
// made. After that, Click, UserType and UserSelect stand for the user, and Tick() moves the camera
// work forward.
class GuidePageTest : public cameratest::ShippedWindowTest {
 protected:
  // The base is set up first and torn down last, so the providers installed here exist only inside
  // its lifetime.
  void SetUp() override {
    ShippedWindowTest::SetUp();
    // Only the two screen sizes get a real answer. Any other index yields INT_MIN, so a result
    // that came to depend on another metric would be absurd instead of quietly following the
    // machine's desktop.
    zf::SetSystemMetricsProvider([](int index) {
      if (index == zf::SM_CXSCREEN) return 1024;
      if (index == zf::SM_CYSCREEN) return 768;
      return INT_MIN;
    });
    // The work area equals the whole 1024 x 768 screen. The placement test relies on this when it
    // expects a dialog stored too far out to end exactly at 1024 and 768.
    zf::SetWorkAreaProvider([] { return zf::CRect(0, 0, 1024, 768); });
  }
  void TearDown() override {
    // Both lambdas are replaced by empty providers before the base teardown, so the fixed screen
    // does not stay installed for tests that follow.
    zf::SetSystemMetricsProvider({});
    zf::SetWorkAreaProvider({});
    ShippedWindowTest::TearDown();
  }

  // The window with the Guide page shown once (as the program's activation
  // of all pages does), then the Guide page active.
  zc::CDlgGuide* OpenGuidePage() {
    // Null covers both a window that did not open and a window without the page, so callers assert
    // on the result before using it. Page index 1 is Guide; tests leave the page by activating
    // index 0.
    if (!OpenWindow() || window->GuidePage() == nullptr) return nullptr;
    window->ActivateAllPages();
    window->SetActivePage(1);
    return window->GuidePage();
  }
  // Reads the simulator's journal, so the result covers the exposures since the last
  // clearJournal(). Tests that count starts clear it right before the click they examine.
  std::vector<std::string> GuiderStarts() const { return dummy->Calls("StartExposure("); }
  // Ticks until the guider reports idle again (at most ms).
  void TickUntilGuiderIdle(int ms = 20000) {
    // The count grows by 50 for each Tick(), so the default of 20000 allows 400 passes. Reaching
    // the limit raises no failure here; a caller that depends on the idle state has to notice it
    // by its own checks. The tick comes before the question, so a start just clicked gets at least
    // one step.
    for (int t = 0; t < ms; t += 50) {
      Tick();
      ImageDescriptor d{};
      // Once a guider image has been announced it is fetched on every pass, and the outcome is
      // dropped: the loop cares about the guider's state, not about the picture.
      if (callback.Count(CCDNOTIFY_GUIDER_IMAGE) > 0) (void)Take(&d, nullptr, 1);
      if (!zc::Controller()->IsGuiderActive()) return;
    }
  }
  // The id must belong to a line edit on the page, since the item is used without a null check.
  QColor Base(zc::CDlgGuide* page, int id) { return page->Item<QLineEdit>(id)->palette().color(QPalette::Base); }
};

TEST_F(GuidePageTest, TheWindowShowsTheGuidePageWithItsControlsAndStoredValues) {
  // Stored before the window exists, because the page reads its settings when it is made. Writing
  // them after OpenGuidePage() would leave the page with its earlier values.
  zc::CDialogSettings settings(zc::kGuideDialogNumber);
  settings.WriteText("XSPEED", "500");   // beyond its bound: read as 100
  settings.WriteText("AGGRESSIVENESS", "4");  // Y follows X when it has none
  Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(window->GetPageCount(), 2);
  EXPECT_EQ(page->Caption(), "Guide");
  EXPECT_EQ(page->TemplateId(), 3234);
  for (int id : {gid::kStart, gid::kStop, gid::kExposeMode, gid::kCalibrateMode, gid::kTrackMode, gid::kStarX,
                 gid::kStarY, gid::kExposure, gid::kExposureSpin, gid::kCam1, gid::kCam2, gid::kStatus,
                 gid::kAggressivenessX, gid::kAggressivenessXSpin, gid::kAggressivenessY, gid::kAggressivenessYSpin,
                 gid::kSettings, gid::kWatch}) {
    EXPECT_NE(page->GetDlgItem(id), nullptr) << id;
  }
  EXPECT_FLOAT_EQ(page->Logic().Settings().xSpeed, 100.0f);
  EXPECT_EQ(page->GetDlgItemText(gid::kAggressivenessX), "4");
  EXPECT_EQ(page->GetDlgItemText(gid::kAggressivenessY), "4");
  // Compared as a number, so the check holds for "1", "1.0" or "1.000" alike. The star position
  // below is compared as text, which fixes its one decimal.
  EXPECT_FLOAT_EQ(std::stof(page->GetDlgItemText(gid::kExposure)), 1.0f);
  EXPECT_EQ(page->GetDlgItemText(gid::kStarX), "0.0");
  EXPECT_EQ(page->IsDlgButtonChecked(gid::kWatch), 1);
  EXPECT_EQ(page->GetCheckedRadioButton(gid::kExposeMode, gid::kTrackMode), gid::kExposeMode);
  // The stored angle reached the main program when the page was made.
  EXPECT_GE(std::count(callback.guiderCodes.begin(), callback.guiderCodes.end(), GUIDERNOTIFY_ANGLE), 1);
}

TEST_F(GuidePageTest, AGuiderWithBinning2ExposesItsBinnedFullFrame) {
  plugintest::Dummy& sim = Simulator();
  // Size and binning limits are set before the window opens, so that the page starts out with this
  // camera's information.
  sim.Set("sensor.width", 752);
  sim.Set("sensor.height", 582);
  sim.Set("maxBinX", 2);
  sim.Set("maxBinY", 2);
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  Tick();
  // Clears what opening the window and the first tick put into the journal, so that the single
  // start counted below can come only from the click.
  sim.clearJournal();
  page->Click(gid::kStart);
  Tick();
  const auto starts = GuiderStarts();
  ASSERT_EQ(starts.size(), 1u);
  // Searching backwards from position 0 makes this a prefix test. The frame is the sensor divided
  // by the binning, 752 / 2 = 376 and 582 / 2 = 291, followed by 2,2 for the binning itself.
  // Arguments after that are left open.
  EXPECT_EQ(starts[0].rfind("StartExposure(100,0,0,376,291,2,2,", 0), 0u) << starts[0];
  EXPECT_FALSE(page->IsDlgItemEnabled(gid::kStart));
  EXPECT_TRUE(page->IsDlgItemEnabled(gid::kStop));
}

// The 32 x 32 box starts 16 pixels before the star, cut to a whole pixel, and is then held inside
// the frame. The star's offset is its position minus the final box corner, so moving the box
// changes the offset and never the star's place in the frame.
TEST_F(GuidePageTest, TrackBoxesKeepTheStarAtItsPlace) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("sensor.width", 752);
  sim.Set("sensor.height", 582);
  sim.Set("maxBinY", 2);
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  struct Row {
    float starX, starY;
    int boxX, boxY;
    float offsetX, offsetY;
  };
  // The box row moves up to 291 - 33 = 258; the star keeps its place in it.
  const Row rows[] = {{20.4f, 280.0f, 4, 258, 16.4f, 22.0f}, {10.4f, 100.0f, 0, 84, 10.4f, 16.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.starX);
    page->SetGuideStar(row.starX, row.starY);
    page->CheckRadioButton(gid::kExposeMode, gid::kTrackMode, gid::kTrackMode);
    page->Click(gid::kStart);
    int x = 0, y = 0, w = 0, h = 0;
    float sx = 0, sy = 0;
    // Read straight after the click without a tick, so these are the values the start itself
    // handed to the controller.
    zc::Controller()->GetGuiderWindow(&x, &y, &w, &h, &sx, &sy);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{row.boxX, row.boxY, 32, 32}));
    // A tolerance is needed because 20.4f and 10.4f have no exact binary form, and subtracting the
    // box corner carries that error along.
    EXPECT_NEAR(sx, row.offsetX, 1e-4);
    EXPECT_NEAR(sy, row.offsetY, 1e-4);
    EXPECT_TRUE(page->Logic().IsTracking());
    // The guider is stopped and given two ticks before the next row, so that each row begins with
    // a new start instead of meeting a run still in progress.
    page->Click(gid::kStop);
    Tick(2);
  }
}

TEST_F(GuidePageTest, CalibrateAndTrackWithoutAGuideStarStartNothing) {
  plugintest::Dummy& sim = Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  Tick();
  sim.clearJournal();
  // Both modes need a star position, and none has been found or set on this new page. The refusal
  // has to come before any exposure, which the empty journal after the tick shows.
  for (int mode : {gid::kCalibrateMode, gid::kTrackMode}) {
    beeps.Clear();
    page->CheckRadioButton(gid::kExposeMode, gid::kTrackMode, mode);
    page->Click(gid::kStart);
    // Index 0 holds in the second round too, because a start clears the lines; without that the
    // second refusal would land below the first.
    EXPECT_EQ(page->MessageLines()[0], "Please use Expose mode\r\nto find a guide star");
    EXPECT_EQ(beeps.Beeps().size(), 1u);
    Tick();
    EXPECT_TRUE(GuiderStarts().empty());
    EXPECT_FALSE(page->Logic().IsTracking());
  }
  // Looked for inside the text rather than compared with all of it, since the status box can show
  // a status text ahead of the message lines.
  EXPECT_NE(page->GetDlgItemText(gid::kStatus).find("Please use Expose mode\r\nto find a guide star"),
            std::string::npos);
}

// Each row runs a complete exposure in a new window with a new simulated sky. Success fills in the
// star position silently, while either failure puts its reason in the first message line, beeps
// once and leaves the position at 0.
TEST_F(GuidePageTest, ExposeFindsTheGuideStarOrSaysWhyNot) {
  struct Row {
    const char* what;
    double x, y;  // no star when x < 0
    std::string line;
    float foundX;
  };
  const Row rows[] = {
      {"a star", 200.3, 150.6, "", 200.3f},
      {"no star", -1, 0, "Guide star not found", 0},
      // Found in the frame, but within 16 pixels of the camera's edge as the
      // camera reports it after the start.
      {"too near the edge", 95, 150, "The brightest pixel is less\r\nthan 16 pixels from the edge", 0},
  };
  plugintest::Dummy& sim = Simulator();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sim.reset();
    // With binning held at 1, frame pixels and sensor pixels are the same, so the star is expected
    // at the very coordinates it was added at.
    sim.Set("maxBinY", 1);
    if (row.x >= 0) sim.addStar(row.x, row.y, 30000, 1.5);
    zc::CDlgGuide* page = OpenGuidePage();
    ASSERT_NE(page, nullptr);
    beeps.Clear();
    page->Click(gid::kStart);
    // The row is recognised by its star column. The narrower camera is reported only after the
    // start, so the exposure still covers the star, but the edge check then sees 100 - 95 = 5
    // pixels, less than the 16 it requires.
    if (row.x == 95) {
      CameraInfo narrow{};
      narrow.width = 100;
      narrow.height = 512;
      narrow.maxBinY = 1;
      window->SetGuiderCameraInfo(narrow);
    }
    TickUntilGuiderIdle();
    Tick(2);
    if (row.line.empty()) {
      // The position is measured from a simulated image, so it is allowed 0.3 pixel around the
      // true place. The text is compared with the measured value, not with the true one.
      EXPECT_NEAR(page->GuideStarX(), row.foundX, 0.3);
      EXPECT_NEAR(page->GuideStarY(), 150.6, 0.3);
      EXPECT_EQ(page->GetDlgItemText(gid::kStarX), zf::FormatPrintf("%1.1f", page->GuideStarX()));
      EXPECT_TRUE(beeps.Beeps().empty());
    } else {
      EXPECT_EQ(page->MessageLines()[0], row.line);
      EXPECT_EQ(page->GuideStarX(), 0.0f);
      EXPECT_EQ(beeps.Beeps().size(), 1u);
    }
    EXPECT_TRUE(page->IsDlgItemEnabled(gid::kStart));
    // Ends the library for this row and drops the fixture's window pointer, so the next
    // OpenGuidePage() starts anew. The page pointer from this round must not be used past this
    // point.
    zc::lib::ShutdownCCDDLL();
    window = nullptr;
  }
}

// The five positions are the start, the star after the X move, after the return, after the Y move
// and after the last return. The rows share one page and their order matters: the first is
// accepted, and the others expect its values to survive their refusal.
TEST_F(GuidePageTest, CalibrationResultsAndRefusals) {
  Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  struct Row {
    const char* what;
    float x[5], y[5];
    std::string message;  // empty: accepted
    float angle, xSpeed, ySpeed;
  };
  const Row rows[] = {
      {"both axes", {100, 130, 101, 101, 101}, {100, 100, 100, 70, 100}, "", 0, -3.0f, 3.0f},
      {"a 4.9 px move in X", {100, 104.9f, 100, 100, 100}, {100, 100, 100, 70, 100}, "Star moved < 5 pixels in X", 0,
       -3.0f, 3.0f},
      {"a 4.9 px move in Y", {100, 130, 100, 100, 100}, {100, 100, 100, 95.1f, 100}, "Star moved < 5 pixels in Y", 0,
       -3.0f, 3.0f},
      {"a frame without the star", {100, 130, 0, 101, 101}, {100, 100, 0, 70, 100}, "Star not detected in all frames",
       0, -3.0f, 3.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    messages.Clear();
    // Taken before each row because the callback record keeps growing and already holds the notice
    // sent when the page was made. Accepting adds exactly one angle notice; refusing adds none.
    const auto angles = std::count(callback.guiderCodes.begin(), callback.guiderCodes.end(), GUIDERNOTIFY_ANGLE);
    window->FinishCalibration(row.x, row.y);
    const zc::GuideSettings& s = page->Logic().Settings();
    EXPECT_NEAR(s.angle, row.angle, 1e-4);
    EXPECT_NEAR(s.xSpeed, row.xSpeed, 1e-4);
    EXPECT_NEAR(s.ySpeed, row.ySpeed, 1e-4);
    const auto after = std::count(callback.guiderCodes.begin(), callback.guiderCodes.end(), GUIDERNOTIFY_ANGLE);
    if (row.message.empty()) {
      EXPECT_EQ(after, angles + 1);
      EXPECT_TRUE(Warnings().empty());
    } else {
      EXPECT_EQ(after, angles);
      ASSERT_EQ(Warnings().size(), 1u);
      EXPECT_EQ(Warnings()[0], row.message);
    }
  }
  // "XSPEED" 0: no X corrections.
  page->Logic().Settings().xSpeed = 0;
  zc::GuideParameters p;
  ASSERT_TRUE(window->GetGuideParameters(0, &p));
  EXPECT_EQ(p.xRate, 0.0f);
  EXPECT_NEAR(p.yRate, 100.0 / 3.0 * 8 * 0.1, 1e-4);
}

TEST_F(GuidePageTest, AnAggressivenessThatIsNoNumberInItsRangeIsMarkedAndStopsEverything) {
  plugintest::Dummy& sim = Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  Tick();
  EXPECT_NE(Base(page, gid::kAggressivenessX), kWarningColour);
  // Four ways to fail: trailing letters, a number above the upper bound of 10, no text, and two
  // numbers. Each one marks only the X field, keeps the page active and makes Start expose
  // nothing.
  for (const char* text : {"5x", "11", "", "5 6"}) {
    SCOPED_TRACE(text);
    sim.clearJournal();
    page->UserType(gid::kAggressivenessX, text);
    // Index 0 is the X field. The flag is checked apart from the colour because the two differ for
    // a value of 0.
    EXPECT_TRUE(page->IsInvalid(0));
    EXPECT_EQ(Base(page, gid::kAggressivenessX), kWarningColour);
    EXPECT_NE(Base(page, gid::kAggressivenessY), kWarningColour);
    EXPECT_FALSE(window->SetActivePage(0));  // the page cannot be left
    EXPECT_EQ(window->GetActiveIndex(), 1);
    page->Click(gid::kStart);
    Tick();
    EXPECT_TRUE(GuiderStarts().empty());
  }
  // 0 is a value, shown in the warning colour; 6.5 is plain again.
  page->UserType(gid::kAggressivenessX, "0");
  EXPECT_FALSE(page->IsInvalid(0));
  EXPECT_EQ(Base(page, gid::kAggressivenessX), kWarningColour);
  // Blanks around the number are accepted, unlike the blank inside "5 6" above. The value reaches
  // the settings as it is typed, without the page being left.
  page->UserType(gid::kAggressivenessX, " 6.5 ");
  EXPECT_FALSE(page->IsInvalid(0));
  EXPECT_NE(Base(page, gid::kAggressivenessX), kWarningColour);
  EXPECT_FLOAT_EQ(page->Logic().Settings().aggressiveness, 6.5f);
  EXPECT_TRUE(page->Logic().SettingsChanged());
  // A spin step takes the values too.
  page->Item<zf::CUpDown>(gid::kAggressivenessYSpin)->Step(-1);
  EXPECT_EQ(page->GetDlgItemText(gid::kAggressivenessY), "7.0");
  EXPECT_FLOAT_EQ(page->Logic().Settings().aggressivenessY, 7.0f);
  EXPECT_TRUE(window->SetActivePage(0));
}

// The page keeps five message lines, oldest at index 0 and newest at index 4, and shows them
// beneath the current status text.
TEST_F(GuidePageTest, MessageLinesScrollAndARepeatedRelayFailurePinsItsLine) {
  Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  // The same report is sent again and again with single fields changed, so whatever is set here
  // stays in force in the later calls unless it is overwritten.
  zc::GuiderStatusReport r;
  r.textId = 2801;
  r.buttonState = 1;
  r.valuesAreOffsets = true;
  r.errorsUpdated = true;
  // Six reports for five places: the one with error 1 falls out, which leaves 2 at the top and 6
  // at the bottom. The status text "Cycle complete" is not one of the five lines and does not
  // scroll.
  for (int i = 1; i <= 6; ++i) {
    r.errorX = static_cast<float>(i);
    window->ReportGuiderStatus(r);
  }
  // The sixth line dropped the first.
  EXPECT_EQ(page->MessageLines()[0], "X Err = 2.00, Y Err = 0.00");
  EXPECT_EQ(page->MessageLines()[4], "X Err = 6.00, Y Err = 0.00");
  EXPECT_EQ(page->GetDlgItemText(gid::kStatus),
            "Cycle complete\r\nX Err = 2.00, Y Err = 0.00\r\nX Err = 3.00, Y Err = 0.00\r\nX Err = 4.00, Y Err = "
            "0.00\r\nX Err = 5.00, Y Err = 0.00\r\nX Err = 6.00, Y Err = 0.00");
  // The first failure scrolls in like any other line. The second finds the same text in place and
  // sets the pin counter to 5; index 3 still holding error 6 shows that nothing moved.
  window->ShowGuiderMessage(3430);
  EXPECT_EQ(page->MessageLines()[4], "Failed to activate guider relay.");
  window->ShowGuiderMessage(3430);  // again: its line is pinned, nothing added
  EXPECT_EQ(page->PinCounter(), 5);
  EXPECT_EQ(page->MessageLines()[4], "Failed to activate guider relay.");
  EXPECT_EQ(page->MessageLines()[3], "X Err = 6.00, Y Err = 0.00");
  // Calibration positions show as whole pixels; a lost star as its status.
  r.valuesAreOffsets = false;
  // 120.7 shows as 120 and not 121, so the fraction is cut off and not rounded.
  r.errorX = 120.7f;
  r.errorY = 80.2f;
  window->ReportGuiderStatus(r);
  EXPECT_EQ(page->MessageLines()[4], "X Pos = 120, YPos = 80");
  // The report still carries the positions and its update flag, yet the line shows the lost star:
  // for this status the text takes precedence over the numbers.
  r.textId = 2805;
  window->ReportGuiderStatus(r);
  EXPECT_EQ(page->MessageLines()[4], "Star faded");
}

TEST_F(GuidePageTest, AGuideOutputThatCannotOpenIsReportedAndTriedAgain) {
  Simulator();
  zc::CDialogSettings settings(zc::kGuideDialogNumber);
  // The kind is the index in the dialog's output list and the port is counted from 0, so 31 means
  // COM32. Both are stored before the page is made.
  settings.WriteInt("CONTROLVIA", 7);  // LX200 on COM32, which names no terminal here
  settings.WriteInt("CONTROLCOM", 31);
  zp::RegKey key = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, zp::kSerialPortsKey, &key), zp::ERROR_SUCCESS);
  // The port name is mapped to a path inside the test's own folder where there is no such file, so
  // opening fails the same way on any machine, whatever serial ports it has.
  zp::RegSetString(key, "COM32", (folder / "no-such-port").string());
  zp::RegCloseKey(key);
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  page->Click(gid::kStart);
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0], "Could not initialize guider output.\nPlease check guider settings");
  EXPECT_EQ(messages.Last().caption, "Error Initializing Autoguider");
  // The guider has to be idle before the dialog is used, because the output list is locked while
  // it runs.
  page->Click(gid::kStop);
  TickUntilGuiderIdle();
  // Applied from the Settings dialog: tried again, and the line stays (a
  // start clears the lines).
  page->Click(gid::kSettings);
  ASSERT_NE(page->SettingsDialog(), nullptr);
  page->SettingsDialog()->UserSelect(sid::kControlVia, 7);
  page->SettingsDialog()->Click(sid::kApply);
  EXPECT_EQ(Warnings().size(), 2u);
  // A failed apply must leave its text in the message lines as well as in a warning box. The line
  // is searched for anywhere, as its index is of no concern here.
  const auto& lines = page->MessageLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Could not initialize guider output.\nPlease check guider settings"),
            lines.end());
  // A kind that opens is kept: the next apply opens nothing.
  page->SettingsDialog()->UserSelect(sid::kControlVia, 0);
  page->SettingsDialog()->Click(sid::kApply);
  // The port is changed and changed back to the one that fails, but kind 0 is already open and
  // stays in use. The warning count remaining at 2 shows that no further attempt was made.
  page->SettingsDialog()->UserSelect(sid::kComPort, 3);
  page->SettingsDialog()->UserSelect(sid::kComPort, 31);
  page->SettingsDialog()->Click(sid::kApply);
  EXPECT_EQ(Warnings().size(), 2u);
  EXPECT_EQ(zc::Controller()->GetGuideOutput()->Kind(), 0);
}

// Four values are changed and read back exactly, and thirteen more only need to be present, which
// together makes the seventeen. The write is triggered by leaving the page.
TEST_F(GuidePageTest, TheSeventeenSettingsAreWrittenWhenThePageIsLeft) {
  Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  page->UserType(gid::kExposure, "2.5");
  page->UserType(gid::kAggressivenessY, "3");
  page->Click(gid::kWatch);
  // Set directly in the logic, as an accepted calibration would change it, because none of the
  // page's controls edits the angle.
  page->Logic().Settings().angle = 12.5f;
  ASSERT_TRUE(window->SetActivePage(0));
  const zc::CDialogSettings settings(zc::kGuideDialogNumber);
  // The last argument is what a missing entry reads as. It differs from the expected value in all
  // four checks, so an entry that was never written cannot pass.
  EXPECT_FLOAT_EQ(settings.ReadFloat("EXPOSURESEC", 0, 32767, 0), 2.5f);
  EXPECT_FLOAT_EQ(settings.ReadFloat("AGGRESSIVENESSY", 0, 10, 0), 3.0f);
  EXPECT_FLOAT_EQ(settings.ReadFloat("ANGLE", -360, 360, 0), 12.5f);
  EXPECT_EQ(settings.ReadInt("SHOWBOX", 0, 1, 1), 0);
  for (const char* name : {"ENABLEX", "ENABLEY", "XSPEED", "YSPEED", "XCALTIME", "YCALTIME", "CONTROLVIA",
                           "CONTROLCOM", "EnablePlusX", "EnableMinusX", "EnablePlusY", "EnableMinusY",
                           "AGGRESSIVENESS"}) {
    EXPECT_NE(settings.ReadText(name, "unset"), "unset") << name;
  }
  for (const char* name : {"BINNING", "XSTART", "WIDTH", "GUIDEMINX", "SLEWDELAY"}) {
    EXPECT_EQ(settings.ReadText(name, "unset"), "unset") << name;  // read, never written
  }
}

TEST_F(GuidePageTest, TheRadiosNameTheGuidersCameraAndAreOffWhileGuiding) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("cameras", 2);
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  zc::CDlgExpose* expose = window->ExposePage();
  CPlugInCamera* first = zc::Controller()->MainCamera();
  CPlugInCamera* second = zc::Controller()->GuiderCamera();
  // With two cameras the controller must hold two different ones, otherwise the swaps below would
  // prove nothing.
  ASSERT_NE(first, second);
  Tick();
  EXPECT_EQ(page->GetCheckedRadioButton(gid::kCam1, gid::kCam2), gid::kCam2);  // the guider is Cam 2
  EXPECT_TRUE(page->IsDlgItemEnabled(gid::kCam1));
  // Cam 1 as the guider: the main camera becomes Cam 2.
  page->Click(gid::kCam1);
  EXPECT_EQ(zc::Controller()->MainCamera(), second);
  EXPECT_EQ(zc::Controller()->GuiderCamera(), first);
  EXPECT_EQ(page->GetCheckedRadioButton(gid::kCam1, gid::kCam2), gid::kCam1);
  EXPECT_EQ(expose->GetCheckedRadioButton(zc::expose_id::kCam1, zc::expose_id::kCam2), zc::expose_id::kCam2);
  page->Click(gid::kCam2);
  EXPECT_EQ(zc::Controller()->MainCamera(), first);
  // While the guider exposes, the radios of both pages are off and swap nothing.
  page->UserType(gid::kExposure, "5");
  page->Click(gid::kStart);
  Tick(2);
  ASSERT_TRUE(zc::Controller()->IsGuiderActive());
  EXPECT_FALSE(page->IsDlgItemEnabled(gid::kCam1));
  EXPECT_FALSE(page->IsDlgItemEnabled(gid::kCam2));
  EXPECT_FALSE(expose->IsDlgItemEnabled(zc::expose_id::kCam1));
  EXPECT_FALSE(expose->IsDlgItemEnabled(zc::expose_id::kCam2));
  // While idle this click would make the second camera the main one. Here the controller must keep
  // its cameras although the click is sent.
  expose->Click(zc::expose_id::kCam2);
  EXPECT_EQ(zc::Controller()->MainCamera(), first);
  page->Click(gid::kStop);
  TickUntilGuiderIdle();
  Tick(2);
  EXPECT_TRUE(expose->IsDlgItemEnabled(zc::expose_id::kCam1));
}

// ---- the Settings dialog ----

TEST_F(GuidePageTest, TheSettingsDialogIsPlacedAgainstTheWorkArea) {
  Simulator();
  struct Row {
    int x, y;  // INT_MIN: nothing stored
    bool defaultPlace;
  };
  // The order matters: the first row records where the dialog opens by itself, and the second must
  // match it, so -1, -1 means no stored place. 5000, 5000 is pulled back until the frame just fits
  // the work area; 100, 50 is used as it stands.
  const Row rows[] = {{INT_MIN, INT_MIN, true}, {-1, -1, true}, {5000, 5000, false}, {100, 50, false}};
  std::optional<QPoint> defaultPlace;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x);
    zc::CDialogSettings settings(zc::kGuiderSettingsDialogNumber);
    settings.WriteText("GOS_X", row.x == INT_MIN ? "" : std::to_string(row.x));
    settings.WriteText("GOS_Y", row.y == INT_MIN ? "" : std::to_string(row.y));
    zc::CDlgGuide* page = OpenGuidePage();
    ASSERT_NE(page, nullptr);
    page->Click(gid::kSettings);
    zc::CDlgAutoguiderSettings* dialog = page->SettingsDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Settings");
    const QRect frame = dialog->frameGeometry();
    if (row.x == 5000) {
      // QRect::right() and bottom() give the last pixel inside the rectangle, so 1 is added to get
      // the edge that is compared with the work area.
      EXPECT_EQ(frame.right() + 1, 1024);
      EXPECT_EQ(frame.bottom() + 1, 768);
    } else if (!row.defaultPlace) {
      EXPECT_EQ(frame.topLeft(), QPoint(row.x, row.y));
    } else if (!defaultPlace) {
      defaultPlace = frame.topLeft();
    } else {
      EXPECT_EQ(frame.topLeft(), *defaultPlace);  // (-1, -1) leaves the dialog where it opens
    }
    // Cancel also stores the position. The dialog is gone afterwards, so the check uses the frame
    // copied earlier, and -7 would show up if nothing had been written.
    dialog->Click(zf::IDCANCEL);
    EXPECT_EQ(page->SettingsDialog(), nullptr);
    EXPECT_EQ(settings.ReadInt("GOS_X", -32768, 32767, -7), frame.left());
    zc::lib::ShutdownCCDDLL();
    window = nullptr;
  }
}

TEST_F(GuidePageTest, TheSettingsDialogsEnablesAndChecks) {
  Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  page->Click(gid::kSettings);
  zc::CDlgAutoguiderSettings* d = page->SettingsDialog();
  ASSERT_NE(d, nullptr);
  // The lists.
  ASSERT_EQ(d->GetCount(sid::kControlVia), 11);
  EXPECT_EQ(d->GetLBText(sid::kControlVia, 7), "LX200 Protocol");
  EXPECT_EQ(d->GetLBText(sid::kControlVia, 10), "Shoestring 3BC");
  ASSERT_EQ(d->GetCount(sid::kComPort), 32);
  EXPECT_EQ(d->GetLBText(sid::kComPort, 31), "COM32");
  EXPECT_EQ(d->Item<QComboBox>(sid::kComPort)->itemData(0, Qt::ToolTipRole).toString().toStdString(), "/dev/ttyS0");
  EXPECT_EQ(d->GetCurSel(sid::kControlVia), 2);  // LPT 378 by default
  EXPECT_FALSE(d->IsDlgItemEnabled(sid::kApply));
  EXPECT_EQ(d->GetDlgItemText(zf::IDCANCEL), "Close");
  // The output kind's buttons.
  struct Kind {
    int index;
    bool comPort, chooser;
  };
  // The order makes the buttons switch both on and off: the port list goes on, off, on, off. Kind
  // 0 comes last and stays selected, which is why the applied settings at the end hold 0.
  for (const Kind& k : {Kind{7, true, false}, Kind{2, false, false}, Kind{5, true, false}, Kind{1, false, true},
                        Kind{0, false, false}}) {
    SCOPED_TRACE(k.index);
    d->UserSelect(sid::kControlVia, k.index);
    EXPECT_EQ(d->IsDlgItemEnabled(sid::kComPort), k.comPort);
    EXPECT_EQ(d->IsDlgItemEnabled(sid::kAscomSetup), k.chooser);
  }
  EXPECT_TRUE(d->IsDlgItemEnabled(sid::kApply));
  EXPECT_EQ(d->GetDlgItemText(zf::IDCANCEL), "Cancel");
  // The axis rule: the last guided axis cannot be unchecked.
  d->Click(sid::kYAxis);
  EXPECT_EQ(d->IsDlgButtonChecked(sid::kYAxis), 0);
  EXPECT_FALSE(d->IsDlgItemEnabled(sid::kPlusY));
  // X does go off, but Y comes back on in the same click, so one axis is always left. The
  // direction boxes of each axis follow its check box.
  d->Click(sid::kXAxis);
  EXPECT_EQ(d->IsDlgButtonChecked(sid::kXAxis), 0);
  EXPECT_EQ(d->IsDlgButtonChecked(sid::kYAxis), 1);
  EXPECT_TRUE(d->IsDlgItemEnabled(sid::kPlusY));
  EXPECT_FALSE(d->IsDlgItemEnabled(sid::kPlusX));
  // One axis guided with the other's time 0: the check fails on that time.
  messages.Clear();
  // X is not guided at this point, yet its time must still lie between 1 and 60. An axis being off
  // does not excuse its field from the check.
  d->UserType(sid::kXTime, "0");
  EXPECT_FALSE(d->Validate());
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0], "Please enter a value between 1 and 60");
  d->UserType(sid::kXTime, "12");
  EXPECT_TRUE(d->Validate());
  // Apply while idle: the page takes the values and the button turns back.
  d->Click(sid::kApply);
  EXPECT_FALSE(d->IsDlgItemEnabled(sid::kApply));
  EXPECT_EQ(d->GetDlgItemText(zf::IDCANCEL), "Close");
  // A reference into the page's own settings, so these checks show that Apply reached the page and
  // not just the dialog.
  const zc::GuideSettings& s = page->Logic().Settings();
  EXPECT_FALSE(s.enableX);
  EXPECT_TRUE(s.enableY);
  EXPECT_EQ(s.xCalTime, 12);
  EXPECT_EQ(s.controlVia, 0);
}

TEST_F(GuidePageTest, BothAxesOffIsRefusedWithItsText) {
  Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  page->Click(gid::kSettings);
  zc::CDlgAutoguiderSettings* d = page->SettingsDialog();
  ASSERT_NE(d, nullptr);
  // Setting the boxes directly skips the click handling that would switch the other axis back on.
  // It is the way to reach the state that Validate() has to refuse.
  d->CheckDlgButton(sid::kXAxis, 0);
  d->CheckDlgButton(sid::kYAxis, 0);
  messages.Clear();
  EXPECT_FALSE(d->Validate());
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0], "You cannot disable corrections on both the X and Y axis.\r\nPlease check Enable X Axis "
                           "or Enable Y Axis.");
  // The page's Start applies an open dialog's values only after its check.
  page->Click(gid::kStart);
  EXPECT_EQ(Warnings().size(), 2u);
  EXPECT_TRUE(page->Logic().Settings().enableX);
}

TEST_F(GuidePageTest, WhileTheGuiderRunsTheDialogLocksAndAppliesAtTheNextQuestion) {
  Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  page->Click(gid::kSettings);
  zc::CDlgAutoguiderSettings* d = page->SettingsDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->IsDlgItemEnabled(sid::kXTime));
  page->UserType(gid::kExposure, "5");
  page->Click(gid::kStart);
  Tick(2);
  ASSERT_TRUE(zc::Controller()->IsGuiderActive());
  for (int id : {sid::kXTime, sid::kXTimeSpin, sid::kYTime, sid::kYTimeSpin, sid::kControlVia, sid::kComPort}) {
    EXPECT_FALSE(d->IsDlgItemEnabled(id)) << id;
  }
  // The direction boxes stay: a change waits for the guider's next question.
  d->Click(sid::kMinusX);
  EXPECT_EQ(d->GetDlgItemText(zf::IDCANCEL), "Cancel");
  d->Click(sid::kApply);
  EXPECT_EQ(d->GetDlgItemText(zf::IDCANCEL), "Close");
  EXPECT_TRUE(page->Logic().Settings().enableMinusX);
  EXPECT_TRUE(page->Logic().SettingsChanged());
  zc::GuideParameters p;
  // True tells the guider that there are new values, and the waiting change moves into the
  // settings during this very call. The next call returns false because the change has been used
  // up.
  EXPECT_TRUE(window->GetGuideParameters(2, &p));
  EXPECT_FALSE(page->Logic().Settings().enableMinusX);
  EXPECT_FALSE(window->GetGuideParameters(2, &p));  // nothing changed since
  page->Click(gid::kStop);
  TickUntilGuiderIdle();
  Tick(2);
  EXPECT_TRUE(d->IsDlgItemEnabled(sid::kXTime));
}

TEST_F(GuidePageTest, TheDialogsSetupButtonsReachTheGuiderCameraAndTheTelescopeChooser) {
  plugintest::Dummy& sim = Simulator();
  // Set before the window opens, so that the dialog finds a camera with a set-up window of its own
  // and enables the button.
  sim.Set("capabilities", PLUGCAP_SETUP_DIALOG);
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  page->Click(gid::kSettings);
  zc::CDlgAutoguiderSettings* d = page->SettingsDialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->IsDlgItemEnabled(sid::kCameraSetup));
  // The camera's own set-up over this dialog; its information is read again.
  sim.Set("sensor.width", 640);
  sim.clearJournal();
  d->Click(sid::kCameraSetup);
  ASSERT_EQ(sim.Calls("ShowSetupDialog(").size(), 1u);
  EXPECT_EQ(sim.Calls("ShowSetupDialog(")[0], "ShowSetupDialog(ptr,null,null)");
  EXPECT_EQ(sim.Calls("GetCameraInfo").size(), 1u);
  EXPECT_EQ(d->Values().cameraWidth, 640);
  // The telescope chooser, with the stored name, on the guide output's link.
  std::vector<std::string> asked;
  zc::SetTelescopeChooser([&](QWidget*, const std::string& current) {
    asked.push_back(current);
    return std::string();
  });
  zc::Controller()->GetGuideOutput()->Telescope().SetTelescopeName("Loop.Before");
  d->UserSelect(sid::kControlVia, 1);
  ASSERT_TRUE(d->IsDlgItemEnabled(sid::kAscomSetup));
  d->Click(sid::kAscomSetup);
  zc::SetTelescopeChooser({});
  EXPECT_EQ(asked, (std::vector<std::string>{"Loop.Before"}));
  EXPECT_EQ(zc::Controller()->GetGuideOutput()->Telescope().TelescopeName(), "Loop.Before");
  // Neither is offered while the guider runs.
  d->Click(sid::kApply);
  page->UserType(gid::kExposure, "5");
  page->Click(gid::kStart);
  Tick(2);
  ASSERT_TRUE(zc::Controller()->IsGuiderActive());
  EXPECT_FALSE(d->IsDlgItemEnabled(sid::kCameraSetup));
  EXPECT_FALSE(d->IsDlgItemEnabled(sid::kAscomSetup));
}

TEST_F(GuidePageTest, PicturesOfThePageAndTheDialogWithEveryControlInside) {
  Simulator();
  zc::CDlgGuide* page = OpenGuidePage();
  ASSERT_NE(page, nullptr);
  page->Click(gid::kSettings);
  zc::CDlgAutoguiderSettings* d = page->SettingsDialog();
  ASSERT_NE(d, nullptr);
  // Lets Qt finish pending layout and show events, so that the pictures and the rectangles below
  // reflect the final arrangement.
  QApplication::processEvents();
  const std::string tmp = ZYLAR_TEST_TMP;
  const QImage sheet = window->grab().toImage();
  EXPECT_EQ(sheet.size(), window->size());
  EXPECT_TRUE(sheet.save(QString::fromStdString(tmp + "/camera-control-guide-page.png")));
  const QImage dialog = d->grab().toImage();
  EXPECT_TRUE(dialog.save(QString::fromStdString(tmp + "/camera-control-guider-settings.png")));
  // Maps each control into the coordinates of the top widget, so controls with different parents
  // can be compared. Each is tested against those before it, which covers every pair once. A
  // missing control ends only the lambda, since a fatal assertion returns from the function it
  // stands in.
  auto inside = [](zf::CDialog* owner, QWidget* top, const std::vector<int>& ids) {
    std::vector<std::pair<int, QRect>> rects;
    for (int id : ids) {
      QWidget* w = owner->GetDlgItem(id);
      ASSERT_NE(w, nullptr) << id;
      const QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
      EXPECT_TRUE(top->rect().contains(r)) << id;
      EXPECT_GT(r.width(), 0) << id;
      for (const auto& [other, o] : rects) EXPECT_FALSE(r.intersects(o)) << id << " overlaps " << other;
      rects.emplace_back(id, r);
    }
  };
  // The page's controls are measured against the whole window, so a page larger than its sheet
  // would fail too. The dialog below is its own top widget.
  inside(page, window,
         {gid::kStart, gid::kStop, gid::kExposeMode, gid::kCalibrateMode, gid::kTrackMode, gid::kStarX, gid::kStarY,
          gid::kExposure, gid::kExposureSpin, gid::kCam1, gid::kCam2, gid::kStatus, gid::kAggressivenessX,
          gid::kAggressivenessXSpin, gid::kAggressivenessY, gid::kAggressivenessYSpin, gid::kSettings, gid::kWatch,
          gid::kExposureLabel, gid::kAggressivenessLabel, gid::kStarXLabel, gid::kStarYLabel});
  inside(d, d,
         {sid::kXTime, sid::kXTimeSpin, sid::kYTime, sid::kYTimeSpin, sid::kCameraSetup, sid::kXAxis, sid::kPlusX,
          sid::kMinusX, sid::kYAxis, sid::kPlusY, sid::kMinusY, sid::kControlVia, sid::kComPort, sid::kAscomSetup,
          sid::kApply, zf::IDCANCEL, sid::kXTimeLabel, sid::kYTimeLabel, sid::kControlViaLabel, sid::kComPortLabel});
}

}  // namespace
