// The image file front end on engine images: information text, open by
// format with the display levels, the save-range check and its text, the
// stretched copy, default extensions, and keywords through TIFF files.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cfloat>

#include "FilesTestSupport.h"
#include "engine/Bmp.h"
#include "engine/FitsHeader.h"
#include "engine/ImageFiles.h"
#include "engine/PngJpeg.h"
#include "engine/Tiff.h"

using namespace files_test;

namespace {

// Every test starts with the engine initialised. Handles listed in m_images are freed after the
// test, also when an ASSERT ends it early, so tests must not free them themselves.
class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override { IPR_Startup(); }
  void TearDown() override {
    for (ImageHandle& h : m_images) IPR_FreeImage(&h);
  }
  ImageHandle Image(int w, int h, bool colour, float value) {
    const int size[2] = {w, h};
    ImageHandle handle = nullptr;
    // EXPECT is used because googletest's ASSERT macros return without a value, which a function
    // returning a handle cannot do.
    EXPECT_EQ(IPR_NewImage(size, colour ? 1 : 0, &handle), IPR_OK);
    ImageSlot* s = IPR_FindImageSlot(handle);
    // A mono image has no colour planes and a colour image need not have a mono one, so null
    // planes are skipped. Each plane is filled as one run of w * h floats.
    for (float* p : {s->monoPlane, s->redPlane, s->greenPlane, s->bluePlane}) {
      if (p) std::fill(p, p + w * h, value);
    }
    m_images.push_back(handle);
    return handle;
  }
  // For handles that were not made by Image. The handle is copied, so call this after the engine
  // has filled it in and before the variable is reused for another image.
  ImageHandle Keep(ImageHandle h) {
    m_images.push_back(h);
    return h;
  }
  std::vector<ImageHandle> m_images;
};

// In these tests format 0 is FITS, 1 TIFF, 2 JPEG, 3 PNG and 4 BMP, while -1 is passed when only
// information is wanted. Sample type 0 means 8-bit, 1 means 16-bit and 3 means float.
FileOptions Options(int format, int sampleType, const std::string& name = {}) {
  FileOptions o;
  o.format = format;
  o.sampleType = sampleType;
  o.name = name;
  return o;
}

}  // namespace

TEST_F(FrontEnd, SaveInformationExplainsARangeThatDoesNotFit) {
  ImageHandle h = Image(4, 4, false, 10);
  // One pixel of sixteen is raised to 300, beyond the 255 of an 8-bit TIFF, so the check has to
  // look at the pixels and not just at the image type.
  IPR_FindImageSlot(h)->monoPlane[5] = 300;
  FileOptions o = Options(1, 0);
  std::string text;
  ASSERT_EQ(IPR_GeFileSaveInf(h, &o, &text), IPR_OK);
  EXPECT_EQ(o.rangeWarning, 1);
  EXPECT_EQ(text,
            "WARNING: Selected file format cannot accommodate largest pixel value in image. Please "
            "enable Auto Stretch or use Stretch... button to scale image.\r\n"
            "Largest image pixel value: 300.000\r\n"
            "Maximum file format pixel value: 255.000\r\n");
  o.autoStretch = 1;
  text.clear();
  IPR_GeFileSaveInf(h, &o, &text);
  // Searching backwards from position 0 can match only at the very start, so this tests the first
  // line and leaves the rest of the text open.
  EXPECT_EQ(text.rfind("NOTE: Maximum pixel value exceeded.  Auto Stretch will rescale image buffer.\r\n", 0), 0u);
  FileOptions sixteen = Options(1, 1);
  text.clear();
  IPR_GeFileSaveInf(h, &sixteen, &text);
  EXPECT_EQ(sixteen.rangeWarning, 0);
  EXPECT_EQ(text, "Largest image pixel value: 300.000\r\n");
  // A flag already set on the image raises the warning by itself, even though 300 fits into 16
  // bits. The text argument may be null when only the options are wanted.
  IPR_FindImageSlot(h)->rangeWarning = 1;
  IPR_GeFileSaveInf(h, &sixteen, nullptr);
  EXPECT_EQ(sixteen.rangeWarning, 1);
}

