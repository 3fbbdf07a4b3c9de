// Camera autodetection and connection over the plug-in list, with the
// simulated camera and the load-failure fixtures placed under the list's
// names in the library's folder; the open parameters the plug-ins receive.

#include "CameraLibrarySupport.h"
#include "framework/ProfileValues.h"
#include "settings/DialogSettings.h"

namespace {

namespace zc = zylar::camera;
namespace zp = zylar::platform;
using cameratest::HeadlessSheet;
using plugintest::Place;

using DetectionTest = cameratest::InProcessTest;

const zc::CameraRoleEntry& Role(HeadlessSheet* sheet, int role) { return sheet->detection->Role(role); }

TEST_F(DetectionTest, NoPlugInsNoCamera) {
  HeadlessSheet* sheet = Open({}, 0);
  EXPECT_EQ(sheet, nullptr);
  EXPECT_EQ(zc::lib::IsCCDControlVisible(), 0);
  EXPECT_EQ(zc::lib::CCDIsActive(), 0);
  EXPECT_EQ(messages.Count(), 0u);
  // The controller stays, with its timer, until the program shuts the library down.
  ASSERT_NE(zc::Controller(), nullptr);
  EXPECT_EQ(zc::Controller()->MainCamera(), nullptr);
  EXPECT_EQ(zylar::fw::LibraryTimerCount(zc::LibraryAddress()), 1);
  zc::lib::ShutdownCCDDLL();
  EXPECT_EQ(zylar::fw::LibraryTimerCount(zc::LibraryAddress()), 0);
}

TEST_F(DetectionTest, NoPlugInsGivesIndexMinusOneAndCountZero) {
  // The detection itself, on a window that is never shown.
  zc::lib::InitCCDControl(MainWindowHandle(), nullptr, &callback);
  zc::SetLibraryFolder(folder.string());
  zc::CreateCameraController();
  zc::ICameraLibrary* library = nullptr;
  cameratest::ScopedSheets capture;
  zc::SetCameraSheetFactory([&library](zc::ICameraLibrary& l, void*) {
    library = &l;
    return std::unique_ptr<zc::ICameraSheet>();
  });
  EXPECT_EQ(zc::lib::ShowCCDControl(1), 0);
  ASSERT_NE(library, nullptr);
  HeadlessSheet sheet(*library, {});
  EXPECT_EQ(Role(&sheet, zc::kMainRole).plugInIndex, -1);
  EXPECT_EQ(sheet.detection->ConnectedCount(), 0);
  EXPECT_FALSE(sheet.IsCameraConnected());
  EXPECT_EQ(sheet.GetMainCameraName(), "No Camera");
}

// Without a folder of its own the library loads no plug-in at all, not even
// one in the current folder.
TEST_F(DetectionTest, WithoutALibraryFolderNoPlugInIsLoaded) {
  Simulator();
  std::error_code ec;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder, ec);
  ASSERT_FALSE(ec);
  sheets.emplace();
  zc::lib::InitCCDControl(MainWindowHandle(), nullptr, &callback);
  zc::SetLibraryFolder(std::string());
  EXPECT_EQ(zc::lib::ShowCCDControl(1), 0);
  EXPECT_EQ(dummy->liveObjects(), 0);
  std::filesystem::current_path(previous, ec);
}

TEST_F(DetectionTest, TwoCamerasOfOneLibraryAreMainAndGuider) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("cameras", 2);
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->detection->ConnectedCount(), 2);
  EXPECT_EQ(Role(sheet, zc::kMainRole).plugInIndex, 3);
  EXPECT_EQ(Role(sheet, zc::kGuiderRole).plugInIndex, 3);
  EXPECT_EQ(Role(sheet, zc::kMainRole).fileName, "CCDPlugDummy.dll");
  EXPECT_EQ(Role(sheet, zc::kMainRole).descriptorName, "Dummy");
  EXPECT_TRUE(Role(sheet, zc::kMainRole).longForm);
  EXPECT_EQ(Role(sheet, zc::kMainRole).info.width, 512);  // read through the record form
  EXPECT_NE(zc::Controller()->MainCamera(), zc::Controller()->GuiderCamera());
  EXPECT_EQ(zc::Controller()->Cam1Camera(), zc::Controller()->MainCamera());
  EXPECT_EQ(zc::Controller()->Cam2Camera(), zc::Controller()->GuiderCamera());
  EXPECT_EQ(sheet->detection->ArrangementPlugIn(0), 3);
  EXPECT_EQ(sheet->detection->ArrangementPlugIn(1), 3);
  EXPECT_EQ(sim.liveObjects(), 2);  // the two query objects went back to the library
  EXPECT_EQ(sheet->mainInfo.width, 512);
  EXPECT_EQ(sheet->refreshes, (std::vector<int>{zc::kMainRole}));
  EXPECT_EQ(zc::lib::IsCCDControlVisible(), 1);
  EXPECT_EQ(zc::lib::CCDIsActive(), 1);
  // Destroying the window closes both cameras and tells the program.
  callback.Take();
  zc::lib::ShutdownCCDDLL();
  EXPECT_EQ(callback.Count(CCDNOTIFY_ABORTED), 1);
  EXPECT_EQ(sim.liveObjects(), 0);
  EXPECT_EQ(sim.Calls("Close()").size(), 2u);
}

