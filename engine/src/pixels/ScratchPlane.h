#pragma once

#include <cstddef>

#include "engine/ImageStore.h"

namespace zylar::engine::detail {

// A work buffer of count floats from the plane allocator (large ones on huge
// pages, so a fresh 64 MiB buffer costs a few page faults instead of 16384).
// Content undefined unless zero is asked for. Check ok() before use.
class ScratchPlane {
 public:
  explicit ScratchPlane(std::size_t count, bool zero = false) : m_data(IPR_AllocPlane(count, zero)) {}
  ~ScratchPlane() { IPR_FreePlane(m_data); }
  ScratchPlane(const ScratchPlane&) = delete;
  ScratchPlane& operator=(const ScratchPlane&) = delete;

  bool ok() const { return m_data != nullptr; }
  float* get() const { return m_data; }
  void reset() {
    IPR_FreePlane(m_data);
    m_data = nullptr;
  }

 private:
  float* m_data;
};

}  // namespace zylar::engine::detail
