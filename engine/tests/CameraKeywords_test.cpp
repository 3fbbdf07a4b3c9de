/*
 * Checks how a camera frame's descriptor becomes FITS keywords and image-slot fields. The fixture
 * tests fill a descriptor, pass it with an image to IPR_SetExposureKeywords and read the header
 * and slot back. The second argument steers the result: null starts a new header, the image itself
 * continues a colour set or keeps its preset, and another image lends its stretch. The default
 * keywords and ImageTable outlive a single test, so the fixture resets them. The date conversion
 * is tested on its own, without the fixture.
 */
#include "engine/CameraTransfer.h"

#include "engine/FitsHeader.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

namespace {

class CameraKeywordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IPR_Startup();
    IPR_SetDefaultKeywords(nullptr, 0, 0, 0);
  }
  void TearDown() override {
    IPR_SetDefaultKeywords(nullptr, 0, 0, 0);
    // Frees what a test left in the table, even one that stopped at an ASSERT. The call takes the
    // address of a handle, so it gets a copy and not the slot's own key.
    for (ImageSlot& s : ImageTable) {
      if (s.key != nullptr) {
        ImageHandle h = s.key;
        IPR_FreeImage(&h);
      }
    }
  }
  // The 8 by 6 size agrees with the one in Frame. EXPECT is used because a fatal ASSERT cannot
  // stand in a function that returns a value.
  static ImageHandle Make(int colour) {
    const int size[2] = {8, 6};
    ImageHandle h = nullptr;
    EXPECT_EQ(IPR_NewImage(size, colour, &h), IPR_OK);
    return h;
  }
  // A frame with nothing optional known. The braces zero the remaining fields; where 0 would be a
  // real value another marker is set: -1 for the subframe origin and the milliseconds, FLT_MAX for
  // the temperatures. Tests then fill in only what they examine.
  static ImageDescriptor Frame(int kind = zylar::kPlaneMono) {
    ImageDescriptor d{};
    d.width = 8;
    d.height = 6;
    d.subframeX = -1;
    d.subframeY = -1;
    d.startTime = 1700000000;  // 2023-11-14 22:13:20 UTC
    d.startMilliseconds = -1;
    d.exposureSeconds = 1.0;
    d.setTemperature = FLT_MAX;
    d.ccdTemperature = FLT_MAX;
    d.planeKind = kind;
    return d;
  }
  static CFitsHeader* Header(ImageHandle h) { return IPR_FindImageSlot(h)->header; }
  // A missing keyword yields a readable marker, since a std::string must not be built from null.
  static std::string Text(ImageHandle h, const char* name) {
    const char* t = Header(h)->GetString(name);
    return t != nullptr ? t : "<absent>";
  }
};

// Milliseconds are cut to hundredths, not rounded: 999 gives .99, so the seconds never have to
// carry. A negative count drops the fraction altogether, while 0 prints .00. Second -1 has to land
// on the day before 1970-01-01, which a division rounding towards zero would miss.
TEST(CameraDateTime, UtcTable) {
  struct Case {
    long long seconds;
    int ms;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {0, -1, "1970-01-01", "00:00:00"},
      {1700000000, 357, "2023-11-14", "22:13:20.35"},
      {1700000000, 0, "2023-11-14", "22:13:20.00"},
      {1700000000, 999, "2023-11-14", "22:13:20.99"},
      {951782400, -1, "2000-02-29", "00:00:00"},
      {2147483647, -1, "2038-01-19", "03:14:07"},
      {2147483648LL, -1, "2038-01-19", "03:14:08"},  // past the 32-bit limit
      {4102444799LL, -1, "2099-12-31", "23:59:59"},
      {4107542400LL, 5, "2100-03-01", "00:00:00.00"},  // 2100 is no leap year
      {-1, -1, "1969-12-31", "23:59:59"},
  };
  for (const Case& c : cases) {
    std::string date, time;
    IPR_CameraDateTime(c.seconds, c.ms, &date, &time);
    EXPECT_EQ(date, c.date) << c.seconds;
    EXPECT_EQ(time, c.time) << c.seconds;
  }
}

