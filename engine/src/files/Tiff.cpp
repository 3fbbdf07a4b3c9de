/*
 * Loads and saves TIFF images as float planes through libtiff and carries a list of keyword
 * entries with them in a private tag. The tag has to be registered before a file is opened, so
 * both the reading and the writing path do that first. A load gathers facts and tags, checks the
 * claimed layout against the file's size, and then converts scanlines or tiles through one shared
 * routine. A save picks the sample format from the caller's maximum, writes tags, then rows, then
 * the directory, and commits last. The keyword block has its own little-endian layout, independent
 * of the TIFF's byte order.
 */
#include "engine/Tiff.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "files/ImageFilesAtomic.h"

namespace zylar::files {
namespace {

// Serves twice: as libtiff's own limit for one allocation and as the largest strip row or tile
// that TiffLoadFile accepts.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t{256} << 20;
// LZW and deflate cannot expand data by much more than a few thousand to one.
constexpr std::int64_t kMaxExpansion = 4096;
constexpr std::int64_t kExpansionSlack = std::int64_t{1} << 20;

// ---------------------------------------------------------------------------
// Little-endian block helpers

void Append16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  // Keeps the low 16 bits only: 0x12345 is stored as 45 23.
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Append32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Append64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// NUL-terminated, padded with one more NUL to an even length.
void AppendText(std::vector<std::uint8_t>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  // "abc" takes 4 bytes with its NUL and needs no padding; "ab" takes 3 and gets a second NUL.
  // Every part of an entry thus has an even length.
  if ((s.size() + 1) % 2 != 0) b.push_back(0);
}
// These readers assemble values byte by byte, so neither alignment nor host byte order matters.
// They check no bounds; the caller must know that the bytes are there.
std::uint32_t Read16(const std::uint8_t* p) { return p[0] | (static_cast<std::uint32_t>(p[1]) << 8); }
std::uint32_t Read32(const std::uint8_t* p) {
  return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Read64(const std::uint8_t* p) {
  return Read32(p) | (static_cast<std::uint64_t>(Read32(p + 4)) << 32);
}

// Reads a padded NUL-terminated text at `at`; false when it does not end
// (with its padding) inside the block.
bool ReadText(const std::uint8_t* b, std::size_t size, std::size_t& at, std::string& out) {
  // With nothing left in the block the search covers zero bytes and finds no NUL, so the call
  // fails. `at` moves only on success.
  const void* nul = std::memchr(b + at, 0, size - at);
  if (!nul) return false;
  const std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (b + at));
  std::size_t used = n + 1;
  if (used % 2 != 0) ++used;
  if (used > size - at) {
    // The padding byte is missing at the very end of the block; the text
    // itself is whole, so it is kept.
    if (n + 1 != size - at) return false;
    used = n + 1;
  }
  out.assign(reinterpret_cast<const char*>(b + at), n);
  at += used;
  return true;
}

}  // namespace

// Writes a zero word, then for each entry its index, its type, the name if the index is 0, and the
// value. Index 5 of type 2 with the integer 7 becomes 05 00 02 00 07 00 00 00. Types 1 and 5 carry
// text.
std::vector<std::uint8_t> EncodeMetadataBlock(const std::vector<MetadataEntry>& entries) {
  std::vector<std::uint8_t> block;
  Append16(block, 0);
  std::vector<std::uint8_t> one;
  bool any = false;
  for (const MetadataEntry& e : entries) {
    if (e.type < 1 || e.type > 5) continue;
    // Index 0 means that the name identifies the entry, so without a name there would be nothing
    // to find it by.
    if (e.index == 0 && e.name.empty()) continue;
    one.clear();
    Append16(one, static_cast<std::uint32_t>(e.index));
    Append16(one, static_cast<std::uint32_t>(e.type));
    if (e.index == 0) AppendText(one, e.name);
    switch (e.type) {
      case 2:
        Append32(one, static_cast<std::uint32_t>(e.integer));
        break;
      case 3: {
        std::uint64_t bits;
        // Copies the bit pattern of the number, so the value survives exactly and can be written
        // low byte first.
        std::memcpy(&bits, &e.real, 8);
        Append64(one, bits);
        break;
      }
      case 4:
        Append32(one, e.integer != 0 ? 1u : 0u);
        break;
      default:
        AppendText(one, e.text);
        break;
    }
    // A block over the tag's size limit loses whole entries; it never
    // carries a wrapped count or a cut entry.
    if (block.size() + one.size() > kTiffMetadataMaxBytes) continue;
    block.insert(block.end(), one.begin(), one.end());
    any = true;
  }
  // The leading word alone does not count as content: a list that yields no entry gives an empty
  // vector.
  if (!any) block.clear();
  return block;
}

// The reverse of EncodeMetadataBlock. Entries carry no total length, so a damaged one cannot be
// stepped over: decoding ends there and returns the entries before it.
std::vector<MetadataEntry> DecodeMetadataBlock(const std::uint8_t* b, std::size_t size) {
  std::vector<MetadataEntry> out;
  if (!b || size < 2 || Read16(b) != 0) return out;
  std::size_t at = 2;
  // `at` never passes `size`, which keeps the unsigned subtraction from wrapping. Fewer than 4
  // bytes cannot hold an index and a type.
  while (size - at >= 4) {
    MetadataEntry e;
    e.index = static_cast<int>(Read16(b + at));
    e.type = static_cast<int>(Read16(b + at + 2));
    if (e.type < 1 || e.type > 5) break;
    at += 4;
    if (e.index == 0 && !ReadText(b, size, at, e.name)) break;
    bool ok = true;
    switch (e.type) {
      case 2:
      case 4:
        if (size - at < 4) {
          ok = false;
          break;
        }
        // Going through a signed 32-bit type restores negative numbers: FF FF FF FF reads as -1.
        e.integer = static_cast<std::int32_t>(Read32(b + at));
        at += 4;
        break;
      case 3: {
        if (size - at < 8) {
          ok = false;
          break;
        }
        const std::uint64_t bits = Read64(b + at);
        std::memcpy(&e.real, &bits, 8);
        at += 8;
        break;
      }
      default:
        ok = at < size && ReadText(b, size, at, e.text);
        break;
    }
    if (!ok) break;
    out.push_back(std::move(e));
  }
  return out;
}

// Gives local time in TIFF's fixed form, such as "2024:03:09 07:05:00". The tm structure counts
// years from 1900 and months from 0, hence the two corrections.
std::string TiffDateTimeText(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Turns "2024:03:09 07:05:00" into "2024-03-09T07:05:00". Text that does not fit the pattern comes
// back exactly as given, trailing blanks included.
std::string DateObsFromTiffDateTime(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  // Also makes the fixed positions used below valid indexes.
  if (t.size() != 19) return text;
  // "YYYY:MM:DD HH:MM:SS", or the same with '/' between the date's fields as
  // older versions of this program wrote it.
  const char dateSeparator = t[4];
  if ((dateSeparator != ':' && dateSeparator != '/') || t[7] != dateSeparator || t[10] != ' ' ||
      t[13] != ':' || t[16] != ':') {
    return text;
  }
  int field[6] = {};
  const int at[6] = {0, 5, 8, 11, 14, 17};
  for (int i = 0; i < 6; ++i) {
    const int digits = i == 0 ? 4 : 2;
    for (int k = 0; k < digits; ++k) {
      const char c = t[static_cast<std::size_t>(at[i] + k)];
      if (c < '0' || c > '9') return text;
      field[i] = field[i] * 10 + (c - '0');
    }
  }
  // Placeholders such as "0000:00:00 00:00:00" name no date.
  if (field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > 31 || field[3] > 23 || field[4] > 59 ||
      field[5] > 60) {
    return text;
  }
  t[4] = t[7] = '-';
  t[10] = 'T';
  return t;
}

}  // namespace zylar::files

// ---------------------------------------------------------------------------
// The tag extender. libtiff keeps the block itself as a custom field; the
// extender registers the field on every TIFF (each new directory too) and
// puts the block's line in front of the directory printer. The only
// per-TIFF state is the printer it chains to, kept as the TIFF's client
// information (libtiff frees that record itself, also when an open fails).

namespace {

const char kPrivateRecordName[] = "QXImageMetadataPrint";

TIFFExtendProc g_previousExtender = nullptr;
// Guards against registering twice: the second call would get our own extender back as the
// previous one, and it would then call itself without end.
bool g_registered = false;

// The two variable counts together with the pass-count flag mean that the tag is read and set with
// a 16-bit count followed by a pointer; each get and set of this tag must pass exactly those
// types.
const TIFFFieldInfo kMetadataFieldInfo[] = {
    {zylar::files::kTiffMetadataTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM,
     1, 1, const_cast<char*>(zylar::files::kTiffMetadataTagName)},
};

// A function pointer is carried in a void* by copying its bytes, which needs both to have the same
// size.
static_assert(sizeof(TIFFPrintMethod) == sizeof(void*));

// Yields null when no printer was recorded for this TIFF, so the caller must test the result.
TIFFPrintMethod PreviousPrinter(TIFF* tif) {
  void* data = TIFFGetClientInfo(tif, kPrivateRecordName);
  TIFFPrintMethod method = nullptr;
  std::memcpy(&method, &data, sizeof method);
  return method;
}

void SetPreviousPrinter(TIFF* tif, TIFFPrintMethod method) {
  void* data = nullptr;
  std::memcpy(&data, &method, sizeof method);
  TIFFSetClientInfo(tif, data, kPrivateRecordName);
}

}  // namespace

extern "C" {

// Lets the earlier printer write the directory first, then adds a line with the block's size, and
// a hex dump if it was asked for.
static void IPR_TiffPrintMetadata(TIFF* tif, FILE* fd, long flags) {
  if (TIFFPrintMethod previous = PreviousPrinter(tif)) previous(tif, fd, flags);
  std::uint16_t count = 0;
  const std::uint8_t* bytes = nullptr;
  if (TIFFGetField(tif, zylar::files::kTiffMetadataTag, &count, &bytes) != 1 || !bytes) return;
  std::fprintf(fd, "  Halvane Image Metadata: (%d bytes)\n", static_cast<int>(count));
  // The dump is tied to the highest bit of `flags`, which is bit 63 where long has 64 bits.
  if ((static_cast<unsigned long>(flags) & (1ul << (sizeof(long) * 8 - 1))) == 0) return;
  for (int line = 0; line < count; line += 16) {
    std::fprintf(fd, "\t%04X  ", line);
    char text[17] = {};
    for (int i = 0; i < 16; ++i) {
      if (line + i < count) {
        const std::uint8_t c = bytes[line + i];
        std::fprintf(fd, "%02X ", c);
        text[i] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
      } else {
        std::fputs("   ", fd);
      }
    }
    std::fprintf(fd, "%s\n", text);
  }
}

static void IPR_TiffInstallMetadataTag(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kMetadataFieldInfo, 1);
  TIFFTagMethods* methods = TIFFAccessTagMethods(tif);
  // If our printer is already installed it must not be recorded as its own predecessor, or
  // printing would recurse forever.
  if (methods->printdir != IPR_TiffPrintMetadata) {
    SetPreviousPrinter(tif, methods->printdir);
    methods->printdir = IPR_TiffPrintMetadata;
  }
}

static void IPR_TiffTagExtender(TIFF* tif) {
  IPR_TiffInstallMetadataTag(tif);
  if (g_previousExtender) g_previousExtender(tif);
}

// A nonzero result tells libtiff that the message has been dealt with, so its global handlers stay
// silent as well.
static int TiffQuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // extern "C"

// May be called any number of times. It must run before a TIFF is opened, since libtiff calls the
// extender while it sets up a directory.
void IPR_TiffRegisterTags() {
  if (g_registered) return;
  g_registered = true;
  g_previousExtender = TIFFSetTagExtender(IPR_TiffTagExtender);
}

namespace zylar::files {
namespace {

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// If the options cannot be allocated the result is null, and libtiff then opens the file with its
// default settings.
std::unique_ptr<TIFFOpenOptions, OptionsDeleter> QuietOptions() {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> o(TIFFOpenOptionsAlloc());
  if (o) {
    TIFFOpenOptionsSetErrorHandlerExtR(o.get(), TiffQuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o.get(), TiffQuietHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), kMaxSingleAllocation);
  }
  return o;
}

TiffPtr OpenForReading(const std::string& path) {
  IPR_TiffRegisterTags();
  // Needed just for the open call; libtiff takes over the settings, so the options may go when
  // this function returns.
  auto options = QuietOptions();
  return TiffPtr(TIFFOpenExt(path.c_str(), "r", options.get()));
}

// Converts pixels per inch to micrometres per pixel: 300 gives 25400 / 300 = 84.67. A missing,
// zero, negative, huge or NaN resolution gives 1, which TiffSaveFile in turn treats as no known
// size.
float PixelSizeFromResolution(TIFF* tif, ttag_t tag) {
  float res = 0;
  if (TIFFGetField(tif, tag, &res) != 1) return 1.0f;
  if (res > 0.000001f && res < 1000000.0f) return 25400.0f / res;
  return 1.0f;
}

bool GetText(TIFF* tif, ttag_t tag, std::string& out) {
  const char* text = nullptr;
  if (TIFFGetField(tif, tag, &text) != 1 || !text) return false;
  // Copied because the text belongs to the TIFF handle and goes away with it.
  out = text;
  return true;
}

}  // namespace

// Fills `out` as far as it gets, so after a refusal the size, depth and compression facts are
// still set. Tags that are absent keep the starting values given here, which leaves a missing
// width or height at 0.
int TiffGetFacts(TIFF* tif, TiffFacts& out) {
  out = TiffFacts{};
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, spp = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat) != 1) sampleFormat = SAMPLEFORMAT_UINT;
  // Capping before the cast keeps a huge unsigned size from turning negative.
  out.width = static_cast<int>(std::min<std::uint32_t>(width, INT32_MAX));
  out.height = static_cast<int>(std::min<std::uint32_t>(height, INT32_MAX));
  out.bitsPerSample = bits;
  out.samplesPerPixel = spp;
  out.lzw = compression == COMPRESSION_LZW;
  out.compressionDecodable = TIFFIsCODECConfigured(compression) != 0;
  out.pixelWidth = PixelSizeFromResolution(tif, TIFFTAG_XRESOLUTION);
  out.pixelHeight = PixelSizeFromResolution(tif, TIFFTAG_YRESOLUTION);
  if (sampleFormat < 1 || sampleFormat > 3) return status::kFileType;
  out.signedSamples = sampleFormat == SAMPLEFORMAT_INT;
  out.floatSamples = sampleFormat == SAMPLEFORMAT_IEEEFP;
  // 32 bits and floating point must come together: 32-bit integers and 16-bit floats are both
  // turned away here.
  if ((bits == 32) != out.floatSamples) return status::kUnreadable;
  if (photometric <= PHOTOMETRIC_MINISBLACK) {
    out.colourKind = 0;
    out.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
  } else if (photometric == PHOTOMETRIC_RGB) {
    out.colourKind = 1;
  } else if (photometric == PHOTOMETRIC_PALETTE) {
    // Kind 0 is grey, 1 is RGB and 3 is palette; ConvertTiffRow branches on these numbers.
    out.colourKind = 3;
    if (out.floatSamples) return status::kFileType;
  } else {
    return status::kFileType;
  }
  if (bits != 8 && bits != 16 && bits != 32) return status::kFileType;
  // Samples stored plane after plane would be read as interleaved ones.
  if (planar != PLANARCONFIG_CONTIG && spp > 1) return status::kFileType;
  // More samples than needed are fine, as the conversion steps over the extra ones.
  if (spp < (out.colourKind == 1 ? 3 : 1)) return status::kUnreadable;
  return status::kOk;
}

