// The program's own objects with its camera control library and the
// simulated camera in one process, as the program runs them: copies of
// CCD.so and the simulator from the build's camera program folder lie in the
// program folder of the test, start-up binds the library and opens its
// window, and the test moves the clock and delivers the controller's ticks.
// The window is reached through command 32900 and driven by control ids;
// series land in FITS files through the program's camera image arrival.
//
// With ZYLAR_SERIES_PEER_DIR set, the series cases write their files there,
// with the frames the simulator delivered and a list of what each file
// should hold, for the astropy peer (series_astropy.py).

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ControlLayout.h"
#include "DocTestSupport.h"
#include "PlugInTestSupport.h"
#include "app/AppIds.h"
#include "app/CameraBinding.h"
#include "docshell/DocumentShell.h"
#include "engine/FitsFile.h"
#include "engine/FitsHeader.h"
#include "framework/Help.h"
#include "framework/Dialog.h"
#include "framework/ProfileValues.h"
#include "framework/PropertySheet.h"
#include "platform/Clock.h"
#include "platform/ModuleLoader.h"
#include "platform/Profile.h"
#include "settings/DialogSettings.h"
#include "window/DlgExpose.h"

namespace {

namespace fs = std::filesystem;
namespace zp = zylar::platform;
namespace zf = zylar::fw;
namespace zc = zylar::camera;
using namespace zc::expose_id;

// Mode list items of a deep-sky camera.
constexpr int kLight2x2 = 2;
constexpr int kDark2x2 = 3;
// The help context of the Expose page: the framework's base for a window's
// resource plus its dialog number.
constexpr int kExposeHelpContext = 0x20000 + kTemplate;

std::vector<std::string> SeriesFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".fit") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CameraProgram : public ::testing::Test, public doctest::DocFixture {
 protected:
  CameraProgram() : doctest::DocFixture(false) {}

  void SetUp() override {
    for (const char* file : {"CCD.so", "CCDPlugDummy.so"})
      fs::copy_file(fs::path(ZYLAR_CAMERA_PROGRAM_DIR) / file, fs::path(folder) / file);
    simulator.emplace(fs::path(folder), "CCDPlugDummy.so");  // reset to its defaults
    ASSERT_TRUE(simulator->module.loaded());
    const char* peer = std::getenv("ZYLAR_SERIES_PEER_DIR");
    peerDir = peer && *peer ? fs::path(peer) : fs::path();
    zylar::docshell::InstallDocumentShell();
    InstallCameraLibraryBinding();
  }
  void TearDown() override {
    if (app) {
      if (app->MainFrame()) app->MainFrame()->DestroyWindow();
      app->ExitInstance();
      app.reset();
    }
    doctest::Pump();
    CMainFrame::SetCameraImageHandlers({});
    CMainFrame::SetFitsHeaderWindowFactory({});
    SetCameraCallbackFactory({});
    SetCameraLibraryBinder({});
    zf::SetUrlOpener({});
    IPR_SetDefaultKeywords(nullptr, 0, 0, 0);
  }

  void SimSet(const char* name, double value) { simulator->Set(name, value); }
  int FramesDelivered() { return simulator->framesDelivered(); }

  // A value of the Expose page's settings, as the library keeps them.
  static void StorePageValue(const std::string& name, const std::string& text) {
    zp::AppProfile profile(zc::kCameraRegistryKey, zc::kCameraProfileName);
    zf::WriteProfileValue(profile, "D3130_" + name, text);
  }

  // The camera window, a top-level window of the process.
  zf::CPropertySheet* Sheet() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* sheet = dynamic_cast<zf::CPropertySheet*>(w); sheet && sheet->windowTitle() == "Camera Control")
        return sheet;
    return nullptr;
  }
  zf::CPropertyPage* Page() const {
    zf::CPropertySheet* sheet = Sheet();
    return sheet ? sheet->GetPage(0) : nullptr;
  }
  bool WindowVisible() const { return CameraBinding().entry.IsCCDControlVisible() != 0; }

  // One tick of the controller's timer, 50 ms later.
  void Tick() {
    clock.AdvanceMs(50);
    ASSERT_TRUE(timers.Fire(50)) << "no controller timer";
  }
  // Ticks until done() holds; false after ms of test time.
  bool TickUntil(const std::function<bool()>& done, int ms = 20000) {
    for (int t = 0; t < ms; t += 50) {
      if (done()) return true;
      Tick();
    }
    return done();
  }

  // The program started with the series folder stored for the page.
  zf::CPropertyPage* StartWithSeriesFolder(const fs::path& images) {
    fs::create_directories(images);
    StorePageValue("EXP_DESTDIR", images.string() + "/");
    Start();
    EXPECT_TRUE(CameraBinding().IsBound());
    return Page();
  }
  // An Autosave series of the page, started with its Expose button.
  void StartSeries(zf::CPropertyPage* page, int mode, int count, const std::string& seconds) {
    page->UserSelect(kMode, mode);
    page->UserSelect(kRunMode, zc::kRunAutosave);
    page->UserType(kCount, std::to_string(count));
    page->UserType(kBaseName, "Image");
    page->UserType(kExposure, seconds);
    Tick();  // the status report after the settings enables Expose
    ASSERT_TRUE(page->IsDlgItemEnabled(kExpose));
    page->Click(kExpose);
  }
  // The series is over: Expose is offered again and no exposure runs.
  bool SeriesOver(zf::CPropertyPage* page) { return page->IsDlgItemEnabled(kExpose) && !page->IsDlgItemEnabled(kStop); }

  // The folder of a series case: the peer's, or one of the test's own.
  fs::path SeriesFolder(const std::string& name) const {
    return peerDir.empty() ? fs::path(folder) / ("séries " + name) : peerDir / name;
  }
  // The simulator dumps what it delivers into folder/frames.
  void DumpFramesInto(const fs::path& into) {
    fs::create_directories(into / "frames");
    simulator->SetText("dump.folder", (into / "frames").string().c_str());
  }

  zp::TestClock clock{std::chrono::hours(1)};
  zp::ScopedTestTime time{clock};
  apptest::RecordedTimers timers;
  std::optional<plugintest::Dummy> simulator;
  fs::path peerDir;
};

