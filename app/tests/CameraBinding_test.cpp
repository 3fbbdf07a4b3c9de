// The camera control library as the program binds it: the fake library in a
// folder of the test's own as "CCD.so", bound all or none at start-up, its
// window shown and hidden by command 32900, its calls into the host
// callback, and the exit order in which the callback outlives the library's
// shut-down and the library's timers die before it is unloaded.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "FakeCcdHost.h"
#include "app/AppIds.h"
#include "app/CameraBinding.h"
#include "engine/CameraTransfer.h"
#include "engine/FitsFile.h"
#include "engine/FitsHeader.h"
#include "framework/Help.h"
#include "platform/Trace.h"
#include "shell/Settings.h"

namespace {

using namespace apptest;
using fakeccd::FakeCcdFolder;
namespace cmd = zylar::app::cmd;
namespace row = zylar::app::row;

// The program's binding over a folder holding one variant of the fake, with
// the trace and the frame's camera handlers recorded.
struct BindingFixture : AppFixture {
  FakeCcdFolder fake;
  RecordedTimers timers;
  std::vector<std::string> trace;
  std::vector<int> received;  // modes of ReceiveCameraImage that reached the handler
  int closed = 0;

  explicit BindingFixture(const std::string& variant) : fake(folder, variant) {
    zp::SetTraceEnabled(true);
    zp::SetTraceSink([this](std::string_view text) { trace.emplace_back(text); });
    InstallCameraLibraryBinding();
    CMainFrame::SetCameraImageHandlers({[this](CMainFrame&, int mode) { received.push_back(mode); },
                                        [this](CMainFrame&) { ++closed; }});
  }
  ~BindingFixture() {
    if (app) {
      if (app->MainFrame()) app->MainFrame()->DestroyWindow();
      app->ExitInstance();
      app.reset();
    }
    CMainFrame::SetCameraImageHandlers({});
    SetCameraCallbackFactory({});
    SetCameraLibraryBinder({});
    zp::SetTraceSink({});
    zp::SetTraceEnabled(false);
  }
  bool Enabled(int id) {
    zf::CmdUI ui(id);
    app->MainFrame()->Router().Update(ui);
    return ui.Enabled();
  }
  int Checked(int id) {
    zf::CmdUI ui(id);
    app->MainFrame()->Router().Update(ui);
    return ui.Check() ? *ui.Check() : -1;
  }
  bool TraceHas(const std::string& text) const {
    for (const std::string& t : trace)
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
};

using Lines = std::vector<std::string>;

TEST(CameraBinding, ALibraryLackingOnlySetCalValidIsUnloadedAndNeverInitialised) {
  BindingFixture f("FakeCCDNoCalValid");
  f.Start();
  EXPECT_FALSE(f.app->IsCameraLibraryLoaded());
  EXPECT_FALSE(CameraBinding().IsBound());
  EXPECT_FALSE(CameraBinding().module.loaded());
  EXPECT_FALSE(f.fake.Loaded());
  EXPECT_EQ(f.fake.Log(), Lines{});  // neither initialised nor shut down
  EXPECT_TRUE(f.TraceHas("has no function SetCalValid")) << ::testing::PrintToString(f.trace);
  EXPECT_EQ(zylar::engine::GetCCDImage, nullptr);
  EXPECT_FALSE(f.Enabled(cmd::kCameraWindow));
  EXPECT_TRUE(f.messages.Shown().empty());
}

TEST(CameraBinding, NoLibraryInTheProgramsFolderMeansNoCameraControlAndNoMessage) {
  AppFixture f;
  InstallCameraLibraryBinding();
  std::vector<std::string> trace;
  zp::SetTraceEnabled(true);
  zp::SetTraceSink([&](std::string_view text) { trace.emplace_back(text); });
  f.Start();
  EXPECT_FALSE(f.app->IsCameraLibraryLoaded());
  EXPECT_FALSE(CameraBinding().IsBound());
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_NE(trace[0].find("CCD.so was not found"), std::string::npos) << trace[0];
  EXPECT_TRUE(f.messages.Shown().empty());
  zp::SetTraceSink({});
  zp::SetTraceEnabled(false);
  SetCameraCallbackFactory({});
  SetCameraLibraryBinder({});
}

TEST(CameraBinding, WithoutACameraTheFirstShowUnloadsTheLibraryAndDisablesTheCommand) {
  BindingFixture f("FakeCCDNoCamera");
  f.Start();
  EXPECT_TRUE(f.app->IsCameraLibraryLoaded());  // it bound at start-up
  EXPECT_FALSE(CameraBinding().IsBound());
  EXPECT_EQ(f.fake.Log(), (Lines{"InitCCDControl", "ShowCCDControl 1", "ShutdownCCDDLL"}));
  EXPECT_FALSE(f.fake.Loaded());
  // The library's timer went before the library did.
  EXPECT_EQ(f.timers.Find(50), nullptr);
  EXPECT_EQ(zylar::engine::GetCCDImage, nullptr);
  EXPECT_EQ(zylar::engine::GetCCDBuffer, nullptr);
  EXPECT_EQ(zylar::engine::DoColorSynthesis, nullptr);
  EXPECT_FALSE(f.Enabled(cmd::kCameraWindow));
  // Every later call that tests its entry point finds it null.
  f.app->MainFrame()->ExecuteCommand(cmd::kCameraWindow);
  f.app->MainFrame()->ShowCameraWindow(true);
  f.app->MainFrame()->ReceiveCameraImage(1, 0);
  EXPECT_EQ(f.fake.Log().size(), 3u);
  EXPECT_TRUE(f.received.empty());
  Pump();
}

TEST(CameraBinding, TheBoundLibraryGetsTheFrameAndTheCallbackAndCommand32900HidesAndShowsItsWindow) {
  BindingFixture f("FakeCCD");
  CMainFrame& frame = f.Start();
  ASSERT_TRUE(CameraBinding().IsBound());
  EXPECT_TRUE(f.app->IsCameraLibraryLoaded());
  EXPECT_EQ(f.fake.Log(), (Lines{"InitCCDControl", "ShowCCDControl 1"}));
  auto window = FakeCcdFolder::Control<FakeCcdMainWindowProc>("FakeCcd_MainWindow");
  auto callback = FakeCcdFolder::Control<FakeCcdCallbackProc>("FakeCcd_Callback");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window(), static_cast<void*>(static_cast<QWidget*>(&frame)));
  EXPECT_EQ(callback(), CameraBinding().callback.get());
  EXPECT_NE(dynamic_cast<CCallback*>(callback()), nullptr);
  EXPECT_EQ(zylar::engine::GetCCDImage, CameraBinding().module.Function<zylar::engine::GetCCDImageProc>("GetCCDImage"));
  EXPECT_EQ(zylar::engine::GetCCDBuffer,
            CameraBinding().module.Function<zylar::engine::GetCCDBufferProc>("GetCCDBuffer"));
  EXPECT_EQ(zylar::engine::DoColorSynthesis,
            CameraBinding().module.Function<zylar::engine::DoColorSynthesisProc>("DoColorSynthesis"));
  EXPECT_NE(f.timers.Find(50), nullptr);
  EXPECT_TRUE(f.Enabled(cmd::kCameraWindow));
  EXPECT_EQ(f.Checked(cmd::kCameraWindow), 1);
  EXPECT_EQ(GetSettingBool(row::kCameraShown), 1);

