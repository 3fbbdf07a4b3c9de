/*
 * Runs CAscomCamera directly, without the object layer or a server, against simulated cameras
 * whose clock the tests advance themselves. The usual path is to build a Rig, connect, set binning
 * and subframe, start an exposure, poll until the image is ready and read it out. Failures are
 * checked on two channels: the description in the thread's error object, fetched by TakeError, and
 * the text the camera object keeps for LastError, fetched by Stored. Where it matters whether a
 * call reached the camera, a test compares CountOf before and after it.
 */
#include "AscomCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>

#include "Sha256.h"
#include "Vistrel2TestSupport.h"
#include "platform/MessageSink.h"

namespace zp = zylar::platform;
using zylar::ascom::CAscomCamera;
using zp::HRESULT;

namespace {

// The error object the last call left, as its description ("" when none).
std::string TakeError() {
  zp::ErrorInfo info;
  if (!zp::TakeErrorInfo(&info)) return "";
  // Checked on each fetch, so a test that reads a description also proves which object raised it.
  EXPECT_EQ(info.source, "VistrelASCOM.Camera");
  return info.description;
}

// The stored error text without changing it (LastError turns an empty one
// into "No Errors Reported").
std::string Stored(CAscomCamera& c) {
  std::string text;
  // With nothing stored, get_LastError fails and the result is "(none) No Errors Reported". That
  // ask itself stores the text, so a second ask in a row returns it without the "(none)" mark.
  if (zp::Failed(c.get_LastError(&text))) return "(none) " + TakeError();
  return text;
}

// One camera object with its simulated hardware. Model 0 plugs nothing in and leaves camera null,
// so such a rig must not touch it. The error object belongs to the thread and outlives a test,
// hence the clearing first.
struct Rig {
  explicit Rig(int model = 1) {
    zp::ClearErrorInfo();
    if (model) camera = sim.Plug(model);
  }
  // Declared before cam so that it is built first and destroyed last: the camera object can still
  // reach its simulated hardware while it is torn down.
  SimulatedCameras sim;
  std::shared_ptr<SimulatedVistrel2Camera> camera;
  CAscomCamera cam;
  // A failed ASSERT leaves only this function, not the calling test, which runs on with an
  // unconnected camera.
  void Connect() { ASSERT_EQ(cam.put_Connected(true), zp::S_OK) << TakeError(); }
  // Polls ImageReady as a client does, the camera's time running on.
  bool WaitReady() {
    // At most 1000 polls of 100 ms, so 100 simulated seconds; a longer exposure would be reported
    // as never ready. The clock moves after the poll, so an image that is ready already costs no
    // time.
    for (int i = 0; i < 1000; ++i) {
      bool ready = false;
      EXPECT_EQ(cam.get_ImageReady(&ready), zp::S_OK);
      if (ready) return true;
      sim.clock.AdvanceMs(100);
    }
    return false;
  }
};

// Fractions of a millisecond are cut off, not rounded: 0.0015 s is 1.5 ms and gives 1. Anything
// from zero up to one millisecond is raised to 1, so 0.0009 s also gives 1. The upper limit is the
// largest 32-bit value, 2147483647 ms; one millisecond more is refused, as are negative times, NaN
// and infinity.
TEST(AscomCamera, SecondsBecomeThePlugInsMilliseconds) {
  struct Case {
    double seconds;
    bool ok;
    std::int32_t ms;
  } cases[] = {
      {0.0, true, 1},
      {0.0015, true, 1},
      {2.5, true, 2500},
      {0.0009, true, 1},
      {2147483.647, true, 2147483647},
      {2147483.648, false, 0},
      {-0.001, false, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0},
      {std::numeric_limits<double>::infinity(), false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t ms = 0;
    EXPECT_EQ(zylar::ascom::ExposureMilliseconds(c.seconds, &ms), c.ok) << c.seconds;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.seconds;
    }
  }
}

TEST(AscomCamera, ConnectingReadsTheCameraInformation) {
  Rig rig(1);
  rig.Connect();
  std::int32_t w = 0, h = 0, nx = 0, ny = 0;
  std::int16_t maxBin = 0;
  double px = 0, py = 0;
  bool connected = false;
  rig.cam.get_CameraXSize(&w);
  rig.cam.get_CameraYSize(&h);
  rig.cam.get_NumX(&nx);
  rig.cam.get_NumY(&ny);
  rig.cam.get_MaxBinX(&maxBin);
  rig.cam.get_PixelSizeX(&px);
  rig.cam.get_PixelSizeY(&py);
  rig.cam.get_Connected(&connected);
  // NumX and NumY start out as the whole sensor, so a client that sets no subframe exposes the
  // full 752 by 581 frame.
  EXPECT_EQ((std::vector<int>{w, h, nx, ny, maxBin}), (std::vector<int>{752, 581, 752, 581, 2}));
  EXPECT_GT(px, 0.0);
  EXPECT_GT(py, 0.0);
  EXPECT_TRUE(connected);
  // Right after connecting there is no error: reported as one, then as text.
  std::string text;
  EXPECT_EQ(rig.cam.get_LastError(&text), zp::DISP_E_EXCEPTION);
  EXPECT_EQ(TakeError(), "No Errors Reported");
  EXPECT_EQ(rig.cam.get_LastError(&text), zp::S_OK);
  EXPECT_EQ(text, "No Errors Reported");
}

// Setting Connected to true on a connected camera is not a no-op: the device is opened again, and
// binning and subframe origin fall back to 1 and 0. A client has to set them anew afterwards.
TEST(AscomCamera, ConnectingAgainRunsTheWholeOpenSequence) {
  Rig rig(1);
  rig.Connect();
  rig.cam.put_BinX(2);
  rig.cam.put_StartX(5);
  const int opens = rig.camera->CountOf(1);
  rig.Connect();
  EXPECT_GT(rig.camera->CountOf(1), opens);
  std::int16_t bin = 0;
  std::int32_t sx = -1;
  rig.cam.get_BinX(&bin);
  rig.cam.get_StartX(&sx);
  EXPECT_EQ(bin, 1);
  EXPECT_EQ(sx, 0);
  ASSERT_EQ(rig.cam.put_Connected(false), zp::S_OK);
  bool connected = true;
  rig.cam.get_Connected(&connected);
  EXPECT_FALSE(connected);
}

TEST(AscomCamera, AFailedOpenNamesThePlugInsCodeAndLeavesTheFlag) {
  // No camera is plugged in, so the open fails; the plug-in's code is passed on in parentheses.
  Rig rig(0);
  EXPECT_EQ(rig.cam.put_Connected(true), zp::DISP_E_EXCEPTION);
  EXPECT_EQ(TakeError(), "Could not open camera (-4)");
  EXPECT_EQ(Stored(rig.cam), "Could not open camera (-4)");
  bool connected = true;
  rig.cam.get_Connected(&connected);
  EXPECT_FALSE(connected);
}

TEST(AscomCamera, BinningIsOneValueForBothAxes) {
  Rig rig(1);
  rig.Connect();
  struct Case {
    bool y;
    std::int16_t value;
    bool ok;
    std::int16_t after;
  } cases[] = {{true, 2, true, 2}, {false, 1, true, 1}, {true, 3, false, 1}, {false, 0, false, 1}, {true, -1, false, 1}};
  // The cases share one rig and build on each other: a refused value must leave the binning of the
  // last accepted one. After 2 and then 1 are taken, 3, 0 and -1 all leave 1 on both axes.
  for (const Case& c : cases) {
    const HRESULT hr = c.y ? rig.cam.put_BinY(c.value) : rig.cam.put_BinX(c.value);
    EXPECT_EQ(hr, c.ok ? zp::S_OK : zp::DISP_E_EXCEPTION) << c.value;
    if (!c.ok) {
      EXPECT_EQ(TakeError(), "Invalid Binning");
      EXPECT_EQ(Stored(rig.cam), "Invalid Binning");
    }
    std::int16_t x = 0, y = 0;
    rig.cam.get_BinX(&x);
    rig.cam.get_BinY(&y);
    EXPECT_EQ(x, c.after) << c.value;
    EXPECT_EQ(y, c.after) << c.value;
  }
}

// Subframes outside the binned sensor, negative origins, empty sizes and
// sums that would wrap in 32 bits are refused before the plug-in is asked.
TEST(AscomCamera, StartExposureRefusesBadSubframesAndDurations) {
  // Used as origin and width together: 2147483647 + 2147483647 wraps to -2 in 32 bits, which would
  // pass as inside a 752 pixel wide sensor.
  const int kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::int16_t bin;
    int x, y, w, h;
    double duration;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {2, 300, 0, 100, 10, 1.0, "Illegal subframe"},  // 752 / 2 = 376 < 400
      {2, 276, 0, 100, 10, 1.0, nullptr},
      {1, -1, 0, 10, 10, 1.0, "Illegal subframe"},
      {1, 0, -5, 10, 10, 1.0, "Illegal subframe"},
      {1, 0, 0, 0, 10, 1.0, "Illegal subframe"},
      {1, 0, 0, 10, 0, 1.0, "Illegal subframe"},
      {1, kMax, 0, kMax, 10, 1.0, "Illegal subframe"},
      {1, 0, 0, 10, 10, -1.0, "Illegal exposure duration"},
      {1, 0, 0, 10, 10, std::numeric_limits<double>::quiet_NaN(), "Illegal exposure duration"},
      {1, 0, 0, 10, 10, 1e12, "Illegal exposure duration"},
  };
  for (const Case& c : cases) {
    // A new rig for each case, because the check for "No Previous Exposure" below holds only on a
    // camera object that has not exposed yet.
    Rig rig(1);
    rig.Connect();
    rig.cam.put_BinX(c.bin);
    // The puts take values that do not fit the sensor; origin and size are judged together, in
    // binned pixels, when the exposure starts. At binning 2, x 276 with width 100 ends exactly at
    // 376 and is accepted.
    rig.cam.put_StartX(c.x);
    rig.cam.put_StartY(c.y);
    rig.cam.put_NumX(c.w);
    rig.cam.put_NumY(c.h);
    const int starts = rig.camera->CountOf(3);
    const HRESULT hr = rig.cam.StartExposure(c.duration, true);
    if (!c.error) {
      EXPECT_EQ(hr, zp::S_OK) << c.x << " " << TakeError();
      continue;
    }
    EXPECT_EQ(hr, zp::DISP_E_EXCEPTION) << c.x;
    EXPECT_EQ(TakeError(), c.error);
    EXPECT_EQ(Stored(rig.cam), c.error);
    // An unchanged count shows that the refusal came before any start reached the camera.
    EXPECT_EQ(rig.camera->CountOf(3), starts);
    double last = 0;
    EXPECT_EQ(rig.cam.get_LastExposureDuration(&last), zp::DISP_E_EXCEPTION);
    EXPECT_EQ(TakeError(), "No Previous Exposure");
  }
}

