// The result name built from the names of the sources.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "combine/CombineNames.h"

namespace {

struct Case {
  std::vector<std::string> names;
  std::string suffix;
  bool force;
  std::string expected;
};

TEST(CombineNames, BuildsTheCommonPartOrTheFirstStemWithItsSuffix) {
  const Case cases[] = {
      {{"M42_001.fit", "M42_002.fit", "M42_013.fit"}, "Combined", false, "M42_0XX"},
      {{"M42_001.fit", "M42_002.fit", "M42_013.fit"}, "Combined", true, "M42_0XX-Combined"},
      {{"img_001.fit", "img_002.fit"}, "Combined", false, "img_00X"},
      {{"moon.fit", "sun.fit"}, "Combined", false, "moon-Combined"},
      {{"stack-Combined.fit", "moon.fit"}, "Combined", false, "stack-Combined"},
      // Case does not part the names; the first name's spelling is kept.
      {{"Jupiter_1.fit", "JUPITER_2.FIT"}, "Combined", false, "Jupiter_X"},
      // The first digit differing leaves no common part.
      {{"1a.fit", "2a.fit"}, "Combined", false, "1a-Combined"},
      // A name that ends in a mark gets the suffix without a hyphen.
      {{"x_.fit", "y_.fit"}, "Combined", false, "x_Combined"},
      // A leading dot is no extension.
      {{".hidden", "other"}, "Combined", false, ".hidden-Combined"},
      // A shorter later name cuts the common part to its length.
      {{"M42_0012.fit", "M42_00.fit"}, "Combined", false, "M42_00"},
      // One name alone: its stem.
      {{"single.fit"}, "Combined", false, "single"},
  };
  for (const Case& c : cases) {
    CUtilCombineNames builder;
    for (const std::string& n : c.names) builder.AddName(n);
    EXPECT_EQ(builder.BuildName(c.suffix, c.force), c.expected) << c.names.front() << " .. " << c.names.back();
  }
}

TEST(CombineNames, MarksDigitsAndTheirDifferences) {
  CUtilCombineNames builder;
  builder.AddName("M42_001.fit");
  EXPECT_EQ(builder.CommonLength, 7);
  EXPECT_EQ(builder.DigitMarks, (std::vector<std::uint8_t>{0, 1, 1, 0, 1, 1, 1}));
  builder.AddName("m42_013.fit");
  EXPECT_EQ(builder.DigitMarks, (std::vector<std::uint8_t>{0, 1, 1, 0, 1, 'X', 'X'}));
  EXPECT_EQ(builder.BuildNameId(62267, true), "M42_0XX-Combined");
}

}  // namespace
