// The video camera plug-in object over injected devices (videotestsrc, an
// appsrc of known frames): its descriptor and option lists, Open in each
// mode, the exposures of each mode with their sums, the host requests, the
// stored capture format, the AVI output, the live window, and the pipeline
// rebuilt around a device's settings.

#include <gtest/gtest.h>

#include <gst/app/gstappsrc.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LiveVideoDlg.h"
#include "PlugInHelpers.h"
#include "TestVideoDevices.h"
#include "VideoPlugIn.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SerialPort.h"
#include "platform/TestRegistry.h"

namespace {

namespace fs = std::filesystem;
namespace zp = zylar::platform;
using namespace std::chrono_literals;
using videotest::kTestSource;
using videotest::TestDevices;

QApplication& App() {
  static int argc = 1;
  static char name[] = "video";
  static char* argv[] = {name, nullptr};
  static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) app = new QApplication(argc, argv);
  return *app;
}

// Lets queued paints and GStreamer's frames happen until done() or 10 s.
template <typename F>
bool Pump(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    QApplication::processEvents();
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

struct Option {
  std::string text;
  std::int32_t value;
  bool operator==(const Option&) const = default;
};

std::vector<Option> Options(const CameraParameterGroup& g) {
  std::vector<Option> out;
  for (int i = 0; i < g.optionCount; ++i) out.push_back({g.options[i].text, g.options[i].value});
  return out;
}

class VideoPlugIn : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ResetPlugInHelpersForTest();
  }
  // Open with values {mode, source, control}.
  std::int32_t OpenWith(CVideoCapturePlugIn& p, std::int32_t mode, std::int32_t source = 0,
                        std::int32_t control = 0) {
    const std::int32_t values[5] = {mode, source, control, 0, 0};
    return p.Open("", values);
  }
  // Polls GetStatus until idle (10 s at most); the calls it took.
  static int WaitIdle(CVideoCapturePlugIn& p) {
    std::int32_t state = CAMSTATE_EXPOSING;
    int calls = 0;
    for (int i = 0; i < 2000 && state == CAMSTATE_EXPOSING; ++i) {
      p.GetStatus(&state, nullptr);
      ++calls;
      if (state == CAMSTATE_EXPOSING) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(state, CAMSTATE_IDLE);
    return calls;
  }

  zp::ScopedTestRegistry registry;
  TestDevices devices{std::vector<TestDevices::Device>{
      {"KV-SSI1 Camera with a long name", kTestSource},
      {"fixed", std::string(kTestSource) + " ! capsfilter caps=video/x-raw,width=160,height=120,framerate=10/1"}}};
  videotest::ScopedVideoDevices injected{devices};
};

TEST_F(VideoPlugIn, TheDescriptorListsTheModesTheDevicesAndTheParallelPorts) {
  CVideoCapturePlugIn p;
  CameraDescriptor d;
  std::memset(&d, 0x5A, sizeof d);
  std::int16_t info = 0, e1 = 9, e2 = 9;
  p.GetDescriptor(&d, &info, &e1, &e2);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(e1, 0);
  EXPECT_EQ(e2, 0);
  EXPECT_STREQ(d.name, "Kinevo");
  EXPECT_STREQ(d.secondName, "");
  EXPECT_EQ(std::string(d.versionText).rfind("DirectShow Video Capture Driver Version ", 0), 0u) << d.versionText;
  EXPECT_EQ(d.connectionKind, 0);
  ASSERT_EQ(d.groupCount, 3);
  EXPECT_STREQ(d.groups[0].caption, "Integration");
  EXPECT_EQ(Options(d.groups[0]), (std::vector<Option>{{"Off", 0}, {"Frame Int.", 1}, {"Webcam Parallel", 0x378},
                                                       {"Webcam Serial", 0x200}, {"Webcam LXUSB", 0x201},
                                                       {"AVI Capture", 2}}));
  EXPECT_STREQ(d.groups[1].caption, "Source");
  EXPECT_EQ(Options(d.groups[1]), (std::vector<Option>{{"KV-SSI1 Camera ", 0}, {"fixed", 1}}));
  EXPECT_STREQ(d.groups[2].caption, "Long Exp Control");
  EXPECT_EQ(Options(d.groups[2]), (std::vector<Option>{{"LPT1 (378)", 0x378}, {"LPT2 (278)", 0x278}, {"LPT3 (3BC)", 0x3BC}}));
  for (std::uint8_t b : d.reserved) ASSERT_EQ(b, 0);
  EXPECT_EQ(d.groups[3].optionCount, 0);
}