int TiffReadFacts(const std::string& path, TiffFacts& out) {
  out = TiffFacts{};
  TiffPtr tif = OpenForReading(path);
  if (!tif) return status::kOpen;
  return TiffGetFacts(tif.get(), out);
}

namespace {

// Converts `width` pixels that lie `spp` samples apart: with spp = 4, pixel 2 takes its colours
// from samples 8, 9 and 10. For grey only `r` is written, so `g` and `b` may be null then.
template <typename Sample>
void ConvertTiffRow(const std::uint8_t* row, std::size_t width, std::size_t spp, int colourKind,
                    const std::vector<float>* maps, float* r, float* g, float* b) {
  const Sample* s = reinterpret_cast<const Sample*>(row);
  if (colourKind == 3) {
    for (std::size_t x = 0; x < width; ++x) {
      // No range check is needed: the caller picks an unsigned sample type for palettes, and the
      // maps have one entry for each value that type can hold.
      const std::size_t i = static_cast<std::size_t>(s[x * spp]);
      r[x] = maps[0][i];
      g[x] = maps[1][i];
      b[x] = maps[2][i];
    }
  } else if (colourKind == 1) {
    for (std::size_t x = 0; x < width; ++x) {
      r[x] = static_cast<float>(s[x * spp]);
      g[x] = static_cast<float>(s[x * spp + 1]);
      b[x] = static_cast<float>(s[x * spp + 2]);
    }
  } else {
    for (std::size_t x = 0; x < width; ++x) r[x] = static_cast<float>(s[x * spp]);
  }
}

}  // namespace

