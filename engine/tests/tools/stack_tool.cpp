// Command-line door to the median spool and the combine engine for the
// outside reference computations: frames come in and results go out as raw
// native float32 files (planes one after another, rows from the top).
//
//   zylar_stack_tool median      W H PLANES NORMALIZE OUT FRAME...
//   zylar_stack_tool combine     W H PLANES MODE K IGNOREBLACK UPPER L T R B OUT FRAME...
//   zylar_stack_tool sigmaclip   W H PLANES MODE K IGNOREBLACK UPPER L T R B PASSES OUT FRAME...
//   zylar_stack_tool master      MEDIAN NORMALIZE OUT.fits FITS...
//   zylar_stack_tool calibrate   MEDIAN OUTDIR NDARKFLAT NDARK NFLAT FITS...
//
// master builds one calibration master from FITS files (an average is
// divided by its frame count, as preparing does) and saves it as 32-bit
// float FITS; calibrate builds all three masters from the first
// NDARKFLAT + NDARK + NFLAT files and saves each further (light) file
// calibrated as OUTDIR/cal_NNN.fits.
//
// Exit status 0 on success; the engine's status is printed on failure.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/Calibration.h"
#include "engine/CombineEngine.h"
#include "engine/FitsFile.h"
#include "engine/Geometry.h"
#include "engine/ImageFiles.h"
#include "engine/ImageStore.h"
#include "engine/Spool.h"

namespace {

bool ReadRaw(const char* path, std::vector<float>* out, std::size_t count) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  out->resize(count);
  const bool ok = std::fread(out->data(), sizeof(float), count, f) == count;
  std::fclose(f);
  return ok;
}

bool WriteRaw(const char* path, ImageHandle h) {
  ImageSlot* s = IPR_FindImageSlot(h);
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const std::size_t n = static_cast<std::size_t>(s->width) * s->height;
  bool ok = true;
  if (s->colour != 0) {
    for (const float* p : {s->redPlane, s->greenPlane, s->bluePlane}) ok = ok && std::fwrite(p, sizeof(float), n, f) == n;
  } else {
    ok = std::fwrite(s->monoPlane, sizeof(float), n, f) == n;
  }
  return std::fclose(f) == 0 && ok;
}

int Fail(const char* what, int status) {
  std::fprintf(stderr, "%s: status %d\n", what, status);
  return 1;
}

}  // namespace

