// A small driver of the engine's FITS reader and writer for the outside
// peer tests (astropy, fitsverify). Raw image files are little-endian:
// int32 width, height, colour, float32 added constant, then the planes as
// float32 (one for mono; red, green, blue for colour).
//
//   zylar_fits_tool load IN.fits OUT.raw FORCEPOSITIVE
//   zylar_fits_tool save IN.raw OUT.fits BITPIX UNSIGNED
//   zylar_fits_tool resave IN.fits OUT.fits BITPIX
//   zylar_fits_tool keywords IN.fits
//
// keywords prints what the keyword store holds after a load, one JSON
// object a line: {"name": ..., "type": KeywordType, "value": ...}, and a
// last line {"info_object": ...} with the OBJECT of the header facts.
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

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int Keywords(const char* in) {
  ImageHandle h = nullptr;
  if (IPR_NewHandle(&h) != IPR_OK) return Fail("handle", 0);
  const ImageStatus st = IPR_FitsLoad(&h, in, 1, nullptr);
  if (st != IPR_OK) return Fail("load", st);
  const CFitsHeader* k = IPR_FindImageSlot(h)->header;
  for (int index = 0; index < k->KeywordCount(); ++index) {
    const char* name = k->GetKeywordName(index);
    if (name == nullptr || *name == '\0' || index == kKwBlComm) continue;
    int type = 0;
    KeywordValue v;
    if (!k->GetValue(name, &type, &v)) continue;
    std::string value;
    switch (type) {
      case kKeywordInteger: value = std::to_string(v.integer); break;
      case kKeywordReal: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v.real);
        value = buf;
        break;
      }
      case kKeywordLogical: value = v.logical ? "true" : "false"; break;
      default: value = Json(v.text); break;
    }
    std::printf("{\"name\": %s, \"type\": %d, \"value\": %s}\n", Json(name).c_str(), type, value.c_str());
  }
  std::string object;
  if (IPR_FitsReadInfo(in, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &object, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != 0)
    return Fail("information", 1);
  std::printf("{\"info_object\": %s}\n", Json(object).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  IPR_Startup();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "load" && argc == 5) return Load(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "save" && argc == 6) return Save(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "resave" && argc == 5) return Resave(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "keywords" && argc == 3) return Keywords(argv[2]);
  std::fprintf(stderr, "usage: zylar_fits_tool load|save|resave|keywords ...\n");
  return 2;
}
