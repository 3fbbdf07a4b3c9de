/*
 * Drives the image table and the two undo tables through the IPR_ calls, then reads the slots
 * directly to see what each call left in them. The tables are global, so the fixture empties them
 * before and after each of its tests, and a handle never outlives the test that made it. The tests
 * for copy, swap and move fill the slots with numbers that differ by field and by side, run one
 * operation and read every field back, so each result names the slot it came from. Pixel checks
 * work the same way: ramp values encode plane and position, and plane pointers kept from before a
 * call tell a moved plane from a copied one. The plane allocator tests at the end need no slots
 * and run without the fixture.
 */
#include "engine/ImageStore.h"

#include "engine/FitsHeader.h"

#include "platform/FpMask.h"

#include <gtest/gtest.h>

#include <fenv.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

void FreeAllImages() {
  for (ImageSlot& s : ImageTable) {
    // The key decides, not inUse: a bare handle or an image whose planes were moved away still
    // holds its slot with inUse at 0.
    if (s.key != nullptr) {
      // The call takes the address of a handle, so it gets a local copy instead of a pointer into
      // the slot that it is emptying.
      ImageHandle h = s.key;
      IPR_FreeImage(&h);
    }
  }
  IPR_Startup();
}

class ImageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { FreeAllImages(); }
  void TearDown() override { FreeAllImages(); }

  // Uses EXPECT because the ASSERT macros only work in functions that return void. After a failure
  // the test therefore goes on with whatever handle the call left.
  ImageHandle Make(int w, int h, int colour = 0) {
    const int size[2] = {w, h};
    ImageHandle handle = nullptr;
    EXPECT_EQ(IPR_NewImage(size, colour, &handle), IPR_OK);
    return handle;
  }

  // Fills every plane with value = plane * 1000 + y * width + x.
  static void Ramp(ImageHandle h) {
    ImageSlot* s = IPR_FindImageSlot(h);
    // The position in this array is the plane number used in the ramp: mono 0, red 1, green 2,
    // blue 3. In a colour image 5 pixels wide, red at x = 1, y = 2 becomes 1000 + 11 = 1011.
    // Values stay distinct between planes as long as a plane has at most 1000 pixels.
    float* planes[4] = {s->monoPlane, s->redPlane, s->greenPlane, s->bluePlane};
    for (int p = 0; p < 4; ++p) {
      if (planes[p] == nullptr) continue;
      for (int i = 0; i < s->width * s->height; ++i) planes[p][i] = static_cast<float>(p * 1000 + i);
    }
  }
};

// ---------------------------------------------------------------------------
// Field tables for the three undo operations.

struct Field {
  // Must match the strings in the tests' lists exactly, since fields are looked up by name.
  const char* name;
  // Values travel as double, which holds every int32 and every float exactly, so one table serves
  // both kinds and the results can be compared with EXPECT_EQ.
  std::function<void(ImageSlot&, double)> set;
  std::function<double(const ImageSlot&)> get;
};

#define INT_FIELD(f) \
  Field{#f, [](ImageSlot& s, double v) { s.f = static_cast<std::int32_t>(v); }, \
        [](const ImageSlot& s) { return static_cast<double>(s.f); }}
#define FLOAT_FIELD(f) \
  Field{#f, [](ImageSlot& s, double v) { s.f = static_cast<float>(v); }, \
        [](const ImageSlot& s) { return static_cast<double>(s.f); }}
// The adjacent string literals join into one name, so ARRAY_FIELD(rangeLow, 2) is listed as
// "rangeLow[2]".
#define ARRAY_FIELD(f, i) \
  Field{#f "[" #i "]", [](ImageSlot& s, double v) { s.f[i] = static_cast<float>(v); }, \
        [](const ImageSlot& s) { return static_cast<double>(s.f[i]); }}

// The scalar fields that a test may set freely (size, colour, inUse and the
// pointers are tested with real images).
std::vector<Field> ScalarFields() {
  // The order matters: a field's position feeds ValueA and ValueB, and the swap test relies on
  // rangeIndex being at position 6. A field inserted before it shifts that number.
  return {INT_FIELD(displayStride), INT_FIELD(displayRows),   INT_FIELD(histogramValid),
          INT_FIELD(binCount),      INT_FIELD(sampleCount),   INT_FIELD(maxBinCount),
          INT_FIELD(rangeIndex),    ARRAY_FIELD(rangeLow, 0), ARRAY_FIELD(rangeLow, 1),
          ARRAY_FIELD(rangeLow, 2), ARRAY_FIELD(rangeLow, 3), ARRAY_FIELD(rangeHigh, 0),
          ARRAY_FIELD(rangeHigh, 1), ARRAY_FIELD(rangeHigh, 2), ARRAY_FIELD(rangeHigh, 3),
          INT_FIELD(displayDirty),  INT_FIELD(histogramDirty), FLOAT_FIELD(displayLow),
          FLOAT_FIELD(displayHigh), FLOAT_FIELD(renderedLow), FLOAT_FIELD(renderedHigh),
          INT_FIELD(stretchMode),   INT_FIELD(levelsFixed),   FLOAT_FIELD(pixelWidth),
          FLOAT_FIELD(pixelHeight), FLOAT_FIELD(exposure),    INT_FIELD(rangeWarning),
          FLOAT_FIELD(mean),        FLOAT_FIELD(sigma)};
}

// Distinct values per field and side, so that a field that is copied,
// exchanged or kept shows which; stretchMode and the dirty flags stay in
// their ranges. The slots hold no bins, so binCount names none.
double ValueA(const std::string& name, int i) {
  if (name == "stretchMode") return 2;
  if (name == "binCount") return 5;
  if (name == "displayDirty" || name == "histogramDirty") return 0;
  // With 29 fields side A runs from 100 to 128 and side B from 200 to 228, so the sides never
  // overlap. For example displayLow, at position 17, is 117 on side A and 217 on side B.
  return 100 + i;
}
double ValueB(const std::string& name, int i) {
  if (name == "stretchMode") return 4;
  if (name == "binCount") return 7;
  if (name == "displayDirty" || name == "histogramDirty") return 1;
  return 200 + i;
}

// Writes the scalars only and leaves planes, bins, header and key alone. A call that sets some of
// these fields itself, such as IPR_AllocDisplayBits, has to come after it.
void Fill(ImageSlot& s, bool a) {
  const auto fields = ScalarFields();
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    fields[i].set(s, a ? ValueA(fields[i].name, i) : ValueB(fields[i].name, i));
  }
}

