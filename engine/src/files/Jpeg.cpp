#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "files/ImageFilesAtomic.h"
#include "engine/PngJpeg.h"

namespace zylar::files {

namespace {

// No real JPEG holds more than about a thousand samples per byte of file (a
// flat baseline image needs a few bits per 8 x 8 block); a header claiming
// far more is refused before the library or the planes allocate for it.
constexpr std::int64_t kMaxSamplesPerByte = 1024;
constexpr std::int64_t kSampleSlack = std::int64_t{1} << 20;

// The error manager first, so that the library's pointer to it is also a
// pointer to the whole record. Trivially destructible.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf recovery;
};

// Set by the error exit of the running operation (one at a time, on the
// user-interface thread).
int g_jpegErrorFlag = 0;

}  // namespace

extern "C" {
// Replaces the library's error exit: marks the error and returns to the
// recovery point of the C-style step that made the failing call.
static void IPR_JpegErrorExit(j_common_ptr info) {
  g_jpegErrorFlag = 1;
  auto* err = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(err->recovery, 1);
}
static void JpegSilentMessage(j_common_ptr) {}
// Warnings stay quiet, except that running out of data is an error: the
// library would otherwise fill the missing rows with grey and report success.
static void JpegEmitMessage(j_common_ptr info, int level) {
  if (level == -1 && info->err->msg_code == JWRN_JPEG_EOF) info->err->error_exit(info);
}
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct JpegReadJob {
  jpeg_decompress_struct cinfo;
  JpegError error;
  std::FILE* file;
  int created;
};

void InitError(JpegError* e) {
  jpeg_std_error(&e->manager);
  e->manager.error_exit = IPR_JpegErrorExit;
  e->manager.output_message = JpegSilentMessage;
  e->manager.emit_message = JpegEmitMessage;
}

// Creates the decompressor and reads the header. 0 after a library error.
int JpegReadHeaderC(JpegReadJob* job) {
  InitError(&job->error);
  job->cinfo.err = &job->error.manager;
  if (setjmp(job->error.recovery)) return 0;
  jpeg_create_decompress(&job->cinfo);
  job->created = 1;
  jpeg_stdio_src(&job->cinfo, job->file);
  jpeg_read_header(&job->cinfo, TRUE);
  return 1;
}

int JpegStartC(JpegReadJob* job) {
  if (setjmp(job->error.recovery)) return 0;
  jpeg_start_decompress(&job->cinfo);
  return 1;
}

using JpegRowSink = void (*)(void* context, const JSAMPLE* row, JDIMENSION y);

int JpegReadRowsC(JpegReadJob* job, JSAMPLE* row, JpegRowSink sink, void* context) {
  if (setjmp(job->error.recovery)) return 0;
  JSAMPROW rows[1] = {row};
  while (job->cinfo.output_scanline < job->cinfo.output_height) {
    const JDIMENSION y = job->cinfo.output_scanline;
    if (jpeg_read_scanlines(&job->cinfo, rows, 1) != 1) return 0;
    sink(context, row, y);
  }
  jpeg_finish_decompress(&job->cinfo);
  return 1;
}

void JpegDestroyC(JpegReadJob* job) {
  if (job->created) jpeg_destroy_decompress(&job->cinfo);
  job->created = 0;
}

// Owns the decompressor for the C++ side; destroying it cannot take the
// error exit.
struct ReadJobGuard {
  JpegReadJob* job;
  ~ReadJobGuard() { JpegDestroyC(job); }
};

void FillFacts(const jpeg_decompress_struct& c, JpegFacts& out) {
  out.width = static_cast<int>(c.image_width);
  out.height = static_cast<int>(c.image_height);
  out.colour = c.out_color_space != JCS_GRAYSCALE;
  out.components = c.out_color_components;
  out.pixelWidth = static_cast<float>(c.X_density);
  out.pixelHeight = static_cast<float>(c.Y_density);
}

struct JpegRowTarget {
  PlaneSet planes;
  int components;
};

void ConvertJpegRow(void* context, const JSAMPLE* row, JDIMENSION y) {
  auto* t = static_cast<JpegRowTarget*>(context);
  const std::size_t w = static_cast<std::size_t>(t->planes.width);
  const std::size_t base = static_cast<std::size_t>(y) * w;
  const std::size_t ch = static_cast<std::size_t>(t->components);
  const int planes = t->planes.colour ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    float* dst = t->planes.planes[p] + base;
    const JSAMPLE* src = row + p;
    for (std::size_t x = 0; x < w; ++x) dst[x] = static_cast<float>(src[x * ch]);
  }
}

}  // namespace

