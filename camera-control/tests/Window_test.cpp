// The camera control window and its Expose page: the library linked into the
// test with its own window (the one the shipped library makes), the
// simulated camera as the plug-in, driven by control ids with the clock,
// sinks and screen metrics of the test.

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <climits>
#include <fstream>
#include <memory>

#include "../../tests/support/LockedFolder.h"
#include "ControlLayout.h"
#include "CameraLibrarySupport.h"
#include "framework/WindowUtils.h"
#include "settings/DialogSettings.h"
#include "control/CameraController.h"
#include "host/PlugInCamera.h"
#include "window/CCDSheet.h"
#include "window/DlgExpose.h"
#include "framework/UpDown.h"
#include "platform/SimulatedUsb.h"
#include "zylar/CVScript.h"
#include <QFocusEvent>
#include <QKeyEvent>

namespace {

namespace zc = zylar::camera;
namespace zf = zylar::fw;
namespace zp = zylar::platform;
namespace fs = std::filesystem;
using namespace zc::expose_id;

// Fixture for the window tests. The sheet factory hands the new sheet to the library and keeps a
// plain pointer in window, which owns nothing. After ShutdownCCDDLL, or after the owner widget is
// destroyed, that pointer is stale, so tests that go on to open another window set it to null or
// let the factory overwrite it.
class WindowTest : public cameratest::InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    // The hook has to be in place before OpenWindow, because it is the test's way to the CCCDSheet
    // object: the library's C-style calls return numbers, not the window. The cast relies on
    // MakeCameraSheet making a CCCDSheet.
    zc::SetCameraSheetFactory([this](zc::ICameraLibrary& library, void* frame) {
      auto sheet = zc::MakeCameraSheet(library, frame);
      window = static_cast<zc::CCCDSheet*>(sheet.get());
      return sheet;
    });
    // The lambda reads the members at call time, so a test can change screenWidth or screenHeight
    // later and the next query sees it. Indexes other than these two get INT_MIN.
    zf::SetSystemMetricsProvider([this](int index) {
      if (index == zf::SM_CXSCREEN) return screenWidth;
      if (index == zf::SM_CYSCREEN) return screenHeight;
      return INT_MIN;
    });
    // The accented letter puts a non-ASCII character into the series paths, so saving, numbering
    // and stored settings are tried with such a path as well.
    images = folder / "séries";
    fs::create_directories(images);
  }
  // The library goes first, while its hooks still exist. Both hooks capture this fixture, so they
  // are then replaced by empty ones; left installed, they would point at a destroyed object in the
  // next test.
  void TearDown() override {
    zc::lib::ShutdownCCDDLL();
    zc::SetCameraSheetFactory({});
    zf::SetSystemMetricsProvider({});
    InProcessTest::TearDown();
  }

  // InitCCDControl and the first ShowCCDControl with the main window as the
  // frame; the Expose page.
  zc::CDlgExpose* OpenWindow(int shown = 1) {
    zc::lib::InitCCDControl(MainWindowHandle(), &mainWindow, &callback);
    zc::SetLibraryFolder(folder.string());
    // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one. Callers therefore check the returned page against null
    // themselves.
    EXPECT_EQ(zc::lib::ShowCCDControl(1), shown);
    if (window == nullptr || !shown) return nullptr;
    return window->ExposePage();
  }
  // Autosave of count images named base into the test's series folder.
  void SetSeries(zc::CDlgExpose* page, int count, const std::string& base, const std::string& into = "") {
    // The chooser answers in place of a dialog and is installed before the run mode and the folder
    // button are touched. It outlives this call, so into is captured by value; a reference would
    // dangle by the time the button is clicked.
    page->SetFolderChooser([this, into](QWidget*, const std::string&, std::string* chosen) {
      *chosen = into.empty() ? images.string() + "/" : into;
      return true;
    });
    page->UserSelect(kRunMode, zc::kRunAutosave);
    page->Click(kFolder);
    page->UserType(kCount, std::to_string(count));
    page->UserType(kBaseName, base);
  }
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the next line of the test runs.
  void Touch(const std::string& name) { std::ofstream(images / name) << "x"; }
  // Counts journal entries, so the number is relative to the last clearJournal, not to the last
  // click on Expose.
  int Starts() { return static_cast<int>(dummy->Calls("StartExposure").size()); }

  zc::CCCDSheet* window = nullptr;
  int screenWidth = 1024, screenHeight = 768;
  fs::path images;
};

