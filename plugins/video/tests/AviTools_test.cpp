// The AVI tools of the video library as the library exports them: MakeAVI's
// files as ffprobe and ffmpeg read them, SplitAVI over its files and over
// ffmpeg's (raw and MJPEG), and the answers at the ends of a file.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MakeAvi.h"
#include "platform/ModuleLoader.h"
#include "platform/ObjectLayer.h"
#include "platform/TestRegistry.h"
#include "zylar/SplitAvi.h"

namespace {

namespace fs = std::filesystem;

// Searches the PATH and gives an empty string when the program isn't found, which callers test
// with empty().
std::string Tool(const char* name) { return QStandardPaths::findExecutable(name).toStdString(); }

// False when the program can't start, runs longer than 60 s, crashes or exits with a code other
// than 0. After a non-zero exit *out is filled all the same, so a caller can print what the
// program said; after a timeout it is left alone.
bool RunTool(const std::string& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.start(QString::fromStdString(program), args);
  if (!p.waitForFinished(60000)) return false;
  if (out) *out = p.readAllStandardOutput();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Rounds the row up to a multiple of 4 bytes: 350 pixels take 1050 bytes, (1050 + 3) / 4 * 4 =
// 1052. A width of 16 needs 48 bytes and gets no padding.
std::size_t Stride(int width) { return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4; }

// Frame k as a bitmap: bottom-up rows padded to 4 bytes; pixel (x, y) with y
// from the top.
std::vector<std::uint8_t> Bitmap(int k, int width, int height) {
  // Padding bytes keep the 0xEE fill, so code that takes padding for pixels gives a visible
  // difference instead of a harmless zero.
  std::vector<std::uint8_t> bits(Stride(width) * static_cast<std::size_t>(height), 0xEE);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The top row, y = 0, goes into the last row of the buffer.
      std::uint8_t* p = &bits[static_cast<std::size_t>(height - 1 - y) * Stride(width) + static_cast<std::size_t>(x) * 3];
      // Each channel depends on k, and x and y weigh differently in them, so a wrong frame, a
      // flipped picture or swapped channels all change the bytes. Pixel (0, 0) of frame 2 is 14,
      // 2, 22; larger sums wrap at 256.
      p[0] = static_cast<std::uint8_t>(x * 3 + k * 7);
      p[1] = static_cast<std::uint8_t>(y * 5 + k);
      p[2] = static_cast<std::uint8_t>(x + y + k * 11);
    }
  return bits;
}

// Bottom-up rows of width x 3 bytes from a bitmap or from top-down rows.
std::vector<std::uint8_t> Unpadded(const std::vector<std::uint8_t>& bits, int width, int height, std::size_t stride,
                                   bool topDown) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < height; ++y) {
    // Top-down input is read from its last row, so both kinds come out in the same order: with 20
    // rows, output row 0 is input row 19.
    const int from = topDown ? height - 1 - y : y;
    const auto* row = bits.data() + static_cast<std::size_t>(from) * stride;
    out.insert(out.end(), row, row + static_cast<std::size_t>(width) * 3);
  }
  return out;
}

// The script for Supply. An index of -1 switches its special case off, as frame indexes start at
// 0. The bitmap and header live here because Supply hands out pointers to them.
struct Frames {
  int width = 350;
  int height = 20;
  int count = 100;
  int failAt = -1;  // the index answered with failValue
  int failValue = 0;
  int bitsAt = -1;  // the index given 8 bits per pixel
  int sizeAt = -1;  // the index given another width
  std::vector<std::uint8_t> bits;
  AviFrameHeader header{};
};

// The frame function given to MakeAVI: 0 delivers a frame, 1 says there are no more, and another
// value is an error that MakeAVI passes back. The pointers hold until the next call, which
// overwrites both the bitmap and the header.
int Supply(int index, AviFrameHeader** header, void** bits, void* user) {
  auto& f = *static_cast<Frames*>(user);
  // Tested before the count, so a scripted failure also wins at or beyond the last index.
  if (index == f.failAt) return f.failValue;
  if (index >= f.count) return 1;
  f.bits = Bitmap(index, f.width, f.height);
  // Only the header claims the other width; the bitmap behind it keeps f.width.
  f.header = MakeAviFrameHeader(index == f.sizeAt ? f.width + 4 : f.width, f.height);
  if (index == f.bitsAt) f.header.biBitCount = 8;
  *header = &f.header;
  *bits = f.bits.data();
  return 0;
}

// What Collect gathers from one SplitAVI call: copies of the frames, and the numbers from calls
// that came without a header.
struct Split {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<int> last;
  int stopAt = -1;
};

