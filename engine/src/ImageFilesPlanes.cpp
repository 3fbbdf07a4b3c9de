/*
 * Gives image planes owned by an OwnedPlanes object to code that fills them, through an allocation
 * callback, and later exposes the same memory as a read-only view.
 */
#include <new>

#include "engine/ImageFiles.h"

namespace zylar::files {

PlaneAllocator OwnedPlanes::Allocator() {
  // The callback captures this, so the object must outlive it and stay in place.
  return [this](int w, int h, bool c, PlaneSet& out) {
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    try {
      // Emptying all three first makes an unused plane come out as null.
      for (int i = 0; i < 3; ++i) data[i].clear();
      for (int i = 0; i < (c ? 3 : 1); ++i) data[i].assign(n, 0.0f);
    } catch (const std::bad_alloc&) {
      for (int i = 0; i < 3; ++i) data[i] = {};
      return status::kMemory;
    }
    width = w;
    height = h;
    colour = c;
    out.width = w;
    out.height = h;
    out.colour = c;
    for (int i = 0; i < 3; ++i) out.planes[i] = data[i].empty() ? nullptr : data[i].data();
    return status::kOk;
  };
}

PlaneView OwnedPlanes::View() const {
  PlaneView v;
  v.width = width;
  v.height = height;
  v.colour = colour;
  for (int i = 0; i < 3; ++i) v.planes[i] = data[i].empty() ? nullptr : data[i].data();
  return v;
}

}  // namespace zylar::files
