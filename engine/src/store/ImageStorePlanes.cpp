// The plane allocator. Every image plane of the engine comes from here.
//
// Large planes are mapped directly, aligned to 2 MiB and offered to the kernel
// for transparent huge pages: a fresh 64 MiB plane then costs a few dozen page
// faults instead of sixteen thousand, and mapped pages are already zero, so a
// zeroed plane costs nothing until it is written. Small planes use malloc.

#include "engine/ImageStore.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Mapped planes and their mapped lengths. Planes are normally allocated on the
// user-interface thread, but processing code may free or allocate from its
// workers, so the registry is guarded.
struct MappedPlanes {
  std::mutex lock;
  std::unordered_map<void*, std::size_t> lengths;
};

MappedPlanes& Mapped() {
  static MappedPlanes planes;
  return planes;
}

void* MapAligned(std::size_t length) {
  // Map one huge page more than needed and trim to a 2 MiB boundary.
  if (length > std::numeric_limits<std::size_t>::max() - kHugePage) return nullptr;
  const std::size_t span = length + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::size_t head = aligned - start;
  const std::size_t tail = span - head - length;
  if (head != 0) munmap(raw, head);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* plane = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: without transparent huge pages the plane still works.
  madvise(plane, length, MADV_HUGEPAGE);
#endif
  return plane;
}

}  // namespace

float* IPR_AllocPlane(std::size_t count, bool zero) {
  if (count == 0 || count > std::numeric_limits<std::size_t>::max() / sizeof(float)) return nullptr;
  const std::size_t bytes = count * sizeof(float);
  if (bytes >= kHugePage) {
    const std::size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* plane = MapAligned(length);
    if (plane == nullptr) return nullptr;
    try {
      std::lock_guard<std::mutex> guard(Mapped().lock);
      Mapped().lengths.emplace(plane, length);
    } catch (...) {
      munmap(plane, length);
      return nullptr;
    }
    return static_cast<float*>(plane);  // mapped pages are zero
  }
  void* plane = zero ? std::calloc(count, sizeof(float)) : std::malloc(bytes);
  return static_cast<float*>(plane);
}

void IPR_FreePlane(float* plane) {
  if (plane == nullptr) return;
  std::size_t length = 0;
  {
    std::lock_guard<std::mutex> guard(Mapped().lock);
    auto it = Mapped().lengths.find(plane);
    if (it != Mapped().lengths.end()) {
      length = it->second;
      Mapped().lengths.erase(it);
    }
  }
  if (length != 0) {
    munmap(plane, length);
  } else {
    std::free(plane);
  }
}

bool IPR_PlaneCount(int width, int height, std::size_t* count) {
  if (width < 1 || height < 1) return false;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Three planes of this size must still be addressable in bytes.
  if (n > std::numeric_limits<std::size_t>::max() / (3 * sizeof(float))) return false;
  if (count != nullptr) *count = n;
  return true;
}