// Command 32900 hides the window the start-up opened and shows it again in
// place; the picture of the shown window holds every control apart.
TEST_F(CameraProgram, Command32900HidesAndShowsTheWindowWithItsControlsApart) {
  CMainFrame& frame = Start();
  ASSERT_TRUE(CameraBinding().IsBound());
  zf::CPropertySheet* sheet = Sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->parentWidget(), static_cast<QWidget*>(&frame));
  ASSERT_NE(Page(), nullptr);
  EXPECT_EQ(Page()->TemplateId(), kTemplate);
  const QPoint place = sheet->pos();

  ASSERT_TRUE(frame.ExecuteCommand(zylar::app::cmd::kCameraWindow));
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_FALSE(WindowVisible());
  ASSERT_TRUE(frame.ExecuteCommand(zylar::app::cmd::kCameraWindow));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(WindowVisible());
  EXPECT_EQ(sheet->pos(), place);
  EXPECT_EQ(Sheet(), sheet);  // the same window, never a second one
  // While the program offers its images for saving its main window is
  // disabled; the camera window stays usable.
  zf::EnableOwnerWindow(&frame, false);
  EXPECT_FALSE(frame.isEnabled());
  EXPECT_TRUE(sheet->isEnabled());
  EXPECT_TRUE(Page()->IsDlgItemEnabled(kMode));
  zf::EnableOwnerWindow(&frame, true);

  doctest::Pump();
  const QImage picture = sheet->grab().toImage();
  EXPECT_EQ(picture.size(), sheet->size());
  EXPECT_TRUE(picture.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/camera-window-in-program.png")));
  EXPECT_GE(zylar::testsupport::ExpectControlsInsideAndApart(*Page(), *sheet), 20);
  EXPECT_TRUE(messages.Shown().empty());
}