TEST_F(WindowTest, OpensWithTheExposePageAndItsControls) {
  Simulator();
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle().toStdString(), "Camera Control");
  EXPECT_EQ(window->GetPageCount(), 2);  // Expose and Guide
  EXPECT_EQ(page->Caption(), "Expose");
  EXPECT_EQ(window->parentWidget(), &mainWindow);
  EXPECT_EQ(zc::lib::IsCCDControlVisible(), 1);
  for (int id : {kExpose, kStop, kMode, kExposure, kExposureSpin, kExposureLabel, kRunMode, kCalibrate, kSetup, kCam1,
                 kCam2, kCount, kCountSpin, kFolder, kBaseName, kStatus, kSubframeOn, kSubframeMouse, kSubframeText,
                 kSubframeReset, kDelay}) {
    EXPECT_NE(page->GetDlgItem(id), nullptr) << id;
  }
  // A deep-sky camera's Mode list, and the three run modes.
  EXPECT_EQ(page->GetCount(kMode), 4);
  // The first and last entries are enough here; ModeListsFollowTheCamera compares the whole lists.
  EXPECT_EQ(page->GetLBText(kMode, 0), "Light 1x1");
  EXPECT_EQ(page->GetLBText(kMode, 3), "Dark 2x2");
  EXPECT_EQ(page->GetCount(kRunMode), 3);
  EXPECT_EQ(page->GetDlgItemText(kSubframeText), "No subframe");
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

// A row spoils one input and keeps the others valid, so the single warning shows which check
// refused the start. The exposure and count rows lie just or far outside their bounds: 0 and 10000
// are the nearest wrong counts to 1 and 9999.
TEST_F(WindowTest, ValidationRefusesWithTheTextsAndStartsNothing) {
  Simulator();
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  const fs::path file = images / "plain";
  std::ofstream(file) << "x";
  const fs::path locked = images / "locked";
  fs::create_directories(locked);
  struct Case {
    const char* what;
    std::string exposure;
    int count;
    std::string base;
    std::string folder;  // empty: the series folder
    std::string text;
  };
  const std::string range = "Please enter a value between 0.00 and 32767.00";
  const std::string count = "Please enter a value between 1 and 9999";
  const std::string base = "Base filename is empty or contains illegal characters";
  const std::string dest = "Destination folder does not exist or is not writable";
  const Case cases[] = {
      {"exposure -1", "-1", 3, "Image", "", range},
      {"exposure 40000", "40000", 3, "Image", "", range},
      {"count 0", "1", 0, "Image", "", count},
      {"count 10000", "1", 10000, "Image", "", count},
      {"empty base", "1", 3, "", "", base},
      {"base with space", "1", 3, "M 42", "", base},
      {"base with point", "1", 3, "a.b", "", base},
      {"base with slash", "1", 3, "x/y", "", base},
      {"folder missing", "1", 3, "Image", (images / "absent").string() + "/", dest},
      {"folder a file", "1", 3, "Image", file.string() + "/", dest},
      {"folder read-only", "1", 3, "Image", locked.string() + "/", dest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lock is held for one pass of the loop and released by its destructor, so the folder can
    // be removed afterwards.
    LockedFolder lock(locked.string());
    // An error of 0 means the folder stayed writable in spite of the lock, and the row would prove
    // nothing. GTEST_SKIP leaves the whole test, which is why the read-only row stands last: the
    // others have run by then.
    if (std::string(c.what) == "folder read-only" && lock.error == 0) GTEST_SKIP() << "cannot lock a folder here";
    messages.Clear();
    dummy->clearJournal();
    SetSeries(page, c.count, c.base, c.folder);
    page->UserType(kExposure, c.exposure);
    Tick();  // a refused start leaves the buttons to the next status report
    ASSERT_TRUE(page->IsDlgItemEnabled(kExpose));
    page->Click(kExpose);
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_EQ(Warnings()[0], c.text);
    // SetSeries has selected Autosave in the list, but the running mode is a separate state that
    // changes when a run starts. A refused start must leave it at single.
    EXPECT_EQ(page->RunningMode(), zc::kRunSingle);
    EXPECT_EQ(Starts(), 0);
  }
}

TEST_F(WindowTest, SeriesNumbersFollowTheHighestFourDigitFile) {
  Touch("Image_0007.fit");
  Touch("Image_12.fit");
  Touch("Image_0x09.fit");
  Touch("Image_0099.fits");
  Touch("M[1]_0005.fit");
  Touch("M1_0009.fit");
  // Image_0007.fit is the one file that counts: 12 has two digits, 0x09 is not all digits, and
  // 0099 ends in .fits. A looser match would give 12 or 99 instead of 7.
  EXPECT_EQ(zc::HighestSeriesNumber(images.string() + "/", "Image"), 7);
  EXPECT_EQ(zc::HighestSeriesNumber(images.string() + "/", "M[1]"), 5);  // literally, never a pattern
  // Read as a wildcard, M? would match M1_0009.fit and give 9. No file has that literal name, so
  // the answer is 0, the value for a series without files.
  EXPECT_EQ(zc::HighestSeriesNumber(images.string() + "/", "M?"), 0);

  Simulator();
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  // 7 + 9993 would reach Image_10000.fit, which has five digits.
  SetSeries(page, 9993, "Image");
  page->Click(kExpose);
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0], "Please change base filename, remove existing Image_*.fit files,\nor select a new "
                           "destination directory before capturing a new batch.");
  EXPECT_EQ(page->RunningMode(), zc::kRunSingle);

  // 7 + 9992 = 9999 is the last number that fits four digits, so this count is accepted where one
  // more was refused.
  page->UserType(kCount, "9992");
  page->UserType(kExposure, "0.5");
  // The refused start has switched the button off, so a click right now would do nothing and the
  // test would wait for a frame that never comes.
  EXPECT_FALSE(page->IsDlgItemEnabled(kExpose));
  Tick();  // the next status report restores the buttons
  page->Click(kExpose);
  EXPECT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(page->RunningMode(), zc::kRunAutosave) << page->GetDlgItemText(kStatus);
  EXPECT_TRUE(zc::lib::CCDIsActive() || page->IsSeriesRunning());
  ASSERT_TRUE(TickUntilReady());
  ImageDescriptor d{};
  std::string title;
  ASSERT_EQ(Take(&d, &title), 1);
  // The first file follows the highest number found, 7 + 1 = 8, padded to four digits.
  EXPECT_EQ(title, images.string() + "/Image_0008.fit");
  EXPECT_EQ(d.autoSave, 1);
  page->Click(kStop);
  EXPECT_EQ(page->RunningMode(), zc::kRunSingle);
}