TEST_F(DetectionTest, OneCameraAloneServesBothRolesOnce) {
  plugintest::Dummy& sim = Simulator();
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->detection->ConnectedCount(), 1);
  EXPECT_EQ(Role(sheet, zc::kGuiderRole).plugInIndex, -1);
  // With a Guide page and no guider, the main camera guides too.
  EXPECT_EQ(zc::Controller()->GuiderCamera(), zc::Controller()->MainCamera());
  EXPECT_EQ(sim.liveObjects(), 1);
  sim.clearJournal();
  zc::lib::ShutdownCCDDLL();
  EXPECT_EQ(sim.Calls("Close()").size(), 1u);  // a shared wrapper is deleted once
  EXPECT_EQ(sim.liveObjects(), 0);
}

TEST_F(DetectionTest, WithoutAGuidePageTheGuiderRoleStaysEmpty) {
  Simulator();
  Open({false, 0});
  EXPECT_EQ(zc::Controller()->GuiderCamera(), nullptr);
  EXPECT_EQ(zc::lib::CCDIsActive(), 1);
}

TEST_F(DetectionTest, AnAutoguiderCameraBecomesTheGuider) {
  Place(folder, "CCDPlugDummy.so", "CCDPlugVistrel2.so");
  Place(folder, "CCDPlugDummy.so", "CCDPlugTRAQ.so");
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(Role(sheet, zc::kMainRole).plugInIndex, 0);
  EXPECT_EQ(Role(sheet, zc::kGuiderRole).plugInIndex, 4);
  EXPECT_EQ(Role(sheet, zc::kGuiderRole).fileName, "CCDPlugTRAQ.dll");
  EXPECT_EQ(sheet->detection->ConnectedCount(), 2);
}

// Which libraries the search leaves loaded: a camera's (held by its wrapper),
// and after a failed guider attempt only the main camera's own.
TEST_F(DetectionTest, LibrariesKeptAfterTheSearch) {
  Place(folder, "CCDPlugDummy.so", "CCDPlugVistrel2.so");  // one camera: the guider attempt fails
  Place(folder, "CCDPlugDummy.so", "CCDPlugKinevo.so");    // no known device: fails as guider
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(Role(sheet, zc::kMainRole).plugInIndex, 0);
  EXPECT_EQ(Role(sheet, zc::kGuiderRole).plugInIndex, -1);
  EXPECT_TRUE(plugintest::Loaded("CCDPlugVistrel2.so"));
  EXPECT_FALSE(plugintest::Loaded("CCDPlugKinevo.so"));
  zc::lib::ShutdownCCDDLL();
  EXPECT_FALSE(plugintest::Loaded("CCDPlugVistrel2.so"));
}

TEST_F(DetectionTest, FailureFixtures) {
  struct Row {
    const char* fixture;
    const char* message;  // null: silence
  };
  const Row rows[] = {
      {"LoadFailure_nonew.so", nullptr},
      {"LoadFailure_nodelete.so", nullptr},
      {"LoadFailure_absentdependency.so", nullptr},
      {"NotALibrary.so", nullptr},
      {"LoadFailure_newnull.so", "Error loading plug-in\nCannot create object"},
      {"LoadFailure_newthrows.so", "Error loading plug-in\nCannot query object"},
      {"LoadFailure_descriptorthrows.so", "Error loading plug-in\nCannot query object"},
  };
  Simulator();  // as "Dummy", after the fixture in the list
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    Place(folder, row.fixture, "CCDPlugKavro.so");
    messages.Clear();
    HeadlessSheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    if (row.message) {
      ASSERT_EQ(messages.Count(), 1u);
      EXPECT_EQ(messages.Last().text, row.message);
      EXPECT_EQ(messages.Last().style & zp::MB_ICONMASK, zp::MB_ICONWARNING);
    } else {
      EXPECT_EQ(messages.Count(), 0u);
    }
    // The search went on to the simulator, and the fixture is gone again.
    EXPECT_EQ(Role(sheet, zc::kMainRole).plugInIndex, 3);
    EXPECT_FALSE(plugintest::Loaded("CCDPlugKavro.so"));
    zc::lib::ShutdownCCDDLL();
    std::filesystem::remove(folder / "CCDPlugKavro.so");
  }
}

