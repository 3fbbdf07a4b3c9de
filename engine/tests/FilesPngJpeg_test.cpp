// PNG and JPEG reading and writing: bit depths and colour types, sample
// clamping, library errors without unwinding C++ frames, refused files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FilesTestSupport.h"
#include "../src/files/ImageFilesAtomic.h"
#include "engine/PngJpeg.h"

using namespace zylar::files;
using namespace files_test;

namespace {
// A hash of the position, in unsigned arithmetic (it wraps by design).
std::uint32_t Noise(int p, int x, int y) {
  // The casts come before the multiplications, so the products wrap as unsigned values; in int
  // they could overflow, which is undefined. Multiplication binds tighter than ^, so three
  // separate products are mixed.
  std::uint32_t h = static_cast<std::uint32_t>(p) * 73856093u ^ static_cast<std::uint32_t>(x) * 19349663u ^
                    static_cast<std::uint32_t>(y) * 83492791u;
  // The tests below keep just the low bits of the result (% 65536 and % 256), and a product's low
  // bits depend only on the low bits of its factors. The shifts before and after the
  // multiplication bring high bits down to where they count.
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}
}  // namespace

// Depths below 8 bits are expected stretched to 0..255: a 2-bit sample counts in steps of 255 / 3
// = 85 and a 4-bit one in steps of 255 / 15 = 17. Samples of 16 bits come back as stored, so 1000
// stays 1000.
TEST(PngFiles, FixturesLoadWithTheirValues) {
  struct Case {
    const char* file;
    bool colour;
    int bitDepth;
    int width;
    // expected value of (plane, x, y)
    std::vector<std::tuple<int, int, int, float>> samples;
  } cases[] = {
      {"grey1.png", false, 1, 8, {{0, 0, 0, 0}, {0, 1, 0, 255}, {0, 6, 0, 255}, {0, 5, 0, 0}}},
      {"grey2.png", false, 2, 4, {{0, 0, 0, 0}, {0, 1, 0, 85}, {0, 2, 0, 170}, {0, 3, 0, 255}}},
      {"grey4.png", false, 4, 4, {{0, 0, 0, 0}, {0, 1, 0, 17}, {0, 2, 0, 34}, {0, 3, 0, 255}}},
      {"grey16.png", false, 16, 2, {{0, 0, 0, 0}, {0, 1, 0, 1000}, {0, 0, 1, 40000}, {0, 1, 1, 65535}}},
      {"rgb8.png", true, 8, 3, {{0, 2, 1, 10}, {1, 2, 1, 20}, {2, 2, 1, 30}}},
      {"rgba8.png", true, 8, 2, {{0, 0, 0, 1}, {1, 0, 0, 2}, {2, 0, 0, 3}, {0, 1, 0, 5}, {2, 1, 0, 7}}},
      {"la8.png", false, 8, 2, {{0, 0, 0, 100}, {0, 1, 0, 200}}},
      {"palette8.png", true, 8, 2, {{0, 0, 0, 0}, {0, 1, 0, 250}, {1, 1, 0, 128}, {2, 1, 0, 3}}},
      {"interlaced.png", false, 8, 9, {{0, 0, 0, 0}, {0, 8, 8, 240}, {0, 3, 5, 144}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CountingPlanes out;
    int depth = 0;
    ASSERT_EQ(PngLoadFile(Fixture(c.file), out.Allocator(), depth), status::kOk);
    EXPECT_EQ(depth, c.bitDepth);
    EXPECT_EQ(out.planes.colour, c.colour);
    EXPECT_EQ(out.planes.width, c.width);
    for (const auto& [p, x, y, v] : c.samples) EXPECT_EQ(out.planes.At(p, x, y), v) << x << "," << y;
    // Facts are read in a second pass that takes no allocator, and must agree with what the full
    // load reported.
    PngFacts facts;
    ASSERT_EQ(PngReadFacts(Fixture(c.file), facts), status::kOk);
    EXPECT_EQ(facts.colour, c.colour);
    EXPECT_EQ(facts.bitDepth, c.bitDepth);
    EXPECT_TRUE(IsPngFile(Fixture(c.file)));
  }
}

TEST(PngFiles, SaveClampsAndTruncatesForEachDepth) {
  // NaN compares false with everything, so a clamp made of plain comparisons can let it through to
  // an integer conversion that is undefined for it. The tables expect 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 12.9 must become 12, not 13, since fractions are cut off. 300.7 gives 255 at 8 bits but 300 at
  // 16, and 70000 exceeds both ranges.
  const float in[6] = {300.7f, -5.0f, nan, 70000.0f, 12.9f, 65535.0f};
  struct Case {
    int depth;
    float out[6];
  } cases[] = {{8, {255, 0, 0, 255, 12, 255}}, {16, {300, 0, 0, 65535, 12, 65535}}};
  for (const auto& c : cases) {
    for (bool colour : {false, true}) {
      SCOPED_TRACE(c.depth * 10 + colour);
      const auto img = MakeImage(3, 2, colour, [&](int p, int x, int y) {
        // Plane 1 holds the list backwards, so pixel i has in[5 - i] there, and a save or load
        // that swaps it with another plane gives wrong values.
        return p == 1 ? in[5 - (y * 3 + x)] : in[y * 3 + x];
      });
      const std::string path = Scratch("save.png");
      ASSERT_EQ(PngSaveFile(path, img.View(), c.depth), status::kOk);
      CountingPlanes back;
      int depth = 0;
      ASSERT_EQ(PngLoadFile(path, back.Allocator(), depth), status::kOk);
      EXPECT_EQ(depth, c.depth);
      EXPECT_EQ(back.planes.colour, colour);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(back.planes.At(0, i % 3, i / 3), c.out[i]) << i;
        if (colour) {
          EXPECT_EQ(back.planes.At(1, i % 3, i / 3), c.out[5 - i]) << i;
        }
      }
    }
  }
}

// A load and a facts read may judge the same file differently. Facts need just the header, so
// truncated data and a huge claimed size still give kOk there, while the load must refuse both.
TEST(PngFiles, BadFilesGiveTheirCodesWithoutAllocating) {
  auto good = ReadBytes(Fixture("rgb8.png"));
  auto truncated = good;
  // A PNG ends with the 12-byte IEND chunk, so cutting 20 bytes also takes the last 8 of the chunk
  // before it. The header stays whole.
  truncated.resize(good.size() - 20);
  auto badCrc = good;
  // The signature takes 8 bytes and the header chunk's length, type and data 4 + 4 + 13, so its
  // CRC fills bytes 29 to 32 and this flips the second of them.
  badCrc[30] ^= 0xFF;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int load;
    int facts;
    // True lifts the check on allocator calls and does not demand one: truncated data follows a
    // valid header, so the planes may already have been asked for when the data runs out.
    bool mayAllocate;
  } cases[] = {
      {"zero length", {}, status::kOpen, status::kUnreadable, false},
      {"garbage", std::vector<std::uint8_t>(100, 0x42), status::kOpen, status::kUnreadable, false},
      {"signature only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8), status::kUnreadable,
       status::kUnreadable, false},
      {"truncated data", truncated, status::kUnreadable, status::kOk, true},
      {"bad header crc", badCrc, status::kUnreadable, status::kUnreadable, false},
      {"huge claimed size", ReadBytes(Fixture("huge.png")), status::kUnreadable, status::kOk,
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Scratch("bad.png");
    WriteBytes(path, c.bytes);
    CountingPlanes out;
    int depth = 0;
    EXPECT_EQ(PngLoadFile(path, out.Allocator(), depth), c.load);
    if (!c.mayAllocate) {
      EXPECT_EQ(out.calls, 0);
    }
    PngFacts facts;
    EXPECT_EQ(PngReadFacts(path, facts), c.facts);
  }
  PngFacts facts;
  EXPECT_EQ(PngReadFacts(Scratch("missing.png"), facts), status::kOpen);
  EXPECT_FALSE(IsPngFile(Scratch("missing.png")));
}

TEST(PngFiles, FailedSaveLeavesTheOldFile) {
  const std::string path = Scratch("keep.png");
  WriteBytes(path, {9, 9, 9});
  // Noise does not compress, so the file outgrows the limit.
  const auto img = MakeImage(300, 300, true, [](int p, int x, int y) {
    // 300 x 300 pixels, three planes and 2 bytes a sample make 540000 bytes of noise, far beyond
    // the 8192 allowed below.
    return static_cast<float>(Noise(p, x, y) % 65536);
  });
  EXPECT_EQ(SaveWithFileSizeLimit(8192, [&] { return PngSaveFile(path, img.View(), 16); }),
            status::kWrite);
  EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{9, 9, 9}));
  EXPECT_TRUE(LeftOvers(path).empty());
  EXPECT_EQ(PngSaveFile(Scratch("no-such-folder/a.png"), img.View(), 8), status::kCreate);
  EXPECT_EQ(PngSaveFile(path, img.View(), 12), status::kArgument);
}

