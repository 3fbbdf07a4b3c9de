// The keyword store: name rules, typed cells, text lines, the mirror in the
// FITS library's header, copies, defaults and TIFF names.

#include "engine/FitsHeader.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fits/Fits.h"

namespace {

// Reads the cards from the library's header and not from the typed cells, so a check on them shows
// what would reach the file. The tests call it on headers that have a mirror; one made without a
// size has none until EnsureMirror.
std::vector<std::string> MirrorCards(const CFitsHeader& h) { return fits_header_cards(h.GetFitsHeader()); }

// Compares only the start of a card, so a bare name such as "OBJECT" would also match a longer
// name. A start that contains the padded name, the equals sign and the value pins down the whole
// keyword.
bool HasCard(const CFitsHeader& h, const std::string& start) {
  for (const auto& c : MirrorCards(h))
    if (c.compare(0, start.size(), start) == 0) return true;
  return false;
}

// Tells how many lines a text keyword occupies in the mirror, since each line has its own card.
// The blank after "HISTORY" in the callers completes the eight-column name.
int CountCards(const CFitsHeader& h, const std::string& start) {
  int n = 0;
  for (const auto& c : MirrorCards(h))
    if (c.compare(0, start.size(), start) == 0) ++n;
  return n;
}

// Ties two tables together index by index: the engine's names and the library's must agree,
// because the same number is used to address a keyword in both.
TEST(KeywordStore, StandardTableMatchesTheLibrary) {
  for (int k = 0; k < kStandardKeywordCount; ++k) {
    EXPECT_STREQ(StandardKeywords[k].name, fits_standard_name(k)) << k;
    EXPECT_STREQ(CFitsHeader::GetStandardName(k), StandardKeywords[k].name);
  }
  // Index 72 is the last standard keyword. Index 73 gives type 0 and a null name here, and it is
  // also where a header's extra keywords begin.
  EXPECT_STREQ(StandardKeywords[72].name, "MIDPOINT");
  EXPECT_EQ(CFitsHeader::GetStandardType(15), kKeywordText);
  EXPECT_EQ(CFitsHeader::GetStandardType(73), 0);
  EXPECT_EQ(CFitsHeader::GetStandardName(73), nullptr);
}

// Lookup results of the name rules, each on a header that already holds
// OBJECT (standard), FILTER2 made as "Filter2", LONGNAME made as
// "LONGNAME01" and a plain extra FOCUS.
TEST(KeywordStore, NameRules) {
  CFitsHeader h(4, 4, false);
  // The order of these three calls fixes the positions checked below: FILTER2 gets 73, LONGNAME 74
  // and FOCUS 75, so 76 has no name.
  ASSERT_TRUE(h.SetString("Filter2", "R"));
  ASSERT_TRUE(h.SetString("LONGNAME01", "x"));
  ASSERT_TRUE(h.SetInt("FOCUS", 1200));
  struct Row {
    const char* name;
    int result;
  };
  // A key is upper case and at most eight characters; a spelling that differs from it is kept
  // beside it. "filter2" meets FILTER2 with the kept spelling "Filter2" and is invalid, and
  // "LONGNAME02" cuts to the key that "LONGNAME01" holds. FOCUS has no kept spelling, so "focus"
  // simply finds it. A free name gives kLookupNew if it equals its key and kLookupNewSpelling if
  // it had to be changed, as with nine characters.
  const Row rows[] = {
      {"OBJECT", kKeywordString},   {"object", kLookupNewSpelling}, {"FILTER2", kKeywordString},
      {"filter2", kLookupInvalid},  {"Filter2", kKeywordString},    {"EXPOSURETIME", kLookupInvalid},
      {"LONGNAME02", kLookupInvalid}, {"LONGNAME", kKeywordString}, {"LONGNAME01", kKeywordString},
      {"NEWKEY", kLookupNew},       {"NewKey", kLookupNewSpelling}, {"A_B-9", kLookupNew},
      {"ABCDEFGHI", kLookupNewSpelling}, {"F.STOP", kLookupInvalid}, {"", kLookupInvalid},
      {"WITH SPACE", kLookupInvalid}, {"focus", kKeywordInteger},   {"HISTORY", kKeywordText},
      {"BLCOMM", kKeywordBlank},
  };
  for (const Row& r : rows) EXPECT_EQ(h.FindKeyword(r.name), r.result) << r.name;
  EXPECT_EQ(h.FindKeyword(nullptr), kLookupInvalid);
  int index = 0;
  EXPECT_EQ(h.FindKeyword(39, &index), kKeywordReal);
  EXPECT_EQ(index, 39);
  EXPECT_EQ(h.FindKeyword(73), kLookupInvalid);
  // The lookup codes for free names do not leak out as types: a keyword that does not exist has
  // type 0.
  EXPECT_EQ(h.GetType("NewKey"), 0);
  EXPECT_STREQ(h.GetOriginalName("FILTER2"), "Filter2");
  EXPECT_EQ(h.GetOriginalName("FOCUS"), nullptr);
  EXPECT_STREQ(h.GetKeywordName(73), "FILTER2");
  EXPECT_STREQ(h.GetKeywordName(74), "LONGNAME");
  EXPECT_EQ(h.GetKeywordName(76), nullptr);
  // Extra keywords reach the file under their key.
  EXPECT_TRUE(HasCard(h, "FILTER2 = 'R'"));
  EXPECT_TRUE(HasCard(h, "LONGNAME= 'x'"));
}

TEST(KeywordStore, TypesAreKeptAndBlankCommentIsFixed) {
  CFitsHeader h;
  EXPECT_TRUE(h.SetInt("BITPIX", 16));
  // The type of a keyword is fixed, and a setter of another type is refused instead of converting,
  // even where 16.0 would convert without loss.
  EXPECT_FALSE(h.SetString("BITPIX", "16"));
  EXPECT_FALSE(h.SetReal("BITPIX", 16.0));
  EXPECT_FALSE(h.SetString("BLCOMM", "x"));
  EXPECT_FALSE(h.Remove("BLCOMM"));
  EXPECT_TRUE(h.ExistsAt(19));
  EXPECT_TRUE(h.SetReal("EXPTIME", 30.0));
  EXPECT_DOUBLE_EQ(h.GetReal("EXPTIME"), 30.0);
  // A getter of the wrong type gives 0 and no error, so a caller that must tell this from a stored
  // zero needs GetType or GetValue.
  EXPECT_EQ(h.GetInt("EXPTIME"), 0);
  EXPECT_TRUE(h.SetLogical("MYFLAG", true));
  // The first write gave the new keyword its type. From then on an extra keyword is as strict as a
  // standard one.
  EXPECT_FALSE(h.SetInt("MYFLAG", 1));
  int type = 0;
  KeywordValue v;
  ASSERT_TRUE(h.GetValue("MYFLAG", &type, &v));
  EXPECT_EQ(type, kKeywordLogical);
  EXPECT_EQ(v.logical, 1);
  // OBJECT is a known name but has no value yet, which counts as a failed read.
  EXPECT_FALSE(h.GetValue("OBJECT", &type, &v));
  EXPECT_FALSE(h.SetIntAt(73, 1));
  EXPECT_FALSE(h.SetIntAt(-1, 1));
  EXPECT_EQ(h.GetFitsHeader(), nullptr);  // no size, no mirror
  // A standard name in other letter case reaches the standard keyword.
  EXPECT_TRUE(h.SetString("object", "M51"));
  EXPECT_STREQ(h.GetString(13), "M51");
  EXPECT_STREQ(h.GetString("Object"), "M51");
  EXPECT_EQ(h.KeywordCount(), 74);  // only MYFLAG became an extra keyword
}

TEST(KeywordStore, ConstructionMakesSizeKeywordsAndMirror) {
  CFitsHeader mono(640, 480, false);
  // In FITS, -32 stands for 32-bit floating point samples. The first axis is the width and the
  // second the height.
  EXPECT_EQ(mono.GetInt(kKwBitpix), -32);
  EXPECT_EQ(mono.GetInt(kKwNaxis), 2);
  EXPECT_EQ(mono.GetInt(kKwNaxis1), 640);
  EXPECT_EQ(mono.GetInt(kKwNaxis2), 480);
  EXPECT_FALSE(mono.ExistsAt(kKwNaxis3));
  ASSERT_NE(mono.GetFitsHeader(), nullptr);
  // The number is right-aligned to end in column 30 of the card, so the count of blanks in the
  // expected text matters.
  EXPECT_TRUE(HasCard(mono, "NAXIS2  =                  480"));
  CFitsHeader colour(10, 20, true);
  // A colour image is written as a cube: the third axis has length 3, one layer for each colour
  // plane.
  EXPECT_EQ(colour.GetInt(kKwNaxis), 3);
  EXPECT_EQ(colour.GetInt(kKwNaxis3), 3);
  EXPECT_TRUE(HasCard(colour, "NAXIS3  =                    3"));
}

TEST(KeywordStore, TextLinesAndTheirCards) {
  CFitsHeader h(2, 2, false);
  ASSERT_TRUE(h.SetString("HISTORY", "first step\nsecond step"));
  EXPECT_STREQ(h.GetString("HISTORY"), "first step\nsecond step");
  EXPECT_EQ(CountCards(h, "HISTORY "), 2);
  // Setting a text keyword appends to it, unlike the other types, where a new value replaces the
  // old one. Two lines and one more give three cards.
  ASSERT_TRUE(h.SetStringAt(kKwHistory, "third"));
  EXPECT_STREQ(h.GetString(kKwHistory), "first step\nsecond step\nthird");
  EXPECT_EQ(CountCards(h, "HISTORY "), 3);

  // 70 characters of COMMENT: a line of 67 and a line of 3.
  const std::string seventy(70, 'c');
  ASSERT_TRUE(h.SetString("COMMENT", seventy.c_str()));
  EXPECT_EQ(std::string(h.GetString("COMMENT")), std::string(67, 'c') + "\nccc");
  EXPECT_EQ(CountCards(h, "COMMENT "), 2);

  // A string keyword takes each line in turn: the last remains.
  ASSERT_TRUE(h.SetString("OBJECT", "M31\nAndromeda  "));
  // The two blanks at the end of the line are dropped as well.
  EXPECT_STREQ(h.GetString("OBJECT"), "Andromeda");
  EXPECT_EQ(CountCards(h, "OBJECT  = 'Andromeda'"), 1);

  // An empty text changes nothing and succeeds; a new name then exists.
  ASSERT_TRUE(h.SetString("EMPTYKEY", ""));
  EXPECT_TRUE(h.Exists("EMPTYKEY"));
  EXPECT_FALSE(HasCard(h, "EMPTYKEY"));
  EXPECT_TRUE(h.SetString("NOTES", ""));
  // With an empty text a standard keyword stays absent, whereas a new extra name does get its
  // cell, though without a card.
  EXPECT_FALSE(h.ExistsAt(kKwNotes));
}

// The apostrophe cut never gives a card value longer than 68 characters,
// and the characters it cuts off start the next line instead of vanishing.
TEST(KeywordStore, ApostrophesNeverOverflowACard) {
  struct Row {
    std::string text;
    std::vector<size_t> lineLengths;
  };
  // An apostrophe is doubled in a card and so weighs 2 against the limit of 68. Of 67 apostrophes,
  // 34 weigh 68 and fill the first line, which leaves 33. 66 letters and an apostrophe weigh 68
  // and fit; with 67 letters the sum is 69, so the apostrophe moves to a line of its own.
  // "O'Brien's" weighs 11.
  const std::vector<Row> rows = {
      {std::string(67, '\''), {34, 33}},
      {std::string(66, 'a') + "'", {67}},
      {std::string(67, 'a') + "'", {67, 1}},
      {"O'Brien's", {9}},
  };
  for (const Row& r : rows) {
    // Each row needs a fresh header, because text keywords append and the lines of earlier rows
    // would be counted too.
    CFitsHeader h(1, 1, false);
    ASSERT_TRUE(h.SetString("SWMODIFY", r.text.c_str()));
    std::string all = h.GetString("SWMODIFY");
    std::vector<size_t> lengths;
    size_t start = 0;
    // Measures the pieces between line feeds. The last piece has no line feed after it and runs to
    // the end of the text, so a text of one line also gives one length.
    for (;;) {
      size_t lf = all.find('\n', start);
      lengths.push_back((lf == std::string::npos ? all.size() : lf) - start);
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
    std::string joined;
    for (char c : all)
      if (c != '\n') joined += c;
    // None of the input texts contains a line feed, so joining the lines must give back exactly
    // what was set.
    EXPECT_EQ(joined, r.text);
    int cards = 0;
    for (const auto& c : MirrorCards(h)) {
      if (c.compare(0, 8, "SWMODIFY") != 0) continue;
      ++cards;  // the library refuses a value that would not fit its card
    }
    // Lines and cards are counted apart: a line kept in the typed cell whose card was refused
    // would show up as a difference here.
    EXPECT_EQ(static_cast<size_t>(cards), lengths.size()) << r.text;
    EXPECT_EQ(lengths, r.lineLengths) << r.text;
  }
  // 66 plain characters and an apostrophe weigh 68: one line.
  CFitsHeader h(1, 1, false);
  ASSERT_TRUE(h.SetString("NOTES", (std::string(66, 'a') + "'").c_str()));
  EXPECT_EQ(std::string(h.GetString("NOTES")), std::string(66, 'a') + "'");
  // The card ends in three apostrophes: the doubled one of the text and the closing quote.
  EXPECT_TRUE(HasCard(h, "NOTES   = '" + std::string(66, 'a') + "'''"));
}

TEST(KeywordStore, RemovingAndReusingExtraCells) {
  CFitsHeader h(2, 2, false);
  EXPECT_FALSE(h.Remove("OBJECT"));  // absent standard keyword
  EXPECT_FALSE(h.Remove("NOSUCH"));
  ASSERT_TRUE(h.SetString("OBJECT", "M42"));
  ASSERT_TRUE(h.Remove("OBJECT"));
  EXPECT_FALSE(h.ExistsAt(kKwObject));
  EXPECT_FALSE(HasCard(h, "OBJECT"));

  ASSERT_TRUE(h.SetString("FIRST", "1"));
  ASSERT_TRUE(h.SetString("Second", "2"));
  int index = -5;
  ASSERT_TRUE(h.Exists("FIRST", &index));
  EXPECT_EQ(index, 73);
  ASSERT_TRUE(h.Remove("FIRST"));
  EXPECT_FALSE(h.Exists("FIRST", &index));
  // A valid name that is not found sets the index to -1, while an invalid name does not touch it,
  // as the end of this test shows. The index therefore means something only after a valid name.
  EXPECT_EQ(index, -1);
  // Removal leaves a hole with an empty name, so the keywords behind it keep their positions.
  EXPECT_STREQ(h.GetKeywordName(73), "");
  EXPECT_FALSE(HasCard(h, "FIRST"));
  ASSERT_TRUE(h.SetInt("THIRD", 3));
  ASSERT_TRUE(h.Exists("THIRD", &index));
  EXPECT_EQ(index, 73);  // the removed position is taken again
  // 73 standard keywords plus THIRD and SECOND; filling the hole did not lengthen the list.
  EXPECT_EQ(h.KeywordCount(), 75);
  // A keyword with a kept spelling is removed from the file under its key.
  ASSERT_TRUE(HasCard(h, "SECOND  = '2'"));
  ASSERT_TRUE(h.Remove("Second"));
  EXPECT_FALSE(HasCard(h, "SECOND"));
  ASSERT_TRUE(h.SetString("LongName01", "v"));
  ASSERT_TRUE(h.Remove("LongName01"));
  EXPECT_FALSE(HasCard(h, "LONGNAME"));
  index = 99;
  EXPECT_FALSE(h.Exists("F.STOP", &index));
  EXPECT_EQ(index, 99);  // left alone for an invalid name
}

TEST(KeywordStore, ExtraArrayGrowth) {
  CFitsHeader h;
  EXPECT_EQ(h.ExtraCapacity(), 0);
  struct Step {
    int keywords;
    int capacity;
  };
  // The first extra keyword makes room for 8. A full array doubles up to 128 and after that grows
  // by 64: the 129th keyword gives 192, the 193rd 256 and the 257th 320.
  const Step steps[] = {{1, 8}, {8, 8}, {9, 16}, {32, 32}, {33, 64}, {64, 64}, {65, 128},
                        {128, 128}, {129, 192}, {193, 256}, {257, 320}};
  int made = 0;
  for (const Step& s : steps) {
    // The counter runs on across the steps, so each one adds just the keywords that are still
    // lacking.
    while (made < s.keywords) {
      ASSERT_TRUE(h.SetInt(("K" + std::to_string(made)).c_str(), made));
      ++made;
    }
    EXPECT_EQ(h.ExtraCapacity(), s.capacity) << s.keywords;
  }
  CFitsHeader copy(h);
  // A copy does not follow the growth steps: it gets room for the keywords in use and ten more,
  // here 257 + 10 = 267.
  EXPECT_EQ(copy.ExtraCapacity(), made + 10);
}

TEST(KeywordStore, CopyKeepsOrderAndIsIndependent) {
  CFitsHeader h(8, 8, true);
  ASSERT_TRUE(h.SetString("ZETA", "z"));
  ASSERT_TRUE(h.SetString("ALPHA", "a"));
  ASSERT_TRUE(h.SetString("Mid", "m"));
  ASSERT_TRUE(h.Remove("ZETA"));
  ASSERT_TRUE(h.SetString("HISTORY", "one\ntwo"));
  CFitsHeader c(h);
  // The copy closes the hole left by ZETA, so ALPHA moves from 74 to 73. The order survives a copy
  // but the positions need not, so an index must not be carried over from the source.
  EXPECT_STREQ(c.GetKeywordName(73), "ALPHA");
  EXPECT_STREQ(c.GetKeywordName(74), "MID");
  EXPECT_STREQ(c.GetOriginalName("Mid"), "Mid");
  EXPECT_EQ(c.KeywordCount(), 75);
  EXPECT_STREQ(c.GetString("HISTORY"), "one\ntwo");
  ASSERT_NE(c.GetFitsHeader(), nullptr);
  EXPECT_NE(c.GetFitsHeader(), h.GetFitsHeader());
  // A change in the source must reach neither the copy's typed cells nor its mirror, so both are
  // checked.
  ASSERT_TRUE(h.SetString("ALPHA", "changed"));
  EXPECT_STREQ(c.GetString("ALPHA"), "a");
  EXPECT_TRUE(HasCard(c, "ALPHA   = 'a'"));
  EXPECT_EQ(CountCards(c, "HISTORY "), 2);
}

TEST(KeywordStore, InitCopyAndDeleteEntryPoints) {
  CFitsHeader* h = nullptr;
  ASSERT_EQ(IPR_InitHeader(100, 50, 0, &h), IPR_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_DOUBLE_EQ(h->GetReal(kKwBscale), 1.0);
  EXPECT_TRUE(h->ExistsAt(kKwBzero));
  ASSERT_TRUE(h->SetIntAt(kKwBitpix, 16));
  // The pointer is input as well as output: null makes a header, while an existing one is set up
  // again for the new size. BITPIX returns to -32, but NAXIS3 is not cleared by a later mono call.
  ASSERT_EQ(IPR_InitHeader(30, 40, 1, &h), IPR_OK);
  EXPECT_EQ(h->GetInt(kKwBitpix), -32);
  EXPECT_EQ(h->GetInt(kKwNaxis), 3);
  EXPECT_EQ(h->GetInt(kKwNaxis1), 30);
  EXPECT_EQ(h->GetInt(kKwNaxis3), 3);
  EXPECT_TRUE(HasCard(*h, "NAXIS1  =                   30"));
  ASSERT_EQ(IPR_InitHeader(30, 40, 0, &h), IPR_OK);
  EXPECT_EQ(h->GetInt(kKwNaxis3), 3);  // an earlier colour state stays

  ASSERT_TRUE(h->SetString("HISTORY", "made"));
  CFitsHeader* copy = nullptr;
  // The last argument of 1 leaves HISTORY out of the copy, in the typed view and in the cards; the
  // source keeps it.
  ASSERT_EQ(IPR_CopyHeader(h, &copy, 1), IPR_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->ExistsAt(kKwHistory));
  EXPECT_EQ(CountCards(*copy, "HISTORY"), 0);
  EXPECT_TRUE(h->ExistsAt(kKwHistory));
  ASSERT_EQ(IPR_CopyHeader(nullptr, &copy, 0), IPR_OK);
  EXPECT_EQ(copy, nullptr);

  // The keyword functions give 1 for success and 0 for failure, not a status such as IPR_OK. A
  // null header, an absent keyword and a wrong type each give 0.
  EXPECT_EQ(IPR_SetKeywordString(nullptr, "OBJECT", "x"), 0);
  EXPECT_EQ(IPR_SetKeywordString(h, "OBJECT", "M1"), 1);
  const char* text = nullptr;
  EXPECT_EQ(IPR_GetKeywordString(h, "OBJECT", &text), 1);
  EXPECT_STREQ(text, "M1");
  EXPECT_EQ(IPR_GetKeywordString(h, "NOTES", &text), 0);
  EXPECT_EQ(IPR_SetKeywordInt(h, "XBINNING", 2), 1);
  int value = 0;
  EXPECT_EQ(IPR_GetKeywordInt(h, "XBINNING", &value), 1);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(IPR_GetKeywordInt(h, "OBJECT", &value), 0);
  EXPECT_EQ(IPR_RemoveKeyword(h, "OBJECT"), 1);
  EXPECT_EQ(IPR_RemoveKeyword(h, "OBJECT"), 0);
  IPR_DeleteHeader(h);
  IPR_DeleteHeader(nullptr);
}

TEST(KeywordStore, DefaultKeywords) {
  auto* list = new DefaultKeyword[5];
  // An index of 0 or more selects a standard keyword, and -1 means that the name decides. Strings
  // are passed in valueText, numbers and logicals in value.
  list[0].index = kKwObserver;
  list[0].type = kKeywordString;
  list[0].valueText = "A. Observer";
  list[1].index = -1;
  list[1].name = "SITE";
  list[1].type = kKeywordString;
  list[1].valueText = "Backyard";
  list[2].index = -1;
  list[2].name = "GUIDED";
  list[2].type = kKeywordLogical;
  list[2].value.logical = 1;
  list[3].index = kKwTimeObs;
  list[3].type = kKeywordString;
  list[3].valueText = "12:00:00";
  list[4].index = 50;  // EGAIN
  list[4].type = kKeywordReal;
  list[4].value.real = 1.25;
  // The 5 is the length of the list; the 1 after it is what IPR_DefaultInstrumeFlag gives back.
  EXPECT_EQ(IPR_SetDefaultKeywords(list, 5, 1, 0), 1);
  EXPECT_TRUE(IPR_DefaultKeywordsHaveTimeObs());
  EXPECT_EQ(IPR_DefaultInstrumeFlag(), 1);
  CFitsHeader h(4, 4, false);
  EXPECT_EQ(h.ApplyDefaultKeywords(), 1);
  EXPECT_STREQ(h.GetString(kKwObserver), "A. Observer");
  EXPECT_STREQ(h.GetString("SITE"), "Backyard");
  EXPECT_EQ(h.GetType("GUIDED"), kKeywordInteger);  // a logical default is written as integer
  EXPECT_EQ(h.GetInt("GUIDED"), 1);
  // The TIME-OBS entry only raises the flag asked for above. Applying the defaults does not write
  // it to the header.
  EXPECT_FALSE(h.ExistsAt(kKwTimeObs));
  EXPECT_DOUBLE_EQ(h.GetReal(50), 1.25);
  IPR_FreeKeywordTables();
  EXPECT_FALSE(IPR_DefaultKeywordsHaveTimeObs());
  // The name table fills again after shut-down.
  EXPECT_STREQ(CFitsHeader::GetStandardName(9), "DATE-OBS");
  EXPECT_EQ(h.FindKeyword("OBJECT"), kKeywordString);
}

TEST(KeywordStore, TiffNames) {
  CFitsHeader h;
  ASSERT_TRUE(h.SetString("Filter2", "R"));
  struct Row {
    const char* in;
    bool towardsAlias;
    bool ok;
    const char* out;
  };
  // With towardsAlias, a FITS key becomes its TIFF name: an alias such as DateTime, the kept
  // spelling such as Filter2, or the key itself. The way back ignores letter case for aliases and
  // passes other valid names through. Some keywords, such as XPIXSZ and BITPIX, are refused in the
  // direction shown.
  const Row rows[] = {
      {"XPIXSZ", true, false, ""},        {"DATE-OBS", true, true, "DateTime"},
      {"TELESCOP", true, true, "TELESCOP"}, {"FILTER2", true, true, "Filter2"},
      {"NEWONE", true, true, "NEWONE"},   {"F.STOP", true, false, ""},
      {"datetime", false, true, "DATE-OBS"}, {"DATETIME", false, true, "DATE-OBS"},
      {"Exposure", false, true, "EXPTIME"}, {"ExposureAlt", false, true, "EXPOSURE"},
      {"BITPIX", false, false, ""},       {"TELESCOP", false, true, "TELESCOP"},
      {"SomeName", false, true, "SomeName"}, {"bad name", false, false, ""},
  };
  for (const Row& r : rows) {
    std::string name = r.in;
    EXPECT_EQ(h.TranslateName(name, r.towardsAlias), r.ok) << r.in;
    // The name is changed in place, and its content is checked only after success.
    if (r.ok) {
      EXPECT_EQ(name, r.out) << r.in;
    }
  }
}

// A value a card cannot hold leaves the file instead of an older value
// being saved in its place.
TEST(KeywordStore, RefusedValuesDoNotLeaveStaleCards) {
  CFitsHeader h(2, 2, false);
  ASSERT_TRUE(h.SetReal("DATAMAX", 100.0));
  ASSERT_TRUE(HasCard(h, "DATAMAX =                100.0"));
  // A FITS card has no form for infinity. The typed cell takes the value and the setter succeeds,
  // but the card for 100.0 must go.
  ASSERT_TRUE(h.SetReal("DATAMAX", std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(HasCard(h, "DATAMAX"));
  EXPECT_TRUE(h.ExistsAt(34));  // the typed view keeps it
  ASSERT_TRUE(h.SetString("OBSERVER", "Smith"));
  // The umlaut is two UTF-8 bytes outside the ASCII range that FITS cards allow, so the card of
  // "Smith" goes; the next plain value brings a card back.
  ASSERT_TRUE(h.SetString("OBSERVER", "M\xc3\xbcller"));
  EXPECT_FALSE(HasCard(h, "OBSERVER"));
  ASSERT_TRUE(h.SetString("OBSERVER", "Mueller"));
  EXPECT_TRUE(HasCard(h, "OBSERVER= 'Mueller'"));
}

// Guards against a load keeping keywords of the store's earlier header
// (BSCALE and BZERO of a default header) in the typed view while the new
// mirror holds none of them.
TEST(KeywordStore, LoadTakesTheLibraryHeadersKeywordsOnly) {
  CFitsHeader h(4, 4, false);
  ASSERT_TRUE(h.SetRealAt(kKwBscale, 1.0));
  ASSERT_TRUE(h.SetRealAt(kKwBzero, 0.0));
  ASSERT_TRUE(h.SetString("OBSERVER", "Before"));
  ASSERT_TRUE(h.SetInt("OLDKEY", 1));
  FITSHEADER* file = p_fits_newopen(200, 16, 2, 4, 4, 0, 0);
  ASSERT_NE(file, nullptr);
  VAL v{};
  ASSERT_EQ(fits_modify(file, kKwObject, &v), 1);  // an empty string
  // The position returned for the new extra keyword is what fits_modify needs to fill it.
  const int gain = fits_keyinsert(file, "GAIN", FITS_TYPE_REAL);
  v.d = 1.5;
  ASSERT_EQ(fits_modify(file, gain, &v), 1);
  // The header takes this very object as its mirror and makes no copy, as the pointer comparison
  // below shows.
  h.LoadFitsHeader(file);
  EXPECT_EQ(h.GetFitsHeader(), file);
  for (int k = 0; k < kStandardKeywordCount; ++k) {
    // The blank comment can be neither set nor removed through the store, so its presence is not
    // compared with the file's entry.
    if (k == kKwBlComm) continue;
    EXPECT_EQ(h.ExistsAt(k), file->entries[static_cast<size_t>(k)].present != 0) << StandardKeywords[k].name;
  }
  EXPECT_EQ(h.GetInt(kKwBitpix), 16);
  EXPECT_STREQ(h.GetString(kKwObject), "");
  EXPECT_FALSE(h.Exists("OLDKEY"));
  EXPECT_DOUBLE_EQ(h.GetReal("GAIN"), 1.5);
  EXPECT_STREQ(h.GetKeywordName(73), "GAIN");
  // 73 standard keywords and GAIN: the old extra keyword has gone and its position is used again.
  EXPECT_EQ(h.KeywordCount(), 74);
}

TEST(KeywordStore, HeaderWithoutMirrorCanMakeOne) {
  CFitsHeader h;
  // The axes come first because a mirror needs a size. The keywords set before it exists must be
  // carried over when it is made, with one card for each HISTORY line.
  ASSERT_TRUE(h.SetIntAt(kKwNaxis, 2));
  ASSERT_TRUE(h.SetIntAt(kKwNaxis1, 3));
  ASSERT_TRUE(h.SetIntAt(kKwNaxis2, 4));
  ASSERT_TRUE(h.SetString("HISTORY", "a\nb"));
  ASSERT_TRUE(h.SetReal("GAIN", 0.5));
  ASSERT_TRUE(h.EnsureMirror());
  ASSERT_NE(h.GetFitsHeader(), nullptr);
  EXPECT_TRUE(HasCard(h, "NAXIS2  =                    4"));
  EXPECT_EQ(CountCards(h, "HISTORY "), 2);
  EXPECT_TRUE(HasCard(h, "GAIN    =                  0.5"));
  // Once there is a mirror, EnsureMirror leaves it in place, so a pointer taken earlier still
  // holds. Loading null takes it away.
  FITSHEADER* before = h.GetFitsHeader();
  EXPECT_TRUE(h.EnsureMirror());
  EXPECT_EQ(h.GetFitsHeader(), before);
  h.LoadFitsHeader(nullptr);
  EXPECT_EQ(h.GetFitsHeader(), nullptr);
}

}  // namespace
