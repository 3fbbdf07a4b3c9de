// The FITS library: header cards, keyword entries, data conversion, safe
// writes and refusal of damaged files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fits/Fits.h"

namespace {

namespace fs = std::filesystem;

// The folder is made on every call, so no test depends on another having run first. Only the
// folder is created, not the name itself: tests that use a name as a folder of their own, such as
// "safe", empty and create it themselves. Files stay behind after a run, so a test must overwrite
// or remove what an earlier run left.
std::string TempPath(const std::string& name) {
  fs::path dir = fs::path(ZYLAR_TEST_TMP) / "fitslib";
  fs::create_directories(dir);
  return (dir / name).string();
}

// A header card is exactly 80 characters with no line ending. resize pads shorter text with spaces
// but also cuts longer text silently, so test cards must stay within 80 characters.
std::string Card(const std::string& text) {
  std::string c = text;
  c.resize(80, ' ');
  return c;
}

// Writes a file from cards (END added) and raw big-endian data bytes,
// padded to whole blocks unless told otherwise.
void WriteRaw(const std::string& path, const std::vector<std::string>& cards,
              const std::vector<unsigned char>& data, bool padData = true, bool addEnd = true) {
  std::string head;
  for (const auto& c : cards) head += Card(c);
  if (addEnd) head += Card("END");
  // Rounds the header up to whole 2880-byte blocks, which hold 36 cards. 36 cards are 2880 bytes
  // and stay so; 37 cards are 2960 bytes, (2960 + 2879) / 2880 gives 2, and the header grows to
  // 5760. The fill is spaces, as FITS asks for headers, while data is filled with zero bytes
  // below.
  head.resize((head.size() + 2879) / 2880 * 2880, ' ');
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(head.data(), static_cast<std::streamsize>(head.size()));
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Empty data has a remainder of 0 and gets no padding, so a header-only file ends with its
  // header. With padData false the file ends right after the last data byte, which the short-data
  // and unpadded tests rely on.
  if (padData && data.size() % 2880 != 0) {
    std::string pad(2880 - data.size() % 2880, '\0');
    f.write(pad.data(), static_cast<std::streamsize>(pad.size()));
  }
}

// Builds the bytes by shifting, so the result is big-endian whatever the machine's own order. The
// cast to uint16_t keeps the two's complement pattern: -7 becomes 0xFFF9 and is stored as FF, F9.
std::vector<unsigned char> Be16(const std::vector<int16_t>& v) {
  std::vector<unsigned char> out;
  for (int16_t s : v) {
    auto u = static_cast<uint16_t>(s);
    out.push_back(static_cast<unsigned char>(u >> 8));
    out.push_back(static_cast<unsigned char>(u & 0xff));
  }
  return out;
}

// Lets a unique_ptr close the header on each way out of a test, including the early return of a
// failed ASSERT. unique_ptr does not call its deleter for null, so the result of a refused open
// can be held the same way.
struct HeaderCloser {
  void operator()(FITSHEADER* h) const { fits_close(h); }
};
using HeaderPtr = std::unique_ptr<FITSHEADER, HeaderCloser>;

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns a reference. If the keyword is missing the test goes on, and at() throws when the
// index is out of range; a negative one turns into a huge size_t. The reference points into the
// header and lasts only as long as its entries stay in place. An entry being found does not mean
// it has a value; callers check present for that.
const FITSENTRY& Entry(const FITSHEADER* h, const char* name) {
  KEYFIND f = fits_anykeyfind(h, name);
  EXPECT_TRUE(f.found) << name;
  return h->entries.at(static_cast<size_t>(f.index));
}

// The other tests address standard keywords by bare number, for example 13 for OBJECT, 17 and 18
// for COMMENT and HISTORY, 39 for EXPTIME. Shifting the table would make them change the wrong
// keyword, so a few fixed points of the numbering are pinned here.
TEST(FitsLibrary, StandardEntriesAreNumberedLikeTheKeywordStore) {
  EXPECT_STREQ(fits_standard_name(0), "SIMPLE");
  EXPECT_STREQ(fits_standard_name(1), "BITPIX");
  EXPECT_STREQ(fits_standard_name(18), "HISTORY");
  EXPECT_STREQ(fits_standard_name(57), "PEDESTAL");
  EXPECT_STREQ(fits_standard_name(72), "MIDPOINT");
  // The standard numbers run from 0 to 72, so 73 is the first without a name. It is also the first
  // number fits_keyinsert hands out for further keywords.
  EXPECT_EQ(fits_standard_name(73), nullptr);
  EXPECT_EQ(fits_standard_type(39), FITS_TYPE_REAL);
  EXPECT_EQ(fits_standard_type(19), FITS_TYPE_NONE);
}

// A standard keyword takes the type of the table whatever the card looks like: the integer 30
// becomes the real 30.0 for EXPTIME, 2.0 becomes the integer 2 for XBINNING, and the number 42
// becomes the text "42" for FILTER. Keywords outside the table, such as MYKEY and FLAG, take their
// type from the card's text.
TEST(FitsLibrary, ReadsKeywordsAndCoercesNumbersToTheStandardType) {
  const std::string path = TempPath("keywords.fits");
  WriteRaw(path,
           {"SIMPLE  =                    T", "BITPIX  =                   16",
            "NAXIS   =                    2", "NAXIS1  =                    2",
            "NAXIS2  =                    1", "EXPTIME =                   30 / seconds",
            "XBINNING=                  2.0", "CCD-TEMP=              -1.5D+1",
            "OBJECT  = 'O''Neil   '         / target", "FILTER  =                   42",
            "MYKEY   =           1234567890", "BIGINT  =           4294967296",
            "FLAG    =                    F", "COMMENT first comment", "HISTORY step one",
            "HISTORY step two", "COMMENT second comment", "OBJECT  = 'again'",
            "SWMODIFY= 'Prog 1'", "SWMODIFY= 'Prog 2'", "        blank card text",
            "UNDEF   =                      / no value"},
           Be16({1, 2}));
  HeaderPtr h(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(h);
  EXPECT_EQ(Entry(h.get(), "EXPTIME").type, FITS_TYPE_REAL);
  EXPECT_DOUBLE_EQ(Entry(h.get(), "EXPTIME").d, 30.0);
  EXPECT_EQ(Entry(h.get(), "EXPTIME").comment, "seconds");
  EXPECT_EQ(Entry(h.get(), "XBINNING").i, 2);
  // FITS allows D as well as E before an exponent, so -1.5D+1 has to be read as -15.
  EXPECT_DOUBLE_EQ(Entry(h.get(), "CCD-TEMP").d, -15.0);
  // The file has two OBJECT cards but the entry holds one text. The second card ends up in the
  // commentary list instead, checked further down.
  ASSERT_EQ(Entry(h.get(), "OBJECT").texts.size(), 1u);
  EXPECT_EQ(Entry(h.get(), "OBJECT").texts[0], "O'Neil");  // first value kept
  EXPECT_EQ(Entry(h.get(), "FILTER").texts.at(0), "42");
  EXPECT_EQ(Entry(h.get(), "MYKEY").type, FITS_TYPE_INTEGER);
  EXPECT_EQ(Entry(h.get(), "MYKEY").i, 1234567890);
  // 4294967296 is 2^32, too large for a 32-bit integer. The value falls back to a real, which
  // holds this number exactly.
  EXPECT_EQ(Entry(h.get(), "BIGINT").type, FITS_TYPE_REAL);
  EXPECT_DOUBLE_EQ(Entry(h.get(), "BIGINT").d, 4294967296.0);
  EXPECT_EQ(Entry(h.get(), "FLAG").type, FITS_TYPE_LOGICAL);
  EXPECT_EQ(Entry(h.get(), "FLAG").l, 0);
  // SWMODIFY is a keyword that gathers a line per card, unlike OBJECT, so both values are in the
  // entry and neither card goes to the commentary list.
  EXPECT_EQ(Entry(h.get(), "SWMODIFY").texts, (std::vector<std::string>{"Prog 1", "Prog 2"}));
  // A card with an equals sign but no value makes no entry, not even an empty one. Its text
  // survives only as a verbatim card.
  EXPECT_FALSE(fits_anykeyfind(h.get(), "UNDEF").found);
  // COMMENT and HISTORY are cards only, in file order, never entry values;
  // the second OBJECT card is kept as it was, the blank-keyword text and the
  // undefined value follow as verbatim cards.
  ASSERT_EQ(h->commentary.size(), 7u);
  // 17 is the number of COMMENT. The index field tells real comment cards from the special kinds
  // below, which carry a constant in place of a keyword number.
  EXPECT_EQ(h->commentary[0].index, 17);
  EXPECT_EQ(h->commentary[0].text, "first comment");
  // Card numbers count from 0 over the whole header: SIMPLE is 0, FLAG is 12, and the first
  // COMMENT follows as 13. The number records where the card stood among the others.
  EXPECT_EQ(h->commentary[0].cardNumber, 13);
  EXPECT_EQ(h->commentary[1].text, "step one");
  EXPECT_EQ(h->commentary[3].text, "second comment");
  // The whole card text is kept for a repeated keyword, name and quotes included, whereas COMMENT
  // and HISTORY keep only the text after the name.
  EXPECT_EQ(h->commentary[4].index, kFitsRepeatedCard);
  EXPECT_EQ(h->commentary[4].text, "OBJECT  = 'again'");
  EXPECT_EQ(h->commentary[5].index, kFitsVerbatimCard);
  EXPECT_EQ(h->commentary[5].text, "        blank card text");
  EXPECT_EQ(h->commentary[6].text, "UNDEF   =                      / no value");
  // HISTORY has a place in the entry table, number 18, but it must stay empty: its text lives in
  // commentary alone, so that it is not written twice.
  EXPECT_FALSE(h->entries[18].present);
  EXPECT_TRUE(h->entries[18].texts.empty());
  // Lookup ignores case, so the lower-case name finds the standard entry 39.
  EXPECT_EQ(fits_anykeyfind(h.get(), "exptime").index, 39);
  // The two lookups differ here: NOTES is in the standard table but the file gives it no value.
  // fits_keyfind asks for a value, fits_anykeyfind only for the entry.
  EXPECT_FALSE(fits_keyfind(h.get(), "NOTES").found);
  EXPECT_TRUE(fits_anykeyfind(h.get(), "NOTES").found);
}

// Each case has one defect in an otherwise plain header, and a refusal has to show as a null
// pointer. The case name doubles as file name and failure message.
TEST(FitsLibrary, RefusesDamagedOrForeignFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> cards;
    bool addEnd;
  };
  // In the overflow case three axes of 2147483647 make about 9.9e27 samples, beyond a 64-bit count
  // even before the 8 bytes per sample are applied. The size must therefore be checked while
  // multiplying, since a wrapped product could look small and valid.
  const std::vector<Case> cases = {
      {"not_fits", {"HELLO   = 'world'"}, true},
      {"simple_false", {"SIMPLE  =                    F", "BITPIX  = 16", "NAXIS   = 0"}, true},
      {"bad_bitpix", {"SIMPLE  =                    T", "BITPIX  = 12", "NAXIS   = 0"}, true},
      {"no_naxis", {"SIMPLE  =                    T", "BITPIX  = 16"}, true},
      {"missing_axis", {"SIMPLE  =                    T", "BITPIX  = 16", "NAXIS   = 2", "NAXIS1  = 4"}, true},
      {"negative_axis", {"SIMPLE  =                    T", "BITPIX  = 16", "NAXIS   = 2", "NAXIS1  = 4", "NAXIS2  = -4"}, true},
      {"overflowing_axes",
       {"SIMPLE  =                    T", "BITPIX  = -64", "NAXIS   = 3", "NAXIS1  = 2147483647",
        "NAXIS2  = 2147483647", "NAXIS3  = 2147483647"},
       true},
      {"no_end", {"SIMPLE  =                    T", "BITPIX  = 16", "NAXIS   = 0"}, false},
  };
  for (const Case& c : cases) {
    const std::string path = TempPath(std::string(c.name) + ".fits");
    WriteRaw(path, c.cards, {}, true, c.addEnd);
    HeaderPtr h(p_fits_open(path.c_str(), 50));
    EXPECT_FALSE(h) << c.name;
  }
  EXPECT_EQ(p_fits_open(TempPath("does_not_exist.fits").c_str(), 50), nullptr);
  // On POSIX systems a folder can be opened for reading, so a successful open call is not enough
  // to tell that there is a file to read.
  EXPECT_EQ(p_fits_open(ZYLAR_TEST_TMP, 50), nullptr);  // a folder
  // A file cut inside its header.
  const std::string cut = TempPath("cut_header.fits");
  { std::ofstream(cut, std::ios::binary) << Card("SIMPLE  =                    T") << Card("BITPIX  = 16"); }
  EXPECT_EQ(p_fits_open(cut.c_str(), 50), nullptr);
}

// The header promises 1000 x 1000 samples of 2 bytes, 2000000 bytes, and the file holds 6. Opening
// still succeeds, so that the keywords can be read, and the shortage is reported apart from it.
TEST(FitsLibrary, ShortDataIsDetectedBeforeAnyBufferIsSized) {
  const std::string path = TempPath("short_data.fits");
  WriteRaw(path,
           {"SIMPLE  =                    T", "BITPIX  =                   16", "NAXIS   =                    2",
            "NAXIS1  =                 1000", "NAXIS2  =                 1000"},
           Be16({1, 2, 3}), false);
  HeaderPtr h(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(h);
  // The count comes from the axes in the header, not from the file's length, so it must not be
  // used to size a buffer before fits_data_complete has been asked.
  EXPECT_EQ(fits_sample_count(h.get()), 1000000);
  EXPECT_FALSE(fits_data_complete(h.get()));
  float few[3];
  // The three samples asked for are in the file, yet the read is refused: incomplete data fails as
  // a whole instead of yielding the part that is there.
  EXPECT_EQ(fits_read_samples(h.get(), 0, 3, few, 0.0, 0, nullptr), 0);
}

// The 6 bytes of the three samples are all present and only the fill of the last block is missing.
// That must not count as short data, in contrast to the test above.
TEST(FitsLibrary, UnpaddedLastBlockIsStillRead) {
  const std::string path = TempPath("unpadded.fits");
  WriteRaw(path,
           {"SIMPLE  =                    T", "BITPIX  =                   16", "NAXIS   =                    1",
            "NAXIS1  =                    3", "BZERO   =                32768"},
           Be16({-32768, 0, 32767}), false);
  HeaderPtr h(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(h);
  float v[3];
  ASSERT_EQ(fits_read(h.get(), v, 0.0, 0, nullptr), 1);
  // BZERO 32768 is the FITS way of storing unsigned 16-bit data in signed samples: -32768 + 32768
  // = 0, 0 becomes 32768 and 32767 becomes 65535. These values are exact in float, so plain
  // equality is enough.
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 32768.0f);
  EXPECT_EQ(v[2], 65535.0f);
}

TEST(FitsLibrary, BlankSamplesBecomeTheNullValueOnlyWhenAsked) {
  const std::string path = TempPath("blank.fits");
  WriteRaw(path,
           {"SIMPLE  =                    T", "BITPIX  =                   16", "NAXIS   =                    1",
            "NAXIS1  =                    3", "BLANK   =                   -1", "BSCALE  =                  2.0"},
           Be16({5, -1, -7}));
  HeaderPtr h(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(h);
  float v[3];
  int any = 0;
  ASSERT_EQ(fits_read(h.get(), v, -99.0, 1, &any), 1);
  // BLANK is compared with the stored number, before scaling. The stored -1 matches and becomes
  // -99 unscaled, while 5 and -7 go through BSCALE and give 10 and -14.
  EXPECT_EQ(any, 1);
  EXPECT_EQ(v[0], 10.0f);
  EXPECT_EQ(v[1], -99.0f);
  EXPECT_EQ(v[2], -14.0f);
  ASSERT_EQ(fits_read(h.get(), v, -99.0, 0, &any), 1);
  // The flag still held 1 from the first read, so a 0 here shows that the call sets it even when
  // null checking is off. The blank sample is then ordinary data: -1 * 2 = -2.
  EXPECT_EQ(any, 0);
  EXPECT_EQ(v[1], -2.0f);
}

// Every BITPIX written through the library reads back with the same values.
TEST(FitsLibrary, EveryBitpixRoundTrips) {
  struct Case {
    int bitpix;
    std::vector<double> values;
  };
  // The integer rows hold the ends of each range, where a wrong sign or byte order shows. The
  // 64-bit row stops at 2^53, the limit up to which a double holds every integer, because the
  // values are listed as doubles.
  const std::vector<Case> cases = {
      {8, {0, 1, 128, 255}},
      {16, {-32768, -1, 0, 32767}},
      {32, {-2147483648.0, -5, 7, 2147483647.0}},
      {64, {-9007199254740992.0, -3, 3, 9007199254740992.0}},
      {-32, {-1.5, 0.0, 3.25e30, 1e-30}},
      {-64, {-1.5, 0.0, 3.25e30, 1e-30}},
  };
  for (const Case& c : cases) {
    HeaderPtr h(p_fits_newopen(200, c.bitpix, 2, 2, 2, 0, 0));
    ASSERT_TRUE(h);
    // Room for four samples of the widest type, 8 bytes. Narrower types fill only the front,
    // packed without gaps as the writer expects them.
    std::vector<unsigned char> buf(4 * 8);
    for (size_t k = 0; k < 4; ++k) {
      double v = c.values[k];
      // memcpy puts the samples into the byte buffer in the machine's own byte order, without
      // aliasing or alignment trouble. Together with PACK_NATIVE this leaves the change to
      // big-endian to the library, which is what the round trip tests.
      switch (c.bitpix) {
        case 8: buf[k] = static_cast<uint8_t>(v); break;
        case 16: { auto s = static_cast<int16_t>(v); std::memcpy(&buf[2 * k], &s, 2); break; }
        case 32: { auto s = static_cast<int32_t>(v); std::memcpy(&buf[4 * k], &s, 4); break; }
        case 64: { auto s = static_cast<int64_t>(v); std::memcpy(&buf[8 * k], &s, 8); break; }
        case -32: { auto s = static_cast<float>(v); std::memcpy(&buf[4 * k], &s, 4); break; }
        default: std::memcpy(&buf[8 * k], &v, 8); break;
      }
    }
    const std::string path = TempPath("bitpix" + std::to_string(c.bitpix) + ".fits");
    ASSERT_EQ(fits_write(h.get(), buf.data(), PACK_NATIVE, path.c_str()), 1) << c.bitpix;
    // The header and the padded data must both fill whole 2880-byte blocks, even though the data
    // is 32 bytes at most.
    EXPECT_EQ(fs::file_size(path) % 2880, 0u);
    HeaderPtr r(p_fits_open(path.c_str(), 50));
    ASSERT_TRUE(r) << c.bitpix;
    EXPECT_EQ(r->fileBitpix, c.bitpix);
    float v[4];
    ASSERT_EQ(fits_read(r.get(), v, 0.0, 0, nullptr), 1);
    // Reading delivers floats, so the expected value is rounded the same way: 2147483647 has no
    // float of its own and becomes 2147483648 on both sides.
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(v[k], static_cast<float>(c.values[k])) << c.bitpix << " " << k;
  }
}

// Guards against 64-bit data with the unsigned offset BZERO 2^63 being
// scaled in double, which turns every small value into 0.
TEST(FitsLibrary, UnsignedSixtyFourBitDataKeepsSmallValues) {
  const std::string path = TempPath("uint64.fits");
  // Small values are the critical ones. Near 2^63 neighbouring doubles lie about 1000 apart, so 3
  // - 2^63 rounds to -2^63, and adding the offset back would give 0 instead of 3.
  const uint64_t values[4] = {0, 3, uint64_t{1} << 40, (uint64_t{1} << 63) + 5};
  std::vector<unsigned char> data;
  for (uint64_t u : values) {
    // Flipping the top bit is the same as subtracting 2^63 modulo 2^64. The value 3 becomes
    // 0x8000000000000003, which read as a signed number is -2^63 + 3.
    const uint64_t raw = u ^ (uint64_t{1} << 63);  // stored as u - 2^63
    // Counts down from the highest byte, so the data is big-endian as FITS stores it.
    for (int b = 7; b >= 0; --b) data.push_back(static_cast<unsigned char>(raw >> (8 * b)));
  }
  WriteRaw(path,
           {"SIMPLE  =                    T", "BITPIX  =                   64", "NAXIS   =                    2",
            "NAXIS1  =                    4", "NAXIS2  =                    1",
            "BZERO   =  9223372036854775808"},
           data);
  HeaderPtr h(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(h);
  float v[4];
  ASSERT_EQ(fits_read(h.get(), v, 0.0, 0, nullptr), 1);
  // The large value 2^63 + 5 rounds to 2^63 as a float, hence the cast on the expected side; 0, 3
  // and 2^40 are exact.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(v[k], static_cast<float>(values[k])) << k;
}

// Guards against cards the library cannot hold as values (HIERARCH, long
// strings over CONTINUE cards, undefined values, 64-bit integers) being
// dropped or altered when a file's header is written back.
TEST(FitsLibrary, CardsItCannotHoldAsValuesAreWrittenBackAsRead) {
  const std::string path = TempPath("verbatim.fits");
  const std::vector<std::string> kept = {
      "HIERARCH ESO DET CHIP TEMP = -120.5 / chip temperature",
      "LONGSTR = 'The first part of a long value, which goes on over two more &'",
      "CONTINUE  'cards of the file, as the long-string convention writes it, &'",
      "CONTINUE  'and ends here' / its comment",
      "CONTINUE  'an orphan continuation'",
      "        text under a blank keyword",
      "UNDEF   =                      / no value",
      "CPLX    = (1.0, 2.0)",
      "lowkey  = 5",
      "XBINNING= 1.5 / not an integer",
      "BLCOMM  = 'a value for the blank comment'",
      "FRAMEID =  1234567890123456789 / 64-bit counter",
      "COMMENT between the others",
      "NEWNAME = 2 / a long comment that only fits when the value is not moved",
  };
  std::vector<std::string> cards = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                    "NAXIS   =                    2", "NAXIS1  =                    1",
                                    "NAXIS2  =                    1"};
  cards.insert(cards.end(), kept.begin(), kept.end());
  cards.push_back("CHECKSUM= 'stale checksum'");
  cards.push_back("DATASUM = 'x' / wrong type on purpose?");
  WriteRaw(path, cards, Be16({7}));
  HeaderPtr h(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(h);
  // The entry itself keeps the first card's text with its trailing ampersand. The joined value
  // comes from fits_entry_text, which the long-string test covers.
  EXPECT_EQ(Entry(h.get(), "LONGSTR").texts.at(0),
            "The first part of a long value, which goes on over two more &");
  // The number needs 64 bits and becomes a real, and a double cannot hold its 19 digits. Writing
  // the card from the entry would alter the last ones, so the card's own text has to be used.
  EXPECT_EQ(Entry(h.get(), "FRAMEID").type, FITS_TYPE_REAL);
  // XBINNING is an integer keyword, number 46. Rounding 1.5 would change the value, so the entry
  // stays empty and the card is kept verbatim.
  EXPECT_FALSE(h->entries[46].present);  // XBINNING 1.5 is no integer

  std::string all;
  // The cards are joined with line breaks so that a search for a padded card plus a break matches
  // only a complete card and, further down, several cards in a row.
  for (const auto& c : fits_header_cards(h.get())) all += c + "\n";
  for (const auto& c : kept) {
    // This card is looked up by its bare text below, apart from the padded comparison used for the
    // others.
    if (c.rfind("NEWNAME", 0) == 0) continue;
    EXPECT_NE(all.find(Card(c) + "\n"), std::string::npos) << c << "\n" << all;
  }
  // The three cards of the long string stay together and in order.
  EXPECT_NE(all.find(Card(kept[1]) + "\n" + Card(kept[2]) + "\n" + Card(kept[3]) + "\n"), std::string::npos)
      << all;
  EXPECT_NE(all.find("FRAMEID =  1234567890123456789 / 64-bit counter"), std::string::npos) << all;
  EXPECT_NE(all.find("NEWNAME = 2 / a long comment that only fits when the value is not moved"),
            std::string::npos)
      << all;
  // Both sums describe the bytes of the file that was read. They would no longer fit a rewritten
  // file, so they are left out even though other unknown cards are carried over.
  EXPECT_EQ(all.find("CHECKSUM"), std::string::npos);
  EXPECT_EQ(all.find("DATASUM"), std::string::npos);

  // Giving a keyword a value of its own drops what the file had for it, so
  // that no keyword is written twice; a changed string loses its CONTINUE
  // cards; an orphan CONTINUE card and HIERARCH cards are not touched.
  VAL v{};
  v.i = 2;
  ASSERT_EQ(fits_modify(h.get(), 46, &v), 1);
  // UNDEF had no entry because its card had no value, so it is inserted as a new keyword. Its
  // number is 73 or more, as for keywords outside the standard table. Setting the value must then
  // drop the verbatim card, or the header would have UNDEF twice.
  int undef = fits_keyinsert(h.get(), "UNDEF", FITS_TYPE_INTEGER);
  ASSERT_GE(undef, 73);
  ASSERT_EQ(fits_modify(h.get(), undef, &v), 1);
  std::strcpy(v.s, "short now");
  ASSERT_EQ(fits_modify(h.get(), fits_anykeyfind(h.get(), "LONGSTR").index, &v), 1);
  v.d = 5.0;
  ASSERT_EQ(fits_modify(h.get(), fits_anykeyfind(h.get(), "FRAMEID").index, &v), 1);
  // The list is built afresh because the cards reflect the header at the time of the call, and the
  // old text would still show the state before the changes.
  all.clear();
  for (const auto& c : fits_header_cards(h.get())) all += c + "\n";
  EXPECT_EQ(all.find("XBINNING= 1.5"), std::string::npos) << all;
  // A newly formatted number is right-aligned to end in column 30, unlike the kept cards, which
  // retain the file's own spacing.
  EXPECT_NE(all.find("XBINNING=                    2"), std::string::npos) << all;
  EXPECT_EQ(all.find("UNDEF   =                      / no value"), std::string::npos) << all;
  EXPECT_EQ(all.find("CONTINUE  'cards of the file"), std::string::npos) << all;
  EXPECT_NE(all.find("LONGSTR = 'short now'"), std::string::npos) << all;
  EXPECT_NE(all.find("FRAMEID =                  5.0"), std::string::npos) << all;
  // This CONTINUE card stands after a long string that had already ended, so it belongs to no
  // keyword. Replacing LONGSTR takes away its own two CONTINUE cards and must leave this one.
  EXPECT_NE(all.find(Card(kept[4])), std::string::npos) << all;
  EXPECT_NE(all.find(Card(kept[0])), std::string::npos) << all;

  // A written file reads back with the same cards.
  const std::string again = TempPath("verbatim-again.fits");
  int16_t sample = 7;
  ASSERT_EQ(fits_write(h.get(), &sample, PACK_NATIVE, again.c_str()), 1);
  HeaderPtr back(p_fits_open(again.c_str(), 50));
  ASSERT_TRUE(back);
  std::string allBack;
  for (const auto& c : fits_header_cards(back.get())) allBack += c + "\n";
  // Comparing the whole text also checks the order and the number of cards, and shows that a
  // second write would not change the header further.
  EXPECT_EQ(allBack, all);
}

// The cards of a header after the mandatory ones and before END.
std::vector<std::string> BodyCards(const FITSHEADER* h) {
  std::vector<std::string> cards = fits_header_cards(h);
  std::vector<std::string> body;
  for (const std::string& c : cards) {
    const std::string name = c.substr(0, 8);
    // Names are compared with their padding to eight columns. The prefix test takes out NAXIS
    // together with NAXIS1, NAXIS2 and so on.
    if (name == "SIMPLE  " || name == "BITPIX  " || name.rfind("NAXIS", 0) == 0 || name == "END     ") continue;
    // For a blank card find_last_not_of returns npos, and npos + 1 wraps to 0, so the card becomes
    // an empty string. Blank cards therefore appear as "" in the expected lists.
    body.push_back(c.substr(0, c.find_last_not_of(' ') + 1));
  }
  return body;
}

// Describes an image of one 16-bit sample, so the two bytes of Be16({7}) are its complete data and
// the tests can concentrate on the header.
const std::vector<std::string> kMandatory16 = {
    "SIMPLE  =                    T", "BITPIX  =                   16", "NAXIS   =                    2",
    "NAXIS1  =                    1", "NAXIS2  =                    1"};

// Guards against every card but the first of a repeated keyword (ANNOTATE,
// ORIGIN and DATE written twice) being lost when a header is written back.
TEST(FitsLibrary, RepeatedKeywordsKeepEveryCardInOrder) {
  const std::vector<std::string> body = {
      "BZERO   =              32768.0",
      "BSCALE  =                  2.0",
      "ORIGIN  = 'first origin' / c1",
      "DATE    = '2024-01-02'",
      "ANNOTATE= 'one'",
      "ORIGIN  = 'second origin'      / c2",
      "ANNOTATE= 'two &'",
      "CONTINUE  'and more'",
      "SWMODIFY= 'Prog 1'",
      "DATE    = '2024-01-03'",
      "ANNOTATE= 'three'",
      "SWMODIFY= 'Prog 2'",
  };
  // Further cards of the data's layout and encoding are not carried over:
  // they would contradict what is written.
  const std::vector<std::string> dropped = {"BZERO   =                    0", "NAXIS1  =                    9",
                                            "BITPIX  =                    8", "BSCALE  =                  4.0"};
  // The mandatory cards come first and the contradicting ones last, so each of the latter is a
  // repetition: NAXIS1 = 9 and BITPIX = 8 must neither change the image nor come back when the
  // header is written.
  std::vector<std::string> cards = kMandatory16;
  cards.insert(cards.end(), body.begin(), body.end());
  cards.insert(cards.end(), dropped.begin(), dropped.end());
  const std::string path = TempPath("repeated.fits");
  WriteRaw(path, cards, Be16({7}));
  HeaderPtr h(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(h);
  // The value of a keyword is its first card's; a text keyword has one line per card.
  EXPECT_EQ(Entry(h.get(), "ORIGIN").texts, (std::vector<std::string>{"first origin"}));
  // The entry has only the first of three ANNOTATE cards, while SWMODIFY gathers both of its
  // values. The other ANNOTATE cards must still appear in the written header.
  EXPECT_EQ(Entry(h.get(), "ANNOTATE").texts, (std::vector<std::string>{"one"}));
  EXPECT_EQ(Entry(h.get(), "SWMODIFY").texts, (std::vector<std::string>{"Prog 1", "Prog 2"}));
  // The first card wins for the scaling too: the later BZERO 0 and BSCALE 4.0 have no effect on
  // how samples are converted.
  EXPECT_EQ(h->fileBzero, 32768.0);
  EXPECT_EQ(h->fileBscale, 2.0);
  const std::vector<std::string>& expected = body;
  EXPECT_EQ(BodyCards(h.get()), expected);

  // Written and read again: the same cards.
  const std::string again = TempPath("repeated-again.fits");
  const int16_t sample = 7;
  ASSERT_EQ(fits_write(h.get(), &sample, PACK_NATIVE, again.c_str()), 1);
  HeaderPtr back(p_fits_open(again.c_str(), 50));
  ASSERT_TRUE(back);
  EXPECT_EQ(BodyCards(back.get()), expected);

  // A new value of the keyword replaces its first card where it stands and
  // leaves the further ones; removing the keyword removes all its cards.
  VAL v{};
  std::strcpy(v.s, "changed");
  ASSERT_EQ(fits_modify(h.get(), 8, &v), 1);  // ORIGIN
  ASSERT_EQ(fits_remove(h.get(), fits_anykeyfind(h.get(), "ANNOTATE").index, 0), 1);
  std::vector<std::string> changed;
  for (const std::string& c : expected) {
    // The CONTINUE card belongs to the second ANNOTATE card, so it has to go with it. Left behind,
    // it would follow SWMODIFY or another string by accident.
    if (c.rfind("ANNOTATE", 0) == 0 || c.rfind("CONTINUE", 0) == 0) continue;
    // The comment "c1" stays although the value is new, and the second ORIGIN card is untouched.
    changed.push_back(c.rfind("ORIGIN  = 'first", 0) == 0 ? "ORIGIN  = 'changed' / c1" : c);
  }
  EXPECT_EQ(BodyCards(h.get()), changed);
}

// Guards against a save sorting the cards by the library's own numbering,
// which put WCSAXES after CTYPE1 and CRPIX1 (rejected by FITS verifiers)
// and moved every card of a file away from where the file had it.
TEST(FitsLibrary, CardsKeepTheFilesOrderAndWcsAxesComesFirst) {
  // WCSAXES deliberately stands after CTYPE1 and CRPIX1, and the standard keywords are not in the
  // order of their numbers. A save that sorts by number would be noticed.
  const std::vector<std::string> body = {
      "EXTEND  =                    T",
      "GAIN    =                  1.5",
      "CTYPE1  = 'RA---TAN'",
      "CRPIX1  =                 10.0",
      "",
      "CRPIX2  =                    3",
      "WCSAXES =                    2",
      "OBJECT  = 'M1'",
      "SWMODIFY= 'Prog 1'",
      "CD1_1   =                  0.5",
      "EXPTIME =                 30.0",
      "COMMENT first",
      "HISTORY done",
  };
  std::vector<std::string> cards = kMandatory16;
  cards.insert(cards.end(), body.begin(), body.end());
  const std::string path = TempPath("order.fits");
  WriteRaw(path, cards, Be16({7}));
  HeaderPtr h(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(h);
  // A blank card stays; an integer of a real keyword stays an integer.
  const std::vector<std::string> asRead = {
      "EXTEND  =                    T", "GAIN    =                  1.5", "WCSAXES =                    2",
      "CTYPE1  = 'RA---TAN'",           "CRPIX1  =                 10.0", "",
      "CRPIX2  =                    3", "OBJECT  = 'M1'",
      "SWMODIFY= 'Prog 1'",             "CD1_1   =                  0.5", "EXPTIME =                 30.0",
      "COMMENT first",                  "HISTORY done"};
  // Compared with the file, only WCSAXES has moved, to just before CTYPE1, the first coordinate
  // keyword. CRPIX2 still reads 3 and not 3.0, although it is a real keyword.
  EXPECT_EQ(BodyCards(h.get()), asRead);

  // Changed values stay in place; a new line of SWMODIFY follows its card;
  // a keyword new to the file follows the file's last keyword; a new
  // HISTORY card comes last.
  VAL v{};
  std::strcpy(v.s, "M2");
  ASSERT_EQ(fits_modify(h.get(), 13, &v), 1);
  std::strcpy(v.s, "Prog 2");
  // Appending to SWMODIFY (60) adds a line instead of replacing the value. The new card has to
  // stand right after the old one, not at the end of the header.
  ASSERT_EQ(fits_append(h.get(), 60, &v, nullptr), 1);
  v.d = -10.0;
  // The file had no CCD-TEMP card. The new one goes after EXPTIME, the last keyword with a value,
  // and so before the COMMENT and HISTORY cards.
  ASSERT_EQ(fits_modify(h.get(), 42, &v), 1);  // CCD-TEMP
  v.d = 3.0;
  // Setting the value it already has must not reformat the card: the expected list still has 3.
  // CRPIX1, whose value does change, is written anew as 12.0.
  ASSERT_EQ(fits_modify(h.get(), 27, &v), 1);  // CRPIX2, the same value
  v.d = 12.0;
  ASSERT_EQ(fits_modify(h.get(), 26, &v), 1);  // CRPIX1
  // For HISTORY the text is passed as the last argument and the value pointer is null, since such
  // a card has no value.
  ASSERT_EQ(fits_append(h.get(), 18, nullptr, "saved"), 1);
  const std::vector<std::string> changed = {
      "EXTEND  =                    T", "GAIN    =                  1.5", "WCSAXES =                    2",
      "CTYPE1  = 'RA---TAN'",           "CRPIX1  =                 12.0", "",
      "CRPIX2  =                    3", "OBJECT  = 'M2'",
      "SWMODIFY= 'Prog 1'",             "SWMODIFY= 'Prog 2'",             "CD1_1   =                  0.5",
      "EXPTIME =                 30.0", "CCD-TEMP=                -10.0", "COMMENT first",
      "HISTORY done",                   "HISTORY saved"};
  EXPECT_EQ(BodyCards(h.get()), changed);

  // A header made here: standard keywords come before further ones, but
  // WCSAXES goes before the coordinate keywords, and WCSAXESA before those
  // of its own description only.
  HeaderPtr m(p_fits_newopen(200, -32, 2, 4, 4, 0, 0));
  ASSERT_TRUE(m);
  std::strcpy(v.s, "RA---TAN");
  ASSERT_EQ(fits_modify(m.get(), 24, &v), 1);  // CTYPE1
  v.d = 2.0;
  ASSERT_EQ(fits_modify(m.get(), 26, &v), 1);  // CRPIX1
  // The order of insertion is the reverse of the one wanted, so the expected result can only come
  // from the placing rules: WCSAXES is inserted last and must be written first.
  const char* further[] = {"CTYPE1A", "WCSAXESA", "WCSAXES"};
  for (const char* name : further) {
    // CTYPE1A is the only text among the three. The flag picks both the type for the insertion and
    // the member of v that is filled, and the two must agree.
    const bool text = std::string(name) == "CTYPE1A";
    int index = fits_keyinsert(m.get(), name, text ? FITS_TYPE_STRING : FITS_TYPE_INTEGER);
    ASSERT_GE(index, 73) << name;
    if (text) std::strcpy(v.s, "RA---SIN");
    else v.i = 2;
    ASSERT_EQ(fits_modify(m.get(), index, &v), 1) << name;
  }
  // WCSAXESA stands after CTYPE1 and CRPIX1, which belong to the description without a letter, and
  // before CTYPE1A, which shares its A.
  EXPECT_EQ(BodyCards(m.get()),
            (std::vector<std::string>{"WCSAXES =                    2", "CTYPE1  = 'RA---TAN'",
                                      "CRPIX1  =                  2.0", "WCSAXESA=                    2",
                                      "CTYPE1A = 'RA---SIN'"}));
}

// Long strings are one value for readers of the entry, as other FITS
// readers join them; the file keeps its cards.
TEST(FitsLibrary, LongStringsAreJoined) {
  std::vector<std::string> cards = kMandatory16;
  // The cards cover a chain of three pieces, an ampersand with no continuation, a chain whose last
  // piece ends in an ampersand, an empty string, and doubled quotes within the pieces.
  cards.insert(cards.end(), {"OBJECT  = 'The first part, &'", "CONTINUE  'the middle &' / a comment",
                             "CONTINUE  'and the end'", "NOTES   = 'ends in &'", "FILTER  = 'two &'",
                             "CONTINUE  'pieces&'", "OBSERVER= ''", "SITENAME= 'O''Neil''s &'",
                             "CONTINUE  '''hill'' &'", "CONTINUE  '' / an empty last piece"});
  const std::string path = TempPath("longstring.fits");
  WriteRaw(path, cards, Be16({7}));
  HeaderPtr h(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(h);
  EXPECT_EQ(fits_entry_text(Entry(h.get(), "OBJECT"), 0), "The first part, the middle and the end");
  EXPECT_EQ(fits_entry_text(Entry(h.get(), "NOTES"), 0), "ends in &");  // no CONTINUE card follows
  // The ampersand of the first piece is dropped and its space kept, giving "two " + "pieces". The
  // one that ends the last CONTINUE card is dropped as well, unlike that of NOTES, which has no
  // CONTINUE card at all.
  EXPECT_EQ(fits_entry_text(Entry(h.get(), "FILTER"), 0), "two pieces");
  // An index past the last text, or an entry that holds no text such as BITPIX, gives an empty
  // string. Callers can ask without checking first.
  EXPECT_EQ(fits_entry_text(Entry(h.get(), "FILTER"), 1), "");
  EXPECT_EQ(fits_entry_text(Entry(h.get(), "BITPIX"), 0), "");
  // An empty string is a value: the entry counts as present, and only this flag tells it from a
  // keyword that is absent.
  EXPECT_TRUE(Entry(h.get(), "OBSERVER").present);
  EXPECT_EQ(fits_entry_text(Entry(h.get(), "OBSERVER"), 0), "");
  // Quotes are undoubled within each piece and the ampersands removed before joining: "O'Neil's "
  // + "'hill' " + "" leaves one space at the end, which belongs to the second piece and is kept.
  EXPECT_EQ(fits_entry_text(Entry(h.get(), "SITENAME"), 0), "O'Neil's 'hill' ");
  // The first five cards are the mandatory ones, which BodyCards leaves out too. The rest must
  // match as read, long strings still split over their cards.
  std::vector<std::string> expected(cards.begin() + 5, cards.end());
  EXPECT_EQ(BodyCards(h.get()), expected);
}

TEST(FitsLibrary, CardsPutMandatoryKeywordsFirstAndQuoteStrings) {
  HeaderPtr h(p_fits_newopen(200, -32, 3, 4, 5, 3, 0));
  ASSERT_TRUE(h);
  VAL v{};
  std::strcpy(v.s, "it's");
  ASSERT_EQ(fits_modify(h.get(), 13, &v), 1);  // OBJECT
  // EXTEND is not in the standard table, so it gets a number of its own, yet it has to be written
  // directly after the axes, ahead of the standard keywords.
  int extra = fits_keyinsert(h.get(), "EXTEND", FITS_TYPE_LOGICAL);
  ASSERT_GE(extra, 73);
  v.l = 1;
  ASSERT_EQ(fits_modify(h.get(), extra, &v), 1);
  v.d = 30.0;
  ASSERT_EQ(fits_modify(h.get(), 39, &v), 1);
  v.d = 1e-7;
  ASSERT_EQ(fits_modify(h.get(), 20, &v), 1);
  v.i = -1;
  ASSERT_EQ(fits_modify(h.get(), 23, &v), 1);  // BLANK: not for float data
  // The keyword can be inserted and given a value like others; it is left out only when the cards
  // are made.
  int sum = fits_keyinsert(h.get(), "CHECKSUM", FITS_TYPE_STRING);
  std::strcpy(v.s, "stale");
  ASSERT_EQ(fits_modify(h.get(), sum, &v), 1);
  ASSERT_EQ(fits_append(h.get(), 18, nullptr, "a step"), 1);
  ASSERT_EQ(fits_append(h.get(), 17, nullptr, "a note"), 1);

  std::vector<std::string> cards = fits_header_cards(h.get());
  // An ASSERT, because cards up to index 6 are read below and a shorter list would be read past
  // its end.
  ASSERT_GE(cards.size(), 10u);
  for (const auto& c : cards) EXPECT_EQ(c.size(), 80u);
  // Only the first 30 columns are compared. A number or logical value in fixed format ends there,
  // so this checks the alignment and leaves a comment after it open.
  EXPECT_EQ(cards[0].substr(0, 30), "SIMPLE  =                    T");
  EXPECT_EQ(cards[1].substr(0, 30), "BITPIX  =                  -32");
  EXPECT_EQ(cards[2].substr(0, 30), "NAXIS   =                    3");
  EXPECT_EQ(cards[3].substr(0, 30), "NAXIS1  =                    4");
  EXPECT_EQ(cards[5].substr(0, 30), "NAXIS3  =                    3");
  EXPECT_EQ(cards[6].substr(0, 30), "EXTEND  =                    T");
  std::string all;
  for (const auto& c : cards) all += c + "\n";
  EXPECT_NE(all.find("OBJECT  = 'it''s'"), std::string::npos) << all;
  EXPECT_NE(all.find("EXPTIME =                 30.0"), std::string::npos) << all;
  // Reals are written with a decimal point, and small ones with a capital E and a two-digit
  // exponent, so that a reader cannot take them for integers.
  EXPECT_NE(all.find("BSCALE  =              1.0E-07"), std::string::npos) << all;
  EXPECT_EQ(all.find("BLANK"), std::string::npos);
  EXPECT_EQ(all.find("CHECKSUM"), std::string::npos);
  EXPECT_NE(all.find("HISTORY a step"), std::string::npos);
  EXPECT_EQ(cards.back().substr(0, 8), "END     ");
}

TEST(FitsLibrary, StringsThatDoNotFitOneCardAreRefused) {
  HeaderPtr h(p_fits_newopen(200, 16, 2, 1, 1, 0, 0));
  ASSERT_TRUE(h);
  VAL v{};
  // The longest text for one card: 80 columns less 10 for the name and "= " and 2 for the quotes
  // leaves 68.
  std::string fits68(68, 'x');
  std::strcpy(v.s, fits68.c_str());
  EXPECT_EQ(fits_modify(h.get(), 45, &v), 1);
  std::string apostrophes(35, '\'');  // 70 characters once doubled
  std::strcpy(v.s, apostrophes.c_str());
  EXPECT_EQ(fits_modify(h.get(), 45, &v), 0);
  // 34 apostrophes double to 68 characters and just fit, where the 35 above needed 70. The limit
  // applies to the written length, not to the length of the value.
  std::string fitsQuoted(34, '\'');
  std::strcpy(v.s, fitsQuoted.c_str());
  EXPECT_EQ(fits_modify(h.get(), 45, &v), 1);
  // The two bytes of the accented letter are outside ASCII, which FITS headers are limited to, so
  // the text is refused although it is short.
  std::strcpy(v.s, "caf\xc3\xa9");
  EXPECT_EQ(fits_modify(h.get(), 45, &v), 0);
  // A HISTORY card has no quotes or equals sign: 80 columns less 8 for the name leave 72, so 73
  // characters are one too many.
  EXPECT_EQ(fits_append(h.get(), 18, nullptr, std::string(73, 'h').c_str()), 0);
  EXPECT_EQ(fits_append(h.get(), 18, nullptr, std::string(72, 'h').c_str()), 1);
  // A FITS card has no notation for NaN, so the value is refused when it is set and not first when
  // the file is written.
  v.d = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(fits_modify(h.get(), 39, &v), 0);
  // The card of the 34 apostrophes ends exactly at column 80.
  for (const auto& c : fits_header_cards(h.get())) {
    // The refused accented text came after the 34 apostrophes, so finding them here also shows
    // that a refused change leaves the old value. Doubled they fill 68 columns: 10 + 1 + 68 + 1 =
    // 80.
    if (c.rfind("NOTES", 0) == 0) {
      EXPECT_EQ(c, "NOTES   = '" + std::string(68, '\'') + "'");
    }
  }
}

TEST(FitsLibrary, InsertRemoveAndFind) {
  HeaderPtr h(p_fits_newopen(200, 16, 2, 1, 1, 0, 0));
  ASSERT_TRUE(h);
  // A keyword name may have no space and at most 8 characters. Refusal is a negative number, since
  // 0 and up are valid indices.
  EXPECT_LT(fits_keyinsert(h.get(), "bad key", FITS_TYPE_STRING), 0);
  EXPECT_LT(fits_keyinsert(h.get(), "TOOLONGNAME", FITS_TYPE_STRING), 0);
  EXPECT_LT(fits_keyinsert(h.get(), "OBJECT", FITS_TYPE_STRING), 0);  // standard
  int a = fits_keyinsert(h.get(), "FILTER2", FITS_TYPE_STRING);
  int b = fits_keyinsert(h.get(), "GAIN2", FITS_TYPE_REAL);
  EXPECT_EQ(a, 73);
  EXPECT_EQ(b, 74);
  // Inserting a name again with the same type returns the existing number, so callers need not
  // look first. A different type is refused because the entry could not serve both.
  EXPECT_EQ(fits_keyinsert(h.get(), "FILTER2", FITS_TYPE_STRING), a);
  EXPECT_LT(fits_keyinsert(h.get(), "FILTER2", FITS_TYPE_REAL), 0);
  EXPECT_EQ(fits_anykeyfind(h.get(), "filter2").index, a);
  EXPECT_FALSE(fits_keyfind(h.get(), "FILTER2").found);  // no value yet
  ASSERT_EQ(fits_remove(h.get(), a, 0), 1);
  EXPECT_FALSE(fits_anykeyfind(h.get(), "FILTER2").found);
  // The number freed by the removal is given out again while 74 stays with GAIN2. An index kept
  // from before a removal may therefore mean another keyword later.
  EXPECT_EQ(fits_keyinsert(h.get(), "OTHER", FITS_TYPE_INTEGER), a);  // number taken again
  ASSERT_EQ(fits_append(h.get(), 18, nullptr, "one"), 1);
  ASSERT_EQ(fits_append(h.get(), 17, nullptr, "note"), 1);
  ASSERT_EQ(fits_append(h.get(), 18, nullptr, "two"), 1);
  // Removing HISTORY takes out both of its cards, on either side of the COMMENT card, which stays.
  ASSERT_EQ(fits_remove(h.get(), 18, 0), 1);
  ASSERT_EQ(h->commentary.size(), 1u);
  EXPECT_EQ(h->commentary[0].text, "note");
  EXPECT_EQ(fits_remove(h.get(), 500, 0), 0);
}

TEST(FitsLibrary, CopyIsIndependentAndHasNoFile) {
  HeaderPtr h(p_fits_newopen(200, 16, 2, 1, 1, 0, 0));
  VAL v{};
  std::strcpy(v.s, "M31");
  fits_modify(h.get(), 13, &v);
  // The original is changed after the copy is made, so a copy that shared its texts would show
  // M42.
  HeaderPtr c(p_fits_copy(h.get()));
  ASSERT_TRUE(c);
  std::strcpy(v.s, "M42");
  fits_modify(h.get(), 13, &v);
  EXPECT_EQ(c->entries[13].texts.at(0), "M31");
  // -1 means the copy has no open file, so it carries keywords only and closing it cannot affect a
  // descriptor held elsewhere.
  EXPECT_EQ(c->fd, -1);
  EXPECT_EQ(p_fits_copy(nullptr), nullptr);
}

TEST(FitsLibrary, FailedWriteLeavesTheOldFileAndNoLeftovers) {
  const std::string dir = TempPath("safe");
  // Removes what an earlier run left, since the test counts the files in the folder at the end.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = dir + "/frame.fits";
  { std::ofstream(path) << "old contents"; }
  // Lives on the stack and was not made by the library, so it is not put in a HeaderPtr, which
  // would pass it to fits_close.
  FITSHEADER broken{};  // no entries: not a writable header
  EXPECT_EQ(fits_write(&broken, "x", PACK_NATIVE, path.c_str()), 0);
  HeaderPtr h(p_fits_newopen(200, 16, 2, 2, 2, 0, 0));
  const int16_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(fits_write(h.get(), data, static_cast<PACK>(7), path.c_str()), 0);
  EXPECT_EQ(fits_write(h.get(), data, PACK_NATIVE, (dir + "/missing/frame.fits").c_str()), 0);
  // Read after three writes that failed for different reasons: an unusable header, an unsupported
  // packing and a missing folder. The first two were aimed at this very path and must not have
  // touched it.
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "old contents");
  // The same header, data and path succeed with a valid packing, so the refusals above came from
  // the arguments and not from the set-up.
  ASSERT_EQ(fits_write(h.get(), data, PACK_NATIVE, path.c_str()), 1);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left beside it
  HeaderPtr r(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(r);
  float v[4];
  ASSERT_EQ(fits_read(r.get(), v, 0, 0, nullptr), 1);
  EXPECT_EQ(v[3], 4.0f);
}

// A write that may only make a new file: a file that appears at the name
// while the samples are written stays, and the new one is dropped.
TEST(FitsLibrary, ANewFileWriteNeverReplacesAFileThatAppearedMeanwhile) {
  const std::string dir = TempPath("new only");
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Reaches the sample source as a void pointer, so it must outlive the write call.
  struct Context {
    std::string path;
    bool makeFile;
  };
  // Called by the writer while it is producing the file, so a file made in here appears after any
  // check at the start of the write. The unnamed argument is the first sample's position, not
  // needed because the samples are all zero. Each takes 2 bytes, as BITPIX is 16.
  auto source = [](void* c, int64_t, int64_t count, unsigned char* out) {
    auto* context = static_cast<Context*>(c);
    if (context->makeFile) std::ofstream(context->path) << "appeared";
    std::memset(out, 0, static_cast<size_t>(count) * 2);
    return true;
  };
  HeaderPtr h(p_fits_newopen(200, 16, 2, 4, 4, 0, 0));
  Context appearing{dir + "/frame_0001.fit", true};
  // Starts as neither 0 nor 1, so the check below proves that the call filled it in.
  int existed = -1;
  EXPECT_EQ(fits_write_samples_new(h.get(), source, &appearing, appearing.path.c_str(), &existed), 0);
  EXPECT_EQ(existed, 1);
  std::ifstream in(appearing.path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "appeared");
  Context fresh{dir + "/frame_0002.fit", false};
  EXPECT_EQ(fits_write_samples_new(h.get(), source, &fresh, fresh.path.c_str(), &existed), 1);
  EXPECT_EQ(existed, 0);
  HeaderPtr r(p_fits_open(fresh.path.c_str(), 50));
  EXPECT_TRUE(r);
  EXPECT_EQ(fits_write_samples_new(h.get(), source, &fresh, (dir + "/missing/x.fit").c_str(), &existed), 0);
  // The write failed for want of a folder and not because of an existing file. The flag lets a
  // caller tell the two apart, for instance to try the next number only in the other case.
  EXPECT_EQ(existed, 0);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2u);  // no temporary file left beside them
}

// The library's writes used to make their own temporary file: a name of 235
// characters or more failed, and the new file got the umask's mode, so a
// private file came back readable by everyone.
TEST(FitsLibrary, WritesKeepTheModeFollowLinksAndRefuseReadOnlyFiles) {
  const std::string dir = TempPath("replace");
  fs::remove_all(dir);
  fs::create_directories(dir);
  HeaderPtr h(p_fits_newopen(200, 16, 2, 2, 2, 0, 0));
  const int16_t data[4] = {1, 2, 3, 4};
  // Uses the error_code form so that a missing file counts as size 0 and fails a comparison, where
  // the plain form would throw and end the test.
  auto size = [](const std::string& p) {
    std::error_code missing;
    const auto n = fs::file_size(p, missing);
    return missing ? 0u : n;
  };

  const std::string priv = dir + "/private.fits";
  { std::ofstream(priv) << "old"; }
  // Readable and writable by the owner only. A replacement file made with default permissions
  // would usually be open to others, which the check after the write would notice.
  fs::permissions(priv, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(fits_write(h.get(), data, PACK_NATIVE, priv.c_str()), 1);
  EXPECT_EQ(fs::status(priv).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // One block for the header, which has fewer than 36 cards, and one for the 8 data bytes with
  // their padding.
  EXPECT_EQ(size(priv), 2u * 2880u);

  // The name has 250 characters, close to the usual limit of 255 for one name. A temporary name
  // made by adding a longer ending to it would be too long to create.
  const std::string longName = dir + "/" + std::string(245, 'f') + ".fits";
  EXPECT_EQ(fits_write(h.get(), data, PACK_NATIVE, longName.c_str()), 1);
  EXPECT_EQ(size(longName), 2u * 2880u);

  // The target is relative and is resolved from the link's own folder. Writing to the link has to
  // replace the file it points to; a rename onto the link's name would put a plain file in its
  // place.
  fs::create_symlink("private.fits", dir + "/link.fits");
  ASSERT_EQ(fits_write(h.get(), data, PACK_NATIVE, (dir + "/link.fits").c_str()), 1);
  EXPECT_TRUE(fs::is_symlink(dir + "/link.fits"));

  const std::string locked = dir + "/locked.fits";
  { std::ofstream(locked) << "old"; }
  // Replacing a file by renaming needs write permission on the folder only, so the file's own
  // read-only mode has to be checked separately for the write to be refused. The 3 bytes of "old"
  // must remain.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(fits_write(h.get(), data, PACK_NATIVE, locked.c_str()), 0);
  EXPECT_EQ(size(locked), 3u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 4u);  // nothing but the four names
}

TEST(FitsLibrary, ReleasedFileCannotBeReadButKeepsKeywords) {
  HeaderPtr h(p_fits_newopen(200, 16, 2, 2, 1, 0, 0));
  const int16_t data[2] = {1, 2};
  const std::string path = TempPath("release.fits");
  ASSERT_EQ(fits_write(h.get(), data, PACK_NATIVE, path.c_str()), 1);
  HeaderPtr r(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(r);
  // Gives up the open file while the header stays valid. Samples can no longer be read, but the
  // entries are in memory and keep their values.
  fits_release_file(r.get());
  float v[2];
  EXPECT_EQ(fits_read(r.get(), v, 0, 0, nullptr), 0);
  EXPECT_EQ(r->entries[3].i, 2);
}

TEST(FitsLibrary, PlanesCanBeReadOneByOne) {
  HeaderPtr h(p_fits_newopen(200, 16, 3, 2, 1, 3, 0));
  const int16_t data[6] = {1, 2, 3, 4, 5, 6};
  const std::string path = TempPath("planes.fits");
  ASSERT_EQ(fits_write(h.get(), data, PACK_NATIVE, path.c_str()), 1);
  HeaderPtr r(p_fits_open(path.c_str(), 50));
  ASSERT_TRUE(r);
  float plane[2];
  // Positions count samples over the whole image. A plane has 2 x 1 samples, so the third starts
  // at 2 * 2 = 4 and holds the values 5 and 6.
  ASSERT_EQ(fits_read_samples(r.get(), 4, 2, plane, 0, 0, nullptr), 1);
  EXPECT_EQ(plane[0], 5.0f);
  EXPECT_EQ(plane[1], 6.0f);
  // Samples 5 and 6 are asked for and the last one is 5. A range that runs past the end is refused
  // as a whole, not shortened.
  EXPECT_EQ(fits_read_samples(r.get(), 5, 2, plane, 0, 0, nullptr), 0);
}

}  // namespace