TEST(JpegFiles, RoundTripWithinLossAndClampsNegativeSamples) {
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour);
    const auto img = MakeImage(16, 16, colour, [](int p, int, int) {
      return p == 1 ? -40.0f : 180.0f;  // green below zero, in colour only
    });
    const std::string path = Scratch("save.jpg");
    ASSERT_EQ(JpegSaveFile(path, img.View(), 95), status::kOk);
    CountingPlanes back;
    JpegFacts facts;
    ASSERT_EQ(JpegLoadFile(path, back.Allocator(), facts), status::kOk);
    EXPECT_EQ(back.planes.colour, colour);
    EXPECT_EQ(facts.width, 16);
    EXPECT_NEAR(back.planes.At(0, 5, 5), 180, 3);
    if (colour) {
      // Without the clamp, -40 wrapped into a byte would be 216, far outside the tolerance.
      EXPECT_NEAR(back.planes.At(1, 5, 5), 0, 3);
    }
    JpegFacts info;
    ASSERT_EQ(JpegReadFacts(path, info), status::kOk);
    EXPECT_EQ(info.colour, colour);
    EXPECT_EQ(info.pixelWidth, 1.0f);
  }
}

TEST(JpegFiles, DensityBecomesPixelSizeAndCmykUsesItsFourSamples) {
  CountingPlanes grey;
  JpegFacts facts;
  ASSERT_EQ(JpegLoadFile(Fixture("grey_dpi72.jpg"), grey.Allocator(), facts), status::kOk);
  EXPECT_EQ(facts.pixelWidth, 72.0f);
  EXPECT_EQ(facts.pixelHeight, 72.0f);
  EXPECT_NEAR(grey.planes.At(0, 3, 3), 77, 2);

  // Four samples per pixel: the scanline buffer must be sized for them.
  CountingPlanes cmyk;
  ASSERT_EQ(JpegLoadFile(Fixture("cmyk.jpg"), cmyk.Allocator(), facts), status::kOk);
  EXPECT_EQ(facts.components, 4);
  EXPECT_TRUE(cmyk.planes.colour);
  EXPECT_EQ(cmyk.planes.width, 4);
  // Pillow stores CMYK inverted (Adobe); first three samples of each pixel.
  EXPECT_NEAR(cmyk.planes.At(0, 3, 1), 255 - 10, 3);
  // Pixel (3, 1) should give about 245 in plane 0 and 225 in plane 2. A reader that moved three
  // samples per pixel instead of four would be three samples behind by x = 3.
  EXPECT_NEAR(cmyk.planes.At(2, 3, 1), 255 - 30, 3);
}

