// What the main program receives of a finished frame: the descriptor
// PreGetCCDImage fills, field by field, for the kinds of request; the camera
// name's fall-backs; titles that do not fit the program's buffer; and frames
// a plug-in describes unsoundly.

#include <chrono>
#include <cstring>

#include "CameraLibrarySupport.h"

namespace {

namespace zc = zylar::camera;
using cameratest::HeadlessSheet;

// Each test here opens a headless window, starts a request through Frame and compares the
// descriptor that comes back. Exposures run on the test clock, moved 50 ms per tick, while the
// frame's start time is checked against the system clock.
class DataPathTest : public cameratest::InProcessTest {
 protected:
  // One frame of the request, taken; false when none came.
  bool Frame(HeadlessSheet* sheet, const zc::ExposureRequest& r, ImageDescriptor* d, std::string* title) {
    sheet->Start(r);
    // The default limit of 20000 ms is 400 ticks of test time, so a request that yields no image
    // fails without real waiting. The image event must come before Take, which answers 0 when
    // nothing is ready.
    if (!TickUntilReady()) return false;
    return Take(d, title) == 1;
  }
  // Whole seconds of the system clock, the unit in which the descriptor's startTime is compared;
  // the test clock would not do here.
  static std::int64_t WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(DataPathTest, DescriptorFieldsByRequest) {
  struct Row {
    const char* name;
    int capabilities;
    int type;
    bool colourFrame;
    bool subframe;
    // Expected.
    const char* imageType;
    int planeKind;
    // The request sets options A to D in every row, so a 0 here means the library withheld the
    // option for that kind of frame. Option A has no column because it is expected to be 1 in each
    // row that hands over a frame.
    int rawColor, calibrate, optionB, optionC, optionD;
  };
  const int basic = PLUGCAP_CAMERA_NAME | PLUGCAP_ELECTRONS_PER_ADU;
  const Row rows[] = {
      {"light with subframe", basic, zc::kExposureLight, false, true, "LIGHT", 0, 0, 1, 0, 1, 0},
      {"dark", basic, zc::kExposureDark, false, false, "DARK", 0, 0, 0, 0, 0, 0},
      {"flat", basic, zc::kExposureFlat, false, false, "FLAT", 0, 0, 0, 0, 0, 0},
      {"auto-dark is never handed over", basic, zc::kExposureAutoDark, false, false, nullptr, 0, 0, 0, 0, 0, 0},
      {"one-shot colour", basic | PLUGCAP_COLOR_SENSOR, zc::kExposureLight, true, false, "LIGHT", 0, 1, 1, 1, 1, 1},
      {"colour planes", basic | PLUGCAP_COLOR_PLANES, zc::kExposureLight, false, false, "LIGHT", 4, 1, 1, 1, 1, 0},
  };
  plugintest::Dummy& sim = Simulator();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before Open, because the window detects the cameras as it is constructed. The simulator
    // outlives the row, so every row writes its own value.
    sim.Set("capabilities", row.capabilities);
    HeadlessSheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    sheet->binning = 2;
    sheet->calibrate = true;
    sheet->seriesRunning = true;
    sheet->subframeOn = row.subframe;
    // X, y, width and height. They are expected back unchanged at binning 2 (30 wide, not 15), so
    // they count binned pixels.
    const int sub[4] = {10, 20, 30, 40};
    std::copy(sub, sub + 4, sheet->subframe);
    zc::ExposureRequest r;
    r.seconds = 0.5f;
    r.type = row.type;
    r.colourFrame = row.colourFrame;
    r.autosave = true;
    r.overwrite = true;
    r.title = "/data/x_0001.fit";
    r.optionA = r.optionB = r.optionC = r.optionD = true;
    ImageDescriptor d;
    // A field that PreGetCCDImage leaves unwritten keeps this pattern and fails its check, where a
    // zeroed struct would hide it.
    std::memset(&d, 0xAB, sizeof d);
    std::string title;
    const std::int64_t before = WallSeconds();
    const bool taken = Frame(sheet, r, &d, &title);
    // A null image type marks a row that must give no frame. The library is still shut down before
    // the next row opens it again.
    if (row.imageType == nullptr) {
      EXPECT_FALSE(taken);
      zc::lib::ShutdownCCDDLL();
      continue;
    }
    ASSERT_TRUE(taken);
    // Without a subframe the whole sensor is read at binning 2: 512 / 2 = 256 pixels each way.
    const int full = 512 / 2;
    EXPECT_EQ(d.subframeX, row.subframe ? 10 : 0);
    EXPECT_EQ(d.subframeY, row.subframe ? 20 : 0);
    EXPECT_EQ(d.width, row.subframe ? 30 : full);
    EXPECT_EQ(d.height, row.subframe ? 40 : full);
    EXPECT_EQ(d.binX, 2);
    EXPECT_EQ(d.binY, 2);
    // Both bounds are inclusive because everything is in whole seconds: the frame usually starts
    // and ends within the same one.
    EXPECT_GE(d.startTime, before);
    EXPECT_LE(d.startTime, WallSeconds());
    EXPECT_EQ(d.startMilliseconds, -1);
    EXPECT_EQ(d.exposureSeconds, 0.5);
    EXPECT_EQ(d.darkSeconds, 0.0);
    EXPECT_DOUBLE_EQ(d.pixelWidth, 14.8);
    EXPECT_DOUBLE_EQ(d.pixelHeight, 14.8);
    // This is the largest finite float widened to double, so the exact comparison holds.
    EXPECT_EQ(d.setTemperature, 3.4028234663852886e38);
    EXPECT_EQ(d.ccdTemperature, 3.4028234663852886e38);
    EXPECT_EQ(d.trackingSeconds, 0.0);
    EXPECT_EQ(d.electronsPerAdu, 1.5);
    EXPECT_STREQ(d.cameraName, "Dummy Camera");
    EXPECT_EQ(d.calibrate, row.calibrate);
    EXPECT_EQ(d.autoSave, 1);
    EXPECT_EQ(d.overwrite, 1);
    EXPECT_STREQ(d.imageType, row.imageType);
    ASSERT_NE(d.filterName, nullptr);
    EXPECT_STREQ(d.filterName, "");
    EXPECT_EQ(d.planeKind, row.planeKind);
    EXPECT_EQ(d.rawColor, row.rawColor);
    EXPECT_EQ(d.seriesActive, 1);
    EXPECT_EQ(d.secondaryBuffer, nullptr);
    EXPECT_EQ(d.reservedFlag, 0);
    EXPECT_EQ(d.autoDarkSubtracted, 0);
    EXPECT_EQ(d.keepGuideLines, 0);
    EXPECT_EQ(d.requestOptionA, 1);
    EXPECT_EQ(d.requestOptionB, row.optionB);
    EXPECT_EQ(d.requestOptionC, row.optionC);
    EXPECT_EQ(d.requestOptionD, row.optionD);
    EXPECT_EQ(title, "/data/x_0001.fit");
    zc::lib::ShutdownCCDDLL();
  }
}

TEST_F(DataPathTest, CameraNameFallBacks) {
  struct Row {
    const char* descriptorName;
    const char* expected;
  };
  // The first name passes through unchanged; the other two differ but both give the same full
  // name.
  const Row rows[] = {
      {"Dummy", "Dummy"},
      {"Kinevo", "Kavro Vistrel Solar System Imager"},
      {"KV-SSI1 Camera", "Kavro Vistrel Solar System Imager"},
  };
  plugintest::Dummy& sim = Simulator();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.descriptorName);
    sim.Set("capabilities", 0);  // no name of its own
    sim.SetText("descriptor.name", row.descriptorName);
    HeadlessSheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    ImageDescriptor d{};
    std::string title;
    ASSERT_TRUE(Frame(sheet, zc::ExposureRequest{}, &d, &title));
    EXPECT_STREQ(d.cameraName, row.expected);
    // The name found is kept: later images carry it too.
    EXPECT_EQ(zc::Controller()->MainCamera()->CameraName(), row.expected);
    // The kept name would otherwise carry over; the next row needs a fresh camera to look its name
    // up again.
    zc::lib::ShutdownCCDDLL();
  }
}

