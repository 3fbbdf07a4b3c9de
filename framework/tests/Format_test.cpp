/*
 * Pins the two text formatters and the string tables that feed them. FormatPrintf follows the C
 * conversions but knows the kind of each argument, so a mismatch is converted instead of misread.
 * FormatPositional fills numbered markers, which lets a text reorder its arguments. The table
 * cases check that a number is looked up within its own table.
 */
#include "framework/Format.h"
#include "framework/Strings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

namespace {

using zylar::fw::FormatPositional;
using zylar::fw::FormatPrintf;

TEST(FormatPrintf, TableStylesWriteAsTheCLibrary) {
  EXPECT_EQ(FormatPrintf("Copy %d of ", 3), "Copy 3 of ");
  EXPECT_EQ(FormatPrintf("%s_%04d.fit", "M42", 7), "M42_0007.fit");
  EXPECT_EQ(FormatPrintf("Contrast: %.3f", 1.23456), "Contrast: 1.235");
  EXPECT_EQ(FormatPrintf("i:%10.3f", 12.5), "i:    12.500");
  EXPECT_EQ(FormatPrintf("%1.2f", 0.125f), "0.12");  // round-half-even of the binary value
  EXPECT_EQ(FormatPrintf("%1.2g", 12345.0), "1.2e+04");
  EXPECT_EQ(FormatPrintf("%.5g", 0.000004), "4e-06");
  EXPECT_EQ(FormatPrintf("%dx%d", 640, 480), "640x480");
  EXPECT_EQ(FormatPrintf("%d%%", 100), "100%");
  EXPECT_EQ(FormatPrintf("%.*f", 2, 3.14159), "3.14");
  EXPECT_EQ(FormatPrintf("%i", INT_MIN), "-2147483648");
  // The negative int shows as its 32-bit pattern, not widened to 64 bits.
  EXPECT_EQ(FormatPrintf("%x", -1), "ffffffff");
  EXPECT_EQ(FormatPrintf("%08X", 0x7F7FFFFF), "7F7FFFFF");
  EXPECT_EQ(FormatPrintf("%-5d|", 42), "42   |");
  // The Microsoft prefix I64 is accepted beside the standard l.
  EXPECT_EQ(FormatPrintf("%ld %I64d", 5L, 6LL), "5 6");
}

// An argument of the wrong kind must never be read as another type.
TEST(FormatPrintf, MismatchedArgumentsAreConvertedNotMisread) {
  EXPECT_EQ(FormatPrintf("%f", 2), "2.000000");
  EXPECT_EQ(FormatPrintf("%d", "text"), "text");
  EXPECT_EQ(FormatPrintf("%s", 12), "12");
  // A missing argument becomes empty text, while a lone percent sign and an unknown conversion are
  // kept as written.
  EXPECT_EQ(FormatPrintf("%s and %s", "one"), "one and ");
  EXPECT_EQ(FormatPrintf("100%"), "100%");
  EXPECT_EQ(FormatPrintf("%q", 1), "%q");
}

TEST(FormatPrintf, NumbersIgnoreTheLocale) {
  EXPECT_EQ(FormatPrintf("%f", FLT_MAX), "340282346638528859811704183484516925440.000000");
  EXPECT_EQ(FormatPrintf("%g", 1.5), "1.5");
}

TEST(FormatPositional, ReplacesNumberedArguments) {
  EXPECT_EQ(FormatPositional("Please enter an integer between %1 and %2.", 0, 1023),
            "Please enter an integer between 0 and 1023.");
  EXPECT_EQ(FormatPositional("%2 before %1", "a", "b"), "b before a");
  // Unlike the printf form, a marker without an argument stays visible. A doubled percent sign
  // becomes one.
  EXPECT_EQ(FormatPositional("%1 of %3", "x"), "x of %3");
  EXPECT_EQ(FormatPositional("%1%%", 50), "50%");
  EXPECT_EQ(FormatPositional("Version %1", 2.5), "Version 2.5");
}

TEST(Strings, FrameworkTextsAreInTheMainTable) {
  using zylar::fw::LoadText;
  using zylar::fw::TextTable;
  EXPECT_EQ(LoadText(zylar::fw::text_id::kUntitled), "Untitled");
  // This text is written for the printf form, and the camera text below uses numbered markers, so
  // each needs its own formatter.
  EXPECT_EQ(LoadText(zylar::fw::text_id::kIntRangeWarning), "Please enter a value between %i and %i");
  EXPECT_EQ(LoadText(zylar::fw::text_id::kParseIntRange, TextTable::Camera),
            "Please enter an integer between %1 and %2.");
  EXPECT_EQ(LoadText(1, TextTable::Camera), "Camera Control");  // the tables overlap in their numbers
  EXPECT_TRUE(LoadText(2, TextTable::Camera).empty());
  EXPECT_FALSE(zylar::fw::HasText(1, TextTable::Main));
}

TEST(Strings, CameraTableHasEveryIdOnce) {
  EXPECT_GT(zylar::fw::CameraTextCount(), 0);
  // A result of 0 means that no id occurs twice.
  EXPECT_EQ(zylar::fw::CameraTextFirstDuplicate(), 0);
}

}  // namespace
