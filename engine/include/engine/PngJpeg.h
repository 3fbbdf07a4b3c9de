#pragma once

// PNG files (libpng 1.6) and JPEG files (libjpeg-turbo through the IJG API).
//
// Neither format carries keywords. File samples map to plane values one to
// one (8-bit 200 -> 200.0, 16-bit 40000 -> 40000.0); on writing, plane values
// are clamped to the sample range and truncated towards zero (NaN -> 0).
// Library errors never unwind C++ frames: every library call that can take
// its error exit runs inside a small C-style function that owns the
// recovery point and holds only trivially destructible state.

#include <cstdint>
#include <string>

#include "engine/ImageFiles.h"
#include "engine/ImageStore.h"

namespace zylar::files {

struct PngFacts {
  int width = 0;
  int height = 0;
  bool colour = false;   // colour type neither grey (0) nor grey+alpha (4)
  int bitDepth = 0;      // as in the header: 1, 2, 4, 8 or 16
  int colourType = 0;
  bool interlaced = false;
};

// True when the file's first 8 bytes are the PNG signature.
bool IsPngFile(const std::string& path);

// Header facts. Codes: kUnreadable (no PNG signature, or a library error),
// kOpen (cannot be opened), kMemory (no read or info structure).
int PngReadFacts(const std::string& path, PngFacts& out);

// Loads grey (1, 2, 4 bits expanded to 0..255; 8 or 16 bits as they are),
// grey+alpha (alpha dropped), RGB, RGB+alpha (alpha dropped) and palette
// images (expanded to RGB). Colour types 2, 3, 6 give colour planes, 0 and 4
// a mono plane. `bitDepth` receives the header's depth. Codes: kOpen (no PNG
// signature or cannot be opened), kMemory, kUnreadable (library error or
// data that cannot hold the claimed image), or the allocator's code.
int PngLoadFile(const std::string& path, const PlaneAllocator& allocate, int& bitDepth);

// Writes grey (mono) or RGB (colour) with 8 or 16 bits per sample; no
// keywords, no physical pixel size. Written beside the target and renamed
// over it on success. Codes: kCreate, kMemory, kWrite, kArgument (bit depth
// other than 8 or 16, empty image).
int PngSaveFile(const std::string& path, const PlaneView& image, int bitDepth);

struct JpegFacts {
  int width = 0;
  int height = 0;
  bool colour = false;      // decoder's output colour space is not greyscale
  int components = 0;       // decoder's output components (1, 3 or 4)
  float pixelWidth = 1.0f;  // JFIF horizontal density, as stored
  float pixelHeight = 1.0f; // JFIF vertical density, as stored
};

// Header facts. Codes: kOpen (cannot be opened), kUnreadable (library error).
int JpegReadFacts(const std::string& path, JpegFacts& out);

// Loads 8-bit grey or colour (RGB output; four-component files take their
// first three samples). Codes: kOpen, kMemory, kUnreadable (library error or
// a claimed size the file cannot plausibly hold), or the allocator's code.
int JpegLoadFile(const std::string& path, const PlaneAllocator& allocate, JpegFacts& facts);

// Writes baseline JPEG at quality 0..100 (clamped), grey for mono and RGB
// for colour images. Written beside the target and renamed over it on
// success. Codes: kCreate, kWrite (library error), kMemory, kArgument.
int JpegSaveFile(const std::string& path, const PlaneView& image, int quality);

}  // namespace zylar::files

// Engine entry points (user-interface thread; they mask floating-point
// exceptions). Loaded images get pixel size 1.0 (PNG) or the JFIF density
// (JPEG) and the default header of the plane allocation. On a failed load the
// planes are freed; the caller frees the image.
bool IPR_IsPngFile(const char* path);
// `flag` is set to 1.
ImageStatus IPR_PngReadInfo(const char* path, int* width, int* height, int* colour, int* bitDepth,
                            int* flag, float* pixelWidth, float* pixelHeight);
ImageStatus IPR_PngLoad(ImageHandle h, const char* path, int* bitDepth);
// bitDepth 8 or 16.
ImageStatus IPR_PngSave(ImageHandle h, const char* path, int bitDepth);
// `unused1` and `unused2` are left untouched.
ImageStatus IPR_JpegReadInfo(const char* path, int* width, int* height, int* colour, int* unused1,
                             int* unused2, float* pixelWidth, float* pixelHeight);
ImageStatus IPR_JpegLoad(ImageHandle h, const char* path);
// quality 0..100.
ImageStatus IPR_JpegSave(ImageHandle h, const char* path, int quality);
