// The camera wrapper against the simulated camera and the load-failure
// fixtures, each loaded through the real loader from a folder of the test's
// own that stands for the camera library's folder.

#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "PlugInTestSupport.h"
#include "framework/Services.h"
#include "platform/Clock.h"

namespace zc = zylar::camera;
namespace zp = zylar::platform;
using plugintest::Dummy;
using plugintest::Place;

namespace {

using PlugInCameraTest = plugintest::HostTest;

// Used where the simulated camera received a float's bit pattern in the integer duration argument.
// The prefix is skipped, std::stoi stops at the first character that is not a digit, and the
// integer's bits are read back as a float: 1075838976 is 0x40200000, which is 2.5f.
float FloatOf(const std::string& startCall) {
  const int bits = std::stoi(startCall.substr(std::strlen("StartExposure(")));
  return std::bit_cast<float>(bits);
}

// The same parsing with the integer taken as it stands, for durations in hundredths or
// milliseconds. It also serves for rows that expect a float's bits, since those can be compared
// exactly as integers.
int DurationOf(const std::string& startCall) { return std::stoi(startCall.substr(std::strlen("StartExposure("))); }

// Three encodings come out of one function. With a minimum above zero the result is the bit
// pattern of the seconds as a float, raised to that minimum; otherwise it is a rounded count of
// milliseconds or hundredths, and never less than 1.
TEST(ExposureDuration, UnitsRoundingAndMinimum) {
  struct Case {
    float seconds;
    float minimum;
    bool milliseconds;
    std::int32_t expected;
  };
  // Every ordered comparison with NaN is false, so a lower bound written as a plain "less than"
  // would let it through. The table expects 1, or the minimum where there is one.
  const float nan = std::nanf("");
  // A minimum takes precedence over the millisecond flag: 2.0 s with minimum 0.5 and the flag set
  // still gives float bits. Halves round up (0.015 s is 1.5 hundredths and gives 2, 1.2345 s is
  // 1234.5 ms and gives 1235), 0.004 s would round to 0 and is raised to 1, and 3e9 s stops at the
  // largest 32-bit integer instead of overflowing.
  const Case cases[] = {
      {2.5f, 0, false, 250},
      {2.5f, 0, true, 2500},
      {2.5f, 0.5f, false, std::bit_cast<std::int32_t>(2.5f)},
      {0.004f, 0, false, 1},
      {0.0004f, 0, true, 1},
      {0.1f, 0.5f, false, std::bit_cast<std::int32_t>(0.5f)},
      {2.0f, 0.5f, true, std::bit_cast<std::int32_t>(2.0f)},
      {0.0f, 0, false, 1},
      {0.015f, 0, false, 2},
      {1.2345f, 0, true, 1235},
      {-3.0f, 0, false, 1},
      {nan, 0, false, 1},
      {nan, 0.25f, false, std::bit_cast<std::int32_t>(0.25f)},
      {3e9f, 0, true, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zc::ExposureDuration(c.seconds, c.minimum, c.milliseconds), c.expected)
        << c.seconds << " s, minimum " << c.minimum << ", ms " << c.milliseconds;
  }
}

TEST(StatusKind, EveryCameraState) {
  // The index is the state reported by the plug-in and the value is the host's status kind. The
  // two numberings are unrelated, so a change to either needs this table changed as well.
  const int expected[] = {1, 15, 6, 7, 5, 4, 3, 2};
  for (int state = 0; state < 8; ++state) EXPECT_EQ(zc::StatusKindOfState(state), expected[state]) << state;
  // The states just past both ends must give a defined kind, because the number comes from the
  // plug-in and may lie outside the eight known ones.
  EXPECT_EQ(zc::StatusKindOfState(8), zylar::kStatusNotAvailable);
  EXPECT_EQ(zc::StatusKindOfState(-1), zylar::kStatusNotAvailable);
}

// The camera is opened once and its answers change between exposures, so a unit remembered from
// opening would fail here. The record setting chooses the form in which the simulated camera gives
// its information.
TEST_F(PlugInCameraTest, ExposuresReachTheCameraInItsUnit) {
  Dummy& d = UseDummy();
  struct Case {
    double record;
    double milliseconds;
    float minimum;
    float seconds;
    std::int32_t expected;
  };
  // The nine-output form always means hundredths, whatever the camera would like.
  const Case cases[] = {
      {0, 1, 0, 2.5f, 250},
      {1, 0, 0, 2.5f, 250},
      {1, 1, 0, 2.5f, 2500},
      {1, 1, 0.5f, 2.5f, std::bit_cast<std::int32_t>(2.5f)},
      {0, 0, 0, 0.004f, 1},
      {1, 1, 0, 0.0004f, 1},
      {1, 0, 0.5f, 0.1f, std::bit_cast<std::int32_t>(0.5f)},
      {1, 0, 0.5f, 2.0f, std::bit_cast<std::int32_t>(2.0f)},
  };
  CPlugInCamera camera;
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  for (const Case& c : cases) {
    d.Set("info.record", c.record);
    d.Set("info.milliseconds", c.milliseconds);
    // The minimum stays in the wrapper from one exposure to the next, so each row sets it, zero
    // included. Without that, the 0.5 of the fourth row would still turn the fifth row's duration
    // into float bits.
    camera.SetMinimumExposure(c.minimum);
    // Emptying the journal makes the counts below belong to this row alone and makes starts[0]
    // this row's start.
    d.clearJournal();
    ASSERT_EQ(camera.StartExposure(c.seconds, 0, 0, 32, 32, 1, 1, true, false, false), 0);
    const auto starts = d.Calls("StartExposure(");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(DurationOf(starts[0]), c.expected) << c.seconds << " s " << starts[0];
    // The unit is asked anew before every start.
    EXPECT_EQ(d.Calls("GetCameraInfo(").size(), 1u);
  }
  EXPECT_EQ(camera.BinX(), 1);
  EXPECT_TRUE(camera.IsShutterOpen());
}

// Request 201 from inside Open reaches the host as a double; once the host has
// kept it, the camera reads float seconds.
TEST_F(PlugInCameraTest, MinimumExposureRequestedFromOpen) {
  Dummy& d = UseDummy();
  Place(folder, "ZylarTestHost.so", "CCD.so");
  zp::Module host = zp::Module::Load(folder.string(), "CCD.dll");
  ASSERT_TRUE(host.loaded()) << host.error();
  // Declared before the camera and after the host module, so the camera is destroyed first, while
  // the handler's context still exists. The pointer is filled in once the camera has been
  // constructed.
  struct Seen {
    CPlugInCamera* camera;
    std::vector<std::string> requests;
  } seen{nullptr, {}};
  CPlugInCamera camera;
  seen.camera = &camera;
  // The lambda captures nothing, which lets it convert to the plain function pointer the host
  // library takes. Its state therefore travels through the context pointer.
  auto handler = [](CZylarCCDPlugIn* caller, int request, int intValue, double doubleValue, void* pointer,
                    void* context) -> int {
    auto* s = static_cast<Seen*>(context);
    s->requests.push_back(std::to_string(request) + ":" + std::to_string(intValue) + ":" +
                          std::to_string(doubleValue) + ":" + (pointer ? "ptr" : "null"));
    // This runs while OpenCamera is still inside the plug-in's Open, so SetMinimumExposure has to
    // work on a camera that is only partly opened.
    if (request == CCDREQ_SET_MIN_EXPOSURE && caller != nullptr) {
      s->camera->SetMinimumExposure(static_cast<float>(doubleValue));
      return 1;
    }
    // The answer is written into the caller's buffer and its length is returned: 29 characters,
    // with the doubled backslash counting as one.
    if (request == CCDREQ_GET_PROFILE_NAME && pointer != nullptr) {
      std::strcpy(static_cast<char*>(pointer), "Zylar QX Parvo\\Camera Control");
      return 29;
    }
    return 0;
  };
  // The handler has to be in place before OpenCamera, since the first requests are made from
  // within Open.
  host.Function<TestHostSetHandlerProc>("TestHost_SetHandler")(handler, &seen);
  // These calls script which requests the simulated camera makes during the named operation, in
  // the order given: three in Open and four in StartExposure.
  d.addHostRequest("Open", CCDREQ_SET_MIN_EXPOSURE, 0.5);
  d.addHostRequest("Open", CCDREQ_GET_PROFILE_NAME, 0);
  d.addHostRequest("Open", CCDREQ_IS_MAIN_CAMERA, 0);
  d.addHostRequest("StartExposure", CCDREQ_START_VIDEO_EXPOSURE, 0);
  d.addHostRequest("StartExposure", CCDREQ_POST_ERROR, 2801);
  d.addHostRequest("StartExposure", CCDREQ_REFRESH_CAMERA_INFO, 0);
  d.addHostRequest("StartExposure", CCDREQ_SETTINGS_CHANGED, 1);

  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  // The value was stored in the middle of opening, so OpenCamera must not reset the minimum after
  // the plug-in's Open has returned.
  EXPECT_FLOAT_EQ(camera.MinimumExposure(), 0.5f);
  // 0.1 s lies below the minimum and is raised to 0.5, while the 2.0 s further down passes
  // unchanged. Both must arrive as float bits; a count in hundredths read by FloatOf would be a
  // number close to zero.
  ASSERT_EQ(camera.StartExposure(0.1f, 0, 0, 16, 16, 1, 1, false, false, false), 0);
  EXPECT_FLOAT_EQ(FloatOf(d.Calls("StartExposure(")[0]), 0.5f);
  ASSERT_EQ(camera.StartExposure(2.0f, 0, 0, 16, 16, 1, 1, false, false, false), 0);
  EXPECT_FLOAT_EQ(FloatOf(d.Calls("StartExposure(")[1]), 2.0f);

  // Each entry is request, integer, double and pointer. The minimum travels in the double
  // (0.500000), whereas the error number 2801 and the settings flag 1 travel in the integer. The
  // profile request is the one with a buffer.
  const std::vector<std::string> expected = {
      "201:0:0.500000:null",  "303:0:0.000000:ptr",  "1:0:0.000000:null", "14:0:0.000000:null",
      "101:2801:0.000000:null", "4:0:0.000000:null", "100:1:0.000000:null",
  };
  // A lower bound rather than equality, because the second exposure can add requests of its own.
  // It also has to be fatal, as the loop indexes the recorded requests up to the expected size.
  ASSERT_GE(seen.requests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen.requests[i], expected[i]) << i;
  EXPECT_EQ(d.Calls("ZylarCCDReq(303,\"Zylar QX Parvo\\Camera Control\")=29").size(), 1u);
}

// With no host library placed in the folder the request goes nowhere, no minimum is stored, and
// the 2.5 s exposure goes out as 250 hundredths instead of float bits.
TEST_F(PlugInCameraTest, RequestsWithoutAHostAreNotSent) {
  Dummy& d = UseDummy();
  d.addHostRequest("Open", CCDREQ_SET_MIN_EXPOSURE, 0.5);
  CPlugInCamera camera;
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  EXPECT_EQ(d.Calls("ZylarCCDReq(201,0.5)=no host").size(), 1u);
  ASSERT_EQ(camera.StartExposure(2.5f, 0, 0, 16, 16, 1, 1, false, false, false), 0);
  EXPECT_EQ(DurationOf(d.Calls("StartExposure(")[0]), 250);
}

TEST_F(PlugInCameraTest, FailedOpenLeavesNothingBehind) {
  Dummy& d = UseDummy();
  d.Set("error.Open", -3);
  {
    CPlugInCamera camera;
    // The plug-in's own -3 is not passed on; the caller gets the host's code for a failed opening.
    EXPECT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, "192.168.0.7"), 99997);
    EXPECT_EQ(camera.PlugIn(), nullptr);
    EXPECT_EQ(d.liveObjects(), 0);
    const std::vector<std::string> calls = d.Calls();
    // Close is called even though Open failed, and it comes before the deletion. The object goes
    // back through the library's own DeletePlugIn, and Close would have no object to work on if
    // the two were swapped.
    const std::vector<std::string> expected = {
        "NewPlugIn()", "Open(\"192.168.0.7\",0,0,0,0,0)=-3", "Close()", "DeletePlugIn(ptr)", "Destroy()"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(camera.StartExposure(1, 0, 0, 1, 1, 1, 1, false, false, false), zylar::kCameraErrorNoPlugIn);
  }
  // The test's own hold on the library has to go first, or the library would stay loaded on that
  // account and the check below would say nothing about the wrapper. The reference d must not be
  // used after this.
  dummy.reset();
  EXPECT_FALSE(plugintest::Loaded("CCDPlugKavro.so"));
}

