// TIFF reader through libtiff, with the metadata tag registered, and the
// metadata block parser on the raw bytes.
#include "FuzzInput.h"
#include "engine/Tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zylar::files::DecodeMetadataBlock(data, size);
  FuzzFile file(data, size);
  if (!file.Ok()) return 0;
  zylar::files::OwnedPlanes planes;
  const zylar::files::PlaneAllocator allocate = planes.Allocator();
  zylar::files::TiffFacts facts;
  zylar::files::TiffTags tags;
  zylar::files::TiffLoadFile(file.Path(), &allocate, facts, tags);
  return 0;
}
