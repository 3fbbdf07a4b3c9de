/*
 * Moves PNG images between files and planes of float samples through libpng. A load checks the
 * signature, reads the header, tests the claimed size, obtains the planes and then hands each
 * decoded row to a sink that spreads it over them. A save runs the other way: a row source packs
 * one row per request and the finished file is committed at the end. libpng reports errors by
 * longjmp, so the steps that read or write run in plain functions holding trivially destructible
 * data, while objects with destructors stay in their callers. Those steps return 0 or 1, which the
 * callers turn into status codes.
 */
#include <png.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files/ImageFilesAtomic.h"
#include "engine/PngJpeg.h"

namespace zylar::files {

namespace {

// Deflate cannot expand data by more than about 1032:1; a file that claims
// more raw bytes than that (with room for headers) cannot hold its image, and
// is refused before the planes are allocated.
constexpr std::int64_t kMaxInflateRatio = 1100;
// The fixed megabyte lets very small files through, where headers weigh more than pixels and the
// ratio alone would be too strict.
constexpr std::int64_t kInflateSlack = std::int64_t{1} << 20;

// libpng requires that an error handler does not return. The jump lands in the setjmp of whichever
// step is running, which then returns 0.
extern "C" void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Swallows warnings so that libpng prints nothing; decoding goes on after them.
extern "C" void PngWarning(png_structp, png_const_charp) {}

// Looks at the first byte in memory of the 16-bit value 1: it is 1 when the low byte comes first
// and 0 otherwise.
bool IsHostLittleEndian() {
  const std::uint16_t probe = 1;
  std::uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Everything the C-style library steps share; trivially destructible.
struct PngReadJob {
  png_structp png;
  png_infop info;
  std::FILE* file;
  png_uint_32 width;
  png_uint_32 height;
  // Depth as stored in the file, taken before any conversion; a 4-bit grey image keeps 4 here
  // although its rows arrive as 8-bit samples.
  int bitDepth;
  int colourType;
  int interlace;
  int passes;
  // This and rowBytes describe a row after the conversions and stay 0 when the header is read
  // without `transform`.
  int channels;
  png_size_t rowBytes;
};

// Reads the header and, with `transform`, sets the reader's conversions.
// Returns 0 after a library error.
int PngReadHeaderC(PngReadJob* job, int transform) {
  // The jump target is valid only while the function that set it is still active, so each step
  // sets its own before its first libpng call that may fail.
  if (setjmp(png_jmpbuf(job->png))) return 0;
  png_init_io(job->png, job->file);
  png_read_info(job->png, job->info);
  png_get_IHDR(job->png, job->info, &job->width, &job->height, &job->bitDepth, &job->colourType,
               &job->interlace, nullptr, nullptr);
  if (transform) {
    if (job->colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
    // The expansion also scales to the full 8-bit range: a 4-bit sample of 5 becomes 85, and a
    // 1-bit sample of 1 becomes 255.
    if (job->colourType == PNG_COLOR_TYPE_GRAY && job->bitDepth < 8) {
      png_set_expand_gray_1_2_4_to_8(job->png);
    }
    // PNG stores 16-bit samples high byte first; swapping here lets ConvertRow copy them straight
    // into a native integer.
    if (job->bitDepth == 16 && IsHostLittleEndian()) png_set_swap(job->png);
    job->passes = png_set_interlace_handling(job->png);
    // Applies the conversions requested above to the info record. The channel count and row size
    // must be read after this call, or they would describe the stored row and the buffers would
    // have the wrong size.
    png_read_update_info(job->png, job->info);
    job->channels = png_get_channels(job->png, job->info);
    job->rowBytes = png_get_rowbytes(job->png, job->info);
  }
  return 1;
}

using PngRowSink = void (*)(void* context, const png_byte* row, png_uint_32 y);

// Reads the rows: one at a time into `row` when the image is not interlaced,
// else the whole image through `rows`. Returns 0 after a library error.
int PngReadRowsC(PngReadJob* job, png_bytep row, png_bytepp rows, PngRowSink sink,
                 void* context) {
  if (setjmp(png_jmpbuf(job->png))) return 0;
  if (rows == nullptr) {
    for (png_uint_32 y = 0; y < job->height; ++y) {
      png_read_row(job->png, row, nullptr);
      sink(context, row, y);
    }
  } else {
    // Each interlace pass touches rows all over the image, so no row is final until the last pass
    // is done; the sink therefore runs afterwards.
    png_read_image(job->png, rows);
    for (png_uint_32 y = 0; y < job->height; ++y) sink(context, rows[y], y);
  }
  // Reads on to the end of the PNG data. An error here still fails the load, although the sink has
  // had all its rows by then.
  png_read_end(job->png, nullptr);
  return 1;
}

// Owns the two libpng read records. The constructor does not throw on failure but leaves a null
// pointer, so users must test both; the destructor copes with either being null.
struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ReadStructs() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarning);
    if (png) info = png_create_info_struct(png);
  }
  ~ReadStructs() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  ReadStructs(const ReadStructs&) = delete;
  ReadStructs& operator=(const ReadStructs&) = delete;
};

bool HasSignature(std::FILE* f) {
  png_byte sig[8];
  if (std::fread(sig, 1, 8, f) != 8) return false;
  // libpng is not told that any bytes were consumed, so it must find the signature again at the
  // start of the file.
  std::rewind(f);
  return png_sig_cmp(sig, 0, 8) == 0;
}

struct RowTarget {
  PlaneSet planes;
  // The step between pixels in a row, which may exceed the number of planes: 4 for RGBA data going
  // to three planes.
  int channels;
  bool sixteen;
};

// Spreads one interleaved row over the planes, unscaled, so 255 stays 255.0. With 4 channels,
// green (p = 1) of pixel x = 2 is byte 2 * 4 + 1 = 9 at 8 bits, and starts at byte 18 at 16 bits.
// Channels beyond the planes, such as alpha, are skipped by the step.
void ConvertRow(void* context, const png_byte* row, png_uint_32 y) {
  auto* t = static_cast<RowTarget*>(context);
  const std::size_t w = static_cast<std::size_t>(t->planes.width);
  const std::size_t base = static_cast<std::size_t>(y) * w;
  const std::size_t ch = static_cast<std::size_t>(t->channels);
  const int outPlanes = t->planes.colour ? 3 : 1;
  if (t->sixteen) {
    for (int p = 0; p < outPlanes; ++p) {
      float* dst = t->planes.planes[p] + base;
      for (std::size_t x = 0; x < w; ++x) {
        std::uint16_t v;
        std::memcpy(&v, row + (x * ch + static_cast<std::size_t>(p)) * 2, 2);
        dst[x] = static_cast<float>(v);
      }
    }
  } else {
    for (int p = 0; p < outPlanes; ++p) {
      float* dst = t->planes.planes[p] + base;
      const png_byte* src = row + p;
      for (std::size_t x = 0; x < w; ++x) dst[x] = static_cast<float>(src[x * ch]);
    }
  }
}

}  // namespace