  // Hiding keeps the library loaded; showing again asks for the window.
  ASSERT_TRUE(frame.ExecuteCommand(cmd::kCameraWindow));
  EXPECT_TRUE(CameraBinding().IsBound());
  EXPECT_TRUE(f.fake.Loaded());
  EXPECT_EQ(f.Checked(cmd::kCameraWindow), 0);
  EXPECT_EQ(GetSettingBool(row::kCameraShown), 0);
  ASSERT_TRUE(frame.ExecuteCommand(cmd::kCameraWindow));
  EXPECT_EQ(f.Checked(cmd::kCameraWindow), 1);
  EXPECT_EQ(f.fake.Log(), (Lines{"InitCCDControl", "ShowCCDControl 1", "ShowCCDControl 0", "ShowCCDControl 1"}));
}

// The camera library this build makes, alone in the program's folder (no
// plug-in beside it, so no camera connects): all fifteen exports bind, it is
// initialised, its first show finds no camera, and it is shut down and
// unloaded again with none of its timers left.
TEST(CameraBinding, TheBuildsOwnCameraLibraryBindsAndWithoutACameraIsUnloaded) {
  const std::string built = std::string(ZYLAR_BIN_DIR) + "/CCD.so";
  ASSERT_TRUE(std::filesystem::exists(built)) << "the build made no camera library: " << built;
  AppFixture f;
  RecordedTimers timers;
  std::filesystem::copy_file(built, f.folder + "/CCD.so");
  InstallCameraLibraryBinding();
  std::vector<std::string> trace;
  zp::SetTraceEnabled(true);
  zp::SetTraceSink([&](std::string_view text) { trace.emplace_back(text); });
  f.Start();
  zp::SetTraceSink({});
  zp::SetTraceEnabled(false);
  // Bound and initialised at start-up, unloaded after the first show.
  EXPECT_TRUE(f.app->IsCameraLibraryLoaded()) << ::testing::PrintToString(trace);
  EXPECT_FALSE(CameraBinding().IsBound());
  EXPECT_FALSE(CameraBinding().module.loaded());
  void* handle = ::dlopen((f.folder + "/CCD.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(handle, nullptr);
  if (handle) ::dlclose(handle);
  EXPECT_EQ(timers.Find(50), nullptr);
  Pump();
  SetCameraCallbackFactory({});
  SetCameraLibraryBinder({});
}

TEST(CameraCallback, NotifyHandlesEventsZeroOneTwoAndSevenAndNothingElse) {
  BindingFixture f("FakeCCD");
  CMainFrame& frame = f.Start();
  auto notify = FakeCcdFolder::Control<FakeCcdNotifyProc>("FakeCcd_Notify");
  ASSERT_NE(notify, nullptr);
  const int nightBefore = frame.GetNightVisionMode();
  for (int event : {5, 6, 9, 10, 3, -1, 100}) notify(event, 0);
  EXPECT_TRUE(f.received.empty());
  EXPECT_EQ(f.closed, 0);
  EXPECT_EQ(frame.GetNightVisionMode(), nightBefore);
  notify(0, 0);
  notify(1, 7);
  notify(2, 0);
  notify(7, 0);
  EXPECT_EQ(f.received, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(f.closed, 1);
  // Under the tool lock no frame is taken.
  QWidget holder;
  frame.LockToolsByWindow(&holder, 2);
  notify(1, 0);
  frame.UnlockToolsByWindow(&holder);
  EXPECT_EQ(f.received.size(), 3u);
}

TEST(CameraCallback, NightVisionAnswersWhetherItWasOnAndARepeatedRequestPostsOnce) {
  BindingFixture f("FakeCCD");
  CMainFrame& frame = f.Start();
  auto night = FakeCcdFolder::Control<FakeCcdSetNightVisionProc>("FakeCcd_SetNightVision");
  ASSERT_NE(night, nullptr);
  ASSERT_EQ(frame.GetNightVisionMode(), 0);
  EXPECT_EQ(night(2), 0);  // the mode before was 0
  EXPECT_EQ(frame.GetNightVisionMode(), 2);
  EXPECT_EQ(night(2), 1);
  const int posted = frame.NightVisionRequestsPosted();
  EXPECT_EQ(night(-1), 1);
  EXPECT_EQ(night(-1), 1);
  EXPECT_EQ(night(-1), 1);
  EXPECT_EQ(frame.NightVisionRequestsPosted(), posted + 1);
  EXPECT_EQ(frame.GetNightVisionMode(), 2);
  // After a repeated request the same mode switches again.
  EXPECT_EQ(night(2), 1);
  EXPECT_EQ(night(0), 1);
  EXPECT_EQ(frame.GetNightVisionMode(), 0);
  EXPECT_EQ(night(0), 0);
}

TEST(CameraCallback, ShowHelpOpensTheContextsPage) {
  BindingFixture f("FakeCCD");
  std::filesystem::create_directories(f.folder + "/help");
  std::ofstream(f.folder + "/help/expose.html") << "<html></html>";
  std::ofstream(f.folder + "/help/context.map") << "131200 expose.html\n";
  std::vector<std::string> urls;
  zf::SetUrlOpener([&](const std::string& url) {
    urls.push_back(url);
    return true;
  });
  f.Start();
  auto help = FakeCcdFolder::Control<FakeCcdShowHelpProc>("FakeCcd_ShowHelp");
  ASSERT_NE(help, nullptr);
  help(131200);
  help(4242);  // no page: nothing
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_NE(urls[0].find("expose.html"), std::string::npos);
  zf::SetUrlOpener({});
}

// The autosave's screen-stretch keywords: the preset's name (none for
// Manual) and the display levels, clamped to the int range before they are
// truncated, NaN as 0; a file already at the path is never replaced.
TEST(CameraAutosave, StretchKeywordsAreClampedAndAnExistingFileStays) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  const int size[2] = {20, 10};
  ImageHandle h = nullptr;
  ASSERT_EQ(IPR_NewImage(size, 0, &h), IPR_OK);
  ImageSlot* slot = IPR_FindImageSlot(h);
  for (int i = 0; i < 200; ++i) slot->monoPlane[i] = static_cast<float>(i * 100);
  struct Case {
    const char* name;
    int mode;
    float low, high;
    const char* stretch;  // null: no CSTRETCH
    int black, white;
  } cases[] = {
      {"Manual, NaN and beyond the int range", 6, std::nanf(""), 1e20f, nullptr, 0, 2147483647},
      {"High, negative beyond the range", 2, -1e20f, 12345.9f, "High", -2147483647 - 1, 12345},
      {"Medium, fractions truncated toward zero", 1, -3.7f, 3.7f, "Medium", -3, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slot->stretchMode = c.mode;
    slot->displayLow = c.low;
    slot->displayHigh = c.high;
    const std::string path = f.folder + "/frame_" + std::to_string(++n) + ".fit";
    ASSERT_TRUE(frame.AutosaveCameraImage(h, path, false));
    ImageHandle back = nullptr;
    ASSERT_EQ(IPR_NewHandle(&back), IPR_OK);
    ASSERT_EQ(IPR_FitsLoad(&back, path.c_str(), 1, nullptr), IPR_OK);
    const CFitsHeader* header = IPR_FindImageSlot(back)->header;
    ASSERT_NE(header, nullptr);
    if (c.stretch) {
      ASSERT_NE(header->GetString("CSTRETCH"), nullptr);
      EXPECT_EQ(std::string(header->GetString("CSTRETCH")), c.stretch);
    } else {
      EXPECT_FALSE(header->Exists("CSTRETCH"));
    }
    EXPECT_EQ(header->GetInt("CBLACK"), c.black);
    EXPECT_EQ(header->GetInt("CWHITE"), c.white);
    EXPECT_EQ(IPR_FindImageSlot(back)->monoPlane[199], 19900.0f);  // 16-bit samples
    IPR_DeleteImage(&back);
  }
  const std::string existing = f.folder + "/frame_1.fit";
  const auto before = std::filesystem::file_size(existing);
  slot->monoPlane[0] = 7.0f;
  EXPECT_FALSE(frame.AutosaveCameraImage(h, existing, false));
  EXPECT_EQ(std::filesystem::file_size(existing), before);
  EXPECT_TRUE(frame.AutosaveCameraImage(h, existing, true));
  EXPECT_FALSE(frame.AutosaveCameraImage(nullptr, f.folder + "/none.fit", false));
  EXPECT_FALSE(std::filesystem::exists(f.folder + "/none.fit"));
  IPR_DeleteImage(&h);
}

// The exit order: the library shuts down while the callback still lives
// (the library's shut-down calls it), its timer is killed, and only then is
// the library freed. ZYLAR_FAKE_CCD_TOUCH names the variant: the program's
// test Binding.ExitOrderUnderAddressSanitizer runs this case with the
// sanitizer's build of the fake, in which a deleted callback is an error.
TEST(ExitOrder, TheCallbackLivesThroughShutdownAndTheLibraryGoesLast) {
  const char* variant = std::getenv("ZYLAR_FAKE_CCD_TOUCH");
  BindingFixture f(variant && *variant ? variant : "FakeCCDTouchCallback");
  CMainFrame& frame = f.Start();
  ASSERT_TRUE(CameraBinding().IsBound());
  ASSERT_NE(f.timers.Find(50), nullptr);
  EXPECT_TRUE(frame.close());
  f.app->ExitInstance();
  EXPECT_EQ(f.fake.Log(), (Lines{"InitCCDControl", "ShowCCDControl 1", "ShutdownCCDDLL", "callback 273"}));
  EXPECT_EQ(f.timers.Find(50), nullptr);
  EXPECT_FALSE(f.fake.Loaded());
  EXPECT_EQ(CameraBinding().callback, nullptr);
  Pump();
}

}  // namespace