// Calibration frames are read through the file front end (FITS format), as
// the calibration set-up reads them.
int Calibration(int argc, char** argv) {
  const std::string method = argv[1];
  const int median = std::atoi(argv[2]);
  FileOptions options;
  options.kind = 2;
  options.format = 0;
  if (method == "master") {
    const int normalize = std::atoi(argv[3]);
    const char* out = argv[4];
    std::vector<const char*> names(argv + 5, argv + argc);
    ImageHandle master = nullptr;
    int count = static_cast<int>(names.size());
    int counter = 0;
    const int st = IPR_BuildCalMaster(&master, &options, median, names.data(), &count, &counter, normalize);
    if (st != IPR_OK) return Fail("master", st);
    if (median == 0 && count > 1) IPR_MultiplyConstant(master, 1.0f / static_cast<float>(count));
    const int saved = IPR_FitsSave(out, IPR_FindImageSlot(master), -32);
    return saved == IPR_OK ? 0 : Fail("save", saved);
  }
  const std::string outDir = argv[3];
  const int nDarkFlat = std::atoi(argv[4]), nDark = std::atoi(argv[5]), nFlat = std::atoi(argv[6]);
  std::vector<const char*> names(argv + 7, argv + argc);
  if (static_cast<int>(names.size()) < nDarkFlat + nDark + nFlat) return Fail("file count", 0);
  const char* const* darkFlats = names.data();
  const char* const* darks = darkFlats + nDarkFlat;
  const char* const* flats = darks + nDark;
  int size[2], set = 0, counter = 0;
  int st = IPR_BuildCalMasters(&options, darkFlats, nDarkFlat, &options, darks, nDark, &options, flats, nFlat, median,
                               median, median, size, &set, &counter);
  if (st != IPR_OK) return Fail("build", st);
  int index = 0;
  for (std::size_t i = static_cast<std::size_t>(nDarkFlat + nDark + nFlat); i < names.size(); ++i) {
    ImageHandle light = nullptr;
    st = IPR_LoadImageFile(&options, &light, names[i]);
    if (st != IPR_OK) return Fail(names[i], st);
    st = IPR_CalibrateImage(light);
    if (st != IPR_OK) return Fail("calibrate", st);
    char out[4096];
    std::snprintf(out, sizeof out, "%s/cal_%03d.fits", outDir.c_str(), index++);
    st = IPR_FitsSave(out, IPR_FindImageSlot(light), -32);
    if (st != IPR_OK) return Fail("save", st);
    IPR_DeleteImage(&light);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: see the source\n");
    return 2;
  }
  IPR_Startup();
  const std::string method = argv[1];
  if (method == "master" || method == "calibrate") return Calibration(argc, argv);
  const int w = std::atoi(argv[2]);
  const int h = std::atoi(argv[3]);
  const int planes = std::atoi(argv[4]);
  const std::size_t perPlane = static_cast<std::size_t>(w) * h;
  const int size[2] = {w, h};
  ImageHandle out = nullptr;
  if (IPR_NewImage(size, planes == 3 ? 1 : 0, &out) != IPR_OK) return Fail("new image", -897);

  int arg = 5;
  auto frameArgs = [&](int first) { return std::vector<char*>(argv + first, argv + argc); };
  if (method == "median") {
    const int normalize = std::atoi(argv[arg++]);
    const char* outPath = argv[arg++];
    int index = 1;
    for (char* path : frameArgs(arg)) {
      std::vector<float> px;
      if (!ReadRaw(path, &px, perPlane * planes)) return Fail(path, 0);
      const int st = planes == 3 ? IPR_SpoolPlanes(px.data(), px.data() + perPlane, px.data() + 2 * perPlane,
                                                   static_cast<std::int64_t>(perPlane), index++)
                                 : IPR_SpoolPlanes(px.data(), nullptr, nullptr, static_cast<std::int64_t>(perPlane), index++);
      if (st != IPR_OK) return Fail("spool", st);
    }
    if (normalize != 0) {
      const int st = IPR_NormalizeSpooled(out);
      if (st != IPR_OK) return Fail("normalize", st);
    }
    const int st = IPR_MedianSpooled(out);
    if (st != IPR_OK) return Fail("median", st);
    return WriteRaw(outPath, out) ? 0 : 1;
  }
  if (method == "combine" || method == "sigmaclip") {
    const int mode = std::atoi(argv[arg++]);
    const float k = std::strtof(argv[arg++], nullptr);
    const unsigned char ignoreBlack = static_cast<unsigned char>(std::atoi(argv[arg++]));
    const float upper = std::strtof(argv[arg++], nullptr);
    ImageRect rect;
    rect.left = std::atoi(argv[arg++]);
    rect.top = std::atoi(argv[arg++]);
    rect.right = std::atoi(argv[arg++]);
    rect.bottom = std::atoi(argv[arg++]);
    const int passes = method == "sigmaclip" ? std::atoi(argv[arg++]) : 0;
    const char* outPath = argv[arg++];
    CCombineEngine engine;
    for (char* path : frameArgs(arg)) {
      std::vector<float> px;
      if (!ReadRaw(path, &px, perPlane * planes)) return Fail(path, 0);
      const int st = planes == 3 ? engine.AddFrame(px.data(), px.data() + perPlane, px.data() + 2 * perPlane,
                                                   static_cast<std::int64_t>(perPlane))
                                 : engine.AddFrame(px.data(), nullptr, nullptr, static_cast<std::int64_t>(perPlane));
      if (st != IPR_OK) return Fail("add frame", st);
    }
    const int st = method == "combine" ? engine.Combine(mode, rect, upper, ignoreBlack, k, out)
                                       : engine.SigmaClipCombine(mode, rect, upper, passes, ignoreBlack, k, out);
    if (st != IPR_OK) return Fail(method.c_str(), st);
    return WriteRaw(outPath, out) ? 0 : 1;
  }
  std::fprintf(stderr, "unknown method %s\n", method.c_str());
  return 2;
}