TEST_F(WindowTest, ASeriesPathTooLongIsRefusedAtItsStart) {
  Simulator();
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  fs::path deep = images;
  while (deep.string().size() < 240) deep /= "dddddddddddddddddddd";
  // The folder has to exist, or the start would be refused for a missing destination instead of
  // the length. A round of the loop adds 21 characters, a slash and twenty letters, until the path
  // has at least 240 without the file name.
  fs::create_directories(deep);
  SetSeries(page, 2, "Image", deep.string() + "/");
  page->Click(kExpose);
  ASSERT_EQ(Warnings().size(), 1u);
  // Looks for the limit in the message and not for the full text, so the wording may change but
  // the number may not.
  EXPECT_NE(Warnings()[0].find("259"), std::string::npos);
  EXPECT_EQ(page->RunningMode(), zc::kRunSingle);
  EXPECT_EQ(Starts(), 0);
}

TEST_F(WindowTest, CloseHidesAndShowsAgainInPlace) {
  Simulator();
  ASSERT_NE(OpenWindow(), nullptr);
  window->move(30, 40);
  // Read back instead of assuming 30, 40, so the comparison holds even where the window system
  // puts the window elsewhere.
  const QPoint place = window->pos();
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(zc::lib::IsCCDControlVisible(), 0);
  EXPECT_EQ(zc::lib::ShowCCDControl(1), 1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->pos(), place);
  // Size and maximize only beep.
  const QSize size = window->size();
  window->OnSysCommand(0xF030);
  window->OnSysCommand(0xF002);
  EXPECT_EQ(beeps.Beeps().size(), 2u);
  EXPECT_EQ(window->size(), size);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, AStoredPositionBeyondTheScreenIsPulledBack) {
  zc::WriteProfileNumber("CCD_X", 5000);
  zc::WriteProfileNumber("CCD_Y", 10);
  Simulator();
  ASSERT_NE(OpenWindow(), nullptr);
  // The stored 5000 lies beyond the 1024 pixel screen, so the window is moved left until its right
  // frame edge meets the screen's: a frame 400 wide would start at 624. The stored y of 10 fits
  // and is kept.
  EXPECT_EQ(window->pos().x(), screenWidth - window->frameGeometry().width());
  EXPECT_EQ(window->pos().y(), 10);
  window->move(50, 60);
  zc::lib::ShutdownCCDDLL();
  // The position is written at shut-down. The fallback of -1 differs from both expected values, so
  // a missing entry cannot pass.
  EXPECT_EQ(zc::ReadProfileNumber("CCD_X", -32768, 32767, -1), 50);
  EXPECT_EQ(zc::ReadProfileNumber("CCD_Y", -32768, 32767, -1), 60);
}

