#pragma once

// An engine image for the length of a test: made zeroed by IPR_NewImage,
// deleted when the test ends.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/ImageStore.h"

namespace zylar::testing {

class TestImage {
 public:
  TestImage(int width, int height, int colour = 0) {
    const int size[2] = {width, height};
    EXPECT_EQ(IPR_NewImage(size, colour, &m_handle), IPR_OK);
  }
  ~TestImage() { IPR_DeleteImage(&m_handle); }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  ImageHandle handle() const { return m_handle; }
  ImageSlot* slot() const { return IPR_FindImageSlot(m_handle); }
  float* mono() const { return slot()->monoPlane; }
  // The mono pixel at column x, row y.
  float& at(int x, int y) const { return mono()[static_cast<std::size_t>(y) * slot()->width + x]; }

 private:
  ImageHandle m_handle = nullptr;
};

// Engine images made by a test from pixel functions, all deleted when the
// owner goes (a fixture member, or a fixture deriving from it).
class TestImages {
 public:
  TestImages() = default;
  ~TestImages() { DeleteAll(); }
  TestImages(const TestImages&) = delete;
  TestImages& operator=(const TestImages&) = delete;

  // A mono image whose pixel (x, y) is f(x, y).
  ImageHandle Mono(int w, int h, const std::function<float(int, int)>& f) {
    ImageHandle img = Make(w, h, 0);
    if (ImageSlot* s = IPR_FindImageSlot(img)) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s->monoPlane[static_cast<std::size_t>(y) * w + x] = f(x, y);
    }
    return img;
  }

  // A colour image with red f, green f + 1, blue f + 2.
  ImageHandle Colour(int w, int h, const std::function<float(int, int)>& f) {
    ImageHandle img = Make(w, h, 1);
    if (ImageSlot* s = IPR_FindImageSlot(img)) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * w + x;
          s->redPlane[i] = f(x, y);
          s->greenPlane[i] = f(x, y) + 1.0f;
          s->bluePlane[i] = f(x, y) + 2.0f;
        }
      }
    }
    return img;
  }

  // Takes over an image made elsewhere, to be deleted with the others.
  void Adopt(ImageHandle img) { m_images.push_back(img); }

  void DeleteAll() {
    for (ImageHandle& h : m_images)
      if (h != nullptr) IPR_DeleteImage(&h);
    m_images.clear();
  }

 private:
  ImageHandle Make(int w, int h, int colour) {
    const int size[2] = {w, h};
    ImageHandle img = nullptr;
    EXPECT_EQ(IPR_NewImage(size, colour, &img), IPR_OK);
    m_images.push_back(img);
    return img;
  }

  std::vector<ImageHandle> m_images;
};

}  // namespace zylar::testing