TEST_F(DetectionTest, TheObjectOfAFailedQueryGoesBackToItsLibrary) {
  Place(folder, "LoadFailure_descriptorthrows.so", "CCDPlugKavro.so");
  zp::Module fixture = zp::Module::Load(folder.string(), "CCDPlugKavro");
  ASSERT_TRUE(fixture.loaded());
  auto live = fixture.Function<int (*)()>("FixtureLiveObjects");
  ASSERT_NE(live, nullptr);
  Open({}, 0);
  EXPECT_EQ(messages.Count(), 1u);
  EXPECT_EQ(live(), 0);
}

// The video plug-in connects the first device of the brand's video camera
// models in its device list (option group 1), case aside.
TEST_F(DetectionTest, VideoDeviceWalk) {
  struct Row {
    const char* devices;
    int modeIndex;
    int deviceEntry;  // -1: no camera
    const char* open;
    int modeAfter;
  };
  const Row rows[] = {
      {"Device|Some Webcam=5|kv-ssi1 camera=9|Kinevo Vx=11", 0, 1, "Open(\"\",1,9,0,0,0)=0", 0},
      {"Device|Some Webcam=5|kv-ssi1 camera=9|Kinevo Vx=11", 2, 1, "Open(\"\",2,9,0,0,0)=0", 2},
      {"Device|Kinevo Vx=11|KV-SSI1 Camera=9", 3, 0, "Open(\"\",1,11,0,0,0)=0", 1},
      {"Device|Kavro Vistrel Solar=4", 0, 0, "Open(\"\",1,4,0,0,0)=0", 0},
      {"Device|Some Webcam=5|KV-SSI=6|Kinevo=7", 0, -1, nullptr, 0},
  };
  plugintest::Dummy& sim = UseDummy("CCDPlugDummy.so", "CCDPlugKinevo.so");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.devices);
    sim.reset();
    sim.SetText("descriptor.group", "Mode|Webcam=0|Video=1");
    sim.SetText("descriptor.group", row.devices);
    HeadlessSheet::Options options;
    options.modeIndex = row.modeIndex;
    HeadlessSheet* sheet = Open(options, row.deviceEntry >= 0 ? 1 : 0);
    if (row.deviceEntry < 0) {
      EXPECT_TRUE(sim.Calls("Open(").empty());
      continue;
    }
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Role(sheet, zc::kMainRole).deviceEntry, row.deviceEntry);
    EXPECT_EQ(sim.Calls("Open("), (std::vector<std::string>{row.open}));
    EXPECT_EQ(Role(sheet, zc::kMainRole).video, row.modeIndex == 2);
    EXPECT_EQ(sheet->detection->ModeIndex(), row.modeAfter);
    // The video camera has no Guide page, so no guider.
    EXPECT_EQ(zc::Controller()->GuiderCamera(), nullptr);
    zc::lib::ShutdownCCDDLL();
  }
}

// A video camera as guider starts its walk one past the guider's previous entry.
TEST_F(DetectionTest, VideoGuiderReconnectTakesTheNextDevice) {
  Place(folder, "CCDPlugDummy.so", "CCDPlugVistrel2.so");
  plugintest::Dummy& video = UseDummy("CCDPlugDummy.so", "CCDPlugKinevo.so");
  video.Set("cameras", 2);
  video.SetText("descriptor.group", "Mode|Webcam=0|Video=1");
  video.SetText("descriptor.group", "Device|KV-SSI1 Camera=9|Kinevo Vx=11");
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(Role(sheet, zc::kGuiderRole).plugInIndex, 2);
  EXPECT_EQ(Role(sheet, zc::kGuiderRole).deviceEntry, 0);
  EXPECT_FALSE(Role(sheet, zc::kGuiderRole).video);
  video.clearJournal();
  EXPECT_TRUE(sheet->detection->ConnectCamera(zc::kReconnect, zc::kGuiderRole));
  EXPECT_EQ(Role(sheet, zc::kGuiderRole).deviceEntry, 1);
  EXPECT_EQ(video.Calls("Open("), (std::vector<std::string>{"Open(\"\",1,11,0,0,0)=0"}));
  // A reconnect keeps the arrangement's camera.
  EXPECT_EQ(zc::Controller()->Cam2Camera(), zc::Controller()->GuiderCamera());
  EXPECT_FALSE(sheet->detection->ConnectCamera(zc::kReconnect, zc::kGuiderRole));  // no entry past the last
  EXPECT_EQ(zc::Controller()->GuiderCamera(), nullptr);
  EXPECT_TRUE(sheet->IsCameraConnected());  // the main camera is still connected
}

