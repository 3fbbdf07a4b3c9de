// TIFF reading and writing through libtiff: sample formats and kinds, colour
// maps, clamping, the metadata block and its tag, refused files and safe
// replacement of the old file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "FilesTestSupport.h"
#include "engine/Tiff.h"

using namespace zylar::files;
using namespace files_test;

namespace {

// Describes a file for WriteRawTiff. The defaults give a 3 x 2 grey image of 8-bit samples in one
// strip; a test sets just the fields that its case is about, often on a copy of an earlier case.
struct RawTiff {
  int width = 3;
  int height = 2;
  int bits = 8;
  int spp = 1;
  int photometric = PHOTOMETRIC_MINISBLACK;
  int sampleFormat = 0;  // 0: tag absent
  int compression = COMPRESSION_NONE;
  int planar = PLANARCONFIG_CONTIG;
  std::vector<std::uint16_t> maps;  // 3 x 2^bits entries for palette files
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> pixels;  // all rows
  int tile = 0;                      // tiles of tile x tile pixels instead of one strip
};

// Writes a TIFF with plain libtiff, to make files our writer never makes.
void WriteRawTiff(const std::string& path, const RawTiff& t) {
  // libtiff refuses to set a tag it does not know, and a handle learns of added tags when it is
  // opened, so registration comes before TIFFOpen.
  IPR_TiffRegisterTags();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, t.planar);
  if (t.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, t.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, t.tile);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.height);
  }
  if (t.sampleFormat) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, t.sampleFormat);
  if (!t.maps.empty()) {
    // The map lists red, then green, then blue. With 8-bit indexes there are 768 entries, so n is
    // 256 and green and blue start at 256 and 512.
    const std::size_t n = t.maps.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, t.maps.data(), t.maps.data() + n, t.maps.data() + 2 * n);
  }
  if (!t.block.empty()) {
    // The count goes through a 16-bit type, so a block must not exceed 65535 bytes.
    TIFFSetField(tif, kTiffMetadataTag, static_cast<std::uint16_t>(t.block.size()), t.block.data());
  }
  std::vector<std::uint8_t> px = t.pixels;
  if (t.tile) {
    // Tiles are copied by whole bytes, so a tiled case needs pixels of whole bytes: three 16-bit
    // samples make 6.
    const std::size_t pixelBytes = static_cast<std::size_t>(t.spp * t.bits / 8);
    const std::size_t row = pixelBytes * static_cast<std::size_t>(t.width);
    px.resize(row * static_cast<std::size_t>(t.height), 0);
    // Each tile from the image rows; its parts beyond the image stay zero.
    const std::size_t tileRow = pixelBytes * static_cast<std::size_t>(t.tile);
    std::vector<std::uint8_t> tile(tileRow * static_cast<std::size_t>(t.tile));
    // With 21 x 19 pixels and tiles of 16, tx and ty take 0 and 16. The right-hand tiles hold 21 -
    // 16 = 5 columns of image and the lower ones 19 - 16 = 3 rows.
    for (int ty = 0; ty < t.height; ty += t.tile) {
      for (int tx = 0; tx < t.width; tx += t.tile) {
        // The buffer is used again for the next tile, whose overhang would otherwise keep pixels
        // of the one before.
        std::fill(tile.begin(), tile.end(), 0);
        const std::size_t n = pixelBytes * static_cast<std::size_t>(std::min(t.tile, t.width - tx));
        for (int r = 0; r < t.tile && ty + r < t.height; ++r) {
          // Rows lie tileRow bytes apart in the tile but row bytes apart in the image, so they
          // cannot be copied in one block.
          std::memcpy(tile.data() + static_cast<std::size_t>(r) * tileRow,
                      px.data() + static_cast<std::size_t>(ty + r) * row + pixelBytes * static_cast<std::size_t>(tx), n);
        }
        ASSERT_GT(TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx),
                                static_cast<std::uint32_t>(ty), 0, 0), 0);
      }
    }
  } else {
    // libtiff gives the row size because depths that are not whole bytes are packed: three 12-bit
    // samples take 36 bits, so 5 bytes. Cases that set no pixels get zeros here.
    const tmsize_t need = TIFFScanlineSize(tif) * t.height;
    px.resize(static_cast<std::size_t>(need), 0);
    TIFFWriteEncodedStrip(tif, 0, px.data(), need);
  }
  TIFFClose(tif);
}