int Collect(const AviFrameHeader* header, const void* pixels, void* user) {
  auto& s = *static_cast<Split*>(user);
  // A call without a header is a notice, not a frame: pixels then points at an int. In the
  // hundred-frame test that is 99, the index of the last frame.
  if (!header) {
    s.last.push_back(*static_cast<const int*>(pixels));
    return 0;
  }
  const auto* p = static_cast<const std::uint8_t*>(pixels);
  // Frames arrive with unpadded rows, so a 350 pixel row is 1050 bytes here and not the 1052 of a
  // bitmap. They are compared with the output of Unpadded for that reason.
  s.frames.emplace_back(p, p + static_cast<std::size_t>(header->biWidth) * 3 * static_cast<std::size_t>(header->biHeight));
  // Returning 1 asks SplitAVI to stop. With stopAt at -1 that can't happen, as the size is at
  // least 1 by now.
  return static_cast<int>(s.frames.size()) == s.stopAt ? 1 : 0;
}

class AviTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name takes a space and a non-ASCII letter through the library and the external
    // tools.
    folder = std::string(ZYLAR_TEST_TMP) + "/avi tools ü.d";
    fs::create_directories(folder);
    module = zylar::platform::Module::Load(ZYLAR_BIN_DIR, kSplitAviModule);
    ASSERT_TRUE(module.loaded()) << module.error();
    // Both functions are looked up by name in the loaded module, so the tests go through the
    // exports. A null pointer ends SetUp before a test could call it.
    split = module.Function<SplitAviFunction>(kSplitAviExport);
    make = module.Function<MakeAviFunction>(kMakeAviExport);
    ASSERT_NE(split, nullptr);
    ASSERT_NE(make, nullptr);
    // MakeAVI's source is made by its registered class.
    const auto reg = module.Function<zylar::platform::DllRegisterServerFn>("DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), zylar::platform::S_OK);
  }
  std::string Probe(const std::string& path, const char* entries, const char* select = "v:0") {
    QByteArray out;
    // -count_frames makes ffprobe read the stream through, which fills nb_read_frames. The output
    // format drops keys and section headers, leaving one bare value per line. If the tool fails,
    // the text returned matches no expected value, so the caller's comparison fails.
    if (!RunTool(Tool("ffprobe"), {"-v", "error", "-count_frames", "-select_streams", select, "-show_entries", entries,
                               "-of", "default=nw=1:nk=1", QString::fromStdString(path)},
             &out))
      return "(ffprobe failed)";
    return out.trimmed().toStdString();
  }
  // ffmpeg's bgr24 decode of every frame, top-down rows of width x 3 bytes.
  std::vector<std::uint8_t> Decode(const std::string& path) {
    QByteArray out;
    // A failure gives an empty vector. Callers must assert the size before they slice out frames,
    // or the iterators would run past the end.
    if (!RunTool(Tool("ffmpeg"), {"-v", "error", "-i", QString::fromStdString(path), "-f", "rawvideo", "-pix_fmt", "bgr24",
                              "-"},
             &out))
      return {};
    return {out.begin(), out.end()};
  }
  static bool NeedPeers() { return Tool("ffprobe").empty() || Tool("ffmpeg").empty(); }

  // Constructed with the fixture, so it is in place before SetUp registers the class. Being
  // declared before module, it is also destroyed after it.
  zylar::platform::ScopedTestRegistry registry;
  std::string folder;
  zylar::platform::Module module;
  SplitAviFunction split = nullptr;
  MakeAviFunction make = nullptr;
};

