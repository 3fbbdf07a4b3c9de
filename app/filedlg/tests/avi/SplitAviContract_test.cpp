// SplitAVI as the AVI dialog relies on it (zylar/SplitAvi.h), over files that
// GStreamer's avimux wrote: the frames asked for, bottom-up rows without the
// file's padding, the null-header call past the end, the early stop, and -1
// for files that are no video. ZYLAR_SPLITAVI_DIR names the folder of another
// CCDPlugKinevo.so to hold to the same contract.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AviTestSupport.h"
#include "platform/ModuleLoader.h"
#include "zylar/SplitAvi.h"

namespace {

namespace fs = std::filesystem;

// Collect appends to these vectors and never clears them, so each Split needs a fresh Delivered,
// or the counts and positions of two calls would mix.
struct Delivered {
  std::vector<AviFrameHeader> headers;
  std::vector<std::vector<std::uint8_t>> frames;
  // Kept only to compare addresses; the pixels are copied into frames because the next frame may
  // overwrite the buffer.
  std::vector<const void*> buffers;
  std::vector<int> lastIndex;  // the null-header calls
  int stopAfter = -1;
};

// The callback handed to the library. With a null header, pixels points to an int, not to image
// data, so that case has to be handled before anything reads the header.
int Collect(const AviFrameHeader* header, const void* pixels, void* user) {
  auto& d = *static_cast<Delivered*>(user);
  if (!header) {
    d.lastIndex.push_back(*static_cast<const int*>(pixels));
    return 0;
  }
  d.headers.push_back(*header);
  const auto* p = static_cast<const std::uint8_t*>(pixels);
  // The size assumes unpadded rows and a positive height: a 17 x 16 frame copies 17 x 3 x 16 = 816
  // bytes.
  d.frames.emplace_back(p, p + static_cast<std::size_t>(header->biWidth) * 3 * static_cast<std::size_t>(header->biHeight));
  d.buffers.push_back(pixels);
  // The count includes the frame just stored, so stopAfter = 2 returns 1 on the second frame; -1
  // never stops.
  return d.stopAfter >= 0 && static_cast<int>(d.frames.size()) >= d.stopAfter ? 1 : 0;
}

class SplitAviContract : public ::testing::Test {
 protected:
  // The videos are made once and shared by the tests, which must not alter them. A failure is kept
  // in why() for SetUp to report. Width 17 gives 51-byte rows padded to 52 in the file; width 16
  // gives 48 and needs no padding, so both row layouts are covered.
  static void SetUpTestSuite() {
    folder() = std::string(ZYLAR_TEST_TMP) + "/split avi ä.d";
    fs::create_directories(folder());
    why() = avitest::MakeVideo(odd(), folder() + "/m.avi", 17, 16, 14);
    if (why().empty()) why() = avitest::MakeVideo(even(), folder() + "/even.avi", 16, 16, 4);
  }
  static std::string& folder() { static std::string f; return f; }
  static std::string& why() { static std::string w; return w; }
  static avitest::TestVideo& odd() { static avitest::TestVideo v; return v; }
  static avitest::TestVideo& even() { static avitest::TestVideo v; return v; }

  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test calls through a null
    // split.
    if (!why().empty()) GTEST_FAIL() << why();
    module = zylar::platform::Module::Load(avitest::SplitAviFolder(), kSplitAviModule);
    ASSERT_TRUE(module.loaded()) << module.error();
    split = module.Function<SplitAviFunction>(kSplitAviExport);
    ASSERT_NE(split, nullptr);
  }
  int Split(const std::string& path, int first, int count, Delivered& d) {
    return split(path.c_str(), first, count, &Collect, &d);
  }
  // A copy of the odd video cut after bytes.
  std::string Cut(const std::string& name, std::uintmax_t bytes) {
    // Works on a copy so that the shared video stays whole; overwriting lets a rerun reuse the
    // folder.
    const std::string path = folder() + "/" + name;
    fs::copy_file(odd().path, path, fs::copy_options::overwrite_existing);
    fs::resize_file(path, bytes);
    return path;
  }

  zylar::platform::Module module;
  SplitAviFunction split = nullptr;
};

// Checks the inputs independently of the library, so a wrong count from the writer is not mistaken
// for a fault in splitting.
TEST_F(SplitAviContract, TheWritersFrameCountsAreTheFilesOwn) {
  const int odd14 = avitest::ProbeFrames(odd().path);
  if (odd14 == -2) GTEST_FAIL() << "ffprobe is missing (Debian package ffmpeg)";
  EXPECT_EQ(odd14, 14);
  EXPECT_EQ(avitest::ProbeFrames(even().path), 4);
}

