// The engine's FITS load: header facts, then the load into an image with
// pixels and keywords, under both ForcePositive settings.
#include <string>

#include "FuzzInput.h"
#include "engine/FitsFile.h"
#include "engine/ImageStore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IPR_Startup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile file(data, size);
  if (!file.Ok()) return 0;
  const char* path = file.Path().c_str();
  int width = 0, height = 0, bitpix = 0, colour = 0;
  float pixelWidth = 0, pixelHeight = 0, exposure = 0;
  std::string object, telescope, instrument, observer, notes, temperature;
  IPR_FitsReadInfo(path, &width, &height, &bitpix, &pixelWidth, &pixelHeight, &exposure, &colour, &object,
                   &telescope, &instrument, &observer, &notes, &temperature);
  IPR_SetFitsForcePositive(size > 0 && (data[size - 1] & 1));
  ImageHandle image = nullptr;
  if (IPR_NewHandle(&image) != IPR_OK) return 0;
  float added = 0;
  IPR_FitsLoad(&image, path, 1, &added);
  if (image) IPR_FreeImage(&image);
  return 0;
}