TEST_F(AviTools, MakeAviWritesTheFramesTheRateAndAnIndexFfmpegReadsTopRowOnTop) {
  if (NeedPeers()) GTEST_SKIP() << "ffprobe and ffmpeg are missing (Debian package ffmpeg)";
  const std::string path = folder + "/made.avi";
  Frames f;
  // 400000 units of 100 ns are 40 ms a frame, hence the 25/1 rate expected below.
  ASSERT_EQ(make(path.c_str(), 400000, &Supply, &f), 0);
  EXPECT_EQ(Probe(path, "stream=nb_read_frames"), "100");
  EXPECT_EQ(Probe(path, "stream=width,height,r_frame_rate"), "350\n20\n25/1");
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // idx1 is the tag of an AVI file's index chunk.
  EXPECT_NE(bytes.find("idx1"), std::string::npos);
  // The third frame starts at 80 ms and lasts 40 ms.
  const std::string pts = Probe(path, "packet=pts_time");
  // The nested finds step to the first, second and third line break, so substr keeps the first
  // three timestamps of the hundred.
  EXPECT_EQ(pts.substr(0, pts.find('\n', pts.find('\n', pts.find('\n') + 1) + 1)), "0.000000\n0.040000\n0.080000");
  const std::vector<std::uint8_t> decoded = Decode(path);
  // The decoder's rows have no padding: 1050 bytes times 20 rows is 21000 bytes a frame.
  const std::size_t frameBytes = 350u * 3 * 20;
  ASSERT_EQ(decoded.size(), frameBytes * 100);
  for (int k : {0, 2, 99}) {
    const std::vector<std::uint8_t> top(decoded.begin() + static_cast<std::ptrdiff_t>(frameBytes * k),
                                        decoded.begin() + static_cast<std::ptrdiff_t>(frameBytes * (k + 1)));
    // Both sides are brought to bottom-up rows first, so a file written upside down would fail
    // here.
    EXPECT_EQ(Unpadded(top, 350, 20, 350 * 3, true), Unpadded(Bitmap(k, 350, 20), 350, 20, Stride(350), false))
        << "frame " << k;
  }
}