template <typename T>
std::vector<std::uint8_t> Bytes(std::initializer_list<T> values) {
  // The bytes are in the machine's own order, which is also libtiff's default for a new file, so
  // no swapping is needed.
  std::vector<std::uint8_t> b(values.size() * sizeof(T));
  std::memcpy(b.data(), std::data(values), b.size());
  return b;
}

// Passing the allocator asks for the pixels; the test of the tags passes null instead and gets
// facts and tags alone. The pointer refers to a local and ends with this call.
int Load(const std::string& path, CountingPlanes& out, TiffFacts& facts, TiffTags& tags) {
  auto alloc = out.Allocator();
  return TiffLoadFile(path, &alloc, facts, tags);
}

}  // namespace

// The bytes are compared before decoding, since an encoder and a decoder that share a mistake
// would still agree with each other.
TEST(TiffMetadataBlock, EncodesTheDocumentedEntriesAndDecodesThemBack) {
  std::vector<MetadataEntry> entries(2);
  entries[0].index = 18;
  entries[0].type = 5;
  entries[0].text = "a\nb";
  entries[1].index = 0;
  entries[1].type = 2;
  entries[1].name = "Gain";
  entries[1].integer = 2;
  const auto block = EncodeMetadataBlock(entries);
  // An entry is a 2-byte index and type, low byte first, then the value. Entry 18 has its text and
  // a zero, 4 bytes. Entry 0 also carries its name: "Gain" and a zero make 5 bytes, padded to 6,
  // and the integer takes 4. The total is 2 + 8 + 14 = 24.
  const std::vector<std::uint8_t> expected = {0, 0,                          // first word
                                              18, 0, 5, 0, 'a', '\n', 'b', 0,  // HISTORY, padded
                                              0, 0, 2, 0, 'G', 'a', 'i', 'n', 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(block, expected);
  const auto back = DecodeMetadataBlock(block.data(), block.size());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].text, "a\nb");
  EXPECT_EQ(back[1].name, "Gain");
  EXPECT_EQ(back[1].integer, 2);
}

TEST(TiffMetadataBlock, ReaderChecksEveryLengthAndStopsAtBadEntries) {
  std::vector<MetadataEntry> one(1);
  one[0].index = 39;
  one[0].type = 3;
  one[0].real = 0.1;
  const auto good = EncodeMetadataBlock(one);
  ASSERT_EQ(good.size(), 2u + 4u + 8u);
  auto firstWordOne = good;
  firstWordOne[0] = 1;
  auto typeNine = good;
  // The entry before the unknown type is kept; reading ends there, since nothing tells how long
  // the value of an unknown type is.
  typeNine.insert(typeNine.end(), {13, 0, 9, 0, 'x', 0});
  auto cutReal = good;
  cutReal.resize(cutReal.size() - 1);
  const std::vector<std::uint8_t> unterminatedName = {0, 0, 0, 0, 2, 0, 'A', 'B', 'C'};
  // The name and its padding are complete, but just 2 of the integer's 4 bytes follow.
  const std::vector<std::uint8_t> nameWithoutValue = {0, 0, 0, 0, 2, 0, 'A', 'B', 0, 0, 1, 0};
  const std::vector<std::uint8_t> unterminatedText = {0, 0, 13, 0, 1, 0, 'M', '4', '2'};
  const std::vector<std::uint8_t> halfHeader = {0, 0, 13, 0, 1};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t entries;
  } cases[] = {{"good", good, 1},
               {"first word 1", firstWordOne, 0},
               {"type 9 ends reading", typeNine, 1},
               {"cut real", cutReal, 0},
               {"unterminated name", unterminatedName, 0},
               {"name without value", nameWithoutValue, 0},
               {"unterminated text", unterminatedText, 0},
               {"half an entry header", halfHeader, 0},
               {"one byte", {0}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeMetadataBlock(c.bytes.data(), c.bytes.size()).size(), c.entries);
  }
  EXPECT_EQ(DecodeMetadataBlock(good.data(), good.size())[0].real, 0.1);
}