// Choosing "Webcam Serial" lists COM1 to COM16; "Webcam Parallel" brings the
// LPT ports back; the same choice twice, another mode, another control or no
// selection changes nothing.
TEST_F(VideoPlugIn, TheIntegrationChoiceSwitchesTheControlList) {
  CVideoCapturePlugIn p;
  CameraDescriptor d{};
  p.GetDescriptor(&d, nullptr, nullptr, nullptr);
  QComboBox combo;
  for (const auto& o : Options(d.groups[0])) combo.addItem(QString::fromStdString(o.text), o.value);
  const auto choose = [&](int value, int control = kCaptureOptionControl) {
    combo.setCurrentIndex(combo.findData(value));
    return p.OnSetupOptionChange(control, reinterpret_cast<HWND>(static_cast<QWidget*>(&combo)), &d);
  };
  struct Case {
    int value, control;
    bool changed;
    int count;  // options of the control list afterwards
  } cases[] = {
      {0x378, kCaptureOptionControl, false, 3}, {0x200, kCaptureOptionControl + 1, false, 3},
      {0x200, kCaptureOptionControl, true, 16}, {0x200, kCaptureOptionControl, false, 16},
      {1, kCaptureOptionControl, false, 16},    {0x378, kCaptureOptionControl, true, 3},
      {0x378, kCaptureOptionControl, false, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose(c.value, c.control), c.changed) << c.value;
    EXPECT_EQ(d.groups[2].optionCount, c.count) << c.value;
  }
  choose(0x200);
  EXPECT_EQ(Options(d.groups[2]).front(), (Option{"COM1", 1}));
  EXPECT_EQ(Options(d.groups[2]).back(), (Option{"COM16", 16}));
  combo.setCurrentIndex(-1);
  EXPECT_FALSE(p.OnSetupOptionChange(kCaptureOptionControl, reinterpret_cast<HWND>(static_cast<QWidget*>(&combo)), &d));
}