TEST_F(ImageStoreTest, DeepCopyTakesItsFieldListOnly) {
  // Copied: levels, preset, warning, exposure, pixel size, statistics and
  // histogram state; levelsFixed is cleared; the display state of the undo
  // entry (stride, rows, dirty flags, rendered levels) stays its own.
  const std::vector<std::string> copied = {
      "histogramValid", "binCount",     "sampleCount",  "maxBinCount",  "rangeIndex",
      "rangeLow[0]",    "rangeLow[1]",  "rangeLow[2]",  "rangeLow[3]",  "rangeHigh[0]",
      "rangeHigh[1]",   "rangeHigh[2]", "rangeHigh[3]", "displayLow",   "displayHigh",
      "stretchMode",    "pixelWidth",   "pixelHeight",  "exposure",     "rangeWarning",
      "mean",           "sigma"};
  ImageHandle h = Make(4, 3);
  Ramp(h);
  ImageSlot* s = IPR_FindImageSlot(h);
  ImageSlot* u = IPR_FindShadowSlot(h, 0);
  Fill(*s, true);
  Fill(*u, false);
  ASSERT_EQ(IPR_CopyToShadow(h, 0), IPR_OK);

  const auto fields = ScalarFields();
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const std::string name = fields[i].name;
    // A field missing from the list is expected to keep the undo entry's own value, so a field
    // newly added to ScalarFields is checked without further work.
    const bool isCopied = std::find(copied.begin(), copied.end(), name) != copied.end();
    double expected = isCopied ? ValueA(name, i) : ValueB(name, i);
    // Neither side's number survives here: the image holds 122 and the entry 222, yet the copy
    // must write 0.
    if (name == "levelsFixed") expected = 0;
    EXPECT_EQ(fields[i].get(*u), expected) << name;
    EXPECT_EQ(fields[i].get(*s), ValueA(name, i)) << name << " of the image changed";
  }
  EXPECT_EQ(u->key, h);
  EXPECT_EQ(u->inUse, 1);
  EXPECT_EQ(u->width, 4);
  EXPECT_EQ(u->height, 3);
  EXPECT_EQ(u->colour, 0);
  ASSERT_NE(u->monoPlane, nullptr);
  // A different address with equal contents shows that the entry owns its own plane, so later
  // edits to the image cannot reach the undo copy.
  EXPECT_NE(u->monoPlane, s->monoPlane);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(u->monoPlane[i], s->monoPlane[i]);
  EXPECT_EQ(u->displayBits, nullptr);
}

TEST_F(ImageStoreTest, DeepCopyCopiesBinsAndColourPlanes) {
  ImageHandle h = Make(3, 2, 1);
  Ramp(h);
  ImageSlot* s = IPR_FindImageSlot(h);
  s->binCount = 5;
  s->bins = static_cast<std::int32_t*>(std::calloc(5, sizeof(std::int32_t)));
  for (int i = 0; i < 5; ++i) s->bins[i] = 10 * i;
  ASSERT_EQ(IPR_CopyToShadow(h, 1), IPR_OK);
  ImageSlot* u = IPR_FindShadowSlot(h, 1);
  ASSERT_NE(u->bins, nullptr);
  EXPECT_NE(u->bins, s->bins);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(u->bins[i], 10 * i);
  EXPECT_EQ(u->monoPlane, nullptr);
  for (float* p : {u->redPlane, u->greenPlane, u->bluePlane}) ASSERT_NE(p, nullptr);
  // Index 5 is the last pixel of a 3 by 2 plane, so a copy that stops short shows here. The ramp
  // gives 1005, 2005 and 3005 for the three planes.
  EXPECT_EQ(u->redPlane[5], s->redPlane[5]);
  EXPECT_EQ(u->greenPlane[5], s->greenPlane[5]);
  EXPECT_EQ(u->bluePlane[5], s->bluePlane[5]);

  // A second copy after the image lost its bins frees the entry's bins.
  std::free(s->bins);
  // Pointer and count are cleared together, so the next copy meets an image without bins and not a
  // pointer to freed memory.
  s->bins = nullptr;
  s->binCount = 0;
  ASSERT_EQ(IPR_CopyToShadow(h, 1), IPR_OK);
  EXPECT_EQ(u->bins, nullptr);
}

TEST_F(ImageStoreTest, SwapExchangesItsFieldListOnly) {
  // Not exchanged: key, display bitmap with stride and rows, rendered
  // levels, levelsFixed. Both sides are invalidated afterwards.
  const std::vector<std::string> kept = {"displayStride", "displayRows", "renderedLow",
                                         "renderedHigh", "levelsFixed"};
  ImageHandle h = Make(4, 3);
  ImageSlot* s = IPR_FindImageSlot(h);
  ImageSlot* u = IPR_FindShadowSlot(h, 0);
  Fill(*s, true);
  Fill(*u, false);
  s->stretchMode = kStretchModeManual;  // keeps its range index after the swap (in u)
  u->stretchMode = 2;                   // s gets it and its range index is reset
  // Kept to show that the swap exchanges the pointers: the same plane must turn up in the undo
  // entry.
  float* plane = s->monoPlane;
  ASSERT_EQ(IPR_SwapSlots(s, u), IPR_OK);

  const auto fields = ScalarFields();
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const std::string name = fields[i].name;
    // These four depend on the stretch mode or are set by the invalidation that follows the
    // exchange, so the plain A or B rule does not fit them. They are checked one by one below.
    if (name == "stretchMode" || name == "rangeIndex" || name == "displayDirty" ||
        name == "histogramDirty") {
      continue;
    }
    const bool isKept = std::find(kept.begin(), kept.end(), name) != kept.end();
    EXPECT_EQ(fields[i].get(*s), isKept ? ValueA(name, i) : ValueB(name, i)) << name;
    EXPECT_EQ(fields[i].get(*u), isKept ? ValueB(name, i) : ValueA(name, i)) << name;
  }
  // 6 is the position of rangeIndex in ScalarFields, which makes the value 106. It must follow any
  // change of order there.
  const int rangeA = static_cast<int>(ValueA("rangeIndex", 6));
  EXPECT_EQ(s->stretchMode, 2);
  EXPECT_EQ(u->stretchMode, kStretchModeManual);
  EXPECT_EQ(s->rangeIndex, 0);
  EXPECT_EQ(u->rangeIndex, rangeA);
  EXPECT_EQ(s->displayDirty, 1);
  EXPECT_EQ(s->histogramDirty, 1);
  // A bare exchange would leave u with the 0 that Fill wrote to s. Finding 1 here shows that the
  // swap marks both slots as dirty, not just the image.
  EXPECT_EQ(u->displayDirty, 1);
  EXPECT_EQ(u->histogramDirty, 1);
  EXPECT_EQ(s->key, h);
  EXPECT_EQ(u->monoPlane, plane);
  EXPECT_EQ(s->monoPlane, nullptr);
  // The entry had no image of its own, so the image slot ends up empty: no plane and width 0, but
  // still under its key.
  EXPECT_EQ(s->width, 0);
  EXPECT_EQ(u->width, 4);
  EXPECT_EQ(u->inUse, 1);
  EXPECT_EQ(IPR_SwapSlots(s, nullptr), IPR_E_HANDLE);
}