// F1 and the What's This click in the window open the Expose page's help
// through the program's help map; without the page nothing happens.
TEST_F(CameraProgram, HelpGoesThroughTheProgramsHelpMap) {
  fs::create_directories(fs::path(folder) / "help");
  std::ofstream(fs::path(folder) / "help" / "expose.html") << "<html></html>";
  std::ofstream(fs::path(folder) / "help" / "context.map") << kExposeHelpContext << " expose.html\n";
  std::vector<std::string> urls;
  zf::SetUrlOpener([&](const std::string& url) {
    urls.push_back(url);
    return true;
  });
  Start();
  zf::CPropertyPage* page = Page();
  ASSERT_NE(page, nullptr);
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(page->GetDlgItem(kExposure), &f1);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_NE(urls[0].find("expose.html"), std::string::npos) << urls[0];
  QWidget* stop = page->GetDlgItem(kStop);
  QHelpEvent whatsThis(QEvent::WhatsThis, QPoint(2, 2), stop->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(stop, &whatsThis);
  EXPECT_EQ(urls.size(), 2u);
  // Other keys stay the controls' own.
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(page->GetDlgItem(kExposure), &f2);
  EXPECT_EQ(urls.size(), 2u);

  fs::remove(fs::path(folder) / "help" / "expose.html");
  QKeyEvent again(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(page->GetDlgItem(kExposure), &again);
  EXPECT_EQ(urls.size(), 2u);
  EXPECT_TRUE(messages.Shown().empty());
}

// Writes what the peer checks of one series: per file the frame the
// simulator delivered for it and the keywords it should carry.
void WriteManifest(const fs::path& folder, const std::vector<std::string>& files, int firstFrame,
                   const std::string& type, double seconds, int binning, std::time_t after, std::time_t before) {
  std::ofstream out(folder / "manifest.csv");
  out << "file,frame,type,exptime,binning,instrume,start_after,start_before\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    char frame[32];
    std::snprintf(frame, sizeof frame, "frame_%04d.fit", firstFrame + static_cast<int>(i));
    out << files[i] << "," << frame << "," << type << "," << seconds << "," << binning << ",Dummy Camera," << after
        << "," << before << "\n";
  }
}

// Three 0.5 s light frames at binning 2 into a folder holding Image_0007.fit:
// Image_0008.fit to Image_0010.fit, each the frame the camera delivered.
TEST_F(CameraProgram, ALightSeriesAtBinning2FollowsTheHighestNumber) {
  const fs::path images = SeriesFolder("light");
  fs::create_directories(images);
  std::ofstream(images / "Image_0007.fit") << "an earlier series";
  DumpFramesInto(images);
  SimSet("sensor.width", 200);
  SimSet("sensor.height", 150);
  SimSet("sky.readNoise", 3);
  SimSet("sky.randomStars", 6);
  zf::CPropertyPage* page = StartWithSeriesFolder(images);
  ASSERT_NE(page, nullptr);
  IPR_SetDefaultKeywords(nullptr, 0, 1, 0);  // the camera's name as INSTRUME
  const std::time_t after = std::time(nullptr);
  StartSeries(page, kLight2x2, 3, "0.5");
  ASSERT_TRUE(TickUntil([&] { return SeriesOver(page) && FramesDelivered() == 3; })) << page->GetDlgItemText(kStatus);
  for (int i = 0; i < 10; ++i) Tick();  // nothing more is started
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(FramesDelivered(), 3);
  const std::vector<std::string> files = {"Image_0008.fit", "Image_0009.fit", "Image_0010.fit"};
  std::vector<std::string> expected = files;
  expected.insert(expected.begin(), "Image_0007.fit");
  EXPECT_EQ(SeriesFiles(images), expected);
  EXPECT_TRUE(messages.Shown().empty()) << Texts().front();
  // The files as the program reads them back.
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    ImageHandle h = nullptr;
    ASSERT_EQ(IPR_NewHandle(&h), IPR_OK);
    ASSERT_EQ(IPR_FitsLoad(&h, (images / name).c_str(), 1, nullptr), IPR_OK);
    const ImageSlot* slot = IPR_FindImageSlot(h);
    EXPECT_EQ(slot->width, 100);
    EXPECT_EQ(slot->height, 75);
    EXPECT_EQ(slot->header->GetInt("XBINNING"), 2);
    IPR_DeleteImage(&h);
  }
  WriteManifest(images, files, 1, "Light Frame", 0.5, 2, after, before);
}