// A window that went with its owner, the main frame, before the library's
// shut-down once lost its place: only the library's own destruction kept it.
TEST_F(WindowTest, AWindowDestroyedWithItsOwnerKeepsItsPlaceAndClosesTheCameras) {
  plugintest::Dummy& sim = Simulator();
  auto owner = std::make_unique<QWidget>();
  // OpenWindow is not used because it makes mainWindow the owner. This test needs an owner on the
  // heap that it can destroy before the library is shut down.
  zc::lib::InitCCDControl(MainWindowHandle(), owner.get(), &callback);
  zc::SetLibraryFolder(folder.string());
  ASSERT_EQ(zc::lib::ShowCCDControl(1), 1);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->parentWidget(), owner.get());
  window->move(70, 80);
  EXPECT_EQ(sim.liveObjects(), 1);
  // Qt deletes child widgets with their parent, so the sheet is destroyed here without a call into
  // the library. Its own destruction must save the position and the page's settings and close the
  // camera.
  owner.reset();
  window = nullptr;
  EXPECT_EQ(zc::ReadProfileNumber("CCD_X", -32768, 32767, -1), 70);
  EXPECT_EQ(zc::ReadProfileNumber("CCD_Y", -32768, 32767, -1), 80);
  // The fallback "unset" tells a file name that was really stored from one that was never written.
  EXPECT_EQ(zc::CDialogSettings(zc::kExposeDialogNumber).ReadText("EXP_FILENAME", "unset"), "Image");
  EXPECT_EQ(sim.liveObjects(), 0);
  EXPECT_EQ(zc::lib::IsCCDControlVisible(), 0);
  // Shutting down after the window is already gone must work too, and TearDown then repeats the
  // call.
  zc::lib::ShutdownCCDDLL();
}

// The main program stops a run when it cannot take or save a frame
// (CCDAbortSequence): a series once went on with its next file regardless.
TEST_F(WindowTest, TheMainProgramsAbortEndsTheRun) {
  Simulator();
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  SetSeries(page, 5, "Image");
  page->UserType(kExposure, "0.5");
  Tick();
  page->Click(kExpose);
  ASSERT_EQ(page->RunningMode(), zc::kRunAutosave);
  ASSERT_TRUE(TickUntilReady());
  ImageDescriptor d{};
  ASSERT_EQ(Take(&d), 1);
  // Empties the notifications gathered so far, so the next Take holds what the abort alone sent.
  callback.Take();
  zc::lib::CCDAbortSequence();
  EXPECT_EQ(callback.Take(), std::vector<int>{CCDNOTIFY_ABORTED});
  EXPECT_EQ(page->RunningMode(), zc::kRunSingle);
  EXPECT_FALSE(page->IsSeriesRunning());
  // Gives a series that was not really stopped the time to start its next image; the count of
  // starts must stay at 1.
  for (int i = 0; i < 40; ++i) Tick();
  EXPECT_EQ(Starts(), 1);
  EXPECT_TRUE(page->IsDlgItemEnabled(kExpose));
  EXPECT_FALSE(page->IsDlgItemEnabled(kStop));
}

TEST_F(WindowTest, StaysUsableWhileTheMainWindowIsDisabled) {
  Simulator();
  ASSERT_NE(OpenWindow(), nullptr);
  zf::EnableOwnerWindow(&mainWindow, false);
  EXPECT_FALSE(mainWindow.isEnabled());
  // The window is a child of the main window, and Qt disables children along with their parent.
  // EnableOwnerWindow must leave this one enabled, or the camera could not be operated while the
  // main program shows a modal dialog.
  EXPECT_TRUE(window->isEnabled());
  zf::EnableOwnerWindow(&mainWindow, true);
}

