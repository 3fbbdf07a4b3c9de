#pragma once

// Image file front end and the plane types shared by the file readers and
// writers (BMP, PNG, JPEG, TIFF).
//
// The readers decode straight into planes handed out by a PlaneAllocator, so
// that a load writes every pixel once into the image's own storage. Writers
// take a read-only PlaneView. Both are plain data: they own nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ImageStore.h"

namespace zylar::files {

// Result codes of the file readers and writers; the same numbers as the
// engine's ImageStatus codes.
namespace status {
inline constexpr int kOk = 1;
inline constexpr int kHandle = -997;
inline constexpr int kArgument = -998;
inline constexpr int kMemory = -897;
inline constexpr int kOpen = -698;
inline constexpr int kCreate = -697;
inline constexpr int kRead = -696;
inline constexpr int kWrite = -695;
inline constexpr int kBmpType = -691;
inline constexpr int kReadOnly = -685;
inline constexpr int kFileType = -688;
inline constexpr int kUnreadable = -686;
}  // namespace status

// Planes of one image: width x height floats each, row-major, top row first.
// A mono image uses planes[0]; a colour image planes[0..2] = red, green, blue.
struct PlaneSet {
  int width = 0;
  int height = 0;
  bool colour = false;
  float* planes[3] = {nullptr, nullptr, nullptr};
};

// Read-only view of an image's planes, for the writers.
struct PlaneView {
  int width = 0;
  int height = 0;
  bool colour = false;
  const float* planes[3] = {nullptr, nullptr, nullptr};
};

// Called by a reader once, when the image's size and kind are known. It fills
// `out` with planes of width x height floats (contents may be undefined: the
// reader writes every pixel) and returns status::kOk, or returns a failure
// code (usually status::kMemory) that the reader passes back.
using PlaneAllocator = std::function<int(int width, int height, bool colour, PlaneSet& out)>;

// Planes held in vectors: for tests, tools and temporary copies.
struct OwnedPlanes {
  int width = 0;
  int height = 0;
  bool colour = false;
  std::vector<float> data[3];

  // Allocator that (re)sizes this object's vectors; kMemory when they cannot grow.
  PlaneAllocator Allocator();
  PlaneView View() const;
  float At(int plane, int x, int y) const {
    return data[plane][static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)];
  }
};

// Largest image a reader accepts, per side and in pixels. Files claiming more
// are refused before anything is allocated.
inline constexpr std::int64_t kMaxImageSide = 1 << 20;
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 31;

// Clamps a plane value to [low, high] and truncates towards zero. NaN counts
// as 0 (then clamped like any value, so it is `low` when low > 0); infinities
// clamp like any other value.
inline double ClampSample(float value, double low, double high) {
  double v = static_cast<double>(value);
  if (v != v) v = 0.0;  // NaN
  if (v < low) return low;
  if (v > high) return high;
  return v;
}
template <typename T>
inline T ClampTruncate(float value, double low, double high) {
  return static_cast<T>(ClampSample(value, low, high));
}

// Rows of samples from plane values, clamped and truncated as ClampTruncate
// does (NaN as 0), written `stride` samples apart (1 for mono rows, 3 for
// interleaved colour). low and high must be exact in float and in the type.
void ConvertClamped(const float* in, std::size_t count, float low, float high, std::uint8_t* out,
                    std::size_t stride);
void ConvertClamped(const float* in, std::size_t count, float low, float high, std::uint16_t* out,
                    std::size_t stride);
void ConvertClamped(const float* in, std::size_t count, float low, float high, std::int16_t* out,
                    std::size_t stride);

}  // namespace zylar::files

// ---------------------------------------------------------------------------
// The file front end: the one door through which the program reads and
// writes image files. User-interface thread only; the public operations mask
// floating-point exceptions.
//
// Formats (ImageFileFormat): 0 FITS, 1 TIFF, 2 JPEG, 3 PNG, 4 BMP; -1 none
// chosen (the extension decides). Sample types: 0 8-bit Int, 1 16-bit Int,
// 2 32-bit Int, 3 IEEE Float.

inline constexpr float kFileInfoUnset = 3.4028235e38f;