// A file that cannot be opened gives the same false as one with a wrong or short signature.
bool IsPngFile(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "rb"));
  return f && HasSignature(f.get());
}

// Reads no pixels and sets no conversions, so depth and colour type are those stored in the file.
// On failure `out` holds its default values.
int PngReadFacts(const std::string& path, PngFacts& out) {
  out = PngFacts{};
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return status::kOpen;
  if (!HasSignature(f.get())) return status::kUnreadable;
  // Declared after the file so that it is destroyed first, while the stream libpng was given is
  // still open.
  ReadStructs s;
  if (!s.png || !s.info) return status::kMemory;
  PngReadJob job{};
  job.png = s.png;
  job.info = s.info;
  job.file = f.get();
  if (!PngReadHeaderC(&job, 0)) return status::kUnreadable;
  out.width = static_cast<int>(job.width);
  out.height = static_cast<int>(job.height);
  out.bitDepth = job.bitDepth;
  out.colourType = job.colourType;
  // Palette images count as colour, whatever their entries hold.
  out.colour = job.colourType != PNG_COLOR_TYPE_GRAY && job.colourType != PNG_COLOR_TYPE_GRAY_ALPHA;
  out.interlaced = job.interlace != PNG_INTERLACE_NONE;
  return status::kOk;
}

