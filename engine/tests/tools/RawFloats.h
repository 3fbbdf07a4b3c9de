#pragma once

// Raw float32 files of the peer tools: native-order samples one after
// another, nothing else (numpy's tofile / fromfile).

#include <cstddef>
#include <cstdio>
#include <vector>

namespace peer_tools {

// Reads exactly count samples; false when the file is missing or shorter.
inline bool ReadFloats(const char* path, std::size_t count, std::vector<float>* out) {
  out->resize(count);
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  const std::size_t got = std::fread(out->data(), sizeof(float), count, f);
  std::fclose(f);
  return got == count;
}

inline bool WriteFloats(const char* path, const float* data, std::size_t count) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, sizeof(float), count, f) == count;
  return std::fclose(f) == 0 && ok;
}

inline bool WriteFloats(const char* path, const std::vector<float>& data) {
  return WriteFloats(path, data.data(), data.size());
}

}  // namespace peer_tools
