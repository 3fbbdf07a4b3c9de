// FITS load and save speed, side by side with cfitsio and with the plain
// system calls that bound them from below, on the same 4096 x 4096 16-bit
// file (BZERO 32768).
//
// The file is $ZYLAR_FITS_BENCH_FILE when set (for example a frame of the
// seeded generator), otherwise one written here through cfitsio, so that
// the engine reads a file it did not write itself. Scratch files go to
// $ZYLAR_FITS_BENCH_DIR (default: the current folder).
//
// Saves end with the data on disk (fsync, then rename over the old file),
// as every engine save does; the cfitsio and floor saves are measured with
// and without that final fsync.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fitsio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/FitsFile.h"
#include "engine/ImageStore.h"
#include "fits/Fits.h"

namespace {

constexpr int kSide = 4096;
// 16,777,216 pixels, which is 32 MiB as 16-bit data and 64 MiB as floats. The first factor is
// widened to size_t so that the product is not computed in int.
constexpr size_t kPixels = size_t{kSide} * kSide;

// An empty variable counts as unset, which keeps the scratch paths from starting at the root
// folder.
std::string Dir() {
  const char* d = std::getenv("ZYLAR_FITS_BENCH_DIR");
  return d != nullptr && *d != '\0' ? d : ".";
}

// A frame of sky background, noise and a few bright stars, written through
// cfitsio as unsigned 16-bit data.
std::string MakeFile() {
  const std::string path = Dir() + "/fits_bench_u16.fits";
  std::vector<uint16_t> data(kPixels);
  // A fixed seed and wrapping 32-bit arithmetic make the frame identical on every run.
  uint32_t seed = 12345;
  for (size_t i = 0; i < kPixels; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The top eight bits add 0 to 255, so the background lies between 1000 and 1255.
    data[i] = static_cast<uint16_t>(1000 + (seed >> 24));
    // The low 20 bits run through all their 1,048,576 values before repeating, so exactly 16 of
    // the 16,777,216 pixels become single-pixel stars.
    if ((seed & 0xfffff) == 7) data[i] = 60000;
  }
  fitsfile* f = nullptr;
  int status = 0;
  long axes[2] = {kSide, kSide};
  // The leading exclamation mark tells cfitsio to replace an existing file; without it, creating a
  // file that is left from an earlier run fails.
  const std::string bang = "!" + path;
  fits_create_file(&f, bang.c_str(), &status);
  // USHORT_IMG stores signed 16-bit values with BZERO 32768, so a star of 60000 is written as
  // 27232. An error in one call stays in status and makes the following ones do nothing, so one
  // check after the close covers the whole sequence.
  fits_create_img(f, USHORT_IMG, 2, axes, &status);
  fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(kPixels), data.data(), &status);
  fits_close_file(f, &status);
  if (status != 0) {
    std::fprintf(stderr, "cfitsio could not write %s (%d)\n", path.c_str(), status);
    std::exit(1);
  }
  return path;
}

const std::string& File() {
  // The choice is made once per process, so the load benchmarks and LoadedSlot use the same file
  // and MakeFile runs at most once.
  static const std::string path = [] {
    const char* p = std::getenv("ZYLAR_FITS_BENCH_FILE");
    return p != nullptr && *p != '\0' ? std::string(p) : MakeFile();
  }();
  return path;
}