TEST_F(SplitAviContract, EveryFrameAsBottomUpRowsWithoutPadding) {
  for (const avitest::TestVideo* v : {&odd(), &even()}) {
    Delivered d;
    EXPECT_EQ(Split(v->path, 0, v->frames, d), 0) << v->path;
    // Has to be fatal, since the loop below indexes headers, frames and buffers by k.
    ASSERT_EQ(static_cast<int>(d.frames.size()), v->frames) << v->path;
    for (int k = 0; k < v->frames; ++k) {
      const AviFrameHeader& h = d.headers[static_cast<std::size_t>(k)];
      EXPECT_EQ(h.biSize, 40u);
      EXPECT_EQ(h.biWidth, v->width);
      EXPECT_EQ(h.biHeight, v->height);
      EXPECT_EQ(h.biPlanes, 1);
      EXPECT_EQ(h.biBitCount, 24);
      EXPECT_EQ(h.biCompression, 0u);
      EXPECT_EQ(d.frames[static_cast<std::size_t>(k)], v->Frame(k)) << v->path << " frame " << k;
      // One buffer serves every frame.
      EXPECT_EQ(d.buffers[static_cast<std::size_t>(k)], d.buffers.front());
    }
    EXPECT_TRUE(d.lastIndex.empty());
  }
}

// The odd video has frames 0 to 13. 12+5 runs past the end after delivering 12 and 13, so it
// returns 1 without a null-header call; 14+1 delivers nothing, so that call reports 13. The
// INT_MAX cases would overflow an int if first and count were simply added.
TEST_F(SplitAviContract, TheFramesAskedForAndTheEndOfTheFile) {
  struct Case {
    int first, count, result;
    int from, to;   // frames delivered, from .. to - 1
    int lastIndex;  // -1: no null-header call
  } cases[] = {
      {10, 3, 0, 10, 13, -1},     {12, 5, 1, 12, 14, -1},        {3, INT_MAX, 1, 3, 14, -1},
      {14, 1, 1, 0, 0, 13},       {INT_MAX, 1, 1, 0, 0, 13},     {13, 1, 0, 13, 14, -1},
  };
  for (const Case& c : cases) {
    Delivered d;
    EXPECT_EQ(Split(odd().path, c.first, c.count, d), c.result) << c.first << "+" << c.count;
    ASSERT_EQ(static_cast<int>(d.frames.size()), c.to - c.from) << c.first << "+" << c.count;
    for (int k = c.from; k < c.to; ++k) EXPECT_EQ(d.frames[static_cast<std::size_t>(k - c.from)], odd().Frame(k));
    if (c.lastIndex < 0) EXPECT_TRUE(d.lastIndex.empty());
    else EXPECT_EQ(d.lastIndex, std::vector<int>{c.lastIndex});
  }
}

// Frames 4 to 13 all exist, so only the callback's return value can end the split after frames 4
// and 5, and stopping early still counts as success.
TEST_F(SplitAviContract, TheFrameRoutineStopsTheSplit) {
  Delivered d;
  d.stopAfter = 2;
  EXPECT_EQ(Split(odd().path, 4, 10, d), 0);
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_EQ(d.frames[1], odd().Frame(5));
}

TEST_F(SplitAviContract, WhatIsNoVideoIsMinusOne) {
  const std::string empty = folder() + "/empty.avi";
  std::ofstream(empty, std::ios::binary).close();
  const std::string garbage = folder() + "/garbage.avi";
  {
    std::ofstream out(garbage, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 37 + 11) & 0xFF));
  }
  const std::uintmax_t size = fs::file_size(odd().path);
  // Cutting 400 bytes is less than one stored frame of 16 x 52 = 832, so that case asks for the
  // last frame, 13, to meet the damage. The negative index uses the intact video, so only the
  // argument can cause its -1.
  struct Case {
    const char* what;
    std::string path;
    int first;
  } cases[] = {
      {"missing", folder() + "/none.avi", 0},
      {"empty", empty, 0},
      {"garbage", garbage, 0},
      {"cut in its headers", Cut("head.avi", 100), 0},
      {"cut before the last frame", Cut("tail.avi", size - 400), 13},
      {"negative first frame", odd().path, -1},
  };
  for (const Case& c : cases) {
    Delivered d;
    EXPECT_EQ(Split(c.path, c.first, 1, d), -1) << c.what;
    // An error must not look like the end of the file, which is what a null-header call reports.
    EXPECT_TRUE(d.lastIndex.empty()) << c.what;
  }
}

}  // namespace