// A null `allocate` asks for facts and tags without pixels. Otherwise the planes are requested
// only after the layout and palette checks have passed; a read error after that leaves them partly
// filled.
int TiffLoadFile(const std::string& path, const PlaneAllocator* allocate, TiffFacts& facts,
                 TiffTags& tags) {
  facts = TiffFacts{};
  tags = TiffTags{};
  TiffPtr holder = OpenForReading(path);
  if (!holder) return status::kOpen;
  TIFF* tif = holder.get();
  int rc = TiffGetFacts(tif, facts);
  if (rc != status::kOk) return rc;

  tags.hasDateTime = GetText(tif, TIFFTAG_DATETIME, tags.dateTime);
  tags.hasDocumentName = GetText(tif, TIFFTAG_DOCUMENTNAME, tags.documentName);
  tags.hasDescription = GetText(tif, TIFFTAG_IMAGEDESCRIPTION, tags.description);
  tags.hasMake = GetText(tif, TIFFTAG_MAKE, tags.make);
  tags.hasSoftware = GetText(tif, TIFFTAG_SOFTWARE, tags.software);
  std::uint16_t count = 0;
  const std::uint8_t* bytes = nullptr;
  if (TIFFGetField(tif, kTiffMetadataTag, &count, &bytes) == 1 && bytes) {
    // True for a block with the zero word alone as well, so a file can have the block and still
    // yield no entries.
    tags.hasBlock = count >= 2 && bytes[0] == 0 && bytes[1] == 0;
    tags.block = DecodeMetadataBlock(bytes, count);
  }
  if (!allocate) return status::kOk;

  const std::int64_t width = facts.width;
  const std::int64_t height = facts.height;
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height > kMaxImagePixels) {
    return status::kUnreadable;
  }
  const std::size_t bytesPerSample = static_cast<std::size_t>(facts.bitsPerSample / 8);
  const std::size_t spp = static_cast<std::size_t>(facts.samplesPerPixel);
  // Pixels come in blocks: one row of a strip, or one tile of tileWidth x
  // tileLength pixels whose rows lie rowBytes apart.
  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint32_t tileWidth = static_cast<std::uint32_t>(width), tileLength = 1;
  tmsize_t rowBytes = 0, blockBytes = 0;
  std::int64_t blocks = height;
  if (tiled) {
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) != 1 || tileWidth == 0 || tileLength == 0) {
      return status::kUnreadable;
    }
    rowBytes = TIFFTileRowSize(tif);
    blockBytes = TIFFTileSize(tif);
    blocks = static_cast<std::int64_t>(TIFFNumberOfTiles(tif));
  } else {
    rowBytes = TIFFScanlineSize(tif);
    blockBytes = rowBytes;
  }
  // A block is one buffer: one that no real file needs is a damaged one.
  tmsize_t tileRows = 0;
  // These tests keep the later conversion inside the buffer. A 256 x 256 tile of 16-bit RGB needs
  // rows of 256 * 3 * 2 = 1536 bytes and a block of 1536 * 256 = 393,216. For strips the length is
  // 1, so the block is a single row.
  if (rowBytes <= 0 || blockBytes > kMaxSingleAllocation ||
      __builtin_mul_overflow(rowBytes, static_cast<tmsize_t>(tileLength), &tileRows) ||
      blockBytes < tileRows ||
      static_cast<std::size_t>(rowBytes) < static_cast<std::size_t>(tileWidth) * spp * bytesPerSample) {
    return status::kUnreadable;
  }
  {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return status::kOpen;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    std::int64_t raw = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(blockBytes), blocks, &raw)) {
      return status::kUnreadable;
    }
    const std::int64_t fileSize = static_cast<std::int64_t>(st.st_size);
    // Uncompressed pixels cannot outweigh the file that holds them. A compressed file of 1,000
    // bytes may claim up to 4,096,000 + 1,048,576 = 5,144,576 bytes.
    const std::int64_t limit = compression == COMPRESSION_NONE
                                   ? fileSize
                                   : kMaxExpansion * fileSize + kExpansionSlack;
    if (raw > limit) return status::kUnreadable;
  }

  std::vector<float> maps[3];
  if (facts.colourKind == 3) {
    std::uint16_t* map[3] = {nullptr, nullptr, nullptr};
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2]) != 1 || !map[0] ||
        !map[1] || !map[2]) {
      return status::kUnreadable;
    }
    const std::size_t entries = std::size_t{1} << facts.bitsPerSample;
    bool lowBytesZero = true, bytesEqual = true;
    // Looks for the two usual ways to widen 8-bit colours: 128 stored as 0x8000 or as 0x8080. One
    // entry that breaks a pattern rules that pattern out for all three maps.
    for (int c = 0; c < 3; ++c) {
      for (std::size_t i = 0; i < entries; ++i) {
        const std::uint16_t v = map[c][i];
        if ((v & 0xFF) != 0) lowBytesZero = false;
        if ((v & 0xFF) != (v >> 8)) bytesEqual = false;
      }
    }
    // Maps holding 8-bit values in 16-bit entries give 0..255 colours.
    const bool eightBit = lowBytesZero || bytesEqual;
    try {
      for (int c = 0; c < 3; ++c) {
        maps[c].resize(entries);
        for (std::size_t i = 0; i < entries; ++i) {
          // The high byte is the original value under both patterns: 0x8000 and 0x8080 each give
          // 128.
          maps[c][i] = static_cast<float>(eightBit ? (map[c][i] >> 8) : map[c][i]);
        }
      }
    } catch (const std::bad_alloc&) {
      return status::kMemory;
    }
  }

  PlaneSet planes;
  rc = (*allocate)(facts.width, facts.height, facts.colourKind != 0, planes);
  if (rc != status::kOk) return rc;
  std::vector<std::uint8_t> block;
  try {
    block.resize(static_cast<std::size_t>(blockBytes));
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  // Min-is-white grey counts down from white; turned round to count up from
  // black. Only unsigned samples have a white value (the largest one).
  const bool invert = facts.minIsWhite && facts.colourKind == 0 && !facts.signedSamples &&
                      !facts.floatSamples;
  // Used when `invert` holds, which limits it to unsigned 8-bit and 16-bit grey. At 8 bits a
  // stored 0 becomes 255 and 55 becomes 200.
  const float white = facts.bitsPerSample == 8 ? 255.0f : 65535.0f;
  // Converts n pixels of stored samples into image row y from column x0.
  auto convert = [&](const std::uint8_t* samples, std::int64_t y, std::size_t x0, std::size_t n) {
    // Planes are stored without gaps between rows, so a pixel's place is y times the image width
    // plus its column, for tiles too.
    const std::size_t base = static_cast<std::size_t>(y) * w + x0;
    float* r = planes.planes[0] + base;
    float* g = planes.colour ? planes.planes[1] + base : nullptr;
    float* b = planes.colour ? planes.planes[2] + base : nullptr;
    if (facts.bitsPerSample == 8) {
      ConvertTiffRow<std::uint8_t>(samples, n, spp, facts.colourKind, maps, r, g, b);
    } else if (facts.bitsPerSample == 16) {
      // Palette samples are indexes, so they are read as unsigned even when the file calls them
      // signed.
      if (facts.signedSamples && facts.colourKind != 3) {
        ConvertTiffRow<std::int16_t>(samples, n, spp, facts.colourKind, maps, r, g, b);
      } else {
        ConvertTiffRow<std::uint16_t>(samples, n, spp, facts.colourKind, maps, r, g, b);
      }
    } else {
      ConvertTiffRow<float>(samples, n, spp, facts.colourKind, maps, r, g, b);
    }
    if (invert) {
      for (std::size_t x = 0; x < n; ++x) r[x] = white - r[x];
    }
  };
  if (!tiled) {
    // Rows are taken in ascending order because compressed strips can only be decoded from their
    // start onwards.
    for (std::int64_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif, block.data(), static_cast<std::uint32_t>(y), 0) < 0) {
        return status::kUnreadable;
      }
      convert(block.data(), y, 0, w);
    }
    return status::kOk;
  }
  // Rows cannot be read one by one from tiles: each tile is decoded whole
  // and its part inside the image converted (edge tiles reach beyond it).
  for (std::int64_t ty = 0; ty < height; ty += tileLength) {
    for (std::int64_t tx = 0; tx < width; tx += tileWidth) {
      const ttile_t tile = TIFFComputeTile(tif, static_cast<std::uint32_t>(tx),
                                           static_cast<std::uint32_t>(ty), 0, 0);
      if (TIFFReadEncodedTile(tif, tile, block.data(), blockBytes) < 0) return status::kUnreadable;
      const std::int64_t rows = std::min<std::int64_t>(tileLength, height - ty);
      // In an image 1000 pixels wide with tiles of 256, the last tile starts at 768 and
      // contributes min(256, 232) = 232 columns.
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(tileWidth, width - tx));
      for (std::int64_t r = 0; r < rows; ++r) {
        // Steps by the full stored tile row, even when only part of it is converted.
        convert(block.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(rowBytes), ty + r,
                static_cast<std::size_t>(tx), n);
      }
    }
  }
  return status::kOk;
}

