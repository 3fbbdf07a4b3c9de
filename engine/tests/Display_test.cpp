/*
 * Exercises the conversion of image slots into display bitmaps: 8-bit indices with a palette for
 * mono images, 24-bit BGR for colour. A value maps to trunc((v - low) * 64 / (high - low)),
 * clamped to 0..255, so the high level lands on entry 64 and the steps above it keep brighter
 * detail for later level changes. A render either rewrites the bitmap or keeps the indices and
 * only remaps what they show. Most tests set levels in the slot, render, then read back its bits
 * and palette. Which route a render takes depends on earlier renders, the colour index cache and a
 * cached camera frame, so the order of calls within a test matters.
 */
#include "engine/Display.h"
#include "engine/Histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "support/TestImage.h"

namespace {

// Brackets each test with library start and shutdown. The static helpers look the slot up by
// handle on every call and use the result unchecked, so they need a handle that is still live.
class DisplayTest : public ::testing::Test, public zylar::testing::TestImages {
 protected:
  void SetUp() override {
    IPR_Startup();
    const int shape[2] = {176, 80};
    IPR_SetParameters(1, shape, 0);
  }
  void TearDown() override {
    // Images are deleted while the library is still running, so this has to come before the
    // shutdown.
    DeleteAll();
    IPR_Shutdown();
  }



  static void Levels(ImageHandle h, float low, float high) {
    // Writes the slot fields directly and marks nothing dirty. The next render notices the change
    // by comparing these levels with those of the last full render.
    ImageSlot* s = IPR_FindImageSlot(h);
    s->displayLow = low;
    s->displayHigh = high;
  }

  // Renders and tells whether it was a full render (the bits were handed out).
  static bool Render(ImageHandle h, int mode = kPaletteGrey, int forceFull = 0) {
    // A palette-only render leaves the bits and count arguments untouched, so a pointer that is
    // still null after the call identifies that route. The call also updates the slot's render
    // state, which means a Render inside an assertion is a step of the test and cannot be dropped
    // or repeated freely.
    unsigned char* bits = nullptr;
    int count = -1;
    BitmapInfo* info = nullptr;
    // EXPECT is used because the fatal ASSERT macros of GoogleTest do not compile in a function
    // that returns a value.
    EXPECT_EQ(IPR_RenderDisplay(h, mode, &bits, &count, &info, forceFull), IPR_OK);
    ImageSlot* s = IPR_FindImageSlot(h);
    // The bitmap info is handed out on both routes, so it is checked before the early return.
    EXPECT_EQ(info, IPR_SlotBitmapInfo(s));
    if (bits == nullptr)
      return false;
    EXPECT_EQ(bits, s->displayBits);
    // The count covers padding too: a 3 x 2 mono image has a stride of 4 and reports 8 bytes.
    EXPECT_EQ(count, s->displayStride * s->height);
    return true;
  }

  // Byte of pixel (x, y) of a mono bitmap (bottom-up rows).
  static int MonoByte(ImageHandle h, int x, int y) {
    // Plane row 0 is the last row in memory. In a 3 x 2 image with stride 4, pixel (0, 0) is byte
    // (2 - 1 - 0) * 4 + 0 = 4.
    const ImageSlot* s = IPR_FindImageSlot(h);
    return s->displayBits[(s->height - 1 - y) * s->displayStride + x];
  }