TEST_F(VideoPlugIn, FixedAnswersAndCapabilities) {
  CVideoCapturePlugIn p;
  std::int32_t w = -1, h = -1, bx = 0, by = 0;
  std::int16_t r20 = 9, shutter = 9, r24 = 9, r26 = 9, relays = 9;
  const CameraInfo* record = nullptr;
  p.GetCameraInfo(&w, &h, &bx, &by, &r20, &shutter, &r24, &r26, &relays, &record);
  // Before Open no frame size is known.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(p.GetCapabilities(), 0x810D);
  std::int32_t state = 0;
  double t = 0, sp = 0;
  std::int16_t power = 0;
  EXPECT_EQ(p.GetCoolerStatus(&state, &t, &sp, &power), 0);
  EXPECT_EQ(state, 4);
  EXPECT_EQ(t, static_cast<double>(FLT_MAX));
  EXPECT_EQ(sp, static_cast<double>(FLT_MAX));
  EXPECT_EQ(power, 101);
  EXPECT_EQ(p.Reserved10(0, 0, 0, 0), 1);
  EXPECT_EQ(p.PulseGuide(1, 1), -1);
  EXPECT_EQ(p.IsPulseGuideDone(), 1);
  EXPECT_EQ(p.Reserved19(), 0);
  EXPECT_EQ(p.OnDeviceChange(0, 0), -1);

  ASSERT_EQ(OpenWith(p, VIDEO_MODE_SINGLE_FRAME), 0);
  p.GetCameraInfo(&w, &h, &bx, &by, &r20, &shutter, &r24, &r26, &relays, &record);
  EXPECT_EQ(std::vector<int>({w, h, bx, by, r20, shutter, r24, r26, relays}),
            std::vector<int>({640, 480, 1, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(record, nullptr);
  double pw = 0, ph = 0;
  EXPECT_EQ(p.GetPixelSize(&pw, &ph, 2), 1);
  EXPECT_FLOAT_EQ(static_cast<float>(pw), 5.6f);
  EXPECT_FLOAT_EQ(static_cast<float>(ph), 5.6f);
  EXPECT_EQ(p.GetCapabilities(), 0x810D);
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_AVI_CAPTURE), 0);
  EXPECT_EQ(p.GetCapabilities(), 0x40810D);
  p.Close();
}

// The stored format is forced (the defaults 640 x 480 when nothing is
// stored); a device that cannot take it runs in its own format.
TEST_F(VideoPlugIn, TheStoredFormatIsForcedAndARefusedOneFallsBack) {
  struct Case {
    int source;
    bool store;
    int width, height, periodMs;
  } cases[] = {{0, false, 640, 480, 33}, {0, true, 320, 240, 40}, {1, true, 160, 120, 100}};
  for (const Case& c : cases) {
    if (c.store) zylar::video::StoreCaptureFormatSettings({320, 240, 400000});
    CVideoCapturePlugIn p;
    ASSERT_EQ(OpenWith(p, VIDEO_MODE_SINGLE_FRAME, c.source), 0) << c.source;
    std::int32_t w = 0, h = 0;
    p.GetSensorSize(&w, &h);
    EXPECT_EQ(w, c.width) << c.source;
    EXPECT_EQ(h, c.height) << c.source;
    if (c.store || c.source == 1) {
      EXPECT_EQ(p.FramePeriodMs(), c.periodMs) << c.source;
    }
  }
}

TEST_F(VideoPlugIn, OpenFailures) {
  struct Case {
    std::int32_t mode, source, control, result;
  } cases[] = {
      {0, 7, 0, -4},            // no such device
      {0x378, 0, 0x278, -6},    // no port device beside the test program
      {0x200, 0, 3, -7},        // the serial port cannot be opened
      {0x201, 0, 0, 6},         // no control box library beside the test program
  };
  auto serial = std::make_shared<zp::RecordingSerialPort::Script>();
  serial->failOpen = true;
  zp::SetSerialPortFactory([serial] { return std::make_unique<zp::RecordingSerialPort>(serial); });
  for (const Case& c : cases) {
    CVideoCapturePlugIn p;
    EXPECT_EQ(OpenWith(p, c.mode, c.source, c.control), c.result) << c.mode;
    std::int16_t done = 0;
    std::int32_t percent = 0;
    EXPECT_EQ(p.ReadOut(&done, &percent), -2) << c.mode;
  }
  zp::SetSerialPortFactory({});
  CVideoCapturePlugIn p;
  OpenWith(p, 0x378, 0, 0x3BC);
  EXPECT_EQ(p.Mode(), 0x3BC);  // the parallel mode is the port's base address
}

TEST_F(VideoPlugIn, ASerialLongExposureDrivesTheLinesAndSumsAFrame) {
  auto serial = std::make_shared<zp::RecordingSerialPort::Script>();
  zp::SetSerialPortFactory([serial] { return std::make_unique<zp::RecordingSerialPort>(serial); });
  CVideoCapturePlugIn p;
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_SERIAL, 0, 3), 0);
  std::int32_t w = 0, h = 0;
  p.GetSensorSize(&w, &h);
  ASSERT_EQ(p.StartExposure(20, 0, 0, w, h, 1, 1, 0, 0, 0), 0);  // 0.2 s
  WaitIdle(p);
  std::int16_t done = 0;
  std::int32_t percent = 0;
  EXPECT_EQ(p.ReadOut(&done, &percent), 0);
  p.Close();
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(serial->lock);
    for (const auto& e : serial->events) {
      if (e.kind == zp::RecordingSerialPort::Event::kOpen) lines.push_back("open " + e.name);
      if (e.kind == zp::RecordingSerialPort::Event::kLine)
        lines.push_back(std::string(e.on ? "+" : "-") + (e.line == zp::ModemLine::kDtr ? "DTR" : "RTS"));
    }
  }
  // Opened at rest; integrating (both set); the amplifier back on (DTR
  // cleared); the end (RTS cleared); at rest again when closed.
  EXPECT_EQ(lines, (std::vector<std::string>{"open COM3", "-DTR", "-RTS", "+DTR", "+RTS", "-DTR", "-RTS", "-DTR",
                                             "-RTS"}));
  zp::SetSerialPortFactory({});
}

