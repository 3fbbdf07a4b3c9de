// The shipped library CCD.so, loaded at run time from a copy beside the
// simulated camera in a folder of the test's own, as the program loads it:
// its exported names, the floating-point mask, the request function's
// variable argument, the frame copy's contract, the scripting object and the
// message filter, its timer and its unloading. The library's window is the
// headless one the tests give it through the sheet factory.

#include <QApplication>
#include <cfenv>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <set>

#include "CameraFrameContract.h"
#include "CameraLibrarySupport.h"
#include "platform/FpMask.h"
#include "zylar/CVScript.h"
#include "zylar/CameraControl.h"

namespace {

namespace zc = zylar::camera;
namespace zp = zylar::platform;
using cameratest::HeadlessSheet;
using plugintest::Place;

// The library's exports, looked up by their names.
struct Ccd {
  zylar::CameraControlEntryPoints e;
  IgnoreGuiderProc ignoreGuider = nullptr;
  ZylarCCDReqProc request = nullptr;
};

class LibraryTest : public cameratest::LibraryTest {
 public:  // the contract's frame source below reaches the library through these
  void SetUp() override {
    cameratest::LibraryTest::SetUp();
    zc::SetLibraryFolder(std::string());  // the library finds its folder itself
    std::filesystem::copy_file(ZYLAR_CCD_FILE, folder / "CCD.so");
  }
  void TearDown() override {
    if (library.loaded() && ccd.e.ShutdownCCDDLL) ccd.e.ShutdownCCDDLL();
    library.Unload();
    cameratest::LibraryTest::TearDown();
  }

  void Load() {
    library = zp::Module::Load(folder.string(), "CCD.dll");
    ASSERT_TRUE(library.loaded()) << library.error();
    auto& e = ccd.e;
    e.InitCCDControl = library.Function<InitCCDControlProc>("InitCCDControl");
    e.ShutdownCCDDLL = library.Function<ShutdownCCDDLLProc>("ShutdownCCDDLL");
    e.IsCCDControlVisible = library.Function<IsCCDControlVisibleProc>("IsCCDControlVisible");
    e.ShowCCDControl = library.Function<ShowCCDControlProc>("ShowCCDControl");
    e.PreGetCCDImage = library.Function<PreGetCCDImageProc>("PreGetCCDImage");
    e.GetCCDImage = library.Function<GetCCDImageProc>("GetCCDImage");
    e.CCDSubframeAdjust = library.Function<CCDSubframeAdjustProc>("CCDSubframeAdjust");
    e.CCDIsActive = library.Function<CCDIsActiveProc>("CCDIsActive");
    e.CCDAbortSequence = library.Function<CCDAbortSequenceProc>("CCDAbortSequence");
    e.CCDGetVer = library.Function<CCDGetVerProc>("CCDGetVer");
    e.FilterDLLMsg = library.Function<FilterDLLMsgProc>("FilterDLLMsg");
    e.CCDScript = library.Function<CCDScriptProc>("CCDScript");
    e.GetCCDBuffer = library.Function<GetCCDBufferProc>("GetCCDBuffer");
    e.SetCalValid = library.Function<SetCalValidProc>("SetCalValid");
    e.DoColorSynthesis = library.Function<DoColorSynthesisProc>("DoColorSynthesis");
    ASSERT_TRUE(e.Complete());
    ccd.ignoreGuider = library.Function<IgnoreGuiderProc>("IgnoreGuider");
    ccd.request = library.Function<ZylarCCDReqProc>(kZylarCCDReqExport);
    ASSERT_NE(ccd.ignoreGuider, nullptr);
    ASSERT_NE(ccd.request, nullptr);
  }
  const void* Tag() const { return library.Symbol("ShowCCDControl"); }

