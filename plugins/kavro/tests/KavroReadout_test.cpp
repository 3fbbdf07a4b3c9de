/*
 * Runs the readout steps on frames built by the simulated camera and compares the samples with the
 * known test image. Raw bytes are swapped, assembled from two fields into rows, averaged in pairs
 * when binned, then cropped, in that order and in one buffer from assembly on. The remaining tests
 * feed small hand-made buffers to single steps to pin down rounding and refused arguments.
 */
#include "KavroReadout.h"

#include <gtest/gtest.h>

#include <vector>

#include "SimulatedQuillCamera.h"

namespace {

// The raw buffer as the plug-in holds it after getData: the camera's frame
// at its start, the rest of the 6,000,000 bytes untouched.
std::vector<std::uint8_t> RawBuffer(bool usb20) {
  std::vector<std::uint8_t> raw =
      SimulatedQuillCamera::RawFrame(SimulatedQuillCamera::TestImage(), usb20, usb20 ? 952320 : 960000);
  // Taken before the padding is added, so that the swap covers the camera's bytes alone.
  const std::size_t frame = raw.size();
  raw.resize(kKavroRawBytes, 0);
  SwapSampleBytes(raw.data(), frame);
  return raw;
}

std::uint16_t Sample(int x, int y) { return SimulatedQuillCamera::TestImage()[static_cast<std::size_t>(y) * 752 + x]; }

}  // namespace

TEST(KavroReadout, FullFrameGivesTheCamerasImageBackWithEvenRowsFromTheSecondField) {
  const std::vector<std::uint16_t> expected = SimulatedQuillCamera::TestImage();
  for (bool usb20 : {true, false}) {
    std::vector<std::uint8_t> raw = RawBuffer(usb20);
    std::vector<std::uint16_t> image(kKavroImageBytes / 2);
    ASSERT_TRUE(AssembleFields(raw.data(), usb20, 1, image.data()));
    ASSERT_TRUE(CropFrame(image.data(), 752, 582, 0, 0, 752, 582));
    for (int y = 0; y < 582; ++y) {
      // Every seventh column is enough to show a shifted or swapped row.
      for (int x = 0; x < 752; x += 7) ASSERT_EQ(image[y * 752 + x], expected[y * 752 + x]) << usb20 << " " << x << "," << y;
    }
  }
}

TEST(KavroReadout, BinnedTwoByTwoAveragesPairsOfTheFirstField) {
  std::vector<std::uint8_t> raw = RawBuffer(true);
  std::vector<std::uint16_t> image(kKavroImageBytes / 2);
  ASSERT_TRUE(AssembleFields(raw.data(), true, 2, image.data()));
  BinPairs(image.data(), 291);
  ASSERT_TRUE(CropFrame(image.data(), 376, 291, 0, 0, 376, 291));
  for (int r = 0; r < 291; ++r) {
    for (int c = 0; c < 376; ++c) {
      // Binned row r comes from image row 2r + 1, as the first field holds the odd rows; the mean
      // drops its fraction.
      const unsigned mean = (Sample(2 * c, 2 * r + 1) + Sample(2 * c + 1, 2 * r + 1)) / 2u;
      ASSERT_EQ(image[r * 376 + c], mean) << c << "," << r;
    }
  }
}

TEST(KavroReadout, PairMeansDoNotOverflow) {
  std::vector<std::uint16_t> image(2 * 376, 65535);
  image[2] = 65534;
  // Two samples of 65535 add up to 131070, which 16 bits cannot hold. The second pair, 65534 and
  // 65535, gives 65534 after truncation.
  BinPairs(image.data(), 1);
  EXPECT_EQ(image[0], 65535);
  EXPECT_EQ(image[1], 65534);
}

TEST(KavroReadout, SubframeIsCroppedAndOneOutsideTheFrameIsRefused) {
  std::vector<std::uint16_t> image(20);
  for (int i = 0; i < 20; ++i) image[i] = static_cast<std::uint16_t>(i);
  // Left 1, top 2 in rows of five starts at index 2 * 5 + 1 = 11; the next row starts at 16.
  ASSERT_TRUE(CropFrame(image.data(), 5, 4, 1, 2, 3, 2));
  EXPECT_EQ(std::vector<std::uint16_t>(image.begin(), image.begin() + 6), (std::vector<std::uint16_t>{11, 12, 13, 16, 17, 18}));
  struct Case { int x, y, w, h; } outside[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {4, 0, 2, 1}, {0, 3, 1, 2}, {0, 0, 6, 1}, {0, 0, 1, 5}};
  for (const Case& c : outside) EXPECT_FALSE(CropFrame(image.data(), 5, 4, c.x, c.y, c.w, c.h)) << c.x << "," << c.y;
}

TEST(KavroReadout, OnlyBinningOneAndTwoAssemble) {
  std::vector<std::uint8_t> raw(kKavroRawBytes);
  std::vector<std::uint16_t> image(kKavroImageBytes / 2, 9);
  for (int binY : {0, 3, -1}) EXPECT_FALSE(AssembleFields(raw.data(), true, binY, image.data())) << binY;
  // A refused binning leaves the first sample as it was.
  EXPECT_EQ(image[0], 9);
}