TEST_F(CameraKeywordsTest, MonoFrameKeywords) {
  ImageHandle h = Make(0);
  ImageDescriptor d = Frame();
  d.exposureSeconds = 1.23456;
  d.startMilliseconds = 357;
  d.ccdTemperature = -10.5;
  d.pixelWidth = 5.123456;
  d.pixelHeight = 7.4;
  d.binX = 0x102;  // only the low byte counts
  d.binY = 2;
  d.subframeX = 16;
  d.subframeY = 0;
  d.trackingSeconds = 2.5;
  d.electronsPerAdu = 1.5;
  std::strcpy(d.imageType, "LIGHT");
  d.filterName = "Ha";
  d.autoDarkSubtracted = 1;
  CameraKeywordTexts texts;
  texts.object = "M 42";
  texts.siteLatitude = "+48 00 00";
  texts.siteLongitude = "-011 00 00";
  texts.software = "Zylar QX Parvo Edition Version 2.0";
  // Focal length, aperture diameter and central obstruction. The obstruction takes (25 / 100)
  // squared = 0.0625 off the aperture's area, so APTAREA is about 7363.1.
  const float optics[3] = {1000.0f, 100.0f, 25.0f};
  ASSERT_EQ(IPR_SetExposureKeywords(h, nullptr, &d, &texts, optics), IPR_OK);
  CFitsHeader* hd = Header(h);
  ASSERT_NE(hd, nullptr);
  EXPECT_EQ(Text(h, "DATE-OBS"), "2023-11-14T22:13:20.35");
  // With no TIME-OBS entry in the default keywords the time stays in DATE-OBS;
  // TimeObsFlagSplitsDateAndTime covers the other form.
  EXPECT_FALSE(hd->Exists("TIME-OBS"));
  EXPECT_DOUBLE_EQ(hd->GetReal("EXPTIME"), 1.235);
  EXPECT_DOUBLE_EQ(hd->GetReal("EXPOSURE"), 1.235);
  EXPECT_FALSE(hd->Exists("DARKTIME"));
  EXPECT_FALSE(hd->Exists("SET-TEMP"));
  EXPECT_DOUBLE_EQ(hd->GetReal("CCD-TEMP"), -10.5);
  EXPECT_NEAR(hd->GetReal("XPIXSZ"), 5.12346, 1e-12);
  EXPECT_NEAR(hd->GetReal("YPIXSZ"), 7.4, 1e-12);
  EXPECT_EQ(hd->GetInt("XBINNING"), 2);
  EXPECT_EQ(hd->GetInt("YBINNING"), 2);
  EXPECT_EQ(hd->GetInt("XORGSUBF"), 16);
  EXPECT_EQ(hd->GetInt("YORGSUBF"), 0);
  EXPECT_EQ(Text(h, "FILTER"), "Ha");
  EXPECT_EQ(Text(h, "IMAGETYP"), "Light Frame");
  EXPECT_EQ(Text(h, "OBJECT"), "M 42");
  EXPECT_EQ(Text(h, "SITELAT"), "+48 00 00");
  EXPECT_EQ(Text(h, "SITELONG"), "-011 00 00");
  EXPECT_DOUBLE_EQ(hd->GetReal("TRAKTIME"), 2.5);
  EXPECT_DOUBLE_EQ(hd->GetReal("EGAIN"), 1.5);
  EXPECT_DOUBLE_EQ(hd->GetReal("FOCALLEN"), 1000.0);
  EXPECT_DOUBLE_EQ(hd->GetReal("APTDIA"), 100.0);
  EXPECT_NEAR(hd->GetReal("APTAREA"), 3.1415927 / 4 * 100 * 100 * (1 - 0.0625), 1e-2);
  EXPECT_EQ(Text(h, "SWCREATE"), "Zylar QX Parvo 2.0");
  EXPECT_EQ(Text(h, "SBSTDVER"), "SBFITSEXT Version 1.0");
  EXPECT_NE(Text(h, "HISTORY").find("Dark subtraction (Simple Auto-dark)"), std::string::npos);
  ImageSlot* s = IPR_FindImageSlot(h);
  // The slot keeps the unrounded exposure and pixel sizes; the header has 1.23456 rounded to
  // 1.235.
  EXPECT_FLOAT_EQ(s->exposure, 1.23456f);
  EXPECT_FLOAT_EQ(s->pixelWidth, 5.123456f);
  EXPECT_FLOAT_EQ(s->pixelHeight, 7.4f);
  EXPECT_EQ(s->stretchMode, 1);
}

// A null previous image discards the header the image had: OBJECT is gone while NAXIS1 is there.
// Null texts and optics leave their keywords out.
TEST_F(CameraKeywordsTest, FreshFrameStartsFromANewHeader) {
  ImageHandle h = Make(0);
  Header(h)->SetString("OBJECT", "old");
  ImageDescriptor d = Frame();
  ASSERT_EQ(IPR_SetExposureKeywords(h, nullptr, &d, nullptr, nullptr), IPR_OK);
  EXPECT_FALSE(Header(h)->Exists("OBJECT"));
  EXPECT_EQ(Header(h)->GetInt("NAXIS1"), 8);
  EXPECT_FALSE(Header(h)->Exists("FOCALLEN"));
  EXPECT_FALSE(Header(h)->Exists("SWCREATE"));
  EXPECT_EQ(Text(h, "DATE-OBS"), "2023-11-14T22:13:20");
}