// `formatMaximum` picks the sample format: up to 255 gives 8 bits, exactly 32767 gives signed 16
// bits, and other values give unsigned 16 bits with that maximum, capped at 65535. With 4095,
// samples are limited to 0..4095; nothing is rescaled.
int TiffSaveFile(const std::string& path, const PlaneView& image, double formatMaximum,
                 float pixelWidth, float pixelHeight, const TiffTags& tags) {
  if (image.width <= 0 || image.height <= 0) return status::kArgument;
  IPR_TiffRegisterTags();
  const bool sixteen = formatMaximum > 255;
  const bool signedOut = formatMaximum == 32767;
  const double low = signedOut ? -32768.0 : 0.0;
  const double high = !sixteen ? 255.0 : signedOut ? 32767.0 : std::min(formatMaximum, 65535.0);
  const int channels = image.colour ? 3 : 1;

  SafeSave out;
  if (const int rc = BeginSave(out, path, status::kCreate, false); rc != status::kOk) return rc;
  // TIFFClose closes the descriptor it was given. The duplicate lets it do so while `out` keeps
  // its own for the commit.
  const int fd = ::dup(out.Fd());
  if (fd < 0) return status::kCreate;
  auto options = QuietOptions();
  TiffPtr holder(TIFFFdOpenExt(fd, out.TempPath().c_str(), "w", options.get()));
  // A failed open does not take the descriptor over, so it has to be closed by hand; after success
  // the holder does it on every return.
  if (!holder) {
    ::close(fd);
    return status::kCreate;
  }
  TIFF* tif = holder.get();

  auto resolution = [](float size) {
    // A size of 1 is what loading reports when the resolution is missing, so it is written as a
    // plain 300 per inch, as are 0 and non-finite sizes. A size of 84.67 gives about 300 too.
    return (size == 0.0f || size == 1.0f || !std::isfinite(size)) ? 300.0f : 25400.0f / size;
  };
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(1));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(sixteen ? 16 : 8));
  // Unsigned files leave this tag out; TiffGetFacts takes its absence to mean unsigned.
  if (sixteen && signedOut) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution(pixelWidth));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution(pixelHeight));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (!tags.dateTime.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, tags.dateTime.c_str());
  if (!tags.make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, tags.make.c_str());
  if (!tags.description.empty()) {
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, tags.description.c_str());
  }
  if (!tags.software.empty()) TIFFSetField(tif, TIFFTAG_SOFTWARE, tags.software.c_str());
  if (!tags.documentName.empty()) {
    TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, tags.documentName.c_str());
  }
  // Even without entries the block's first word goes into the file: it marks
  // the file as one whose keywords, DATE-OBS included, travel in the block.
  std::vector<std::uint8_t> block = EncodeMetadataBlock(tags.block);
  if (block.empty()) block.assign(2, 0);
  // The count must be passed as 16 bits, as the tag's registration declares; the limit kept by
  // EncodeMetadataBlock applies to the block's size.
  TIFFSetField(tif, kTiffMetadataTag, static_cast<std::uint16_t>(block.size()), block.data());

  const std::size_t w = static_cast<std::size_t>(image.width);
  std::vector<std::uint8_t> row;
  try {
    // One interleaved row, filled again for each line of the image: 100 colour pixels at 16 bits
    // take 600 bytes.
    row.resize(w * static_cast<std::size_t>(channels) * (sixteen ? 2 : 1));
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  for (int y = 0; y < image.height; ++y) {
    const std::size_t base = static_cast<std::size_t>(y) * w;
    const std::size_t ch = static_cast<std::size_t>(channels);
    for (int p = 0; p < channels; ++p) {
      const float* src = image.planes[p] + base;
      const std::size_t at = static_cast<std::size_t>(p);
      if (!sixteen) {
        ConvertClamped(src, w, 0.0f, 255.0f, row.data() + at, ch);
      } else if (signedOut) {
        // Samples stay in host byte order, since libtiff creates the file in that order and
        // records it in the header; the swap done for PNG has no counterpart here.
        ConvertClamped(src, w, -32768.0f, 32767.0f, reinterpret_cast<std::int16_t*>(row.data()) + at,
                       ch);
      } else {
        ConvertClamped(src, w, static_cast<float>(low), static_cast<float>(high),
                       reinterpret_cast<std::uint16_t*>(row.data()) + at, ch);
      }
    }
    if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) != 1) {
      return status::kWrite;
    }
  }
  // The directory is written here, so that its failure is seen; the close
  // that follows then has nothing left to write.
  if (TIFFFlush(tif) != 1) return status::kWrite;
  // Closes the TIFF and its duplicate descriptor before the commit, so that nothing still has the
  // file open through libtiff when it is put in place.
  holder.reset();
  if (!out.Commit()) return status::kWrite;
  return status::kOk;
}

}  // namespace zylar::files