TEST_F(ImageStoreTest, MoveTakesTheWholeRecordWithoutCopyingPixels) {
  ImageHandle h = Make(4, 3);
  ImageHandle other = Make(2, 2);
  Ramp(other);
  ImageSlot* p = IPR_FindImageSlot(other);
  Fill(*p, true);
  int isNew = 0;
  // Comes after Fill because it sets displayStride and displayRows to fit the real bitmap, and
  // Fill would overwrite them.
  ASSERT_EQ(IPR_AllocDisplayBits(other, &isNew), IPR_OK);
  float* plane = p->monoPlane;
  // Given a second image, the call moves that image's record into the undo entry of h. The pixels
  // of h itself take no part.
  ASSERT_EQ(IPR_SaveUndo(h, other, 0), IPR_OK);

  ImageSlot* u = IPR_FindShadowSlot(h, 0);
  const auto fields = ScalarFields();
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const std::string name = fields[i].name;
    // Only stride and rows are reset, along with the bitmap they describe. Unlike a deep copy, the
    // move keeps levelsFixed, and unlike a swap, it leaves the dirty flags at the 0 from Fill.
    const double expected =
        (name == "displayStride" || name == "displayRows") ? 0 : ValueA(name, i);
    EXPECT_EQ(fields[i].get(*u), expected) << name;
  }
  EXPECT_EQ(u->monoPlane, plane);
  EXPECT_EQ(u->displayBits, nullptr);
  EXPECT_EQ(u->width, 2);
  // The other image keeps its key without planes, header, bins or inUse.
  EXPECT_EQ(p->key, other);
  EXPECT_EQ(p->monoPlane, nullptr);
  EXPECT_EQ(p->inUse, 0);
  EXPECT_EQ(p->displayBits, nullptr);
  // Its slot is not handed out again before the owner deletes it.
  ImageHandle next = Make(1, 1);
  EXPECT_NE(IPR_FindImageSlot(next), p);
  EXPECT_EQ(IPR_DeleteImage(&other), IPR_OK);
  EXPECT_EQ(other, nullptr);
  // The plane belongs to the undo entry since the move, so deleting the emptied image must leave
  // the entry's pointer in place.
  EXPECT_EQ(u->monoPlane, plane);
}

// ---------------------------------------------------------------------------
// Handles and slots

TEST_F(ImageStoreTest, InitSlotDefaults) {
  ImageSlot s;
  // The junk bytes make a field that the call fails to set stand out. They also fill the pointers,
  // so IPR_InitSlot must overwrite them without reading or freeing what they held.
  std::memset(&s, 0x5a, sizeof s);
  IPR_InitSlot(&s);
  EXPECT_EQ(s.key, nullptr);
  EXPECT_EQ(s.monoPlane, nullptr);
  EXPECT_EQ(s.header, nullptr);
  EXPECT_EQ(s.bins, nullptr);
  EXPECT_EQ(s.displayBits, nullptr);
  struct Expect {
    const char* name;
    double value;
  };
  const Expect table[] = {{"displayStride", 0}, {"displayRows", 0},    {"histogramValid", 0},
                          {"binCount", 0},      {"sampleCount", 0},    {"maxBinCount", 1},
                          {"rangeIndex", 0},    {"rangeLow[0]", 0},    {"rangeHigh[3]", 0},
                          {"displayDirty", 1},  {"histogramDirty", 1}, {"displayLow", 0},
                          {"displayHigh", 65535}, {"renderedLow", 0}, {"renderedHigh", 65535},
                          {"stretchMode", 1},   {"levelsFixed", 0},    {"pixelWidth", 1},
                          {"pixelHeight", 1},   {"exposure", 0},       {"rangeWarning", 0},
                          {"mean", 0},          {"sigma", 0}};
  for (const Expect& e : table) {
    bool found = false;
    for (const Field& f : ScalarFields()) {
      if (std::string(f.name) == e.name) {
        EXPECT_EQ(f.get(s), e.value) << e.name;
        found = true;
      }
    }
    // Catches a table name that matches no field, which would otherwise pass without any check.
    EXPECT_TRUE(found) << e.name;
  }
  // The display header and palette keep their bytes.
  EXPECT_EQ(s.displayHeader.biSize, 0x5a5a5a5au);
  EXPECT_EQ(s.displayPalette.colors[255].rgbRed, 0x5a);
  EXPECT_EQ(s.inUse, 0);
  EXPECT_EQ(s.colour, 0);
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.height, 0);
}

TEST_F(ImageStoreTest, HandlesAreNeverReused) {
  std::vector<ImageHandle> made;
  for (int i = 0; i < 5; ++i) made.push_back(Make(2, 2));
  for (std::size_t i = 1; i < made.size(); ++i) EXPECT_NE(made[i], made[i - 1]);
  ImageHandle fifth = made[4];
  // The delete call sets the handle it is given to null. Passing a copy leaves the old value in
  // fifth for the comparisons below.
  ImageHandle copy = fifth;
  ASSERT_EQ(IPR_DeleteImage(&copy), IPR_OK);
  EXPECT_EQ(copy, nullptr);
  ImageHandle fresh = Make(2, 2);
  EXPECT_NE(fresh, fifth);
  for (ImageHandle h : made) EXPECT_NE(fresh, h);
  // A stale handle finds nothing, even after a new image has been made since the delete.
  EXPECT_EQ(IPR_FindImageSlot(fifth), nullptr);
  EXPECT_EQ(IPR_DeleteImage(&copy), IPR_E_HANDLE);
  EXPECT_EQ(IPR_FindImageSlot(nullptr), nullptr);
}