  static RgbQuad Entry(ImageHandle h, int i) {
    return IPR_FindImageSlot(h)->displayPalette.colors[i];
  }

};

TEST_F(DisplayTest, RenderIndexTable) {
  struct Row {
    float value;
    int index;
  };
  // With levels 0..1000 the index is value * 64 / 1000, truncated. 15.625 gives exactly 1 while
  // 15.6 gives 0.998 and so 0; 3984.375 is the first value to reach 255. Infinities clamp to the
  // ends and NaN must come out as 0.
  const Row rows[] = {
      {-5.0f, 0},          {0.0f, 0},           {15.625f, 1},    {15.6f, 0},
      {500.0f, 32},        {999.99f, 63},       {1000.0f, 64},   {3984.375f, 255},
      {3980.0f, 254},      {1e30f, 255},        {INFINITY, 255}, {-INFINITY, 0},
      {std::nanf(""), 0},  {-1e30f, 0},
  };
  // Each value twice, so that it passes both the eight-wide and the single
  // pixel loop of a row.
  const int n = static_cast<int>(std::size(rows));
  ImageHandle h = Mono(2 * n, 1, [&](int x, int) { return rows[x % n].value; });
  Levels(h, 0.0f, 1000.0f);
  ASSERT_TRUE(Render(h));
  for (int x = 0; x < 2 * n; ++x)
    EXPECT_EQ(MonoByte(h, x, 0), rows[x % n].index) << rows[x % n].value << " at " << x;
}

TEST_F(DisplayTest, MonoGreyShowsHalfLevelAsGrey128) {
  // 500 is half the range, so its index is 32 and the grey palette shows 4 * 32 = 128. 1000 gives
  // entry 64, the first that is full white.
  ImageHandle h = Mono(3, 1, [](int x, int) { return x == 0 ? 500.0f : x == 1 ? 1000.0f : -3.0f; });
  Levels(h, 0.0f, 1000.0f);
  ASSERT_TRUE(Render(h));
  const int expected[3][3] = {{128, 128, 128}, {255, 255, 255}, {0, 0, 0}};
  for (int x = 0; x < 3; ++x) {
    const RgbQuad q = Entry(h, MonoByte(h, x, 0));
    EXPECT_EQ(q.rgbRed, expected[x][0]);
    EXPECT_EQ(q.rgbGreen, expected[x][1]);
    EXPECT_EQ(q.rgbBlue, expected[x][2]);
  }
}

TEST_F(DisplayTest, BitmapIsBottomUpWithPaddedRows) {
  ImageHandle h = Mono(3, 2, [](int x, int y) { return float(16 * (x + 3 * y)); });
  // A range of 64 makes the index equal to the value, so the expected bytes below are the pixel
  // values themselves.
  Levels(h, 0.0f, 64.0f);
  ASSERT_TRUE(Render(h));
  const ImageSlot* s = IPR_FindImageSlot(h);
  // Three pixel bytes are rounded up to a multiple of four, and the extra byte must be zero.
  ASSERT_EQ(s->displayStride, 4);
  const unsigned char expected[8] = {48, 64, 80, 0,   // plane row 1
                                     0, 16, 32, 0};   // plane row 0
  EXPECT_EQ(std::memcmp(s->displayBits, expected, 8), 0);
  const BitmapInfoHeader& hd = s->displayHeader;
  EXPECT_EQ(hd.biSize, 40u);
  EXPECT_EQ(hd.biWidth, 3);
  // In a Windows bitmap header a positive height is what declares the rows to be bottom-up.
  EXPECT_EQ(hd.biHeight, 2);
  EXPECT_EQ(hd.biPlanes, 1);
  EXPECT_EQ(hd.biBitCount, 8);
  EXPECT_EQ(hd.biCompression, 0u);
  EXPECT_EQ(hd.biClrUsed, 256u);
  EXPECT_EQ(hd.biSizeImage, 0u);
}

// Equal levels leave a range of zero, which the index formula cannot divide by. Every pixel is
// then expected to be 0, even 1e9, which lies far above both levels.
TEST_F(DisplayTest, EqualLevelsGiveIndexZero) {
  ImageHandle h = Mono(4, 1, [](int x, int) { return x == 0 ? 99.0f : x == 1 ? 100.0f : x == 2 ? 1e9f : std::nanf(""); });
  Levels(h, 100.0f, 100.0f);
  ASSERT_TRUE(Render(h));
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(MonoByte(h, x, 0), 0) << x;
}

TEST_F(DisplayTest, DefaultPaletteTable) {
  struct Row {
    int mode;
    int entry;
    int r, g, b, reserved;  // reserved -1: not checked
  };
  // Entries below 64 hold 4 * i and the rest 255, placed in the channels the mode selects. Mode 3
  // divides that by 8 with truncation: entry 63 gives 252 / 8 = 31. Modes 7 and -2 are outside the
  // listed range and must give the same red ramp as mode 1.
  const Row rows[] = {
      {0, 0, 0, 0, 0, 255},      {0, 1, 4, 4, 4, 255},     {0, 63, 252, 252, 252, 255},
      {0, 64, 255, 255, 255, 255}, {0, 255, 255, 255, 255, 255},
      {1, 10, 40, 0, 0, -1},     {1, 64, 255, 0, 0, -1},   {1, 255, 255, 0, 0, -1},
      {2, 10, 0, 0, 40, -1},     {2, 200, 0, 0, 255, -1},
      {3, 63, 31, 31, 31, -1},   {3, 7, 3, 3, 3, -1},      {3, 100, 31, 31, 31, -1},
      {7, 63, 252, 0, 0, -1},    {-2, 64, 255, 0, 0, -1},
  };
  ImageHandle h = Mono(2, 2, [](int, int) { return 0.0f; });
  for (const Row& r : rows) {
    // The full render is forced because, after the first row, the unchanged image would take the
    // palette-only route and Render would return false.
    ASSERT_TRUE(Render(h, r.mode, 1));
    const RgbQuad q = Entry(h, r.entry);
    EXPECT_EQ(q.rgbRed, r.r) << "mode " << r.mode << " entry " << r.entry;
    EXPECT_EQ(q.rgbGreen, r.g) << "mode " << r.mode << " entry " << r.entry;
    EXPECT_EQ(q.rgbBlue, r.b) << "mode " << r.mode << " entry " << r.entry;
    if (r.reserved >= 0) {
      EXPECT_EQ(q.rgbReserved, r.reserved) << "mode " << r.mode << " entry " << r.entry;
    }
  }
}

TEST_F(DisplayTest, WideningTheLevelsRewritesThePaletteOnly) {
  ImageHandle h = Mono(8, 8, [](int x, int y) { return float(125 * x + y); });
  Levels(h, 0.0f, 1000.0f);
  ASSERT_TRUE(Render(h));
  const ImageSlot* s = IPR_FindImageSlot(h);
  // The stride is 8 here, so these 64 bytes are the whole bitmap.
  const std::vector<unsigned char> before(s->displayBits, s->displayBits + 32 * 2);

  Levels(h, 0.0f, 2000.0f);
  // Recognisable values go in so that the checks below can prove the call wrote neither output.
  unsigned char* bits = reinterpret_cast<unsigned char*>(0x1);
  int count = 12345;
  BitmapInfo* info = nullptr;
  ASSERT_EQ(IPR_RenderDisplay(h, kPaletteGrey, &bits, &count, &info, 0), IPR_OK);
  EXPECT_EQ(bits, reinterpret_cast<unsigned char*>(0x1));
  EXPECT_EQ(count, 12345);
  EXPECT_EQ(info, IPR_SlotBitmapInfo(IPR_FindImageSlot(h)));
  EXPECT_EQ(std::memcmp(before.data(), s->displayBits, before.size()), 0);
  // Entry 64 still stands for level 1000, as the indices were made at 0..1000. Under 0..2000 it
  // shows 1000 * 256 / 2000 = 128.
  EXPECT_EQ(Entry(h, 64).rgbRed, 128);
  EXPECT_EQ(Entry(h, 32).rgbGreen, 64);
  EXPECT_EQ(Entry(h, 200).rgbBlue, 255);  // 400, clamped
  // The rendered levels describe the stored indices, so a palette-only update must not move them;
  // the next comparison is again made against 0..1000.
  EXPECT_EQ(s->renderedHigh, 1000.0f);

  // Four times wider than rendered: every entry would be in range; rejected.
  Levels(h, 0.0f, 5000.0f);
  ASSERT_TRUE(Render(h));
  EXPECT_EQ(s->renderedHigh, 5000.0f);
  EXPECT_EQ(MonoByte(h, 8 - 1, 0), 11);  // 875 * 64 / 5000 = 11.2
  EXPECT_EQ(Entry(h, 64).rgbRed, 255);

  // Narrowed to 400..420: one entry in range; rejected.
  Levels(h, 400.0f, 420.0f);
  ASSERT_TRUE(Render(h));
  EXPECT_EQ(MonoByte(h, 3, 0), 0);           // 375
  EXPECT_EQ(MonoByte(h, 3, 7), 0);           // 382
  // (500 - 400) * 64 / 20 = 320, which clamps to 255.
  EXPECT_EQ(MonoByte(h, 4, 0), 255);         // 500
}

TEST_F(DisplayTest, PaletteOnlyUpdateFollowsTheNightVisionMode) {
  ImageHandle h = Mono(4, 4, [](int x, int) { return float(250 * x); });
  Levels(h, 0.0f, 1000.0f);
  ASSERT_TRUE(Render(h, kPaletteDim));
  Levels(h, 0.0f, 2000.0f);
  ASSERT_FALSE(Render(h, kPaletteDim));
  EXPECT_EQ(Entry(h, 64).rgbRed, 16);  // 128 * 1 / 8
  EXPECT_EQ(Entry(h, 64).rgbBlue, 16);
  // A change of mode alone needs no new indices, because the mode affects just the colours they
  // select.
  ASSERT_FALSE(Render(h, kPaletteRed));  // palette follows, bits stay
  EXPECT_EQ(Entry(h, 64).rgbRed, 128);
  EXPECT_EQ(Entry(h, 64).rgbGreen, 0);
}

TEST_F(DisplayTest, PixelChangesAndForceFullRenderAgain) {
  ImageHandle h = Mono(4, 4, [](int, int) { return 10.0f; });
  Levels(h, 0.0f, 1000.0f);
  ASSERT_TRUE(Render(h));
  ASSERT_FALSE(Render(h));  // nothing changed: palette only
  // The levels are unchanged, so only this call can make the next render a full one.
  IPR_InvalidateImage(h);
  ASSERT_TRUE(Render(h));
  ASSERT_TRUE(Render(h, kPaletteGrey, 1));
}

TEST_F(DisplayTest, ColourBitmapIsBgrWithPaddedRows) {
  ImageHandle h = Colour(3, 2, [](int x, int y) { return float(100 * x + 10 * y); });
  // The expected values below show that the green plane holds v + 1 and the blue plane v + 2,
  // which lets a swapped channel be noticed.
  Levels(h, 0.0f, 320.0f);  // index = v / 5
  ASSERT_TRUE(Render(h));
  const ImageSlot* s = IPR_FindImageSlot(h);
  ASSERT_EQ(s->displayStride, 12);
  EXPECT_EQ(s->displayHeader.biBitCount, 24);
  EXPECT_EQ(s->displayHeader.biClrUsed, 0u);
  for (int y = 0; y < 2; ++y) {
    // Nine colour bytes per row are padded to 12, and plane row 0 is stored second.
    const unsigned char* row = s->displayBits + (1 - y) * 12;
    for (int x = 0; x < 3; ++x) {
      const float r = float(100 * x + 10 * y);
      const auto level = [](float v) { int i = int(v / 5.0f); return i < 64 ? 4 * i : 255; };
      EXPECT_EQ(row[3 * x], level(r + 2.0f)) << x << "," << y;
      EXPECT_EQ(row[3 * x + 1], level(r + 1.0f)) << x << "," << y;
      EXPECT_EQ(row[3 * x + 2], level(r)) << x << "," << y;
    }
    EXPECT_EQ(row[9], 0);
    EXPECT_EQ(row[10], 0);
    EXPECT_EQ(row[11], 0);
  }
}

TEST_F(DisplayTest, ColourPaletteOnlyUpdateUsesTheCachedIndices) {
  ImageHandle h = Colour(4, 4, [](int x, int) { return float(250 * x); });
  Levels(h, 0.0f, 1000.0f);
  ASSERT_TRUE(Render(h));
  // The planes are not read by a palette-only update.
  ImageSlot* s = IPR_FindImageSlot(h);
  // Had the update read the planes again, the pixels would turn black instead of showing the
  // values expected below.
  for (int i = 0; i < 16; ++i)
    s->redPlane[i] = s->greenPlane[i] = s->bluePlane[i] = 0.0f;
  Levels(h, 0.0f, 2000.0f);
  // A 24-bit bitmap has no palette to rewrite, so here the bits themselves are recomputed from the
  // cached indices, although no pointer is handed out.
  ASSERT_FALSE(Render(h));
  // x = 3: level 750 was index 48; at 0..2000 it shows 750 * 256 / 2000 = 96.
  EXPECT_EQ(s->displayBits[(3 - 0) * s->displayStride + 3 * 3 + 2], 96);
  // x = 1: 250 was index 16, now 32.
  EXPECT_EQ(s->displayBits[3 * 3 + 2 - 6], 32);
}

TEST_F(DisplayTest, ColourCacheBelongsToTheLastColourImage) {
  ImageHandle a = Colour(4, 4, [](int x, int) { return float(100 * x); });
  ImageHandle b = Colour(4, 4, [](int, int y) { return float(100 * y); });
  Levels(a, 0.0f, 1000.0f);
  Levels(b, 0.0f, 1000.0f);
  ASSERT_TRUE(Render(a));
  ASSERT_TRUE(Render(b));
  Levels(a, 0.0f, 2000.0f);
  // Going from 0..1000 to 0..2000 would be a palette-only update if the cache were still a's. This
  // full render takes the cache back and sets the rendered levels to 0..2000, against which the
  // two later changes are compared.
  ASSERT_TRUE(Render(a));  // the cache holds b's indices
  Levels(a, 0.0f, 3000.0f);
  ASSERT_FALSE(Render(a));
  // A mono image does not take the colour cache over.
  ImageHandle m = Mono(4, 4, [](int, int) { return 1.0f; });
  ASSERT_TRUE(Render(m));
  Levels(a, 0.0f, 4000.0f);
  ASSERT_FALSE(Render(a));
}

// A screen-stretch change marks nothing dirty: the next render compares the
// levels with those of its last full render and rewrites the palette alone.
TEST_F(DisplayTest, ScreenStretchChangeIsShownByThePaletteAlone) {
  ImageHandle h = Mono(16, 16, [](int x, int y) { return float(60 * x + y); });
  ScreenStretchState st{};
  st.low = 0.0f;
  st.high = 1000.0f;
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpSetLevels, &st), IPR_OK);
  ASSERT_TRUE(Render(h));
  st.high = 1500.0f;
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpSetLevels, &st), IPR_OK);
  EXPECT_FALSE(Render(h));
  EXPECT_EQ(Entry(h, 64).rgbRed, 170);  // 1000 * 256 / 1500 = 170.7
}

