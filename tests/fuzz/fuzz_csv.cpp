// The engine's comma-separated reader on arbitrary text, with a line buffer
// and a field limit taken from the first byte.
#include <cstdio>
#include <vector>

#include "engine/Utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int bufferSize = 2 + (data[0] & 0x0F) * 16;
  const int maxFields = 1 + (data[0] >> 3);
  std::vector<std::uint8_t> text(data + 1, data + size);
  std::FILE* file = ::fmemopen(text.empty() ? nullptr : text.data(), text.size(), "r");
  if (!file) return 0;
  std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
  std::vector<char*> fields(static_cast<std::size_t>(maxFields));
  // Every call consumes input, so the lines run out; the bound is a guard.
  for (std::size_t calls = 0; calls <= size; ++calls) {
    if (IPR_ReadCsvLine(file, buffer.data(), bufferSize, fields.data(), maxFields) == 0) break;
  }
  std::fclose(file);
  return 0;
}
