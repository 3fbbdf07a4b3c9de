// The image file front end: file information, open by format, the save-range
// check and its explanation, and save with an auto-stretched copy.
#include "engine/ImageFiles.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "files/ImageFilesKeywords.h"
#include "engine/Bmp.h"
#include "engine/FitsFile.h"
#include "engine/FitsHeader.h"
#include "engine/Geometry.h"
#include "engine/Histogram.h"
#include "engine/PngJpeg.h"
#include "engine/Stretch.h"
#include "engine/Tiff.h"
#include "engine/Utilities.h"
#include "platform/FpMask.h"
#include "platform/SafeSave.h"
#include "strings/StringTable.h"

using zylar::strings::Text;

namespace {

// Reads facts about image files, loads them into image slots and saves slots back to disk, each
// with its own switch over the format code. IPR_GetFileInfo picks that code from the file name
// first, while loading and saving go by the format in FileOptions. A save measures the pixels
// against what the format can hold and, when autoStretch is set and they don't fit, writes a
// stretched copy and passes the copy's header back to the image. Display levels live in the slot's
// displayLow and displayHigh, and travel to and from FITS files as header keywords. The status
// functions that have a catch block report an exception as IPR_E_MEMORY.
constexpr int kFormatFits = 0, kFormatTiff = 1, kFormatJpeg = 2, kFormatPng = 3, kFormatBmp = 4;

// The order of ids must follow the kFormat constants, which are used as the index. A code outside
// 0 to 4 gives an empty view, so FormatLine then prints its label alone.
std::string_view FormatName(int format) {
  static constexpr int ids[5] = {28805, 28807, 28808, 28809, 28810};
  return format >= 0 && format < 5 ? Text(ids[format]) : std::string_view();
}

std::string_view SampleTypeName(int type) {
  switch (type) {
    case 0: return Text(28821);
    case 1: return Text(28822);
    case 2: return Text(28823);
    case 3: return Text(28820);
    default: return {};
  }
}

// The buffer can't run out: the largest double has 309 digits before the point, and a sign, the
// point and three decimals bring that to 314 characters. That is why the error code of to_chars
// isn't examined. to_chars ignores the locale, so the decimal separator stays a point.
std::string Fixed3(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

void Line(std::string& text, std::string_view a, std::string_view b = {}) {
  text.append(a);
  text.append(b);
  text.append("\r\n");
}

void SizeLine(std::string& t, int w, int h) {
  t.append(Text(28719));
  t.append(std::to_string(w));
  t.append(Text(28720));
  t.append(std::to_string(h));
  t.append("\r\n");
}

void PixelSizeLine(std::string& t, float pw, float ph) {
  t.append(Text(28724));
  t.append(Fixed3(pw));
  t.append(Text(28725));
  t.append(Fixed3(ph));
  t.append("\r\n");
}

void FormatLine(std::string& t, int format) { Line(t, Text(28721), FormatName(format)); }

void ColourLine(std::string& t, int colour) {
  Line(t, Text(28727), colour ? Text(28771) : Text(28770));
}

void SampleTypeLine(std::string& t, int sampleType) {
  t.append(Text(28721));
  t.append(Text(28806));
  t.append(" ");
  t.append(SampleTypeName(sampleType));
  t.append("\r\n");
}

// Sample type of a FITS BITPIX; -1 for a BITPIX that has none.
int SampleTypeOfBitpix(int bitpix) {
  // A 64-bit BITPIX, integer or float, ends in the default branch, and both callers then leave
  // o->sampleType as it was.
  switch (bitpix) {
    case 8: return 0;
    case 16: return 1;
    case 32: return 2;
    case -32: return 3;
    default: return -1;
  }
}

// The reverse of SampleTypeOfBitpix for types 0 to 3; any other type is written as 8 bits.
int BitpixOfSampleType(int sampleType) {
  switch (sampleType) {
    case 1: return 16;
    case 2: return 32;
    case 3: return -32;
    default: return 8;
  }
}

// An empty value leaves out the whole line, label included, so absent keywords take no room in the
// text.
void KeywordLine(std::string& t, int label, const std::string& value) {
  if (!value.empty()) Line(t, Text(label), value);
}

// Display levels as integers: truncated towards zero, clamped to the int
// range, NaN as 0.
int LevelValue(float v) {
  // Converting NaN or an out-of-range float to int is undefined behaviour, so these cases must be
  // dealt with before the cast. In range, 12.9 gives 12 and -3.7 gives -3.
  if (std::isnan(v)) return 0;
  // As a float, 2147483647 rounds up to 2147483648, so this test catches every value too large for
  // an int; the next float below it, 2147483520, still converts.
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

// The display keywords a FITS save writes: BACKGRND and RANGE go, the
// screen-stretch keywords, and a PEDESTAL of 0 when there is none.
ImageStatus UpdateDisplayKeywords(ImageSlot* s) {
  const ImageStatus status = IPR_SetScreenStretchKeywords(s);
  if (status != IPR_OK) return status;
  // The header can't be null here: the call above creates one if the slot has none and fails if it
  // can't.
  CFitsHeader* h = s->header;
  // IPR_ApplyStoredLevels reads BACKGRND and RANGE when CBLACK and CWHITE aren't both there. With
  // the fresh pair just written, the old one would only contradict it.
  h->Remove("BACKGRND");
  h->Remove("RANGE");
  int pedestal = 0;
  if (IPR_GetKeywordInt(h, "PEDESTAL", &pedestal) != 1) h->SetInt("PEDESTAL", 0);
  return IPR_OK;
}

// Index 0 gives quality 100, index 3 gives 85 and index 15 the lowest, 25. An index outside that
// range counts as 0.
int JpegQuality(int index) { return index >= 0 && index <= 15 ? 100 - 5 * index : 100; }

// Indexed by the kFormat constants, so the order must match them. Other codes give null, and
// IPR_SaveImageFile then keeps the name as given.
const char* DefaultExtension(int format) {
  static const char* const ext[5] = {".fit", ".tif", ".jpg", ".png", ".bmp"};
  return format >= 0 && format < 5 ? ext[format] : nullptr;
}

}  // namespace

// Puts the slot's levels and stretch mode into its header, creating the header if needed;
// IPR_ApplyStoredLevels is the way back. Manual mode is recorded by the absence of CSTRETCH.
// Levels lose their fraction: a displayHigh of 1200.7 is stored as CWHITE 1200.
ImageStatus IPR_SetScreenStretchKeywords(ImageSlot* s) {
  if (!s) return IPR_E_ARGUMENT;
  if (!s->header) {
    if (IPR_InitHeader(s->width, s->height, s->colour ? 1 : 0, &s->header) != IPR_OK || !s->header) {
      return IPR_E_MEMORY;
    }
    s->header->ApplyDefaultKeywords();
  }
  CFitsHeader* h = s->header;
  if (s->stretchMode == kStretchModeManual) {
    h->Remove("CSTRETCH");
  } else {
    h->SetString("CSTRETCH", std::string(IPR_ScreenStretchName(s->stretchMode)).c_str());
  }
  h->SetInt("CBLACK", LevelValue(s->displayLow));
  h->SetInt("CWHITE", LevelValue(s->displayHigh));
  return IPR_OK;
}

void IPR_SetLevels8Bit(ImageSlot* slot) {
  if (!slot) return;
  slot->displayLow = 0.0f;
  slot->displayHigh = 255.0f;
  slot->stretchMode = kStretchModeManual;
}

// Levels come from CBLACK and CWHITE if both are present, otherwise from BACKGRND and RANGE; a
// CSTRETCH name may then replace the manual mode but leaves the levels alone. Without usable
// keywords the slot keeps what it had. An exception is swallowed, and whatever was set before it
// stays.
void IPR_ApplyStoredLevels(ImageSlot* slot) try {
  using namespace zylar::files::keywords;
  if (!slot || !slot->header) return;
  int black = 0, white = 0;
  if (GetInt(slot->header, "CBLACK", &black) && GetInt(slot->header, "CWHITE", &white)) {
    slot->stretchMode = kStretchModeManual;
    slot->displayLow = static_cast<float>(black);
    slot->displayHigh = static_cast<float>(white);
  } else {
    int background = 0, range = 0;
    if (GetInt(slot->header, "BACKGRND", &background) && GetInt(slot->header, "RANGE", &range)) {
      // The sum is made in 64 bits because two large ints from a header could overflow. A
      // background of 1000 and a range of 3000 give levels 1000 and 4000.
      const long long top = static_cast<long long>(background) + range;
      // A negative range is accepted while the top stays within 0 to 65536: 4000 with -3000 gives
      // a high level of 1000, below the low one. A rejected pair ends the function, so CSTRETCH
      // isn't read either.
      if (background < 0 || background > 65536 || range == 0 || top < 0 || top > 65536) return;
      slot->stretchMode = kStretchModeManual;
      slot->displayLow = static_cast<float>(background);
      slot->displayHigh = static_cast<float>(top);
    }
  }
  std::string mode;
  if (GetString(slot->header, "CSTRETCH", &mode) && !mode.empty()) {
    // Names match whole and without regard to case. The lengths are compared first because
    // strncasecmp looks only at the given number of characters and would accept a longer name with
    // the same start. A name that matches no preset leaves the mode as it stands.
    for (int preset = 0; preset <= 6; ++preset) {
      const std::string_view name = IPR_ScreenStretchName(preset);
      if (!name.empty() && name.size() == mode.size() &&
          strncasecmp(name.data(), mode.c_str(), name.size()) == 0) {
        slot->stretchMode = preset;
        break;
      }
    }
  }
} catch (...) {
}

// A file that can't be read also returns IPR_OK; the sign of success is detectedFormat, which
// stays -1 until a reader has succeeded. After a failed read *text is left alone, whereas an
// unknown format clears it.
ImageStatus IPR_GetFileInfo(FileOptions* o, std::string* text) try {
  zylar::platform::MaskFloatingPointExceptions();
  if (!o) return IPR_OK;
  o->detectedFormat = -1;
  o->exposure = kFileInfoUnset;
  o->pixelWidth = kFileInfoUnset;
  o->pixelHeight = kFileInfoUnset;
  o->colour = 0;
  // The name decides the format; the content never selects one.
  int format = IPR_FormatFromExtension(o->name, nullptr);
  // With an unknown extension the format already set in the options decides.
  if (format < 0) format = o->format;
  const char* path = o->name.c_str();
  std::string lines;
  int width = 0, height = 0, colour = 0;
  switch (format) {
    case kFormatTiff: {
      zylar::files::TiffFacts f;
      if (zylar::files::TiffReadFacts(o->name, f) != IPR_OK) return IPR_OK;
      width = f.width;
      height = f.height;
      colour = f.colourKind != 0;
      o->pixelWidth = f.pixelWidth;
      o->pixelHeight = f.pixelHeight;
      // Any depth other than 8 is reported as sample type 1, the 16-bit one.
      o->sampleType = f.bitsPerSample == 8 ? 0 : 1;
      // Only a compression this build cannot decode deserves the warning.
      if (f.lzw && !f.compressionDecodable) Line(lines, Text(28885));
      SizeLine(lines, width, height);
      PixelSizeLine(lines, o->pixelWidth, o->pixelHeight);
      FormatLine(lines, format);
      ColourLine(lines, colour);
      SampleTypeLine(lines, o->sampleType);
      break;
    }
    case kFormatJpeg: {
      float pw = 1, ph = 1;
      if (IPR_JpegReadInfo(path, &width, &height, &colour, nullptr, nullptr, &pw, &ph) != IPR_OK) {
        return IPR_OK;
      }
      o->pixelWidth = pw;
      o->pixelHeight = ph;
      SizeLine(lines, width, height);
      PixelSizeLine(lines, pw, ph);
      FormatLine(lines, format);
      ColourLine(lines, colour);
      break;
    }
    case kFormatPng: {
      int depth = 0, flag = 0;
      float pw = 1, ph = 1;
      if (IPR_PngReadInfo(path, &width, &height, &colour, &depth, &flag, &pw, &ph) != IPR_OK) {
        return IPR_OK;
      }
      o->pixelWidth = pw;
      o->pixelHeight = ph;
      // Depths below 8 are loaded as 8-bit samples.
      o->sampleType = depth <= 8 ? 0 : 1;
      o->jpegQualityIndex = 0;
      SizeLine(lines, width, height);
      PixelSizeLine(lines, pw, ph);
      FormatLine(lines, format);
      ColourLine(lines, colour);
      SampleTypeLine(lines, o->sampleType);
      break;
    }
    case kFormatBmp: {
      int unsupported = 0;
      float pw = 1, ph = 1;
      if (IPR_BmpReadInfo(path, &width, &height, &colour, &unsupported, &pw, &ph) != IPR_OK) {
        return IPR_OK;
      }
      // BMP marks rows stored top down with a negative height; the size is its magnitude.
      height = std::abs(height);
      o->pixelWidth = pw;
      o->pixelHeight = ph;
      if (unsupported) Line(lines, Text(29083));
      SizeLine(lines, width, height);
      PixelSizeLine(lines, pw, ph);
      FormatLine(lines, format);
      ColourLine(lines, colour);
      break;
    }
    case kFormatFits: {
      int bitpix = 0;
      float pw = 1, ph = 1, exposure = kFileInfoUnset;
      std::string object, telescope, instrument, observer, notes, temperature;
      if (IPR_FitsReadInfo(path, &width, &height, &bitpix, &pw, &ph, &exposure, &colour, &object,
                           &telescope, &instrument, &observer, &notes, &temperature) != 0) {
        return IPR_OK;
      }
      const int sampleType = SampleTypeOfBitpix(bitpix);
      if (sampleType >= 0) o->sampleType = sampleType;
      // A missing exposure becomes 0 in the options, so only the text tells it from a real 0: the
      // exposure line below is left out when the value is unset.
      o->exposure = exposure == kFileInfoUnset ? 0.0f : exposure;
      o->pixelWidth = pw;
      o->pixelHeight = ph;
      KeywordLine(lines, 61245, object);
      KeywordLine(lines, 61246, notes);
      if (exposure != kFileInfoUnset) Line(lines, Text(28728), Fixed3(exposure));
      KeywordLine(lines, 61250, temperature);
      KeywordLine(lines, 61247, telescope);
      KeywordLine(lines, 61248, instrument);
      KeywordLine(lines, 61249, observer);
      SizeLine(lines, width, height);
      PixelSizeLine(lines, pw, ph);
      FormatLine(lines, format);
      ColourLine(lines, colour);
      SampleTypeLine(lines, o->sampleType);
      break;
    }
    default:
      if (text) text->clear();
      return IPR_OK;
  }
  o->colour = colour;
  o->detectedFormat = format;
  o->width = width;
  o->height = height;
  if (text) *text = lines;
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_OpenImageFile(FileOptions* options, ImageHandle* out) try {
  if (!options) return IPR_E_ARGUMENT;
  return IPR_LoadImageFile(options, out, options->name);
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_LoadImageFile(FileOptions* o, ImageHandle* out, const std::string& path) try {
  zylar::platform::MaskFloatingPointExceptions();
  if (!o || !out) return IPR_E_ARGUMENT;
  ImageStatus rc = IPR_NewHandle(out);
  if (rc != IPR_OK) return rc;
  ImageSlot* s = IPR_FindImageSlot(*out);
  if (!s) return IPR_E_MEMORY;
  IPR_InvalidateSlot(s);
  o->addedConstant = 0;
  const char* p = path.c_str();
  bool eightBit = false;
  // The extension isn't consulted here, so o->format must already suit the file, for example from
  // the detectedFormat of IPR_GetFileInfo.
  switch (o->format) {
    case kFormatTiff: {
      int bits = 0;
      rc = IPR_TiffLoad(*out, p, &bits, 1);
      if (rc != IPR_OK) return rc;
      o->sampleType = bits == 16 ? 1 : 0;
      eightBit = bits == 8;
      break;
    }
    case kFormatJpeg:
      rc = IPR_JpegLoad(*out, p);
      if (rc != IPR_OK) return rc;
      o->sampleType = 0;
      eightBit = true;
      break;
    case kFormatPng: {
      int depth = 0;
      rc = IPR_PngLoad(*out, p, &depth);
      if (rc != IPR_OK) return rc;
      o->sampleType = depth == 16 ? 1 : 0;
      eightBit = depth != 16;
      break;
    }
    case kFormatBmp:
      rc = IPR_BmpLoad(*out, p);
      if (rc != IPR_OK) return rc;
      o->sampleType = 0;
      eightBit = true;
      break;
    case kFormatFits: {
      int width = 0, height = 0, bitpix = 0, colour = 0;
      float pw = 1, ph = 1, exposure = kFileInfoUnset;
      if (IPR_FitsReadInfo(p, &width, &height, &bitpix, &pw, &ph, &exposure, &colour, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
        return IPR_E_OPEN;
      }
      float added = 0;
      rc = IPR_FitsLoad(out, p, 1, &added);
      if (rc != IPR_OK) return rc;
      // IPR_FitsLoad receives the address of the handle and may change it, so the slot is looked
      // up again. The pixel size and exposure read beforehand go in after the load.
      s = IPR_FindImageSlot(*out);
      if (!s) return IPR_E_HANDLE;
      s->pixelWidth = pw;
      s->pixelHeight = ph;
      s->exposure = exposure == kFileInfoUnset ? 0.0f : exposure;
      const int sampleType = SampleTypeOfBitpix(bitpix);
      if (sampleType >= 0) o->sampleType = sampleType;
      o->addedConstant = added;
      // FITS levels come from the header, which is why eightBit stays false here even for a BITPIX
      // of 8; the 0 to 255 levels set at the end would overwrite them.
      IPR_ApplyStoredLevels(s);
      IPR_ClipNegative(*out);
      IPR_InvalidateSlot(s);
      break;
    }
    default:
      return IPR_E_OPEN;
  }
  s = IPR_FindImageSlot(*out);
  // 16-bit TIFF and PNG images keep the levels their loader left.
  if (eightBit) IPR_SetLevels8Bit(s);
  o->width = s->width;
  o->height = s->height;
  o->colour = s->colour != 0 ? 1 : 0;
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

// The sample type counts for FITS, TIFF, PNG and code -2; the other formats have one fixed
// maximum. The value for FITS type 3 is compared by equality in IPR_AutoStretchForSave, so the two
// literals must stay identical.
double IPR_FormatMaximum(const FileOptions& o) {
  switch (o.format) {
    case kFormatFits:
    case -2:
      switch (o.sampleType) {
        case 1: return 65535.0;
        case 2: return 4294967296.0;
        case 3: return 3.4028235e38;
        default: return 255.0;
      }
    case kFormatTiff:
    case kFormatPng:
      return o.sampleType == 1 ? 65535.0 : 255.0;
    case -3:
      return 4095.0;
    case -5:
      return 65535.0;
    default:
      return 255.0;
  }
}

bool IPR_CheckSaveRange(ImageHandle h, const FileOptions& o, double* formatMaximum,
                        double* imageMaximum) {
  const ImageSlot* s = IPR_FindImageSlot(h);
  const double maximum = IPR_GetMaxPixel(h);
  const double minimum = IPR_GetMinPixel(h);
  double limit = IPR_FormatMaximum(o);
  bool fits = limit + 0.5 >= maximum;
  if (o.format == kFormatTiff && o.sampleType == 1 && minimum < 0) {
    // Negative pixels are saved as signed 16-bit samples.
    limit = 32767.0;
    // Both ends must fit now: pixels from -5 to 30000 pass, -5 to 40000 don't, although 40000
    // alone would fit 65535. The lowered limit also reaches the caller, and IPR_SaveImageFile
    // hands it to the TIFF writer.
    fits = minimum >= -32767.0 && limit + 0.5 >= maximum;
  }
  if (formatMaximum) *formatMaximum = limit;
  if (imageMaximum) *imageMaximum = maximum;
  return s != nullptr && fits;
}

// Appends to *text, where IPR_GetFileInfo replaces it. o->rangeWarning is set here but not
// cleared, and a warning already on the slot carries over even if the pixels fit.
ImageStatus IPR_GeFileSaveInf(ImageHandle h, FileOptions* o, std::string* text) try {
  zylar::platform::MaskFloatingPointExceptions();
  const ImageSlot* s = IPR_FindImageSlot(h);
  if (!s || !o) return IPR_E_HANDLE;
  double limit = 0, maximum = 0;
  const bool fits = IPR_CheckSaveRange(h, *o, &limit, &maximum);
  if (!fits || s->rangeWarning) o->rangeWarning = 1;
  if (text) {
    if (!fits) Line(*text, o->autoStretch ? Text(28895) : Text(28729));
    Line(*text, Text(28730), Fixed3(maximum));
    if (!fits) Line(*text, Text(28731), Fixed3(limit));
  }
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

void IPR_AddDefaultExtension(std::string* path, const char* extension) try {
  if (!path || !extension) return;
  // Only the file name counts: folders such as "~/.local" or "M42.lights/"
  // hold dots, and a plain name saved there still needs its extension.
  const std::size_t slash = path->rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Any dot in the name counts as an extension, so "m31.stack" is left as it is, while
  // "/data/M42.lights/m31" gets one.
  if (path->find('.', nameStart) == std::string::npos) path->append(extension);
} catch (...) {
}

// Maps the range from displayLow to displayHigh onto 0 to the target. The planes are rewritten in
// place, so IPR_SaveImageFile passes a copy. Levels 1000 and 5000 with a target of 65535 give a
// scale of 65535 / 4000, about 16.38.
ImageStatus IPR_AutoStretchForSave(ImageHandle h, double formatMaximum) try {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return IPR_E_HANDLE;
  const double low = s->displayLow;
  double high = s->displayHigh;
  // Equal levels would divide by zero below; widened like this, they give a scale of 1 for a
  // target of 65535.
  if (high == low) high += 65535.0;
  // Spreading pixels over the whole range of a 32-bit float would serve no display, so that format
  // is stretched to 65535 instead.
  const double target = formatMaximum == 3.4028235e38 ? 65535.0 : formatMaximum;
  const double scale = target / (high - low);
  const std::size_t n = static_cast<std::size_t>(s->width) * static_cast<std::size_t>(s->height);
  for (float* p : {s->monoPlane, s->redPlane, s->greenPlane, s->bluePlane}) {
    // Planes the image lacks are null and skipped. The others share one scale and offset, which
    // keeps the colour balance.
    if (p) IPR_StretchLinear(p, n, scale, -low, formatMaximum);
  }
  // The levels must follow the pixels, since the old ones describe values that no longer exist.
  s->displayLow = 0.0f;
  s->displayHigh = static_cast<float>(target);
  IPR_InvalidateSlot(s);
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

ImageStatus IPR_SaveImageFile(ImageHandle h, FileOptions* o, std::string* outPath) try {
  zylar::platform::MaskFloatingPointExceptions();
  ImageSlot* s = IPR_FindImageSlot(h);
  if (!s) return IPR_E_HANDLE;
  if (!o) return IPR_E_ARGUMENT;
  // These defaults stand for saves that use neither value: the limit matters only to the TIFF
  // writer and to the stretch.
  double limit = 255.0;
  bool fits = true;
  if (o->autoStretch || o->format == kFormatTiff) {
    fits = IPR_CheckSaveRange(h, *o, &limit, nullptr);
  }
  std::string path = o->name;
  // The extension is added before the read-only test, so the test looks at the path that will be
  // written.
  if (const char* ext = DefaultExtension(o->format)) IPR_AddDefaultExtension(&path, ext);
  ImageHandle copy = nullptr;
  ImageHandle target = h;
  ImageStatus rc = IPR_OK;
  // Refused before anything changes, the image's keywords included.
  if (zylar::platform::IsReadOnlyTarget(path)) {
    rc = IPR_E_READONLY;
  } else if (o->autoStretch && !fits) {
    const ImageRect whole{0, 0, s->width, s->height};
    rc = IPR_CopyRect(h, &whole, &copy);
    if (rc == IPR_OK) {
      IPR_AutoStretchForSave(copy, limit);
      target = copy;
    }
  }
  if (rc == IPR_OK) {
    const char* p = path.c_str();
    switch (o->format) {
      case kFormatTiff:
        rc = IPR_TiffSave(target, p, limit);
        break;
      case kFormatJpeg:
        rc = IPR_JpegSave(target, p, JpegQuality(o->jpegQualityIndex));
        break;
      case kFormatPng:
        rc = IPR_PngSave(target, p, o->sampleType == 1 ? 16 : 8);
        break;
      case kFormatBmp:
        rc = IPR_BmpSave(target, p);
        break;
      case kFormatFits: {
        // A null slot makes UpdateDisplayKeywords fail, so IPR_FitsSave isn't reached with one.
        // For a stretched copy the keywords carry the levels set by the stretch. Without a copy,
        // the image's own header is changed.
        ImageSlot* t = IPR_FindImageSlot(target);
        rc = UpdateDisplayKeywords(t);
        if (rc == IPR_OK) rc = IPR_FitsSave(p, t, BitpixOfSampleType(o->sampleType));
        break;
      }
      default:
        rc = IPR_E_ARGUMENT;
        break;
    }
  }
  if (copy) {
    // The copy's header, brought up to date by the save, becomes the image's.
    ImageSlot* c = IPR_FindImageSlot(copy);
    // The pointer s dates from before the copy was made, so it is looked up again.
    s = IPR_FindImageSlot(h);
    // Swapping leaves each header with one owner. Plain assignment would leave both slots pointing
    // at the same header when the copy is freed.
    if (c && s) std::swap(c->header, s->header);
    IPR_FreeImage(&copy);
  }
  s = IPR_FindImageSlot(h);
  if (s) s->rangeWarning = 0;
  // Reached after a failed save as well, so *outPath then names the file that was tried.
  if (outPath) *outPath = path;
  return rc;
} catch (...) {
  return IPR_E_MEMORY;
}