TEST_F(ImageStoreTest, TheSlotAfterTheLastIsRefused) {
  std::vector<ImageHandle> made;
  // SetUp has emptied the table, so exactly this many handles fit. They get no planes: a handle
  // alone is enough to occupy a slot.
  for (int i = 0; i < kImageSlotCount; ++i) {
    ImageHandle h = nullptr;
    ASSERT_EQ(IPR_NewHandle(&h), IPR_OK) << i;
    made.push_back(h);
  }
  // Starts as a non-null junk value, so that the null afterwards proves the refused call wrote to
  // it.
  ImageHandle h = reinterpret_cast<ImageHandle>(std::uintptr_t{77});
  EXPECT_EQ(IPR_NewHandle(&h), IPR_E_SLOTS);
  EXPECT_EQ(h, nullptr);
  const int size[2] = {2, 2};
  h = reinterpret_cast<ImageHandle>(std::uintptr_t{77});
  // With the table full, creating an image reports IPR_E_MEMORY, while asking for a bare handle
  // reports IPR_E_SLOTS. Callers cannot tell a full table from failed memory by this code.
  EXPECT_EQ(IPR_NewImage(size, 0, &h), IPR_E_MEMORY);
  EXPECT_EQ(h, nullptr);
  // A freed slot is taken again, under a new handle.
  ImageHandle last = made.back();
  ASSERT_EQ(IPR_FreeImage(&last), IPR_OK);
  ASSERT_EQ(IPR_NewHandle(&h), IPR_OK);
  // All other slots are taken, so the freed one is the only choice. That it is the last one also
  // shows that the handles were given slots in ascending order.
  EXPECT_EQ(IPR_FindImageSlot(h), &ImageTable[kImageSlotCount - 1]);
  EXPECT_NE(h, made.back());
}

TEST_F(ImageStoreTest, NewImageSizesAndRefusals) {
  ImageHandle h = Make(5, 4, 1);
  ImageSlot* s = IPR_FindImageSlot(h);
  EXPECT_EQ(s->colour, 1);
  EXPECT_EQ(s->inUse, 1);
  EXPECT_EQ(s->monoPlane, nullptr);
  for (float* p : {s->redPlane, s->greenPlane, s->bluePlane}) {
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(p[i], 0.0f);
  }
  const int bad[][2] = {{0, 4}, {4, 0}, {-1, 4}};
  for (const auto& size : bad) {
    ImageHandle x = nullptr;
    // A bad size gives IPR_E_MEMORY here, whereas IPR_AllocMono on an existing image answers
    // IPR_E_ARGUMENT to a zero width.
    EXPECT_EQ(IPR_NewImage(size, 0, &x), IPR_E_MEMORY);
    EXPECT_EQ(x, nullptr);
  }
}

TEST_F(ImageStoreTest, FailedAllocationLeavesTheImageAsItWas) {
  ImageHandle h = Make(4, 3);
  Ramp(h);
  ImageSlot* s = IPR_FindImageSlot(h);
  float* plane = s->monoPlane;
  // Far more memory than any machine offers: the allocation fails.
  EXPECT_EQ(IPR_AllocMono(h, 1 << 30, 1 << 29), IPR_E_MEMORY);
  // Three planes of 2^58 floats come to 3 * 2^60 bytes. The checks after this show that the old
  // plane, its size and its last pixel stay in place when new planes cannot be had.
  EXPECT_EQ(IPR_AllocColor(h, 1 << 30, 1 << 28), IPR_E_MEMORY);
  EXPECT_EQ(s->monoPlane, plane);
  EXPECT_EQ(s->width, 4);
  EXPECT_EQ(s->height, 3);
  EXPECT_EQ(s->monoPlane[11], 11.0f);
  EXPECT_EQ(IPR_AllocMono(h, 0, 3), IPR_E_ARGUMENT);
  EXPECT_EQ(IPR_AllocMono(nullptr, 4, 3), IPR_E_HANDLE);
  // Allocating over existing planes replaces them.
  EXPECT_EQ(IPR_AllocColor(h, 2, 2), IPR_OK);
  // One image holds either a mono plane or colour planes, so allocating colour drops the mono
  // plane and sets the colour flag.
  EXPECT_EQ(s->monoPlane, nullptr);
  EXPECT_EQ(s->colour, 1);
  EXPECT_EQ(s->width, 2);
}

TEST_F(ImageStoreTest, MonoToColor) {
  ImageHandle h = Make(3, 2);
  Ramp(h);
  ImageSlot* s = IPR_FindImageSlot(h);
  float* mono = s->monoPlane;
  ASSERT_EQ(IPR_MonoToColor(h, 0), IPR_OK);
  EXPECT_EQ(s->monoPlane, nullptr);
  // The mono plane becomes the red plane without a copy. With a second argument of 0, green and
  // blue get copies of it; with 1 they are zero, as the second image below shows.
  EXPECT_EQ(s->redPlane, mono);
  EXPECT_EQ(s->greenPlane[4], 4.0f);
  EXPECT_EQ(s->bluePlane[5], 5.0f);
  EXPECT_EQ(s->colour, 1);
  float* red = s->redPlane;
  // An image that is already in colour is refused and keeps its planes as they are.
  EXPECT_EQ(IPR_MonoToColor(h, 1), IPR_E_ARGUMENT);
  EXPECT_EQ(s->redPlane, red);
  EXPECT_EQ(s->colour, 1);

  ImageHandle z = Make(2, 2);
  Ramp(z);
  ASSERT_EQ(IPR_MonoToColor(z, 1), IPR_OK);
  ImageSlot* zs = IPR_FindImageSlot(z);
  EXPECT_EQ(zs->redPlane[3], 3.0f);
  EXPECT_EQ(zs->greenPlane[3], 0.0f);
  EXPECT_EQ(zs->bluePlane[3], 0.0f);
  EXPECT_EQ(IPR_MonoToColor(nullptr, 1), IPR_E_HANDLE);
}