off_t FileSize(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

// The image the saves write: loaded once from the test file.
ImageSlot* LoadedSlot() {
  // The handle stays alive until the process ends, so both save benchmarks write the same pixels
  // and neither may change or delete the image. The slot is looked up again from the handle on
  // each call.
  static ImageHandle h = [] {
    IPR_Startup();
    ImageHandle handle = nullptr;
    IPR_NewHandle(&handle);
    if (IPR_FitsLoad(&handle, File().c_str(), 1, nullptr) != IPR_OK) {
      std::fprintf(stderr, "engine could not load %s\n", File().c_str());
      std::exit(1);
    }
    return handle;
  }();
  return IPR_FindImageSlot(h);
}

// cfitsio has closed its own descriptor by the time this runs, so the file is opened again. fsync
// acts on the file's cached data, whichever descriptor wrote it.
void SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Loads

void BM_ReadFloor(benchmark::State& state) {
  // The path and the buffer are prepared before the loop, so neither making the file nor sizing
  // the buffer is timed.
  const std::string& path = File();
  std::vector<char> buffer(static_cast<size_t>(FileSize(path)));
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    size_t done = 0;
    while (done < buffer.size()) {
      // A single read may return less than was asked for, so the loop continues from done until
      // the buffer is full, or stops at end of file or on an error.
      ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_LoadDecoderReusedPlane(benchmark::State& state) {
  // The plane is allocated and zeroed once, outside the timing. This leaves out the cost of fresh
  // memory, which BM_LoadEngineNewImage includes by making and deleting an image in each
  // iteration.
  std::vector<float> plane(kPixels);
  for (auto _ : state) {
    FITSHEADER* h = p_fits_open(File().c_str(), 50);
    if (h == nullptr || !fits_read(h, plane.data(), 0.0, 0, nullptr)) state.SkipWithError("read failed");
    fits_close(h);
    benchmark::DoNotOptimize(plane.data());
  }
}

void BM_LoadEngineNewImage(benchmark::State& state) {
  IPR_Startup();
  for (auto _ : state) {
    ImageHandle h = nullptr;
    IPR_NewHandle(&h);
    if (IPR_FitsLoad(&h, File().c_str(), 1, nullptr) != IPR_OK) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(IPR_FindImageSlot(h)->monoPlane);
    IPR_DeleteImage(&h);
  }
}

void BM_CfitsioReadReusedPlane(benchmark::State& state) {
  std::vector<float> plane(kPixels);
  for (auto _ : state) {
    fitsfile* f = nullptr;
    int status = 0;
    int anynul = 0;
    float nulval = 0.0f;
    fits_open_file(&f, File().c_str(), READONLY, &status);
    // Asking for TFLOAT makes cfitsio convert the 16-bit data and apply BZERO, so it delivers
    // floats as the decoder does. A null value of 0 turns off its check for undefined pixels.
    fits_read_img(f, TFLOAT, 1, static_cast<LONGLONG>(kPixels), &nulval, plane.data(), &anynul, &status);
    fits_close_file(f, &status);
    if (status != 0) state.SkipWithError("cfitsio read failed");
    benchmark::DoNotOptimize(plane.data());
  }
}

// What a fresh 64 MiB plane costs before any pixel is decoded into it.
void BM_FreshPlaneTouch(benchmark::State& state) {
  const bool huge = state.range(0) != 0;
  const size_t bytes = kPixels * sizeof(float);
  for (auto _ : state) {
    float* plane = nullptr;
    void* mapped = nullptr;
    if (huge) {
      plane = IPR_AllocPlane(kPixels);
    } else {
      // The small-page case maps memory directly and, where the system offers the advice, declines
      // transparent huge pages, so that the kernel has to supply the plane in ordinary pages.
      mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#ifdef MADV_NOHUGEPAGE
      ::madvise(mapped, bytes, MADV_NOHUGEPAGE);
#endif
      plane = static_cast<float*>(mapped);
    }
    // A step of 1024 floats is 4096 bytes, so one write lands in each 4 KiB page: 16,384 writes
    // that bring in the whole plane with hardly any other work.
    for (size_t i = 0; i < kPixels; i += 1024) plane[i] = 1.0f;
    benchmark::DoNotOptimize(plane);
    // Each kind of memory goes back the way it came; the two releases cannot be exchanged.
    if (huge) IPR_FreePlane(plane);
    else ::munmap(mapped, bytes);
  }
}

// ---------------------------------------------------------------------------
// Saves

void BM_SaveEngine(benchmark::State& state) {
  const int bitpix = static_cast<int>(state.range(0));
  ImageSlot* slot = LoadedSlot();
  const std::string path = Dir() + "/fits_bench_engine_" + std::to_string(bitpix) + ".fits";
  for (auto _ : state) {
    if (IPR_FitsSave(path.c_str(), slot, bitpix) != IPR_OK) state.SkipWithError("save failed");
  }
  ::unlink(path.c_str());
}

void BM_WriteFloor(benchmark::State& state) {
  // Pixel data plus one 2880-byte FITS block. With 2 bytes per pixel that is 33,554,432 + 2880 =
  // 33,557,312 bytes.
  const size_t bytes = kPixels * static_cast<size_t>(state.range(0)) + 2880;
  const bool sync = state.range(1) != 0;
  std::vector<char> buffer(bytes, 1);
  const std::string path = Dir() + "/fits_bench_floor.fits";
  // The temporary file is in the same folder as its target, because rename cannot move a file
  // between file systems. Syncing before the rename puts the data on disk before the final name
  // refers to it.
  const std::string temp = path + ".tmp";
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t done = 0;
    while (done < bytes) {
      ssize_t n = ::write(fd, buffer.data() + done, bytes - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (sync) ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), path.c_str());
  }
  ::unlink(path.c_str());
}

void BM_CfitsioSave(benchmark::State& state) {
  const int bitpix = static_cast<int>(state.range(0));
  const bool sync = state.range(1) != 0;
  const ImageSlot* slot = LoadedSlot();
  const std::string path = Dir() + "/fits_bench_cfitsio_" + std::to_string(bitpix) + ".fits";
  const std::string bang = "!" + path;
  long axes[2] = {kSide, kSide};
  for (auto _ : state) {
    fitsfile* f = nullptr;
    int status = 0;
    fits_create_file(&f, bang.c_str(), &status);
    fits_create_img(f, bitpix == 16 ? USHORT_IMG : FLOAT_IMG, 2, axes, &status);
    // The source is the engine's float plane in both cases, so for 16 bits the time includes
    // cfitsio's conversion from float to integer.
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(kPixels), slot->monoPlane, &status);
    fits_close_file(f, &status);
    if (status != 0) state.SkipWithError("cfitsio write failed");
    // The sync has to follow the close, since cfitsio holds data in its own buffers until then.
    if (sync) SyncFile(path);
  }
  ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_ReadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadDecoderReusedPlane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadEngineNewImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CfitsioReadReusedPlane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreshPlaneTouch)->ArgName("huge")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The arguments are FITS BITPIX codes: 16 for 16-bit integers and -32 for 32-bit floats.
BENCHMARK(BM_SaveEngine)->ArgName("bitpix")->Arg(16)->Arg(-32)->Unit(benchmark::kMillisecond)->UseRealTime();
// 2 and 4 bytes per pixel match BITPIX 16 and -32, so each floor can be set beside the engine and
// cfitsio saves of the same size. Real time is used because waiting for the disk takes no CPU
// time.
BENCHMARK(BM_WriteFloor)
    ->ArgNames({"bytes", "fsync"})
    ->Args({2, 0})->Args({2, 1})->Args({4, 0})->Args({4, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CfitsioSave)
    ->ArgNames({"bitpix", "fsync"})
    ->Args({16, 0})->Args({16, 1})->Args({-32, 0})->Args({-32, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
