// FITS files through the engine: header facts, loads into images (axes,
// negative 16-bit data, damaged files), saves with every BITPIX and the
// keywords that travel with them.

#include "engine/FitsFile.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/FitsHeader.h"
#include "engine/ImageFiles.h"
#include "engine/ImageStore.h"
#include "engine/Threads.h"
#include "engine/Tiff.h"
#include "fits/Fits.h"

namespace {

namespace fs = std::filesystem;

// Each test process writes into a directory named after its process id, so suites running at the
// same time do not overwrite each other's files. Within one process the same name gives the same
// path, and the loops below rely on that to overwrite one file per row.
std::string Scratch(const std::string& name) {
  fs::path dir = fs::path(ZYLAR_TEST_TMP) / ("fitsfile-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

// FITS cards are exactly 80 bytes with no separator between them, so a short text is padded and a
// longer one would be cut at 80 without notice.
std::string Card(std::string text) {
  text.resize(80, ' ');
  return text;
}

// A FITS file from header cards (END added) and big-endian 16-bit samples.
void WriteFits16(const std::string& path, const std::vector<std::string>& cards,
                 const std::vector<int16_t>& samples, size_t keepBytes = SIZE_MAX) {
  std::string bytes;
  for (const auto& c : cards) bytes += Card(c);
  bytes += Card("END");
  // Rounds the header up to whole 2880-byte blocks. Five cards and END make 480 bytes, and (480 +
  // 2879) / 2880 * 2880 gives 2880; a size that is already a multiple stays as it is. Header
  // padding must be blanks, while the data block below is padded with zero bytes.
  bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
  for (int16_t s : samples) {
    // The shift works on the two's complement pattern, so a negative sample splits into the right
    // bytes: -100 is 0xFF9C and is written as FF, then 9C.
    auto u = static_cast<uint16_t>(s);
    bytes.push_back(static_cast<char>(u >> 8));
    bytes.push_back(static_cast<char>(u & 0xff));
  }
  bytes.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
  // The cut comes after the padding, so keepBytes counts from the start of a complete file. The
  // default SIZE_MAX never cuts.
  if (keepBytes < bytes.size()) bytes.resize(keepBytes);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives the mandatory cards in the order FITS requires, without END, which WriteFits16 adds. NAXIS
// is always element 2, and ThirdAxisCases overwrites it by that index. No more than three axis
// cards are made, and n2 and n3 are ignored when naxis does not reach them.
std::vector<std::string> Axes16(int naxis, int n1, int n2, int n3 = 0) {
  std::vector<std::string> c = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                "NAXIS   = " + std::to_string(naxis), "NAXIS1  = " + std::to_string(n1)};
  if (naxis >= 2) c.push_back("NAXIS2  = " + std::to_string(n2));
  if (naxis >= 3) c.push_back("NAXIS3  = " + std::to_string(n3));
  return c;
}

// Opens the file with the library only to learn where the data begin, then reads the header bytes
// itself. The result ends with the END card. A file that cannot be opened gives an empty list, so
// a count of its cards is 0.
std::vector<std::string> FileCards(const std::string& path) {
  FITSHEADER* h = p_fits_open(path.c_str(), 50);
  if (h == nullptr) return {};
  std::vector<std::string> cards;
  // The raw cards as stored in the file, not as the library would write them.
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(h->dataOffset), ' ');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Only whole 80-byte cards are taken. The END test compares all eight name characters, so a
  // keyword that merely begins with END does not stop the loop.
  for (size_t k = 0; k + 80 <= text.size(); k += 80) {
    cards.push_back(text.substr(k, 80));
    if (cards.back().compare(0, 8, "END     ") == 0) break;
  }
  fits_close(h);
  return cards;
}

// The cards after the mandatory ones (SIMPLE, BITPIX, NAXIS, NAXISn) and
// before END, trailing blanks removed.
std::vector<std::string> BodyCards(const std::vector<std::string>& cards) {
  std::vector<std::string> body;
  for (const auto& c : cards) {
    const std::string name = c.substr(0, 8);
    // The rfind with position 0 is a prefix test, so NAXIS and every numbered axis card are
    // dropped together, whatever the number of axes.
    if (name == "SIMPLE  " || name == "BITPIX  " || name.rfind("NAXIS", 0) == 0 || name == "END     ") continue;
    // For an all-blank card find_last_not_of returns npos, and npos + 1 wraps to 0, so the card
    // becomes an empty string instead of being lost.
    body.push_back(c.substr(0, c.find_last_not_of(' ') + 1));
  }
  return body;
}

// Counts by prefix, so callers choose how strict the match is: "BZERO" alone would accept any
// value, while "BZERO   =                32768" also fixes the number and its column. A prefix
// such as "HISTORY " carries its blank to rule out longer names.
int CountCards(const std::vector<std::string>& cards, const std::string& start) {
  int n = 0;
  for (const auto& c : cards)
    if (c.compare(0, start.size(), start) == 0) ++n;
  return n;
}

// The stored samples of a file as signed integers of its BITPIX.
std::vector<int64_t> RawSamples(const std::string& path, int* bitpix) {
  FITSHEADER* h = p_fits_open(path.c_str(), 50);
  if (h == nullptr) return {};
  *bitpix = h->fileBitpix;
  // BITPIX is negative for floating-point data, so its absolute value gives the width: -32 means 4
  // bytes per sample.
  const int bytes = std::abs(h->fileBitpix) / 8;
  const int64_t n = fits_sample_count(h);
  std::vector<unsigned char> data(static_cast<size_t>(n * bytes));
  std::ifstream in(path, std::ios::binary);
  in.seekg(h->dataOffset);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  fits_close(h);
  std::vector<int64_t> out;
  for (int64_t k = 0; k < n; ++k) {
    uint64_t u = 0;
    // FITS data are big-endian, so each new byte enters at the low end and pushes the earlier ones
    // up.
    for (int b = 0; b < bytes; ++b) u = (u << 8) | data[static_cast<size_t>(k * bytes + b)];
    int64_t v = static_cast<int64_t>(u);
    // The narrowing cast restores the sign that the 64-bit accumulator lost: 0x8000 becomes -32768
    // rather than 32768. One-byte samples get no cast because BITPIX 8 is unsigned and stays
    // within 0 to 255.
    if (*bitpix == 16) v = static_cast<int16_t>(u);
    // Floats are returned as their bit pattern, not their value, so the tests can compare them
    // exactly as integers.
    if (*bitpix == 32 || *bitpix == -32) v = static_cast<int32_t>(u);
    out.push_back(v);
  }
  return out;
}

// The image table, the FITS options and the default keywords are shared by the whole process. The
// fixture puts them into a known state on both sides of each test, so a test may change them and
// may stop at a failed ASSERT without affecting the next one.
class FitsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clear();
    IPR_SetFitsOptions(0);
    IPR_SetFitsForcePositive(0);
  }
  void TearDown() override {
    Clear();
    IPR_SetFitsOptions(0);
    IPR_SetFitsForcePositive(0);
    // Default keywords are removed here so that a list set by one test does not turn up in the
    // headers of images made by a later one.
    IPR_SetDefaultKeywords(nullptr, 0, 0, 0);
  }
  // Frees whatever a test left in the table, which is why several tests end without deleting their
  // images.
  static void Clear() {
    for (ImageSlot& s : ImageTable) {
      if (s.key != nullptr) {
        // IPR_FreeImage takes the address of a handle, so it gets a local copy and not the slot's
        // own key field.
        ImageHandle h = s.key;
        IPR_FreeImage(&h);
      }
    }
    IPR_Startup();
  }
  static ImageHandle NewHandle() {
    ImageHandle h = nullptr;
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(IPR_NewHandle(&h), IPR_OK);
    return h;
  }
  // Makes a mono image one row high whose width is the number of values, so an index into the list
  // is also an index into the plane. The values are copied straight into the plane, without any
  // conversion.
  static ImageHandle MonoImage(const std::vector<float>& values) {
    const int size[2] = {static_cast<int>(values.size()), 1};
    ImageHandle h = nullptr;
    EXPECT_EQ(IPR_NewImage(size, 0, &h), IPR_OK);
    ImageSlot* s = IPR_FindImageSlot(h);
    std::copy(values.begin(), values.end(), s->monoPlane);
    return h;
  }
};