TEST_F(ImageStoreTest, FreePlanesClearsInUseAndBins) {
  ImageHandle h = Make(3, 2, 1);
  ImageSlot* s = IPR_FindImageSlot(h);
  // The slot takes over this block: the test never frees it and expects the pointer to be null
  // once the planes are freed.
  s->bins = static_cast<std::int32_t*>(std::calloc(4, sizeof(std::int32_t)));
  s->binCount = 4;
  s->histogramValid = 1;
  EXPECT_EQ(IPR_FreeColorPlanes(h), s);
  EXPECT_EQ(s->redPlane, nullptr);
  EXPECT_EQ(s->bins, nullptr);
  EXPECT_EQ(s->histogramValid, 0);
  EXPECT_EQ(s->inUse, 0);
  // The handle outlives its planes, so the same slot can be given new ones, which sets inUse
  // again.
  EXPECT_EQ(IPR_AllocMono(h, 2, 2), IPR_OK);
  EXPECT_EQ(s->inUse, 1);
  EXPECT_EQ(IPR_FreeMonoPlane(h), s);
  EXPECT_EQ(s->monoPlane, nullptr);
  EXPECT_EQ(IPR_FreeMonoPlane(nullptr), nullptr);
}

TEST_F(ImageStoreTest, DisplayBitsStrideAndReuse) {
  struct Case {
    int width, colour, stride;
  };
  // A row takes 1 byte per pixel in mono and 3 in colour, rounded up to a multiple of 4. Width 5
  // gives 5, so 8, in mono and 15, so 16, in colour.
  const Case cases[] = {{1, 0, 4}, {4, 0, 4}, {5, 0, 8}, {1, 1, 4}, {2, 1, 8}, {5, 1, 16}};
  for (const Case& c : cases) {
    ImageHandle h = Make(c.width, 3, c.colour);
    // Starts at 7, which the call never reports, so that both the 1 and the later 0 must have been
    // written.
    int isNew = 7;
    ASSERT_EQ(IPR_AllocDisplayBits(h, &isNew), IPR_OK);
    ImageSlot* s = IPR_FindImageSlot(h);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(s->displayStride, c.stride) << c.width << " colour " << c.colour;
    EXPECT_EQ(s->displayRows, 3);
    std::uint8_t* bits = s->displayBits;
    // With the size unchanged, the second call keeps the buffer and reports 0, so the bitmap's
    // address stays valid.
    ASSERT_EQ(IPR_AllocDisplayBits(h, &isNew), IPR_OK);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(s->displayBits, bits);
    IPR_DeleteImage(&h);
  }
  int isNew = 0;
  EXPECT_EQ(IPR_AllocDisplayBits(nullptr, &isNew), IPR_E_HANDLE);
}

TEST_F(ImageStoreTest, InvalidateKeepsTheManualRange) {
  ImageHandle h = Make(2, 2);
  ImageSlot* s = IPR_FindImageSlot(h);
  s->displayDirty = s->histogramDirty = 0;
  s->rangeIndex = 2;
  s->stretchMode = kStretchModeManual;
  EXPECT_EQ(IPR_InvalidateImage(h), s);
  EXPECT_EQ(s->rangeIndex, 2);
  EXPECT_EQ(s->displayDirty, 1);
  EXPECT_EQ(s->histogramDirty, 1);
  // Outside manual mode the range index does not survive an invalidation and returns to 0.
  s->stretchMode = 1;
  IPR_InvalidateSlot(s);
  EXPECT_EQ(s->rangeIndex, 0);
  EXPECT_EQ(IPR_InvalidateImage(nullptr), nullptr);
}

TEST_F(ImageStoreTest, SetParametersDirtiesImagesNotUndoEntries) {
  ImageHandle h = Make(2, 2);
  ASSERT_EQ(IPR_SaveUndo(h, nullptr, 0), IPR_OK);
  ImageSlot* s = IPR_FindImageSlot(h);
  ImageSlot* u = IPR_FindShadowSlot(h, 0);
  // Cleared on both sides first, because new slots start dirty and the effect of the call would
  // not show.
  s->displayDirty = s->histogramDirty = 0;
  u->displayDirty = u->histogramDirty = 0;
  // The first number is the bin count and the second the display height of the histogram.
  const int shape[2] = {176, 80};
  EXPECT_EQ(IPR_SetParameters(0, shape, 1), IPR_OK);
  EXPECT_EQ(FastHistogram, 0);
  EXPECT_EQ(HistogramBinCount, 176);
  EXPECT_EQ(HistogramDisplayHeight, 80);
  EXPECT_EQ(s->displayDirty, 1);
  EXPECT_EQ(s->histogramDirty, 1);
  EXPECT_EQ(u->displayDirty, 0);
  EXPECT_EQ(u->histogramDirty, 0);
  // The parameters are globals and not slot fields, so the test sets them again instead of leaving
  // 176 and 80 to the tests that follow.
  const int defaults[2] = {128, 1};
  IPR_SetParameters(1, defaults, 0);
}

TEST_F(ImageStoreTest, ImageInfo) {
  ImageHandle h = Make(3, 3);
  float pw = 0, ph = 0, e = 0, m = -1;
  ASSERT_EQ(IPR_GetImageInfo(h, &pw, &ph, &e, &m), IPR_OK);
  EXPECT_EQ(pw, 1.0f);
  EXPECT_EQ(ph, 1.0f);
  // A new image has exposure 0 in its slot, which the call reports as FLT_MAX.
  EXPECT_EQ(e, FLT_MAX);
  EXPECT_EQ(m, 0.0f);
  ImageSlot* s = IPR_FindImageSlot(h);
  for (int i = 0; i < 9; ++i) s->monoPlane[i] = -5.0f - static_cast<float>(i);
  s->exposure = 2.5f;
  // Results that the caller does not want may be passed as null.
  ASSERT_EQ(IPR_GetImageInfo(h, nullptr, nullptr, &e, &m), IPR_OK);
  EXPECT_EQ(e, 2.5f);
  // The maximum never goes below 0, although the pixels here run from -5 to -13.
  EXPECT_EQ(m, 0.0f);  // an all-negative image
  s->monoPlane[4] = 300.0f;
  // Placed directly after the largest pixel: a NaN must neither become the maximum nor displace
  // the 300 before it.
  s->monoPlane[5] = std::nanf("");
  ASSERT_EQ(IPR_GetImageInfo(h, nullptr, nullptr, nullptr, &m), IPR_OK);
  EXPECT_EQ(m, 300.0f);
  EXPECT_EQ(IPR_GetImageInfo(nullptr, &pw, nullptr, nullptr, nullptr), IPR_E_HANDLE);
}

TEST_F(ImageStoreTest, PublicEntryPointsMaskFloatingPointExceptions) {
  // Unmasked, these exceptions would raise SIGFPE. The last check shows that the call leaves them
  // masked after it returns.
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  EXPECT_FALSE(zylar::platform::AllFloatingPointExceptionsMasked());
  ImageHandle h = nullptr;
  IPR_DeleteImage(&h);  // even a refused call masks first
  EXPECT_TRUE(zylar::platform::AllFloatingPointExceptionsMasked());
}

