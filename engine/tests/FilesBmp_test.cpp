// BMP reading and writing: header forms, row order, padding, palettes, the
// pixel-size fields, refused files and safe replacement of the old file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FilesTestSupport.h"
#include "engine/Bmp.h"

using namespace zylar::files;
using namespace files_test;

namespace {

// Stores the low byte first, as BMP does. The buffer is not grown, so bytes at and at + 1 must
// already exist.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Little-endian like Put16. Signed fields arrive through a cast to unsigned, so a height of -3 is
// stored as FD FF FF FF and reads back as -3.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The defaults describe a well-formed 2 by 2 file of 24 bits, so a test sets only the fields it is
// about. Nothing checks the fields against each other, which lets a test ask for a contradictory
// header.
struct BmpSpec {
  std::uint32_t headerSize = 40;
  std::int32_t width = 2;
  std::int32_t height = 2;
  int bitCount = 24;
  std::uint32_t compression = 0;
  // Goes into the header as it stands and does not decide how many entries are written. A value of
  // 0 together with 256 stored entries is a normal 8-bit file.
  std::uint32_t coloursUsed = 0;
  int paletteEntries = 0;  // entries stored
  std::uint16_t planes = 1;
  std::uint32_t ppm = 0;
};

// Builds a BMP whose pixel (x, file row j) has blue = x, green = j,
// red = 100 for 24-bit files, and index (x + j) % paletteEntries for 8-bit
// files whose palette entry i is (blue i, green 2i, red 3i).
std::vector<std::uint8_t> BuildBmp(const BmpSpec& s) {
  // Palette entries take three bytes after the 12-byte header and four after the longer ones,
  // where the fourth byte stays 0.
  const int entryBytes = s.headerSize == 12 ? 3 : 4;
  const std::size_t paletteBytes = static_cast<std::size_t>(s.paletteEntries * entryBytes);
  // Widened before the sign is changed, so even the lowest 32-bit height has a positive
  // counterpart.
  const std::int64_t rows = s.height < 0 ? -static_cast<std::int64_t>(s.height) : s.height;
  // A negative width counts as no pixels here, which keeps the row size from going below zero. The
  // header still receives the width as given.
  const std::int32_t storedWidth = s.width > 0 ? s.width : 0;
  // Rows are rounded up to whole groups of 32 bits. Width 5 at 24 bits is 120 bits, (120 + 31) /
  // 32 = 4 groups, so 16 bytes with one byte of padding.
  const std::size_t rowBytes = static_cast<std::size_t>(((storedWidth * s.bitCount + 31) / 32) * 4);
  const std::size_t dataOffset = 14 + s.headerSize + paletteBytes;
  std::vector<std::uint8_t> b(dataOffset + rowBytes * static_cast<std::size_t>(rows), 0);
  // With a 12-byte header the pixels begin at byte 26, so a tiny image could end before byte 54.
  // The added zeros come after the pixel rows and before the file size is stored.
  if (b.size() < 54) b.resize(54, 0);
  // 19778 is 0x4D42, which lands in the file as the letters B and M because the low byte goes
  // first.
  Put16(b, 0, 19778);
  Put32(b, 2, static_cast<std::uint32_t>(b.size()));
  Put32(b, 10, static_cast<std::uint32_t>(dataOffset));
  Put32(b, 14, s.headerSize);
  if (s.headerSize == 12) {
    // The 12-byte header holds width and height in 16 bits each, so the plane count and bit count
    // sit four bytes earlier than in the longer forms, and the header ends before any compression
    // field.
    Put16(b, 18, static_cast<std::uint32_t>(s.width));
    Put16(b, 20, static_cast<std::uint32_t>(s.height));
    Put16(b, 22, s.planes);
    Put16(b, 24, static_cast<std::uint32_t>(s.bitCount));
  } else {
    Put32(b, 18, static_cast<std::uint32_t>(s.width));
    Put32(b, 22, static_cast<std::uint32_t>(s.height));
    Put16(b, 26, s.planes);
    Put16(b, 28, static_cast<std::uint32_t>(s.bitCount));
    Put32(b, 30, s.compression);
    Put32(b, 38, s.ppm);
    Put32(b, 42, s.ppm);
    Put32(b, 46, s.coloursUsed);
  }
  for (int i = 0; i < s.paletteEntries; ++i) {
    const std::size_t at = 14 + s.headerSize + static_cast<std::size_t>(i * entryBytes);
    // Entries are stored blue, green, red. The casts wrap, so red is 3 * i only up to i = 85;
    // entry 100 would hold 300 - 256 = 44.
    b[at] = static_cast<std::uint8_t>(i);
    b[at + 1] = static_cast<std::uint8_t>(2 * i);
    b[at + 2] = static_cast<std::uint8_t>(3 * i);
  }
  for (std::int64_t j = 0; j < rows; ++j) {
    for (int x = 0; x < storedWidth; ++x) {
      // Here j counts rows in file order. Whether file row 0 is the top or the bottom of the
      // picture depends only on the sign of the height in the header.
      const std::size_t at = dataOffset + static_cast<std::size_t>(j) * rowBytes;
      if (s.bitCount == 24) {
        b[at + static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(x);
        b[at + static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(j);
        b[at + static_cast<std::size_t>(x) * 3 + 2] = 100;
      } else if (s.bitCount == 8 && s.paletteEntries > 0) {
        b[at + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((x + j) % s.paletteEntries);
      }
    }
  }
  return b;
}

// Each call overwrites the same scratch file, so a test can run its cases one after another. The
// loader's status is returned unchanged, and the planes it fills belong to the caller's object.
int LoadBytes(const std::vector<std::uint8_t>& bytes, CountingPlanes& out, BmpHeader& header) {
  const std::string path = Scratch("in.bmp");
  WriteBytes(path, bytes);
  return BmpLoadFile(path, out.Allocator(), header);
}

}  // namespace

TEST(BmpFiles, RowOrderFollowsTheSignOfTheHeight) {
  struct Case {
    const char* name;
    std::int32_t height;
    // The header size moves the pixels: they start at byte 54 for 40, at 78 for 64 and at 26 for
    // 12.
    std::uint32_t headerSize;
  } cases[] = {{"bottom-up", 3, 40}, {"top-down", -3, 40}, {"os2 v2 bottom-up", 3, 64},
               {"core bottom-up", 3, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.width = 4;
    s.height = c.height;
    s.headerSize = c.headerSize;
    CountingPlanes out;
    BmpHeader h;
    ASSERT_EQ(LoadBytes(BuildBmp(s), out, h), status::kOk);
    ASSERT_TRUE(out.planes.colour);
    ASSERT_EQ(out.planes.width, 4);
    ASSERT_EQ(out.planes.height, 3);
    for (int y = 0; y < 3; ++y) {
      // For a height of 3, the top image row y = 0 is file row 2, while for -3 it is file row 0.
      // The planes come out top row first in both cases, with a positive height.
      const int fileRow = c.height < 0 ? y : 2 - y;
      EXPECT_EQ(out.planes.At(1, 0, y), fileRow);  // green carries the file row
      EXPECT_EQ(out.planes.At(2, 3, y), 3);         // blue carries x
      EXPECT_EQ(out.planes.At(0, 2, y), 100);
    }
  }
}

TEST(BmpFiles, PaletteEntriesComeFromColoursUsedAndTheRestStayBlack) {
  struct Case {
    std::uint32_t headerSize;
    std::uint32_t coloursUsed;
    // A count of 0 stands for the full 256 entries of an 8-bit file. With 16 entries the pixels
    // begin at 54 + 16 * 4 = 118, so a wrong count would also misplace the pixels.
    int stored;
  } cases[] = {{40, 0, 256}, {40, 16, 16}, {12, 0, 256}, {64, 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headerSize * 1000 + c.coloursUsed);
    BmpSpec s;
    s.headerSize = c.headerSize;
    s.bitCount = 8;
    s.width = 20;
    s.height = 1;
    s.coloursUsed = c.coloursUsed;
    s.paletteEntries = c.stored;
    CountingPlanes out;
    BmpHeader h;
    ASSERT_EQ(LoadBytes(BuildBmp(s), out, h), status::kOk);
    for (int x = 0; x < 20; ++x) {
      // The image has one row, so the index depends on x alone. With 4 entries, x = 19 gives index
      // 3 and the colour red 9, green 6, blue 3.
      const int index = x % c.stored;
      EXPECT_EQ(out.planes.At(0, x, 0), 3 * index) << x;
      EXPECT_EQ(out.planes.At(1, x, 0), 2 * index) << x;
      EXPECT_EQ(out.planes.At(2, x, 0), index) << x;
    }
  }
}

TEST(BmpFiles, ColoursUsedBeyondTheStoredPaletteReadsNothingOutsideIt) {
  // Index bytes above the 16 stored entries read as black, never as bytes
  // beyond the palette buffer.
  BmpSpec s;
  s.bitCount = 8;
  s.width = 1;
  s.height = 1;
  s.coloursUsed = 16;
  s.paletteEntries = 16;
  auto bytes = BuildBmp(s);
  // A row of one 8-bit pixel is padded to four bytes, which puts the pixel fourth from the end of
  // the file. Entry 200 would start at byte 800 of a palette that is only 64 bytes long.
  bytes[bytes.size() - 4] = 200;  // the only pixel: index 200
  CountingPlanes out;
  BmpHeader h;
  ASSERT_EQ(LoadBytes(bytes, out, h), status::kOk);
  EXPECT_EQ(out.planes.At(0, 0, 0), 0);
  EXPECT_EQ(out.planes.At(1, 0, 0), 0);
}

// Each refusal must come before the loader asks for planes, so the allocator's call count stays 0.
// kBmpType marks a pixel layout that is not read; the other cases give kOpen.
TEST(BmpFiles, RefusedFilesGiveTheirCodesWithoutAllocating) {
  BmpSpec good;
  auto rle = good;
  rle.bitCount = 8;
  rle.compression = 1;
  rle.paletteEntries = 2;
  auto bits32 = good;
  bits32.bitCount = 32;
  auto twoPlanes = good;
  twoPlanes.planes = 2;
  auto zeroWidth = good;
  zeroWidth.width = 0;
  auto negativeWidth = good;
  negativeWidth.width = -5;
  auto zeroHeight = good;
  zeroHeight.height = 0;
  auto badSize = good;
  // BuildBmp lays the file out to match, with pixels at byte 122, so the header size itself is
  // what gets this file refused.
  badSize.headerSize = 108;
  auto truncated = BuildBmp(good);
  // The file shrinks from 70 to 67 bytes. Each 8-byte row ends in two bytes of padding, so cutting
  // three also removes a byte of the last pixel.
  truncated.resize(truncated.size() - 3);
  auto hugeBytes = BuildBmp(BmpSpec{});
  // The header now claims 30000 rows of 90000 bytes, about 2.7 GB, in a file of 70 bytes. The
  // claim must be checked against the real length before memory is requested.
  Put32(hugeBytes, 18, 30000);
  Put32(hugeBytes, 22, 30000);
  auto short53 = BuildBmp(good);
  // One byte short of the 14-byte file header plus the 40-byte information header.
  short53.resize(53);
  auto noSignature = BuildBmp(good);
  noSignature[0] = 'X';

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int code;
  } cases[] = {
      {"rle8", BuildBmp(rle), status::kBmpType},
      {"32-bit", BuildBmp(bits32), status::kBmpType},
      {"two planes", BuildBmp(twoPlanes), status::kBmpType},
      {"zero width", BuildBmp(zeroWidth), status::kOpen},
      {"negative width", BuildBmp(negativeWidth), status::kOpen},
      {"zero height", BuildBmp(zeroHeight), status::kOpen},
      {"header size 108", BuildBmp(badSize), status::kOpen},
      {"huge claimed size", hugeBytes, status::kOpen},
      {"truncated rows", truncated, status::kOpen},
      {"no signature", noSignature, status::kOpen},
      {"zero length", {}, status::kOpen},
      {"garbage", std::vector<std::uint8_t>(300, 0x5A), status::kOpen},
      {"53 bytes", short53, status::kOpen},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingPlanes out;
    BmpHeader h;
    EXPECT_EQ(LoadBytes(c.bytes, out, h), c.code);
    EXPECT_EQ(out.calls, 0);
  }
  CountingPlanes out;
  BmpHeader h;
  // A missing file gives the same code as a damaged one, so a caller cannot tell the two apart by
  // the status.
  EXPECT_EQ(BmpLoadFile(Scratch("does-not-exist.bmp"), out.Allocator(), h), status::kOpen);
}

// Parsing accepts both headers. The 32-bit one is not flagged here although loading such a file
// returns kBmpType, so the flag alone does not say whether a file can be loaded.
TEST(BmpFiles, UnsupportedFlagOnlyForCompressionOrPlanes) {
  BmpSpec s;
  s.bitCount = 32;
  BmpHeader h;
  const auto bits32 = BuildBmp(s);
  ASSERT_EQ(BmpParseHeader(bits32.data(), bits32.size(), h), status::kOk);
  EXPECT_FALSE(BmpIsUnsupported(h));
  s.bitCount = 8;
  s.compression = 1;
  s.paletteEntries = 1;
  const auto rle = BuildBmp(s);
  ASSERT_EQ(BmpParseHeader(rle.data(), rle.size(), h), status::kOk);
  EXPECT_TRUE(BmpIsUnsupported(h));
}

TEST(BmpFiles, ColourSaveHasPaddedRowsAndThePaddedImageSize) {
  // The largest sample is 2 * 50 + 4 * 10 + 1 = 141 and all are whole numbers, so bytes hold them
  // exactly and the reload can be compared without tolerance.
  const auto img = MakeImage(5, 2, true, [](int p, int x, int y) {
    return static_cast<float>(p * 50 + x * 10 + y);
  });
  const std::string path = Scratch("colour5.bmp");
  ASSERT_EQ(BmpSaveFile(path, img.View(), 1.0f, 1.0f), status::kOk);
  const auto b = ReadBytes(path);
  ASSERT_EQ(b.size(), 54u + 16u * 2u);
  EXPECT_EQ(Le32(b, 2), b.size());
  EXPECT_EQ(Le32(b, 10), 54u);
  EXPECT_EQ(Le32(b, 34), 32u);  // padded size of the pixel rows
  EXPECT_EQ(b[28], 24);
  // File row 0 is image row 1; pixel 4 is blue 104+... and the pad byte is 0.
  EXPECT_EQ(b[54 + 4 * 3], 100 + 40 + 1);     // blue of (4, 1)
  EXPECT_EQ(b[54 + 4 * 3 + 2], 0 + 40 + 1);   // red of (4, 1)
  // Five pixels fill bytes 0 to 14 of each row, so byte 15 is the padding, and the second row
  // starts 16 bytes later.
  EXPECT_EQ(b[54 + 15], 0);
  EXPECT_EQ(b[54 + 16 + 15], 0);
  CountingPlanes back;
  BmpHeader h;
  ASSERT_EQ(BmpLoadFile(path, back.Allocator(), h), status::kOk);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(back.planes.At(p, x, y), img.At(p, x, y));
}

TEST(BmpFiles, MonoSaveWritesGreyRampAndClampsSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Samples are cut, not rounded, so 12.7 gives 12 and 255.9 gives 255. Values outside the range
  // stop at its ends, and NaN becomes 0.
  const float values[8] = {-3.0f, 0.0f, 12.7f, 255.9f, 300.7f, nan, 1e30f, -1e30f};
  const float expected[8] = {0, 0, 12, 255, 255, 0, 255, 0};
  const auto img = MakeImage(4, 2, false, [&](int, int x, int y) { return values[y * 4 + x]; });
  const std::string path = Scratch("mono.bmp");
  ASSERT_EQ(BmpSaveFile(path, img.View(), 2.0f, 1.0f), status::kOk);
  const auto b = ReadBytes(path);
  // The headers take 54 bytes and the grey palette 256 * 4 = 1024, so pixels start at 1078. Two
  // rows of four bytes need no padding and bring the total to 1086.
  ASSERT_EQ(b.size(), 1086u);
  EXPECT_EQ(Le32(b, 10), 1078u);
  EXPECT_EQ(Le32(b, 46), 256u);
  EXPECT_EQ(Le32(b, 38), 500000u);
  EXPECT_EQ(Le32(b, 42), 3333333175u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(b[54 + i * 4], i);
    EXPECT_EQ(b[54 + i * 4 + 2], i);
    EXPECT_EQ(b[54 + i * 4 + 3], 0);
  }
  CountingPlanes back;
  BmpHeader h;
  ASSERT_EQ(BmpLoadFile(path, back.Allocator(), h), status::kOk);
  // The grey file has a palette, so it comes back as three colour planes and not as one mono
  // plane.
  EXPECT_TRUE(back.planes.colour);
  EXPECT_FLOAT_EQ(h.pixelWidth, 2.0f);
  EXPECT_FLOAT_EQ(h.pixelHeight, 1.0f);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back.planes.At(1, i % 4, i / 4), expected[i]) << i;
}

TEST(BmpFiles, PixelsPerMetreForPixelSizes) {
  struct Case {
    float size;
    std::uint32_t ppm;
  } cases[] = {{1.0f, 3333333175u}, {0.5f, 3333333175u}, {2.0f, 500000u}, {7.4f, 135135u}};
  for (const auto& c : cases) EXPECT_EQ(BmpPixelsPerMetre(c.size), c.ppm) << c.size;
}

TEST(BmpFiles, PillowFileLoads) {
  CountingPlanes out;
  BmpHeader h;
  ASSERT_EQ(BmpLoadFile(Fixture("bgr24_pillow.bmp"), out.Allocator(), h), status::kOk);
  EXPECT_EQ(out.planes.width, 5);
  // The three samples differ, so swapped channels would show, and row 2 would differ if the rows
  // were flipped the wrong way.
  EXPECT_EQ(out.planes.At(0, 4, 2), 200);
  EXPECT_EQ(out.planes.At(1, 4, 2), 100);
  EXPECT_EQ(out.planes.At(2, 4, 2), 50);
}

// A data offset of 0 (written by some tools) used to be taken literally, so
// the headers were read as pixels. The pixels follow the palette, or the
// information header when there is none.
TEST(BmpFiles, DataOffsetZeroReadsFromTheComputedOffset) {
  for (const char* name : {"bgr24_pillow.bmp", "palette8_pillow.bmp"}) {
    SCOPED_TRACE(name);
    auto bytes = ReadBytes(Fixture(name));
    CountingPlanes expected;
    BmpHeader h;
    ASSERT_EQ(BmpLoadFile(Fixture(name), expected.Allocator(), h), status::kOk);
    const std::uint32_t stored = h.dataOffset;
    // Only the four offset bytes are cleared, so the pixels still lie where the fixture put them
    // and the reload must match the untouched file.
    Put32(bytes, 10, 0);
    const std::string path = Scratch("offset0.bmp");
    WriteBytes(path, bytes);
    BmpHeader zero;
    ASSERT_EQ(BmpReadHeader(path, zero), status::kOk);
    // The header reader already replaces the 0, so callers of BmpReadHeader see the usable offset
    // too.
    EXPECT_EQ(zero.dataOffset, stored);
    CountingPlanes out;
    ASSERT_EQ(BmpLoadFile(path, out.Allocator(), zero), status::kOk);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(out.planes.data[p], expected.planes.data[p]) << p;
  }
  // The palette file's own colours, as Pillow drew them.
  CountingPlanes pal;
  BmpHeader h;
  ASSERT_EQ(BmpLoadFile(Fixture("palette8_pillow.bmp"), pal.Allocator(), h), status::kOk);
  EXPECT_EQ(h.dataOffset, 54u + 4u * 4u);
  EXPECT_EQ(pal.planes.At(0, 1, 0), 250);
  EXPECT_EQ(pal.planes.At(1, 2, 0), 200);
  EXPECT_EQ(pal.planes.At(2, 1, 0), 3);
}

TEST(BmpFiles, FailedSaveLeavesTheOldFileAndNoTemporary) {
  const std::string path = Scratch("keep.bmp");
  WriteBytes(path, {1, 2, 3, 4});
  const auto img = MakeImage(200, 200, true, [](int, int, int) { return 7.0f; });
  // The image needs 54 + 200 * 600 = 120054 bytes, so the 4096-byte limit stops the save while it
  // is writing.
  const int rc = SaveWithFileSizeLimit(4096, [&] { return BmpSaveFile(path, img.View(), 1, 1); });
  EXPECT_EQ(rc, status::kWrite);
  EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(LeftOvers(path).empty());
  // With no folder to create the file in, the failure comes earlier and has a different code from
  // a write that breaks off.
  EXPECT_EQ(BmpSaveFile(Scratch("no-such-folder/x.bmp"), img.View(), 1, 1), status::kOpen);
}

TEST(SampleConversion, FastRowsMatchTheScalarRule) {
  // Rows long enough for the vector path, with every awkward value.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float special[] = {nan, inf, -inf, -0.0f, 0.4f, 0.99f, 1.0f, 254.99f, 255.0f, 255.5f,
                           -1.0f, -32768.5f, -32767.9f, 32767.9f, 40000.7f, 65535.9f, 65536.0f,
                           -40000.0f, 1e20f, -1e20f, 12.5f, 300.7f, 7.0f};
  std::vector<float> in;
  // Three copies of the 23 values make 69 samples. As 23 is odd, each value meets different
  // positions within a vector, and an odd total leaves a remainder for the end of the loop.
  for (int k = 0; k < 3; ++k) in.insert(in.end(), std::begin(special), std::end(special));
  // The stride counts output elements: 1 writes packed samples, 3 writes every third one, as for
  // one channel of interleaved colour.
  for (std::size_t stride : {std::size_t{1}, std::size_t{3}}) {
    std::vector<std::uint8_t> u8(in.size() * stride);
    std::vector<std::uint16_t> u16(in.size() * stride);
    std::vector<std::int16_t> s16(in.size() * stride);
    ConvertClamped(in.data(), in.size(), 0, 255, u8.data(), stride);
    ConvertClamped(in.data(), in.size(), 0, 65535, u16.data(), stride);
    ConvertClamped(in.data(), in.size(), -32768, 32767, s16.data(), stride);
    for (std::size_t i = 0; i < in.size(); ++i) {
      SCOPED_TRACE(in[i]);
      // This proves only that the two conversions agree. For instance, -32767.9 becomes -32767 as
      // a signed sample, and 0 in both unsigned types.
      EXPECT_EQ(u8[i * stride], ClampTruncate<std::uint8_t>(in[i], 0, 255));
      EXPECT_EQ(u16[i * stride], ClampTruncate<std::uint16_t>(in[i], 0, 65535));
      EXPECT_EQ(s16[i * stride], ClampTruncate<std::int16_t>(in[i], -32768, 32767));
    }
  }
}
