// The FITS library's reader: p_fits_open on the bytes as a file, the whole
// data unit through fits_read when the file holds it, the header's cards as
// fits_write would write them, and a copy of the header.
#include <vector>

#include "FuzzInput.h"
#include "fits/Fits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzFile file(data, size);
  if (!file.Ok()) return 0;
  FITSHEADER* header = p_fits_open(file.Path().c_str(), 8);
  if (!header) return 0;
  if (fits_data_complete(header)) {
    const int64_t samples = fits_sample_count(header);
    // The file holds every sample, so their count is bounded by its size.
    if (samples > 0 && samples <= static_cast<int64_t>(size)) {
      std::vector<float> buffer(static_cast<std::size_t>(samples));
      int anyNull = 0;
      fits_read(header, buffer.data(), 0.0, 1, &anyNull);
    }
  }
  (void)fits_header_cards(header);
  fits_close(p_fits_copy(header));
  fits_close(header);
  return 0;
}