  // Loads the library with the simulator as "Dummy" and opens its window.
  HeadlessSheet* OpenWithSimulator(plugintest::Dummy** simulator = nullptr) {
    plugintest::Dummy& sim = UseDummy("CCDPlugDummy.so", "CCDPlugDummy.so");
    if (simulator) *simulator = &sim;
    Load();
    if (!library.loaded()) return nullptr;
    sheets.emplace();
    ccd.e.InitCCDControl(MainWindowHandle(), nullptr, &callback);
    EXPECT_EQ(ccd.e.ShowCCDControl(1), 1);
    return sheets->last;
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n && !timers.made.empty(); ++i) {
      clock.AdvanceMs(50);
      cameratest::ScopedTimers::Fire(timers.made.back());
    }
  }
  // One light frame of the main camera, taken by the program.
  bool TakeFrame(HeadlessSheet* sheet) {
    callback.Take();
    zc::ExposureRequest r;
    r.seconds = 0.05f;
    sheet->Start(r);
    for (int i = 0; i < 200; ++i) {
      Tick();
      if (callback.Count(CCDNOTIFY_IMAGE_UPDATE) > 0) break;
    }
    ImageDescriptor d{};
    char title[zylar::kCCDTitleSize];
    return ccd.e.PreGetCCDImage(0, &d, title) == 1;
  }

  zp::Module library;
  Ccd ccd;
  std::optional<cameratest::ScopedSheets> sheets;
};

std::set<std::string> DynamicSymbols(const std::string& file) {
  std::set<std::string> names;
  const std::string command = std::string("'") + ZYLAR_NM + "' -D --defined-only '" + file + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], type[8], name[900];
    if (std::sscanf(line, "%63s %7s %899s", address, type, name) == 3) names.insert(name);
  }
  ::pclose(pipe);
  return names;
}

TEST_F(LibraryTest, ExportsAndTheTableAgreeBothWays) {
  const std::set<std::string> symbols = DynamicSymbols(ZYLAR_CCD_FILE);
  const std::set<std::string> table(std::begin(zylar::kCameraLibraryExportNames),
                                    std::end(zylar::kCameraLibraryExportNames));
  EXPECT_EQ(symbols, table);
  for (std::size_t i = 0; i < zylar::kCameraExportCount; ++i) {
    EXPECT_EQ(std::string(zylar::kCameraExportNames[i]), zylar::kCameraLibraryExportNames[i]);
  }
  Load();
  for (const char* name : zylar::kCameraLibraryExportNames) {
    std::string why;
    EXPECT_NE(library.Symbol(name, &why), nullptr) << why;
  }
}

// The shipped library has no window of its own: without one given, there
// is no camera window even with a camera in its folder.
TEST_F(LibraryTest, WithoutAWindowShowAnswersZeroAndUnloadsWithNoTimerLeft) {
  // The simulator under a name the detection does not know: no camera, so
  // the library's own window is not made either.
  UseDummy("CCDPlugDummy.so", "CCDPlugOther.so");
  Load();
  ccd.e.InitCCDControl(MainWindowHandle(), nullptr, &callback);
  EXPECT_EQ(ccd.e.ShowCCDControl(1), 0);
  EXPECT_EQ(ccd.e.IsCCDControlVisible(), 0);
  EXPECT_EQ(dummy->liveObjects(), 0);
  EXPECT_EQ(zylar::fw::LibraryTimerCount(Tag()), 1);
  ccd.e.ShutdownCCDDLL();
  EXPECT_EQ(zylar::fw::LibraryTimerCount(Tag()), 0);
  ccd.e.ShutdownCCDDLL();  // twice is harmless
  library.Unload();
  EXPECT_FALSE(plugintest::Loaded("CCD.so"));
  EXPECT_EQ(zylar::fw::ActiveTimerCount(), 0);
}

// Without a factory of the process the shipped library makes its own camera
// window when a camera connects, owned by the main frame it was given.
TEST_F(LibraryTest, TheShippedLibraryOpensItsOwnWindowForACamera) {
  UseDummy("CCDPlugDummy.so", "CCDPlugDummy.so");
  Load();
  ccd.e.InitCCDControl(MainWindowHandle(), &mainWindow, &callback);
  EXPECT_EQ(ccd.e.ShowCCDControl(1), 1);
  EXPECT_EQ(ccd.e.IsCCDControlVisible(), 1);
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == "Camera Control") window = w;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->parentWidget(), &mainWindow);
  EXPECT_EQ(dummy->liveObjects(), 1);
  EXPECT_EQ(ccd.e.CCDScript()->ActivateAllPages(), 1);
  ccd.e.ShowCCDControl(0);
  EXPECT_EQ(ccd.e.IsCCDControlVisible(), 0);
  EXPECT_FALSE(window->isVisible());
  ccd.e.ShutdownCCDDLL();
  EXPECT_EQ(dummy->liveObjects(), 0);  // the window closed the camera
}