TEST_F(PlugInCameraTest, OpenPassesOptionsAndReadsTheBoundedName) {
  Dummy& d = UseDummy();
  CPlugInCamera camera;
  const std::int32_t values[5] = {3, 1, 4, 1, 5};
  // The text and the five values must reach Open in this order. A null array, as in the other
  // tests, arrives as five zeros.
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", values, "/home/ann/dummy.ini"), 0);
  EXPECT_EQ(d.Calls("Open(")[0], "Open(\"/home/ann/dummy.ini\",3,1,4,1,5)=0");
  EXPECT_EQ(camera.CameraName(), "Dummy Camera");
  EXPECT_TRUE(camera.IsLongForm());
  // The size passed is 69: the 68 characters the host keeps and one for the terminator.
  EXPECT_EQ(d.Calls("GetCameraName(69)").size(), 1u);

  // A name that fills the whole buffer and a length beyond it: the host keeps
  // at most 68 characters of its own buffer.
  d.Set("bad.unterminatedName", 1);
  // The reported length is only a hint from the plug-in. Neither 500 nor -4 may be used as a size,
  // and both end in the same 68 characters taken from the host's buffer.
  d.Set("bad.nameLength", 500);
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", values, ""), 0);
  EXPECT_EQ(camera.CameraName(), std::string(68, 'N'));
  d.Set("bad.nameLength", -4);
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", values, ""), 0);
  EXPECT_EQ(camera.CameraName(), std::string(68, 'N'));
  d.Set("bad.unterminatedName", 0);
  // A length within the range is honoured: 5 cuts "Dummy Camera" down to "Dummy".
  d.Set("bad.nameLength", 5);
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", values, ""), 0);
  EXPECT_EQ(camera.CameraName(), "Dummy");
  // Without the capability the name is not asked.
  d.Set("capabilities", 0);
  // The earlier openings have left GetCameraName entries in the journal, so it must be emptied for
  // the check that none is made now. The name kept from the last opening must be cleared too.
  d.clearJournal();
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", values, ""), 0);
  EXPECT_EQ(camera.CameraName(), "");
  EXPECT_TRUE(d.Calls("GetCameraName(").empty());
}