TEST_F(WindowTest, ScriptingObject) {
  // The script object exists before any window does and stays the same one. Without a window
  // ActivateAllPages answers 0; once the window is open the same pointer reaches it and answers 1.
  CVScript* script = zc::lib::CCDScript();
  EXPECT_EQ(script, zc::lib::CCDScript());
  EXPECT_EQ(script->ActivateAllPages(), 0);
  EXPECT_STREQ(script->GetLastMessage(), "");
  Simulator();
  ASSERT_NE(OpenWindow(), nullptr);
  EXPECT_EQ(script->ActivateAllPages(), 1);
  EXPECT_EQ(window->GetActiveIndex(), 0);
  EXPECT_STREQ(script->GetLastMessage(), "");
  // From here on a message is kept for GetLastMessage and not displayed, so a script is not held
  // up by a box nobody closes.
  window->ResetLastMessage(false);
  EXPECT_EQ(window->ShowMessage("kept", "", 0), 1);
  EXPECT_STREQ(script->GetLastMessage(), "kept");
  EXPECT_TRUE(messages.Shown().empty());
}

TEST_F(WindowTest, Picture) {
  Simulator();
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  QApplication::processEvents();
  const QImage picture = window->grab().toImage();
  EXPECT_EQ(picture.size(), window->size());
  EXPECT_TRUE(picture.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/camera-control-window.png")));
  // Every control lies inside the window, and no two overlap.
  EXPECT_GE(zylar::testsupport::ExpectControlsInsideAndApart(*page, *window), 24);
}

TEST_F(WindowTest, ExposureSpinStepsByDecadesAndCountSpinBeepsAtItsBound) {
  Simulator();
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  auto* spin = page->Item<zf::CUpDown>(kExposureSpin);
  ASSERT_NE(spin, nullptr);
  struct Step {
    const char* from;
    int direction;
    const char* to;
  };
  // The step is one unit of the value's leading decade: 1 goes to 2 and 10 to 20. Downwards from a
  // power of ten the decade below applies, so 1 goes to 0.9 and not to 0, and 0.1 to 0.09.
  const Step steps[] = {{"1", 1, "2"}, {"0.1", 1, "0.2"}, {"10", 1, "20"}, {"1", -1, "0.9"}, {"0.1", -1, "0.09"}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.from);
    page->UserType(kExposure, st.from);
    spin->Step(st.direction);
    EXPECT_FLOAT_EQ(std::stof(page->GetDlgItemText(kExposure)), std::stof(st.to));
  }
  EXPECT_TRUE(beeps.Beeps().empty());
  SetSeries(page, 9999, "Image");
  page->Item<zf::CUpDown>(kCountSpin)->Step(1);
  EXPECT_EQ(page->GetDlgItemText(kCount), "9999");
  EXPECT_EQ(beeps.Beeps().size(), 1u);
}

TEST_F(WindowTest, ExposureMinimumFollowsTheCamera) {
  struct Row {
    const char* what;
    double requested;  // request 201, 0 for none
    int milliseconds;
    const char* typed;
    float kept;
  };
  // In these rows a value below half the camera's minimum becomes 0, and one between half and the
  // minimum is raised to it. With 0.25 the half is 0.125, so 0.2 becomes 0.25 and 0.1 becomes 0.
  // The minimum is 0.001 for a millisecond camera and 0.01 for the others.
  const Row rows[] = {
      {"requested 0.25, 0.2", 0.25, 0, "0.2", 0.25f},
      {"requested 0.25, 0.1", 0.25, 0, "0.1", 0},
      {"millisecond camera, 0.0004", 0, 1, "0.0004", 0},
      {"millisecond camera, 0.0007", 0, 1, "0.0007", 0.001f},
      {"other camera, 0.004", 0, 0, "0.004", 0},
      {"other camera, 0.006", 0, 0, "0.006", 0.01f},
  };
  plugintest::Dummy& sim = Simulator();  // placed once: a loaded library's file is never overwritten
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sim.reset();
    sim.Set("info.milliseconds", row.milliseconds);
    // The request is tied to the plug-in's Open call, so it must be registered before OpenWindow
    // opens the camera, and after reset.
    if (row.requested > 0) sim.addHostRequest("Open", CCDREQ_SET_MIN_EXPOSURE, row.requested);
    zc::CDlgExpose* page = OpenWindow();
    ASSERT_NE(page, nullptr);
    page->UserType(kExposure, row.typed);
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_FLOAT_EQ(page->ExposureSeconds(), row.kept);
    EXPECT_FLOAT_EQ(std::stof(page->GetDlgItemText(kExposure)), std::stof(zc::ExposureFieldText(row.kept)));
    zc::lib::ShutdownCCDDLL();
    window = nullptr;
  }
}

