#pragma once

// TIFF files through libtiff, and the metadata block of the private tag
// 50783 "QXImageMetadata" that carries an image's keywords.
//
// Read: 8-bit, 16-bit unsigned or signed and 32-bit float samples; grey, RGB
// or palette images; contiguous samples, in strips or in tiles; any
// compression libtiff decodes.
// Unsigned grey samples of a min-is-white file are turned round (v becomes
// 255 - v or 65535 - v), so that larger values are brighter as in every other
// image; signed and float samples name no white value and are kept as stored.
// Write: 8-bit or 16-bit (unsigned, or signed when the format maximum is
// 32767), grey or RGB, uncompressed, one row per strip, with the keyword
// tags and the metadata block. Every save goes through the platform's safe
// save (a temporary file beside the target, renamed over it only when the
// file, its directory and its close all succeeded).

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/ImageFiles.h"
#include "engine/ImageStore.h"

typedef struct tiff TIFF;

namespace zylar::files {

inline constexpr std::uint32_t kTiffMetadataTag = 50783;
inline constexpr const char* kTiffMetadataTagName = "QXImageMetadata";
// The tag's count is 16 bits: a block never exceeds this many bytes.
inline constexpr std::size_t kTiffMetadataMaxBytes = 65535;

// One entry of the metadata block. Types follow the keyword types: 1 string,
// 2 integer, 3 real, 4 logical, 5 text (lines separated by line feeds).
struct MetadataEntry {
  int index = 0;         // standard keyword index 1..72, or 0 for a named keyword
  int type = 1;
  std::string name;      // only for index 0
  std::int32_t integer = 0;  // types 2 and 4
  double real = 0.0;         // type 3
  std::string text;          // types 1 and 5
};

// The block bytes (little-endian): a zero word, then the entries. Entries
// that would take the block past kTiffMetadataMaxBytes are left out whole;
// an empty list gives an empty block (nothing to write).
std::vector<std::uint8_t> EncodeMetadataBlock(const std::vector<MetadataEntry>& entries);

// Entries of a block. A block whose first word is not 0 gives none; reading
// ends at an entry whose type is outside 1..5 or that does not fit in the
// block (every length is checked against the block's end).
std::vector<MetadataEntry> DecodeMetadataBlock(const std::uint8_t* bytes, std::size_t size);

// Facts of a TIFF file's first directory.
struct TiffFacts {
  int width = 0;
  int height = 0;
  int colourKind = 0;  // 0 grey, 1 RGB, 3 palette
  bool minIsWhite = false;  // photometric 0: a grey sample of 0 is white
  int bitsPerSample = 0;
  bool lzw = false;    // compression 5
  bool signedSamples = false;  // SampleFormat 2
  bool floatSamples = false;   // SampleFormat 3
  int samplesPerPixel = 1;
  float pixelWidth = 1.0f;   // micrometres, from XResolution in pixels per inch
  float pixelHeight = 1.0f;
  bool compressionDecodable = true;  // libtiff has a decoder for the compression
};

// The keyword-bearing tags and the metadata block.
struct TiffTags {
  std::string dateTime;      // 306
  std::string documentName;  // 269
  std::string description;   // 270 (OBJECT)
  std::string make;          // 271 (INSTRUME)
  std::string software;      // 305 (SWCREATE)
  bool hasDateTime = false, hasDocumentName = false, hasDescription = false, hasMake = false,
       hasSoftware = false;
  // The file carries a metadata block (tag 50783 whose first word is 0): it
  // was written by this program, and DATE-OBS comes from the block only.
  bool hasBlock = false;
  std::vector<MetadataEntry> block;  // from tag 50783
};

// Facts of an open TIFF. Codes: kFileType (SampleFormat other than 1..3,
// photometric above 3, palette with float samples, bit depth other than 8,
// 16, 32, separate sample planes), kUnreadable (32 bits without float
// samples or float samples without 32 bits, too few samples per pixel).
int TiffGetFacts(TIFF* tif, TiffFacts& out);

// Opens the file and reads its facts. kOpen when it cannot be opened as TIFF.
int TiffReadFacts(const std::string& path, TiffFacts& out);

// Loads the first directory. With a null `allocate` only facts and tags are
// read. Codes: kOpen, the facts' codes, kUnreadable (colour map or a row
// cannot be read, or more pixels claimed than the file can hold), kMemory,
// or the allocator's code.
int TiffLoadFile(const std::string& path, const PlaneAllocator* allocate, TiffFacts& facts,
                 TiffTags& tags);

// Writes `image`. formatMaximum <= 255 gives 8 bits; otherwise 16 bits,
// signed when it is exactly 32767 (samples clamped to -32768..32767), else
// unsigned (clamped to 0..min(formatMaximum, 65535)). Pixel sizes in
// micrometres become XResolution/YResolution in pixels per inch (300 for a
// size of 0 or exactly 1). Empty tag texts are not written; the block is
// always written, as its first word alone when there are no entries, so that
// every file of this program is known as one. Codes: kCreate, kReadOnly (an
// existing file that may not be written), kWrite (a row, the directory or the
// close failed), kMemory, kArgument.
int TiffSaveFile(const std::string& path, const PlaneView& image, double formatMaximum,
                 float pixelWidth, float pixelHeight, const TiffTags& tags);

// The DateTime text of a local time, as TIFF 6.0 defines it:
// "YYYY:MM:DD HH:MM:SS".
std::string TiffDateTimeText(std::time_t when);

// DATE-OBS from a DateTime text: "YYYY:MM:DD HH:MM:SS", or the same with '/'
// between the date's fields, becomes "YYYY-MM-DDTHH:MM:SS"; any other text
// (a placeholder of zeros included) comes back unchanged.
std::string DateObsFromTiffDateTime(const std::string& text);

}  // namespace zylar::files

// Registers the metadata tag's extender with libtiff, once per process,
// keeping the previous extender (which the extender calls in turn).
void IPR_TiffRegisterTags();

// Engine entry points (user-interface thread; they mask floating-point
// exceptions). Pixel sizes in micrometres.

// Facts of an open TIFF; colour kind 0 grey, 1 RGB, 3 palette.
ImageStatus IPR_TiffGetInfo(TIFF* tif, int* width, int* height, int* colourKind, int* bitsPerSample,
                            int* lzw, float* pixelWidth, float* pixelHeight, int* isSigned);
// Opens the file (IPR_E_OPEN when it cannot), reads its facts and closes it.
ImageStatus IPR_TiffReadInfo(const char* path, int* width, int* height, int* colourKind,
                             int* bitsPerSample, int* lzw, float* pixelWidth, float* pixelHeight);
// Loads the file into h: planes (with readPixels; otherwise a header only),
// pixel size, exposure and keywords from the tags and the metadata block.
// DateTime becomes DATE-OBS only in files without the block (other programs'
// files): in this program's files it is the time of saving. On failure after
// the planes were allocated they are freed.
ImageStatus IPR_TiffLoad(ImageHandle h, const char* path, int* bitsPerSample, int readPixels);
// Saves h with the format maximum of the front end (255: 8 bits, 32767:
// signed 16 bits, else unsigned 16 bits). DATE-OBS, when the header has it,
// travels in the metadata block; the DateTime tag holds the time of saving.
ImageStatus IPR_TiffSave(ImageHandle h, const char* path, double formatMaximum);