TEST_F(PlugInCameraTest, PulseGuideOnlyWithRelays) {
  Dummy& d = UseDummy();
  CPlugInCamera camera;
  EXPECT_EQ(camera.PulseGuide(10, 0), zylar::kCameraErrorNoPlugIn);
  // With no camera the pulse counts as finished, so a caller that waits for the end of guiding
  // does not wait forever.
  EXPECT_TRUE(camera.IsPulseGuideDone());
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  // The relay flag has to be read properly in both forms of the camera information. Without relays
  // the wrapper refuses by itself and the plug-in sees no call; with them, the signed values pass
  // through unchanged.
  for (double record : {0.0, 1.0}) {
    d.Set("info.record", record);
    d.Set("relays", 0);
    d.clearJournal();
    EXPECT_EQ(camera.PulseGuide(30, -20), zylar::kCameraErrorNoGuideRelays);
    EXPECT_TRUE(d.Calls("PulseGuide(").empty());
    d.Set("relays", 1);
    EXPECT_EQ(camera.PulseGuide(30, -20), 0);
    EXPECT_EQ(d.Calls("PulseGuide("), std::vector<std::string>{"PulseGuide(30,-20)=0"});
  }
}

TEST_F(PlugInCameraTest, CoolerPolledOnFirstAndEveryFortiethCall) {
  Dummy& d = UseDummy();
  struct Counter {
    int poll = 0;
    std::vector<int> asked;
  } counter;
  // The hook is a plain function with a context pointer, called by the simulated camera with the
  // name of each operation. It notes the number of the poll during which the cooler was asked.
  d.setCallHook(
      [](const char* op, void* c) {
        auto* k = static_cast<Counter*>(c);
        if (std::strcmp(op, "GetCoolerStatus") == 0) k->asked.push_back(k->poll);
      },
      &counter);
  CPlugInCamera camera;
  // Before any reading the temperature is a marker close to the largest float, which no real
  // reading can be mistaken for.
  EXPECT_GT(camera.Temperature(), 3.4e38);
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  // The loop counts in the very field the hook reads, so each entry is the number of the poll in
  // progress. Polls 2 to 40 stay silent and poll 41 asks again.
  for (counter.poll = 1; counter.poll <= 80; ++counter.poll) camera.PollCooler(false);
  EXPECT_EQ(counter.asked, (std::vector<int>{1, 41}));
  EXPECT_EQ(camera.CoolerState(), 1);
  EXPECT_DOUBLE_EQ(camera.Temperature(), -10);
  EXPECT_EQ(camera.CoolerPower(), 50);

  // Forced: at once, and the count starts again from there.
  counter.asked.clear();
  counter.poll = 100;
  camera.PollCooler(true);
  // Poll 100 was forced, so 101 to 139 are 39 silent polls and 140 is the fortieth after it. Had
  // the old count from poll 41 gone on, the numbers would differ.
  for (counter.poll = 101; counter.poll <= 141; ++counter.poll) camera.PollCooler(false);
  EXPECT_EQ(counter.asked, (std::vector<int>{100, 140}));

  // A failed reading keeps the state; the plug-in may still overwrite the values.
  d.Set("cooler.result", -1);
  // The state 7 is offered together with a failing result, so a wrapper that copied the state
  // without looking at the result would show 7 instead of 1.
  d.Set("cooler.state", 7);
  camera.PollCooler(true);
  EXPECT_EQ(camera.CoolerState(), 1);
  // Opening again restarts the count: the next poll asks.
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  counter.asked.clear();
  counter.poll = 1;
  camera.PollCooler(false);
  EXPECT_EQ(counter.asked, (std::vector<int>{1}));
}