// GStreamer's own reader agrees: gst-discoverer-1.0 finds one video stream
// of the size and rate written, lasting 100 frames of 40 ms.
TEST_F(AviTools, MakeAviFilesAsGstDiscovererReadsThem) {
  const std::string discoverer = Tool("gst-discoverer-1.0");
  // A missing tool fails this test, whereas the tests that need ffprobe or ffmpeg skip themselves
  // or leave the probe out.
  ASSERT_FALSE(discoverer.empty()) << "gst-discoverer-1.0 is missing (Debian package gstreamer1.0-plugins-base-apps)";
  const std::string path = folder + "/discovered.avi";
  Frames f;
  ASSERT_EQ(make(path.c_str(), 400000, &Supply, &f), 0);
  QByteArray out;
  // Program output is passed to the failure message, since RunTool fills it after a bad exit too.
  ASSERT_TRUE(RunTool(discoverer, {"-v", QString::fromStdString(path)}, &out)) << out.toStdString();
  const std::string text = out.toStdString();
  for (const char* expected : {"video #1: video/x-raw, format=(string)BGR, framerate=(fraction)25/1, "
                               "width=(int)350, height=(int)20",
                               "Duration: 0:00:04.000000000"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The text has passed the check for video #1, so this settles that there is exactly one video
  // stream.
  EXPECT_EQ(text.find("video #2"), std::string::npos) << text;
}

// The source's class as registration writes it: its server, threading model,
// merit and pin; without it MakeAVI cannot make its source and gives -1, and
// after unregistering the keys are gone again.
TEST_F(AviTools, MakeAviNeedsItsRegisteredSourceClass) {
  namespace zp = zylar::platform;
  const std::string key = "CLSID\\{40CD9597-F8A0-4923-9650-718E5EABD583}";
  std::string text;
  ASSERT_TRUE(zp::ReadClassesText(key, "", &text));
  EXPECT_EQ(text, "AVIMaker Source Filter");
  ASSERT_TRUE(zp::ReadClassesText(key + "\\InprocServer32", "ThreadingModel", &text));
  EXPECT_EQ(text, "Both");
  ASSERT_TRUE(zp::ReadClassesText(key + "\\InprocServer32", "", &text));
  // Only the file name is compared, because the folder depends on where the build put the module.
  EXPECT_EQ(fs::path(text).filename(), "CCDPlugKinevo.so");
  EXPECT_TRUE(zp::ReadClassesText(
      "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{40CD9597-F8A0-4923-9650-718E5EABD583}",
      "FriendlyName", &text));
  EXPECT_EQ(text, "AVIMaker Source Filter");
  zp::RegKey pin = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, std::string(zp::kClassesRoot) + "\\" + key, &pin), zp::ERROR_SUCCESS);
  // size goes in as the buffer's size and may come back changed, so it is set again before each
  // further query.
  std::uint32_t merit = 0, type = 0, size = sizeof merit;
  EXPECT_EQ(zp::RegQueryValue(pin, "Merit", &type, &merit, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(type, zp::REG_DWORD);
  EXPECT_EQ(merit, 0x200000u);
  zp::RegCloseKey(pin);
  // The pin: an output of any video.
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE,
                           std::string(zp::kClassesRoot) + "\\" + key +
                               "\\Pins\\Output\\Types\\{73646976-0000-0010-8000-00AA00389B71}\\"
                               "{00000000-0000-0000-0000-000000000000}",
                           &pin),
            zp::ERROR_SUCCESS);
  zp::RegCloseKey(pin);
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, std::string(zp::kClassesRoot) + "\\" + key + "\\Pins\\Output", &pin),
            zp::ERROR_SUCCESS);
  for (const auto& [name, want] : {std::pair<const char*, std::uint32_t>{"Direction", 1}, {"IsRendered", 0},
                                   {"AllowedZero", 0}, {"AllowedMany", 0}}) {
    // 99 is none of the expected values, so a query that reports success without writing anything
    // can't pass.
    std::uint32_t v = 99;
    size = sizeof v;
    EXPECT_EQ(zp::RegQueryValue(pin, name, &type, &v, &size), zp::ERROR_SUCCESS) << name;
    EXPECT_EQ(v, want) << name;
  }
  zp::RegCloseKey(pin);

  const auto unreg = module.Function<zp::DllRegisterServerFn>("DllUnregisterServer");
  ASSERT_NE(unreg, nullptr);
  ASSERT_EQ(unreg(), zp::S_OK);
  EXPECT_FALSE(zp::ReadClassesText(key, "", &text));
  const std::string path = folder + "/unregistered.avi";
  Frames f;
  // Registration is the only thing that changed since SetUp, so the -1 comes from the class that
  // can no longer be made. No file is left behind; the name is used by this test alone, as another
  // test's file would spoil that check.
  EXPECT_EQ(make(path.c_str(), 400000, &Supply, &f), -1);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(AviTools, SplitAviAtTheEndOfAHundredFrames) {
  const std::string path = folder + "/hundred.avi";
  Frames f;
  ASSERT_EQ(make(path.c_str(), 400000, &Supply, &f), 0);
  // Asking for 10 frames from 95 delivers the five that exist and returns 1. Starting at 100, just
  // past the end, delivers no frame but reports the last index, 99. A callback that stops after
  // its third frame gives 0, the same as a request met in full.
  struct Case {
    int first, count, stopAt, result;
    std::vector<int> frames, last;
  } cases[] = {
      {95, 10, -1, 1, {95, 96, 97, 98, 99}, {}},
      {100, 1, -1, 1, {}, {99}},
      {10, 5, 3, 0, {10, 11, 12}, {}},
      {0, 2, -1, 0, {0, 1}, {}},
  };
  for (const Case& c : cases) {
    Split s;
    s.stopAt = c.stopAt;
    EXPECT_EQ(split(path.c_str(), c.first, c.count, &Collect, &s), c.result) << c.first;
    // Must be an assertion that ends the test, because the loop below indexes s.frames by the
    // expected count.
    ASSERT_EQ(s.frames.size(), c.frames.size()) << c.first;
    for (std::size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_EQ(s.frames[i], Unpadded(Bitmap(c.frames[i], 350, 20), 350, 20, Stride(350), false)) << c.frames[i];
    EXPECT_EQ(s.last, c.last) << c.first;
  }
}

TEST_F(AviTools, MakeAviEndsAsTheFramesSay) {
  // The frame function's own code comes back unchanged, as with 7. A missing first frame, a depth
  // of 8 bits and a size that changes midway all give kMakeAviStreamFailed, whether frame 0 or a
  // later one is at fault.
  struct Case {
    const char* what;
    int count, failAt, failValue, bitsAt, sizeAt, result;
    int frames;  // ffprobe's count, -1: not probed
  } cases[] = {
      {"ten frames", 10, -1, 0, -1, -1, 0, 10},
      {"no more frames at index 0", 0, -1, 0, -1, -1, kMakeAviStreamFailed, -1},
      {"the frame function fails at index 3", 10, 3, 7, -1, -1, 7, -1},
      {"an 8-bit frame 0", 10, -1, 0, 0, -1, kMakeAviStreamFailed, -1},
      {"an 8-bit frame 4", 10, -1, 0, 4, -1, kMakeAviStreamFailed, -1},
      {"frame 5 of another size", 10, -1, 0, -1, 5, kMakeAviStreamFailed, -1},
  };
  for (const Case& c : cases) {
    // The rounds share one path, so a file is probed within its own round, before the next call
    // writes there again.
    const std::string path = folder + "/ends.avi";
    Frames f;
    f.width = 16;
    f.height = 16;
    f.count = c.count;
    f.failAt = c.failAt;
    f.failValue = c.failValue;
    f.bitsAt = c.bitsAt;
    f.sizeAt = c.sizeAt;
    EXPECT_EQ(make(path.c_str(), 400000, &Supply, &f), c.result) << c.what;
    // Without the tools just this count is left out; the result codes above are still checked.
    if (c.frames >= 0 && !NeedPeers()) {
      EXPECT_EQ(Probe(path, "stream=nb_read_frames"), std::to_string(c.frames));
    }
  }
  Frames f;
  EXPECT_EQ(make((folder + "/no such folder/x.avi").c_str(), 400000, &Supply, &f), kMakeAviStreamFailed);
  // A null path gives -1, while a path in a folder that doesn't exist gives kMakeAviStreamFailed
  // above.
  EXPECT_EQ(make(nullptr, 400000, &Supply, &f), -1);
}

TEST_F(AviTools, FfmpegsFilesSplitAsFfmpegDecodesThem) {
  if (NeedPeers()) GTEST_SKIP() << "ffprobe and ffmpeg are missing (Debian package ffmpeg)";
  struct Case {
    const char* name;
    QStringList codec;
    int tolerance;  // largest mean difference per sample
  } cases[] = {
      {"raw.avi", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, 0},
      {"mjpeg.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "2"}, 2},
  };
  const int width = 350, height = 40, frames = 12;
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.name;
    // ffmpeg draws its own test picture, so these files owe nothing to MakeAVI. -y lets it
    // overwrite a file from an earlier run.
    QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i",
                        QString("testsrc=size=%1x%2:rate=25").arg(width).arg(height), "-frames:v",
                        QString::number(frames)};
    args << c.codec << QString::fromStdString(path);
    ASSERT_TRUE(RunTool(Tool("ffmpeg"), args)) << c.name;
    const std::vector<std::uint8_t> decoded = Decode(path);
    const std::size_t frameBytes = static_cast<std::size_t>(width) * 3 * height;
    ASSERT_EQ(decoded.size(), frameBytes * frames) << c.name;
    Split s;
    // Starts at frame 3 and asks for 12 when 9 are left, so the split returns 1 and its first
    // frame is the decoder's frame 3.
    EXPECT_EQ(split(path.c_str(), 3, frames, &Collect, &s), 1) << c.name;
    ASSERT_EQ(s.frames.size(), static_cast<std::size_t>(frames - 3)) << c.name;
    for (int k = 3; k < frames; ++k) {
      const std::vector<std::uint8_t> top(decoded.begin() + static_cast<std::ptrdiff_t>(frameBytes * k),
                                          decoded.begin() + static_cast<std::ptrdiff_t>(frameBytes * (k + 1)));
      const std::vector<std::uint8_t> want = Unpadded(top, width, height, static_cast<std::size_t>(width) * 3, true);
      const std::vector<std::uint8_t>& got = s.frames[static_cast<std::size_t>(k - 3)];
      // Raw video must agree byte for byte. JPEG decoders may round differently, so there the mean
      // difference per sample is held to the tolerance instead.
      if (c.tolerance == 0) {
        EXPECT_EQ(got, want) << c.name << " frame " << k;
        continue;
      }
      double sum = 0;
      for (std::size_t i = 0; i < want.size(); ++i) sum += std::abs(int(got[i]) - int(want[i]));
      EXPECT_LE(sum / static_cast<double>(want.size()), c.tolerance) << c.name << " frame " << k;
    }
  }
}