TEST_F(CameraKeywordsTest, TricolourSetSumsAndJoins) {
  ImageHandle h = Make(1);
  struct Step {
    int kind;
    double exposure, dark;
    const char* filter;
    long long start;
    double exptime, darktime;  // afterwards; darktime < 0: absent
    const char* filters;
  };
  const Step steps[] = {
      {zylar::kPlaneTricolourRed, 1.1111, 5, "red", 1700000000, 1.111, 5, "red"},
      {zylar::kPlaneTricolourGreen, 2.2222, 0, "green", 1700000100, 3.333, 7.222, "red+green"},
      {zylar::kPlaneTricolourBlue, 3.3333, 0, "blue", 1700000200, 6.666, 10.555,
       "red+green+blue"},
  };
  int row = 0;
  for (const Step& st : steps) {
    ImageDescriptor d = Frame(st.kind);
    d.exposureSeconds = st.exposure;
    d.darkSeconds = st.dark;
    d.filterName = st.filter;
    d.startTime = st.start;
    std::strcpy(d.imageType, "LIGHT");
    ASSERT_EQ(IPR_SetExposureKeywords(h, h, &d, nullptr, nullptr), IPR_OK) << row;
    CFitsHeader* hd = Header(h);
    EXPECT_NEAR(hd->GetReal("EXPTIME"), st.exptime, 1e-9) << row;
    EXPECT_NEAR(hd->GetReal("DARKTIME"), st.darktime, 1e-9) << row;
    EXPECT_EQ(Text(h, "FILTER"), st.filters) << row;
    // The set keeps the start of its red frame.
    EXPECT_EQ(Text(h, "DATE-OBS"), "2023-11-14T22:13:20") << row;
    // The slot holds the last frame's exposure, not the sum.
    EXPECT_FLOAT_EQ(IPR_FindImageSlot(h)->exposure, static_cast<float>(st.exposure));
    ++row;
  }
  EXPECT_EQ(Text(h, "IMAGETYP"), "Tricolor Image");
}

TEST_F(CameraKeywordsTest, DarkTimeOfASetWithoutDarkSeconds) {
  // Green adds to a red frame without DARKTIME: no dark time is started.
  ImageHandle h = Make(1);
  ImageDescriptor red = Frame(zylar::kPlaneTricolourRed);
  red.exposureSeconds = 2;
  ASSERT_EQ(IPR_SetExposureKeywords(h, h, &red, nullptr, nullptr), IPR_OK);
  ImageDescriptor green = Frame(zylar::kPlaneTricolourGreen);
  green.exposureSeconds = 3;
  ASSERT_EQ(IPR_SetExposureKeywords(h, h, &green, nullptr, nullptr), IPR_OK);
  EXPECT_FALSE(Header(h)->Exists("DARKTIME"));
  // A green frame with its own dark adds the earlier exposures to it.
  ImageDescriptor blue = Frame(zylar::kPlaneTricolourBlue);
  blue.exposureSeconds = 4;
  blue.darkSeconds = 4;
  ASSERT_EQ(IPR_SetExposureKeywords(h, h, &blue, nullptr, nullptr), IPR_OK);
  // EXPTIME is 2 + 3 + 4. DARKTIME is the blue frame's own 4 plus the 5 seconds exposed before it.
  EXPECT_DOUBLE_EQ(Header(h)->GetReal("EXPTIME"), 9);
  EXPECT_DOUBLE_EQ(Header(h)->GetReal("DARKTIME"), 9);
}

// Convention 0 turns the camera's type into a standard text, and a type without one, here TEST,
// passes unchanged; convention 1 keeps the type as it is. LIGHT becomes a tricolour image with the
// blue or the colour kind, but stays a light frame with red.
TEST_F(CameraKeywordsTest, ImageTypeTable) {
  struct Case {
    const char* type;
    int kind;
    int convention;
    const char* expected;
  };
  const Case cases[] = {
      {"LIGHT", zylar::kPlaneMono, 0, "Light Frame"},
      {"LIGHT", zylar::kPlaneTricolourRed, 0, "Light Frame"},
      {"LIGHT", zylar::kPlaneTricolourBlue, 0, "Tricolor Image"},
      {"LIGHT", zylar::kPlaneColour, 0, "Tricolor Image"},
      {"BIAS", zylar::kPlaneMono, 0, "Bias Frame"},
      {"FLAT", zylar::kPlaneMono, 0, "Flat Field"},
      {"DARK", zylar::kPlaneMono, 0, "Dark Frame"},
      {"COLOR", zylar::kPlaneColour, 0, "Tricolor Image"},
      {"TEST", zylar::kPlaneMono, 0, "TEST"},
      {"LIGHT", zylar::kPlaneMono, 1, "LIGHT"},
      {"DARK", zylar::kPlaneMono, 1, "DARK"},
  };
  for (const Case& c : cases) {
    IPR_SetDefaultKeywords(nullptr, 0, 0, c.convention);
    ImageHandle h = Make(c.kind == zylar::kPlaneMono ? 0 : 1);
    ImageDescriptor d = Frame(c.kind);
    std::strcpy(d.imageType, c.type);
    ASSERT_EQ(IPR_SetExposureKeywords(h, nullptr, &d, nullptr, nullptr), IPR_OK);
    EXPECT_EQ(Text(h, "IMAGETYP"), c.expected) << c.type << " kind " << c.kind;
    // Only a fresh frame (not the blue one of a set) gets the standard version.
    const bool fresh = c.kind != zylar::kPlaneTricolourBlue;
    EXPECT_EQ(Header(h)->Exists("SBSTDVER"), c.convention == 0 && fresh)
        << c.type << " kind " << c.kind;
    IPR_DeleteImage(&h);
  }
}