// ---------------------------------------------------------------------------
// Undo

TEST_F(ImageStoreTest, SaveUndoOfItselfKeepsAnExistingCopy) {
  ImageHandle h = Make(2, 2);
  Ramp(h);
  ASSERT_EQ(IPR_SaveUndo(h, nullptr, 0), IPR_OK);
  ImageSlot* u = IPR_FindShadowSlot(h, 0);
  float* kept = u->monoPlane;
  // Makes image and copy differ: the ramp put 0 in this pixel, so the entry shows whether it was
  // written again.
  IPR_FindImageSlot(h)->monoPlane[0] = 99.0f;
  EXPECT_EQ(IPR_SaveUndo(h, h, 0), IPR_OK);
  EXPECT_EQ(u->monoPlane, kept);
  EXPECT_EQ(u->monoPlane[0], 0.0f);
  // With the entry empty, the image itself is copied, never emptied.
  ASSERT_EQ(IPR_SaveUndo(h, h, 1), IPR_OK);
  ImageSlot* u1 = IPR_FindShadowSlot(h, 1);
  EXPECT_EQ(u1->monoPlane[0], 99.0f);
  EXPECT_NE(IPR_FindImageSlot(h)->monoPlane, nullptr);
  EXPECT_EQ(IPR_SaveUndo(nullptr, nullptr, 0), IPR_E_HANDLE);
  // Only undo levels 0 and 1 exist, and a level out of range is reported as a handle error.
  EXPECT_EQ(IPR_SaveUndo(h, nullptr, 2), IPR_E_HANDLE);
}

TEST_F(ImageStoreTest, SwapUndoTwiceRestores) {
  ImageHandle h = Make(4, 3);
  Ramp(h);
  ImageSlot* s = IPR_FindImageSlot(h);
  s->displayLow = 10;
  s->displayHigh = 500;
  // Manual mode is what lets range index 3 come back below, since the swap's invalidation resets
  // the index in other modes.
  s->stretchMode = kStretchModeManual;
  s->rangeIndex = 3;
  s->rangeLow[3] = -1;
  s->rangeHigh[3] = 7;
  ASSERT_EQ(IPR_SaveUndo(h, nullptr, 0), IPR_OK);
  // A processing step: new size, levels and preset.
  ASSERT_EQ(IPR_AllocColor(h, 2, 2), IPR_OK);
  s->displayLow = 0;
  s->displayHigh = 255;
  s->stretchMode = 2;
  s->rangeLow[3] = 0;
  // The rendered levels describe the existing bitmap and not the image data, so they stay with the
  // slot through both swaps, as the bitmap does.
  s->renderedLow = 33;
  s->renderedHigh = 44;
  int isNew = 0;
  ASSERT_EQ(IPR_AllocDisplayBits(h, &isNew), IPR_OK);
  std::uint8_t* bits = s->displayBits;

  int size[2] = {0, 0};
  int colour = -1;
  ASSERT_EQ(IPR_SwapUndo(h, 0, size, &colour), IPR_OK);
  EXPECT_EQ(size[0], 4);
  EXPECT_EQ(size[1], 3);
  EXPECT_EQ(colour, 0);
  EXPECT_EQ(s->displayLow, 10);
  EXPECT_EQ(s->displayHigh, 500);
  EXPECT_EQ(s->stretchMode, kStretchModeManual);
  EXPECT_EQ(s->rangeIndex, 3);
  EXPECT_EQ(s->rangeLow[3], -1);
  EXPECT_EQ(s->rangeHigh[3], 7);
  EXPECT_EQ(s->monoPlane[11], 11.0f);
  EXPECT_EQ(s->renderedLow, 33);
  EXPECT_EQ(s->displayBits, bits);

  // The first swap put the 2 by 2 colour image into the undo entry, so a second one acts as redo
  // and brings it back with its levels.
  ASSERT_EQ(IPR_SwapUndo(h, 0, size, &colour), IPR_OK);
  EXPECT_EQ(size[0], 2);
  EXPECT_EQ(colour, 1);
  EXPECT_EQ(s->stretchMode, 2);
  EXPECT_EQ(s->displayHigh, 255);
  EXPECT_EQ(s->renderedHigh, 44);
  EXPECT_EQ(s->displayBits, bits);
  EXPECT_EQ(IPR_SwapUndo(nullptr, 0, size, &colour), IPR_E_HANDLE);
  EXPECT_EQ(IPR_SwapUndo(h, 3, size, &colour), IPR_E_HANDLE);
}

TEST_F(ImageStoreTest, DiscardAndFreeEmptyTheUndoEntries) {
  ImageHandle h = Make(2, 2);
  ASSERT_EQ(IPR_SaveUndo(h, nullptr, 0), IPR_OK);
  ASSERT_EQ(IPR_SaveUndo(h, nullptr, 1), IPR_OK);
  // An image and its undo entries share one index across the tables. It is taken now because h is
  // null after the delete, when the entries are still to be checked.
  const int index = static_cast<int>(IPR_FindImageSlot(h) - ImageTable);
  ASSERT_EQ(IPR_DiscardUndo(h, 0), IPR_OK);
  EXPECT_EQ(UndoTable[0][index].monoPlane, nullptr);
  EXPECT_EQ(UndoTable[0][index].inUse, 0);
  EXPECT_NE(UndoTable[1][index].monoPlane, nullptr);
  ASSERT_EQ(IPR_DeleteImage(&h), IPR_OK);
  EXPECT_EQ(UndoTable[1][index].monoPlane, nullptr);
  EXPECT_EQ(UndoTable[1][index].inUse, 0);
  EXPECT_EQ(IPR_DiscardUndo(h, 0), IPR_E_HANDLE);
}

// ---------------------------------------------------------------------------
// Crop, rectangle copy, flip and mirror

