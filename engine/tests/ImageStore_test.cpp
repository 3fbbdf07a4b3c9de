#include "engine/ImageStore.h"

#include <gtest/gtest.h>

TEST(ImageStore, NewImageHasDefaults) {
  IPR_Startup();
  const int size[2] = {4, 3};
  ImageHandle h = nullptr;
  ASSERT_EQ(IPR_NewImage(size, 0, &h), IPR_OK);
  ImageSlot* s = IPR_FindImageSlot(h);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 4);
  EXPECT_EQ(s->maxBinCount, 1);
  EXPECT_EQ(IPR_DeleteImage(&h), IPR_OK);
}
