#pragma once

// What the stacking tests share beside the document tests' fixture.

#include "../../../docview/tests/DocTestSupport.h"
#include "engine/FitsHeader.h"
#include "strings/StringTable.h"

namespace stacktest {

// The hidden working document of a run: colour planes of zeros with a fresh
// header, as the combine driver makes it.
inline CZylarDoc* Working(int w, int h) {
  ImageHandle image = nullptr;
  EXPECT_EQ(IPR_NewHandle(&image), IPR_OK);
  EXPECT_EQ(IPR_AllocColor(image, w, h), IPR_OK);
  CZylarDoc* doc = CreateDocumentFromImage(image, w, h, 1, "Align");
  IPR_InitHeader(w, h, 1, &IPR_FindImageSlot(image)->header);
  return doc;
}

}  // namespace stacktest