TEST_F(LibraryTest, UnloadingWithoutShutdownTakesTheTimerAlong) {
  Load();
  const void* tag = Tag();
  ccd.e.InitCCDControl(MainWindowHandle(), nullptr, &callback);
  ccd.e.ShowCCDControl(1);
  EXPECT_EQ(zylar::fw::LibraryTimerCount(tag), 1);
  library.Unload();
  EXPECT_EQ(zylar::fw::LibraryTimerCount(tag), 0);
  ccd = Ccd{};
}

TEST_F(LibraryTest, ShutdownBeforeInitDoesNothing) {
  Load();
  ccd.e.ShutdownCCDDLL();
  EXPECT_EQ(ccd.e.IsCCDControlVisible(), 0);
  EXPECT_EQ(ccd.e.CCDIsActive(), 0);
  EXPECT_EQ(ccd.e.GetCCDBuffer(), nullptr);
  float planes[4] = {};
  EXPECT_FALSE(ccd.e.DoColorSynthesis(2, 2, planes, planes, planes, planes));
  ImageDescriptor d{};
  char title[zylar::kCCDTitleSize];
  EXPECT_EQ(ccd.e.PreGetCCDImage(0, &d, title), 0);
  EXPECT_EQ(ccd.e.CCDGetVer(), zc::VersionNumber(ZYLAR_CCD_VERSION_MAJOR, ZYLAR_CCD_VERSION_MINOR));
  static_assert(zc::VersionNumber(2, 4) == 204);
}

// The library looks for its plug-ins in its own folder: a copy elsewhere
// finds the simulator beside it.
TEST_F(LibraryTest, PlugInsComeFromTheLibrarysFolder) {
  HeadlessSheet* sheet = OpenWithSimulator();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->detection->Role(zc::kMainRole).fileName, "CCDPlugDummy.dll");
  EXPECT_EQ(ccd.e.IsCCDControlVisible(), 1);
  EXPECT_EQ(ccd.e.CCDIsActive(), 1);
  EXPECT_EQ(ccd.e.ShowCCDControl(0), 1);  // a later hide still answers the window
  EXPECT_EQ(ccd.e.IsCCDControlVisible(), 0);
}

// Fifteen exports mask every floating-point exception; IgnoreGuider and the
// request function leave the mask as they find it.
TEST_F(LibraryTest, FloatingPointMaskOfTheExports) {
  HeadlessSheet* sheet = OpenWithSimulator();
  ASSERT_NE(sheet, nullptr);
  auto& e = ccd.e;
  ImageDescriptor d{};
  char title[zylar::kCCDTitleSize];
  float plane[4] = {};
  CCDMessage message{nullptr, nullptr};
  struct Row {
    const char* name;
    std::function<void()> call;
    bool masks;
  };
  const Row rows[] = {
      {"InitCCDControl", [&] { e.InitCCDControl(MainWindowHandle(), nullptr, &callback); }, true},
      {"IsCCDControlVisible", [&] { e.IsCCDControlVisible(); }, true},
      {"ShowCCDControl", [&] { e.ShowCCDControl(1); }, true},
      {"PreGetCCDImage", [&] { e.PreGetCCDImage(0, &d, title); }, true},
      {"GetCCDImage", [&] { e.GetCCDImage(0, plane, 2, 2); }, true},
      {"CCDSubframeAdjust", [&] { e.CCDSubframeAdjust(CCDRect{0, 0, 4, 4}); }, true},
      {"CCDIsActive", [&] { e.CCDIsActive(); }, true},
      {"CCDAbortSequence", [&] { e.CCDAbortSequence(); }, true},
      {"CCDGetVer", [&] { e.CCDGetVer(); }, true},
      {"FilterDLLMsg", [&] { e.FilterDLLMsg(&message); }, true},
      {"CCDScript", [&] { e.CCDScript(); }, true},
      {"GetCCDBuffer", [&] { e.GetCCDBuffer(); }, true},
      {"SetCalValid", [&] { e.SetCalValid(true); }, true},
      {"DoColorSynthesis", [&] { e.DoColorSynthesis(2, 2, plane, plane, plane, plane); }, true},
      {"IgnoreGuider", [&] { ccd.ignoreGuider(); }, false},
      {"ZylarCCDReq", [&] { ccd.request(nullptr, CCDREQ_HOST_PRESENT); }, false},
      {"ShutdownCCDDLL", [&] { e.ShutdownCCDDLL(); }, true},
  };
  for (const Row& row : rows) {
    ::feenableexcept(FE_DIVBYZERO);
    ASSERT_FALSE(zp::AllFloatingPointExceptionsMasked());
    row.call();
    EXPECT_EQ(zp::AllFloatingPointExceptionsMasked(), row.masks) << row.name;
    zp::MaskFloatingPointExceptions();
  }
}

