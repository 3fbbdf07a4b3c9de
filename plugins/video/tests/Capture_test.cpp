// The capture side of the video library: the device list, the capture
// pipeline over injected sources (videotestsrc, an appsrc of known frames),
// the recording branch, and the next recording's name.

#include <gtest/gtest.h>

#include <gst/app/gstappsrc.h>

#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AviNames.h"
#include "CaptureGraph.h"
#include "GstRuntime.h"
#include "VideoDevices.h"
#include "TestVideoDevices.h"
#include "zylar/VideoDevices.h"

namespace {

namespace fs = std::filesystem;
using namespace zylar::video;
using videotest::kTestSource;
using videotest::TestDevices;


TEST(VideoSources, NamesAreCutToFifteenAndSixteenAreListed) {
  std::vector<TestDevices::Device> devices;
  devices.push_back({"A twenty char device", kTestSource});  // 20 characters
  // A device without a name is left out and uses up no index: "Kinevo" is third here but gets
  // index 1.
  devices.push_back({std::nullopt, kTestSource});
  devices.push_back({"Kinevo", kTestSource});
  // The limit counts bytes. The first 12 letters take 14 bytes, as ö and ß need two each, and the
  // ä after them would fill bytes 15 and 16. It is dropped whole, leaving "Größenkamera".
  devices.push_back({"Größenkameraäöü", kTestSource});  // a cut at byte 15 would split a letter
  // Three named devices and these 16 make 19, so the list is cut: index 15 is "cam 12" and the
  // last three cameras don't appear.
  for (int i = 0; i < 16; ++i) devices.push_back({"cam " + std::to_string(i), kTestSource});
  TestDevices provider(devices);
  const auto options = EnumVideoSources(provider);
  ASSERT_EQ(options.size(), 16u);
  EXPECT_EQ(options[0], (std::pair<std::string, int>{"A twenty char d", 0}));
  EXPECT_EQ(options[1], (std::pair<std::string, int>{"Kinevo", 1}));
  EXPECT_EQ(options[2].first, "Größenkamera");
  EXPECT_EQ(options[15], (std::pair<std::string, int>{"cam 12", 15}));
}

// Every video camera of the brand is still known by its listed name, which
// is cut to 15 characters.
TEST(VideoSources, TheBrandsCamerasAreKnownByTheirListedNames) {
  std::vector<TestDevices::Device> devices;
  for (const zylar::VideoDevicePrefix& prefix : zylar::kVideoDevicePrefixes)
    devices.push_back({std::string(prefix.text) + " with a long model name", kTestSource});
  devices.push_back({"Some Webcam", kTestSource});
  TestDevices provider(devices);
  const auto options = EnumVideoSources(provider);
  // One entry per prefix plus the foreign camera. This holds for up to 15 prefixes, as the list
  // ends at 16. The assertion also guards the indexing below.
  ASSERT_EQ(options.size(), zylar::kVideoDevicePrefixCount + 1);
  for (std::size_t i = 0; i < zylar::kVideoDevicePrefixCount; ++i)
    EXPECT_TRUE(zylar::IsVideoCameraDevice(options[i].first)) << options[i].first;
  // Shows that the check can say no; a test that accepts every name would pass the loop above.
  EXPECT_FALSE(zylar::IsVideoCameraDevice(options.back().first));
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(EnsureGstreamer()); }
  // Asks for a frame and waits for it (at most 10 s).
  static bool Grab(FrameGrabber& g) {
    // Cleared before the request is made. In the other order a frame that arrived in between would
    // have its flag wiped, and the wait would run to its end.
    g.frameReady = 0;
    g.grabRequest = 1;
    for (int i = 0; i < 1000 && !g.frameReady; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g.frameReady != 0;
  }
};

TEST_F(Capture, TheStoredFormatIsForcedAndARefusedOneFallsBack) {
  TestDevices provider(std::vector<TestDevices::Device>{{"free", kTestSource},
                        {"fixed", std::string(kTestSource) + " ! capsfilter caps=video/x-raw,width=160,height=120,framerate=10/1"}});
  // Source 0 takes the size asked for. Source 1 is pinned by its capsfilter to 160 x 120 at 10
  // frames/s, so 320 x 240 can't be had and the build succeeds with the source's own format. An
  // empty format asks for nothing and ends at the same one. Periods: 400000 * 100 ns = 40 ms, and
  // 1/10 s = 100 ms.
  struct Case {
    int source;
    CaptureFormat format;
    int width, height, periodMs;
  } cases[] = {
      {0, {320, 240, 400000}, 320, 240, 40},
      {1, {320, 240, 400000}, 160, 120, 100},
      {1, {}, 160, 120, 100},
  };
  for (const Case& c : cases) {
    CaptureGraph graph;
    FrameGrabber grabber;
    int step = -1;
    ASSERT_EQ(graph.Build(provider, c.source, c.format, grabber, step), 0) << c.source << " step " << step;
    EXPECT_EQ(grabber.width, c.width);
    EXPECT_EQ(grabber.height, c.height);
    EXPECT_EQ(graph.FramePeriodMs(), c.periodMs);
    ASSERT_TRUE(Grab(grabber));
    EXPECT_TRUE(grabber.frameValid);
  }
}

TEST_F(Capture, NoDeviceIsStepTwo) {
  // The device has no name, so it isn't listed and index 0 refers to nothing.
  TestDevices provider(std::vector<TestDevices::Device>{{std::nullopt, kTestSource}});
  CaptureGraph graph;
  FrameGrabber grabber;
  int step = 0;
  EXPECT_LT(graph.Build(provider, 0, {}, grabber, step), 0);
  EXPECT_EQ(step, kStepNoDevice);
  EXPECT_FALSE(graph.Built());
}

// Frames at the odd width 350 from an appsrc: the grabber keeps GStreamer's
// padded rows, top-down, and one request takes one frame.
TEST_F(Capture, KnownFramesAtAnOddWidthKeepTheirStride) {
  const int width = 350, height = 6;
  // 350 * 3 = 1050 bytes of pixels, padded to 1052.
  const std::size_t stride = (width * 3 + 3) / 4 * 4;
  TestDevices provider(std::vector<TestDevices::Device>{{"frames", "appsrc"}});
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  // Runs beside Build and polls until the provider has an appsrc to push to, so frames begin to
  // flow while the graph is still being built.
  std::thread feeder([&] {
    while (!stop) {
      GstElement* src = provider.appsrc.load();
      if (!src) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const int k = pushed++;
      GstBuffer* b = gst_buffer_new_allocate(nullptr, stride * height, nullptr);
      GstMapInfo map;
      gst_buffer_map(b, &map, GST_MAP_WRITE);
      // The pattern is the same in each frame, so it doesn't matter which one the grabber takes.
      // The row number i / stride is added to the byte's offset, and the sum wraps at 256.
      for (std::size_t i = 0; i < map.size; ++i) map.data[i] = static_cast<std::uint8_t>(i * 7 + i / stride);
      gst_buffer_unmap(b, &map);
      GST_BUFFER_PTS(b) = static_cast<GstClockTime>(k) * 40 * GST_MSECOND;
      // Takes over the buffer, so there is no unref here and b must not be used afterwards.
      gst_app_src_push_buffer(GST_APP_SRC(src), b);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  {
    CaptureGraph graph;
    FrameGrabber grabber;
    int step = 0;
    EXPECT_EQ(graph.Build(provider, 0, {}, grabber, step), 0) << "step " << step;
    EXPECT_EQ(grabber.width, width);
    EXPECT_EQ(grabber.height, height);
    EXPECT_EQ(grabber.stride, stride);
    EXPECT_TRUE(Grab(grabber));
    EXPECT_EQ(grabber.grabRequest, 0);  // one request, one frame
    // Frames keep coming while the bytes are compared; holding the grabber's lock keeps the frame
    // from being replaced meanwhile.
    std::lock_guard<std::mutex> hold(grabber.lock);
    ASSERT_EQ(grabber.frame.size(), stride * height);
    for (std::size_t i = 0; i < grabber.frame.size(); ++i)
      if (i % stride < width * 3u) {
        ASSERT_EQ(grabber.frame[i], static_cast<std::uint8_t>(i * 7 + i / stride)) << i;
      }
    stop = true;
  }
  // The feeder reads provider.appsrc in its loop, so it has to finish before the provider lets go
  // of the element.
  feeder.join();
  provider.Release();
}

// In both modes, the AVI mode built without any other branch included.
TEST_F(Capture, ARecordingStoppedMidStreamIsAWholeFile) {
  const std::string ffprobe = QStandardPaths::findExecutable("ffprobe").toStdString();
  if (ffprobe.empty()) GTEST_SKIP() << "ffprobe is missing (Debian package ffmpeg)";
  const std::string folder = std::string(ZYLAR_TEST_TMP) + "/capture é.d";
  fs::create_directories(folder);
  for (const bool aviMode : {false, true}) {
    TestDevices provider(std::vector<TestDevices::Device>{{"Kinevo", kTestSource}});
    CaptureGraph graph;
    FrameGrabber grabber;
    int step = 0;
    CaptureOptions options;
    options.aviMode = aviMode;
    ASSERT_EQ(graph.Build(provider, 0, {64, 48, 400000}, grabber, step, options), 0) << step;
    EXPECT_EQ(grabber.width, 64);
    EXPECT_EQ(grabber.height, 48);
    const std::string path = folder + (aviMode ? "/avi mode.avi" : "/rec.avi");
    ASSERT_TRUE(graph.StartRecording(path));
    // About 10 frames at 25 per second. The check below asks for more than 2, which leaves room
    // for a slow start.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The file is read right after this returns, so StopRecording has to have finished writing it
    // by then.
    ASSERT_TRUE(graph.StopRecording());
    // The live video goes on (the AVI mode has no grabber).
    if (!aviMode) {
      EXPECT_TRUE(Grab(grabber));
    }
    QProcess p;
    p.start(QString::fromStdString(ffprobe),
            {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_frames,nb_read_frames,width,height", "-of", "default=nw=1", QString::fromStdString(path)});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string out = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_NE(out.find("width=64\nheight=48"), std::string::npos) << out;
    // Reads the number after a key, or -1 if the key is missing. The trailing "=" belongs to the
    // key, and "nb_frames=" does not occur inside "nb_read_frames=", so the two can't be mixed up.
    const auto value = [&](const char* key) {
      const std::size_t at = out.find(key);
      return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key));
    };
    EXPECT_GT(value("nb_read_frames="), 2) << out;
    // The first is the count stored in the file, the second comes from reading it through. They
    // agree only if the stored count was brought up to date when the recording stopped.
    EXPECT_EQ(value("nb_frames="), value("nb_read_frames=")) << out;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("idx1"), std::string::npos);
    // GStreamer's own reader finds the size and the rate of 400000 x 100 ns.
    const std::string discoverer = QStandardPaths::findExecutable("gst-discoverer-1.0").toStdString();
    ASSERT_FALSE(discoverer.empty()) << "gst-discoverer-1.0 is missing (Debian package gstreamer1.0-plugins-base-apps)";
    QProcess d;
    d.start(QString::fromStdString(discoverer), {"-v", QString::fromStdString(path)});
    ASSERT_TRUE(d.waitForFinished(60000));
    const std::string found = d.readAllStandardOutput().toStdString();
    EXPECT_NE(found.find("framerate=(fraction)25/1, width=(int)64, height=(int)48"), std::string::npos) << found;
  }
}

TEST(AviNames, TheNextNumberedName) {
  const std::string folder = std::string(ZYLAR_TEST_TMP) + "/avi names ß.d";
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the file exists before the next
  // name is asked for.
  const auto touch = [&](const char* name) { std::ofstream(folder + "/" + name).put('x'); };
  touch("capture.avi");
  EXPECT_EQ(MakeNextAviName(folder + "/capture.avi"), folder + "/capture(2).avi");
  touch("capture(2).avi");
  EXPECT_EQ(MakeNextAviName(folder + "/capture.avi"), folder + "/capture(3).avi");
  // With 2 and 7 taken, the answer is 8: one above the highest number, not the first gap at 3.
  touch("capture(7).avi");
  EXPECT_EQ(MakeNextAviName(folder + "/capture.avi"), folder + "/capture(8).avi");
  // A number in the name is counted on from, so run(4) leads to run(5). Brackets holding letters,
  // a negative number or one too large for an int count as part of the name, and "(2)" is added
  // after them.
  struct Case {
    const char* name;
    const char* next;
  } cases[] = {
      {"run(4).avi", "run(5).avi"},
      {"run(abc).avi", "run(abc)(2).avi"},
      {"run(-1).avi", "run(-1)(2).avi"},
      {"run(99999999999).avi", "run(99999999999)(2).avi"},
  };
  for (const Case& c : cases) {
    // The file must exist first, because a free name comes back unchanged, as new.avi shows below.
    touch(c.name);
    EXPECT_EQ(MakeNextAviName(folder + "/" + c.name), folder + "/" + c.next) << c.name;
  }
  EXPECT_EQ(MakeNextAviName(folder + "/new.avi"), folder + "/new.avi");
  // A folder that doesn't exist gives an empty string instead of a name.
  EXPECT_EQ(MakeNextAviName(folder + "/gone/x.avi"), "");
}

}  // namespace