TEST_F(WindowTest, ModeListsFollowTheCamera) {
  struct Row {
    const char* what;
    int capabilities;
    std::vector<std::string> modes;
    int runModes;
  };
  const std::vector<std::string> deep = {"Light 1x1", "Dark 1x1", "Light 2x2", "Dark 2x2"};
  const Row rows[] = {
      {"colour sensor", PLUGCAP_COLOR_SENSOR,
       {"Light Color 1x1", "Light Raw 1x1", "Dark Raw 1x1", "Light Mono 2x2", "Dark Mono 2x2"}, 3},
      {"fast focus", PLUGCAP_FAST_FOCUS, deep, 4},
      {"plain", 0, deep, 3},
  };
  plugintest::Dummy& sim = Simulator();  // placed once: a loaded library's file is never overwritten
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // EXP_MODE holds the run mode, not the entry of the Mode list. It is written again for each
    // row because the shut-down of the row before stores that page's own run mode over it.
    zc::CDialogSettings(zc::kExposeDialogNumber).WriteInt("EXP_MODE", 3);
    sim.reset();
    sim.Set("capabilities", row.capabilities);
    zc::CDlgExpose* page = OpenWindow();
    ASSERT_NE(page, nullptr);
    std::vector<std::string> modes;
    for (int i = 0; i < page->GetCount(kMode); ++i) modes.push_back(page->GetLBText(kMode, i));
    EXPECT_EQ(modes, row.modes);
    ASSERT_EQ(page->GetCount(kRunMode), row.runModes);
    if (row.runModes == 4) {
      EXPECT_EQ(page->GetLBText(kRunMode, 3), "Fast Focus");
    }
    // A stored run mode 3 without Fast Focus is read as the last one, Focus.
    EXPECT_EQ(page->GetCurSel(kRunMode), row.runModes == 4 ? 3 : 2);
    zc::lib::ShutdownCCDDLL();
    window = nullptr;
  }
}

TEST_F(WindowTest, StopEndsAFocusLoop) {
  Simulator();
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  page->UserSelect(kRunMode, zc::kRunFocus);
  page->UserType(kExposure, "0.5");
  page->Click(kExpose);
  EXPECT_EQ(page->RunningMode(), zc::kRunFocus);
  ASSERT_TRUE(TickUntilReady());
  ImageDescriptor d{};
  ASSERT_EQ(Take(&d), 1);
  Tick(2);
  EXPECT_EQ(Starts(), 2);  // the loop went on by itself
  page->Click(kStop);
  EXPECT_EQ(page->RunningMode(), zc::kRunSingle);
  // Arriving frames are taken, so a loop that was still alive would not be held back by an untaken
  // image and would show up as a third start.
  for (int i = 0; i < 40; ++i) {
    Tick();
    if (callback.events.size() > 0) (void)Take(&d);
  }
  EXPECT_EQ(Starts(), 2);
  EXPECT_TRUE(page->IsDlgItemEnabled(kExpose));
}

TEST_F(WindowTest, SubframeFromTheView) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("sensor.width", 640);
  sim.Set("sensor.height", 480);
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  page->UserSelect(kMode, 2);  // Light 2x2
  // The rectangle comes in unbinned pixels as left, top, right, bottom. In 2x2 mode it is halved:
  // 10, 20, 110, 220 becomes 5, 10, 55, 110, which the exposure frame holds as a position of 5, 10
  // and a size of 50 by 100.
  zc::lib::CCDSubframeAdjust(CCDRect{10, 20, 110, 220});
  EXPECT_EQ(page->GetDlgItemText(kSubframeText), "5 : 10 -> 55 : 110");
  zc::ExposureFrame f = window->GetExposureFrame();
  EXPECT_EQ((std::vector<int>{f.x, f.y, f.width, f.height, f.binX}), (std::vector<int>{5, 10, 50, 100, 2}));
  // Cut to 640 by 480 and then halved, which gives 300 : 200 to 320 : 240.
  zc::lib::CCDSubframeAdjust(CCDRect{600, 400, 900, 700});  // past the sensor: cut to it
  EXPECT_EQ(page->GetDlgItemText(kSubframeText), "300 : 200 -> 320 : 240");
  zc::lib::CCDSubframeAdjust(CCDRect{50, 50, 50, 90});  // nothing left: unchanged
  EXPECT_EQ(page->GetDlgItemText(kSubframeText), "300 : 200 -> 320 : 240");
  page->SetFolderChooser([this](QWidget*, const std::string&, std::string* chosen) {
    *chosen = images.string() + "/";
    return true;
  });
  page->UserSelect(kRunMode, zc::kRunAutosave);
  EXPECT_EQ(page->GetDlgItemText(kSubframeText), "No subframe");
  EXPECT_FALSE(page->IsDlgItemEnabled(kSubframeOn));
  // The last subframe was 320 - 300 = 20 wide, so this shows that Autosave drops it from the
  // exposure itself and not just from the text.
  EXPECT_FALSE(window->GetExposureFrame().width == 20);
}