// Lives at namespace scope so that the hook can record its calls without capturing anything.
std::vector<int> g_waitCalls;

TEST_F(DisplayTest, WaitHookSurroundsFullRendersOnly) {
  g_waitCalls.clear();
  IPR_SetRenderWaitHook([](int begin) { g_waitCalls.push_back(begin); });
  ImageHandle h = Mono(4, 4, [](int x, int) { return float(250 * x); });
  Levels(h, 0.0f, 1000.0f);
  ASSERT_TRUE(Render(h));
  Levels(h, 0.0f, 2000.0f);
  ASSERT_FALSE(Render(h));
  // The hook is removed before the last full render, which must add no calls. The expected pair 1,
  // 0 therefore comes from the first render alone, its begin and its end.
  IPR_SetRenderWaitHook(nullptr);
  ASSERT_TRUE(Render(h, kPaletteGrey, 1));
  EXPECT_EQ(g_waitCalls, (std::vector<int>{1, 0}));
}

// ------------------------------------------------------------ camera fast path

TEST_F(DisplayTest, CameraFramePathScalesBy63) {
  const int w = 5, hgt = 2;
  // The scale is an integer factor, 63 * 256 / 1000 = 16.1 cut to 16. The value 1000 becomes 16000
  // / 256 = 62.5 and so 62, where the float path gives 64; that difference is how the tests tell
  // which path ran. 15 and 16, and likewise 31 and 32, straddle an index step.
  std::vector<unsigned short> frame = {0, 500, 1000, 2000, 65535, 16, 15, 31, 32, 999};
  ImageHandle h = Mono(w, hgt, [&](int x, int y) { return float(frame[y * w + x]); });
  Levels(h, 0.0f, 1000.0f);
  IPR_CacheCameraBuffer(frame.data(), w, hgt, h);
  ASSERT_TRUE(Render(h));
  // factor 16 / 256: index = 16 u / 256
  const int expected[10] = {0, 31, 62, 125, 255, 1, 0, 1, 2, 62};
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(MonoByte(h, i % w, i / w), expected[i]) << frame[i];
  // The copy served one render; the next full render uses the float path.
  ASSERT_TRUE(Render(h, kPaletteGrey, 1));
  EXPECT_EQ(MonoByte(h, 2, 0), 64);
}

