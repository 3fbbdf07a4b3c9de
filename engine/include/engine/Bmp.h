#pragma once

// Windows bitmap files, read and written without a library.
//
// Read: uncompressed 8-bit palettised and 24-bit files with the 12-byte core
// header, the 40-byte information header or the 64-byte OS/2 version 2
// header, stored bottom-up or top-down. Every loaded BMP is a colour image
// (samples 0..255). Write: 8-bit grey with a grey-ramp palette (mono images)
// or 24-bit (colour images), bottom-up, rows padded to 4 bytes, samples
// clamped to 0..255 and truncated.

#include <cstdint>
#include <string>

#include "engine/ImageFiles.h"
#include "engine/ImageStore.h"

namespace zylar::files {

// What the headers of a BMP file say.
struct BmpHeader {
  std::int32_t width = 0;   // > 0
  std::int32_t height = 0;  // nonzero; negative: rows stored top-down
  std::uint32_t headerSize = 0;   // 12, 40 or 64
  std::uint32_t compression = 0;  // 0 = none
  std::uint16_t planes = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t coloursUsed = 0;
  float pixelWidth = 1.0f;   // micrometres
  float pixelHeight = 1.0f;  // micrometres
  std::uint32_t paletteOffset = 0;  // 14 + header size
  // From the file header; a file that gives 0 has its pixels right after the
  // palette (8-bit files: BmpPaletteEntries entries of 3 bytes in core-header
  // files, 4 in the others) or after the information header (24-bit files).
  std::uint32_t dataOffset = 0;
};

// Entries of an 8-bit file's palette: colours used, or 256 when that is 0
// or above 256.
std::uint32_t BmpPaletteEntries(const BmpHeader& header);

// Parses the first bytes of a BMP file (at least 54). kOpen when they are
// too short, lack the "BM" signature, have another information-header size
// than 12, 40 or 64, or give a width that is not positive or a zero height.
int BmpParseHeader(const std::uint8_t* bytes, std::size_t size, BmpHeader& out);

// Reads and parses the headers of the file at `path`; kOpen when it cannot
// be opened or the headers are refused as above.
int BmpReadHeader(const std::string& path, BmpHeader& out);

// True when the front end must warn that the file is of a kind the loader
// does not read (compressed, or a plane count other than 1).
bool BmpIsUnsupported(const BmpHeader& header);

// Loads the pixels into planes from `allocate` (always colour). Codes:
// kOpen (headers, open, short read of palette or rows), kBmpType (not
// uncompressed 8 or 24 bits with one plane), kMemory, or the allocator's code.
// `header` receives the headers read.
int BmpLoadFile(const std::string& path, const PlaneAllocator& allocate, BmpHeader& header);

// Writes `image` as described above with the given pixel size (micrometres).
// The file is written beside the target and renamed over it on success.
// Codes: kOpen (file cannot be created), kWrite (short write or failure to
// finish the file), kMemory.
int BmpSaveFile(const std::string& path, const PlaneView& image, float pixelWidth,
                float pixelHeight);

// The pixels-per-metre value written for a pixel size in micrometres.
std::uint32_t BmpPixelsPerMetre(float pixelSize);

}  // namespace zylar::files

// Engine entry points (user-interface thread; they mask floating-point
// exceptions). Pixel sizes in micrometres.

// 1, or IPR_E_OPEN when the file cannot be opened or its headers are refused.
ImageStatus IPR_BmpReadHeader(const char* path, int* width, int* height, int* compression,
                              int* planes, int* bitCount, int* coloursUsed, float* pixelWidth,
                              float* pixelHeight, int* paletteOffset, int* dataOffset);
// Facts for the file information; the colour flag is always 1. The unsupported
// flag is set for a compressed file or one whose plane count is not 1.
// IPR_E_OPEN when the headers cannot be read (the outputs are then not set).
ImageStatus IPR_BmpReadInfo(const char* path, int* width, int* height, int* colour,
                            int* unsupported, float* pixelWidth, float* pixelHeight);
// Loads the file into h as a colour image. On failure after the planes were
// allocated the image is freed (its slot released).
ImageStatus IPR_BmpLoad(ImageHandle h, const char* path);
// Saves h (8-bit grey for mono, 24-bit for colour).
ImageStatus IPR_BmpSave(ImageHandle h, const char* path);