TEST_F(VideoPlugIn, ASubframeOutsideTheFrameIsRefused) {
  zylar::video::StoreCaptureFormatSettings({64, 48, 0});
  CVideoCapturePlugIn p;
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_SINGLE_FRAME), 0);
  struct Case {
    int x, y, w, h, bin, result;
  } cases[] = {
      {0, 0, 64, 48, 1, 0}, {0, 0, 64, 48, 2, -3}, {0, 0, 32, 24, 2, 0}, {1, 0, 64, 48, 1, -3},
      {0, 0, 64, 49, 1, -3}, {-1, 0, 8, 8, 1, -3}, {0, 0, -8, 8, 1, -3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(p.StartExposure(10, c.x, c.y, c.w, c.h, c.bin, c.bin, 0, 0, 0), c.result) << c.x << "," << c.w << "/" << c.bin;
}

// Frames of an appsrc, each with its own value; the sums hold what the
// frames that arrived after the start hold.
class KnownFrames : public VideoPlugIn {
 protected:
  static constexpr int kWidth = 350, kHeight = 16;
  static constexpr std::size_t kStride = (kWidth * 3 + 3) / 4 * 4;
  void SetUp() override {
    VideoPlugIn::SetUp();
    zylar::video::SetVideoDevices(&frames);
    zylar::video::StoreCaptureFormatSettings({kWidth, kHeight, 400000});
  }
  void TearDown() override {
    stop = true;
    if (feeder.joinable()) feeder.join();
    frames.Release();
  }
  // Pushes frame k with pixel (x, y) B = k + x % 7, G = 2k + y, R = 100 + k.
  void Feed() {
    feeder = std::thread([this] {
      while (!stop) {
        GstElement* src = frames.appsrc.load();
        if (!src || paused) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        const int k = pushed.load() % 40;
        GstBuffer* b = gst_buffer_new_allocate(nullptr, kStride * kHeight, nullptr);
        GstMapInfo map;
        gst_buffer_map(b, &map, GST_MAP_WRITE);
        for (int y = 0; y < kHeight; ++y)
          for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* px = map.data + static_cast<std::size_t>(y) * kStride + static_cast<std::size_t>(x) * 3;
            px[0] = static_cast<std::uint8_t>(k + x % 7);
            px[1] = static_cast<std::uint8_t>(2 * k + y);
            px[2] = static_cast<std::uint8_t>(100 + k);
          }
        gst_buffer_unmap(b, &map);
        GST_BUFFER_PTS(b) = static_cast<GstClockTime>(pushed.load()) * 40 * GST_MSECOND;
        gst_app_src_push_buffer(GST_APP_SRC(src), b);
        ++pushed;
        std::this_thread::sleep_for(8ms);
      }
    });
  }
  TestDevices frames{std::vector<TestDevices::Device>{
      {"frames", "appsrc video/x-raw,format=BGR,width=350,height=16,framerate=25/1"}}};
  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
  std::atomic<int> pushed{0};
  std::thread feeder;
};