// Listing keyword 41 moves the time out of DATE-OBS into a keyword of its own; 120 ms prints as
// .12.
TEST_F(CameraKeywordsTest, TimeObsFlagSplitsDateAndTime) {
  auto* list = new DefaultKeyword[1];
  list[0].index = 41;  // TIME-OBS
  list[0].type = 1;
  IPR_SetDefaultKeywords(list, 1, 0, 0);
  ImageHandle h = Make(0);
  ImageDescriptor d = Frame();
  d.startMilliseconds = 120;
  ASSERT_EQ(IPR_SetExposureKeywords(h, nullptr, &d, nullptr, nullptr), IPR_OK);
  EXPECT_EQ(Text(h, "DATE-OBS"), "2023-11-14");
  EXPECT_EQ(Text(h, "TIME-OBS"), "22:13:20.12");
}

TEST_F(CameraKeywordsTest, StretchPresetOfTheFirstAndLaterFrames) {
  IPR_SetDefaultKeywords(nullptr, 0, 1, 0);  // INSTRUME from the camera name
  ImageHandle solar = Make(0);
  ImageDescriptor d = Frame();
  d.cameraName = "Kavro Vistrel Solar System Imager";
  ASSERT_EQ(IPR_SetExposureKeywords(solar, nullptr, &d, nullptr, nullptr), IPR_OK);
  EXPECT_EQ(Text(solar, "INSTRUME"), "Kavro Vistrel Solar System Imager");
  EXPECT_EQ(IPR_FindImageSlot(solar)->stretchMode, 3);

  ImageHandle other = Make(0);
  // The camera name has to match as a whole: with " 2" added it gets preset 1 and not 3.
  d.cameraName = "Kavro Vistrel Solar System Imager 2";
  ASSERT_EQ(IPR_SetExposureKeywords(other, nullptr, &d, nullptr, nullptr), IPR_OK);
  EXPECT_EQ(IPR_FindImageSlot(other)->stretchMode, 1);

  // A later frame takes the earlier image's preset, and for Manual its levels.
  ImageSlot* o = IPR_FindImageSlot(other);
  o->stretchMode = kStretchModeManual;
  o->displayLow = 100;
  o->displayHigh = 900;
  ImageHandle next = Make(0);
  ASSERT_EQ(IPR_SetExposureKeywords(next, other, &d, nullptr, nullptr), IPR_OK);
  ImageSlot* n = IPR_FindImageSlot(next);
  EXPECT_EQ(n->stretchMode, kStretchModeManual);
  EXPECT_EQ(n->displayLow, 100);
  EXPECT_EQ(n->displayHigh, 900);
  // The mode goes from Manual to 4, while the levels that the new image took over in the step
  // before stay.
  o->stretchMode = 4;
  ASSERT_EQ(IPR_SetExposureKeywords(next, other, &d, nullptr, nullptr), IPR_OK);
  EXPECT_EQ(n->stretchMode, 4);
  EXPECT_EQ(n->displayLow, 100);
  // The same image as previous keeps its preset.
  n->stretchMode = 5;
  ASSERT_EQ(IPR_SetExposureKeywords(next, next, &d, nullptr, nullptr), IPR_OK);
  EXPECT_EQ(n->stretchMode, 5);
}

// The image and the descriptor are required, each with its own error code; the other arguments are
// null in calls that succeed above.
TEST_F(CameraKeywordsTest, Refusals) {
  ImageDescriptor d = Frame();
  EXPECT_EQ(IPR_SetExposureKeywords(nullptr, nullptr, &d, nullptr, nullptr), IPR_E_HANDLE);
  ImageHandle h = Make(0);
  EXPECT_EQ(IPR_SetExposureKeywords(h, nullptr, nullptr, nullptr, nullptr), IPR_E_ARGUMENT);
}

}  // namespace
