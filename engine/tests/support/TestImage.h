#pragma once

// An engine image for the length of a test: made zeroed by IPR_NewImage,
// deleted when the test ends.

#include <gtest/gtest.h>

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

}  // namespace zylar::testing