TEST_F(DisplayTest, CameraFramePathTable) {
  struct Row {
    float low, high;
    unsigned short value;
    int index;
  };
  // The last rows put black about 1e9 below or 1e12 above the 16-bit range, so the differences do
  // not fit a 32-bit integer and must still clamp to the correct end. At 1e12 neighbouring floats
  // are 65536 apart, making that the smallest range that keeps the levels distinct.
  const Row rows[] = {
      {0.0f, 20000.0f, 20000, 62},        // factor 103 / 32768
      {0.0f, 20000.0f, 10000, 31},
      {100.0f, 1100.0f, 50, 0},           // below black
      {-500.0f, 500.0f, 500, 62},         // factor 16: 16 * 1000 / 256 = 62.5
      {-1.0e9f, -1.0e9f + 1024.0f, 0, 255},  // black far below: no 32-bit overflow
      {-1.0e9f, -1.0e9f + 1024.0f, 65535, 255},
      {1.0e12f, 1.0e12f + 65536.0f, 65535, 0},
  };
  for (const Row& r : rows) {
    ImageHandle h = Mono(1, 1, [&](int, int) { return float(r.value); });
    Levels(h, r.low, r.high);
    IPR_CacheCameraBuffer(&r.value, 1, 1, h);
    ASSERT_TRUE(Render(h));
    EXPECT_EQ(MonoByte(h, 0, 0), r.index) << r.low << ".." << r.high << " u " << r.value;
  }
}

