// A small driver of the engine's FITS reader and writer for the outside
// peer tests (astropy, fitsverify). Raw image files are little-endian:
// int32 width, height, colour, float32 added constant, then the planes as
// float32 (one for mono; red, green, blue for colour).
//
//   zylar_fits_tool load IN.fits OUT.raw FORCEPOSITIVE
//   zylar_fits_tool save IN.raw OUT.fits BITPIX UNSIGNED
//   zylar_fits_tool resave IN.fits OUT.fits BITPIX
//
// Exit status 0 on success; otherwise the engine's status is printed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/FitsFile.h"
#include "engine/FitsHeader.h"
#include "engine/ImageStore.h"

namespace {

int Fail(const char* what, int status) {
  std::fprintf(stderr, "%s failed: %d\n", what, status);
  return 1;
}

int Load(const char* in, const char* out, int forcePositive) {
  IPR_SetFitsForcePositive(forcePositive);
  ImageHandle h = nullptr;
  if (IPR_NewHandle(&h) != IPR_OK) return Fail("handle", 0);
  float added = 0.0f;
  const ImageStatus st = IPR_FitsLoad(&h, in, 1, &added);
  if (st != IPR_OK) return Fail("load", st);
  const ImageSlot* s = IPR_FindImageSlot(h);
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  const int32_t head[3] = {s->width, s->height, s->colour ? 1 : 0};
  f.write(reinterpret_cast<const char*>(head), sizeof head);
  f.write(reinterpret_cast<const char*>(&added), sizeof added);
  const size_t n = static_cast<size_t>(s->width) * static_cast<size_t>(s->height);
  const float* planes[3] = {s->colour ? s->redPlane : s->monoPlane, s->greenPlane, s->bluePlane};
  for (int p = 0; p < (s->colour ? 3 : 1); ++p)
    f.write(reinterpret_cast<const char*>(planes[p]), static_cast<std::streamsize>(n * sizeof(float)));
  // The keywords the load made, for checks of PEDESTAL and HISTORY.
  std::printf("PEDESTAL=%s\n", s->header->ExistsAt(kKwPedestal) ? std::to_string(s->header->GetInt(kKwPedestal)).c_str() : "");
  return f ? 0 : Fail("write raw", 0);
}

int Save(const char* in, const char* out, int bitpix, int unsignedFlag) {
  IPR_SetFitsOptions(unsignedFlag);
  std::ifstream f(in, std::ios::binary);
  int32_t head[3] = {};
  float added = 0.0f;
  f.read(reinterpret_cast<char*>(head), sizeof head);
  f.read(reinterpret_cast<char*>(&added), sizeof added);
  if (!f || head[0] < 1 || head[1] < 1 || head[0] > 100000 || head[1] > 100000) return Fail("read raw", 0);
  const int size[2] = {head[0], head[1]};
  ImageHandle h = nullptr;
  ImageStatus st = IPR_NewImage(size, head[2], &h);
  if (st != IPR_OK) return Fail("new image", st);
  ImageSlot* s = IPR_FindImageSlot(h);
  const size_t n = static_cast<size_t>(head[0]) * static_cast<size_t>(head[1]);
  float* planes[3] = {head[2] ? s->redPlane : s->monoPlane, s->greenPlane, s->bluePlane};
  for (int p = 0; p < (head[2] ? 3 : 1); ++p)
    f.read(reinterpret_cast<char*>(planes[p]), static_cast<std::streamsize>(n * sizeof(float)));
  if (!f) return Fail("read planes", 0);
  CFitsHeader* k = s->header;
  k->SetString("OBJECT", "Barnard's Loop");
  k->SetReal("EXPTIME", 30.5);
  k->SetInt("XBINNING", 2);
  k->SetString("HISTORY", "Dark subtraction\nFlat field 'master'");
  k->SetString("COMMENT", "written by the peer tool");
  k->SetString("Filter2", "H-alpha");
  k->SetLogical("GUIDED", true);
  st = IPR_FitsSave(out, s, bitpix);
  return st == IPR_OK ? 0 : Fail("save", st);
}

int Resave(const char* in, const char* out, int bitpix) {
  ImageHandle h = nullptr;
  if (IPR_NewHandle(&h) != IPR_OK) return Fail("handle", 0);
  ImageStatus st = IPR_FitsLoad(&h, in, 1, nullptr);
  if (st != IPR_OK) return Fail("load", st);
  st = IPR_FitsSave(out, IPR_FindImageSlot(h), bitpix);
  return st == IPR_OK ? 0 : Fail("save", st);
}

}  // namespace

int main(int argc, char** argv) {
  IPR_Startup();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "load" && argc == 5) return Load(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "save" && argc == 6) return Save(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "resave" && argc == 5) return Resave(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: zylar_fits_tool load|save|resave ...\n");
  return 2;
}