TEST(AscomCamera, ARefusedExposureNamesThePlugInsCode) {
  Rig rig(1);
  rig.Connect();
  // Here duration and subframe are valid, so the request gets as far as the camera and the refusal
  // comes from there.
  rig.camera->SetRefuseExposure(true);
  EXPECT_EQ(rig.cam.StartExposure(1.0, true), zp::DISP_E_EXCEPTION);
  EXPECT_EQ(TakeError(), "Could not start exposure (406)");
  bool ready = true;
  rig.cam.get_ImageReady(&ready);
  EXPECT_FALSE(ready);
}

TEST(AscomCamera, NoImageBeforeAnExposureLeavesLastError) {
  Rig rig(1);
  rig.Connect();
  // Puts a known text into LastError. The missing image is reported through the error object
  // alone, so this older text must still be there at the end.
  rig.cam.put_BinX(5);
  TakeError();
  zp::Variant v;
  EXPECT_EQ(rig.cam.get_ImageArray(&v), zp::DISP_E_EXCEPTION);
  EXPECT_EQ(TakeError(), "No Image Available");
  EXPECT_EQ(rig.cam.get_ImageArrayVariant(&v), zp::DISP_E_EXCEPTION);
  EXPECT_EQ(TakeError(), "No Image Available");
  EXPECT_EQ(Stored(rig.cam), "Invalid Binning");
  EXPECT_EQ(rig.cam.get_ImageArray(nullptr), zp::E_POINTER);
}

