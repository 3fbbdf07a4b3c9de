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

namespace {

// A table built from unsorted sources finds every id, ignores id 0 and names
// the first id given twice.
TEST(TextTable, SortsFindsAndReportsDuplicates) {
  const zylar::strings::TextEntry entries[] = {
      {30, "thirty"}, {0, "ignored"}, {10, "ten"}, {20, "twenty"}, {10, "again"}};
  const zylar::strings::TextTable table(entries, 5);
  EXPECT_EQ(table.Count(), 4);
  EXPECT_EQ(table.Text(20), "twenty");
  EXPECT_EQ(table.Text(10), "ten");  // the first of two keeps its place
  EXPECT_FALSE(table.Has(0));
  EXPECT_TRUE(table.Text(25).empty());
  EXPECT_EQ(table.FirstDuplicateId(), 10);
}

}  // namespace