TEST_F(WindowTest, AVideoCameraThatFailsToReopenIsDisconnected) {
  plugintest::Dummy& sim = UseDummy("CCDPlugDummy.so", "CCDPlugKinevo.so");
  sim.SetText("descriptor.group", "Mode|Webcam=0|Video=1");
  sim.SetText("descriptor.group", "Device|Kinevo Vx=11");
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(window->GetPageCount(), 1);  // the Expose page only
  EXPECT_EQ(page->GetCount(kMode), 3);
  EXPECT_EQ(page->GetLBText(kMode, 2), "Video");
  EXPECT_EQ(page->GetDlgItemText(kExposureLabel), "Frames");
  // Set after the window has opened the camera successfully, so the failure hits the reopening
  // that the change to Video brings.
  sim.Set("error.Open", 5);
  page->UserSelect(kMode, 2);
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0], "Camera was disconnected");
  EXPECT_EQ(messages.Last().caption, "Error Initializing Camera");
  EXPECT_FALSE(page->IsDlgItemEnabled(kExpose));
  EXPECT_FALSE(page->IsDlgItemEnabled(kStop));
  EXPECT_FALSE(page->IsDlgItemEnabled(kSetup));
}

// The edit that tells its dialog about a changed text.
TEST_F(WindowTest, NotifyEditReportsOnlyAChangedText) {
  zf::CDialog dialog(100);
  auto* edit = new zc::CNotifyEdit(&dialog);
  dialog.AddControl(7, edit, zf::ControlKind::Edit);
  int notes = 0;
  dialog.OnControl(7, zc::NM_CHAR, [&] { ++notes; });
  // Set before the focus arrives: the text at focus-in is what later text is compared with, so
  // this change does not count.
  edit->setText("0.5");
  QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
  QApplication::sendEvent(edit, &in);
  QApplication::sendEvent(edit, &out);
  EXPECT_EQ(notes, 0);  // unchanged
  QApplication::sendEvent(edit, &in);
  edit->setText("0.7");
  // Enter reports the change and makes the new text the one to compare with; otherwise leaving the
  // field would report 0.7 a second time.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &enter);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(edit->LastCharacter(), 13);
  QApplication::sendEvent(edit, &out);  // nothing changed since the Enter
  EXPECT_EQ(notes, 1);
  QApplication::sendEvent(edit, &in);
  edit->setText("0.9");
  QApplication::sendEvent(edit, &out);
  EXPECT_EQ(notes, 2);
}

TEST_F(WindowTest, TwoCamerasSwapKeepingAModePerArrangement) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("cameras", 2);
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  CPlugInCamera* first = zc::Controller()->MainCamera();
  CPlugInCamera* second = zc::Controller()->GuiderCamera();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  Tick();
  EXPECT_TRUE(page->IsDlgItemEnabled(kCam1));
  EXPECT_TRUE(page->IsDlgItemEnabled(kCam2));
  EXPECT_EQ(page->GetCheckedRadioButton(kCam1, kCam2), kCam1);
  page->UserSelect(kMode, 2);
  page->Click(kCam2);
  EXPECT_EQ(zc::Controller()->MainCamera(), second);
  EXPECT_EQ(zc::Controller()->GuiderCamera(), first);
  EXPECT_EQ(page->GetCheckedRadioButton(kCam1, kCam2), kCam2);
  EXPECT_EQ(page->GetCurSel(kMode), 0);  // Cam 2's arrangement starts with the stored index
  // The two arrangements now hold different entries, 2 for Cam 1 and 3 for Cam 2, so the swaps
  // below would reveal a shared index.
  page->UserSelect(kMode, 3);
  page->Click(kCam1);
  EXPECT_EQ(zc::Controller()->MainCamera(), first);
  EXPECT_EQ(page->GetCurSel(kMode), 2);
  page->Click(kCam2);
  EXPECT_EQ(page->GetCurSel(kMode), 3);
  // While the main camera is busy the radios are off.
  Tick();
  page->UserType(kExposure, "2");
  page->Click(kExpose);
  Tick();
  EXPECT_FALSE(page->IsDlgItemEnabled(kCam1));
  EXPECT_FALSE(page->IsDlgItemEnabled(kCam2));
  page->Click(kCam1);
  EXPECT_EQ(zc::Controller()->MainCamera(), second);  // no swap while busy
}