// The request function reads its third argument by request code: a double
// for 201, a pointer for 303, nothing for the others.
TEST_F(LibraryTest, RequestFunctionReadsItsArgumentByCode) {
  char name[zylar::kProfileNameBufferSize] = {};
  Load();
  EXPECT_EQ(ccd.request(nullptr, CCDREQ_GET_PROFILE_NAME, static_cast<char*>(name)), 29);
  EXPECT_STREQ(name, "Zylar QX Parvo\\Camera Control");
  EXPECT_EQ(ccd.request(nullptr, CCDREQ_HOST_PRESENT), 1);
  EXPECT_EQ(ccd.request(nullptr, 9999), 0);
  library.Unload();
  ccd = Ccd{};

  plugintest::Dummy& sim = UseDummy("CCDPlugDummy.so", "CCDPlugDummy.so");
  sim.addHostRequest("Open", CCDREQ_SET_MIN_EXPOSURE, 0.25);
  sim.addHostRequest("StartExposure", CCDREQ_UI_HOOK_104, 1);
  sim.addHostRequest("StartExposure", CCDREQ_UI_HOOK_105, 2);
  sheets.emplace();
  Load();
  ccd.e.InitCCDControl(MainWindowHandle(), nullptr, &callback);
  ASSERT_EQ(ccd.e.ShowCCDControl(1), 1);
  zc::ExposureRequest r;
  r.seconds = 0.1f;
  sheets->last->Start(r);
  const auto requests = sim.Calls("ZylarCCDReq(");
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], "ZylarCCDReq(201,0.25)=1");
  EXPECT_EQ(requests[requests.size() - 2], "ZylarCCDReq(104,1)=1");
  EXPECT_EQ(requests.back(), "ZylarCCDReq(105,2)=0");
  const auto starts = sim.Calls("StartExposure(");
  ASSERT_EQ(starts.size(), 1u);
  float seconds = 0;
  const int bits = std::stoi(starts[0].substr(std::strlen("StartExposure(")));
  std::memcpy(&seconds, &bits, sizeof seconds);
  EXPECT_EQ(seconds, 0.25f);
}