int JpegReadFacts(const std::string& path, JpegFacts& out) {
  out = JpegFacts{};
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return status::kOpen;
  std::unique_ptr<JpegReadJob> job;
  try {
    job = std::make_unique<JpegReadJob>();
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  job->file = f.get();
  ReadJobGuard guard{job.get()};
  g_jpegErrorFlag = 0;
  if (!JpegReadHeaderC(job.get())) return status::kUnreadable;
  FillFacts(job->cinfo, out);
  return status::kOk;
}

int JpegLoadFile(const std::string& path, const PlaneAllocator& allocate, JpegFacts& facts) {
  facts = JpegFacts{};
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return status::kOpen;
  std::unique_ptr<JpegReadJob> job;
  try {
    job = std::make_unique<JpegReadJob>();
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  job->file = f.get();
  ReadJobGuard guard{job.get()};
  g_jpegErrorFlag = 0;
  if (!JpegReadHeaderC(job.get())) return status::kUnreadable;

  const std::int64_t width = job->cinfo.image_width;
  const std::int64_t height = job->cinfo.image_height;
  struct stat st {};
  if (::fstat(::fileno(f.get()), &st) != 0) return status::kOpen;
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height * job->cinfo.num_components >
          kMaxSamplesPerByte * static_cast<std::int64_t>(st.st_size) + kSampleSlack) {
    return status::kUnreadable;
  }
  if (!JpegStartC(job.get())) return status::kUnreadable;
  FillFacts(job->cinfo, facts);
  const int components = job->cinfo.output_components;
  const bool colour = job->cinfo.out_color_space != JCS_GRAYSCALE;
  if (components < (colour ? 3 : 1)) return status::kUnreadable;

  JpegRowTarget target{};
  target.components = components;
  int rc = allocate(static_cast<int>(width), static_cast<int>(height), colour, target.planes);
  if (rc != status::kOk) return rc;

  // One scanline as the decoder delivers it: output_components samples per
  // pixel (four for CMYK files).
  std::vector<JSAMPLE> row;
  try {
    row.resize(static_cast<std::size_t>(job->cinfo.output_width) *
               static_cast<std::size_t>(components));
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  if (!JpegReadRowsC(job.get(), row.data(), ConvertJpegRow, &target)) return status::kUnreadable;
  return status::kOk;
}

namespace {

struct JpegWriteJob {
  jpeg_compress_struct cinfo;
  JpegError error;
  std::FILE* file;
  int created;
};

int JpegCreateCompressC(JpegWriteJob* job) {
  InitError(&job->error);
  job->cinfo.err = &job->error.manager;
  if (setjmp(job->error.recovery)) return 0;
  jpeg_create_compress(&job->cinfo);
  job->created = 1;
  return 1;
}

using JpegRowSource = const JSAMPLE* (*)(void* context, JDIMENSION y);

int JpegWriteC(JpegWriteJob* job, int width, int height, int colour, int quality,
               JpegRowSource source, void* context) {
  if (setjmp(job->error.recovery)) return 0;
  jpeg_stdio_dest(&job->cinfo, job->file);
  job->cinfo.image_width = static_cast<JDIMENSION>(width);
  job->cinfo.image_height = static_cast<JDIMENSION>(height);
  job->cinfo.input_components = colour ? 3 : 1;
  job->cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, quality, TRUE);
  jpeg_start_compress(&job->cinfo, TRUE);
  while (job->cinfo.next_scanline < job->cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(source(context, job->cinfo.next_scanline))};
    jpeg_write_scanlines(&job->cinfo, rows, 1);
  }
  jpeg_finish_compress(&job->cinfo);
  return 1;
}

void JpegDestroyCompressC(JpegWriteJob* job) {
  if (job->created) jpeg_destroy_compress(&job->cinfo);
  job->created = 0;
}

struct WriteJobGuard {
  JpegWriteJob* job;
  ~WriteJobGuard() { JpegDestroyCompressC(job); }
};

struct JpegRowSourceData {
  PlaneView image;
  std::vector<JSAMPLE> row;
};

const JSAMPLE* FillJpegRow(void* context, JDIMENSION y) {
  auto* s = static_cast<JpegRowSourceData*>(context);
  const std::size_t w = static_cast<std::size_t>(s->image.width);
  const std::size_t base = static_cast<std::size_t>(y) * w;
  const int planes = s->image.colour ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    const float* src = s->image.planes[p] + base;
    for (std::size_t x = 0; x < w; ++x) {
      s->row[x * static_cast<std::size_t>(planes) + static_cast<std::size_t>(p)] =
          ClampTruncate<JSAMPLE>(src[x], 0, 255);
    }
  }
  return s->row.data();
}

}  // namespace

int JpegSaveFile(const std::string& path, const PlaneView& image, int quality) {
  if (image.width <= 0 || image.height <= 0 || image.width > 65500 || image.height > 65500) {
    return status::kArgument;
  }
  if (quality < 0) quality = 0;
  if (quality > 100) quality = 100;
  std::unique_ptr<JpegWriteJob> job;
  JpegRowSourceData source{};
  try {
    job = std::make_unique<JpegWriteJob>();
    source.row.resize(static_cast<std::size_t>(image.width) * (image.colour ? 3 : 1));
  } catch (const std::bad_alloc&) {
    return status::kMemory;
  }
  WriteJobGuard guard{job.get()};
  g_jpegErrorFlag = 0;
  if (!JpegCreateCompressC(job.get())) return status::kMemory;
  SafeSave out;
  if (const int rc = BeginSave(out, path, status::kCreate, true); rc != status::kOk) return rc;
  job->file = out.Stream();
  source.image = image;
  if (!JpegWriteC(job.get(), image.width, image.height, image.colour ? 1 : 0, quality, FillJpegRow,
                  &source)) {
    return status::kWrite;
  }
  if (!out.Commit()) return status::kWrite;
  return status::kOk;
}

}  // namespace zylar::files
