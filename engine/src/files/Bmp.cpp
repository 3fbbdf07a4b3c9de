/*
 * Reads and writes uncompressed Windows bitmaps, turning 8-bit palette or 24-bit pixels into three
 * float planes and back. Loading runs in stages: the first 54 bytes are parsed into a BmpHeader,
 * the format and size are checked against limits and the real file length, and only then are
 * planes requested from the caller's allocator and filled row by row. Saving builds the header in
 * memory, then writes header, grey palette if mono, and rows through a SafeSave that is committed
 * last. Both directions share the row padding rule and the little-endian byte helpers, and no
 * state is kept between calls.
 */
#include "engine/Bmp.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files/ImageFilesAtomic.h"

namespace zylar::files {

namespace {

// 19778 is 0x4D42, so in little-endian order the byte 0x42 (B) comes first and 0x4D (M) second.
constexpr std::uint16_t kSignature = 19778;  // "BM"

std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 128 or more shifted by 24
  // would not fit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t S32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Converts pixels per metre to micrometres per pixel: 200000 gives 5.0. Zero and negative
// densities give 1.0.
float PixelSizeFromPpm(double ppm) { return ppm > 0 ? static_cast<float>(1000000.0 / ppm) : 1.0f; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Bytes of one stored row: bits rounded up to 32-bit words.
std::int64_t RowBytes(std::int64_t width, int bitCount) {
  // A 24-bit row 5 pixels wide has 120 bits: (120 + 31) / 32 is 4 words, so 16 bytes, 15 of pixels
  // and 1 of padding.
  return ((width * bitCount + 31) / 32) * 4;
}

}  // namespace

std::uint32_t BmpPaletteEntries(const BmpHeader& header) {
  // A count of 0 stands for the full table. Larger counts are cut to 256, which keeps the palette
  // copy in BmpLoadFile inside its fixed array.
  return header.coloursUsed == 0 || header.coloursUsed > 256 ? 256u : header.coloursUsed;
}

int BmpParseHeader(const std::uint8_t* b, std::size_t size, BmpHeader& out) {
  out = BmpHeader{};
  // One test covers every fixed offset read below, the furthest being the colour count at bytes 46
  // to 49.
  if (size < 54) return status::kOpen;
  if (U16(b) != kSignature) return status::kOpen;
  out.dataOffset = U32(b + 10);
  const std::uint8_t* info = b + 14;
  out.headerSize = U32(info);
  switch (out.headerSize) {
    // The 12-byte header has unsigned 16-bit sizes, so its height is never negative and its rows
    // are always bottom-up. It carries no pixel size, so those fields keep their defaults.
    case 12:
      out.width = U16(info + 4);
      out.height = U16(info + 6);
      out.planes = U16(info + 8);
      out.bitCount = U16(info + 10);
      out.compression = 0;
      out.coloursUsed = 0;
      break;
    case 40:
    case 64:
      out.width = S32(info + 4);
      out.height = S32(info + 8);
      out.planes = U16(info + 12);
      out.bitCount = U16(info + 14);
      out.compression = U32(info + 16);
      out.coloursUsed = U32(info + 32);
      if (out.headerSize == 40) {
        // Read as signed here, so a density of 2^31 or more turns negative and yields size 1.0;
        // the 64-byte header below takes the same bits as a large positive density.
        out.pixelWidth = PixelSizeFromPpm(S32(info + 24));
        out.pixelHeight = PixelSizeFromPpm(S32(info + 28));
      } else {
        out.pixelWidth = PixelSizeFromPpm(U32(info + 24));
        out.pixelHeight = PixelSizeFromPpm(U32(info + 28));
      }
      break;
    default:
      return status::kOpen;
  }
  // A width that is not positive, a zero height, or the one height whose
  // magnitude does not fit an int, describe no image.
  if (out.width <= 0 || out.height == 0 || out.height == INT32_MIN) return status::kOpen;
  out.paletteOffset = 14 + out.headerSize;
  // Some tools write a data offset of 0; the pixels then follow the palette
  // (8-bit files) or the information header, as other readers take it.
  if (out.dataOffset == 0) {
    // For an 8-bit file with a 40-byte header and a colour count of 0 this gives 54 + 256 * 4 =
    // 1078.
    out.dataOffset = out.paletteOffset;
    if (out.bitCount == 8) out.dataOffset += BmpPaletteEntries(out) * (out.headerSize == 12 ? 3u : 4u);
  }
  return status::kOk;
}

int BmpReadHeader(const std::string& path, BmpHeader& out) {
  out = BmpHeader{};
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return status::kOpen;
  std::uint8_t bytes[54];
  if (std::fread(bytes, 1, sizeof bytes, f.get()) != sizeof bytes) return status::kOpen;
  return BmpParseHeader(bytes, sizeof bytes, out);
}

bool BmpIsUnsupported(const BmpHeader& header) {
  return header.compression != 0 || header.planes != 1;
}

int BmpLoadFile(const std::string& path, const PlaneAllocator& allocate, BmpHeader& header) {
  int rc = BmpReadHeader(path, header);
  if (rc != status::kOk) return status::kOpen;
  if (header.planes != 1 || header.compression != 0 ||
      (header.bitCount != 8 && header.bitCount != 24)) {
    // The header was readable but describes a format this loader does not decode, hence a status
    // other than kOpen.
    return status::kBmpType;
  }
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return status::kOpen;

  const std::int64_t width = header.width;
  // A negative height marks rows stored top-down. It is widened before negation, and from here on
  // height is positive.
  const std::int64_t height = header.height < 0 ? -static_cast<std::int64_t>(header.height)
                                                : header.height;
  const bool topDown = header.height < 0;
  const std::int64_t rowBytes = RowBytes(width, header.bitCount);
  // The sides are tested before the product, so rowBytes * height below works on bounded values.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return status::kMemory;
  }
  // The rows must all be in the file: a header claiming more than the file
  // holds is a short read, found before anything is allocated.
  struct stat st {};
  if (::fstat(::fileno(f.get()), &st) != 0) return status::kOpen;
  if (static_cast<std::int64_t>(header.dataOffset) + rowBytes * height > st.st_size) {
    return status::kOpen;
  }