// A title longer than the program's buffer is cut at a character boundary
// and never saved under: a cut path would name another file.
TEST_F(DataPathTest, TitlesThatDoNotFit) {
  struct Row {
    std::string title;
    bool autosave;
    std::string expected;
    int autoSave;
  };
  // The longest title that fits; one more byte is cut off and turns autosave off.
  const std::string fits(259, 'a');
  // A cut at 259 bytes would leave half of the two-byte letter, so both its bytes go and 258
  // remain.
  const std::string accent = std::string(258, 'b') + "\xc3\xa9";  // 260 bytes; the last letter takes two
  const Row rows[] = {
      {fits, true, fits, 1},
      {fits + "x", true, fits, 0},
      {accent, true, std::string(258, 'b'), 0},
      {std::string(400, 'c'), false, std::string(259, 'c'), 0},
  };
  Simulator();
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  for (const Row& row : rows) {
    zc::ExposureRequest r;
    r.title = row.title;
    r.autosave = row.autosave;
    r.overwrite = true;
    ImageDescriptor d{};
    std::string title;
    ASSERT_TRUE(Frame(sheet, r, &d, &title));
    EXPECT_EQ(title, row.expected) << row.title.size();
    EXPECT_EQ(d.autoSave, row.autoSave) << row.title.size();
    // Each request asks for overwrite, yet the flag is expected to follow autosave: 1 only where
    // the title fits and autosave was asked for.
    EXPECT_EQ(d.overwrite, row.autoSave) << row.title.size();
    // Lets the controller see that the frame was taken before the next row starts an exposure in
    // the same window.
    Tick();
  }
}

