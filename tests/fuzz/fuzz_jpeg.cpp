// JPEG reader through the IJG API: header facts and the whole load.
#include "FuzzInput.h"
#include "engine/PngJpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile file(data, size);
  if (!file.Ok()) return 0;
  zylar::files::JpegFacts facts;
  zylar::files::JpegReadFacts(file.Path(), facts);
  zylar::files::OwnedPlanes planes;
  zylar::files::JpegLoadFile(file.Path(), planes.Allocator(), facts);
  return 0;
}
