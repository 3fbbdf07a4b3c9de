// Helper program of the image-file peer test: writes the engine's files for
// outside tools to check, and loads outside files to print their pixels.
//
//   zylar_files_tool write DIR          writes the files listed in the script
//   zylar_files_tool load FILE FORMAT   prints "status width height colour
//                                      sampleType", then one line per plane
//   zylar_files_tool chain FIT TIF FIT2 FITS -> TIFF -> FITS, 16-bit
//   zylar_files_tool convert IN FORMAT OUT FORMAT2
//                                      opens IN, saves it as OUT (16-bit)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/FitsHeader.h"
#include "engine/ImageFiles.h"

namespace {

// The pattern the script recomputes: sample of plane p at (x, y) modulo m,
// offset by `low`.
float Pattern(int p, int x, int y, int m, int low) {
  return static_cast<float>((x * 37 + y * 101 + p * 53) % m + low);
}

// The gentle gradient of the JPEG files.
float Smooth(int p, int x, int y) { return static_cast<float>(x * 8 + y * 4 + p * 20); }

ImageHandle Make(int w, int h, bool colour, int m, int low, bool smooth = false) {
  const int size[2] = {w, h};
  ImageHandle img = nullptr;
  if (IPR_NewImage(size, colour ? 1 : 0, &img) != IPR_OK) std::exit(3);
  ImageSlot* s = IPR_FindImageSlot(img);
  float* planes[3] = {colour ? s->redPlane : s->monoPlane, s->greenPlane, s->bluePlane};
  for (int p = 0; p < (colour ? 3 : 1); ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) planes[p][y * w + x] = smooth ? Smooth(p, x, y) : Pattern(p, x, y, m, low);
  return img;
}

int Save(ImageHandle img, const std::string& path, int format, int sampleType, int quality = 0) {
  FileOptions o;
  o.name = path;
  o.format = format;
  o.sampleType = sampleType;
  o.jpegQualityIndex = quality;
  std::string written;
  const int rc = IPR_SaveImageFile(img, &o, &written);
  if (rc != IPR_OK) std::fprintf(stderr, "save %s: %d\n", path.c_str(), rc);
  return rc == IPR_OK ? 0 : 1;
}

int Write(const std::string& dir) {
  int failures = 0;
  const int w = 7, h = 5;
  failures += Save(Make(w, h, false, 256, 0), dir + "/grey8.png", 3, 0);
  failures += Save(Make(w, h, false, 65536, 0), dir + "/grey16.png", 3, 1);
  failures += Save(Make(w, h, true, 65536, 0), dir + "/rgb16.png", 3, 1);
  failures += Save(Make(16, 16, true, 256, 0, true), dir + "/rgb.jpg", 2, 0, 1);
  failures += Save(Make(w, h, false, 256, 0), dir + "/grey.bmp", 4, 0);
  failures += Save(Make(w, h, true, 256, 0), dir + "/rgb.bmp", 4, 0);
  failures += Save(Make(w, h, false, 256, 0), dir + "/grey8.tif", 1, 0);
  failures += Save(Make(w, h, false, 65536, 0), dir + "/grey16.tif", 1, 1);
  failures += Save(Make(w, h, false, 30000, -15000), dir + "/signed16.tif", 1, 1);
  failures += Save(Make(w, h, true, 65536, 0), dir + "/rgb16.tif", 1, 1);
  ImageHandle k = Make(w, h, false, 256, 0);
  CFitsHeader* hdr = IPR_FindImageSlot(k)->header;
  if (!hdr || !hdr->SetStringAt(kKwObject, "M42") || !hdr->SetInt("Gain", 2) ||
      !hdr->SetStringAt(kKwHistory, "a\nb")) {
    return 2;
  }
  failures += Save(k, dir + "/keywords.tif", 1, 0);
  return failures == 0 ? 0 : 1;
}

int Load(const std::string& path, int format) {
  FileOptions o;
  o.name = path;
  o.format = format;
  ImageHandle img = nullptr;
  const int rc = IPR_OpenImageFile(&o, &img);
  const ImageSlot* s = IPR_FindImageSlot(img);
  if (rc != IPR_OK || !s) {
    std::printf("%d 0 0 0 0\n", rc);
    return 0;
  }
  std::printf("%d %d %d %d %d\n", rc, s->width, s->height, s->colour ? 1 : 0, o.sampleType);
  const float* planes[3] = {s->colour ? s->redPlane : s->monoPlane, s->greenPlane, s->bluePlane};
  for (int p = 0; p < (s->colour ? 3 : 1); ++p) {
    for (int i = 0; i < s->width * s->height; ++i) std::printf("%s%.9g", i ? " " : "", planes[p][i]);
    std::printf("\n");
  }
  return 0;
}

// FITS -> TIFF -> FITS through the engine, 16-bit samples.
int Chain(const std::string& fits, const std::string& tiff, const std::string& out) {
  FileOptions in;
  in.name = fits;
  in.format = 0;
  ImageHandle a = nullptr;
  if (IPR_OpenImageFile(&in, &a) != IPR_OK) return 1;
  if (Save(a, tiff, 1, 1) != 0) return 1;
  FileOptions t;
  t.name = tiff;
  t.format = 1;
  ImageHandle b = nullptr;
  if (IPR_OpenImageFile(&t, &b) != IPR_OK) return 1;
  return Save(b, out, 0, 1);
}

// Any format to any other, 16-bit where the format has it.
int Convert(const std::string& in, int inFormat, const std::string& out, int outFormat) {
  FileOptions o;
  o.name = in;
  o.format = inFormat;
  ImageHandle a = nullptr;
  if (IPR_OpenImageFile(&o, &a) != IPR_OK) return 1;
  return Save(a, out, outFormat, 1);
}

}  // namespace

int main(int argc, char** argv) {
  IPR_Startup();
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "write" && argc == 3) return Write(argv[2]);
  if (cmd == "load" && argc == 4) return Load(argv[2], std::atoi(argv[3]));
  if (cmd == "chain" && argc == 5) return Chain(argv[2], argv[3], argv[4]);
  if (cmd == "convert" && argc == 6) return Convert(argv[2], std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
  std::fprintf(stderr,
               "usage: zylar_files_tool write DIR | load FILE FORMAT | chain FIT TIF FIT2 |"
               " convert IN FORMAT OUT FORMAT2\n");
  return 2;
}