// Slots 20 to 43 are never called on the short form, whatever the wrapper is
// asked; the long form receives the same calls (so the check can fail).
TEST_F(PlugInCameraTest, ShortFormIsNeverCalledBeyondSlotNineteen) {
  // In slot order: position 0 is slot 20 and position 23 is slot 43. The opening parenthesis
  // belongs to each name, so a name cannot match a longer one that starts the same way.
  const char* const slotNames[] = {
      "SelectGuideChip(",   "GetCapabilities(",   "OnSetupOptionChange(", "Reserved23(",  "Reserved24(",
      "Reserved25(",        "Reserved26(",        "ShowSetupDialog(",     "CameraCommand(", "DoColorSynthesis(",
      "FilterMessage(",     "GetElectronsPerADU(", "GetCameraName(",      "Reserved33(",  "GetGuideExposureSettings(",
      "SelectPlane(",       "OnDeviceChange(",    "Reserved37(",          "Reserved38(",  "Reserved39(",
      "Reserved40(",        "Reserved41(",        "Reserved42(",          "Reserved43("};
  struct Form {
    const char* fixture;
    const char* as;
    bool longForm;
  };
  for (const Form& f : {Form{"CCDPlugDummyShort.so", "CCDPlugTRAQ.so", false},
                        Form{"CCDPlugDummy.so", "CCDPlugVistrel2.so", true}}) {
    Dummy& d = UseDummy(f.fixture, f.as);
    // Both forms are told to claim every capability. The short form must still report 0, because
    // GetCapabilities is itself slot 21, and calling a slot past the end of a virtual table would
    // jump to whatever lies there.
    const std::int32_t every = PLUGCAP_COLOR_PLANES | PLUGCAP_COLOR_SENSOR | PLUGCAP_MESSAGE_FILTER |
                               PLUGCAP_ELECTRONS_PER_ADU | PLUGCAP_CAMERA_NAME;
    d.Set("capabilities", every);
    {
      CPlugInCamera camera;
      // The last three characters are dropped and the other ending is added: "CCDPlugTRAQ.so"
      // becomes "CCDPlugTRAQ.dll".
      const std::string file = std::string(f.as).substr(0, std::strlen(f.as) - 3) + ".dll";
      ASSERT_EQ(camera.OpenCamera(file, nullptr, ""), 0);
      EXPECT_EQ(camera.IsLongForm(), f.longForm);
      EXPECT_EQ(camera.Capabilities(), f.longForm ? every : 0);
      ASSERT_EQ(camera.StartExposure(0.01f, 0, 0, 8, 8, 1, 1, true, false, false), 0);
      EXPECT_EQ(camera.ReadOut(), 0);
      std::int32_t step = 0;
      camera.GetBuffer(2, &step);
      EXPECT_EQ(step, f.longForm ? 3 : 1);
      EXPECT_EQ(camera.GetElectronsPerADU(), f.longForm ? 1.5 : 0.0);
      // One value for each of the 8 x 8 pixels. The same array stands in for all four arguments,
      // since only the returned flag and the journal matter here.
      float plane[64] = {};
      EXPECT_EQ(camera.DoColorSynthesis(8, 8, plane, plane, plane, plane), f.longForm);
      MSG msg{};
      // The result is 0 for both forms, so only the journal can tell whether the plug-in was
      // asked.
      EXPECT_EQ(camera.FilterMessage(&msg), 0);
      std::uint16_t peak = 0;
      int x = 0, y = 0;
      float fwhm = 0, hfd = 0;
      camera.GetStarInfo(&peak, &x, &y, &fwhm, &hfd);
      // The camera is closed here and destroyed at the end of the block. The single DeletePlugIn
      // and Destroy entries checked below show that the second closing does not delete the object
      // again.
      camera.CloseCamera();
      EXPECT_EQ(camera.PlugIn(), nullptr);
    }
    const std::vector<std::string> calls = d.Calls();
    int slotCalls = 0;
    for (const std::string& line : calls) {
      // rfind with position 0 can match only at the start of the line, which makes it a test for
      // the prefix.
      for (const char* name : slotNames) slotCalls += line.rfind(name, 0) == 0 ? 1 : 0;
    }
    if (f.longForm) {
      EXPECT_GT(slotCalls, 0) << f.fixture;
    } else {
      EXPECT_EQ(slotCalls, 0) << f.fixture;
    }
    EXPECT_EQ(d.Calls("DeletePlugIn(").size(), 1u) << f.fixture;
    EXPECT_EQ(d.Calls("Destroy(").size(), 1u) << f.fixture;
    EXPECT_EQ(d.liveObjects(), 0);
    // The next round places another fixture, so the hold on this one is dropped first.
    dummy.reset();
  }
}