TEST_F(FrontEnd, RangeCheckOfSignedSixteenBitTiff) {
  struct Case {
    float low;
    float high;
    int format;
    int sampleType;
    double maximum;
    bool fits;
  } cases[] = {{-10, 300, 1, 1, 32767, true},     {-40000, 300, 1, 1, 32767, false},
               {-10, 40000, 1, 1, 32767, false},  {0, 65535.4f, 1, 1, 65535, true},
               {0, 65536, 3, 1, 65535, false},    {0, 255, 2, 0, 255, true},
               {-10, 100, 3, 1, 65535, true},     {0, 4000, -3, 0, 4095, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.low + c.high);
    ImageHandle h = Image(2, 1, false, c.low);
    // Pixel 0 keeps the low value and pixel 1 takes the high one, so the two extremes of the image
    // are exactly those of the case.
    IPR_FindImageSlot(h)->monoPlane[1] = c.high;
    double maximum = 0, image = 0;
    EXPECT_EQ(IPR_CheckSaveRange(h, Options(c.format, c.sampleType), &maximum, &image), c.fits);
    EXPECT_EQ(maximum, c.maximum);
    EXPECT_EQ(image, c.high);
  }
}

TEST(FrontEndTables, FormatMaximumAndDefaultExtension) {
  struct Case {
    int format, sampleType;
    double maximum;
  } cases[] = {{0, 0, 255}, {0, 1, 65535}, {0, 2, 4294967296.0}, {0, 3, 3.4028235e38}, {0, 9, 255},
               {-2, 1, 65535}, {1, 1, 65535}, {1, 0, 255}, {3, 1, 65535}, {3, 3, 255},
               {2, 1, 255}, {4, 1, 255}, {-1, 1, 255}, {-3, 0, 4095}, {-5, 0, 65535}, {7, 1, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(IPR_FormatMaximum(Options(c.format, c.sampleType)), c.maximum) << c.format << c.sampleType;
  }
  struct Ext {
    const char* in;
    const char* out;
  } exts[] = {{"/data/night", "/data/night.fit"},
              {"/data.2024/night", "/data.2024/night.fit"},
              {"/home/me/.local/M42.lights/m31", "/home/me/.local/M42.lights/m31.fit"},
              {"night", "night.fit"},
              {"/data/night.fts", "/data/night.fts"},
              {"/data.2024/night.fts", "/data.2024/night.fts"},
              {"/data.2024/m31.v2", "/data.2024/m31.v2"},
              {"m31.v2", "m31.v2"}};
  for (const auto& e : exts) {
    std::string p = e.in;
    IPR_AddDefaultExtension(&p, ".fit");
    EXPECT_EQ(p, e.out);
  }
}

TEST_F(FrontEnd, OpenSetsLevelsBySampleDepthAndFillsTheOptions) {
  struct Case {
    const char* file;
    int format;
    int sampleType;
    bool eightBitLevels;
    int colour;
  } cases[] = {{"rgb8.png", 3, 0, true, 1},     {"grey16.png", 3, 1, false, 0},
               {"grey2.png", 3, 0, true, 0},    {"grey_dpi72.jpg", 2, 0, true, 0},
               {"bgr24_pillow.bmp", 4, 0, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Sample type 3 matches none of the cases, so the value checked below must have been written
    // by the open call.
    FileOptions o = Options(c.format, 3, Fixture(c.file));
    ImageHandle h = nullptr;
    ASSERT_EQ(IPR_OpenImageFile(&o, &h), IPR_OK);
    Keep(h);
    const ImageSlot* s = IPR_FindImageSlot(h);
    EXPECT_EQ(o.sampleType, c.sampleType);
    EXPECT_EQ(o.colour, c.colour);
    EXPECT_EQ(o.width, s->width);
    EXPECT_EQ(o.height, s->height);
    // Files with 8-bit samples get fixed display levels up to 255, as the wider default would show
    // them almost black. The 16-bit file keeps mode 1 and the limit 65535.
    if (c.eightBitLevels) {
      EXPECT_EQ(s->stretchMode, kStretchModeManual);
      EXPECT_EQ(s->displayHigh, 255.0f);
    } else {
      EXPECT_EQ(s->stretchMode, 1);
      EXPECT_EQ(s->displayHigh, 65535.0f);
    }
  }
  FileOptions bad = Options(9, 0, Fixture("rgb8.png"));
  ImageHandle h = nullptr;
  EXPECT_EQ(IPR_OpenImageFile(&bad, &h), IPR_E_OPEN);
  // The handle is kept after a failed open as well, and before h is used again, since the next
  // call overwrites it.
  Keep(h);
  FileOptions wrong = Options(2, 0, Fixture("rgb8.png"));
  EXPECT_EQ(IPR_OpenImageFile(&wrong, &h), IPR_E_UNREADABLE);
  // A file that does not match the requested format still leaves a valid handle, but its slot has
  // no pixel planes. Code that uses the slot after an error must allow for that.
  EXPECT_EQ(IPR_FindImageSlot(h)->monoPlane, nullptr);
  EXPECT_EQ(IPR_FindImageSlot(h)->redPlane, nullptr);
  Keep(h);
}

TEST_F(FrontEnd, InformationTextPerFormat) {
  // Format -1 leaves the type to be found from the file. The answer goes to detectedFormat, and
  // the sample type is filled in as well.
  FileOptions o = Options(-1, 0, Fixture("grey16.png"));
  std::string text = "old";
  IPR_GetFileInfo(&o, &text);
  EXPECT_EQ(o.detectedFormat, 3);
  EXPECT_EQ(o.sampleType, 1);
  EXPECT_EQ(text,
            "Image width: 2    Image height: 2\r\n"
            "Pixel width: 1.000    Pixel height: 1.000\r\n"
            "File format: PNG\r\n"
            "Color type: Monochrome\r\n"
            "File format: Raw 16-bit Int\r\n");
  // This PNG gives no exposure, and the special value keeps that apart from a real exposure of 0.
  EXPECT_EQ(o.exposure, kFileInfoUnset);

  // Unreadable: detected format -1 and the text left as it was.
  FileOptions missing = Options(-1, 0, Scratch("nothing.png"));
  text = "kept";
  IPR_GetFileInfo(&missing, &text);
  EXPECT_EQ(missing.detectedFormat, -1);
  EXPECT_EQ(text, "kept");

  // A top-down BMP reports its height as a positive number.
  ImageHandle h = Image(3, 2, true, 1);
  const std::string bmp = Scratch("info.bmp");
  ASSERT_EQ(IPR_BmpSave(h, bmp.c_str()), IPR_OK);
  auto bytes = ReadBytes(bmp);
  // The height is the little-endian number in bytes 22 to 25, so FE FF FF FF is -2. The
  // information text must show 2, not the signed value.
  bytes[22] = 0xFE;  // height -2
  bytes[23] = bytes[24] = bytes[25] = 0xFF;
  bytes[30] = 1;  // compressed: the warning line comes first
  WriteBytes(bmp, bytes);
  FileOptions b = Options(-1, 0, bmp);
  // The file is compressed and so not loadable, yet its size and colour are still reported. The
  // reader must not stop at the warning.
  IPR_GetFileInfo(&b, &text);
  EXPECT_EQ(text.rfind("Unsupported BMP file type (24 bit color required).\r\nImage width: 3    Image height: 2\r\n", 0), 0u);
  EXPECT_EQ(b.colour, 1);

  // An LZW TIFF is read by libtiff, so no warning line.
  TIFF* tif = TIFFOpen(Scratch("lzw.tif").c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // libtiff needs the size and sample layout before the first row is written. With an image length
  // of 1, the single scanline completes the picture.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  std::uint8_t row[2] = {1, 2};
  TIFFWriteScanline(tif, row, 0, 0);
  TIFFClose(tif);
  FileOptions t = Options(-1, 0, Scratch("lzw.tif"));
  IPR_GetFileInfo(&t, &text);
  EXPECT_EQ(t.detectedFormat, 1);
  EXPECT_EQ(text.find("LZW"), std::string::npos);
}

TEST_F(FrontEnd, AutoStretchWritesAStretchedCopyAndKeepsThePixels) {
  ImageHandle h = Image(2, 1, false, 0);
  ImageSlot* s = IPR_FindImageSlot(h);
  s->monoPlane[1] = 300;
  s->displayLow = 0;
  // The levels 0 to 300 cover both pixels, so stretching maps 300 to 255, the 8-bit maximum, and
  // leaves 0 at 0.
  s->displayHigh = 300;
  s->rangeWarning = 1;
  FileOptions o = Options(3, 0, Scratch("stretched"));
  o.autoStretch = 1;
  std::string written;
  ASSERT_EQ(IPR_SaveImageFile(h, &o, &written), IPR_OK);
  EXPECT_EQ(written, Scratch("stretched") + ".png");
  // The stretch works on a copy: the image in memory keeps 300, and the warning is cleared because
  // the save has dealt with it.
  EXPECT_EQ(s->monoPlane[1], 300.0f);
  EXPECT_EQ(s->rangeWarning, 0);
  zylar::files::OwnedPlanes back;
  int depth = 0;
  ASSERT_EQ(zylar::files::PngLoadFile(written, back.Allocator(), depth), IPR_OK);
  EXPECT_EQ(back.At(0, 1, 0), 255.0f);

  // Without auto stretch the value is clamped.
  o.autoStretch = 0;
  ASSERT_EQ(IPR_SaveImageFile(h, &o, &written), IPR_OK);
  ASSERT_EQ(zylar::files::PngLoadFile(written, back.Allocator(), depth), IPR_OK);
  // Clamping turns 300 into 255 too, so this pixel alone cannot show which path ran. What matters
  // is that turning the stretch off still gives a value within range.
  EXPECT_EQ(back.At(0, 1, 0), 255.0f);
  EXPECT_EQ(back.At(0, 0, 0), 0.0f);

  // A failed save still clears the warning and reports the path.
  s->rangeWarning = 1;
  FileOptions nowhere = Options(4, 0, Scratch("no-folder/x"));
  EXPECT_EQ(IPR_SaveImageFile(h, &nowhere, &written), IPR_E_OPEN);
  // The full path, with its extension added, is returned even when the save fails, so a message
  // can name the file that was tried.
  EXPECT_EQ(written, Scratch("no-folder/x") + ".bmp");
  EXPECT_EQ(s->rangeWarning, 0);
  ImageHandle none = nullptr;
  // A null handle is refused with its own code, separate from the file errors.
  EXPECT_EQ(IPR_SaveImageFile(none, &o, &written), IPR_E_HANDLE);
}

TEST_F(FrontEnd, KeywordsTravelThroughTiff) {
  ImageHandle h = Image(3, 2, false, 5);
  ImageSlot* s = IPR_FindImageSlot(h);
  ASSERT_NE(s->header, nullptr);
  CFitsHeader* hdr = s->header;
  ASSERT_TRUE(hdr->SetStringAt(kKwObject, "M42"));
  // Set as Gain and read back below as GAIN, so callers may not rely on the case of a keyword
  // surviving.
  ASSERT_TRUE(hdr->SetInt("Gain", 2));
  ASSERT_TRUE(hdr->SetStringAt(kKwHistory, "a\nb"));
  ASSERT_TRUE(hdr->SetStringAt(kKwDateObs, "2023-12-31T22:00:00"));
  ASSERT_TRUE(hdr->SetRealAt(kKwExptime, 0.1));
  ASSERT_TRUE(hdr->SetStringAt(kKwTelescop, "C14"));
  ASSERT_TRUE(hdr->SetString("DocumentName", "frame 7"));
  // The pixel size lives in the slot and not in a keyword here. It loses a little precision on its
  // way through the file, hence the tolerance of 1e-4 when it is read back.
  s->pixelWidth = 7.4f;
  const std::string path = Scratch("keywords.tif");
  FileOptions o = Options(1, 1, path);
  std::string written;
  ASSERT_EQ(IPR_SaveImageFile(h, &o, &written), IPR_OK);

  // The request says 8-bit, but the file was saved with 16, and the open call corrects the options
  // to 1.
  FileOptions in = Options(1, 0, path);
  ImageHandle back = nullptr;
  ASSERT_EQ(IPR_OpenImageFile(&in, &back), IPR_OK);
  Keep(back);
  const ImageSlot* b = IPR_FindImageSlot(back);
  const CFitsHeader* bh = b->header;
  ASSERT_NE(bh, nullptr);
  EXPECT_STREQ(bh->GetString(kKwObject), "M42");
  EXPECT_EQ(bh->GetInt("GAIN"), 2);
  EXPECT_STREQ(bh->GetString(kKwHistory), "a\nb");
  EXPECT_STREQ(bh->GetString(kKwDateObs), "2023-12-31T22:00:00");
  EXPECT_STREQ(bh->GetString(kKwTelescop), "C14");
  EXPECT_STREQ(bh->GetString("DocumentName"), "frame 7");
  // The exposure passes through single precision, so the result is 0.1f widened to double, about
  // 0.1000000015, and comparing with plain 0.1 would fail.
  EXPECT_EQ(bh->GetReal(kKwExptime), static_cast<double>(0.1f));
  EXPECT_EQ(b->exposure, 0.1f);
  EXPECT_NEAR(b->pixelWidth, 7.4f, 1e-4);
  EXPECT_EQ(o.sampleType, 1);
  EXPECT_EQ(in.sampleType, 1);
}

TEST_F(FrontEnd, TiffSaveWritesNoDateIntoTheImageHeader) {
  ImageHandle h = Image(2, 2, false, 1);
  ASSERT_FALSE(IPR_FindImageSlot(h)->header->ExistsAt(kKwDateObs));
  const std::string path = Scratch("nodate.tif");
  // Saving must not change the image it saves. A date added to the header here would turn the time
  // of saving into an observation time in later files.
  ASSERT_EQ(IPR_TiffSave(h, path.c_str(), 255), IPR_OK);
  EXPECT_FALSE(IPR_FindImageSlot(h)->header->ExistsAt(kKwDateObs));
  // The file's DateTime holds the save time.
  zylar::files::TiffFacts facts;
  zylar::files::TiffTags tags;
  // The allocator is null because only the tags are wanted, not the pixels.
  ASSERT_EQ(zylar::files::TiffLoadFile(path, nullptr, facts, tags), IPR_OK);
  // A TIFF DateTime has the form YYYY:MM:DD HH:MM:SS, which is 19 characters. The length is
  // checked rather than the text, since the time changes with each run.
  EXPECT_EQ(tags.dateTime.size(), 19u);
  EXPECT_TRUE(tags.block.empty());
}

// Reopened, our TIFF files used to take their save time (tag 306) as DATE-OBS:
// an image saved without an observation time gained one. Our files carry the
// metadata block, so DATE-OBS comes from the block alone; files of other
// programs still take 306 as DATE-OBS, in either way of writing it.
TEST_F(FrontEnd, DateTimeBecomesDateObsOnlyInOtherProgramsFiles) {
  // The two images differ only in DATE-OBS, so any difference after reloading comes from that
  // keyword.
  ImageHandle none = Image(2, 2, false, 1);
  ImageHandle dated = Image(2, 2, false, 1);
  ASSERT_TRUE(IPR_FindImageSlot(dated)->header->SetStringAt(kKwDateObs, "2023-12-31T22:00:00"));
  struct Ours {
    const char* name;
    ImageHandle image;
    const char* dateObs;  // null: none
  } ours[] = {{"no DATE-OBS", none, nullptr}, {"DATE-OBS", dated, "2023-12-31T22:00:00"}};
  for (const auto& c : ours) {
    SCOPED_TRACE(c.name);
    const std::string path = Scratch("ours.tif");
    ASSERT_EQ(IPR_TiffSave(c.image, path.c_str(), 255), IPR_OK);
    ImageHandle back = nullptr;
    // IPR_TiffLoad fills an existing handle, so an empty one is made first and registered for
    // cleanup before the load can fail.
    ASSERT_EQ(IPR_NewHandle(&back), IPR_OK);
    Keep(back);
    ASSERT_EQ(IPR_TiffLoad(back, path.c_str(), nullptr, 1), IPR_OK);
    const CFitsHeader* h = IPR_FindImageSlot(back)->header;
    ASSERT_NE(h, nullptr);
    if (c.dateObs) {
      EXPECT_STREQ(h->GetString(kKwDateObs), c.dateObs);
    } else {
      EXPECT_FALSE(h->ExistsAt(kKwDateObs));
    }
  }
  struct Other {
    const char* dateTime;
    const char* dateObs;
  } others[] = {{"2024:01:02 03:04:05", "2024-01-02T03:04:05"},
                {"2024/01/02 03:04:05", "2024-01-02T03:04:05"},
                {"yesterday", "yesterday"}};
  for (const auto& c : others) {
    SCOPED_TRACE(c.dateTime);
    const std::string path = Scratch("other.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // Written directly with libtiff, so the file has the standard tag but none of the engine's own
    // metadata, which is what makes it count as another program's file.
    TIFFSetField(tif, TIFFTAG_DATETIME, c.dateTime);
    std::uint8_t pixel = 7;
    TIFFWriteEncodedStrip(tif, 0, &pixel, 1);
    TIFFClose(tif);
    ImageHandle back = nullptr;
    ASSERT_EQ(IPR_NewHandle(&back), IPR_OK);
    Keep(back);
    ASSERT_EQ(IPR_TiffLoad(back, path.c_str(), nullptr, 1), IPR_OK);
    EXPECT_STREQ(IPR_FindImageSlot(back)->header->GetString(kKwDateObs), c.dateObs);
  }
}

TEST_F(FrontEnd, StoredLevelsFromTheHeader) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> ints;
    const char* stretch;
    int mode;
    float low;
    float high;
  } cases[] = {
      {"CBLACK and CWHITE", {{"CBLACK", 100}, {"CWHITE", 4000}}, nullptr, 6, 100, 4000},
      {"BACKGRND and RANGE", {{"BACKGRND", 70}, {"RANGE", 1000}}, nullptr, 6, 70, 1070},
      {"BACKGRND out of range ends everything", {{"BACKGRND", 70000}, {"RANGE", 10}}, "planet", 1, 0, 65535},
      {"RANGE zero", {{"BACKGRND", 10}, {"RANGE", 0}}, "planet", 1, 0, 65535},
      {"CSTRETCH any case", {}, "pLaNeT", 4, 0, 65535},
      {"CSTRETCH unknown", {}, "Bright", 1, 0, 65535},
      {"CBLACK alone", {{"CBLACK", 5}}, nullptr, 1, 0, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new image for each case starts from mode 1 and levels 0 to 65535, so keywords and levels
    // from one case cannot reach the next.
    ImageHandle h = Image(2, 2, false, 1);
    ImageSlot* s = IPR_FindImageSlot(h);
    for (const auto& [name, value] : c.ints) ASSERT_TRUE(s->header->SetInt(name, value));
    if (c.stretch) {
      ASSERT_TRUE(s->header->SetString("CSTRETCH", c.stretch));
    }
    IPR_ApplyStoredLevels(s);
    EXPECT_EQ(s->stretchMode, c.mode);
    EXPECT_EQ(s->displayLow, c.low);
    EXPECT_EQ(s->displayHigh, c.high);
  }
}

TEST_F(FrontEnd, FitsOpenClipsNegativePixelsAndTakesStoredLevels) {
  // All pixels start at -5.5 and one is set to 1234.5. After the round trip the negative ones must
  // be 0 while the fraction survives, which needs the float sample type.
  ImageHandle h = Image(4, 3, false, -5.5f);
  ImageSlot* s = IPR_FindImageSlot(h);
  s->monoPlane[1] = 1234.5f;
  s->displayLow = 100;
  s->displayHigh = 4000;
  s->stretchMode = kStretchModeManual;
  ASSERT_TRUE(s->header->SetRealAt(kKwExptime, 30.0));
  ASSERT_TRUE(s->header->SetStringAt(kKwObject, "NGC 7000"));
  const std::string path = Scratch("levels.fit");
  FileOptions o = Options(0, 3, path);
  std::string written;
  ASSERT_EQ(IPR_SaveImageFile(h, &o, &written), IPR_OK);
  EXPECT_EQ(written, path);
  // Saving as FITS records the display levels in the header of the image in memory, not just in
  // the file. In manual mode the levels say everything, so no CSTRETCH is written.
  EXPECT_EQ(s->header->GetInt("CBLACK"), 100);
  EXPECT_EQ(s->header->GetInt("CWHITE"), 4000);
  EXPECT_FALSE(s->header->Exists("CSTRETCH"));
  EXPECT_EQ(s->header->GetInt("PEDESTAL"), 0);

  FileOptions in = Options(0, 0, path);
  ImageHandle back = nullptr;
  ASSERT_EQ(IPR_OpenImageFile(&in, &back), IPR_OK);
  Keep(back);
  const ImageSlot* b = IPR_FindImageSlot(back);
  EXPECT_EQ(b->monoPlane[0], 0.0f);
  EXPECT_EQ(b->monoPlane[1], 1234.5f);
  // The opened image gets its levels from CBLACK and CWHITE, so it is shown as it was when saved.
  EXPECT_EQ(b->stretchMode, kStretchModeManual);
  EXPECT_EQ(b->displayLow, 100.0f);
  EXPECT_EQ(b->displayHigh, 4000.0f);
  EXPECT_EQ(b->exposure, 30.0f);
  // The options asked for type 0, so the 3 found here was read from the file.
  EXPECT_EQ(in.sampleType, 3);

  std::string text;
  FileOptions info = Options(-1, 0, path);
  IPR_GetFileInfo(&info, &text);
  EXPECT_EQ(info.detectedFormat, 0);
  // The exposure comes from the keyword, unlike the PNG case, where it stays unset. Object and
  // exposure also appear as the first lines of the text.
  EXPECT_EQ(info.exposure, 30.0f);
  EXPECT_EQ(text,
            "Object: NGC 7000\r\n"
            "Exposure: 30.000\r\n"
            "Image width: 4    Image height: 3\r\n"
            "Pixel width: 1.000    Pixel height: 1.000\r\n"
            "File format: FITS\r\n"
            "Color type: Monochrome\r\n"
            "File format: Raw IEEE Float\r\n");
}

TEST_F(FrontEnd, StretchedFitsCopyLeavesItsDisplayKeywordsOnTheImage) {
  ImageHandle h = Image(2, 1, false, 0);
  ImageSlot* s = IPR_FindImageSlot(h);
  s->monoPlane[1] = 300;
  s->displayLow = 0;
  s->displayHigh = 300;
  // Mode 2 is stored under the name High, so the mode returns through CSTRETCH and not as a
  // number.
  s->stretchMode = 2;
  FileOptions o = Options(0, 0, Scratch("stretched8"));
  o.autoStretch = 1;
  std::string written;
  ASSERT_EQ(IPR_SaveImageFile(h, &o, &written), IPR_OK);
  EXPECT_EQ(written, Scratch("stretched8") + ".fit");
  s = IPR_FindImageSlot(h);
  EXPECT_EQ(s->monoPlane[1], 300.0f);
  // These levels describe the stretched 8-bit copy, 0 to 255, although the image in memory still
  // has pixels up to 300. Anyone reading the keywords from the image after such a save gets the
  // levels of the file.
  EXPECT_EQ(s->header->GetInt("CBLACK"), 0);
  EXPECT_EQ(s->header->GetInt("CWHITE"), 255);
  EXPECT_STREQ(s->header->GetString("CSTRETCH"), "High");
  FileOptions in = Options(0, 0, written);
  ImageHandle back = nullptr;
  ASSERT_EQ(IPR_OpenImageFile(&in, &back), IPR_OK);
  Keep(back);
  EXPECT_EQ(IPR_FindImageSlot(back)->monoPlane[1], 255.0f);
  // The file has CBLACK and CWHITE as well as CSTRETCH, and the named mode wins over the manual
  // one that the two levels alone would give.
  EXPECT_EQ(IPR_FindImageSlot(back)->stretchMode, 2);
}

TEST_F(FrontEnd, KeywordsSurviveFitsToTiffToFits) {
  ImageHandle h = Image(5, 4, false, 1000);
  CFitsHeader* hdr = IPR_FindImageSlot(h)->header;
  ASSERT_TRUE(hdr->SetStringAt(kKwObject, "M31"));
  ASSERT_TRUE(hdr->SetStringAt(kKwTelescop, "Refractor 80"));
  ASSERT_TRUE(hdr->SetStringAt(kKwDateObs, "2024-10-01T21:30:00"));
  // The value -10.5 has an exact binary form, so it can be compared for equality after three
  // files, which 0.1 could not.
  ASSERT_TRUE(hdr->SetRealAt(kKwCcdTemp, -10.5));
  ASSERT_TRUE(hdr->SetInt("XBINNING", 2));
  ASSERT_TRUE(hdr->SetInt("Gain", 139));
  ASSERT_TRUE(hdr->SetStringAt(kKwHistory, "dark subtracted\nflat fielded"));
  std::string written;
  FileOptions fits = Options(0, 1, Scratch("chain1.fit"));
  ASSERT_EQ(IPR_SaveImageFile(h, &fits, &written), IPR_OK);
  ImageHandle a = nullptr;
  // The options of the save are reused for the open, so format and path agree. Each step opens a
  // new image, so the next save sees only what the file carried.
  ASSERT_EQ(IPR_OpenImageFile(&fits, &a), IPR_OK);
  Keep(a);
  FileOptions tiff = Options(1, 1, Scratch("chain.tif"));
  ASSERT_EQ(IPR_SaveImageFile(a, &tiff, &written), IPR_OK);
  ImageHandle b = nullptr;
  ASSERT_EQ(IPR_OpenImageFile(&tiff, &b), IPR_OK);
  Keep(b);
  FileOptions fits2 = Options(0, 1, Scratch("chain2.fit"));
  ASSERT_EQ(IPR_SaveImageFile(b, &fits2, &written), IPR_OK);
  ImageHandle c = nullptr;
  ASSERT_EQ(IPR_OpenImageFile(&fits2, &c), IPR_OK);
  Keep(c);
  // Only the last image is checked, so a keyword lost in any one of the three files shows up here.
  const CFitsHeader* end = IPR_FindImageSlot(c)->header;
  EXPECT_STREQ(end->GetString(kKwObject), "M31");
  EXPECT_STREQ(end->GetString(kKwTelescop), "Refractor 80");
  EXPECT_STREQ(end->GetString(kKwDateObs), "2024-10-01T21:30:00");
  EXPECT_EQ(end->GetReal(kKwCcdTemp), -10.5);
  EXPECT_EQ(end->GetInt("XBINNING"), 2);
  EXPECT_EQ(end->GetInt("GAIN"), 139);
  EXPECT_STREQ(end->GetString(kKwHistory), "dark subtracted\nflat fielded");
  EXPECT_EQ(IPR_FindImageSlot(c)->monoPlane[7], 1000.0f);
}

TEST_F(FrontEnd, JpegQualityFromTheIndex) {
  // The first luminance quantiser of the standard table (16) scaled by the
  // quality: 85 gives 5, 100 gives 1, 50 gives 16, 25 gives 32.
  struct Case {
    int index;
    int firstQuantiser;
  } cases[] = {{0, 1}, {3, 5}, {10, 16}, {15, 32}, {16, 1}, {20, 1}, {-1, 1}};
  ImageHandle h = Image(16, 16, false, 90);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    FileOptions o = Options(2, 0, Scratch("quality.jpg"));
    o.jpegQualityIndex = c.index;
    std::string written;
    ASSERT_EQ(IPR_SaveImageFile(h, &o, &written), IPR_OK);
    const auto b = ReadBytes(written);
    // The search looks for the marker FF DB that starts a quantiser table. Two length bytes and
    // one byte with precision and table number follow, so the first quantiser is five bytes after
    // the FF.
    std::size_t at = 0;
    while (at + 5 < b.size() && !(b[at] == 0xFF && b[at + 1] == 0xDB)) ++at;
    // If no table was found the search stops near the end of the file, and this keeps the next
    // line from reading past it.
    ASSERT_LT(at + 5, b.size());
    EXPECT_EQ(b[at + 5], c.firstQuantiser);
  }
}