// An existing file that cannot be read gives kUnreadable here, even an empty one, where the PNG
// loader gives kOpen for empty and garbage files. kOpen is left for a missing file.
TEST(JpegFiles, BadFilesGiveTheirCodesAndLeaveNoPlanes) {
  auto good = ReadBytes(Fixture("grey_dpi72.jpg"));
  auto truncated = good;
  truncated.resize(good.size() / 2);
  auto hugeHeader = good;
  // SOF0 height and width fields: claim 65000 x 65000.
  for (std::size_t i = 0; i + 8 < hugeHeader.size(); ++i) {
    if (hugeHeader[i] == 0xFF && hugeHeader[i + 1] == 0xC0) {
      // After the two marker bytes come a 2-byte length and a 1-byte precision, so height starts
      // at i + 5 and width at i + 7, high byte first. 0xFDE8 is 65000.
      hugeHeader[i + 5] = 0xFD;
      hugeHeader[i + 6] = 0xE8;
      hugeHeader[i + 7] = 0xFD;
      hugeHeader[i + 8] = 0xE8;
      break;
    }
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool mayAllocate;
  } cases[] = {
      {"zero length", {}, false},
      {"garbage", std::vector<std::uint8_t>(500, 0x33), false},
      {"png file", ReadBytes(Fixture("rgb8.png")), false},
      {"truncated", truncated, true},
      {"huge claimed size", hugeHeader, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Scratch("bad.jpg");
    WriteBytes(path, c.bytes);
    CountingPlanes out;
    JpegFacts facts;
    EXPECT_EQ(JpegLoadFile(path, out.Allocator(), facts), status::kUnreadable);
    if (!c.mayAllocate) {
      EXPECT_EQ(out.calls, 0);
    }
  }
  JpegFacts facts;
  EXPECT_EQ(JpegReadFacts(Scratch("missing.jpg"), facts), status::kOpen);
  CountingPlanes out;
  EXPECT_EQ(JpegLoadFile(Scratch("missing.jpg"), out.Allocator(), facts), status::kOpen);
}

TEST(JpegFiles, FailedSaveLeavesTheOldFile) {
  const std::string path = Scratch("keep.jpg");
  WriteBytes(path, {5, 5});
  const auto img = MakeImage(400, 400, true, [](int p, int x, int y) {
    // Values stay within 0..255, so clamping cannot flatten the noise into something that
    // compresses.
    return static_cast<float>(Noise(p, x, y) % 256);
  });
  EXPECT_EQ(SaveWithFileSizeLimit(8192, [&] { return JpegSaveFile(path, img.View(), 100); }),
            status::kWrite);
  EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{5, 5}));
  EXPECT_TRUE(LeftOvers(path).empty());
  EXPECT_EQ(JpegSaveFile(Scratch("no-such-folder/a.jpg"), img.View(), 90), status::kCreate);
}