TEST_F(PlugInCameraTest, EveryLoadingFailureGivesMinusNineAndLeavesNothing) {
  struct Case {
    const char* fixture;
    const char* trace;
  };
  // Every row must give the same error code, so the trace text is what tells the causes apart.
  // Only a part of each message is compared, and the last row places no file at all.
  const Case cases[] = {
      {"LoadFailure_nonew.so", "has no function NewPlugIn."},
      {"LoadFailure_nodelete.so", "has no function DeletePlugIn."},
      {"LoadFailure_newnull.so", "made no camera object."},
      {"LoadFailure_newthrows.so", "failed: no camera object today"},
      {"NotALibrary.so", "could not be loaded"},
      {"LoadFailure_absentdependency.so", "libZylarAbsentDependency.so"},
      {nullptr, "was not found in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture ? c.fixture : "no file");
    const plugintest::fs::path file = folder / "CCDPlugVistrel2.so";
    // The file of the previous row is removed so that the row without a fixture really finds
    // nothing.
    plugintest::fs::remove(file);
    if (c.fixture) Place(folder, c.fixture, "CCDPlugVistrel2.so");
    // The capture has to begin before the camera is opened, as the message is written during the
    // failing load.
    plugintest::TraceCapture trace;
    {
      CPlugInCamera camera;
      EXPECT_EQ(camera.OpenCamera("CCDPlugVistrel2.dll", nullptr, ""), zylar::kCameraErrorLoadFailed);
      EXPECT_EQ(camera.PlugIn(), nullptr);
    }
    EXPECT_NE(trace.All().find(c.trace), std::string::npos) << trace.All();
    EXPECT_FALSE(plugintest::Loaded("CCDPlugVistrel2.so"));
    // The fixture's own count of live objects, read through a reference of the
    // test's own after the wrapper has let go.
    if (c.fixture && std::strncmp(c.fixture, "LoadFailure_", 12) == 0 &&
        std::strcmp(c.fixture, "LoadFailure_absentdependency.so") != 0) {
      // The two fixtures excluded by the condition above cannot be loaded at all, so this load
      // would fail for them.
      zp::Module m = zp::Module::Load(folder.string(), "CCDPlugVistrel2.dll");
      ASSERT_TRUE(m.loaded());
      EXPECT_EQ(m.Function<int (*)()>("FixtureLiveObjects")(), 0);
    }
  }
}

TEST_F(PlugInCameraTest, AnObjectWhoseDescriptorThrowsStillLoads) {
  Place(folder, "LoadFailure_descriptorthrows.so", "CCDPlugKinevo.so");
  LoadedPlugIn loaded;
  // Loading must succeed without a usable descriptor, and the long form must be recognised all the
  // same.
  ASSERT_EQ(LoadCameraPlugIn(folder.string(), "CCDPlugKinevo.dll", &loaded), 0);
  ASSERT_NE(loaded.object, nullptr);
  EXPECT_TRUE(loaded.longForm);
  CameraDescriptor d{};
  std::int16_t hasInfo = 0, a = 0, b = 0;
  // The exception passes straight through the plug-in interface, so code that asks for a
  // descriptor has to be ready to catch it.
  EXPECT_ANY_THROW(loaded.object->GetDescriptor(&d, &hasInfo, &a, &b));
  // This pointer leads into the library and is valid only until Release, which gives up both the
  // object and the module.
  auto live = loaded.module.Function<int (*)()>("FixtureLiveObjects");
  EXPECT_EQ(live(), 1);
  loaded.Release();
  EXPECT_FALSE(plugintest::Loaded("CCDPlugKinevo.so"));
}

TEST_F(PlugInCameraTest, OnlyTheLibraryFolderIsSearched) {
  // The plug-in lies in the current directory, and the library folder is another one.
  const plugintest::fs::path elsewhere = folder / "current dir";
  plugintest::fs::create_directories(elsewhere);
  Place(elsewhere, "CCDPlugDummy.so", "CCDPlugDummy.so");
  const plugintest::fs::path previous = plugintest::fs::current_path();
  // The current directory belongs to the whole process, so it is put back at the end. The checks
  // in between are EXPECTs, which continue after a failure; a fatal ASSERT would return early and
  // leave later tests in the wrong directory.
  plugintest::fs::current_path(elsewhere);
  {
    CPlugInCamera camera;
    EXPECT_EQ(camera.OpenCamera("CCDPlugDummy.dll", nullptr, ""), zylar::kCameraErrorLoadFailed);
    EXPECT_FALSE(plugintest::Loaded("CCDPlugDummy.so"));
    // An empty folder joined to a file name could turn into a relative path, which would find the
    // plug-in in the current directory. It must fail instead.
    zc::SetLibraryFolder(std::string());
    EXPECT_EQ(camera.OpenCamera("CCDPlugDummy.dll", nullptr, ""), zylar::kCameraErrorLoadFailed);
    zc::SetLibraryFolder("CCDPlugDummy.so");  // not a folder path
    EXPECT_EQ(camera.OpenCamera("CCDPlugDummy.dll", nullptr, ""), zylar::kCameraErrorLoadFailed);
    zc::SetLibraryFolder(folder.string());
    // This path does lead to the plug-in placed above, so the failure means that a name with a
    // directory part is refused, not that the file is absent.
    EXPECT_EQ(camera.OpenCamera("current dir/CCDPlugDummy.dll", nullptr, ""), zylar::kCameraErrorLoadFailed);
    EXPECT_EQ(camera.OpenCamera("../CCDPlugDummy.dll", nullptr, ""), zylar::kCameraErrorLoadFailed);
    EXPECT_FALSE(plugintest::Loaded("CCDPlugDummy.so"));
  }
  plugintest::fs::current_path(previous);
}

// A readout that never finishes ends in the time-out, measured on the process
// clock (which the simulated camera moves by a second per call here), and the
// wait cursor is back afterwards.
TEST_F(PlugInCameraTest, ReadOutThatNeverEndsTimesOut) {
  Dummy& d = UseDummy();
  zp::TestClock clock;
  zp::ScopedClock scoped(clock);
  // The depths start at -1, a value the hook would not record from a balanced cursor count, so a
  // hook that never ran is noticed.
  struct Watch {
    zp::TestClock* clock;
    int readOuts = 0;
    int depthDuringReadOut = -1;
    int depthDuringClose = -1;
  } watch{&clock};
  d.setCallHook(
      [](const char* op, void* c) {
        auto* w = static_cast<Watch*>(c);
        if (std::strcmp(op, "ReadOut") == 0) {
          ++w->readOuts;
          w->depthDuringReadOut = zylar::fw::WaitCursor::Depth();
          // Only this line moves the time during the readout. Without it the limit would never be
          // reached and the loop would not end.
          w->clock->Advance(std::chrono::seconds(1));
        } else if (std::strcmp(op, "Close") == 0) {
          w->depthDuringClose = zylar::fw::WaitCursor::Depth();
        }
      },
      &watch);
  d.Set("readout.neverDone", 1);
  CPlugInCamera camera;
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  ASSERT_EQ(camera.StartExposure(2.0f, 0, 0, 16, 16, 1, 1, true, false, false), 0);
  // The exposure is brought to its end first, so that the time measured below belongs to the
  // readout alone.
  clock.Advance(std::chrono::seconds(2));
  const auto before = clock.Now();
  EXPECT_EQ(camera.ReadOut(), zylar::kCameraErrorReadOutTimeout);
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - before).count();
  // The limit is the exposure time plus a fixed margin. With one second per call, the number of
  // ReadOut calls must equal the seconds waited.
  EXPECT_EQ(waited, 2 + zylar::kReadOutTimeoutMarginSeconds);
  EXPECT_EQ(watch.readOuts, waited);
  EXPECT_EQ(watch.depthDuringReadOut, 1);
  EXPECT_EQ(zylar::fw::WaitCursor::Depth(), 0);
  EXPECT_FALSE(camera.ImageRead());

  // A readout that takes its time, within the limit, succeeds.
  d.Set("readout.neverDone", 0);
  d.Set("readoutSeconds", 5);
  ASSERT_EQ(camera.StartExposure(1.0f, 0, 0, 16, 16, 1, 1, true, false, false), 0);
  clock.Advance(std::chrono::seconds(1));
  watch.readOuts = 0;
  EXPECT_EQ(camera.ReadOut(), 0);
  // Calls at 0, 1, 2, 3 and 4 seconds find the readout still going and the one at 5 seconds finds
  // it done, which makes six.
  EXPECT_EQ(watch.readOuts, 6);
  EXPECT_TRUE(camera.ImageRead());
  EXPECT_EQ(zylar::fw::WaitCursor::Depth(), 0);

  // An error ends the loop at once with the plug-in's code.
  d.Set("error.ReadOut", -5);
  ASSERT_EQ(camera.StartExposure(1.0f, 0, 0, 16, 16, 1, 1, true, false, false), 0);
  watch.readOuts = 0;
  EXPECT_EQ(camera.ReadOut(), -5);
  EXPECT_EQ(watch.readOuts, 1);

  // Closed explicitly so that the hook can see the wait cursor during Close as well, and the depth
  // can be checked once it is back to 0.
  camera.CloseCamera();
  EXPECT_EQ(watch.depthDuringClose, 1);
  EXPECT_EQ(zylar::fw::WaitCursor::Depth(), 0);
}

