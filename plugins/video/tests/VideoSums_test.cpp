// The sums of a video exposure: how many frames a frame integration takes,
// and which pixels of a grabbed frame (top-down rows at GStreamer's padded
// stride) land in which samples of the sums.

#include <gtest/gtest.h>

#include "VideoSums.h"

namespace {

using namespace zylar::video;

TEST(VideoSums, FramesForAnExposure) {
  struct Case {
    unsigned duration;  // 10 ms
    unsigned frames;
  } cases[] = {{0, 1}, {50, 1}, {399, 3}, {400, 4}, {50000, 256}, {25600, 256}, {25599, 255}};
  for (const Case& c : cases) EXPECT_EQ(FramesToIntegrate(c.duration), c.frames) << c.duration;
}

// A 5 x 4 frame at the stride of 16 bytes; pixel (x, y) is B = 10x + y,
// G = 100 + y, R = 200 + x, and the padding bytes are 0xFF.
void Fill(FrameGrabber& g) {
  g.width = 5;
  g.height = 4;
  g.stride = 16;
  g.frame.assign(g.stride * 4, 0xFF);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      std::uint8_t* p = &g.frame[static_cast<std::size_t>(y) * g.stride + static_cast<std::size_t>(x) * 3];
      p[0] = static_cast<std::uint8_t>(10 * x + y);
      p[1] = static_cast<std::uint8_t>(100 + y);
      p[2] = static_cast<std::uint8_t>(200 + x);
    }
}

TEST(VideoSums, ASubframeTakesItsRowsFromTheTopAtTheStride) {
  FrameGrabber g;
  Fill(g);
  std::vector<std::uint16_t> mono(3 * 2, 0), colour(3 * 2 * 3, 0);
  ASSERT_TRUE(IntegrateFrame(g, {2, 1, 3, 2}, mono, colour));
  ASSERT_TRUE(IntegrateFrame(g, {2, 1, 3, 2}, mono, colour));  // two frames add up
  for (int i = 0; i < 2; ++i)
    for (int x = 0; x < 3; ++x) {
      const int fx = 2 + x, fy = 1 + i;
      const int b = 10 * fx + fy, gr = 100 + fy, r = 200 + fx;
      const std::size_t at = static_cast<std::size_t>(i * 3 + x);
      EXPECT_EQ(colour[at * 3], 2 * r);
      EXPECT_EQ(colour[at * 3 + 1], 2 * gr);
      EXPECT_EQ(colour[at * 3 + 2], 2 * b);
      EXPECT_EQ(mono[at], 2 * ((b + gr + r) / 3));
    }
}

TEST(VideoSums, WhatIsOutsideTheFrameOrInvalidAddsNothing) {
  struct Case {
    const char* what;
    Subframe area;
    bool valid;
    std::size_t frameBytes;
  } cases[] = {
      {"right edge past the frame", {3, 0, 3, 1}, true, 64},
      {"bottom edge past the frame", {0, 2, 1, 3}, true, 64},
      {"negative corner", {-1, 0, 1, 1}, true, 64},
      {"invalid frame", {0, 0, 1, 1}, false, 64},
      {"short frame", {0, 0, 1, 1}, true, 40},
  };
  for (const Case& c : cases) {
    FrameGrabber g;
    Fill(g);
    g.frameValid = c.valid;
    g.frame.resize(c.frameBytes);
    std::vector<std::uint16_t> mono(20, 0), colour(60, 0);
    EXPECT_FALSE(IntegrateFrame(g, c.area, mono, colour)) << c.what;
    EXPECT_EQ(mono, std::vector<std::uint16_t>(20, 0)) << c.what;
    EXPECT_EQ(colour, std::vector<std::uint16_t>(60, 0)) << c.what;
  }
}

}  // namespace