TEST(TiffMetadataBlock, OversizedBlockDropsWholeEntries) {
  std::vector<MetadataEntry> entries(3);
  for (auto& e : entries) {
    e.index = 17;
    e.type = 5;
    // One such text needs 4 + 40000 + 1 bytes and a byte of padding, 40006 in all. Two of them
    // exceed 65535, the most a 16-bit count can express.
    e.text = std::string(40000, 'c');
  }
  entries[2].index = 46;
  entries[2].type = 2;
  entries[2].integer = 4;
  const auto block = EncodeMetadataBlock(entries);
  EXPECT_LE(block.size(), kTiffMetadataMaxBytes);
  const auto back = DecodeMetadataBlock(block.data(), block.size());
  // The second text is dropped whole and the small integer entry after it still gets in, so the
  // encoder has to go on after an entry that does not fit.
  ASSERT_EQ(back.size(), 3u - 1u);
  EXPECT_EQ(back[0].text.size(), 40000u);
  EXPECT_EQ(back[1].index, 46);
  EXPECT_TRUE(EncodeMetadataBlock({}).empty());
}

TEST(TiffFiles, SaveAndLoadForEachFormatMaximum) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Fractions are cut towards zero, so -10.5 becomes -10 in the signed file and 12.9 becomes 12;
  // NaN becomes 0.
  const float in[6] = {-40000.0f, -10.5f, 300.7f, 70000.0f, nan, 12.9f};
  struct Case {
    // The maximum picks the file's sample type as well as the clamp: 255 gives 8 bits, 65535
    // unsigned 16 and 32767 signed 16, whose lower end is -32768.
    double maximum;
    int bits;
    bool isSigned;
    float out[6];
  } cases[] = {{255, 8, false, {0, 0, 255, 255, 0, 12}},
               {65535, 16, false, {0, 0, 300, 65535, 0, 12}},
               {32767, 16, true, {-32768, -10, 300, 32767, 0, 12}}};
  for (const auto& c : cases) {
    for (bool colour : {false, true}) {
      SCOPED_TRACE(c.maximum + colour);
      const auto img = MakeImage(3, 2, colour, [&](int p, int x, int y) {
        return p == 2 ? 7.0f : in[y * 3 + x];
      });
      const std::string path = Scratch("save.tif");
      TiffTags tags;
      ASSERT_EQ(TiffSaveFile(path, img.View(), c.maximum, 7.4f, 1.0f, tags), status::kOk);
      CountingPlanes back;
      TiffFacts facts;
      ASSERT_EQ(Load(path, back, facts, tags), status::kOk);
      EXPECT_EQ(facts.bitsPerSample, c.bits);
      EXPECT_EQ(facts.signedSamples, c.isSigned);
      EXPECT_EQ(facts.colourKind, colour ? 1 : 0);
      EXPECT_NEAR(facts.pixelWidth, 7.4f, 1e-4);
      // A pixel size of 1 does not come back as 1 but as 25400 / 300 = 84.67, which is what 300
      // pixels per inch make in micrometres. 7.4 is kept, within the rounding of the stored
      // resolution.
      EXPECT_NEAR(facts.pixelHeight, 25400.0f / 300.0f, 1e-3);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(back.planes.At(0, i % 3, i / 3), c.out[i]) << i;
      if (colour) {
        EXPECT_EQ(back.planes.At(2, 1, 1), 7.0f);
      }
    }
  }
}