TEST_F(DisplayTest, CameraFrameIsUsedOnlyForItsOwnImageAndSize) {
  std::vector<unsigned short> frame(16, 1000);
  ImageHandle owner = Mono(4, 4, [](int, int) { return 1000.0f; });
  ImageHandle other = Mono(4, 4, [](int, int) { return 1000.0f; });
  ImageHandle bigger = Mono(8, 2, [](int, int) { return 1000.0f; });
  for (ImageHandle h : {owner, other, bigger})
    Levels(h, 0.0f, 1000.0f);

  IPR_CacheCameraBuffer(frame.data(), 4, 4, owner);
  // The copy belongs to another image, so this render must decline it, and declining also discards
  // it. That is why the owner itself then gets 64 and not 62.
  ASSERT_TRUE(Render(other));
  EXPECT_EQ(MonoByte(other, 0, 0), 64);  // float path
  ASSERT_TRUE(Render(owner));
  EXPECT_EQ(MonoByte(owner, 0, 0), 64);  // the declined copy is gone

  // An 8 x 2 image has the same 16 pixels as the 4 x 4 frame, so width and height have to be
  // compared, not the pixel count.
  IPR_CacheCameraBuffer(frame.data(), 4, 4, bigger);
  ASSERT_TRUE(Render(bigger));
  EXPECT_EQ(MonoByte(bigger, 0, 0), 64);

  // Levels closer than 1 make the fast path decline.
  Levels(owner, 0.0f, 0.5f);
  IPR_CacheCameraBuffer(frame.data(), 4, 4, owner);
  // Forced because the owner was rendered before; a palette-only update would leave the old
  // indices in place and not try the frame at all.
  ASSERT_TRUE(Render(owner, kPaletteGrey, 1));
  EXPECT_EQ(MonoByte(owner, 0, 0), 255);

  // A colour render drops the copy.
  Levels(owner, 0.0f, 1000.0f);
  IPR_CacheCameraBuffer(frame.data(), 4, 4, owner);
  ImageHandle c = Colour(2, 2, [](int, int) { return 1.0f; });
  ASSERT_TRUE(Render(c));
  ASSERT_TRUE(Render(owner, kPaletteGrey, 1));
  EXPECT_EQ(MonoByte(owner, 0, 0), 64);

  // Null frames leave the cache empty.
  IPR_CacheCameraBuffer(nullptr, 4, 4, owner);
  // Calls the fast path directly, where false means that it declined and rendered nothing.
  EXPECT_FALSE(IPR_RenderCameraBuffer(IPR_FindImageSlot(owner)));
}