// The frame copy of the real library over the simulator keeps the contract
// the engine's fake keeps. The simulator's own buffer is the reference.
TEST_F(LibraryTest, TheFrameCopyKeepsTheContract) {
  class Source final : public cameracontract::FrameSource {
   public:
    explicit Source(LibraryTest& t) : m_t(t) {
      m_sheet = m_t.OpenWithSimulator(&m_sim);
      if (m_sim != nullptr) {
        m_sim->Set("sky.readNoise", 40);
        m_sim->Set("sky.randomStars", 5);
        m_sim->Set("sky.hotPixels", 3);
      }
    }
    cameracontract::GetImageProc GetImage() override { return m_t.ccd.e.GetCCDImage; }
    bool MakeFrame(int, int width, int height, bool colour) override {
      if (m_sheet == nullptr) return false;
      m_sim->Set("sensor.width", width);
      m_sim->Set("sensor.height", height);
      m_sim->Set("capabilities", colour ? PLUGCAP_COLOR_PLANES : PLUGCAP_CAMERA_NAME);
      m_sheet->RefreshCameraInfo(zc::kMainRole);
      if (!m_t.TakeFrame(m_sheet)) return false;
      m_colour = colour;
      if (colour) {
        // The plug-in hands out its interleaved planes from where plane 1 begins.
        float ignored[64];
        m_t.ccd.e.GetCCDImage(0x10, ignored, 8, 8);
      }
      m_samples = m_t.ccd.e.GetCCDBuffer();
      return m_samples != nullptr;
    }
    std::uint16_t Sample(int, int plane, long i) override {
      return m_colour ? m_samples[i * 3 + (plane == 0 ? 0 : plane - 1)] : m_samples[i];
    }
    void RemoveCameras() override {
      m_t.ccd.e.ShutdownCCDDLL();
      m_sheet = nullptr;
    }

   private:
    LibraryTest& m_t;
    HeadlessSheet* m_sheet = nullptr;
    plugintest::Dummy* m_sim = nullptr;
    const unsigned short* m_samples = nullptr;
    bool m_colour = false;
  };
  Source source(*this);
  cameracontract::ExpectFrameContract(source);
}

TEST_F(LibraryTest, ScriptingObject) {
  Load();
  CVScript* script = ccd.e.CCDScript();
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(ccd.e.CCDScript(), script);
  EXPECT_EQ(script->ActivateAllPages(), 0);  // no window yet
  EXPECT_STREQ(script->GetLastMessage(), "");
  char buffer[4] = "abc";
  EXPECT_EQ(script->Reserved05(buffer), buffer);
  EXPECT_EQ(buffer[0], '\0');
  int value = 5;
  EXPECT_EQ(script->Reserved23(&value), &value);
  EXPECT_EQ(value, 0);
  short s[6] = {1, 2, 3, 4, 5, 6};
  script->Reserved40(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
  for (short x : s) EXPECT_EQ(x, 0);
  struct Row {
    const char* slot;
    double answer;
    double expected;
  };
  const Row rows[] = {
      {"0", script->Reserved00(), 0.0},          {"2", static_cast<double>(script->Reserved02()), -1},
      {"4", static_cast<double>(script->Reserved04(1, 2)), 0}, {"18", static_cast<double>(script->Reserved18()), 200},
      {"20", static_cast<double>(script->Reserved20(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)), 3},
      {"26", script->Reserved26(), 3.4028234663852886e38}, {"31", static_cast<double>(script->Reserved31()), 1},
      {"38", script->Reserved38(), 3.4028234663852886e38}, {"47", static_cast<double>(script->Reserved47(1)), -1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.answer, r.expected) << "slot " << r.slot;
  library.Unload();
  ccd = Ccd{};
  HeadlessSheet* sheet = OpenWithSimulator();
  ASSERT_NE(sheet, nullptr);
  script = ccd.e.CCDScript();
  EXPECT_EQ(script->ActivateAllPages(), 1);
  EXPECT_EQ(sheet->activations, 1);
  sheet->showBoxes = false;
  sheet->lastMessage = "kept";
  EXPECT_STREQ(script->GetLastMessage(), "kept");
}

TEST_F(LibraryTest, MessageFilter) {
  plugintest::Dummy* sim = nullptr;
  HeadlessSheet* sheet = OpenWithSimulator(&sim);
  ASSERT_NE(sheet, nullptr);
  sim->Set("capabilities", PLUGCAP_MESSAGE_FILTER);
  int event = 0;
  CCDMessage message{&event, &event};
  EXPECT_EQ(ccd.e.FilterDLLMsg(&message), 0);
  sheet->consumeMessages = true;
  EXPECT_EQ(ccd.e.FilterDLLMsg(&message), 1);
  EXPECT_EQ(ccd.e.FilterDLLMsg(nullptr), 0);
  // A failed translation goes to the plug-in's filter, once for a shared camera.
  sheet->translationFails = true;
  sim->clearJournal();
  EXPECT_EQ(ccd.e.FilterDLLMsg(&message), 0);
  EXPECT_EQ(sim->Calls("FilterMessage(ptr)").size(), 1u);
}

}  // namespace