TEST_F(DetectionTest, DisconnectAndReconnectTheMainCamera) {
  plugintest::Dummy& sim = Simulator();
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  CPlugInCamera* camera = zc::Controller()->MainCamera();
  callback.Take();
  sim.clearJournal();
  EXPECT_TRUE(sheet->detection->ConnectCamera(zc::kReconnect, zc::kMainRole));
  EXPECT_EQ(zc::Controller()->MainCamera(), camera);  // the same wrapper, opened again
  EXPECT_EQ(callback.Take(), (std::vector<int>{CCDNOTIFY_ABORTED}));
  EXPECT_EQ(sim.Calls("Close()").size(), 1u);
  EXPECT_EQ(sim.Calls("Open(").size(), 1u);
  const int setupUpdates = sheet->setupUpdates;
  EXPECT_TRUE(sheet->detection->ConnectCamera(zc::kDisconnect, zc::kMainRole));
  EXPECT_EQ(sheet->setupUpdates, setupUpdates + 2);
  EXPECT_EQ(callback.Take(), (std::vector<int>{CCDNOTIFY_ABORTED}));
  // The guider shared the wrapper: neither role keeps it.
  EXPECT_EQ(zc::Controller()->MainCamera(), nullptr);
  EXPECT_EQ(zc::Controller()->GuiderCamera(), nullptr);
  EXPECT_FALSE(sheet->IsCameraConnected());
  EXPECT_EQ(sim.liveObjects(), 0);
  EXPECT_EQ(sheet->GetMainCameraName(), "No Camera");
  // Steps without a main camera report it unavailable.
  Tick();
  EXPECT_EQ(sheet->reports.back().kind, zylar::kStatusNotAvailable);
}

// The open parameters belong to a camera model: both cameras of one model
// receive the same values, the index of each group held to its options.
TEST_F(DetectionTest, OpenParametersOfTheModel) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("cameras", 2);
  sim.SetText("descriptor.group", "Speed|Slow=10|Fast=20|Turbo=30");
  sim.SetText("descriptor.group", "Gain|Low=1|High=2");
  sim.SetText("descriptor.group", "Empty");
  zc::CDialogSettings store(zc::kOpenParametersDialogNumber);
  store.WriteText("Dummy Camera P1", "2");
  store.WriteText("Dummy Camera P2", "7");   // beyond the group: option 0
  store.WriteText("Dummy Camera P3", "1");   // a group without options
  store.WriteText("Dummy Camera INITPATH", "192.168.0.7");
  Open();
  EXPECT_EQ(sim.Calls("Open("), (std::vector<std::string>(2, "Open(\"192.168.0.7\",30,1,0,0,0)=0")));
}

// A descriptor with counts beyond its record and a name without a
// terminator: the counts are held to the record, the name to its field.
TEST_F(DetectionTest, UnsoundDescriptor) {
  plugintest::Dummy& sim = Simulator();
  sim.SetText("descriptor.group", "Speed|Slow=10|Fast=20");
  sim.Set("bad.groupCount", 9);
  sim.Set("bad.optionCount", 40);
  sim.Set("bad.unterminatedName", 1);
  zc::CDialogSettings(zc::kOpenParametersDialogNumber).WriteText(std::string(15, 'D') + " Camera P1", "1");
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(Role(sheet, zc::kMainRole).descriptorName, std::string(15, 'D'));
  EXPECT_EQ(sheet->GetMainCameraName(), std::string(15, 'D'));
  // The second object, asked for the guider, finds no second camera.
  EXPECT_EQ(sim.Calls("Open("),
            (std::vector<std::string>{"Open(\"\",20,0,0,0,0)=0", "Open(\"\",20,0,0,0,0)=-1"}));
}

}  // namespace