// ------------------------------------------------------------ errors and scale

TEST_F(DisplayTest, UnknownHandleAndEmptyImage) {
  unsigned char* bits = nullptr;
  int count = 0;
  BitmapInfo* info = nullptr;
  EXPECT_EQ(IPR_RenderDisplay(reinterpret_cast<ImageHandle>(std::uintptr_t{424242}), 0, &bits,
                              &count, &info, 0),
            IPR_E_HANDLE);
  EXPECT_EQ(IPR_RenderDisplay(nullptr, 0, &bits, &count, &info, 0), IPR_E_HANDLE);
  ImageHandle empty = nullptr;
  ASSERT_EQ(IPR_NewHandle(&empty), IPR_OK);
  Adopt(empty);
  // A handle that exists but has no pixels is reported as a bad argument, not as a bad handle, and
  // the outputs stay as they were.
  EXPECT_EQ(IPR_RenderDisplay(empty, 0, &bits, &count, &info, 0), IPR_E_ARGUMENT);
  EXPECT_EQ(bits, nullptr);
  ImageHandle h = Mono(2, 2, [](int, int) { return 1.0f; });
  // The output pointers are optional, even for a forced full render.
  EXPECT_EQ(IPR_RenderDisplay(h, 0, nullptr, nullptr, nullptr, 1), IPR_OK);
}