  // Entries blue, green, red, reserved; entries a file does not give stay black.
  std::array<std::uint8_t, 256 * 4> palette{};
  // Equal offsets leave no room for a palette, so none is read.
  if (header.bitCount == 8 && header.paletteOffset != header.dataOffset) {
    const std::uint32_t count = BmpPaletteEntries(header);
    // Core-header files store 3-byte palette entries.
    const std::size_t entryBytes = header.headerSize == 12 ? 3 : 4;
    std::vector<std::uint8_t> raw(count * entryBytes);
    if (std::fseek(f.get(), static_cast<long>(header.paletteOffset), SEEK_SET) != 0 ||
        std::fread(raw.data(), 1, raw.size(), f.get()) != raw.size()) {
      return status::kOpen;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      // Both entry sizes are unpacked to a 4-byte stride, so the pixel loop can index by value * 4
      // whatever the header type.
      std::memcpy(&palette[i * 4], &raw[i * entryBytes], 3);
    }
  }

  PlaneSet planes;
  // Three planes of width * height floats are needed even for 8-bit files, because the palette
  // lookup yields red, green and blue separately. A read failure after this point returns with the
  // planes only partly filled.
  rc = allocate(static_cast<int>(width), static_cast<int>(height), true, planes);
  if (rc != status::kOk) return rc;

  std::vector<std::uint8_t> row;
  try {
    row.resize(static_cast<std::size_t>(rowBytes));
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  if (std::fseek(f.get(), static_cast<long>(header.dataOffset), SEEK_SET) != 0) {
    return status::kOpen;
  }
  for (std::int64_t j = 0; j < height; ++j) {
    if (std::fread(row.data(), 1, row.size(), f.get()) != row.size()) return status::kOpen;
    // With height 4 and bottom-up storage, the first stored row lands at y = 3 and the last at y =
    // 0.
    const std::int64_t y = topDown ? j : height - 1 - j;
    float* r = planes.planes[0] + y * width;
    float* g = planes.planes[1] + y * width;
    float* bl = planes.planes[2] + y * width;
    if (header.bitCount == 8) {
      for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* e = &palette[static_cast<std::size_t>(row[x]) * 4];
        r[x] = e[2];
        g[x] = e[1];
        bl[x] = e[0];
      }
    } else {
      for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* p = &row[static_cast<std::size_t>(x * 3)];
        r[x] = p[2];
        g[x] = p[1];
        bl[x] = p[0];
      }
    }
  }
  return status::kOk;
}

