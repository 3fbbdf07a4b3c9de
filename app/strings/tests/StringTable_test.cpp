/*
 * Checks the built table itself: no id repeated, at least one entry, and lookups of numbers it
 * holds and of one it lacks.
 */
#include "strings/StringTable.h"

#include <gtest/gtest.h>

namespace {

TEST(StringTable, EveryIdIsDefinedOnce) {
  EXPECT_EQ(zylar::strings::FirstDuplicateId(), 0);
  EXPECT_GT(zylar::strings::Count(), 0);
}

TEST(StringTable, LooksUpByNumberAndMissesCleanly) {
  EXPECT_EQ(zylar::strings::Text(28690), "Copy %d of ");
  EXPECT_TRUE(zylar::strings::Has(57348));
  EXPECT_FALSE(zylar::strings::Has(1));
  EXPECT_TRUE(zylar::strings::Text(1).empty());
}

}  // namespace