// Rows are shared among threads; every row must match the formula.
TEST_F(DisplayTest, LargeRenderMatchesTheFormulaEverywhere) {
  // The width is not a multiple of 8 or 4, so rows end in leftover pixels and mono rows need one
  // padding byte.
  const int w = 1031, hgt = 1029;
  // A fixed seed keeps the data the same from run to run.
  std::mt19937 rng(7);
  // The spread reaches both clamps: values below 37.5 give 0, and 255 starts near 37.5 + 255 *
  // 1196.75 / 64 = 4806.
  std::uniform_real_distribution<float> dist(-100.0f, 5000.0f);
  std::vector<float> values(static_cast<std::size_t>(w) * hgt);
  for (float& v : values)
    v = dist(rng);
  ImageHandle h = Mono(w, hgt, [&](int x, int y) { return values[y * w + x]; });
  ImageHandle c = Colour(w, hgt, [&](int x, int y) { return values[y * w + x]; });
  const float low = 37.5f, high = 1234.25f;
  Levels(h, low, high);
  Levels(c, low, high);
  ASSERT_TRUE(Render(h));
  ASSERT_TRUE(Render(c));
  const ImageSlot* s = IPR_FindImageSlot(h);
  const ImageSlot* cs = IPR_FindImageSlot(c);
  const auto index = [&](float v) {
    // The reference is worked out in long double so that its own rounding does not blur values
    // close to an index step.
    const long double q = (static_cast<long double>(v) - low) * 64.0L / (static_cast<long double>(high) - low);
    return q < 0 ? 0 : q >= 255 ? 255 : static_cast<int>(q);
  };
  // Mismatches are counted and checked once, instead of running over a million separate
  // expectations.
  int wrong = 0;
  for (int y = 0; y < hgt; ++y) {
    const unsigned char* row = s->displayBits + static_cast<std::ptrdiff_t>(hgt - 1 - y) * s->displayStride;
    const unsigned char* crow = cs->displayBits + static_cast<std::ptrdiff_t>(hgt - 1 - y) * cs->displayStride;
    for (int x = 0; x < w; ++x) {
      const float v = values[static_cast<std::size_t>(y) * w + x];
      wrong += row[x] != index(v);
      // The first byte of each colour pixel is blue, whose plane holds v + 2.
      const int i = index(v + 2.0f);
      wrong += crow[3 * x] != (i < 64 ? 4 * i : 255);
    }
    // Checks the padding byte after the last mono pixel, since 1031 is rounded up to 1032.
    wrong += row[w] != 0;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