// A size of 5.0 gives 200000, with any fraction dropped. A not-a-number size fails the comparison
// and is treated like 1.0.
std::uint32_t BmpPixelsPerMetre(float pixelSize) {
  // Sizes of 1.0 and below are written as 1000000 / 0.0003f, a value that does
  // not fit the signed field; readers see it as negative and take size 1.
  const double w = pixelSize > 1.0f ? static_cast<double>(pixelSize)
                                    : static_cast<double>(0.0003f);
  const double ppm = 1000000.0 / w;
  if (!(ppm >= 0) || ppm >= 18446744073709551615.0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ppm));
}

int BmpSaveFile(const std::string& path, const PlaneView& image, float pixelWidth,
                float pixelHeight) {
  if (image.width <= 0 || image.height <= 0) return status::kArgument;
  const bool mono = !image.colour;
  const int bits = mono ? 8 : 24;
  const std::int64_t rowBytes = RowBytes(image.width, bits);
  const std::int64_t dataBytes = rowBytes * image.height;
  const std::int64_t paletteBytes = mono ? 1024 : 0;
  const std::int64_t fileSize = 54 + paletteBytes + dataBytes;
  // The size field in the header has 32 bits, so a larger file is refused before the save begins.
  if (fileSize > UINT32_MAX) return status::kArgument;

  SafeSave out;
  if (const int rc = BeginSave(out, path, status::kOpen, true); rc != status::kOk) return rc;
  std::FILE* f = out.Stream();

  std::uint8_t head[54] = {};
  Put16(head, kSignature);
  Put32(head + 2, static_cast<std::uint32_t>(fileSize));
  // Pixels start at 1078 for mono, after the 1024-byte palette, and at 54 for colour.
  Put32(head + 10, static_cast<std::uint32_t>(54 + paletteBytes));
  Put32(head + 14, 40);
  Put32(head + 18, static_cast<std::uint32_t>(image.width));
  Put32(head + 22, static_cast<std::uint32_t>(image.height));
  Put16(head + 26, 1);
  Put16(head + 28, static_cast<std::uint32_t>(bits));
  Put32(head + 30, 0);
  // The image size is the stored size, padding included.
  Put32(head + 34, static_cast<std::uint32_t>(dataBytes));
  Put32(head + 38, BmpPixelsPerMetre(pixelWidth));
  Put32(head + 42, BmpPixelsPerMetre(pixelHeight));
  Put32(head + 46, mono ? 256 : 0);
  Put32(head + 50, 0);
  if (std::fwrite(head, 1, sizeof head, f) != sizeof head) return status::kWrite;

  if (mono) {
    std::uint8_t ramp[1024];
    for (int i = 0; i < 256; ++i) {
      // Entry i is the grey level i, so each stored byte reads back as the same value in all three
      // planes.
      ramp[i * 4] = ramp[i * 4 + 1] = ramp[i * 4 + 2] = static_cast<std::uint8_t>(i);
      ramp[i * 4 + 3] = 0;
    }
    if (std::fwrite(ramp, 1, sizeof ramp, f) != sizeof ramp) return status::kWrite;
  }

  std::vector<std::uint8_t> row;
  try {
    // Zeroed once because the pixel loops never touch the padding: a mono row 5 wide fills bytes 0
    // to 4 of 8, and bytes 5 to 7 stay 0 in every row.
    row.assign(static_cast<std::size_t>(rowBytes), 0);
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  const std::size_t w = static_cast<std::size_t>(image.width);
  // The height was written as positive, which means bottom-up, so the last image row must go out
  // first.
  for (int y = image.height - 1; y >= 0; --y) {
    const std::size_t base = static_cast<std::size_t>(y) * w;
    if (mono) {
      const float* m = image.planes[0] + base;
      for (std::size_t x = 0; x < w; ++x) row[x] = ClampTruncate<std::uint8_t>(m[x], 0, 255);
    } else {
      const float* r = image.planes[0] + base;
      const float* g = image.planes[1] + base;
      const float* b = image.planes[2] + base;
      for (std::size_t x = 0; x < w; ++x) {
        row[x * 3] = ClampTruncate<std::uint8_t>(b[x], 0, 255);
        row[x * 3 + 1] = ClampTruncate<std::uint8_t>(g[x], 0, 255);
        row[x * 3 + 2] = ClampTruncate<std::uint8_t>(r[x], 0, 255);
      }
    }
    if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return status::kWrite;
  }
  // Reached only once every row is written; each earlier failure returns without committing.
  if (!out.Commit()) return status::kWrite;
  return status::kOk;
}

}  // namespace zylar::files