TEST(SafeSave, LongTargetNamesAndLeftOversDuringASave) {
  // A file name near the system's limit still saves: the temporary name is
  // kept short.
  const std::string longName = Scratch(std::string(240, 'n') + ".png");
  const auto img = MakeImage(4, 4, false, [](int, int x, int) { return static_cast<float>(x); });
  // The name has 240 + 4 = 244 characters. Linux file systems commonly allow 255, so a temporary
  // name built from the whole of it would have little room for a prefix and suffix.
  ASSERT_EQ(PngSaveFile(longName, img.View(), 8), status::kOk);
  EXPECT_TRUE(LeftOvers(longName).empty());
  CountingPlanes back;
  int depth = 0;
  EXPECT_EQ(PngLoadFile(longName, back.Allocator(), depth), status::kOk);
}

TEST(SafeSave, TemporaryFileLivesBesideTheTargetUntilCommitted) {
  const std::string target = Scratch("atomic.bin");
  WriteBytes(target, {1});
  {
    // This object goes out of scope without Commit, so its destructor has to remove the temporary
    // file and leave the target as it was.
    SafeSave f;
    ASSERT_EQ(f.Begin(target), zylar::platform::SaveStart::kReady);
    ASSERT_EQ(LeftOvers(target).size(), 1u);
    std::fputs("new", f.Stream());
    EXPECT_EQ(ReadBytes(target), (std::vector<std::uint8_t>{1}));
  }
  EXPECT_TRUE(LeftOvers(target).empty());
  EXPECT_EQ(ReadBytes(target), (std::vector<std::uint8_t>{1}));
  SafeSave f;
  ASSERT_EQ(f.Begin(target), zylar::platform::SaveStart::kReady);
  std::fputs("new", f.Stream());
  // Three bytes normally still sit in the stream's buffer, so Commit has to flush them before the
  // replacement. The checks below run while f is alive, which shows that Commit itself replaces
  // the target, not the destructor.
  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(ReadBytes(target), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  EXPECT_TRUE(LeftOvers(target).empty());
}
