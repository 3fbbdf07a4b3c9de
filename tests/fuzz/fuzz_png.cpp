// PNG reader through libpng: header facts and the whole load.
#include "FuzzInput.h"
#include "engine/PngJpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile file(data, size);
  if (!file.Ok()) return 0;
  zylar::files::PngFacts facts;
  zylar::files::PngReadFacts(file.Path(), facts);
  zylar::files::OwnedPlanes planes;
  int depth = 0;
  zylar::files::PngLoadFile(file.Path(), planes.Allocator(), depth);
  return 0;
}