TEST_F(WindowTest, SettingsAreKeptUnder3130AndAStoredFileIsNoFolder) {
  zc::CDialogSettings settings(zc::kExposeDialogNumber);
  Touch("plain");
  // Stored before the window opens, since the page reads its settings when it is made.
  settings.WriteText("EXP_DESTDIR", (images / "plain").string());
  settings.WriteText("EXP_COUNT", "15000");
  Simulator();
  zc::CDlgExpose* page = OpenWindow();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetDlgItemText(kCount), "9999");  // clamped into its bounds
  SetSeries(page, 25, "M42");
  page->UserType(kExposure, "2.5");
  page->CheckDlgButton(kDelay, 1);
  zc::lib::ShutdownCCDDLL();
  EXPECT_EQ(zc::ReadProfileText("D3130_EXP_COUNT", ""), "25");
  EXPECT_EQ(settings.ReadText("EXP_FILENAME", ""), "M42");
  EXPECT_EQ(settings.ReadText("EXP_DESTDIR", ""), images.string() + "/");
  EXPECT_FLOAT_EQ(settings.ReadFloat("EXP_EXPOSURESEC", 0, 32767, 0), 2.5f);
  EXPECT_EQ(settings.ReadInt("EXP_MODE", 0, 3, 0), zc::kRunAutosave);
  EXPECT_EQ(settings.ReadInt("Delay", 0, 1, 0), 1);
  // A stored folder that is a file is dropped when the page is made.
  settings.WriteText("EXP_DESTDIR", (images / "plain").string());
  page = OpenWindow();
  ASSERT_NE(page, nullptr);
  zc::lib::ShutdownCCDDLL();
  EXPECT_EQ(settings.ReadText("EXP_DESTDIR", "unset"), "");
}

TEST_F(WindowTest, DeviceChangesGoToAPlugInThatAsksForThem) {
  plugintest::Dummy& sim = Simulator();
  ASSERT_NE(OpenWindow(), nullptr);
  // The answer is -1 whether or not the plug-in is asked, so the journal is what tells the two
  // cases apart.
  EXPECT_EQ(window->OnDeviceChange(0x8000, 7), -1);
  EXPECT_TRUE(sim.Calls("OnDeviceChange").empty());  // not asked for
  zc::lib::ShutdownCCDDLL();
  window = nullptr;
  sim.reset();
  sim.Set("capabilities", PLUGCAP_DEVICE_CHANGE);
  ASSERT_NE(OpenWindow(), nullptr);
  EXPECT_EQ(window->OnDeviceChange(0x8000, 7), -1);  // the simulator's own answer
  EXPECT_EQ(sim.Calls("OnDeviceChange").size(), 1u);
}

// Arrivals and removals on the USB bus reach the main camera's plug-in that
// asks for device changes, on the window's own thread, while the window lives.
TEST_F(WindowTest, UsbArrivalsAndRemovalsReachThePlugIn) {
  zp::SimulatedUsbBus bus(&clock);
  zp::ScopedUsbBus installed(bus);
  plugintest::Dummy& sim = Simulator();
  sim.Set("capabilities", PLUGCAP_DEVICE_CHANGE);
  ASSERT_NE(OpenWindow(), nullptr);
  auto device = std::make_shared<zp::SimulatedUsbDevice>();
  device->SetDeviceDescriptor(zp::SimulatedUsbDevice::MakeDeviceDescriptor(0x1234, 0x5678));
  bus.Plug(device);
  bus.Unplug(*device);
  EXPECT_TRUE(sim.Calls("OnDeviceChange").empty());  // posted to the window, not called on the bus's thread
  QCoreApplication::processEvents();
  // One call per event, in the order of the bus: 32768 for the arrival and 32772 for the removal.
  EXPECT_EQ(sim.Calls("OnDeviceChange"),
            (std::vector<std::string>{"OnDeviceChange(32768,0)=-1", "OnDeviceChange(32772,0)=-1"}));
  // Shut down inside the test body, because bus is a local and is gone by the time TearDown runs.
  zc::lib::ShutdownCCDDLL();
  window = nullptr;
  bus.Plug(device);
  QCoreApplication::processEvents();
  EXPECT_EQ(sim.Calls("OnDeviceChange").size(), 2u);  // nobody listens any more
}

}  // namespace
