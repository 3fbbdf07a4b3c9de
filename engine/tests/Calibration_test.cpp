// Calibration masters and calibration: which master is applied how, the
// pedestal table, clipping, preparing once, size and colour checks, failed
// builds that leave nothing behind.

#include "engine/Calibration.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "StackTestSupport.h"
#include "engine/FitsHeader.h"
#include "engine/Spool.h"

using namespace stacktest;

namespace {

// Calibration "files": name -> frame shape and a constant-per-plane value
// (or a pixel function).
struct FakeFile {
  int width = 4;
  int height = 4;
  bool colour = false;
  std::function<float(int plane, std::int64_t i)> value;
};

std::map<std::string, FakeFile>& Files() {
  static std::map<std::string, FakeFile> files;
  return files;
}

ImageStatus FakeLoader(FileOptions*, ImageHandle* out, const char* path) {
  auto it = Files().find(path);
  if (it == Files().end()) return IPR_E_OPEN;
  *out = MakeImage(it->second.width, it->second.height, it->second.colour, it->second.value);
  return *out != nullptr ? IPR_OK : IPR_E_MEMORY;
}

void AddFile(const std::string& name, float v, int w = 4, int h = 4, bool colour = false) {
  Files()[name] = FakeFile{w, h, colour, [v](int, std::int64_t) { return v; }};
}

// Engine images in use.
int ImagesInUse() {
  int n = 0;
  for (const ImageSlot& s : ImageTable) n += s.key != nullptr ? 1 : 0;
  return n;
}

class CalibrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IPR_Startup();
    Files().clear();
    SetCalFrameLoader(FakeLoader);
    m_fds = OpenDescriptors();
  }
  void TearDown() override {
    IPR_FreeCalMasters();
    IPR_CloseSpooled();
    SetCalFrameLoader(nullptr);
    for (ImageHandle& h : m_images) IPR_DeleteImage(&h);
    EXPECT_EQ(OpenDescriptors(), m_fds);
    // Every frame read and every master made is freed again: IPR_Startup
    // left the table empty.
    EXPECT_EQ(ImagesInUse(), 0) << "an engine image was left behind";
  }
  ImageHandle Keep(ImageHandle h) {
    m_images.push_back(h);
    return h;
  }
  ImageStatus Build(const std::vector<const char*>& darkFlats, const std::vector<const char*>& darks,
                    const std::vector<const char*>& flats, int median = 0) {
    return IPR_BuildCalMasters(nullptr, darkFlats.data(), static_cast<int>(darkFlats.size()), nullptr, darks.data(),
                               static_cast<int>(darks.size()), nullptr, flats.data(), static_cast<int>(flats.size()),
                               median, median, median, m_size, &m_set, &m_counter);
  }
  int m_fds = 0;
  int m_size[2] = {0, 0};
  int m_set = 0;
  int m_counter = 0;
  std::vector<ImageHandle> m_images;
};

TEST_F(CalibrationTest, DarkOnlySubtractsTheMeanDarkAndAddsThePedestal) {
  AddFile("d1", 10);
  AddFile("d2", 30);
  ASSERT_EQ(Build({}, {"d1", "d2"}, {}), IPR_OK);
  EXPECT_EQ(m_size[0], 4);
  EXPECT_EQ(m_size[1], 4);
  EXPECT_EQ(m_set, -1);
  EXPECT_EQ(IPR_GetCalColorType(), 0);
  ImageHandle img = Keep(MakeConstant(4, 4, false, 500));
  ASSERT_EQ(IPR_CalibrateImage(img), IPR_OK);
  for (float p : Pixels(img)) EXPECT_FLOAT_EQ(p, 500 - 20 + 100);
  int pedestal = 0;
  ASSERT_EQ(IPR_GetKeywordInt(IPR_FindImageSlot(img)->header, "PEDESTAL", &pedestal), 1);
  EXPECT_EQ(pedestal, -100);
}