// The remembered options of one file road (open, calibration frame, save).
struct FileOptions {
  std::string name;            // full path of the file
  int kind = 0;                // 0 open, 2 calibration, 3 save; set by callers, not read here
  int format = -1;             // ImageFileFormat
  int sampleType = 0;          // 0..3: filled by loads; chooses BITPIX / 16-bit output on save
  int jpegQualityIndex = 0;    // 0..15: quality 100 - 5 x index; any other index: 100
  int autoStretch = 0;         // save: stretch a copy to the format's range when it does not fit
  int formatChoices[5] = {0, 0, 0, 0, 0};  // one remembered list choice per format
  int width = 0;               // filled by the information read and by every load
  int height = 0;
  int colour = 0;
  float addedConstant = 0;     // constant a FITS load added to make pixels positive
  int detectedFormat = -1;     // format found by the information read (-1: none)
  float exposure = 0;          // seconds; kFileInfoUnset when the file does not tell
  float pixelWidth = kFileInfoUnset;   // micrometres
  float pixelHeight = kFileInfoUnset;
  int rangeWarning = 0;        // set by IPR_GeFileSaveInf, never cleared here
};

// Fills size, colour, sample type, pixel size, exposure and detected format of
// the file named in the options; with a text, replaces it with the information
// text (lines ended by CR LF). Always 1; a file that cannot be read leaves the
// detected format at -1 and the text untouched.
ImageStatus IPR_GetFileInfo(FileOptions* options, std::string* text);

// IPR_LoadImageFile with the options' name.
ImageStatus IPR_OpenImageFile(FileOptions* options, ImageHandle* out);

// Creates a new image and reads `path` in the options' format into it. On a
// failed read the new handle is left as the format left it; the caller frees
// it. -897 without a slot, -698 for an unknown format or an unreadable FITS
// header, otherwise the format's code.
ImageStatus IPR_LoadImageFile(FileOptions* options, ImageHandle* out, const std::string& path);

// Sets the options' range warning when the image does not fit the save format
// (or its slot carries rangeWarning) and, with a text, appends the
// explanation lines. 1, or -997 for an unknown handle.
ImageStatus IPR_GeFileSaveInf(ImageHandle h, FileOptions* options, std::string* text);

// Writes the image to the options' name (default extension added when the
// file name has no full stop) in the options' format, through a stretched copy
// when auto stretch is on and the image does not fit. *outPath receives the
// path written. The image's rangeWarning is cleared, also on failure.
// -997 unknown handle, -998 unknown format, otherwise the format's code.
ImageStatus IPR_SaveImageFile(ImageHandle h, FileOptions* options, std::string* outPath);

// Largest value the options' format and sample type can hold; also for the
// target codes -2 (like FITS), -3 (4095) and -5 (65535).
double IPR_FormatMaximum(const FileOptions& options);

// Whether the image fits the options' format; writes the format maximum (32767
// for 16-bit TIFF of an image with negative pixels) and the image's largest
// pixel. False also for an unknown handle.
bool IPR_CheckSaveRange(ImageHandle h, const FileOptions& options, double* formatMaximum,
                        double* imageMaximum);

// Appends `extension` (with its dot) when the file name, the part after the
// last '/', holds no full stop; dots in folder names do not count.
void IPR_AddDefaultExtension(std::string* path, const char* extension);

// Stretches the image to 0..formatMaximum from its display levels (see the
// save) and sets its levels to 0..target. -997 unknown handle.
ImageStatus IPR_AutoStretchForSave(ImageHandle h, double formatMaximum);

// Display levels and stretch mode from CBLACK/CWHITE, BACKGRND/RANGE and
// CSTRETCH of the slot's header.
void IPR_ApplyStoredLevels(ImageSlot* slot);

// The screen-stretch keywords of the slot's header: CSTRETCH names the
// preset (IPR_ScreenStretchName; removed for Manual), CBLACK and CWHITE the
// display levels truncated towards zero, clamped to the int range, NaN as 0.
// A slot without a header gets one (its size, then the user's default
// keywords). IPR_E_ARGUMENT for a null slot, IPR_E_MEMORY without a header.
ImageStatus IPR_SetScreenStretchKeywords(ImageSlot* slot);

// Levels 0..255 with stretch mode Manual.
void IPR_SetLevels8Bit(ImageSlot* slot);
