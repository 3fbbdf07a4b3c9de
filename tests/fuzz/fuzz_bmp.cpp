// BMP reader: headers and pixel rows from arbitrary bytes.
#include "FuzzInput.h"
#include "engine/Bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zylar::files::BmpHeader header;
  zylar::files::BmpParseHeader(data, size, header);
  FuzzFile file(data, size);
  if (!file.Ok()) return 0;
  zylar::files::OwnedPlanes planes;
  zylar::files::BmpLoadFile(file.Path(), planes.Allocator(), header);
  return 0;
}