TEST_F(KnownFrames, ASingleFrameWaitsForANewFrameAndReadsItsSubframe) {
  Feed();
  CVideoCapturePlugIn p;
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_SINGLE_FRAME), 0);
  std::int32_t w = 0, h = 0;
  p.GetSensorSize(&w, &h);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  // No frame arrives: the exposure goes on.
  paused = true;
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(p.StartExposure(0, 3, 2, 5, 3, 1, 1, 0, 0, 0), 0);
  std::int32_t state = 0;
  for (int i = 0; i < 5; ++i) {
    p.GetStatus(&state, nullptr);
    EXPECT_EQ(state, CAMSTATE_EXPOSING);
    std::this_thread::sleep_for(10ms);
  }
  paused = false;
  WaitIdle(p);
  std::int16_t done = 0;
  std::int32_t percent = 0;
  ASSERT_EQ(p.ReadOut(&done, &percent), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(percent, 100);
  const std::uint16_t* mono = p.GetImageBuffer();
  ASSERT_NE(mono, nullptr);
  // Every pixel of one frame shares k: R - 100.
  EXPECT_EQ(p.SelectPlane(1), 3);
  const std::uint16_t* red = p.GetImageBuffer();
  const int k = red[0] - 100;
  for (int i = 0; i < 3; ++i)
    for (int x = 0; x < 5; ++x) {
      const int b = k + (3 + x) % 7, g = 2 * k + 2 + i, r = 100 + k;
      ASSERT_EQ(red[(i * 5 + x) * 3], r);
      ASSERT_EQ(red[(i * 5 + x) * 3 + 1], g);
      ASSERT_EQ(red[(i * 5 + x) * 3 + 2], b);
      ASSERT_EQ(mono[i * 5 + x], (b + g + r) / 3);
    }
  // The plane choice holds for one GetImageBuffer.
  EXPECT_EQ(p.SelectPlane(2), 3);
  EXPECT_EQ(p.GetImageBuffer(), red + 1);
  EXPECT_EQ(p.GetImageBuffer(), mono);
  EXPECT_TRUE(p.DoColorSynthesis(5, 3, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(p.DoColorSynthesis(5, 4, nullptr, nullptr, nullptr, nullptr));
  std::int32_t sx = 0, sy = 0, sw = 0, sh = 0;
  p.GetSubframe(&sx, &sy, &sw, &sh);
  EXPECT_EQ(std::vector<int>({sx, sy, sw, sh}), std::vector<int>({3, 2, 5, 3}));
}

// A frame integration of 3.99 s sums 3 frames, at most one per GetStatus.
TEST_F(KnownFrames, AFrameIntegrationSumsOneFramePerStatusCall) {
  Feed();
  CVideoCapturePlugIn p;
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_FRAME_INTEGRATION), 0);
  ASSERT_EQ(p.StartExposure(399, 0, 0, kWidth, kHeight, 1, 1, 0, 0, 0), 0);
  const int before = pushed.load();
  std::int32_t state = CAMSTATE_EXPOSING;
  int sums = 0;
  while (state == CAMSTATE_EXPOSING) {
    p.GetStatus(&state, nullptr);
    ++sums;
    ASSERT_LT(sums, 2000);
    std::this_thread::sleep_for(30ms);  // several frames arrive between two calls
  }
  EXPECT_GT(pushed.load() - before, 6);
  std::int16_t done = 0;
  std::int32_t percent = 0;
  ASSERT_EQ(p.ReadOut(&done, &percent), 0);
  p.SelectPlane(1);
  const std::uint16_t* colour = p.GetImageBuffer();
  // Three frames k1, k2, k3: red sums to 300 + k1 + k2 + k3; green of row 0 to 2(k1 + k2 + k3).
  const int ks = colour[0] - 300;
  EXPECT_GE(ks, 0);
  EXPECT_EQ(colour[1], 2 * ks);
  EXPECT_EQ(colour[(kWidth * 5) * 3 + 1], 2 * ks + 15);  // row 5
  EXPECT_EQ(colour[(kWidth * 15) * 3 + 1], 2 * ks + 45);  // the last row
}