TEST_F(ImageStoreTest, CropKeepsTheUncroppedPlanesAsUndoCopy) {
  ImageHandle h = Make(5, 4, 1);
  Ramp(h);
  ImageSlot* s = IPR_FindImageSlot(h);
  s->displayLow = 3;
  s->displayHigh = 9;
  float* red = s->redPlane;
  // Right and bottom are exclusive: columns 1 to 3 and rows 2 to 3 remain, which makes 3 by 2
  // pixels.
  const ImageRect r{1, 2, 4, 4};
  ASSERT_EQ(IPR_CropImage(h, &r, 0), IPR_OK);
  EXPECT_EQ(s->width, 3);
  EXPECT_EQ(s->height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Index of the same pixel in the 5 wide original. For x = 2, y = 1 it is 3 * 5 + 1 + 2 = 18,
      // so red must hold 1018.
      const int old = (y + 2) * 5 + 1 + x;
      EXPECT_EQ(s->redPlane[y * 3 + x], static_cast<float>(1000 + old));
      EXPECT_EQ(s->greenPlane[y * 3 + x], static_cast<float>(2000 + old));
      EXPECT_EQ(s->bluePlane[y * 3 + x], static_cast<float>(3000 + old));
    }
  }
  ImageSlot* u = IPR_FindShadowSlot(h, 0);
  EXPECT_EQ(u->redPlane, red);  // moved, not copied
  EXPECT_EQ(u->width, 5);
  EXPECT_EQ(u->inUse, 1);
  EXPECT_EQ(u->displayHigh, 9);

  int size[2];
  int colour;
  ASSERT_EQ(IPR_SwapUndo(h, 0, size, &colour), IPR_OK);
  EXPECT_EQ(size[0], 5);
  EXPECT_EQ(size[1], 4);
  EXPECT_EQ(colour, 1);
  // The original plane itself returns, since neither the crop nor the swap copied it.
  EXPECT_EQ(s->redPlane, red);
  EXPECT_EQ(s->bluePlane[19], 3019.0f);
}

TEST_F(ImageStoreTest, CropDiscardingTheOriginalLeavesUndoAlone) {
  ImageHandle h = Make(4, 4);
  Ramp(h);
  ASSERT_EQ(IPR_SaveUndo(h, nullptr, 0), IPR_OK);
  ImageSlot* u = IPR_FindShadowSlot(h, 0);
  float* kept = u->monoPlane;
  const ImageRect r{0, 0, 2, 1};
  // A last argument of 1 drops the uncropped planes instead of moving them to undo level 0, so the
  // copy saved there earlier survives.
  ASSERT_EQ(IPR_CropImage(h, &r, 1), IPR_OK);
  ImageSlot* s = IPR_FindImageSlot(h);
  EXPECT_EQ(s->width, 2);
  EXPECT_EQ(s->height, 1);
  EXPECT_EQ(s->monoPlane[1], 1.0f);
  EXPECT_EQ(u->monoPlane, kept);
  EXPECT_EQ(u->width, 4);
}

TEST_F(ImageStoreTest, RectanglesOutsideTheImageAreRefused) {
  ImageHandle h = Make(4, 3);
  Ramp(h);
  ImageSlot* s = IPR_FindImageSlot(h);
  float* plane = s->monoPlane;
  // In order: left edge below 0, right edge beyond width 4, bottom beyond height 3, no width, and
  // bottom above top.
  const ImageRect bad[] = {{-1, 0, 2, 2}, {0, 0, 5, 2}, {0, 0, 2, 4}, {2, 0, 2, 2}, {0, 2, 3, 1}};
  for (const ImageRect& r : bad) {
    EXPECT_EQ(IPR_CropImage(h, &r, 0), IPR_E_ARGUMENT);
    ImageHandle out = nullptr;
    EXPECT_EQ(IPR_CopyRect(h, &r, &out), IPR_E_ARGUMENT);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(IPR_CropImage(h, nullptr, 0), IPR_E_ARGUMENT);
  EXPECT_EQ(s->monoPlane, plane);
  EXPECT_EQ(s->width, 4);
  // A refused crop must stop before it touches undo, or it would replace a good copy with nothing
  // gained.
  EXPECT_EQ(IPR_FindShadowSlot(h, 0)->inUse, 0);
  const ImageRect r{0, 0, 1, 1};
  EXPECT_EQ(IPR_CropImage(nullptr, &r, 0), IPR_E_HANDLE);
}

TEST_F(ImageStoreTest, CopyRectTakesPixelsLevelsAndPixelSize) {
  ImageHandle h = Make(4, 3);
  Ramp(h);
  ImageSlot* s = IPR_FindImageSlot(h);
  s->displayLow = 5;
  s->displayHigh = 6;
  s->levelsFixed = 1;
  s->stretchMode = 4;
  s->pixelWidth = 7.4f;
  s->pixelHeight = 7.5f;
  s->exposure = 30;
  s->rangeLow[0] = 42;
  const ImageRect r{1, 1, 3, 3};
  ImageHandle out = nullptr;
  ASSERT_EQ(IPR_CopyRect(h, &r, &out), IPR_OK);
  ImageSlot* d = IPR_FindImageSlot(out);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->width, 2);
  EXPECT_EQ(d->height, 2);
  // The rectangle starts at index 1 * 4 + 1 = 5, and the next row lies 4 further on, at 9.
  const float expected[] = {5, 6, 9, 10};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d->monoPlane[i], expected[i]);
  EXPECT_EQ(d->displayLow, 5);
  EXPECT_EQ(d->displayHigh, 6);
  // Unlike the undo copy, which clears this flag, a rectangle copy takes it along.
  EXPECT_EQ(d->levelsFixed, 1);
  EXPECT_EQ(d->stretchMode, 4);
  EXPECT_EQ(d->pixelWidth, 7.4f);
  EXPECT_EQ(d->pixelHeight, 7.5f);
  EXPECT_EQ(d->exposure, 30);
  // The range limits are not carried over: the source has 42 here, and the new image keeps its
  // initial 0.
  EXPECT_EQ(d->rangeLow[0], 0);
  // The refused call sets out to null although it held a valid handle. That image stays in the
  // table, and TearDown finds it by its key.
  EXPECT_EQ(IPR_CopyRect(nullptr, &r, &out), IPR_E_HANDLE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ImageStoreTest, FlipAndMirrorTable) {
  struct Case {
    int flags, width, height;
  };
  // Bit 1 reverses the rows and bit 2 the columns. Odd sizes have a middle line that must stay
  // put, single rows and columns have nothing to exchange, and flags 0 must change nothing.
  const Case cases[] = {{1, 3, 5}, {2, 3, 5}, {3, 3, 5}, {1, 4, 1}, {2, 1, 4}, {3, 4, 4}, {0, 3, 2}};
  for (const Case& c : cases) {
    for (int colour : {0, 1}) {
      ImageHandle h = Make(c.width, c.height, colour);
      Ramp(h);
      ASSERT_EQ(IPR_FlipImage(h, c.flags), IPR_OK);
      ImageSlot* s = IPR_FindImageSlot(h);
      const float* planes[4] = {s->monoPlane, s->redPlane, s->greenPlane, s->bluePlane};
      for (int p = 0; p < 4; ++p) {
        if (planes[p] == nullptr) continue;
        for (int y = 0; y < c.height; ++y) {
          for (int x = 0; x < c.width; ++x) {
            // Works out which original pixel belongs at x, y. With flags 3 on a 3 by 5 image, the
            // pixel at 0, 0 comes from row 4, column 2, so the mono value is 4 * 3 + 2 = 14.
            const int sy = (c.flags & 1) ? c.height - 1 - y : y;
            const int sx = (c.flags & 2) ? c.width - 1 - x : x;
            EXPECT_EQ(planes[p][y * c.width + x], static_cast<float>(p * 1000 + sy * c.width + sx))
                << "flags " << c.flags << " " << c.width << "x" << c.height << " at " << x << ","
                << y;
          }
        }
      }
      EXPECT_EQ(s->displayDirty, 1);
      IPR_DeleteImage(&h);
    }
  }
  EXPECT_EQ(IPR_FlipImage(nullptr, 1), IPR_E_HANDLE);
}