TEST_F(FitsFileTest, SaveConvertsEveryBitpixAsTheTableSays) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The stored column lists the raw integers expected in the file, before BZERO is applied; for
  // float output they are bit patterns. The bzero column is what the reopened file must report.
  struct Row {
    int bitpix;
    int unsignedFlag;
    std::vector<float> in;
    std::vector<int64_t> stored;
    double bzero;
  };
  // Goes through int32_t so that a set sign bit is extended the same way as in RawSamples;
  // otherwise -2.25 would compare as a large positive number there and a negative one here, or the
  // reverse.
  auto bits = [](float f) {
    int32_t b;
    std::memcpy(&b, &f, 4);
    return static_cast<int64_t>(b);
  };
  // Values are offset, clamped to the range and then truncated. With BZERO 32768, 1000.7 becomes
  // -31767.3 and is stored as -31767, and 70000 clamps to 32767. With the unsigned flag there is
  // no offset, so 40000 is stored as the pattern that reads back as 40000 - 65536 = -25536. For 32
  // bits, 3e9 - 2147483648 gives 852516352. NaN is stored as the value 0, which is -32768 when the
  // offset applies.
  const std::vector<Row> rows = {
      {8, 0, {255.9f, 12.7f, nan, -3.0f, 300.0f}, {255, 12, 0, 0, 255}, 0.0},
      // 0.0001 - 32768 truncates to -32767; a float offset would round it to -32768 first.
      {16, 0, {0.0f, 65535.0f, 70000.0f, -5.0f, 1000.7f, nan, 0.0001f},
       {-32768, 32767, 32767, -32768, -31767, -32768, -32767}, 32768.0},
      {16, 1, {40000.0f, 70000.0f, -5.0f, 65535.0f, nan}, {-25536, -1, 0, -1, 0}, 0.0},
      // 1.0 must become -2147483647: a float offset would round it to -2147483648.
      {32, 0, {1.0f, 0.0f, 3e9f, 5e9f, -7.0f}, {-2147483647LL, -2147483648LL, 852516352, 2147483647, -2147483648LL}, 2147483648.0},
      {32, 1, {3e9f, -1.0f, 5e9f, 7.9f}, {static_cast<int32_t>(3000000000U), 0, -1, 7}, 0.0},
      {-32, 0, {1.5f, -2.25f, 1e30f}, {bits(1.5f), bits(-2.25f), bits(1e30f)}, 0.0},
      {64, 0, {1.5f}, {bits(1.5f)}, 0.0},  // any other BITPIX is written as -32
  };
  for (const Row& r : rows) {
    // The flag outlives the save that uses it, so every row sets it, including the rows that need
    // 0.
    IPR_SetFitsOptions(r.unsignedFlag);
    ImageHandle h = MonoImage(r.in);
    const std::string path = Scratch("convert.fits");
    ASSERT_EQ(IPR_FitsSave(path.c_str(), IPR_FindImageSlot(h), r.bitpix), IPR_OK) << r.bitpix;
    int bitpix = 0;
    EXPECT_EQ(RawSamples(path, &bitpix), r.stored) << r.bitpix << " unsigned " << r.unsignedFlag;
    // A BITPIX of 64 is accepted without an error but produces a -32 file, so the expected number
    // differs from the requested one.
    EXPECT_EQ(bitpix, r.bitpix == 64 ? -32 : r.bitpix);
    FITSHEADER* f = p_fits_open(path.c_str(), 50);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fileBzero, r.bzero);
    EXPECT_EQ(f->fileBscale, 1.0);
    fits_close(f);
    // The typed keywords keep what they held; only the mirror changed.
    EXPECT_EQ(IPR_FindImageSlot(h)->header->GetInt(kKwBitpix), -32);
    IPR_DeleteImage(&h);
  }
}

// The values are ones that each encoding can hold exactly, so they are compared without a
// tolerance. 16777216 is 2^24, up to which a float represents every integer; the 32-bit row would
// lose digits beyond that for reasons unrelated to the save.
TEST_F(FitsFileTest, SavedValuesLoadBack) {
  struct Row {
    int bitpix;
    int unsignedFlag;
    std::vector<float> values;
  };
  const std::vector<Row> rows = {
      {8, 0, {0, 1, 200, 255}},
      {16, 0, {0, 1, 32768, 65535}},
      {16, 1, {0, 1, 40000, 65535}},
      {32, 0, {0, 1, 4096, 16777216}},
      {-32, 0, {-1.5f, 0.0f, 3.25e-3f, 1e30f}},
  };
  for (const Row& r : rows) {
    // The unsigned row also depends on ForcePositive being 0, as SetUp leaves it: 40000 is stored
    // as -25536 and returns by adding 65536. In the other mode the load would shift all samples by
    // the lowest one instead.
    IPR_SetFitsOptions(r.unsignedFlag);
    ImageHandle h = MonoImage(r.values);
    const std::string path = Scratch("back.fits");
    ASSERT_EQ(IPR_FitsSave(path.c_str(), IPR_FindImageSlot(h), r.bitpix), IPR_OK);
    ImageHandle back = NewHandle();
    ASSERT_EQ(IPR_FitsLoad(&back, path.c_str(), 1, nullptr), IPR_OK);
    const ImageSlot* s = IPR_FindImageSlot(back);
    ASSERT_EQ(s->width, 4);
    std::vector<float> got(s->monoPlane, s->monoPlane + 4);
    // Unsigned 16-bit data without BZERO reads as signed, then the negative
    // samples get 65536: the values come back.
    EXPECT_EQ(got, r.values) << r.bitpix;
    IPR_DeleteImage(&h);
    IPR_DeleteImage(&back);
  }
}

