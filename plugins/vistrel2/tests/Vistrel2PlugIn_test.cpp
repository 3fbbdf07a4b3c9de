/*
 * Runs CVistrel2PlugIn against simulated cameras from opening through exposure, status and readout
 * to colour conversion, and checks the result codes a host would see. Rig holds the simulated bus,
 * one camera and one plug-in object, and starts with the plug-in's settings cleared. The calls
 * build on each other: Open finds and identifies the camera, StartExposure fixes the subframe and
 * binning, and ReadOut, GetPixelSize and DoColorSynthesis then work from those. The counts of open
 * objects and claims are shared by the whole process, so a session left open would show up in
 * later checks.
 */
#include "Vistrel2PlugIn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ColourConversion.h"
#include "FailingAllocations.h"
#include "PlugInHelpers.h"
#include "Sha256.h"
#include "Vistrel2TestSupport.h"

namespace zp = zylar::platform;

namespace {

// A camera on the bus and a plug-in object, with the plug-in's settings
// section cleared.
struct Rig {
  // Model 0 plugs nothing in and leaves the camera pointer null. Settings take effect at Open, so
  // a test writes its own after making the Rig, which clears the section, and before calling Open.
  explicit Rig(int model = 1, std::uint16_t product = 0x001E) {
    ResetPlugInHelpersForTest();
    zp::AppProfile(kPlugInMakerKey, "CCDPlugVistrel2").DeleteProfileSection("CurrentVersion\\CCDPlugVistrel2");
    if (model) camera = sim.Plug(model, product);
  }
  // Declared before the plug-in so that the plug-in is destroyed first, while the bus and the
  // camera still exist.
  SimulatedCameras sim;
  std::shared_ptr<SimulatedVistrel2Camera> camera;
  CVistrel2PlugIn plugIn;
  std::int32_t Open() { return plugIn.Open("", nullptr); }
  // One binning value serves both axes. Position and size are in binned pixels: with binning 2 a
  // sensor 752 wide is covered by a width of 376.
  std::int32_t Start(std::int32_t ms, int x, int y, int w, int h, int b = 1) {
    return plugIn.StartExposure(ms, x, y, w, h, b, b, 0, 0, 0);
  }
  std::int32_t ReadOut() {
    std::int16_t done = 0;
    std::int32_t percent = 0;
    const std::int32_t r = plugIn.ReadOut(&done, &percent);
    // A successful call has to finish the whole readout at once, so done and 100 percent are
    // checked here for every test that reads out. After a failure the two outputs are not looked
    // at.
    if (r == 0) {
      EXPECT_EQ(done, 1);
      EXPECT_EQ(percent, 100);
    }
    return r;
  }
};

TEST(Vistrel2PlugIn, DescriptorNamesTheCameraAndItsVersion) {
  Rig rig(0);
  CameraDescriptor d;
  // Filled with a pattern so that a field GetDescriptor leaves alone would show; the 7s in the two
  // error outputs serve the same end.
  std::memset(&d, 0x5A, sizeof d);
  std::int16_t info = 0, e1 = 7, e2 = 7;
  rig.plugIn.GetDescriptor(&d, &info, &e1, &e2);
  EXPECT_STREQ(d.name, "Kavro ZEMTA");
  EXPECT_STREQ(d.secondName, "Kavro ZEMTA");
  EXPECT_EQ(std::string(d.versionText).rfind("Kavro Vistrel QVR 2/Pro/Mono III Version 2.00\n", 0), 0u) << d.versionText;
  EXPECT_NE(std::string(d.versionText).find("\nSupport: "), std::string::npos);
  EXPECT_EQ(d.connectionKind, 0);
  EXPECT_EQ(d.groupCount, 0);
  EXPECT_EQ(d.reserved[100], 0);  // cleared
  EXPECT_EQ((std::vector<int>{info, e1, e2}), (std::vector<int>{1, 0, 0}));
}

// Open sends command 1 up to five times, and each failure is followed by a wake and a wait of 1000
// ms. Four failures mean four wakes and success on the fifth try; five failures mean five wakes
// but still five sends, as the last wake is not followed by another try.
TEST(Vistrel2PlugIn, OpenFailsWithTheCodeOfItsStep) {
  struct Case {
    const char* what;
    int model;
    int silent;          // a command the camera does not answer, 0 none
    int identifyAfter;   // wakes before the camera answers command 1
    int code;
    int wakes;
  } cases[] = {
      {"no camera", 0, 0, 0, -4, 0},
      {"identified after four wakes", 1, 0, 4, 0, 4},
      {"not identified after five wakes", 1, 0, 5, 402, 5},
      {"command 7 fails", 1, 7, 0, 403, 0},
      {"command 8 fails", 2, 8, 0, 405, 0},
      {"command 8 is not sent to Pro models", 3, 8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Rig rig(c.model);
    if (rig.camera) {
      if (c.silent) rig.camera->SetSilent(c.silent, true);
      rig.camera->SetIdentifyFailsUntilWake(c.identifyAfter);
    }
    // Drops waits from the setup, so the list holds those of Open alone.
    rig.sim.clock.ClearWaits();
    EXPECT_EQ(rig.Open(), c.code) << c.what;
    EXPECT_EQ(CVistrel2PlugIn::OpenCount(), c.code == 0 ? 1 : 0) << c.what;
    // A failed Open must give back its claim and its device, or the camera would stay taken.
    EXPECT_EQ(CVistrel2Protocol::Claims(), c.code == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(rig.plugIn.Protocol().HasDevice(), c.code == 0) << c.what;
    if (rig.camera) {
      EXPECT_EQ(rig.camera->Wakes(), c.wakes) << c.what;
      EXPECT_EQ(rig.sim.clock.WaitsMs(), std::vector<std::int64_t>(static_cast<std::size_t>(c.wakes), 1000))
          << c.what;
      EXPECT_EQ(rig.camera->CountOf(1), std::min(c.wakes + 1, 5)) << c.what;
    }
    // Close is also called after a failed Open and must not push the count below 0.
    rig.plugIn.Close();
    EXPECT_EQ(CVistrel2PlugIn::OpenCount(), 0);
  }
}

TEST(Vistrel2PlugIn, UnknownModelIdsAreNotIdentified) {
  Rig rig(1);
  // An answer with an unknown model counts like no answer: the retries run out and the code is the
  // same 402.
  rig.camera->SetModelAnswer(6);
  EXPECT_EQ(rig.Open(), 402);
  EXPECT_EQ(rig.camera->CountOf(1), 5);
}

// Open gives -6 when the process has no USB at all.
TEST(Vistrel2PlugIn, WithoutUsbTheDeviceObjectCannotBeMade) {
  struct NoUsb final : zp::UsbBus {
    std::vector<zp::UsbDeviceInfo> Devices() override { return {}; }
    std::unique_ptr<zp::UsbDeviceHandle> Open(const zp::UsbDeviceInfo&, int*) override { return nullptr; }
    int AddHotplugListener(HotplugListener) override { return 0; }
    void RemoveHotplugListener(int) override {}
    // This is what separates -6 from -4: there the bus works but has no camera, here there is no
    // bus to ask.
    bool Available() const override { return false; }
  } none;
  Rig rig(0);
  // Replaces the bus that Rig has installed; declared later, it also goes out of scope first.
  zp::ScopedUsbBus installed(none);
  EXPECT_EQ(rig.Open(), -6);
}

TEST(Vistrel2PlugIn, NoMemoryForTheFrameGivesMinusTwo) {
  Rig rig(1);
  // Fails just the non-throwing allocation of exactly this size, 795 * 596 words of two bytes =
  // 947640, so other allocations go on as usual.
  zylar::testing::FailAllocations fail(
      [](std::size_t size, bool nothrow) { return nothrow && size == 795u * 596u * 2u; });
  EXPECT_EQ(rig.Open(), -2);
  EXPECT_FALSE(rig.plugIn.Protocol().HasDevice());
  EXPECT_EQ(CVistrel2PlugIn::OpenCount(), 0);
}

// A second Open closes the running session first, so the counts stay at 1 instead of rising to 2,
// while the camera is identified once more.
TEST(Vistrel2PlugIn, OpenOnAnOpenObjectStartsAfresh) {
  Rig rig(4);
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(rig.Open(), 0);
  EXPECT_EQ(CVistrel2PlugIn::OpenCount(), 1);
  EXPECT_EQ(CVistrel2Protocol::Claims(), 1);
  EXPECT_EQ(rig.camera->CountOf(1), 2);
  EXPECT_EQ(rig.camera->CountOf(5), 1);  // the first session's exposure was aborted on close
}

TEST(Vistrel2PlugIn, ProductionStoresCoolerOffAndTheCoolerCommandFollows) {
  Rig rig(4);
  WriteInt("Production", 1);
  WriteInt("Fan", 0);
  ASSERT_EQ(rig.Open(), 0);
  // Production changes the stored setting before the cooler command is built; in the other order
  // the camera would still get the old cooler state.
  EXPECT_EQ(ReadInt("Cooler", 0, 1, 0), 1);
  EXPECT_EQ(rig.camera->CoolerFan(), 0x02);  // cooler off, fan high
}

TEST(Vistrel2PlugIn, TwoObjectsTakeTwoCameras) {
  Rig rig(1);
  auto second = rig.sim.Plug(2);
  CVistrel2PlugIn other;
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(other.Open("", nullptr), 0);
  std::int32_t w = 0, h = 0;
  other.GetSensorSize(&w, &h);
  // The two values differ in 0x100, which the mono model lacks, so this also shows that each
  // object got a camera of its own.
  EXPECT_EQ(other.GetCapabilities(), 0x8);  // model 2 is mono
  EXPECT_EQ(rig.plugIn.GetCapabilities(), 0x108);
  EXPECT_EQ(CVistrel2PlugIn::OpenCount(), 2);
  other.Close();
  EXPECT_EQ(CVistrel2PlugIn::OpenCount(), 1);
}

// A time equal to the limit is still short. Model 1 changes after 4000 ms with the flag set and
// after 15000 ms without it; model 3 is short at 8000 and long at 8001. Model 5 counts as long
// even at 10 ms and has a mode of its own, 3.
TEST(Vistrel2PlugIn, LongExposureThresholdsFollowTheModelAndCommandSeven) {
  struct Case {
    int model;
    int flag;
    std::int32_t ms;
    bool isLong;
    int mode;
  } cases[] = {
      {1, 1, 4000, false, 0}, {1, 1, 4001, true, 2},   {1, 0, 15000, false, 0}, {1, 0, 15001, true, 2},
      {3, 0, 8000, false, 0}, {3, 1, 8001, true, 2},   {5, 0, 10, true, 3},     {2, 0, 20000, true, 2},
  };
  for (const Case& c : cases) {
    Rig rig(c.model);
    // Set before Open, because that is where command 7 is sent.
    rig.camera->SetExposureFlag(c.flag);
    ASSERT_EQ(rig.Open(), 0);
    ASSERT_EQ(rig.Start(c.ms, 0, 0, 10, 10), 0) << c.model << " " << c.ms;
    EXPECT_EQ(rig.plugIn.LongExposure(), c.isLong) << c.model << " " << c.ms;
    EXPECT_EQ(rig.camera->LastExposure()[3], c.mode) << c.model << " " << c.ms;
  }
}

// The low bit of the first byte selects the unit. 50 ms is sent as 50; 12000 ms is sent in steps
// of 100 ms as 120. 7000000 ms would be 70000 steps, more than 16 bits hold, and is limited to
// 0xFFFF. The value goes high byte first.
TEST(Vistrel2PlugIn, ExposureValuesSentToTheCamera) {
  struct Case {
    std::int32_t ms;
    int p0, value;
  } cases[] = {{50, 0x02, 50}, {12000, 0x03, 120}, {7000000, 0x03, 0xFFFF}};  // high speed by default
  for (const Case& c : cases) {
    Rig rig(1);
    ASSERT_EQ(rig.Open(), 0);
    ASSERT_EQ(rig.Start(c.ms, 0, 0, 10, 10), 0);
    const auto& p = rig.camera->LastExposure();
    EXPECT_EQ(p[0], c.p0) << c.ms;
    EXPECT_EQ((p[1] << 8) | p[2], c.value) << c.ms;
  }
}

// The limits are the sensor size divided by the binning and rounded down: 581 rows give 290 at
// binning 2. In the case with x = 2147483000, adding the width of 2000 passes the largest 32-bit
// integer, so a plain int sum could not be trusted to exceed the limit.
TEST(Vistrel2PlugIn, ASubframeOutsideTheBinnedSensorIsRefusedBeforeAnyCommand) {
  struct Case {
    int model, x, y, w, h, b;
    int code;
  } cases[] = {
      {1, 0, 0, 752, 581, 1, 0},      {1, 1, 0, 752, 581, 1, 406},    {1, 0, 0, 376, 290, 2, 0},
      {1, 0, 0, 377, 290, 2, 406},    {1, -1, 0, 10, 10, 1, 406},     {1, 0, 0, 0, 10, 1, 406},
      {1, 0, 0, 10, -5, 1, 406},      {3, 2147483000, 0, 2000, 10, 1, 406},
      {3, 0, 1012, 1520, 1, 2, 406},  {5, 0, 0, 696, 520, 2, 0},
  };
  for (const Case& c : cases) {
    Rig rig(c.model);
    ASSERT_EQ(rig.Open(), 0);
    // Taken after Open, so an unchanged count shows that the refusal came before anything was
    // sent.
    const std::size_t before = rig.camera->Commands().size();
    EXPECT_EQ(rig.Start(100, c.x, c.y, c.w, c.h, c.b), c.code) << c.x << " " << c.w << " " << c.b;
    if (c.code != 0) {
      EXPECT_EQ(rig.camera->Commands().size(), before);
    }
  }
}

TEST(Vistrel2PlugIn, StartExposureFailuresGiveTheirCodes) {
  {
    Rig rig(3);
    ASSERT_EQ(rig.Open(), 0);
    rig.camera->SetSilent(11, true);
    EXPECT_EQ(rig.Start(100, 0, 0, 10, 10), 404);
  }
  {
    Rig rig(1);
    ASSERT_EQ(rig.Open(), 0);
    rig.camera->SetRefuseExposure(true);
    // A camera that refuses the exposure gives the same code as a subframe outside the sensor, so
    // a host cannot tell the two apart by the code.
    EXPECT_EQ(rig.Start(100, 0, 0, 10, 10), 406);
  }
}

// The ratio of the camera's clock to the host's becomes the exposure scale if it is plausible:
// 1.08 and 0.95 are taken, while 1.12 is rejected and leaves 1.0. State 0 is before the first
// reading, 1 is running and 2 is finished.
TEST(Vistrel2PlugIn, ClockCalibrationKeepsAPlausibleRatioOnce) {
  struct Case {
    double ratio;
    float scale;
  } cases[] = {{1.08, 1.08f}, {1.12, 1.0f}, {0.95, 0.95f}};
  for (const Case& c : cases) {
    Rig rig(1);
    rig.camera->SetTickRatio(c.ratio);
    ASSERT_EQ(rig.Open(), 0);
    // The host asks for the status every 250 ms; readings on whole 250 ms
    // keep the camera's count exact. The counter is read on every 20th call,
    // so every 5 s, which also sees it wrap.
    const std::int64_t t0 = (rig.sim.clock.NowMs() / 250 + 1) * 250;
    std::int32_t state = 0;
    std::int16_t shutter = 0;
    for (int call = 0; call <= 260; ++call) {
      // Advances to an absolute time instead of by a fixed step, so that time spent inside
      // GetStatus does not add up over the calls.
      rig.sim.clock.Advance(std::chrono::milliseconds(t0 + 250 * call) - rig.sim.clock.Now());
      rig.plugIn.GetStatus(&state, &shutter);
      // Call 240 comes exactly 60 s after the start, which is not yet more than 60 s; the next
      // reading is on call 260, at 65 s.
      const int expected = call <= 240 ? 1 : 2;  // more than 60 s after the start, on a 20th call
      if (call == 0 || call == 240 || call == 260) {
        EXPECT_EQ(rig.plugIn.CalibrationState(), expected) << "call " << call;
      }
    }
    EXPECT_EQ(rig.plugIn.ExposureScale(), c.scale) << c.ratio;
    ASSERT_EQ(rig.Start(200, 0, 0, 10, 10), 0);
    // The product is cut off, not rounded. 1.08f lies just above 1.08, so 200 ms becomes 216;
    // 0.95f lies just below 0.95, so 200 ms becomes 189 and not 190.
    EXPECT_EQ((rig.camera->LastExposure()[1] << 8) | rig.camera->LastExposure()[2],
              static_cast<int>(200 * static_cast<double>(c.scale)));
    // A new Open starts again at 1.0.
    ASSERT_EQ(rig.Open(), 0);
    EXPECT_EQ(rig.plugIn.ExposureScale(), 1.0f);
    EXPECT_EQ(rig.plugIn.CalibrationState(), 0);
  }
}

TEST(Vistrel2PlugIn, LowSupplyShowsTheWarningOnProModelsOnly) {
  struct Step {
    int supply;
    bool shown;
  };
  // The order matters, because the warning has hysteresis: 104 shows it, 107 keeps it, 110 hides
  // it, and 105 on the way down does not yet bring it back. 107 as a first step would therefore
  // not show the same result.
  const Step pro[] = {{120, false}, {104, true}, {107, true}, {110, false}, {105, false}, {104, true}};
  Rig rig(4);
  ASSERT_EQ(rig.Open(), 0);
  for (const Step& s : pro) {
    rig.camera->SetSupply(s.supply);
    std::int32_t state = 0;
    std::int16_t shutter = 9;
    rig.plugIn.GetStatus(&state, &shutter);
    EXPECT_EQ(rig.plugIn.LowPowerWindowShown(), s.shown) << s.supply;
    EXPECT_EQ(state, CAMSTATE_IDLE);
    EXPECT_EQ(shutter, 0);
  }
  rig.plugIn.Close();
  EXPECT_FALSE(rig.plugIn.HasLowPowerWindow());
  Rig plain(1);
  ASSERT_EQ(plain.Open(), 0);
  // Well below the value that triggers the warning above, yet no window is even created for this
  // model.
  plain.camera->SetSupply(90);
  std::int32_t state = 0;
  std::int16_t shutter = 0;
  plain.plugIn.GetStatus(&state, &shutter);
  EXPECT_FALSE(plain.plugIn.HasLowPowerWindow());
}

TEST(Vistrel2PlugIn, StatusFollowsTheCameraAndAnUnpluggedCameraWritesNothing) {
  Rig rig(1);
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(rig.Start(3000, 0, 0, 10, 10), 0);
  // -5 marks an output that was not written. A host that does not set its variables first would
  // read stale values once the camera is gone.
  std::int32_t state = -5;
  std::int16_t shutter = -5;
  rig.plugIn.GetStatus(&state, &shutter);
  EXPECT_EQ(state, CAMSTATE_EXPOSING);
  rig.sim.clock.AdvanceMs(3000);
  rig.plugIn.GetStatus(&state, &shutter);
  EXPECT_EQ(state, CAMSTATE_IDLE);
  rig.sim.bus.Unplug(*rig.camera);
  state = -5;
  shutter = -5;
  rig.plugIn.GetStatus(&state, &shutter);
  EXPECT_EQ(state, -5);
  EXPECT_EQ(shutter, -5);
}

// The binning comes from the last StartExposure. With the third argument 1 the size is 6.45 * 2 =
// 12.9; with 0 it stays that of a single pixel.
TEST(Vistrel2PlugIn, PixelSizeIsScaledByTheBinningWhenAsked) {
  Rig rig(5);
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(rig.Start(100, 0, 0, 100, 100, 2), 0);
  double w = 0, h = 0;
  EXPECT_EQ(rig.plugIn.GetPixelSize(&w, &h, 1), 1);
  EXPECT_DOUBLE_EQ(w, 12.9);
  EXPECT_DOUBLE_EQ(h, 12.9);
  rig.plugIn.GetPixelSize(&w, &h, 0);
  EXPECT_DOUBLE_EQ(w, 6.45);
}

TEST(Vistrel2PlugIn, CameraInfoIsARecordOfTheModel) {
  Rig rig(3);
  ASSERT_EQ(rig.Open(), 0);
  std::int32_t width = 5;
  const CameraInfo* info = nullptr;
  // The separate outputs may be null, and one that is passed is set to 0; the real figures come
  // through the record.
  rig.plugIn.GetCameraInfo(&width, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &info);
  EXPECT_EQ(width, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->width, 3040);
  EXPECT_EQ(info->height, 2024);
  EXPECT_EQ(info->maxBinX, 2);
  EXPECT_EQ(info->maxBinY, 2);
  EXPECT_EQ(info->hasShutter, 0);
  EXPECT_EQ(info->hasGuideRelays, 0);
  EXPECT_EQ(info->exposureInMilliseconds, 1);
  std::int32_t cooler = 0;
  EXPECT_EQ(rig.plugIn.GetCoolerStatus(&cooler, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cooler, 4);
  // The camera has no guide relays, so the request is refused, while the done query answers 1 and
  // a host that polls it does not wait for a pulse that never started.
  EXPECT_EQ(rig.plugIn.PulseGuide(1, 1), -1);
  EXPECT_EQ(rig.plugIn.IsPulseGuideDone(), 1);
}

// The readouts of the table equal the numpy model's (peer/readout_numpy.py)
// on the simulated camera's pattern: SHA-256 of the image words.
TEST(Vistrel2PlugIn, ReadoutsEqualTheGoldens) {
  int cases = 0;
  for (const ReadoutGolden& g : ReadReadoutGoldens(ZYLAR_SOURCE_DIR)) {
    const std::string& line = g.line;
    const int model = g.model, ms = g.ms, b = g.binning, x = g.x, y = g.y, w = g.width, h = g.height;
    const std::string& digest = g.digest;
    Rig rig(model);
    ASSERT_EQ(rig.Open(), 0) << line;
    ASSERT_EQ(rig.Start(ms, x, y, w, h, b), 0) << line;
    ASSERT_EQ(rig.ReadOut(), 0) << line;
    const std::uint16_t* image = rig.plugIn.GetImageBuffer();
    std::vector<std::uint8_t> bytes;
    // The words are written out low byte first, so the digest does not depend on the byte order of
    // the machine running the test.
    for (int i = 0; i < w * h; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(image[i] & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(image[i] >> 8));
    }
    EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), digest) << line;
    std::int32_t sx, sy, sw, sh;
    rig.plugIn.GetSubframe(&sx, &sy, &sw, &sh);
    EXPECT_EQ((std::vector<int>{sx, sy, sw, sh}), (std::vector<int>{x, y, w, h}));
    ++cases;
  }
  // Without this an empty table would pass, since the loop would check nothing.
  EXPECT_GE(cases, 10);
}

// Checks the hash helper by itself, so that a wrong digest in the readout test points to the image
// and not to the hash. Empty input may come with a null pointer.
TEST(Sha256, KnownAnswers) {
  const std::string abc = "abc";
  EXPECT_EQ(Sha256Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A short unbinned exposure on model 1 is read as two fields. ReadOut reads the first, waits 20
// ms, polls every 100 ms until the second is ready, reads it and waits 20 ms again.
TEST(Vistrel2PlugIn, TheSecondFieldWaitsForTheCameraOnTheClock) {
  Rig rig(1);
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(rig.Start(1000, 0, 0, 10, 10), 0);
  // Cleared after StartExposure, so the first and last entries belong to ReadOut.
  rig.sim.clock.ClearWaits();
  ASSERT_EQ(rig.ReadOut(), 0);
  const auto waits = rig.sim.clock.WaitsMs();
  ASSERT_GE(waits.size(), 10u);  // polls every 100 ms for the 1000 ms second field
  for (std::size_t i = 1; i + 1 < waits.size(); ++i) EXPECT_EQ(waits[i], 100);
  EXPECT_EQ(waits.front(), 20);  // after the first field
  EXPECT_EQ(waits.back(), 20);   // after the second
  // ReadOut itself sends a second exposure command, with mode 1 where the first field of a short
  // exposure has mode 0.
  EXPECT_EQ(rig.camera->LastExposure()[3], 1);
}

// The code tells the stage. Frames read in one pass give 407, a long full frame 408, the first
// field 409, the wait for the second 410, its data 411 and a refused second exposure 412.
TEST(Vistrel2PlugIn, EveryReadOutFailureHasItsCode) {
  struct Case {
    const char* what;
    int model;
    std::int32_t ms;
    int binning;
    int code;
  } cases[] = {
      {"one-pass frame stalls", 5, 100, 1, 407}, {"binned frame stalls", 1, 100, 2, 407},
      {"long full frame stalls", 1, 20000, 1, 408}, {"first field stalls", 1, 100, 1, 409},
      {"second field stalls", 1, 100, 1, 411},   {"status fails while waiting", 1, 100, 1, 410},
      {"the second field never comes", 1, 100, 1, 410}, {"second field refused", 1, 100, 1, 412},
  };
  for (const Case& c : cases) {
    Rig rig(c.model);
    ASSERT_EQ(rig.Open(), 0) << c.what;
    ASSERT_EQ(rig.Start(c.ms, 0, 0, 10, 10, c.binning), 0) << c.what;
    // The text also selects the fault below, so rewording a case would silently leave its fault
    // out.
    const std::string what = c.what;
    if (what.find("stalls") != std::string::npos) {
      // Counts streams after this point: the second field is stream 2, and in the other stalling
      // cases the first stream fails.
      rig.camera->SetStreamFault(what == "second field stalls" ? 2 : 1, 20000, zp::kUsbErrorPipe);
    }
    // These faults are set after StartExposure has succeeded, so they first strike inside ReadOut.
    if (what == "status fails while waiting") rig.camera->SetSilent(2, true);
    if (what == "the second field never comes") rig.camera->SetNeverReady(true);
    if (what == "second field refused") rig.camera->SetRefuseExposure(true);
    const std::int64_t t0 = rig.sim.clock.NowMs();
    EXPECT_EQ(rig.ReadOut(), c.code) << c.what;
    if (what == "the second field never comes") {
      EXPECT_GE(rig.sim.clock.NowMs() - t0, 100 + kSecondFieldMarginMs);
      // The extra 200 ms leave room for the wait after the first field and for one more poll.
      EXPECT_LE(rig.sim.clock.NowMs() - t0, 100 + kSecondFieldMarginMs + 200);
    }
  }
}

TEST(Vistrel2PlugIn, ReadOutWithoutAFrameBufferOrWorkArea) {
  {
    Rig rig(1);
    std::int16_t done = 0;
    std::int32_t percent = 0;
    // Nothing was opened, so there is no frame buffer to read into.
    EXPECT_EQ(rig.plugIn.ReadOut(&done, &percent), -1);
  }
  Rig rig(1);
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(rig.Start(100, 0, 0, 10, 10), 0);
  // The work area is twice the size of the frame, 1895280 bytes. The failure is set up after Open,
  // so the frame buffer itself exists and the -2 can come just from ReadOut.
  zylar::testing::FailAllocations fail(
      [](std::size_t size, bool nothrow) { return nothrow && size == 2u * 795u * 596u * 2u; });
  EXPECT_EQ(rig.ReadOut(), -2);
}

TEST(Vistrel2PlugIn, AnUnpluggedCameraFailsTheReadOut) {
  Rig rig(5);
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(rig.Start(100, 0, 0, 100, 100), 0);
  rig.camera->SetStreamFault(1, 5000, zp::kUsbErrorNoDevice);
  EXPECT_EQ(rig.ReadOut(), 407);
  // The fault takes the camera off the bus, so the status call below finds no device and leaves
  // its outputs alone.
  EXPECT_EQ(rig.sim.bus.Devices().size(), 0u);
  std::int32_t state = -5;
  std::int16_t shutter = -5;
  rig.plugIn.GetStatus(&state, &shutter);
  EXPECT_EQ(state, -5);
}

// The colour of the first pixel depends on where the subframe starts, so the position from
// StartExposure decides the phase of the pattern. For model 3 the pattern repeats every 2 columns
// and 2 rows: (10, 20) gives phases 1 and 0, (11, 21) gives 0 and 1.
TEST(Vistrel2PlugIn, ColourSynthesisUsesTheLastSubframe) {
  struct Case {
    int model;
    int x, y;
  } cases[] = {{3, 10, 20}, {3, 11, 21}, {1, 4, 5}};
  for (const Case& c : cases) {
    Rig rig(c.model);
    ASSERT_EQ(rig.Open(), 0);
    const int w = 16, h = 12;
    ASSERT_EQ(rig.Start(100, c.x, c.y, w, h), 0);
    std::vector<float> raw(w * h);
    for (int i = 0; i < w * h; ++i) raw[i] = static_cast<float>((i * 37) % 5000 + 1);
    // The plug-in gets a writable pointer to raw, so the expected planes are computed from a copy.
    std::vector<float> rawCopy = raw;
    std::vector<float> r(w * h), g(w * h), b(w * h), er(w * h), eg(w * h), eb(w * h);
    EXPECT_TRUE(rig.plugIn.DoColorSynthesis(w, h, raw.data(), r.data(), g.data(), b.data()));
    if (c.model == 3) {
      ConvertBayerMosaic(rawCopy.data(), er.data(), eg.data(), eb.data(), w, h, 100, 100, 100, 0, 0, 0,
                         (c.x + 1) % 2, c.y % 2);
    } else {
      // Here the rows repeat every four: for (4, 5) the phases are 5 % 2 = 1 and 6 % 4 = 2.
      ConvertComplementaryMosaic(rawCopy.data(), er.data(), eg.data(), eb.data(), w, h, 76.14f, 106.4f, 133.91f, 0,
                                 0, 0, (c.x + 1) % 2, (c.y + 1) % 4);
    }
    EXPECT_EQ(r, er);
    EXPECT_EQ(g, eg);
    EXPECT_EQ(b, eb);
    // Another size converts nothing.
    std::vector<float> untouched(w * h, -3.0f);
    // The size has to equal that of the last subframe, since the phase would otherwise belong to
    // another image.
    EXPECT_FALSE(rig.plugIn.DoColorSynthesis(w - 1, h, raw.data(), untouched.data(), g.data(), b.data()));
    EXPECT_EQ(untouched, std::vector<float>(w * h, -3.0f));
  }
  // The size matches the subframe here, but one column is too narrow to convert, so the call fails
  // and the red plane keeps its -3.
  Rig tiny(3);
  ASSERT_EQ(tiny.Open(), 0);
  ASSERT_EQ(tiny.Start(100, 0, 0, 1, 10), 0);
  std::vector<float> raw(10, 1.0f), r(10, -3.0f), g(10), b(10);
  EXPECT_FALSE(tiny.plugIn.DoColorSynthesis(1, 10, raw.data(), r.data(), g.data(), b.data()));
  EXPECT_EQ(r, std::vector<float>(10, -3.0f));
}

}  // namespace