// The program's other ways to the main camera: its 16-bit buffer, its colour
// conversion and the subframe dragged in an image view.
TEST_F(DataPathTest, BufferColourConversionAndSubframe) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("capabilities", PLUGCAP_COLOR_SENSOR);
  sim.Set("sensor.width", 4);
  sim.Set("sensor.height", 2);
  HeadlessSheet* sheet = Open();
  ImageDescriptor d{};
  std::string title;
  ASSERT_TRUE(Frame(sheet, zc::ExposureRequest{}, &d, &title));
  const unsigned short* buffer = zc::lib::GetCCDBuffer();
  ASSERT_NE(buffer, nullptr);
  // The buffer holds unsigned 16-bit values, so -1 cannot be a pixel and shows any place not
  // written.
  std::vector<float> frame(8, -1.0f);
  zc::lib::GetCCDImage(0, frame.data(), 4, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(frame[i], static_cast<float>(buffer[i])) << i;
  std::vector<float> red(8), green(8), blue(8);
  EXPECT_TRUE(zc::lib::DoColorSynthesis(4, 2, frame.data(), red.data(), green.data(), blue.data()));
  // The journal entry includes the size and the answer, which shows that the conversion reached
  // the plug-in once, for 4 by 2 pixels.
  EXPECT_EQ(sim.Calls("DoColorSynthesis(4,2,ptr)=1").size(), 1u);
  zc::lib::CCDSubframeAdjust(CCDRect{10, 20, 110, 220});
  ASSERT_EQ(sheet->viewRects.size(), 1u);
  // The rectangle travels as edges, not as a size: 110 is the right edge, although the width is
  // 100.
  EXPECT_EQ(sheet->viewRects[0].right, 110);
  EXPECT_EQ(sheet->viewRects[0].bottom, 220);
}

TEST_F(DataPathTest, NullArgumentsLeaveTheImageReady) {
  Simulator();
  HeadlessSheet* sheet = Open();
  sheet->Start(zc::ExposureRequest{});
  ASSERT_TRUE(TickUntilReady());
  ImageDescriptor d{};
  char title[zylar::kCCDTitleSize];
  // A refused call must not use up the frame, since a successful one does; the last call proves it
  // is still there. The fixture's Take cannot test this because it always passes a title buffer.
  EXPECT_EQ(zc::lib::PreGetCCDImage(0, nullptr, title), 0);
  EXPECT_EQ(zc::lib::PreGetCCDImage(0, &d, nullptr), 0);
  EXPECT_EQ(zc::lib::PreGetCCDImage(0, &d, title), 1);
}

TEST_F(DataPathTest, FramesAPlugInDescribesUnsoundlyAreNotCopied) {
  struct Row {
    const char* setting;
    double value;
  };
  const Row rows[] = {{"bad.subframeWidth", 100000}, {"bad.subframeHeight", -4}, {"bad.nullBuffer", 1}};
  plugintest::Dummy& sim = Simulator();
  sim.Set("sensor.width", 16);
  sim.Set("sensor.height", 8);
  HeadlessSheet* sheet = Open();
  ASSERT_NE(sheet, nullptr);
  ImageDescriptor d{};
  std::string title;
  // The frame is taken while the description is still sound, so the bad settings below affect only
  // the copying.
  ASSERT_TRUE(Frame(sheet, zc::ExposureRequest{}, &d, &title));
  for (const Row& row : rows) {
    sim.Set(row.setting, row.value);
    std::vector<float> out(16 * 8, -1.0f);
    zc::lib::GetCCDImage(0, out.data(), 16, 8);
    // All 128 values must be untouched; a partial copy fails too.
    EXPECT_EQ(std::count(out.begin(), out.end(), -1.0f), 16 * 8) << row.setting;
    // Clears this row's bad setting so that the next row tests one fault alone; the sensor size is
    // then set again.
    sim.reset();
    sim.Set("sensor.width", 16);
    sim.Set("sensor.height", 8);
  }
  // Sound again, the same frame copies.
  std::vector<float> out(16 * 8, -1.0f);
  // Shows that the refusals above came from the bad descriptions and not from a lost frame.
  zc::lib::GetCCDImage(0, out.data(), 16, 8);
  EXPECT_EQ(std::count(out.begin(), out.end(), -1.0f), 0);
}

}  // namespace