TEST(TiffFiles, TagsAndBlockTravelThroughTheFile) {
  const auto img = MakeImage(2, 2, false, [](int, int x, int) { return static_cast<float>(x); });
  TiffTags tags;
  tags.dateTime = "2024/01/02 03:04:05";
  tags.description = "M42";
  tags.make = "Vistrel";
  tags.software = "Zylar";
  tags.documentName = "doc";
  tags.block.resize(1);
  tags.block[0].index = 9;
  tags.block[0].type = 1;
  tags.block[0].text = "2023-12-31T22:00:00";
  const std::string path = Scratch("tags.tif");
  ASSERT_EQ(TiffSaveFile(path, img.View(), 65535, 1, 1, tags), status::kOk);
  TiffTags back;
  TiffFacts facts;
  ASSERT_EQ(TiffLoadFile(path, nullptr, facts, back), status::kOk);
  EXPECT_EQ(back.dateTime, tags.dateTime);
  EXPECT_EQ(back.description, "M42");
  EXPECT_EQ(back.make, "Vistrel");
  EXPECT_EQ(back.software, "Zylar");
  EXPECT_EQ(back.documentName, "doc");
  ASSERT_EQ(back.block.size(), 1u);
  EXPECT_EQ(back.block[0].text, "2023-12-31T22:00:00");

  // The block's own bytes sit in the file under tag 50783 (type UNDEFINED).
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  const TIFFField* field = TIFFFieldWithTag(tif, kTiffMetadataTag);
  ASSERT_NE(field, nullptr);
  EXPECT_STREQ(TIFFFieldName(field), "QXImageMetadata");
  char* text = nullptr;
  std::size_t size = 0;
  // open_memstream settles text and size when the stream is closed, so they are read after fclose,
  // and the buffer is the caller's to free.
  FILE* mem = open_memstream(&text, &size);
  TIFFPrintDirectory(tif, mem, 0);
  std::fclose(mem);
  // 2 bytes of first word, 4 of index and type, and 19 characters with their zero make 26.
  EXPECT_NE(std::string(text, size).find("  Halvane Image Metadata: (26 bytes)\n"), std::string::npos);
  std::free(text);
  TIFFClose(tif);
}