// The number of planes decides between mono and colour: a third axis of 1 is still mono, 2 gives
// colour with an empty blue plane, and with 4 the first three planes are used. One axis, four axes
// or a third axis of length 0 are refused by both the information call and the load.
TEST_F(FitsFileTest, ThirdAxisCases) {
  struct Row {
    int naxis;
    int n3;
    int info;        // IPR_FitsReadInfo result
    int infoColour;
    ImageStatus load;
    bool colour;
  };
  const Row rows[] = {
      {2, 0, 0, 0, IPR_OK, false}, {3, 1, 0, 0, IPR_OK, false}, {3, 2, 0, 1, IPR_OK, true},
      {3, 3, 0, 1, IPR_OK, true},  {3, 4, 0, 1, IPR_OK, true},  {3, 0, 1, 0, IPR_E_UNREADABLE, false},
      {1, 0, 1, 0, IPR_E_UNREADABLE, false}, {4, 1, 1, 0, IPR_E_UNREADABLE, false},
  };
  for (const Row& r : rows) {
    // Only a three-axis file repeats the plane. With NAXIS3 = 0 this gives no samples at all, so
    // that file consists of its header.
    const int planes = r.naxis == 3 ? r.n3 : 1;
    std::vector<int16_t> samples;
    for (int p = 0; p < planes; ++p)
      for (int i = 0; i < 6; ++i) samples.push_back(static_cast<int16_t>(100 * (p + 1) + i));
    // Axes16 knows at most three axes, so the four-axis file starts as a three-axis one; its NAXIS
    // card is then replaced and NAXIS4 added. It is refused even though its third and fourth axes
    // both have length 1.
    std::vector<std::string> cards = Axes16(std::min(r.naxis, 3), 3, 2, r.n3);
    if (r.naxis == 4) {
      cards[2] = "NAXIS   = 4";
      cards.push_back("NAXIS4  = 1");
    }
    const std::string path = Scratch("axes.fits");
    WriteFits16(path, cards, samples);
    // -1 is neither of the two valid answers, so a call that reports success without setting the
    // flag fails the comparison below.
    int colour = -1;
    EXPECT_EQ(IPR_FitsReadInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &colour,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              r.info)
        << r.naxis << " " << r.n3;
    if (r.info == 0) {
      EXPECT_EQ(colour, r.infoColour);
    }
    ImageHandle h = NewHandle();
    EXPECT_EQ(IPR_FitsLoad(&h, path.c_str(), 1, nullptr), r.load) << r.naxis << " " << r.n3;
    // A refused load may leave the image in the table; the fixture's Clear releases it after the
    // test.
    if (r.load != IPR_OK) continue;
    const ImageSlot* s = IPR_FindImageSlot(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->colour != 0, r.colour);
    EXPECT_EQ(s->width, 3);
    EXPECT_EQ(s->height, 2);
    if (!r.colour) {
      EXPECT_EQ(s->monoPlane[5], 105.0f);
    } else {
      // A sample's value tells where it came from: hundreds are the plane counted from 1 and the
      // last digit is the position. So 205 in green is the last pixel of the second plane, and 301
      // in blue the second pixel of the third.
      EXPECT_EQ(s->redPlane[0], 100.0f);
      EXPECT_EQ(s->greenPlane[5], 205.0f);
      EXPECT_EQ(s->bluePlane[1], r.n3 >= 3 ? 301.0f : 0.0f);
    }
    IPR_DeleteImage(&h);
  }
}

TEST_F(FitsFileTest, LargePlanesLoadTheSameOnAnyNumberOfThreads) {
  // Three planes of 1031 x 1301 samples: enough work for several row bands,
  // whose edges fall mid-chunk of the file's reads.
  const int w = 1031, h = 1301;
  // Neighbours differ by 7 along a row, 13 between rows and 1000 between planes, so a band placed
  // one row or plane off shows up. The largest value is 7 * 1030 + 13 * 1300 + 2000 = 26110, so no
  // sample is negative and the load's correction for negative 16-bit data stays out of the test.
  auto sample = [](int p, int x, int y) { return static_cast<int16_t>((7 * x + 13 * y + 1000 * p) % 32000); };
  std::vector<int16_t> samples;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) samples.push_back(sample(p, x, y));
  const std::string path = Scratch("bands.fits");
  WriteFits16(path, Axes16(3, w, h, 3), samples);
  for (const int threads : {1, 3, 8}) {
    zylar::engine::SetWorkerThreadLimit(threads);
    ImageHandle img = NewHandle();
    ASSERT_EQ(IPR_FitsLoad(&img, path.c_str(), 1, nullptr), IPR_OK) << threads;
    const ImageSlot* s = IPR_FindImageSlot(img);
    const float* planes[3] = {s->redPlane, s->greenPlane, s->bluePlane};
    // Mismatches are counted and checked once per thread count, since an EXPECT on each of the
    // 4023993 samples could flood the output.
    int wrong = 0;
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) wrong += planes[p][static_cast<size_t>(y) * w + x] != sample(p, x, y);
    EXPECT_EQ(wrong, 0) << threads << " threads";
    IPR_DeleteImage(&img);
  }
  // The thread limit is not part of what the fixture resets, so the test hands it back itself.
  zylar::engine::SetWorkerThreadLimit(0);
}

TEST_F(FitsFileTest, NegativeSixteenBitData) {
  struct Row {
    int forcePositive;
    std::vector<int16_t> samples;
    std::vector<float> loaded;
    bool pedestal;
    float added;
  };
  // In mode 0 only the negative samples change, each by 65536: -100 becomes 65436 and -1 becomes
  // 65535, while 50 stays. In mode 1 the whole image is raised by the size of its lowest sample:
  // -100, 0, 50, -1 become 0, 100, 150, 99, and the pedestal keyword records -100. Data without
  // negative samples is untouched in both modes.
  const Row rows[] = {
      {0, {-100, 0, 50, -1}, {65436, 0, 50, 65535}, false, 0},
      {1, {-100, 0, 50, -1}, {0, 100, 150, 99}, true, 100},
      {0, {0, 5, 7, 9}, {0, 5, 7, 9}, false, 0},
      {1, {0, 5, 7, 9}, {0, 5, 7, 9}, false, 0},
  };
  for (const Row& r : rows) {
    IPR_SetFitsForcePositive(r.forcePositive);
    const std::string path = Scratch("negative.fits");
    WriteFits16(path, Axes16(2, 4, 1), r.samples);
    ImageHandle h = NewHandle();
    // Starts at -1 so that the expected 0 proves the load writes the output even when it added
    // nothing.
    float added = -1.0f;
    ASSERT_EQ(IPR_FitsLoad(&h, path.c_str(), 1, &added), IPR_OK);
    const ImageSlot* s = IPR_FindImageSlot(h);
    EXPECT_EQ(std::vector<float>(s->monoPlane, s->monoPlane + 4), r.loaded) << r.forcePositive;
    EXPECT_EQ(s->header->ExistsAt(kKwPedestal), r.pedestal);
    if (r.pedestal) {
      EXPECT_EQ(s->header->GetInt(kKwPedestal), -100);
    }
    EXPECT_EQ(added, r.added);
    IPR_DeleteImage(&h);
  }
  // The usual unsigned encoding is left alone in either mode.
  for (int fp = 0; fp <= 1; ++fp) {
    IPR_SetFitsForcePositive(fp);
    const std::string path = Scratch("unsigned.fits");
    auto cards = Axes16(2, 2, 1);
    cards.push_back("BZERO   = 32768");
    // The raw samples are negative, but the decision concerns the scaled values: -32768 + 32768 is
    // 0 and 32767 + 32768 is 65535, so neither correction applies.
    WriteFits16(path, cards, {-32768, 32767});
    ImageHandle h = NewHandle();
    ASSERT_EQ(IPR_FitsLoad(&h, path.c_str(), 1, nullptr), IPR_OK);
    const ImageSlot* s = IPR_FindImageSlot(h);
    EXPECT_EQ(s->monoPlane[0], 0.0f);
    EXPECT_EQ(s->monoPlane[1], 65535.0f);
    IPR_DeleteImage(&h);
  }
}