// A series of dark frames is typed as darks.
TEST_F(CameraProgram, ADarkSeriesIsTypedDark) {
  const fs::path images = SeriesFolder("dark");
  fs::create_directories(images);
  DumpFramesInto(images);
  SimSet("sensor.width", 120);
  SimSet("sensor.height", 80);
  zf::CPropertyPage* page = StartWithSeriesFolder(images);
  ASSERT_NE(page, nullptr);
  IPR_SetDefaultKeywords(nullptr, 0, 1, 0);
  const std::time_t after = std::time(nullptr);
  StartSeries(page, kDark2x2, 2, "1");
  ASSERT_TRUE(TickUntil([&] { return SeriesOver(page) && FramesDelivered() == 2; })) << page->GetDlgItemText(kStatus);
  const std::time_t before = std::time(nullptr);
  const std::vector<std::string> files = {"Image_0001.fit", "Image_0002.fit"};
  EXPECT_EQ(SeriesFiles(images), files);
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    ImageHandle h = nullptr;
    ASSERT_EQ(IPR_NewHandle(&h), IPR_OK);
    ASSERT_EQ(IPR_FitsLoad(&h, (images / name).c_str(), 1, nullptr), IPR_OK);
    const char* type = IPR_FindImageSlot(h)->header->GetString("IMAGETYP");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, "Dark Frame");
    IPR_DeleteImage(&h);
  }
  WriteManifest(images, files, 1, "Dark Frame", 1.0, 2, after, before);
}

// A file that took the next name after the series started is never
// replaced: "Could not autosave <path>." and the series stops.
TEST_F(CameraProgram, AnExistingTargetFileStopsTheSeries) {
  const fs::path images = fs::path(folder) / "séries";
  fs::create_directories(images);
  std::ofstream(images / "Image_0007.fit") << "an earlier series";
  SimSet("sensor.width", 64);
  SimSet("sensor.height", 64);
  zf::CPropertyPage* page = StartWithSeriesFolder(images);
  ASSERT_NE(page, nullptr);
  StartSeries(page, kLight2x2, 3, "0.5");
  ASSERT_TRUE(TickUntil([&] { return fs::exists(images / "Image_0008.fit"); }));
  std::ofstream(images / "Image_0009.fit") << "someone else's";
  ASSERT_TRUE(TickUntil([&] { return messages.Count() > 0; }));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Could not autosave " + (images / "Image_0009.fit").string() + "."});
  EXPECT_NE(messages.Last().style & zp::MB_ICONWARNING, 0u);
  ASSERT_TRUE(TickUntil([&] { return SeriesOver(page); }));
  for (int i = 0; i < 60; ++i) Tick();
  EXPECT_EQ(FramesDelivered(), 2);
  EXPECT_FALSE(fs::exists(images / "Image_0010.fit"));
  std::ifstream kept(images / "Image_0009.fit");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
  EXPECT_EQ(messages.Count(), 1u);
}

// While a modal tool holds the tool lock the frame waits in the library,
// announced again every tick; once the lock is gone it is saved, and the
// series goes on without losing a frame.
TEST_F(CameraProgram, AFrameWaitsForTheToolLockAndNoneIsLost) {
  const fs::path images = fs::path(folder) / "séries";
  SimSet("sensor.width", 64);
  SimSet("sensor.height", 64);
  zf::CPropertyPage* page = StartWithSeriesFolder(images);
  ASSERT_NE(page, nullptr);
  CMainFrame& frame = *app->MainFrame();
  QWidget tool;
  frame.LockToolsByWindow(&tool, 2);
  StartSeries(page, kLight2x2, 2, "0.5");
  ASSERT_TRUE(TickUntil([&] { return FramesDelivered() == 1; }));
  for (int i = 0; i < 40; ++i) Tick();  // two seconds under the lock
  EXPECT_TRUE(SeriesFiles(images).empty());
  EXPECT_EQ(FramesDelivered(), 1);  // the series waits with its frame
  frame.UnlockToolsByWindow(&tool);
  ASSERT_TRUE(TickUntil([&] { return SeriesOver(page) && FramesDelivered() == 2; }));
  for (int i = 0; i < 10; ++i) Tick();
  EXPECT_EQ(SeriesFiles(images), (std::vector<std::string>{"Image_0001.fit", "Image_0002.fit"}));
  EXPECT_EQ(FramesDelivered(), 2);
  EXPECT_TRUE(messages.Shown().empty());
}

}  // namespace