TEST_F(CalibrationTest, FlatLessDarkForFlatIsInvertedAndNormalised) {
  // Flats 2 x a vignetting pattern + 40, darks for flats 40: the correction
  // is mean(pattern) / pattern; the dark master (5) is not used on the flat.
  auto pattern = [](int, std::int64_t i) { return static_cast<float>(100 + 10 * (i % 4)); };
  Files()["f1"] = FakeFile{4, 4, false, [&](int p, std::int64_t i) { return pattern(p, i) + 40; }};
  Files()["f2"] = FakeFile{4, 4, false, [&](int p, std::int64_t i) { return pattern(p, i) + 40; }};
  AddFile("df1", 30);
  AddFile("df2", 50);
  AddFile("d1", 5);
  ASSERT_EQ(Build({"df1", "df2"}, {"d1"}, {"f1", "f2"}), IPR_OK);
  ImageHandle img = Keep(MakeImage(4, 4, false, [&](int p, std::int64_t i) { return pattern(p, i) * 3 + 5; }));
  ASSERT_EQ(IPR_CalibrateImage(img), IPR_OK);
  // Central half: rows 1..2, columns 1..2: pattern 110 and 120, mean 115.
  for (float p : Pixels(img)) EXPECT_NEAR(p, 3 * 115 + 100, 1e-3);
}

TEST_F(CalibrationTest, WithoutDarksForFlatsTheDarkIsTakenFromTheFlat) {
  AddFile("d1", 20);
  Files()["f1"] = FakeFile{4, 4, false, [](int, std::int64_t i) { return static_cast<float>(20 + (i < 8 ? 100 : 200)); }};
  ASSERT_EQ(Build({}, {"d1"}, {"f1"}), IPR_OK);
  ImageHandle img = Keep(MakeImage(4, 4, false, [](int, std::int64_t i) { return static_cast<float>(20 + (i < 8 ? 100 : 200)); }));
  ASSERT_EQ(IPR_CalibrateImage(img), IPR_OK);
  // Flat less dark: 100 (top rows) and 200; central mean 150.
  for (float p : Pixels(img)) EXPECT_NEAR(p, 150 + 100, 1e-3);
}

struct PedestalCase {
  const char* instrume;  // null: no INSTRUME keyword
  float pedestal;
};

TEST_F(CalibrationTest, PedestalByCamera) {
  const std::vector<PedestalCase> cases = {
      {"KavroVistrel", 1000}, {"kavrovistrel", 1000}, {"Kavro ZEMTA-2", 500},
      {"kavro zemta", 500},   {"Kavro Vistrel Solar System Imager", 10},
      {"Kavro ZEMTA-3", 100},  {"Other", 100}, {nullptr, 100},
  };
  AddFile("d1", 0);
  ASSERT_EQ(Build({}, {"d1"}, {}), IPR_OK);
  for (const auto& c : cases) {
    ImageHandle img = Keep(MakeConstant(4, 4, false, 7));
    if (c.instrume != nullptr) IPR_SetKeywordString(IPR_FindImageSlot(img)->header, "INSTRUME", c.instrume);
    ASSERT_EQ(IPR_CalibrateImage(img), IPR_OK);
    EXPECT_EQ(Pixels(img)[0], 7 + c.pedestal) << (c.instrume ? c.instrume : "(none)");
    int written = 0;
    ASSERT_EQ(IPR_GetKeywordInt(IPR_FindImageSlot(img)->header, "PEDESTAL", &written), 1);
    EXPECT_EQ(written, -static_cast<int>(c.pedestal));
  }
}

TEST_F(CalibrationTest, OnlyThePedestalStepClips) {
  ImageHandle img = Keep(MakeImage(3, 1, false, [](int, std::int64_t i) { return i == 0 ? 50.0f : i == 1 ? -50.0f : 300.0f; }));
  AddFile("d3", 100, 3, 1);
  ASSERT_EQ(Build({}, {"d3"}, {}), IPR_OK);
  ASSERT_EQ(IPR_CalibrateImage(img), IPR_OK);
  // 50 - 100 = -50 -> 50; -50 - 100 = -150 -> 0; 300 - 100 = 200 -> 300.
  EXPECT_EQ(Pixels(img), (std::vector<float>{50, 0, 300}));
}

TEST_F(CalibrationTest, MastersArePreparedOnce) {
  AddFile("d1", 10);
  AddFile("d2", 20);
  AddFile("d3", 30);
  AddFile("f1", 200);
  AddFile("f2", 200);
  ASSERT_EQ(Build({}, {"d1", "d2", "d3"}, {"f1", "f2"}), IPR_OK);
  for (int round = 0; round < 3; ++round) {
    ImageHandle img = Keep(MakeConstant(4, 4, false, 1000));
    ASSERT_EQ(IPR_CalibrateImage(img), IPR_OK);
    for (float p : Pixels(img)) ASSERT_FLOAT_EQ(p, 1000 - 20 + 100) << round;
  }
}