// DateTime used to be written "YYYY/MM/DD hh:mm:ss", which strict readers
// refuse; TIFF 6.0 defines "YYYY:MM:DD HH:MM:SS". Both forms are read.
TEST(TiffFiles, DateTimeIsWrittenTheStandardWayAndBothWaysAreRead) {
  const char* zone = std::getenv("TZ");
  // The zone is copied because setenv may change the storage getenv pointed to. Afterwards zone
  // serves as a flag: an unset TZ and an empty one are different, so each is put back its own way.
  const std::string oldZone = zone ? zone : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(TiffDateTimeText(0), "1970:01:01 00:00:00");
  // 2024-01-02 starts at second 1704153600, and the 11045 left are 3 hours, 4 minutes and 5
  // seconds.
  EXPECT_EQ(TiffDateTimeText(1704164645), "2024:01:02 03:04:05");
  if (zone) {
    ::setenv("TZ", oldZone.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // Text turns into the ISO form when it is a full date and time with one kind of separator,
  // colons or slashes. Mixed separators, month 13, missing seconds and zero dates come back
  // unchanged, while one trailing space is tolerated.
  struct Case {
    const char* text;
    const char* dateObs;
  } cases[] = {{"2024:01:02 03:04:05", "2024-01-02T03:04:05"},
               {"2024/01/02 03:04:05", "2024-01-02T03:04:05"},
               {"2024:01:02 03:04:05 ", "2024-01-02T03:04:05"},
               {"0000:00:00 00:00:00", "0000:00:00 00:00:00"},
               {"2024-01-02T03:04:05", "2024-01-02T03:04:05"},
               {"2024:01/02 03:04:05", "2024:01/02 03:04:05"},
               {"2024:13:02 03:04:05", "2024:13:02 03:04:05"},
               {"2024:01:02 03:04", "2024:01:02 03:04"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(DateObsFromTiffDateTime(c.text), c.dateObs) << c.text;
}

// Map entries have 16 bits, but 8-bit colours can sit in them as v << 8 or doubled as v * 257: 250
// is then 64000 or 0xFAFA. Both must load as 250. 1000 and 3 fit neither pattern, so that map
// keeps its 16-bit values.
TEST(TiffFiles, ColourMapsOfEightAndSixteenBits) {
  struct Case {
    const char* name;
    std::uint16_t entry1[3];
    float colour1[3];
  } cases[] = {{"8-bit values shifted", {250 << 8, 128 << 8, 3 << 8}, {250, 128, 3}},
               {"8-bit values doubled", {0xFAFA, 0x8080, 0x0303}, {250, 128, 3}},
               {"full 16-bit", {65535, 1000, 3}, {65535, 1000, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawTiff t;
    t.photometric = PHOTOMETRIC_PALETTE;
    t.maps.assign(3 * 256, 0);
    // Colour k of index 1 sits at k * 256 + 1, so at 1, 257 and 513; the other entries stay 0.
    for (int k = 0; k < 3; ++k) t.maps[static_cast<std::size_t>(k * 256 + 1)] = c.entry1[k];
    t.pixels = {0, 1, 1, 0, 0, 1};
    const std::string path = Scratch("palette.tif");
    WriteRawTiff(path, t);
    CountingPlanes out;
    TiffFacts facts;
    TiffTags tags;
    ASSERT_EQ(Load(path, out, facts, tags), status::kOk);
    EXPECT_EQ(facts.colourKind, 3);
    EXPECT_TRUE(out.planes.colour);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out.planes.At(k, 1, 0), c.colour1[k]) << k;
    EXPECT_EQ(out.planes.At(0, 0, 0), 0);
  }
}

TEST(TiffFiles, SampleKindsLoadOrGiveTheirCodes) {
  RawTiff s16;
  s16.bits = 16;
  s16.sampleFormat = SAMPLEFORMAT_INT;
  s16.pixels = Bytes<std::int16_t>({-100, 0, 32767, -32768, 5, 6});
  RawTiff f32;
  f32.bits = 32;
  f32.sampleFormat = SAMPLEFORMAT_IEEEFP;
  f32.pixels = Bytes<float>({-1.5f, 0.25f, 1e6f, 3, 4, 5});
  RawTiff rgb16;
  rgb16.bits = 16;
  rgb16.spp = 3;
  rgb16.photometric = PHOTOMETRIC_RGB;
  rgb16.width = 1;
  rgb16.height = 1;
  rgb16.pixels = Bytes<std::uint16_t>({40000, 2, 3});
  RawTiff lzw = s16;
  lzw.compression = COMPRESSION_LZW;
  // The bytes are those of the float case and just the tag differs, so the refusal rests on the
  // tag alone.
  RawTiff int32 = f32;
  int32.sampleFormat = SAMPLEFORMAT_UINT;
  RawTiff float16 = s16;
  float16.sampleFormat = SAMPLEFORMAT_IEEEFP;
  RawTiff twelve;
  twelve.bits = 12;
  RawTiff format4 = s16;
  format4.sampleFormat = SAMPLEFORMAT_VOID;
  RawTiff separation;
  separation.photometric = PHOTOMETRIC_SEPARATED;
  separation.spp = 4;
  RawTiff paletteFloat = f32;
  paletteFloat.photometric = PHOTOMETRIC_PALETTE;
  paletteFloat.maps.assign(3 * 65536, 0);  // never read
  RawTiff planarRgb = rgb16;
  planarRgb.planar = PLANARCONFIG_SEPARATE;

  // Refusals come with two codes: kUnreadable for 32-bit integers and 16-bit floats, kFileType for
  // 12 bits, sample format 4, photometric 5 and separate planes. first and third are plane 0 at
  // (0, 0) and (2, 0), and are not looked at when the load is refused.
  struct Case {
    const char* name;
    RawTiff tiff;
    int code;
    float first;
    float third;
  } cases[] = {
      {"signed 16", s16, status::kOk, -100, 32767},
      {"float 32", f32, status::kOk, -1.5f, 1e6f},
      {"rgb 16", rgb16, status::kOk, 40000, 0},
      {"lzw signed 16", lzw, status::kOk, -100, 32767},
      {"32-bit integer", int32, status::kUnreadable, 0, 0},
      {"16-bit float", float16, status::kUnreadable, 0, 0},
      {"12-bit", twelve, status::kFileType, 0, 0},
      {"sample format 4", format4, status::kFileType, 0, 0},
      {"photometric 5", separation, status::kFileType, 0, 0},
      {"separate planes", planarRgb, status::kFileType, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Scratch("kinds.tif");
    WriteRawTiff(path, c.tiff);
    CountingPlanes out;
    TiffFacts facts;
    TiffTags tags;
    EXPECT_EQ(Load(path, out, facts, tags), c.code);
    if (c.code == status::kOk) {
      EXPECT_EQ(out.planes.At(0, 0, 0), c.first);
      if (!out.planes.colour) {
        EXPECT_EQ(out.planes.At(0, 2, 0), c.third);
      }
    } else {
      EXPECT_EQ(out.calls, 0);
    }
  }
  TiffFacts facts;
  WriteRawTiff(Scratch("lzw.tif"), lzw);
  ASSERT_EQ(TiffReadFacts(Scratch("lzw.tif"), facts), status::kOk);
  EXPECT_TRUE(facts.lzw);
}

// Tiled files used to be refused with -686: rows were read one at a time,
// which libtiff does not do for tiles. Every kind of sample, in an image whose
// edge tiles reach beyond it, loads as the same pixels stored in a strip.
TEST(TiffFiles, TiledFilesLoadLikeStripFiles) {
  // Neither side is a multiple of 16, so the 2 x 2 tiles reach beyond the image on the right and
  // below.
  constexpr int kWidth = 21, kHeight = 19;
  // Samples (x * 37 + y * 101 + c * 53) mod m + low, stored as T.
  auto samples = [](auto type, int spp, int m, int low) {
    using T = decltype(type);
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int c = 0; c < spp; ++c) {
          // c * 53 keeps the channels of a pixel apart, and low shifts the range so that the
          // signed case has negative values. Channels lie side by side within a pixel, as the
          // contiguous layout needs.
          const T v = static_cast<T>((x * 37 + y * 101 + c * 53) % m + low);
          const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
          bytes.insert(bytes.end(), p, p + sizeof v);
        }
      }
    }
    return bytes;
  };
  RawTiff grey8;
  grey8.width = kWidth;
  grey8.height = kHeight;
  grey8.pixels = samples(std::uint8_t{}, 1, 256, 0);
  RawTiff signed16 = grey8;
  signed16.bits = 16;
  signed16.sampleFormat = SAMPLEFORMAT_INT;
  signed16.pixels = samples(std::int16_t{}, 1, 30000, -15000);
  RawTiff rgb16 = grey8;
  rgb16.bits = 16;
  rgb16.spp = 3;
  rgb16.photometric = PHOTOMETRIC_RGB;
  rgb16.pixels = samples(std::uint16_t{}, 3, 65536, 0);
  RawTiff float32 = grey8;
  float32.bits = 32;
  float32.sampleFormat = SAMPLEFORMAT_IEEEFP;
  float32.pixels = samples(float{}, 1, 1000, -20);
  RawTiff palette = grey8;
  palette.photometric = PHOTOMETRIC_PALETTE;
  palette.maps.resize(3 * 256);
  // 89 is odd, so the 256 indexes of a channel get 256 different values and a wrong index shows.
  // The shift leaves the low bytes zero, as in a map of 8-bit colours.
  for (std::size_t i = 0; i < palette.maps.size(); ++i) palette.maps[i] = static_cast<std::uint16_t>((i * 89 % 256) << 8);
  RawTiff lzw = rgb16;
  lzw.compression = COMPRESSION_LZW;
  RawTiff white = grey8;
  white.photometric = PHOTOMETRIC_MINISWHITE;
  struct Case {
    const char* name;
    RawTiff tiff;
  } cases[] = {{"grey 8", grey8},     {"signed 16", signed16}, {"rgb 16", rgb16}, {"float 32", float32},
               {"palette", palette}, {"lzw rgb 16", lzw},     {"min-is-white", white}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRawTiff(Scratch("strip.tif"), c.tiff);
    RawTiff tiled = c.tiff;
    tiled.tile = 16;
    WriteRawTiff(Scratch("tiled.tif"), tiled);
    CountingPlanes strip, tiles;
    TiffFacts facts;
    TiffTags tags;
    ASSERT_EQ(Load(Scratch("strip.tif"), strip, facts, tags), status::kOk);
    ASSERT_EQ(Load(Scratch("tiled.tif"), tiles, facts, tags), status::kOk);
    ASSERT_EQ(tiles.planes.width, kWidth);
    ASSERT_EQ(tiles.planes.height, kHeight);
    for (int p = 0; p < (tiles.planes.colour ? 3 : 1); ++p) {
      EXPECT_EQ(tiles.planes.data[p], strip.planes.data[p]) << "plane " << p;
    }
  }
  // The last pixel sits in the corner tile, beyond the first tile in x and y.
  CountingPlanes signedBack;
  TiffFacts facts;
  TiffTags tags;
  RawTiff tiled = signed16;
  tiled.tile = 16;
  WriteRawTiff(Scratch("tiled.tif"), tiled);
  ASSERT_EQ(Load(Scratch("tiled.tif"), signedBack, facts, tags), status::kOk);
  // 20 * 37 + 18 * 101 = 2558, less 15000 is -12442. A value from the formula also catches strip
  // and tiles being wrong in the same way.
  EXPECT_EQ(signedBack.planes.At(0, 20, 18), static_cast<float>((20 * 37 + 18 * 101) % 30000 - 15000));

  // A tile that cannot be decoded gives -686.
  RawTiff damaged = lzw;
  damaged.tile = 16;
  WriteRawTiff(Scratch("damaged.tif"), damaged);
  auto bytes = ReadBytes(Scratch("damaged.tif"));
  // The 8-byte header stays, so the file still opens and finds its directory, which libtiff writes
  // after the tiles; the damage falls on the compressed data.
  for (std::size_t i = 8; i < 200; ++i) bytes[i] = 0xFF;
  WriteBytes(Scratch("damaged.tif"), bytes);
  CountingPlanes none;
  EXPECT_EQ(Load(Scratch("damaged.tif"), none, facts, tags), status::kUnreadable);
}

// Unsigned samples are subtracted from the greatest value of their depth: 255 - 10 = 245 and 65535
// - 1000 = 64535. Signed and float samples have to come back as stored.
TEST(TiffFiles, MinIsWhiteGreyIsTurnedRoundWhenItHasAWhite) {
  RawTiff u8;
  u8.photometric = PHOTOMETRIC_MINISWHITE;
  u8.pixels = {0, 10, 255, 30, 40, 5};
  RawTiff u16 = u8;
  u16.bits = 16;
  u16.pixels = Bytes<std::uint16_t>({0, 1000, 65535, 30000, 40000, 5});
  RawTiff s16 = u16;
  s16.sampleFormat = SAMPLEFORMAT_INT;
  s16.pixels = Bytes<std::int16_t>({-100, 0, 32767, -32768, 5, 6});
  RawTiff f32 = u8;
  f32.bits = 32;
  f32.sampleFormat = SAMPLEFORMAT_IEEEFP;
  f32.pixels = Bytes<float>({-1.5f, 0.25f, 1e6f, 3, 4, 5});
  // The pixels are those of the 8-bit case, so a difference in the result comes from the
  // photometric tag alone.
  RawTiff black = u8;
  black.photometric = PHOTOMETRIC_MINISBLACK;
  struct Case {
    const char* name;
    RawTiff tiff;
    float values[6];
  } cases[] = {
      {"8-bit", u8, {255, 245, 0, 225, 215, 250}},
      {"16-bit", u16, {65535, 64535, 0, 35535, 25535, 65530}},
      {"signed 16-bit kept", s16, {-100, 0, 32767, -32768, 5, 6}},
      {"float kept", f32, {-1.5f, 0.25f, 1e6f, 3, 4, 5}},
      {"min-is-black kept", black, {0, 10, 255, 30, 40, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Scratch("white.tif");
    WriteRawTiff(path, c.tiff);
    CountingPlanes out;
    TiffFacts facts;
    TiffTags tags;
    ASSERT_EQ(Load(path, out, facts, tags), status::kOk);
    EXPECT_EQ(facts.colourKind, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out.planes.At(0, i % 3, i / 3), c.values[i]) << i;
  }
}

TEST(TiffFiles, BadFilesGiveTheirCodesWithoutAllocating) {
  const auto img = MakeImage(64, 64, false, [](int, int x, int y) { return static_cast<float>(x + y); });
  const std::string goodPath = Scratch("good.tif");
  ASSERT_EQ(TiffSaveFile(goodPath, img.View(), 65535, 1, 1, TiffTags{}), status::kOk);
  const auto good = ReadBytes(goodPath);
  auto truncated = good;
  // The directory lies behind the 64 x 64 x 2 = 8192 bytes of samples, so the cut removes it and
  // the header points past the end.
  truncated.resize(good.size() / 2);
  // A directory claiming a huge image over a few bytes of strips.
  RawTiff huge;
  huge.width = 100000;
  huge.height = 100000;
  huge.pixels = {};
  const std::string hugePath = Scratch("huge.tif");
  {
    IPR_TiffRegisterTags();
    TIFF* tif = TIFFOpen(hugePath.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 100000);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 100000);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 100000);
    std::uint8_t row[16] = {};
    // TIFFWriteRawStrip stores the bytes as given and does not compare them with the strip's size,
    // so the directory claims 10000000000 pixels over 16 bytes.
    TIFFWriteRawStrip(tif, 0, row, sizeof row);
    TIFFClose(tif);
  }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int code;
    bool mayAllocate;
  } cases[] = {
      {"zero length", {}, status::kOpen, false},
      {"garbage", std::vector<std::uint8_t>(400, 0x49), status::kOpen, false},
      {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8), status::kOpen, false},
      {"truncated (directory lost)", truncated, status::kOpen, false},
      {"huge claimed size", ReadBytes(hugePath), status::kUnreadable, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Scratch("bad.tif");
    WriteBytes(path, c.bytes);
    CountingPlanes out;
    TiffFacts facts;
    TiffTags tags;
    EXPECT_EQ(Load(path, out, facts, tags), c.code);
    if (!c.mayAllocate) {
      EXPECT_EQ(out.calls, 0);
    }
  }
}

TEST(TiffFiles, FailedSaveLeavesTheOldFile) {
  const std::string path = Scratch("keep.tif");
  WriteBytes(path, {4, 4, 4});
  // Flat colour would compress to almost nothing, so this case depends on samples being stored
  // uncompressed: 300 x 300 x 3 x 2 = 540000 bytes.
  const auto img = MakeImage(300, 300, true, [](int, int, int) { return 9.0f; });
  // Rows fail part way.
  EXPECT_EQ(SaveWithFileSizeLimit(8192, [&] {
              return TiffSaveFile(path, img.View(), 65535, 1, 1, TiffTags{});
            }),
            status::kWrite);
  // Every row fits but the directory does not.
  const auto small = MakeImage(16, 16, false, [](int, int, int) { return 1.0f; });
  // 256 bytes of samples and 8 of header leave 40. A directory entry takes 12 bytes after a 2-byte
  // count, so three fit, fewer than an image needs.
  EXPECT_EQ(SaveWithFileSizeLimit(16 * 16 + 8 + 40, [&] {
              return TiffSaveFile(path, small.View(), 255, 1, 1, TiffTags{});
            }),
            status::kWrite);
  EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{4, 4, 4}));
  EXPECT_TRUE(LeftOvers(path).empty());
  EXPECT_EQ(TiffSaveFile(Scratch("no-such-folder/a.tif"), img.View(), 255, 1, 1, TiffTags{}),
            status::kCreate);
}