TEST_F(PlugInCameraTest, StatusSequencesMapToKinds) {
  Dummy& d = UseDummy();
  CPlugInCamera camera;
  EXPECT_EQ(camera.GetStatus(), zylar::kStatusNoCamera);
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  EXPECT_EQ(camera.GetStatus(), zylar::kStatusIdle);
  zp::TestClock clock;
  zp::ScopedClock scoped(clock);
  // Each call queues a state and the number of polls that will report it. The counts add up to
  // eight, the number of polls in the first loop.
  d.addStatus(CAMSTATE_FLUSHING, 2);
  d.addStatus(CAMSTATE_WAITING_TRIGGER, 1);
  d.addStatus(CAMSTATE_WAITING_FILTER, 1);
  d.addStatus(CAMSTATE_ERROR, 1);
  // A number outside the known states must come out as the same kind as the camera's error state,
  // 1.
  d.addStatus(42, 1);
  d.addStatus(CAMSTATE_READING, 1);
  d.addStatus(CAMSTATE_DOWNLOADING, 1);
  ASSERT_EQ(camera.StartExposure(3.0f, 0, 0, 16, 16, 1, 1, true, false, false), 0);
  std::vector<int> kinds;
  for (int i = 0; i < 8; ++i) {
    kinds.push_back(camera.GetStatus());
    clock.Advance(std::chrono::seconds(1));
  }
  // The sequence, then three seconds of exposure timed from its end, then idle.
  EXPECT_EQ(kinds, (std::vector<int>{6, 6, 7, 15, 1, 1, 4, 5}));
  kinds.clear();
  for (int i = 0; i < 4; ++i) {
    kinds.push_back(camera.GetStatus());
    if (i == 0) {
      EXPECT_TRUE(camera.IsShutterOpen());
    }
    clock.Advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(kinds, (std::vector<int>{3, 3, 2, 2}));
  EXPECT_FALSE(camera.IsShutterOpen());
}

TEST_F(PlugInCameraTest, CameraInfoDefaultsAndBothForms) {
  Dummy& d = UseDummy();
  CPlugInCamera camera;
  CameraInfo info;
  // Filling the record with a pattern shows which fields the wrapper writes when no plug-in is
  // open: a field it leaves alone still reads 0x5a in every byte.
  std::memset(&info, 0x5a, sizeof info);
  camera.GetCameraInfo(&info);
  EXPECT_EQ(info.width, 0);
  EXPECT_EQ(info.maxBinX, 1);
  EXPECT_EQ(info.maxBinY, 1);
  EXPECT_EQ(info.hasShutter, 1);
  EXPECT_EQ(info.reserved24, 1);
  EXPECT_EQ(info.exposureInMilliseconds, 0);
  EXPECT_EQ(info.formMarker, 0x5a5a5a5a);  // not set by the host
  EXPECT_EQ(info.hasGuideRelays, 0x5a5a);  // not set by the host
  EXPECT_EQ(info.reserved32[4], 0x5a);

  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  d.Set("sensor.width", 640);
  d.Set("sensor.height", 480);
  d.Set("shutter", 0);
  d.Set("info.milliseconds", 1);
  // The same camera is asked through both forms. Sizes, shutter and relays must agree, while the
  // millisecond flag and the form marker are set only through the record.
  for (double record : {0.0, 1.0}) {
    d.Set("info.record", record);
    CameraInfo got{};
    camera.GetCameraInfo(&got);
    EXPECT_EQ(got.width, 640);
    EXPECT_EQ(got.height, 480);
    EXPECT_EQ(got.maxBinX, 4);
    EXPECT_EQ(got.hasShutter, 0);
    EXPECT_EQ(got.hasGuideRelays, 1);
    // Only the record can say milliseconds.
    EXPECT_EQ(got.exposureInMilliseconds, record != 0 ? 1 : 0);
    EXPECT_EQ(got.formMarker, record != 0 ? 1 : 0);
  }
}

TEST_F(PlugInCameraTest, PlanesStepAndPixelSize) {
  Dummy& d = UseDummy();
  CPlugInCamera camera;
  std::int32_t step = 0;
  EXPECT_EQ(camera.GetBuffer(1, &step), nullptr);
  // The values start at 1 so that the zero checked below proves the call wrote them even though it
  // returned false.
  double w = 1, h = 1;
  EXPECT_FALSE(camera.GetPixelSize(&w, &h, true));
  EXPECT_EQ(w, 0);
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  d.Set("capabilities", PLUGCAP_COLOR_PLANES);
  ASSERT_EQ(camera.StartExposure(0.01f, 2, 3, 10, 6, 2, 2, true, false, false), 0);
  ASSERT_EQ(camera.ReadOut(), 0);
  std::int32_t x = -1, y = -1, fw = -1, fh = -1;
  camera.GetSubframe(&x, &y, &fw, &fh);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
  EXPECT_EQ(fw, 10);
  EXPECT_EQ(fh, 6);
  std::uint16_t* mono = camera.GetBuffer(0, nullptr);
  std::uint16_t* red = camera.GetBuffer(1, &step);
  EXPECT_EQ(step, 3);
  std::uint16_t* blue = camera.GetBuffer(3, &step);
  EXPECT_EQ(step, 3);
  // The colours lie interleaved, three values to a pixel. Red starts at offset 0 and blue at
  // offset 2, and each is walked in steps of 3.
  EXPECT_EQ(blue - red, 2);
  EXPECT_NE(mono, nullptr);
  EXPECT_TRUE(camera.GetPixelSize(&w, &h, true));
  // With the flag set, the size includes the 2 x 2 binning of the last exposure: 7.4 becomes 14.8.
  // Without it, the size of a single pixel is returned.
  EXPECT_DOUBLE_EQ(w, 14.8);
  EXPECT_TRUE(camera.GetPixelSize(&w, &h, false));
  EXPECT_DOUBLE_EQ(h, 7.4);
  d.Set("capabilities", 0);
  step = 0;
  // Without the plane capability the plane number is ignored: asking for plane 2 gives the start
  // of the one buffer, with step 1.
  EXPECT_EQ(camera.GetBuffer(2, &step), red);
  EXPECT_EQ(step, 1);
}

TEST_F(PlugInCameraTest, BadSizesAndBuffersAreNotMeasured) {
  Dummy& d = UseDummy();
  d.addStar(40, 40, 500000, 2);
  CPlugInCamera camera;
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  struct Case {
    const char* name;
    double value;
  };
  // The sizes cover zero, negative values and values far too large. A width of 2147483647 times 80
  // rows does not fit in 32 bits, so a product taken before the check would overflow.
  const Case cases[] = {
      {"bad.subframeWidth", -64},  {"bad.subframeWidth", 0},         {"bad.subframeHeight", -1},
      {"bad.subframeHeight", 0},   {"bad.nullBuffer", 1},            {"bad.subframeWidth", 513},
      {"bad.subframeHeight", 1e9}, {"bad.subframeWidth", 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    // The reset clears the previous row's bad value and the star with it, so the star is added
    // again. The camera stays open throughout.
    d.reset();
    d.addStar(40, 40, 500000, 2);
    d.Set(c.name, c.value);
    ASSERT_EQ(camera.StartExposure(0.01f, 0, 0, 80, 80, 1, 1, true, false, false), 0);
    // The readout itself still succeeds. It is the measuring functions that must refuse the frame,
    // by giving zeros and no star.
    ASSERT_EQ(camera.ReadOut(), 0);
    std::uint16_t peak = 1;
    int x = 1, y = 1;
    float fwhm = 1, hfd = 1;
    camera.GetStarInfo(&peak, &x, &y, &fwhm, &hfd);
    EXPECT_EQ(peak, 0);
    EXPECT_EQ(fwhm, 0);
    bool found = true;
    float fx = 0, fy = 0;
    camera.FindBrightestStar(&found, &fx, &fy);
    EXPECT_FALSE(found);
    float gx = 1, gy = 1, flux = 1;
    camera.MeasureGuideFrame(&gx, &gy, &flux, &peak);
    EXPECT_EQ(gx, 0);
    EXPECT_EQ(flux, 0);
    std::int32_t w = -1, h = -1;
    // Only the sizes are judged here. With the null buffer they are sound and the call succeeds,
    // so the measuring functions have to check the buffer separately.
    EXPECT_EQ(camera.GetCheckedSubframe(&w, &h), std::strcmp(c.name, "bad.nullBuffer") == 0);
  }
  // The sound frame, for comparison.
  d.reset();
  d.addStar(40, 40, 500000, 2);
  // The same star is found once the sizes are sound, so the zeros above come from the bad values
  // and not from a star too faint to find.
  ASSERT_EQ(camera.StartExposure(0.01f, 0, 0, 80, 80, 1, 1, true, false, false), 0);
  ASSERT_EQ(camera.ReadOut(), 0);
  std::int32_t w = 0, h = 0;
  EXPECT_TRUE(camera.GetCheckedSubframe(&w, &h));
  EXPECT_EQ(w, 80);
  bool found = false;
  float fx = 0, fy = 0;
  camera.FindBrightestStar(&found, &fx, &fy);
  EXPECT_TRUE(found);
}

TEST(DescriptorFields, BoundedTextsAndCounts) {
  CameraDescriptor d{};
  // The whole field is filled, leaving no terminator. The text must end at 15 characters instead
  // of running on into the next field.
  std::memset(d.name, 'X', sizeof d.name);
  std::memset(d.secondName, 'Y', sizeof d.secondName);
  EXPECT_EQ(zc::FieldText(d.name), std::string(15, 'X'));
  std::strcpy(d.versionText, "v 1");
  EXPECT_EQ(zc::FieldText(d.versionText), "v 1");
  struct Count {
    std::int32_t raw;
    int groups;
    int options;
  };
  // The counts come from the plug-in and serve as loop bounds, so they are held to 0 to 5 groups
  // and 0 to 16 options. A raw 7 shows the two limits apart: 5 groups but 7 options.
  for (const Count& c : {Count{-3, 0, 0}, Count{0, 0, 0}, Count{5, 5, 5}, Count{7, 5, 7},
                         Count{16, 5, 16}, Count{17, 5, 16}, Count{2147483647, 5, 16}}) {
    d.groupCount = c.raw;
    d.groups[0].optionCount = c.raw;
    EXPECT_EQ(zc::GroupCount(d), c.groups) << c.raw;
    EXPECT_EQ(zc::OptionCount(d.groups[0]), c.options) << c.raw;
  }
}

TEST_F(PlugInCameraTest, DescriptorAnswersOfTheSimulator) {
  Dummy& d = UseDummy();
  // Each call with this key adds a group: the caption first, then the options as text and value.
  // "High=10" is thus option 1 of group 1, with value 10.
  d.SetText("descriptor.group", "Speed|Fast=1|Slow=2");
  d.SetText("descriptor.group", "Gain|Low=0|High=10");
  LoadedPlugIn loaded;
  ASSERT_EQ(LoadCameraPlugIn(folder.string(), "CCDPlugKavro.dll", &loaded), 0);
  CameraDescriptor desc{};
  std::int16_t hasInfo = 0, a = 0, b = 0;
  loaded.object->GetDescriptor(&desc, &hasInfo, &a, &b);
  EXPECT_EQ(zc::FieldText(desc.name), "Dummy");
  EXPECT_EQ(zc::GroupCount(desc), 2);
  EXPECT_EQ(zc::FieldText(desc.groups[1].caption), "Gain");
  EXPECT_EQ(zc::OptionCount(desc.groups[1]), 2);
  EXPECT_EQ(desc.groups[1].options[1].value, 10);
  // The plug-in now claims more groups and options than the limits and leaves its names without a
  // terminator, so the bounds are checked on a descriptor that came through the real call.
  d.Set("bad.groupCount", 9);
  d.Set("bad.optionCount", 40);
  d.Set("bad.unterminatedName", 1);
  loaded.object->GetDescriptor(&desc, &hasInfo, &a, &b);
  EXPECT_EQ(zc::GroupCount(desc), 5);
  EXPECT_EQ(zc::OptionCount(desc.groups[0]), 16);
  EXPECT_EQ(zc::FieldText(desc.name), "DDDDDDDDDDDDDDD");
  EXPECT_EQ(zc::FieldText(desc.secondName), "SSSSSSSSSSSSSSS");
}

// The operations keep their slots: a virtual member's pointer holds 1 + its
// byte offset in the table of virtual functions (the C++ ABI of this platform).
TEST(ContractSlots, OperationsKeepTheirSlots) {
  // With 8-byte pointers, the member in slot 7 is stored as 1 + 56 = 57, and (57 - 1) / 8 gives 7
  // again. Such a pointer takes two words, which the assertion checks before the copy.
  auto slot = [](auto member) {
    std::uintptr_t raw[2];
    static_assert(sizeof(member) == sizeof(raw));
    std::memcpy(raw, &member, sizeof raw);
    return static_cast<int>((raw[0] - 1) / sizeof(void*));
  };
  // Plug-ins are called by position in this table, so inserting, removing or reordering a virtual
  // function in the interface would make the host call the wrong operation in libraries already
  // built.
  EXPECT_EQ(slot(&CZylarCCDPlugIn::GetDescriptor), 0);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::Open), 1);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::GetImageBuffer), 6);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::StartExposure), 7);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::ReadOut), 9);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::GetCameraInfo), 12);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::PulseGuide), 14);
  // Slot 19 is the last one the short form has and slot 20 the first of the long form, so this
  // boundary must not move. The reserved members exist to hold their places.
  EXPECT_EQ(slot(&CZylarCCDPlugIn::Reserved19), 19);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::SelectGuideChip), 20);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::GetCapabilities), 21);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::ShowSetupDialog), 27);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::DoColorSynthesis), 29);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::GetCameraName), 32);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::SelectPlane), 35);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::OnDeviceChange), 36);
  EXPECT_EQ(slot(&CZylarCCDPlugIn::Reserved43), 43);
}

}  // namespace