TEST_F(CalibrationTest, MedianMastersTakeThePerPixelMedian) {
  AddFile("d1", 10);
  AddFile("d2", 1000);  // a frame hit by a cosmic ray everywhere
  AddFile("d3", 12);
  ASSERT_EQ(Build({}, {"d1", "d2", "d3"}, {}, 1), IPR_OK);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  ImageHandle img = Keep(MakeConstant(4, 4, false, 100));
  ASSERT_EQ(IPR_CalibrateImage(img), IPR_OK);
  for (float p : Pixels(img)) EXPECT_FLOAT_EQ(p, 100 - 12 + 100);
}

TEST_F(CalibrationTest, MedianFlatsAreScaledToTheFirstDarksAreNot) {
  // Each set: a first frame of 10 x level with a corner of 20 x level, a
  // second at 3 x its level and a third at 0.9 x. Scaled to the first, the
  // later frames become the level everywhere and the corner's median is the
  // level; unscaled it is the first frame's corner.
  auto set = [](const std::string& prefix, float level) {
    Files()[prefix + "1"] = FakeFile{4, 4, false, [level](int, std::int64_t i) { return i == 0 ? 2 * level : level; }};
    AddFile(prefix + "2", 3 * level);
    AddFile(prefix + "3", 0.9f * level);
  };
  set("d", 10);   // darks: not scaled, corner median 20, elsewhere 10
  set("f", 100);  // flats: scaled, median 100 everywhere, correction 1
  ASSERT_EQ(Build({}, {"d1", "d2", "d3"}, {"f1", "f2", "f3"}, 1), IPR_OK);
  ImageHandle img = Keep(MakeConstant(4, 4, false, 200));
  ASSERT_EQ(IPR_CalibrateImage(img), IPR_OK);
  // The flat less the dark master: 80 at the corner, 90 elsewhere, central
  // mean 90: the corner's correction is 90 / 80.
  const auto got = Pixels(img);
  EXPECT_NEAR(got[0], (200 - 20) * 90.0f / 80.0f + 100, 1e-3);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_NEAR(got[i], 200 - 10 + 100, 1e-3) << i;
}

// Median masters come out the same bit for bit whether their frames are
// spooled in memory files, on disk or partly in each: darks of 16-bit
// integers, flats with fractions (scaled to the first).
TEST_F(CalibrationTest, MedianMastersAreTheSameWhereverTheirFramesAreSpooled) {
  const int w = 40, h = 30;
  for (int i = 0; i < 5; ++i) {
    Files()["d" + std::to_string(i)] = FakeFile{w, h, false, [i](int, std::int64_t p) {
      return static_cast<float>((p * 13 + i * 29) % 97 + 50);
    }};
    Files()["f" + std::to_string(i)] = FakeFile{w, h, false, [i](int, std::int64_t p) {
      return static_cast<float>((p * 7 + i * 3) % 41 + 900) * (1.0f + 0.125f * i);
    }};
  }
  auto calibrated = [&](const char* budget) {
    ScopedMemoryBudget storage(budget);
    EXPECT_EQ(Build({}, {"d0", "d1", "d2", "d3", "d4"}, {"f0", "f1", "f2", "f3", "f4"}, 1), IPR_OK) << budget;
    ImageHandle img = Keep(MakeImage(w, h, false, [](int, std::int64_t p) { return static_cast<float>(p % 500 + 1000); }));
    EXPECT_EQ(IPR_CalibrateImage(img), IPR_OK) << budget;
    std::vector<std::uint32_t> bits;
    for (float v : Pixels(img)) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
  };
  // 16-bit darks take 2400 bytes, float flats 4800: 5000 bytes hold two darks.
  const auto inMemory = calibrated("1g");
  EXPECT_EQ(calibrated("0"), inMemory) << "on disk";
  EXPECT_EQ(calibrated("5000"), inMemory) << "in memory and on disk";
}

TEST_F(CalibrationTest, AFrameOfAnotherSizeFailsTheBuildAtItsPosition) {
  for (int median : {0, 1}) {
    AddFile("d1", 10);
    AddFile("d2", 10);
    AddFile("f1", 100);
    AddFile("f2", 100, 5, 4);  // another width
    AddFile("f3", 100, 4, 4, true);  // another colour type
    EXPECT_EQ(Build({}, {"d1", "d2"}, {"f1", "f2"}, median), IPR_E_SIZEMISMATCH);
    EXPECT_EQ(m_set, 3);
    EXPECT_EQ(m_counter, 1);
    EXPECT_EQ(IPR_GetCalColorType(), -1);
    EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
    ImageHandle img = Keep(MakeConstant(4, 4, false, 1));
    EXPECT_EQ(IPR_CalibrateImage(img), IPR_E_CALSIZE) << "a failed build leaves no master";
    EXPECT_EQ(Build({}, {"d1", "d2"}, {"f3"}, median), IPR_E_SIZEMISMATCH);
    EXPECT_EQ(m_counter, 0);
  }
}