// Hashes the pixels row by row, each as two bytes with the low one first, so 0x1234 becomes 34 12;
// the golden digests depend on this order. The range is checked first because the two bytes would
// silently drop higher bits. It serves both arrays of integers and arrays of variants.
std::string Digest(const zp::SafeArray2D& a) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t y = 0; y < a.Height(); ++y)
    for (std::size_t x = 0; x < a.Width(); ++x) {
      const std::int32_t v = a.IntAt(x, y);
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 65535);
      bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  return Sha256Hex(bytes.data(), bytes.size());
}

// The images equal the golden readouts of the plug-in's numpy model; a
// second ask of one exposure hands out the image already read, sized by the
// exposure's subframe even when NumX and NumY changed since.
TEST(AscomCamera, AnExposureReadsOutTheGoldenImageOnce) {
  int cases = 0;
  for (const ReadoutGolden& g : ReadReadoutGoldens(ZYLAR_SOURCE_DIR)) {
    const std::string& line = g.line;
    const int model = g.model, ms = g.ms, b = g.binning, x = g.x, y = g.y, w = g.width, h = g.height;
    const std::string& digest = g.digest;
    if (model != 1 && model != 2) continue;  // the small sensors keep the test quick
    Rig rig(model);
    rig.Connect();
    rig.cam.put_BinY(static_cast<std::int16_t>(b));
    rig.cam.put_StartX(x);
    rig.cam.put_StartY(y);
    rig.cam.put_NumX(w);
    rig.cam.put_NumY(h);
    ASSERT_EQ(rig.cam.StartExposure(ms / 1000.0, true), zp::S_OK) << line << TakeError();
    std::int32_t state = -1;
    rig.cam.get_CameraState(&state);
    EXPECT_EQ(state, 2) << line;
    ASSERT_TRUE(rig.WaitReady()) << line;
    zp::Variant ints, variants, again;
    ASSERT_EQ(rig.cam.get_ImageArray(&ints), zp::S_OK) << line << TakeError();
    ASSERT_EQ(ints.type, zp::VT_ARRAY | zp::VT_I4);
    ASSERT_EQ(ints.array->Width(), static_cast<std::size_t>(w));
    ASSERT_EQ(ints.array->Height(), static_cast<std::size_t>(h));
    EXPECT_EQ(Digest(*ints.array), digest) << line;
    const auto streamed = rig.camera->CountOf(4);
    // Neither value matches the finished exposure any more, so a readout sized by the current
    // settings instead of the exposure's own would fail the width checks below.
    rig.cam.put_NumX(w + 1000);
    rig.cam.put_NumY(1);
    ASSERT_EQ(rig.cam.get_ImageArrayVariant(&variants), zp::S_OK) << line;
    ASSERT_EQ(variants.type, zp::VT_ARRAY | zp::VT_VARIANT);
    EXPECT_EQ(variants.array->Variants()[0].type, zp::VT_I4);
    ASSERT_EQ(variants.array->Width(), static_cast<std::size_t>(w));
    EXPECT_EQ(Digest(*variants.array), digest) << line;
    ASSERT_EQ(rig.cam.get_ImageArray(&again), zp::S_OK);
    EXPECT_EQ(Digest(*again.array), digest) << line;
    // The count was taken after the first readout; if it has not grown, both later arrays came
    // from the image held in memory.
    EXPECT_EQ(rig.camera->CountOf(4), streamed) << line;
    double last = 0;
    EXPECT_EQ(rig.cam.get_LastExposureDuration(&last), zp::S_OK);
    EXPECT_DOUBLE_EQ(last, ms / 1000.0);
    ++cases;
  }
  // Guards against passing on nothing: with an empty golden list, or one without models 1 and 2,
  // the loop would check no image at all.
  EXPECT_GE(cases, 4);
}