// `bitDepth` is 0 until the header has been read and then gives the stored depth. Unlike
// PngReadFacts, a wrong signature returns kOpen here. A decoding error comes after `allocate`, so
// the planes may then be partly filled.
int PngLoadFile(const std::string& path, const PlaneAllocator& allocate, int& bitDepth) {
  bitDepth = 0;
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f || !HasSignature(f.get())) return status::kOpen;
  ReadStructs s;
  if (!s.png || !s.info) return status::kMemory;
  PngReadJob job{};
  job.png = s.png;
  job.info = s.info;
  job.file = f.get();
  if (!PngReadHeaderC(&job, 1)) return status::kUnreadable;
  bitDepth = job.bitDepth;

  const std::int64_t width = job.width;
  const std::int64_t height = job.height;
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height > kMaxImagePixels) {
    return status::kUnreadable;
  }
  struct stat st {};
  if (::fstat(::fileno(f.get()), &st) != 0) return status::kOpen;
  const std::int64_t rawBytes = height * (static_cast<std::int64_t>(job.rowBytes) + 1);
  // A file of 10,000 bytes may claim up to 11,000,000 + 1,048,576 = 12,048,576 raw bytes. Each row
  // counts one byte more than its samples, for the filter type in front of it.
  if (rawBytes > kMaxInflateRatio * static_cast<std::int64_t>(st.st_size) + kInflateSlack) {
    return status::kUnreadable;
  }
  const bool colour = job.colourType == PNG_COLOR_TYPE_RGB ||
                      job.colourType == PNG_COLOR_TYPE_PALETTE ||
                      job.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
  const int sampleBits = job.bitDepth == 16 ? 16 : 8;
  // ConvertRow checks no bounds; this test is what keeps its reads inside the row. A row of 100
  // RGBA pixels at 16 bits needs 100 * 4 * 16 / 8 = 800 bytes.
  if (job.channels < (colour ? 3 : 1) ||
      job.rowBytes < static_cast<png_size_t>(width * job.channels * sampleBits / 8)) {
    return status::kUnreadable;
  }

  RowTarget target{};
  target.channels = job.channels;
  target.sixteen = sampleBits == 16;
  int rc = allocate(static_cast<int>(width), static_cast<int>(height), colour, target.planes);
  if (rc != status::kOk) return rc;

  std::vector<png_byte> buffer;
  std::vector<png_bytep> rows;
  try {
    // Interlaced images need memory for every row at once plus a table of row pointers; others
    // reuse a single row. An empty table is what later tells PngReadRowsC to go row by row.
    if (job.passes > 1) {
      buffer.resize(job.rowBytes * static_cast<std::size_t>(height));
      rows.resize(static_cast<std::size_t>(height));
      for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = buffer.data() + y * job.rowBytes;
    } else {
      buffer.resize(job.rowBytes);
    }
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  if (!PngReadRowsC(&job, buffer.data(), rows.empty() ? nullptr : rows.data(), ConvertRow,
                    &target)) {
    return status::kUnreadable;
  }
  return status::kOk;
}