TEST_F(CalibrationTest, AFailedSetFreesTheMasterItWasBuilding) {
  // One set built on its own into a handle of the caller's: a failure at the
  // second file frees the first frame's image (median) or the running sum
  // (average) as well as the spool set.
  for (int median : {0, 1}) {
    AddFile("a1", 10);
    AddFile("a2", 10, 6, 4);
    const std::vector<const char*> names = {"a1", "a2"};
    ImageHandle master = nullptr;
    int count = 2;
    int counter = -1;
    EXPECT_EQ(IPR_BuildCalMaster(&master, nullptr, median, names.data(), &count, &counter, 0), IPR_E_SIZEMISMATCH);
    EXPECT_EQ(master, nullptr);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
    EXPECT_EQ(ImagesInUse(), 0) << "median " << median;
  }
}

TEST_F(CalibrationTest, AnUnreadableFileFailsTheBuild) {
  AddFile("d1", 10);
  EXPECT_EQ(Build({"d1", "missing"}, {"d1"}, {}), IPR_E_OPEN);
  EXPECT_EQ(m_set, 2);
  EXPECT_EQ(m_counter, 1);
  EXPECT_EQ(IPR_GetCalColorType(), -1);
}

TEST_F(CalibrationTest, TheEngineComparesSizeAndColourItself) {
  AddFile("d1", 10);
  ASSERT_EQ(Build({}, {"d1"}, {}), IPR_OK);
  struct Case {
    int w, h;
    bool colour;
    ImageStatus expected;
  };
  for (const Case& c : {Case{5, 4, false, IPR_E_CALSIZE}, Case{4, 9, false, IPR_E_CALSIZE},
                        Case{4, 4, true, IPR_E_CALCOLOR}, Case{4, 4, false, IPR_OK}}) {
    ImageHandle img = Keep(MakeConstant(c.w, c.h, c.colour, 1));
    EXPECT_EQ(IPR_CalibrateImage(img), c.expected) << c.w << "x" << c.h;
  }
  ImageHandle none = nullptr;
  EXPECT_EQ(IPR_CalibrateImage(none), IPR_E_HANDLE);
}

TEST_F(CalibrationTest, ColourMastersCalibrateEveryPlane) {
  Files()["d1"] = FakeFile{4, 4, true, [](int p, std::int64_t) { return static_cast<float>(10 * (p + 1)); }};
  Files()["f1"] = FakeFile{4, 4, true, [](int p, std::int64_t i) { return static_cast<float>(10 * (p + 1) + (i % 2 ? 50 : 100)); }};
  ASSERT_EQ(Build({}, {"d1"}, {"f1"}), IPR_OK);
  EXPECT_EQ(IPR_GetCalColorType(), 1);
  ImageHandle img = Keep(MakeImage(4, 4, true, [](int p, std::int64_t i) { return static_cast<float>(10 * (p + 1) + (i % 2 ? 50 : 100)); }));
  ASSERT_EQ(IPR_CalibrateImage(img), IPR_OK);
  for (int p = 0; p < 3; ++p) {
    for (float v : Pixels(img, p)) EXPECT_NEAR(v, 75 + 100, 1e-3) << p;
  }
}

TEST_F(CalibrationTest, EmptyListsLeaveTheSizeUnsetAndNoMaster) {
  EXPECT_EQ(Build({}, {}, {}), IPR_OK);
  EXPECT_EQ(m_size[0], 2147483647);
  EXPECT_EQ(m_size[1], 2147483647);
  EXPECT_EQ(IPR_GetCalColorType(), -1);
}

TEST_F(CalibrationTest, EngineShutDownFreesTheMasters) {
  AddFile("d1", 10);
  ASSERT_EQ(Build({}, {"d1"}, {}), IPR_OK);
  ASSERT_EQ(IPR_GetCalColorType(), 0);
  IPR_Shutdown();
  EXPECT_EQ(IPR_GetCalColorType(), -1);
  ImageHandle img = Keep(MakeConstant(4, 4, false, 1));
  EXPECT_EQ(IPR_CalibrateImage(img), IPR_E_CALSIZE);
}

}  // namespace