TEST_F(FitsFileTest, HeaderFacts) {
  const std::string path = Scratch("info.fits");
  auto cards = Axes16(2, 3, 2);
  cards.insert(cards.end(), {"XPIXSZ  = 0", "YPIXSZ  = 5.4", "EXPOSURE= 12.5", "OBJECT  = 'M 42'",
                             "TELESCOP= 'C8'", "INSTRUME= 'Cam'", "OBSERVER= 'Me'", "NOTES   = 'n'",
                             "CCD-TEMP= -15.5"});
  WriteFits16(path, cards, std::vector<int16_t>(6, 1));
  int w = 0, h = 0, bitpix = 0, colour = -1;
  float pw = 0, ph = 0, exposure = 0;
  std::string object, telescope, instrument, observer, notes, temp;
  ASSERT_EQ(IPR_FitsReadInfo(path.c_str(), &w, &h, &bitpix, &pw, &ph, &exposure, &colour, &object,
                             &telescope, &instrument, &observer, &notes, &temp),
            0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(bitpix, 16);
  // XPIXSZ is present but 0, and a pixel size of 0 is reported as 1, the same answer as for a
  // missing card further down.
  EXPECT_EQ(pw, 1.0f);
  EXPECT_FLOAT_EQ(ph, 5.4f);
  EXPECT_EQ(exposure, 12.5f);  // EXPOSURE when EXPTIME is absent
  EXPECT_EQ(colour, 0);
  EXPECT_EQ(object, "M 42");
  EXPECT_EQ(telescope, "C8");
  EXPECT_EQ(instrument, "Cam");
  EXPECT_EQ(observer, "Me");
  EXPECT_EQ(notes, "n");
  // The temperature comes back as text with two decimals, not as the card spells it.
  EXPECT_EQ(temp, "-15.50");

  // EXPTIME is added behind EXPOSURE, so getting 30 shows that it wins by name and not by coming
  // first in the file.
  cards.push_back("EXPTIME = 30");
  WriteFits16(path, cards, std::vector<int16_t>(6, 1));
  // Every output may be null when the caller does not want it; here only the exposure is asked
  // for.
  ASSERT_EQ(IPR_FitsReadInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &exposure, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(exposure, 30.0f);

  // The same variables still hold the results of the earlier calls, so the checks below also show
  // that absent keywords overwrite old contents instead of leaving "M 42" in place.
  WriteFits16(path, Axes16(2, 3, 2), std::vector<int16_t>(6, 1));
  ASSERT_EQ(IPR_FitsReadInfo(path.c_str(), nullptr, nullptr, nullptr, &pw, nullptr, &exposure, nullptr,
                             &object, nullptr, nullptr, nullptr, nullptr, &temp),
            0);
  // The largest float marks an unknown exposure, which keeps it apart from a real exposure of 0.
  EXPECT_EQ(exposure, 3.4028235e38f);
  EXPECT_EQ(pw, 1.0f);
  EXPECT_EQ(object, "");
  EXPECT_EQ(temp, "");
  EXPECT_EQ(IPR_FitsReadInfo(Scratch("none.fits").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
}

// Failures fall into two groups. A file that cannot be opened, or whose axis count is wrong,
// leaves the handle and its pixels untouched. Once the load has gone further, as with absurd sizes
// or missing data, the image is freed and the handle set to null, so the caller must not go on
// using its old contents.
TEST_F(FitsFileTest, DamagedFilesGiveTheirCodesAndNeverCrash) {
  ImageHandle h = MonoImage({1, 2, 3});
  const ImageSlot* before = IPR_FindImageSlot(h);
  EXPECT_EQ(IPR_FitsLoad(&h, Scratch("missing.fits").c_str(), 1, nullptr), IPR_E_OPEN);
  EXPECT_EQ(IPR_FindImageSlot(h), before);
  EXPECT_EQ(before->monoPlane[2], 3.0f);

  const std::string garbage = Scratch("garbage.fits");
  { std::ofstream(garbage) << "this is not a FITS file at all"; }
  EXPECT_EQ(IPR_FitsLoad(&h, garbage.c_str(), 1, nullptr), IPR_E_OPEN);

  const std::string oneAxis = Scratch("one_axis.fits");
  WriteFits16(oneAxis, Axes16(1, 3, 0), {1, 2, 3});
  EXPECT_EQ(IPR_FitsLoad(&h, oneAxis.c_str(), 1, nullptr), IPR_E_UNREADABLE);
  EXPECT_EQ(IPR_FindImageSlot(h)->monoPlane[2], 3.0f);  // left as it was

  const std::string cutHeader = Scratch("cut_header.fits");
  // SIMPLE to END take only 480 bytes, so all the cards survive a cut at 1000. What gets the file
  // refused is the incomplete 2880-byte header block.
  WriteFits16(cutHeader, Axes16(2, 3, 2), std::vector<int16_t>(6, 1), 1000);
  EXPECT_EQ(IPR_FitsLoad(&h, cutHeader.c_str(), 1, nullptr), IPR_E_OPEN);

  // Axes that promise far more data than the file holds: refused before any
  // plane is allocated, and the image is freed.
  const std::string huge = Scratch("huge.fits");
  WriteFits16(huge, Axes16(2, 2000000000, 2000000000), {1, 2});
  EXPECT_EQ(IPR_FitsLoad(&h, huge.c_str(), 1, nullptr), IPR_E_UNREADABLE);
  EXPECT_EQ(h, nullptr);

  const std::string cutData = Scratch("cut_data.fits");
  // Keeps the whole header and 5000 bytes of data, which is 2500 of the 10000 samples the axes
  // announce.
  WriteFits16(cutData, Axes16(2, 100, 100), std::vector<int16_t>(10000, 7), 2880 + 5000);
  // The failed load before this one set h to null, and a load needs an existing handle, so a new
  // one is made.
  h = NewHandle();
  EXPECT_EQ(IPR_FitsLoad(&h, cutData.c_str(), 1, nullptr), IPR_E_UNREADABLE);
  EXPECT_EQ(h, nullptr);

  const std::string zeroWidth = Scratch("zero_width.fits");
  WriteFits16(zeroWidth, Axes16(2, 0, 5), {});
  h = NewHandle();
  EXPECT_EQ(IPR_FitsLoad(&h, zeroWidth.c_str(), 1, nullptr), IPR_E_UNREADABLE);

  ImageHandle unknown = nullptr;
  // This file would give IPR_E_UNREADABLE with a valid handle, so the handle error takes
  // precedence. A null handle and a null pointer to a handle get the same code.
  EXPECT_EQ(IPR_FitsLoad(&unknown, oneAxis.c_str(), 1, nullptr), IPR_E_HANDLE);
  EXPECT_EQ(IPR_FitsLoad(nullptr, oneAxis.c_str(), 1, nullptr), IPR_E_HANDLE);
}

// Damaged copies of a valid file (bytes changed, header cards garbled, cut
// anywhere) load with one of the documented codes and never crash.
TEST_F(FitsFileTest, MutatedFilesNeverCrash) {
  const std::string good = Scratch("mutate_source.fits");
  auto cards = Axes16(3, 5, 4, 2);
  cards.insert(cards.end(), {"BZERO   = 32768", "OBJECT  = 'it''s'", "HISTORY one", "EXPTIME = 1.5E1"});
  std::vector<int16_t> samples(40);
  // The 40 samples, 5 x 4 x 2, run from -20000 to 19000 in steps of 1000.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 1000 - 20000);
  WriteFits16(good, cards, samples);
  std::ifstream in(good, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char* pieces[] = {"NAXIS1  = -7", "NAXIS3  = 99999", "BITPIX  = 12", "END", "'", "= ",
                          "NAXIS   = 999", "SIMPLE  = F", "NAXIS2  = 2147483647"};
  // A fixed seed produces the same 600 files in every run, so the round number in a failure
  // message is enough to reproduce it.
  uint32_t seed = 99;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator with a power-of-two modulus repeat after very few steps, so they
    // are dropped before the callers take a remainder.
    return seed >> 8;
  };
  const std::string path = Scratch("mutated.fits");
  for (int round = 0; round < 600; ++round) {
    std::string bytes = original;
    switch (round % 3) {
      case 0:
        for (int k = 0; k < 4; ++k) bytes[next() % bytes.size()] = static_cast<char>(next());
        break;
      case 1: {
        const std::string piece = pieces[next() % std::size(pieces)];
        // The source has eleven cards including END, so the range 0 to 11 covers each of them and
        // the first blank one after END.
        const size_t card = next() % 12;
        // Only the length of the piece is overwritten and the rest of the old card stays, which
        // makes odd mixtures: "NAXIS1  = -7" over the BZERO card leaves "NAXIS1  = -7768". The
        // file size does not change.
        bytes.replace(card * 80, piece.size(), piece);
        break;
      }
      default:
        // The remainder is below the original size, so the file is always shortened and may end up
        // empty.
        bytes.resize(next() % bytes.size());
        break;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ImageHandle h = NewHandle();
    // Every fifth round loads the header only. As 5 and 3 have no common factor, each of the three
    // kinds of damage meets both ways of loading.
    const ImageStatus st = IPR_FitsLoad(&h, path.c_str(), round % 5 != 0, nullptr);
    EXPECT_TRUE(st == IPR_OK || st == IPR_E_OPEN || st == IPR_E_UNREADABLE) << round << " " << st;
    if (st == IPR_OK) {
      const ImageSlot* s = IPR_FindImageSlot(h);
      ASSERT_NE(s, nullptr);
      ASSERT_NE(s->header, nullptr);
    }
    // The handle is null after some failures and still valid after others, so it is deleted only
    // when the load left it alive.
    if (h != nullptr) IPR_DeleteImage(&h);
    // The return value is ignored on purpose: either answer is acceptable for a damaged file, and
    // the call only has to come back.
    IPR_FitsReadInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
  }
}

TEST_F(FitsFileTest, LoadWithoutPixelsMakesOnlyTheHeader) {
  const std::string path = Scratch("header_only.fits");
  auto cards = Axes16(3, 4, 5, 3);
  cards.push_back("OBJECT  = 'NGC 7000'");
  WriteFits16(path, cards, std::vector<int16_t>(60, 1));
  ImageHandle h = NewHandle();
  ASSERT_EQ(IPR_FitsLoad(&h, path.c_str(), 0, nullptr), IPR_OK);
  const ImageSlot* s = IPR_FindImageSlot(h);
  // The file holds three planes, so a load that read pixels would fill the colour planes; both
  // kinds are checked to be absent.
  EXPECT_EQ(s->monoPlane, nullptr);
  EXPECT_EQ(s->redPlane, nullptr);
  ASSERT_NE(s->header, nullptr);
  EXPECT_STREQ(s->header->GetString(kKwObject), "NGC 7000");
  EXPECT_EQ(s->header->GetInt(kKwNaxis1), 4);
  EXPECT_EQ(s->header->GetInt(kKwNaxis3), 3);
  EXPECT_EQ(s->header->GetInt(kKwBitpix), 16);
}

// Keywords survive load, save and load again: HISTORY and COMMENT once
// each, strings with apostrophes, numbers, extra keywords and their order.
TEST_F(FitsFileTest, KeywordsSurviveLoadSaveLoad) {
  const std::string in = Scratch("keywords_in.fits");
  auto cards = Axes16(2, 2, 2);
  cards.insert(cards.end(),
               {"BZERO   = 32768", "OBJECT  = 'Barnard''s Loop'", "EXPTIME = 30", "GAIN    = 139",
                "FOCUSPOS= 12345.5", "ROTATOR = 'it''s ''quoted'''", "CHECKSUM= 'stale'", "DATASUM = '1'",
                "COMMENT  first comment", "HISTORY  calibrated", "HISTORY  stacked 12 frames",
                "COMMENT  second comment", "SWMODIFY= 'Prog 1'", "SWMODIFY= 'Prog 2'"});
  WriteFits16(in, cards, {-32768, 0, 100, 32767});
  ImageHandle h = NewHandle();
  ASSERT_EQ(IPR_FitsLoad(&h, in.c_str(), 1, nullptr), IPR_OK);
  const ImageSlot* s = IPR_FindImageSlot(h);
  // Repeated cards of one of these keywords become a single text with a line break between them,
  // even where HISTORY and COMMENT alternate in the file. The text starts right after the eight
  // name characters, hence the leading blank.
  EXPECT_STREQ(s->header->GetString(kKwHistory), " calibrated\n stacked 12 frames");
  EXPECT_STREQ(s->header->GetString(kKwComment), " first comment\n second comment");
  EXPECT_STREQ(s->header->GetString(kKwSwmodify), "Prog 1\nProg 2");
  // The card says 30 without a decimal point, yet the keyword is held as a real number, while GAIN
  // stays an integer.
  EXPECT_EQ(s->header->GetType("EXPTIME"), kKeywordReal);
  EXPECT_DOUBLE_EQ(s->header->GetReal(kKwExptime), 30.0);
  EXPECT_EQ(s->header->GetInt("GAIN"), 139);
  EXPECT_STREQ(s->header->GetString("ROTATOR"), "it's 'quoted'");
  // Setting HISTORY adds a line instead of replacing the text, so the save must produce three
  // HISTORY cards from the two that were read.
  ASSERT_TRUE(s->header->SetString("HISTORY", "saved once"));

  const std::string out = Scratch("keywords_out.fits");
  ASSERT_EQ(IPR_FitsSave(out.c_str(), IPR_FindImageSlot(h), 16), IPR_OK);
  const auto saved = FileCards(out);
  EXPECT_EQ(CountCards(saved, "HISTORY "), 3);
  EXPECT_EQ(CountCards(saved, "COMMENT "), 2);
  EXPECT_EQ(CountCards(saved, "SWMODIFY= "), 2);
  EXPECT_EQ(CountCards(saved, "OBJECT  = 'Barnard''s Loop'"), 1);
  EXPECT_EQ(CountCards(saved, "CHECKSUM"), 0);  // would no longer match
  EXPECT_EQ(CountCards(saved, "DATASUM"), 0);
  EXPECT_EQ(CountCards(saved, "BZERO   =                32768"), 1);  // the file's form of the same value

  ImageHandle again = NewHandle();
  ASSERT_EQ(IPR_FitsLoad(&again, out.c_str(), 1, nullptr), IPR_OK);
  const ImageSlot* a = IPR_FindImageSlot(again);
  EXPECT_STREQ(a->header->GetString(kKwHistory), " calibrated\n stacked 12 frames\nsaved once");
  EXPECT_STREQ(a->header->GetString(kKwComment), " first comment\n second comment");
  EXPECT_STREQ(a->header->GetString("ROTATOR"), "it's 'quoted'");
  EXPECT_DOUBLE_EQ(a->header->GetReal("FOCUSPOS"), 12345.5);
  // Adding BZERO 32768 to the original samples gives these values: -32768 becomes 0, 0 becomes
  // 32768, 100 becomes 32868 and 32767 becomes 65535.
  EXPECT_EQ(std::vector<float>(a->monoPlane, a->monoPlane + 4), (std::vector<float>{0, 32768, 32868, 65535}));
  // Saving the reloaded image again gives the same cards.
  const std::string out2 = Scratch("keywords_out2.fits");
  ASSERT_EQ(IPR_FitsSave(out2.c_str(), IPR_FindImageSlot(again), 16), IPR_OK);
  // The complete header is compared, END included, so another load and save may neither add, drop,
  // reorder nor reformat a card.
  EXPECT_EQ(FileCards(out2), saved);
}

// Guards against a long string (CONTINUE cards) reaching the store, the
// open dialog's information text and a TIFF's ImageDescription as its first
// card, ending in '&'.
TEST_F(FitsFileTest, LongStringsAreOneValueAndTheFileKeepsTheirCards) {
  // The first three cards form OBJECT and the last two SWMODIFY; the searches at the end of the
  // test split the list at index 3. A trailing '&' announces a continuation and is not part of the
  // value, and neither is the comment after the slash.
  const std::vector<std::string> longCards = {
      "OBJECT  = 'The Horsehead Nebula, also known as Barnard 33, in the &'",
      "CONTINUE  'constellation of Orion, south of Alnitak &' / where",
      "CONTINUE  'and the Flame Nebula'",
      "SWMODIFY= 'Processed by a program whose name is long enough that it &'",
      "CONTINUE  'needs two cards'",
  };
  const std::string joined =
      "The Horsehead Nebula, also known as Barnard 33, in the constellation of Orion, south of Alnitak and the "
      "Flame Nebula";
  auto cards = Axes16(2, 2, 1);
  cards.insert(cards.end(), longCards.begin(), longCards.end());
  const std::string in = Scratch("long_in.fits");
  WriteFits16(in, cards, {1, 2});

  std::string object;
  ASSERT_EQ(IPR_FitsReadInfo(in.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &object,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(object, joined);
  FileOptions info;
  info.name = in;
  info.format = 0;
  std::string text;
  ASSERT_EQ(IPR_GetFileInfo(&info, &text), IPR_OK);
  EXPECT_NE(text.find(joined), std::string::npos) << text;
  // No part of the joined strings contains '&', so finding one means that a first card was shown
  // by itself.
  EXPECT_EQ(text.find('&'), std::string::npos) << text;

  ImageHandle h = NewHandle();
  ASSERT_EQ(IPR_FitsLoad(&h, in.c_str(), 1, nullptr), IPR_OK);
  const CFitsHeader* k = IPR_FindImageSlot(h)->header;
  EXPECT_STREQ(k->GetString(kKwObject), joined.c_str());
  EXPECT_STREQ(k->GetString(kKwSwmodify), "Processed by a program whose name is long enough that it needs two cards");

  const std::string tiff = Scratch("long.tif");
  ASSERT_EQ(IPR_TiffSave(h, tiff.c_str(), 65535.0), IPR_OK);
  TIFF* t = TIFFOpen(tiff.c_str(), "r");
  ASSERT_NE(t, nullptr);
  const char* description = nullptr;
  ASSERT_EQ(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description), 1);
  // The description belongs to the open TIFF handle, so it has to be compared before TIFFClose.
  EXPECT_STREQ(description, joined.c_str());
  TIFFClose(t);

  const std::string out = Scratch("long_out.fits");
  ASSERT_EQ(IPR_FitsSave(out.c_str(), IPR_FindImageSlot(h), 16), IPR_OK);
  const auto body = BodyCards(FileCards(out));
  // Looks for the three cards as one unbroken run, because a CONTINUE card has meaning only
  // directly behind the card it extends. BodyCards has removed the padding, so the texts can match
  // exactly.
  auto at = std::search(body.begin(), body.end(), longCards.begin(), longCards.begin() + 3);
  EXPECT_NE(at, body.end()) << "the OBJECT cards are not kept together";
  EXPECT_NE(std::search(body.begin(), body.end(), longCards.begin() + 3, longCards.end()), body.end());
  IPR_DeleteImage(&h);
}

// Guards against empty strings (OBJECT = '') being absent from the store
// after a load, while the file and other readers have an empty value.
TEST_F(FitsFileTest, EmptyStringsArePresentAndEmpty) {
  auto cards = Axes16(2, 2, 1);
  // Trailing blanks do not count in a FITS string, so the value of four blanks must read as empty
  // too. EMPTYKEY and SWMODIFY check the same for a name looked up outside the others and for a
  // keyword whose cards are joined.
  cards.insert(cards.end(), {"OBJECT  = ''", "NOTES   = '    '", "EMPTYKEY= ''", "SWMODIFY= ''"});
  const std::string in = Scratch("empty_in.fits");
  WriteFits16(in, cards, {1, 2});
  ImageHandle h = NewHandle();
  ASSERT_EQ(IPR_FitsLoad(&h, in.c_str(), 1, nullptr), IPR_OK);
  CFitsHeader* k = IPR_FindImageSlot(h)->header;
  for (const char* name : {"OBJECT", "NOTES", "EMPTYKEY", "SWMODIFY"}) {
    EXPECT_TRUE(k->Exists(name)) << name;
    EXPECT_STREQ(k->GetString(name), "") << name;
  }
  const char* value = nullptr;
  EXPECT_EQ(IPR_GetKeywordString(k, "OBJECT", &value), 1);
  // Only the load keeps empty values: an empty text set by the program
  // still changes nothing.
  EXPECT_TRUE(k->SetString("TELESCOP", ""));
  EXPECT_FALSE(k->ExistsAt(kKwTelescop));
  // An empty text does not remove a keyword either: OBJECT was present after the load and stays
  // present.
  EXPECT_TRUE(k->SetString("OBJECT", ""));
  EXPECT_TRUE(k->ExistsAt(kKwObject));

  const std::string out = Scratch("empty_out.fits");
  // The empty values have to reach the file again, while TELESCOP, which was never stored, must
  // not get a card.
  ASSERT_EQ(IPR_FitsSave(out.c_str(), IPR_FindImageSlot(h), -32), IPR_OK);
  const auto saved = FileCards(out);
  EXPECT_EQ(CountCards(saved, "OBJECT  = ''"), 1);
  EXPECT_EQ(CountCards(saved, "EMPTYKEY= ''"), 1);
  EXPECT_EQ(CountCards(saved, "TELESCOP"), 0);
  IPR_DeleteImage(&h);
}

// Guards against the typed store reporting BSCALE = 1 and BZERO = 0 after
// loading a file without them (left from the image's default header) while
// the mirror, which a save writes, holds neither.
TEST_F(FitsFileTest, TheStoresTwoViewsAgreeAfterALoad) {
  struct Case {
    std::vector<std::string> extra;
    int readPixels;
  };
  const Case cases[] = {
      {{}, 1},
      {{}, 0},
      {{"BSCALE  = 2.0", "BZERO   = 100", "GAIN    = 1.5", "OBJECT  = 'M1'"}, 1},
  };
  for (const Case& c : cases) {
    auto cards = Axes16(2, 2, 1);
    cards.insert(cards.end(), c.extra.begin(), c.extra.end());
    const std::string in = Scratch("views.fits");
    WriteFits16(in, cards, {1, 2});
    // The image had keywords of its own before: they go with the load.
    ImageHandle h = NewHandle();
    ImageSlot* slot = IPR_FindImageSlot(h);
    // Gives the image a header of its own before the load, including an OBSERVER the file does not
    // have. If the load merged into this header instead of replacing it, that keyword would
    // survive.
    ASSERT_EQ(IPR_InitHeader(2, 1, 0, &slot->header), IPR_OK);
    ASSERT_TRUE(slot->header->SetString("OBSERVER", "Somebody"));
    ASSERT_EQ(IPR_FitsLoad(&h, in.c_str(), c.readPixels, nullptr), IPR_OK);
    const CFitsHeader* k = IPR_FindImageSlot(h)->header;
    const FITSHEADER* m = k->GetFitsHeader();
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < kStandardKeywordCount; ++i) {
      if (i == kKwBlComm || i == kKwComment || i == kKwHistory) continue;
      // For the standard keywords the typed store, the mirror and the StandardKeywords table share
      // one index, so presence can be compared position by position.
      EXPECT_EQ(k->ExistsAt(i), m->entries[static_cast<size_t>(i)].present != 0)
          << StandardKeywords[i].name << " with " << c.extra.size() << " extra cards";
    }
    // Beyond the standard range positions need not correspond, so these keywords are looked up by
    // name, first from the mirror to the typed store and then the other way round.
    for (size_t i = kStandardKeywordCount; i < m->entries.size(); ++i) {
      if (m->entries[i].present) {
        EXPECT_TRUE(k->Exists(m->entries[i].name)) << m->entries[i].name;
      }
    }
    for (int i = kStandardKeywordCount; i < k->KeywordCount(); ++i) {
      const char* name = k->GetKeywordName(i);
      if (name && *name) {
        EXPECT_TRUE(fits_keyfind(m, name).found) << name;
      }
    }
    EXPECT_FALSE(k->ExistsAt(kKwObserver));
    if (!c.extra.empty()) {
      EXPECT_EQ(k->GetReal(kKwBscale), 2.0);
      EXPECT_EQ(k->GetReal(kKwBzero), 100.0);
    }
    IPR_FreeImage(&h);
  }
}

// Guards against repeated keywords (ANNOTATE, or ORIGIN and DATE written
// twice) keeping only their first card through load and save.
TEST_F(FitsFileTest, RepeatedKeywordsKeepEveryCardThroughLoadAndSave) {
  // The three repeated names are interleaved, so a save that kept every card but grouped equal
  // names would still fail the comparison.
  const std::vector<std::string> body = {
      "ORIGIN  = 'first origin' / c1", "DATE    = '2024-01-02'",        "ANNOTATE= 'one'",
      "ORIGIN  = 'second origin' / c2", "ANNOTATE= 'two'",              "DATE    = '2024-01-03'",
      "ANNOTATE= 'three'",
  };
  auto cards = Axes16(2, 2, 1);
  cards.insert(cards.end(), body.begin(), body.end());
  const std::string in = Scratch("repeated_in.fits");
  WriteFits16(in, cards, {1, 2});
  for (int bitpix : {16, -32}) {
    ImageHandle h = NewHandle();
    ASSERT_EQ(IPR_FitsLoad(&h, in.c_str(), 1, nullptr), IPR_OK);
    const CFitsHeader* k = IPR_FindImageSlot(h)->header;
    // A lookup by name gives the first card's value; the later ones are not joined to it, unlike
    // HISTORY or SWMODIFY.
    EXPECT_STREQ(k->GetString("ORIGIN"), "first origin");
    EXPECT_STREQ(k->GetString("ANNOTATE"), "one");
    const std::string out = Scratch("repeated_out.fits");
    ASSERT_EQ(IPR_FitsSave(out.c_str(), IPR_FindImageSlot(h), bitpix), IPR_OK);
    std::vector<std::string> kept;
    // BSCALE and BZERO describe the encoding chosen by the save and are not in the source, so they
    // are left out. This lets one expected list serve both the 16-bit and the float output.
    for (const auto& c : BodyCards(FileCards(out)))
      if (c.rfind("BSCALE", 0) != 0 && c.rfind("BZERO", 0) != 0) kept.push_back(c);
    EXPECT_EQ(kept, body) << bitpix;
    IPR_DeleteImage(&h);
  }
}

// Guards against the save writing the standard keywords first, which put
// WCSAXES after CTYPE1 and CRPIX1 (a FITS verifier rejects that) and
// reordered every file's cards.
TEST_F(FitsFileTest, SaveKeepsTheFilesCardOrderWithWcsAxesFirst) {
  // The comparison is made on the card text, so a number written in another layout would fail it
  // just like a card in the wrong place.
  const std::vector<std::string> body = {
      "OBJECT  = 'M1'",         "WCSAXES =                    2", "CTYPE1  = 'RA---TAN'",
      "CTYPE2  = 'DEC--TAN'",   "CRPIX1  =                  1.0", "CRPIX2  =                  1.0",
      "CRVAL1  =                 83.8", "CRVAL2  =                 -5.4", "CD1_1   =                 -0.5",
      "CD1_2   =                  0.0", "CD2_1   =                  0.0", "CD2_2   =                  0.5",
      "EXPTIME =                 30.0", "HISTORY solved",
  };
  auto cards = Axes16(2, 2, 1);
  cards.insert(cards.end(), body.begin(), body.end());
  const std::string in = Scratch("wcs_in.fits");
  WriteFits16(in, cards, {1, 2});
  ImageHandle h = NewHandle();
  ASSERT_EQ(IPR_FitsLoad(&h, in.c_str(), 1, nullptr), IPR_OK);
  const std::string out = Scratch("wcs_out.fits");
  ASSERT_EQ(IPR_FitsSave(out.c_str(), IPR_FindImageSlot(h), -32), IPR_OK);
  std::vector<std::string> kept;
  for (const auto& c : BodyCards(FileCards(out)))
    if (c.rfind("BSCALE", 0) != 0 && c.rfind("BZERO", 0) != 0) kept.push_back(c);
  EXPECT_EQ(kept, body);

  // Coordinate keywords set by the program: WCSAXES still comes first.
  ImageHandle made = MonoImage({1, 2});
  CFitsHeader* k = IPR_FindImageSlot(made)->header;
  ASSERT_TRUE(k->SetString("CTYPE1", "RA---TAN"));
  ASSERT_TRUE(k->SetReal("CRPIX1", 1.0));
  // WCSAXES is set last on purpose: writing the keywords in the order they were set would put it
  // behind CTYPE1.
  ASSERT_TRUE(k->SetInt("WCSAXES", 2));
  ASSERT_EQ(IPR_FitsSave(out.c_str(), IPR_FindImageSlot(made), -32), IPR_OK);
  const auto made_cards = FileCards(out);
  const auto wcsaxes = std::find_if(made_cards.begin(), made_cards.end(),
                                    [](const std::string& c) { return c.rfind("WCSAXES", 0) == 0; });
  const auto ctype = std::find_if(made_cards.begin(), made_cards.end(),
                                  [](const std::string& c) { return c.rfind("CTYPE1", 0) == 0; });
  ASSERT_NE(wcsaxes, made_cards.end());
  EXPECT_LT(wcsaxes, ctype);
  IPR_DeleteImage(&h);
  IPR_DeleteImage(&made);
}

// Guards against a file's BLANK value being written into another encoding,
// where it marks ordinary pixels as undefined.
TEST_F(FitsFileTest, BlankIsKeptOnlyForTheEncodingItWasReadIn) {
  struct Case {
    const char* bzero;  // of the file, nullptr for none
    int bitpix;
    int unsignedFlag;
    bool blankKept;
    std::vector<int64_t> raw;  // stored samples of the save
  };
  // File samples 0, -32768 (the BLANK value) and 5; ForcePositive 0.
  const Case cases[] = {
      {nullptr, 16, 1, true, {0, -32768, 5}},          // same encoding: the same file
      {nullptr, 16, 0, false, {-32768, 0, -32763}},    // BZERO 32768: value 0 would be BLANK
      {nullptr, 32, 0, false, {-2147483648LL, -2147450880LL, -2147483643LL}},
      {nullptr, 8, 0, false, {0, 255, 5}},
      {"32768", 16, 0, true, {0, -32768, 5}},
      {"32768", 16, 1, false, {-32768, 0, -32763}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bzero ? c.bzero : "no BZERO") + " -> " + std::to_string(c.bitpix) +
                 (c.unsignedFlag ? " unsigned" : ""));
    auto cards = Axes16(2, 3, 1);
    cards.push_back("BLANK   = -32768");
    if (c.bzero) cards.push_back(std::string("BZERO   = ") + c.bzero);
    const std::string in = Scratch("blank_in.fits");
    WriteFits16(in, cards, {0, -32768, 5});
    ImageHandle h = NewHandle();
    ASSERT_EQ(IPR_FitsLoad(&h, in.c_str(), 1, nullptr), IPR_OK);
    // Set only after the load and put back right after the save, so the flag affects nothing but
    // the save under test.
    IPR_SetFitsOptions(c.unsignedFlag);
    const std::string out = Scratch("blank_out.fits");
    ASSERT_EQ(IPR_FitsSave(out.c_str(), IPR_FindImageSlot(h), c.bitpix), IPR_OK);
    IPR_SetFitsOptions(0);
    const auto saved = FileCards(out);
    EXPECT_EQ(CountCards(saved, "BLANK   ="), c.blankKept ? 1 : 0);
    int bitpix = 0;
    EXPECT_EQ(RawSamples(out, &bitpix), c.raw);
    // The typed keywords keep the file's BLANK; only the save leaves it out.
    EXPECT_EQ(IPR_FindImageSlot(h)->header->GetInt("BLANK"), -32768);
    IPR_FreeImage(&h);
  }
}

TEST_F(FitsFileTest, MonoSaveDropsAThirdAxisAndColourSavesThreePlanes) {
  const int size[2] = {2, 2};
  ImageHandle c = nullptr;
  ASSERT_EQ(IPR_NewImage(size, 1, &c), IPR_OK);
  ImageSlot* cs = IPR_FindImageSlot(c);
  for (int i = 0; i < 4; ++i) {
    cs->redPlane[i] = static_cast<float>(10 + i);
    cs->greenPlane[i] = static_cast<float>(20 + i);
    cs->bluePlane[i] = static_cast<float>(30 + i);
  }
  const std::string colour = Scratch("colour.fits");
  ASSERT_EQ(IPR_FitsSave(colour.c_str(), cs, 8), IPR_OK);
  int bitpix = 0;
  // The planes follow one another whole, red, green, then blue, and are not interleaved by pixel.
  EXPECT_EQ(RawSamples(colour, &bitpix), (std::vector<int64_t>{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}));
  EXPECT_EQ(CountCards(FileCards(colour), "NAXIS3  =                    3"), 1);

  // The colour header now on a mono image: NAXIS3 leaves the mirror.
  ImageHandle m = MonoImage({1, 2, 3, 4});
  ImageSlot* ms = IPR_FindImageSlot(m);
  // The slot now has a header that speaks of three axes and an image without colour planes. The
  // save must go by the image.
  ASSERT_EQ(IPR_CopyHeader(cs->header, &ms->header, 0), IPR_OK);
  // MonoImage made a 4 x 1 plane; 2 x 2 describes the same four floats, so the plane can stay as
  // it is.
  ms->width = 2;
  ms->height = 2;
  const std::string mono = Scratch("mono.fits");
  ASSERT_EQ(IPR_FitsSave(mono.c_str(), ms, 16), IPR_OK);
  const auto cards = FileCards(mono);
  EXPECT_EQ(CountCards(cards, "NAXIS3"), 0);
  EXPECT_EQ(CountCards(cards, "NAXIS   =                    2"), 1);
  EXPECT_EQ(ms->header->GetInt(kKwNaxis3), 3);  // the typed cell keeps it
}

TEST_F(FitsFileTest, ImageWithoutHeaderGetsOneWithTheDefaults) {
  auto* list = new DefaultKeyword[1];
  list[0].index = kKwObserver;
  list[0].type = kKeywordString;
  list[0].valueText = "Night Owl";
  IPR_SetDefaultKeywords(list, 1, 0, 0);
  ImageHandle h = MonoImage({1, 2});
  ImageSlot* s = IPR_FindImageSlot(h);
  IPR_DeleteHeader(s->header);
  // The pointer has to be cleared after the delete, both to avoid a dangling header and because
  // the null is what makes the save build a new one.
  s->header = nullptr;
  const std::string path = Scratch("defaults.fits");
  ASSERT_EQ(IPR_FitsSave(path.c_str(), s, -32), IPR_OK);
  // The new header is attached to the slot itself, so the image keeps it after the save.
  ASSERT_NE(s->header, nullptr);
  EXPECT_EQ(CountCards(FileCards(path), "OBSERVER= 'Night Owl'"), 1);
}

TEST_F(FitsFileTest, FailedSaveKeepsTheOldFile) {
  ImageHandle h = MonoImage({1, 2});
  const std::string path = Scratch("keep.fits");
  ASSERT_EQ(IPR_FitsSave(path.c_str(), IPR_FindImageSlot(h), 16), IPR_OK);
  const auto before = FileCards(path);
  // Scratch creates only its own directory, so the folders inside this name do not exist and the
  // file cannot be created.
  EXPECT_EQ(IPR_FitsSave(Scratch("no/such/folder.fits").c_str(), IPR_FindImageSlot(h), 16), IPR_E_WRITE);
  EXPECT_EQ(IPR_FitsSave(path.c_str(), nullptr, 16), IPR_E_ARGUMENT);
  ImageSlot* s = IPR_FindImageSlot(h);
  float* plane = s->monoPlane;
  // The plane is only set aside while the save is tried; it is put back afterwards so that the
  // image still owns it when the fixture frees everything.
  s->monoPlane = nullptr;
  EXPECT_EQ(IPR_FitsSave(path.c_str(), s, 16), IPR_E_ARGUMENT);
  s->monoPlane = plane;
  // Two of the refused saves named this very path, so unchanged cards show that the arguments are
  // checked before the existing file is touched.
  EXPECT_EQ(FileCards(path), before);
}

}  // namespace