TEST_F(VideoPlugIn, FramesPerIntegration) {
  struct Case {
    std::int32_t duration;  // 1/100 s
    int frames;
  } cases[] = {{50, 1}, {399, 3}, {50000, 256}};
  for (const Case& c : cases) {
    zylar::video::StoreCaptureFormatSettings({16, 16, 100000});
    CVideoCapturePlugIn p;
    ASSERT_EQ(OpenWith(p, VIDEO_MODE_FRAME_INTEGRATION), 0);
    ASSERT_EQ(p.StartExposure(c.duration, 0, 0, 8, 8, 1, 1, 0, 0, 0), 0);
    int statusCalls = 0;
    std::int32_t state = CAMSTATE_EXPOSING;
    while (state == CAMSTATE_EXPOSING && statusCalls < 100000) {
      p.GetStatus(&state, nullptr);
      ++statusCalls;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(state, CAMSTATE_IDLE) << c.duration;
    std::int16_t done = 0;
    std::int32_t percent = 0;
    ASSERT_EQ(p.ReadOut(&done, &percent), 0);
    // videotestsrc's first bar is white: 255 per frame in red.
    p.SelectPlane(1);
    EXPECT_EQ(p.GetImageBuffer()[0], 255 * c.frames) << c.duration;
  }
}

// The host's answers as a test host library gives them are the camera
// library's business; here the object is used without a host: no requests,
// and an AVI capture goes to "capture.avi" beside the scratch folder's files.
TEST_F(VideoPlugIn, AnAviCaptureRecordsForTheExposureTime) {
  zp::TestClock clock{std::chrono::seconds(100)};
  zp::ScopedClock scoped{clock};
  zylar::video::StoreCaptureFormatSettings({64, 48, 400000});
  const std::string folder = fs::path(ZYLAR_TEST_TMP) / "avi capture é";
  fs::create_directories(folder);
  WriteString("AVIPath", folder.c_str());
  CVideoCapturePlugIn p;
  EXPECT_EQ(p.AviOutputPath(), folder + "/capture.avi");
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_AVI_CAPTURE), 0);
  std::ofstream(folder + "/capture.avi").put('x');  // an earlier file keeps its name
  ASSERT_EQ(p.StartExposure(150, 0, 0, 64, 48, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(p.LastAviFile(), folder + "/capture(2).avi");
  std::int32_t state = 0;
  p.GetStatus(&state, nullptr);
  EXPECT_EQ(state, CAMSTATE_EXPOSING);
  std::this_thread::sleep_for(400ms);
  clock.AdvanceMs(1499);
  p.GetStatus(&state, nullptr);
  EXPECT_EQ(state, CAMSTATE_EXPOSING);
  clock.AdvanceMs(1);
  p.GetStatus(&state, nullptr);
  EXPECT_EQ(state, CAMSTATE_IDLE);
  EXPECT_GT(fs::file_size(folder + "/capture(2).avi"), 1000u);
  // The sums are left as they were.
  std::int16_t done = 0;
  std::int32_t percent = 0;
  EXPECT_EQ(p.ReadOut(&done, &percent), 0);
  // A new exposure during a recording finishes it and starts the next file.
  ASSERT_EQ(p.StartExposure(150, 0, 0, 64, 48, 1, 1, 0, 0, 0), 0);
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(p.StartExposure(150, 0, 0, 64, 48, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(p.LastAviFile(), folder + "/capture(4).avi");
  EXPECT_GT(fs::file_size(folder + "/capture(3).avi"), 1000u);
  p.AbortExposure();
  // A folder that is gone is no usable output; no message outside the main program.
  zp::RecordingMessageSink sink;
  zp::SetMessageSink(&sink);
  p.SetAviOutputPath(folder + "/gone/x.avi");
  EXPECT_EQ(p.StartExposure(150, 0, 0, 64, 48, 1, 1, 0, 0, 0), 5);
  p.GetStatus(&state, nullptr);
  EXPECT_EQ(state, CAMSTATE_IDLE);
  EXPECT_EQ(sink.Count(), 0u);
  zp::SetMessageSink(nullptr);
}

TEST_F(VideoPlugIn, TheLiveWindowShowsTheVideoAtTheFrameSize) {
  zylar::video::StoreCaptureFormatSettings({160, 120, 0});
  CVideoCapturePlugIn p;
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_SINGLE_FRAME), 0);
  CLiveVideoDlg* live = p.LiveWindow();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->windowTitle(), "Live Video");
  EXPECT_TRUE(live->isVisible());
  EXPECT_EQ(live->size(), QSize(163, 123));
  EXPECT_EQ(live->VideoArea()->geometry(), QRect(0, 1, 163, 123));
  ASSERT_TRUE(Pump([&] { return live->FramesShown() >= 2; }));
  const QImage shot = live->grab().toImage().convertToFormat(QImage::Format_RGB888);
  shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/live video.png"));
  // videotestsrc's colour bars, left to right: white, yellow, cyan, green,
  // magenta, red, blue; each bar 1/7 of the width.
  const struct {
    int bar;
    int r, g, b;
  } bars[] = {{0, 255, 255, 255}, {1, 255, 255, 0}, {2, 0, 255, 255}, {3, 0, 255, 0},
              {4, 255, 0, 255},   {5, 255, 0, 0},   {6, 0, 0, 255}};
  for (const auto& bar : bars) {
    const QColor c = shot.pixelColor(shot.width() * (2 * bar.bar + 1) / 14, 20);
    EXPECT_NEAR(c.red(), bar.r, 3) << bar.bar;
    EXPECT_NEAR(c.green(), bar.g, 3) << bar.bar;
    EXPECT_NEAR(c.blue(), bar.b, 3) << bar.bar;
  }
  // Resizing resizes the video; Close only beeps.
  live->resize(200, 100);
  EXPECT_EQ(live->VideoArea()->geometry(), QRect(0, 1, 200, 100));
  zp::RecordingBeepSink beeps;
  zp::SetBeepSink(&beeps);
  live->close();
  zp::SetBeepSink(nullptr);
  EXPECT_TRUE(live->isVisible());
  EXPECT_EQ(beeps.Beeps(), std::vector<int>{static_cast<int>(zp::MB_ICONWARNING)});
  p.Close();
  EXPECT_EQ(p.LiveWindow(), nullptr);
}