namespace {

struct PngWriteJob {
  png_structp png;
  png_infop info;
  std::FILE* file;
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;
  int colourType;
};

using PngRowSource = const png_byte* (*)(void* context, png_uint_32 y);

// Asks `source` for each row in ascending order. The returned pointer has to stay valid only until
// png_write_row returns, so one buffer can serve the whole image.
int PngWriteC(PngWriteJob* job, PngRowSource source, void* context) {
  if (setjmp(png_jmpbuf(job->png))) return 0;
  png_init_io(job->png, job->file);
  png_set_IHDR(job->png, job->info, job->width, job->height, job->bitDepth, job->colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(job->png, job->info);
  // Samples are built big-endian already (see FillRow); no swap is set.
  for (png_uint_32 y = 0; y < job->height; ++y) {
    png_write_row(job->png, source(context, y));
  }
  png_write_end(job->png, job->info);
  return 1;
}

struct RowSource {
  PlaneView image;
  bool sixteen;
  std::vector<png_byte> row;
};

// Packs row y into the shared buffer: plane p starts at sample p and advances by the number of
// planes, giving RGBRGB order. The next call overwrites the result.
const png_byte* FillRow(void* context, png_uint_32 y) {
  auto* s = static_cast<RowSource*>(context);
  const std::size_t w = static_cast<std::size_t>(s->image.width);
  const std::size_t base = static_cast<std::size_t>(y) * w;
  const int planes = s->image.colour ? 3 : 1;
  const std::size_t ch = static_cast<std::size_t>(planes);
  png_byte* out = s->row.data();
  for (int p = 0; p < planes; ++p) {
    const float* src = s->image.planes[p] + base;
    if (s->sixteen) {
      auto* d = reinterpret_cast<std::uint16_t*>(out) + p;
      ConvertClamped(src, w, 0.0f, 65535.0f, d, ch);
    } else {
      ConvertClamped(src, w, 0.0f, 255.0f, out + p, ch);
    }
  }
  if (s->sixteen) {
    // PNG samples are big-endian.
    for (std::size_t i = 0; i < w * ch; ++i) {
      std::uint16_t v;
      // The value is copied out before its two bytes are overwritten, so the swap works in place,
      // and shifting makes it right on any host: 0x1234 becomes 12 34.
      std::memcpy(&v, out + i * 2, 2);
      out[i * 2] = static_cast<png_byte>(v >> 8);
      out[i * 2 + 1] = static_cast<png_byte>(v);
    }
  }
  return out;
}

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  WriteStructs() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarning);
    if (png) info = png_create_info_struct(png);
  }
  ~WriteStructs() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  WriteStructs(const WriteStructs&) = delete;
  WriteStructs& operator=(const WriteStructs&) = delete;
};

}  // namespace

// Samples are not rescaled to the chosen depth; they are limited to 0..255 or 0..65535. A return
// before Commit leaves the save uncommitted.
int PngSaveFile(const std::string& path, const PlaneView& image, int bitDepth) {
  if ((bitDepth != 8 && bitDepth != 16) || image.width <= 0 || image.height <= 0) {
    return status::kArgument;
  }
  SafeSave out;
  if (const int rc = BeginSave(out, path, status::kCreate, true); rc != status::kOk) return rc;
  // Declared after `out`, so the libpng records go before the object that supplies their stream.
  WriteStructs s;
  if (!s.png || !s.info) return status::kMemory;
  RowSource source{};
  source.image = image;
  source.sixteen = bitDepth == 16;
  try {
    // The width is widened first, so the product is formed in size_t: 100 colour pixels at 16 bits
    // take 100 * 3 * 2 = 600 bytes.
    source.row.resize(static_cast<std::size_t>(image.width) * (image.colour ? 3 : 1) *
                      (source.sixteen ? 2 : 1));
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  PngWriteJob job{};
  job.png = s.png;
  job.info = s.info;
  job.file = out.Stream();
  job.width = static_cast<png_uint_32>(image.width);
  job.height = static_cast<png_uint_32>(image.height);
  job.bitDepth = bitDepth;
  job.colourType = image.colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  if (!PngWriteC(&job, FillRow, &source)) return status::kWrite;
  if (!out.Commit()) return status::kWrite;
  return status::kOk;
}

}  // namespace zylar::files