TEST(AscomCamera, ADownloadFailureNamesThePlugInsCode) {
  Rig rig(1);
  rig.Connect();
  rig.cam.put_NumX(100);
  rig.cam.put_NumY(100);
  ASSERT_EQ(rig.cam.StartExposure(1.0, true), zp::S_OK);
  ASSERT_TRUE(rig.WaitReady());
  // Set only once the image is ready, so the exposure succeeds and the download alone fails.
  rig.camera->SetStreamFault(1, 100, -1);
  zp::Variant v;
  EXPECT_EQ(rig.cam.get_ImageArray(&v), zp::DISP_E_EXCEPTION);
  const std::string error = TakeError();
  // rfind with position 0 tests for a prefix; the code is pinned only to its leading 4.
  EXPECT_EQ(error.rfind("Download error (4", 0), 0u) << error;
  EXPECT_EQ(Stored(rig.cam), error);
}

TEST(AscomCamera, AbortEndsTheExposure) {
  Rig rig(1);
  rig.Connect();
  ASSERT_EQ(rig.cam.StartExposure(10.0, true), zp::S_OK);
  EXPECT_EQ(rig.cam.AbortExposure(), zp::S_OK);
  // Twice the exposure time, so an exposure that was still running would have become ready by now.
  rig.sim.clock.AdvanceMs(20000);
  bool ready = true;
  rig.cam.get_ImageReady(&ready);
  EXPECT_FALSE(ready);
}