TEST_F(AviTools, AHugeFrameSizeInTheHeaderIsMinusOne) {
  const std::string path = folder + "/huge.avi";
  Frames f;
  f.width = 16;
  f.height = 16;
  f.count = 3;
  ASSERT_EQ(make(path.c_str(), 400000, &Supply, &f), 0);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The stream format chunk: 4 bytes of tag, 4 of length, then the bitmap header, whose first
  // field takes 4 more. Width is therefore at +12 and height at +16.
  const std::size_t strf = bytes.find("strf");
  ASSERT_NE(strf, std::string::npos);
  // 1048576 pixels each way. At 3 bytes a pixel that is about 3.3 * 10^12 bytes, far beyond what
  // 32 bits can count.
  const std::int32_t side = 1 << 20;
  for (std::size_t at : {strf + 12, strf + 16}) {
    // The seek is also required because the stream was just read; a file stream needs one between
    // reading and writing.
    file.seekp(static_cast<std::streamoff>(at));
    file.write(reinterpret_cast<const char*>(&side), 4);
  }
  // Flushes the two patched fields before SplitAVI opens the file.
  file.close();
  Split s;
  EXPECT_EQ(split(path.c_str(), 0, 1, &Collect, &s), -1);
  EXPECT_TRUE(s.frames.empty());
}

}  // namespace