TEST_F(ImageStoreTest, HeadersTravelWithTheirImages) {
  ImageHandle h = Make(5, 4);
  ImageSlot* s = IPR_FindImageSlot(h);
  ASSERT_NE(s->header, nullptr);
  EXPECT_EQ(s->header->GetInt("NAXIS1"), 5);
  EXPECT_EQ(s->header->GetInt("NAXIS2"), 4);
  s->header->SetString("OBJECT", "M 31");
  s->header->SetString("HISTORY", "first step");

  // The undo copy owns a copy with HISTORY.
  ASSERT_EQ(IPR_SaveUndo(h, nullptr, 1), IPR_OK);
  ImageSlot* u1 = IPR_FindShadowSlot(h, 1);
  ASSERT_NE(u1->header, nullptr);
  EXPECT_NE(u1->header, s->header);
  EXPECT_STREQ(u1->header->GetString("OBJECT"), "M 31");
  EXPECT_STREQ(u1->header->GetString("HISTORY"), "first step");

  // A crop rewrites the image's size keywords; the uncropped image keeps its own.
  const ImageRect r{1, 1, 4, 3};
  ASSERT_EQ(IPR_CropImage(h, &r, 0), IPR_OK);
  ImageSlot* u0 = IPR_FindShadowSlot(h, 0);
  EXPECT_EQ(s->header->GetInt("NAXIS1"), 3);
  EXPECT_EQ(s->header->GetInt("NAXIS2"), 2);
  EXPECT_STREQ(s->header->GetString("OBJECT"), "M 31");
  ASSERT_NE(u0->header, nullptr);
  EXPECT_EQ(u0->header->GetInt("NAXIS1"), 5);

  // A rectangle copy takes the whole header, HISTORY and size keywords included.
  ImageHandle out = nullptr;
  const ImageRect part{0, 0, 2, 2};
  ASSERT_EQ(IPR_CopyRect(h, &part, &out), IPR_OK);
  CFitsHeader* c = IPR_FindImageSlot(out)->header;
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, s->header);
  EXPECT_STREQ(c->GetString("OBJECT"), "M 31");
  EXPECT_STREQ(c->GetString("HISTORY"), "first step");
  // The copy is 2 pixels wide, yet the keyword still gives 3, the width of the cropped image it
  // was taken from.
  EXPECT_EQ(c->GetInt("NAXIS1"), 3);

  // A moved image's header goes with it.
  ImageHandle other = Make(2, 2);
  CFitsHeader* moved = IPR_FindImageSlot(other)->header;
  // Level 1 already holds the copy saved above, which the moved image replaces. The pointer u1
  // stays usable because it points at a fixed table entry.
  ASSERT_EQ(IPR_SaveUndo(h, other, 1), IPR_OK);
  EXPECT_EQ(u1->header, moved);
  EXPECT_EQ(IPR_FindImageSlot(other)->header, nullptr);
}

TEST_F(ImageStoreTest, ExchangeHelpers) {
  int a = 1, b = 2;
  IPR_ExchangeInt(&a, &b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  float x = 1.5f, y = -2.5f;
  IPR_ExchangeFloat(&x, &y);
  EXPECT_EQ(x, -2.5f);
  EXPECT_EQ(y, 1.5f);
}

// ---------------------------------------------------------------------------
// Plane allocator

TEST(PlaneAllocator, LargePlanesAreHugePageAlignedAndZero) {
  const std::size_t count = std::size_t{4096} * 4096;  // 64 MiB
  float* p = IPR_AllocPlane(count, true);
  ASSERT_NE(p, nullptr);
  // Two shifted left by 20 is 2 MiB, the alignment that large planes must have.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (std::size_t{2} << 20), 0u);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[count / 2], 0.0f);
  EXPECT_EQ(p[count - 1], 0.0f);
  // Writing the last element checks that the whole plane can be written, not just read as zero.
  p[count - 1] = 1.0f;
  IPR_FreePlane(p);

  float* small = IPR_AllocPlane(10, true);
  ASSERT_NE(small, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(small[i], 0.0f);
  IPR_FreePlane(small);
  IPR_FreePlane(nullptr);
  EXPECT_EQ(IPR_AllocPlane(0), nullptr);
  // The byte size of this many floats does not fit in a size_t, so the call must refuse it and not
  // allocate a wrapped, smaller amount.
  EXPECT_EQ(IPR_AllocPlane(SIZE_MAX / 2), nullptr);
}

TEST(PlaneAllocator, PlaneCount) {
  std::size_t n = 0;
  EXPECT_TRUE(IPR_PlaneCount(3, 4, &n));
  EXPECT_EQ(n, 12u);
  // The product is 2^32, which overflows a 32-bit int, so the sides have to be multiplied in a
  // wider type.
  EXPECT_TRUE(IPR_PlaneCount(65536, 65536, &n));
  EXPECT_EQ(n, std::size_t{1} << 32);
  // Three planes of this size would not be addressable in bytes.
  EXPECT_FALSE(IPR_PlaneCount(INT32_MAX, INT32_MAX, &n));
  // A side of zero or less is refused, so a true result always comes with at least one pixel.
  EXPECT_FALSE(IPR_PlaneCount(0, 4, &n));
  EXPECT_FALSE(IPR_PlaneCount(4, -1, &n));
}

}  // namespace