TEST(AscomCamera, MembersTheCameraLacksAnswerWithTheirMessages) {
  Rig rig(1);
  rig.Connect();
  double d = 0;
  bool b = false;
  std::string s;
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    const char* message;
    // True if the message is also kept for LastError; false if it is only raised, as for
    // LastExposureStartTime, whose text also has a small "s".
    bool stored;
  } cases[] = {
      {"CCDTemperature", [&] { return rig.cam.get_CCDTemperature(&d); }, "Not Supported", true},
      {"CoolerOn get", [&] { return rig.cam.get_CoolerOn(&b); }, "Not Supported", true},
      {"CoolerOn put", [&] { return rig.cam.put_CoolerOn(true); }, "Not Supported", true},
      {"CoolerPower", [&] { return rig.cam.get_CoolerPower(&d); }, "Not Supported", true},
      {"ElectronsPerADU", [&] { return rig.cam.get_ElectronsPerADU(&d); }, "Not Supported", true},
      {"FullWellCapacity", [&] { return rig.cam.get_FullWellCapacity(&d); }, "Not Supported", true},
      {"HeatSinkTemperature", [&] { return rig.cam.get_HeatSinkTemperature(&d); }, "Not Supported", true},
      {"IsPulseGuiding", [&] { return rig.cam.get_IsPulseGuiding(&b); }, "Not Supported", true},
      {"SetCCDTemperature get", [&] { return rig.cam.get_SetCCDTemperature(&d); }, "Not Supported", true},
      {"SetCCDTemperature put", [&] { return rig.cam.put_SetCCDTemperature(-10); },
       "SetCCDTemperature not supported", true},
      {"PulseGuide", [&] { return rig.cam.PulseGuide(0, 100); }, "Not Supported", true},
      {"StopExposure", [&] { return rig.cam.StopExposure(); }, "Not Supported", true},
      {"LastExposureStartTime", [&] { return rig.cam.get_LastExposureStartTime(&s); }, "Not supported", false},
  };
  for (const Case& c : cases) {
    rig.cam.put_NumX(752);  // clears the stored error
    EXPECT_EQ(c.call(), zp::DISP_E_EXCEPTION) << c.what;
    EXPECT_EQ(TakeError(), c.message) << c.what;
    EXPECT_EQ(Stored(rig.cam), c.stored ? c.message : "(none) No Errors Reported") << c.what;
  }
  std::string description;
  rig.cam.get_Description(&description);
  EXPECT_EQ(description, "ASCOM Driver for Kavro Vistrel II and Pro");
  std::int32_t maxAdu = 0;
  rig.cam.get_MaxADU(&maxAdu);
  EXPECT_EQ(maxAdu, 65535);
  EXPECT_EQ(rig.cam.InterfaceSupportsErrorInfo(zylar::ascom::IID_ICamera), zp::S_OK);
  EXPECT_EQ(rig.cam.InterfaceSupportsErrorInfo(zp::IID_IDispatch), zp::S_FALSE);
}

TEST(AscomCamera, SetupWhileDisconnectedShowsTheMessage) {
  Rig rig(1);
  zp::RecordingMessageSink messages;
  zp::RecordingBeepSink beeps;
  zp::ScopedSinks sinks(messages, beeps);
  // Being disconnected is not an error to the caller: the call returns S_OK and the message is the
  // only sign.
  EXPECT_EQ(rig.cam.SetupDialog(), zp::S_OK);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text, "Camera can only be configured while connected");
  EXPECT_EQ(messages.Last().caption, "Setup");
  EXPECT_EQ(messages.Last().style, zp::MB_ICONINFORMATION);
}

}  // namespace