// Around a device's own settings the pipeline stops and is rebuilt with the
// format stored meanwhile; the sums follow the new size and the host hears
// of the change at the end of the settings call.
TEST_F(VideoPlugIn, ThePipelineIsRebuiltAroundADevicesSettings) {
  zylar::video::StoreCaptureFormatSettings({64, 48, 0});
  CVideoCapturePlugIn p;
  ASSERT_EQ(OpenWith(p, VIDEO_MODE_SINGLE_FRAME), 0);
  GstElement* source = p.CaptureSource();
  ASSERT_NE(source, nullptr);
  p.SuspendGraphForFormatDialog();
  EXPECT_TRUE(p.GraphChanged());
  EXPECT_EQ(p.CaptureSource(), source);  // the device stays
  EXPECT_EQ(p.LiveWindow(), nullptr);
  zylar::video::StoreCaptureFormatSettings({320, 240, 0});
  p.ResumeGraphAfterFormatDialog();
  std::int32_t w = 0, h = 0;
  p.GetSensorSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  ASSERT_NE(p.LiveWindow(), nullptr);
  ASSERT_EQ(p.StartExposure(0, 0, 0, 320, 240, 1, 1, 0, 0, 0), 0);
  WaitIdle(p);
  std::int16_t done = 0;
  std::int32_t percent = 0;
  EXPECT_EQ(p.ReadOut(&done, &percent), 0);
  p.ShowSetupDialog(nullptr, nullptr, nullptr);
  EXPECT_FALSE(p.GraphChanged());
}

TEST_F(VideoPlugIn, ThirdObjectFindsNoGrabber) {
  CVideoCapturePlugIn a, b;
  EXPECT_TRUE(a.Valid());
  EXPECT_TRUE(b.Valid());
  {
    CVideoCapturePlugIn c;
    EXPECT_FALSE(c.Valid());
  }
  auto d = std::make_unique<CVideoCapturePlugIn>();
  EXPECT_FALSE(d->Valid());
}

}  // namespace
