// Keyword entries of a header: the standard table, parsing of cards read
// from a file, formatting of cards to write, and the entry operations.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "FitsCards.h"
#include "fits/Fits.h"

namespace fits_detail {
namespace {

// Turns 80-character header cards into entries and back, while keeping what a file held and where
// it stood. ParseCards stores usable values as entries and keeps other text as commentary, both
// with their card numbers. The fits_ calls find, insert, change and remove entries by index; an
// index stays good because removal clears a slot and does not shift the list. fits_header_cards
// rebuilds the header, using the stored numbers to interleave old cards with new ones.
// InitStandardEntries has to run before parsing or editing, since the first kFitsStandardCount
// slots are addressed by fixed index.
struct StandardEntry {
  const char* name;
  int type;
};

// The standard keywords by index, with the library's value type. The index
// is shared with the engine's keyword store.
constexpr std::array<StandardEntry, kFitsStandardCount> kStandard = {{
    {"SIMPLE", FITS_TYPE_LOGICAL},   {"BITPIX", FITS_TYPE_INTEGER},
    {"NAXIS", FITS_TYPE_INTEGER},    {"NAXIS1", FITS_TYPE_INTEGER},
    {"NAXIS2", FITS_TYPE_INTEGER},   {"NAXIS3", FITS_TYPE_INTEGER},
    {"NAXIS4", FITS_TYPE_INTEGER},   {"DATE", FITS_TYPE_STRING},
    {"ORIGIN", FITS_TYPE_STRING},    {"DATE-OBS", FITS_TYPE_STRING},
    {"TELESCOP", FITS_TYPE_STRING},  {"INSTRUME", FITS_TYPE_STRING},
    {"OBSERVER", FITS_TYPE_STRING},  {"OBJECT", FITS_TYPE_STRING},
    {"EQUINOX", FITS_TYPE_REAL},     {"AUTHOR", FITS_TYPE_STRING},
    {"REFERENC", FITS_TYPE_STRING},  {"COMMENT", FITS_TYPE_STRING},
    {"HISTORY", FITS_TYPE_STRING},   {"BLCOMM", FITS_TYPE_NONE},
    {"BSCALE", FITS_TYPE_REAL},      {"BZERO", FITS_TYPE_REAL},
    {"BUNIT", FITS_TYPE_STRING},     {"BLANK", FITS_TYPE_INTEGER},
    {"CTYPE1", FITS_TYPE_STRING},    {"CTYPE2", FITS_TYPE_STRING},
    {"CRPIX1", FITS_TYPE_REAL},      {"CRPIX2", FITS_TYPE_REAL},
    {"CRVAL1", FITS_TYPE_REAL},      {"CRVAL2", FITS_TYPE_REAL},
    {"CDELT1", FITS_TYPE_REAL},      {"CDELT2", FITS_TYPE_REAL},
    {"CROTA1", FITS_TYPE_REAL},      {"CROTA2", FITS_TYPE_REAL},
    {"DATAMAX", FITS_TYPE_REAL},     {"DATAMIN", FITS_TYPE_REAL},
    {"SATURATE", FITS_TYPE_REAL},    {"XPIXSZ", FITS_TYPE_REAL},
    {"YPIXSZ", FITS_TYPE_REAL},      {"EXPTIME", FITS_TYPE_REAL},
    {"DARKTIME", FITS_TYPE_REAL},    {"TIME-OBS", FITS_TYPE_STRING},
    {"CCD-TEMP", FITS_TYPE_REAL},    {"SET-TEMP", FITS_TYPE_REAL},
    {"FILTER", FITS_TYPE_STRING},    {"NOTES", FITS_TYPE_STRING},
    {"XBINNING", FITS_TYPE_INTEGER}, {"YBINNING", FITS_TYPE_INTEGER},
    {"XORGSUBF", FITS_TYPE_INTEGER}, {"YORGSUBF", FITS_TYPE_INTEGER},
    {"EGAIN", FITS_TYPE_REAL},       {"FOCALLEN", FITS_TYPE_REAL},
    {"APTDIA", FITS_TYPE_REAL},      {"APTAREA", FITS_TYPE_REAL},
    {"CSTRETCH", FITS_TYPE_STRING},  {"CBLACK", FITS_TYPE_INTEGER},
    {"CWHITE", FITS_TYPE_INTEGER},   {"PEDESTAL", FITS_TYPE_INTEGER},
    {"SBSTDVER", FITS_TYPE_STRING},  {"SWCREATE", FITS_TYPE_STRING},
    {"SWMODIFY", FITS_TYPE_STRING},  {"SWOWNER", FITS_TYPE_STRING},
    {"TRAKTIME", FITS_TYPE_REAL},    {"SNAPSHOT", FITS_TYPE_INTEGER},
    {"IMAGETYP", FITS_TYPE_STRING},  {"OBJCTRA", FITS_TYPE_STRING},
    {"OBJCTDEC", FITS_TYPE_STRING},  {"CENTAZ", FITS_TYPE_STRING},
    {"CENTALT", FITS_TYPE_STRING},   {"SITELAT", FITS_TYPE_STRING},
    {"SITELONG", FITS_TYPE_STRING},  {"EXPOSURE", FITS_TYPE_REAL},
    {"MIDPOINT", FITS_TYPE_STRING},
}};

// Standard entries whose value is several lines, one card per line.
bool IsMultiValue(int index) { return index == 15 || index == 16 || index == 60; }

// The lines of these two keywords live in header.commentary and not in the entry's texts, so the
// modify, append, remove and write paths all branch on this test.
bool IsCommentary(int index) { return index == kIndexComment || index == kIndexHistory; }

// Maps ASCII letters only, so the result does not depend on the locale.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (Upper(a[k]) != Upper(b[k])) return false;
  return true;
}

// Ignores case and gives the position in kStandard, which is also the position in header.entries.
// Returns -1 for a keyword outside the table.
int StandardIndex(std::string_view name) {
  for (int k = 0; k < kFitsStandardCount; ++k)
    if (EqualNoCase(name, kStandard[static_cast<size_t>(k)].name)) return k;
  return -1;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Clears the whole array first, so a short name is followed by zeros and comparisons as a C string
// work. Characters past the eighth are dropped.
void SetName(FITSENTRY& e, std::string_view name) {
  std::memset(e.name, 0, sizeof e.name);
  for (size_t k = 0; k < name.size() && k < 8; ++k) e.name[k] = Upper(name[k]);
}

// A value as found on a card, before it is matched to an entry's type.
struct ParsedValue {
  int type = FITS_TYPE_NONE;
  // Set only for integers within the int32_t range. It stays false for reals, and for integers too
  // long for int64_t, which ParseValue hands back as reals.
  bool integerFits32 = false;
  int64_t i = 0;
  // Filled for integers as well, so a real entry can take either numeric type from here.
  double d = 0.0;
  uint8_t l = 0;
  std::string text;     // string value, or the number or logical as written
  std::string comment;
};

// Takes what follows the value. Text that does not start with a slash is ignored. Just one blank
// after the slash is removed, so further indentation of the comment survives.
void ParseComment(std::string_view rest, ParsedValue& v) {
  rest = TrimLeft(rest);
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    v.comment = std::string(TrimRight(rest));
  }
}

// Parses the value field (columns 11..80). False for an undefined, complex
// or malformed value.
bool ParseValue(std::string_view field, ParsedValue& v) {
  std::string_view s = TrimLeft(field);
  if (s.empty() || s.front() == '/') return false;
  if (s.front() == '\'') {
    std::string text;
    size_t k = 1;
    // Inside quotes a doubled quote stands for one quote character, and a single one ends the
    // string. 'O''Hara ' / name gives the text O'Hara and the comment name.
    for (;;) {
      if (k >= s.size()) return false;  // no closing quote
      if (s[k] == '\'') {
        if (k + 1 < s.size() && s[k + 1] == '\'') {
          text.push_back('\'');
          k += 2;
          continue;
        }
        break;
      }
      text.push_back(s[k]);
      ++k;
    }
    // Trailing blanks of a string value carry no meaning; leading ones do.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    v.type = FITS_TYPE_STRING;
    v.text = std::move(text);
    ParseComment(s.substr(k + 1), v);
    return true;
  }
  // A number or logical ends at the first blank or slash, so 16/bits still yields the token 16 and
  // the comment bits.
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '/') ++end;
  std::string token(s.substr(0, end));
  ParseComment(s.substr(end), v);
  if (token == "T" || token == "F") {
    v.type = FITS_TYPE_LOGICAL;
    v.l = token == "T" ? 1 : 0;
    v.text = token;
    return true;
  }
  // An opening parenthesis starts a complex value, which has no entry type here; the caller keeps
  // such a card as text.
  if (token.empty() || token.front() == '(') return false;
  // Taken before the D exponent is rewritten below, so the text stays exactly as the card had it.
  v.text = token;
  bool isReal = token.find_first_of(".EeDd") != std::string::npos;
  if (!isReal) {
    const char* b = token.data();
    const char* e = b + token.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here and again for
    // reals.
    if (*b == '+') ++b;
    int64_t value = 0;
    auto [p, ec] = std::from_chars(b, e, value);
    if (ec == std::errc() && p == e) {
      v.type = FITS_TYPE_INTEGER;
      v.i = value;
      v.d = static_cast<double>(value);
      v.integerFits32 = value >= std::numeric_limits<int32_t>::min() &&
                        value <= std::numeric_limits<int32_t>::max();
      return true;
    }
    // A well-formed integer too large for int64_t falls through and is read as a real:
    // 99999999999999999999 becomes 1e20 with its digits kept in text. Malformed tokens such as 12x
    // are refused.
    if (ec != std::errc::result_out_of_range || p != e) return false;
  }
  // Fortran-style D exponents are read as E.
  for (char& c : token)
    if (c == 'D' || c == 'd') c = 'E';
  const char* b = token.data();
  const char* e = b + token.size();
  if (*b == '+') ++b;
  double value = 0.0;
  auto [p, ec] = std::from_chars(b, e, value);
  // The whole token must be consumed, so 1.5abc is refused, and so is 1E999, which is out of range
  // for a double.
  if (ec != std::errc() || p != e || !std::isfinite(value)) return false;
  v.type = FITS_TYPE_REAL;
  v.d = value;
  return true;
}

// Stores a parsed value into entry e of the expected type, converting
// numbers the way other programs commonly write them (EXPTIME = 30 for a
// real keyword). False when the value does not suit the entry.
bool StoreValue(FITSENTRY& e, const ParsedValue& v) {
  // The entry's type decides, not the card's. On a mismatch nothing in the entry has been changed
  // yet, so the caller can still keep the card verbatim.
  switch (e.type) {
    case FITS_TYPE_LOGICAL:
      if (v.type != FITS_TYPE_LOGICAL) return false;
      e.l = v.l;
      break;
    case FITS_TYPE_INTEGER:
      if (v.type == FITS_TYPE_INTEGER && v.integerFits32) {
        // A real with no fraction is accepted for an integer keyword: 2.0 is stored as 2, while
        // 2.5 fails. The range test comes before the cast because converting an out-of-range
        // double to int32_t is undefined.
        e.i = static_cast<int32_t>(v.i);
      } else if (v.type == FITS_TYPE_REAL && v.d == std::trunc(v.d) && v.d >= -2147483648.0 &&
                 v.d <= 2147483647.0) {
        e.i = static_cast<int32_t>(v.d);
      } else {
        return false;
      }
      break;
    case FITS_TYPE_REAL:
      if (v.type != FITS_TYPE_REAL && v.type != FITS_TYPE_INTEGER) return false;
      // The second case of the test below catches integers beyond int64_t. They arrive typed as
      // reals, but their text has no point or exponent.
      e.d = v.d;
      // An integer stays an integer in the file (CRPIX1 = 64 must not come
      // back as 64.0, and one beyond 2^53 would come back rounded).
      if (v.type == FITS_TYPE_INTEGER || (!v.integerFits32 && v.text.find_first_of(".EeDd") == std::string::npos))
        e.fileToken = v.text;
      break;
    case FITS_TYPE_STRING:
      // No type check here: a number or logical under a string keyword is stored as the token
      // written, so DATE = 2000 gives the text 2000.
      e.texts.assign(1, v.text);
      break;
    default:
      return false;
  }
  e.comment = v.comment;
  // Set last, after the type checks. ParseCards reads it to tell a first card from a repeated one.
  e.present = 1;
  return true;
}

}  // namespace

bool IsValidBitpix(int bitpix) {
  return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == 64 || bitpix == -32 ||
         bitpix == -64;
}

// Lower case is refused too, so a card with a lower-case keyword does not become an entry.
// ParseCards keeps it verbatim unless it is COMMENT or HISTORY, which it matches without regard to
// case.
bool IsValidKeyName(std::string_view name) {
  if (name.empty() || name.size() > 8) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

// Names that the general entry loop of fits_header_cards must leave out. ParseCards also does not
// keep odd or repeated cards of these names, since they could contradict the structure written.
// NAXIS followed by digits alone counts, so NAXIS12 matches and NAXISX does not.
bool IsWrittenByLibrary(std::string_view name) {
  if (name == "SIMPLE" || name == "BITPIX" || name == "NAXIS" || name == "EXTEND" || name == "END" ||
      name == "XTENSION" || name == "CHECKSUM" || name == "DATASUM")
    return true;
  return name.size() > 5 && name.substr(0, 5) == "NAXIS" &&
         name.find_first_not_of("0123456789", 5) == std::string_view::npos;
}

// Removes the raw cards of one keyword from commentary, limited to the given kind (verbatim or
// repeated). Without this a keyword that gets a new value would be written twice, once from its
// entry and once from the old card. The other cards keep their order.
void DropFileCards(FITSHEADER& header, std::string_view name, int kind) {
  auto isValueCardOf = [&](const FITSCOMMENTARY& c) {
    const std::string_view card(c.text);
    return c.index == kind && card.size() >= 10 && card.substr(8, 2) == "= " &&
           TrimRight(card.substr(0, 8)) == name;
  };
  // Every keyword change passes here: most headers have no such card.
  if (std::none_of(header.commentary.begin(), header.commentary.end(), isValueCardOf)) return;
  std::vector<FITSCOMMENTARY> kept;
  kept.reserve(header.commentary.size());
  bool dropping = false;
  for (FITSCOMMENTARY& c : header.commentary) {
    const std::string_view card(c.text);
    if (c.index == kind) {
      // A dropped card takes the CONTINUE cards of its string with it.
      if (!(dropping && card.substr(0, 8) == "CONTINUE")) dropping = isValueCardOf(c);
    } else {
      dropping = false;
    }
    // The card view and the test above refer to c.text, so the move has to come last.
    if (!dropping) kept.push_back(std::move(c));
  }
  header.commentary = std::move(kept);
}

bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 32 && u <= 126;
  });
}

// Length the text takes between the enclosing quotes, where each inner quote is doubled: O'Hara
// has 6 characters and needs 7.
size_t QuotedLength(std::string_view text) {
  return text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\''));
}

// Builds the fixed part of the list: slot k holds standard keyword k with its name and type but no
// value yet. room only reserves space for further keywords, and a negative one counts as zero.
void InitStandardEntries(FITSHEADER& header, int room) {
  header.entries.clear();
  header.entries.reserve(static_cast<size_t>(kFitsStandardCount + std::max(room, 0)));
  header.entries.resize(kFitsStandardCount);
  for (int k = 0; k < kFitsStandardCount; ++k) {
    FITSENTRY& e = header.entries[static_cast<size_t>(k)];
    SetName(e, kStandard[static_cast<size_t>(k)].name);
    e.type = kStandard[static_cast<size_t>(k)].type;
  }
}

// Reads the data layout from the entries. Fails if BITPIX, NAXIS or one of the NAXISn cards it
// calls for is absent or out of range. On failure bitpix and axes may already have been changed.
bool HeaderAxes(const FITSHEADER& header, int& bitpix, std::vector<int64_t>& axes) {
  const auto& en = header.entries;
  if (en.size() < kFitsStandardCount || !en[kIndexBitpix].present || !en[kIndexNaxis].present)
    return false;
  bitpix = en[kIndexBitpix].i;
  int naxis = en[kIndexNaxis].i;
  if (!IsValidBitpix(bitpix) || naxis < 0 || naxis > 999) return false;
  axes.clear();
  for (int n = 1; n <= naxis; ++n) {
    const FITSENTRY* e = nullptr;
    if (n <= 4) {
      e = &en[static_cast<size_t>(kIndexNaxis1 + n - 1)];
    } else {
      // Only the first four axes have fixed slots; from NAXIS5 on the entry is searched by name.
      KEYFIND f = fits_anykeyfind(&header, ("NAXIS" + std::to_string(n)).c_str());
      if (f.found) e = &en[static_cast<size_t>(f.index)];
    }
    // The type test matters for axes above 4: a length beyond int32_t makes ParseCards store a
    // real entry, whose i does not hold the length.
    if (e == nullptr || !e->present || e->type != FITS_TYPE_INTEGER || e->i < 0) return false;
    axes.push_back(e->i);
  }
  return true;
}

// Multiplies the axis lengths with overflow checks. With bitpix -32 and axes 100 and 50, samples
// is 5000 and bytes is 5000 * 4 = 20000. No axes means no data, so samples starts at 0 in that
// case. False on overflow, with the outputs then unusable.
bool DataBytes(int bitpix, const std::vector<int64_t>& axes, int64_t& bytes, int64_t& samples) {
  samples = axes.empty() ? 0 : 1;
  for (int64_t a : axes)
    if (__builtin_mul_overflow(samples, a, &samples)) return false;
  return !__builtin_mul_overflow(samples, static_cast<int64_t>(std::abs(bitpix) / 8), &bytes);
}

// Fills a header already set up by InitStandardEntries. Cards must be full length, as substr
// throws when a card ends before the position asked for. Returns false when the first card is not
// SIMPLE or the layout is unusable, and the header is then left partly filled.
bool ParseCards(const std::vector<std::string_view>& cards, FITSHEADER& header) {
  // SIMPLE, BITPIX and NAXIS are the least a header can have.
  if (cards.size() < 3) return false;
  // Names of the further keywords so far: a header of many thousand cards
  // must not cost a search of all earlier entries per card.
  std::unordered_set<std::string> extraNames;
  // Keeps cards from up to but not including to, each with its own number. Trailing blanks are cut
  // here and restored by Pad on writing.
  auto keep = [&](int kind, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      header.commentary.push_back(
          FITSCOMMENTARY{kind, std::string(TrimRight(cards[k])), static_cast<int>(k)});
  };
  for (size_t c = 0; c < cards.size(); ++c) {
    std::string_view card = cards[c];
    std::string_view name = TrimRight(card.substr(0, 8));
    if (c == 0 && name != "SIMPLE") return false;
    if (name.empty()) {
      // Text under a blank keyword is commentary of the file's own; a blank
      // card spaces the header out and stays too.
      keep(kFitsVerbatimCard, c, c + 1);
      continue;
    }
    if (EqualNoCase(name, "COMMENT") || EqualNoCase(name, "HISTORY")) {
      FITSCOMMENTARY line;
      line.index = EqualNoCase(name, "COMMENT") ? kIndexComment : kIndexHistory;
      // Text starts right at column 9, so leading blanks are part of the line.
      line.text = std::string(TrimRight(card.substr(8)));
      line.cardNumber = static_cast<int>(c);
      header.commentary.push_back(std::move(line));
      continue;
    }
    ParsedValue v;
    if (card.substr(8, 2) != "= " || !IsValidKeyName(name) || !ParseValue(card.substr(10), v)) {
      // HIERARCH, CONTINUE without its string, commentary keywords,
      // undefined or complex values: kept as they are.
      if (c == 0) return false;
      if (!IsWrittenByLibrary(name)) keep(kFitsVerbatimCard, c, c + 1);
      continue;
    }
    // A string ending in '&' may go on over CONTINUE cards; they belong to
    // this card wherever it ends up.
    const size_t first = c;
    // ParseValue has already cut trailing blanks, so an '&' followed by padding inside the quotes
    // still counts.
    bool goesOn = v.type == FITS_TYPE_STRING && !v.text.empty() && v.text.back() == '&';
    while (goesOn && c + 1 < cards.size() && cards[c + 1].substr(0, 8) == "CONTINUE") {
      // Moves the main loop's index on, so the CONTINUE cards are not seen again as cards of their
      // own. One without a readable string is still taken along but ends the run.
      ++c;
      ParsedValue part;
      goesOn = ParseValue(cards[c].substr(10), part) && part.type == FITS_TYPE_STRING &&
               !part.text.empty() && part.text.back() == '&';
    }
    std::vector<std::string> continued;
    // The raw cards are stored, not their parsed text, so an unchanged string is written back with
    // the same breaks.
    for (size_t k = first + 1; k <= c; ++k) continued.emplace_back(cards[k]);
    auto attach = [&](FITSENTRY& e) {
      // Runs after the text is stored, so that cardNumbers[k] and continuation[k] belong to
      // texts[k]. The resize gives earlier lines without CONTINUE cards an empty list.
      e.cardNumbers.push_back(static_cast<int>(first));
      if (continued.empty()) return;
      e.continuation.resize(e.texts.size());
      e.continuation.back() = std::move(continued);
    };
    int index = StandardIndex(name);
    if (index == kIndexBlankComment) {
      keep(kFitsVerbatimCard, first, c + 1);
      continue;
    }
    // For a standard keyword this asks whether a value was stored, not whether a card was seen. If
    // EXPTIME = 'long' was kept verbatim, a later EXPTIME = 30 can still fill the entry.
    const bool repeated = index >= 0 ? header.entries[static_cast<size_t>(index)].present
                                     : !extraNames.emplace(name).second;
    if (repeated) {
      FITSENTRY* e = index >= 0 ? &header.entries[static_cast<size_t>(index)] : nullptr;
      if (e != nullptr && IsMultiValue(index) && v.type == FITS_TYPE_STRING) {
        // A text keyword gathers one line per card.
        e->texts.push_back(v.text);
        attach(*e);
      } else if (!IsWrittenByLibrary(name) && index != kIndexBscale && index != kIndexBzero &&
                 index != kIndexBlank) {
        // Further cards of a keyword stay in the file as they were; those
        // of the data's layout and encoding would contradict the value
        // written.
        keep(kFitsRepeatedCard, first, c + 1);
      }
      continue;
    }
    if (index >= 0) {
      FITSENTRY& e = header.entries[static_cast<size_t>(index)];
      if (!StoreValue(e, v)) {
        // A value of the wrong type stays in the file as text. A structural keyword is dropped
        // instead, and HeaderAxes then finds it absent.
        if (!IsWrittenByLibrary(name)) keep(kFitsVerbatimCard, first, c + 1);
        continue;
      }
      attach(e);
      continue;
    }
    FITSENTRY e;
    SetName(e, name);
    e.type = v.type;
    // An entry's integer has 32 bits. 3000000000 therefore becomes a real entry, and StoreValue
    // keeps the digits as fileToken so that the card is written back as an integer.
    if (v.type == FITS_TYPE_INTEGER && !v.integerFits32) e.type = FITS_TYPE_REAL;
    StoreValue(e, v);
    attach(e);
    header.entries.push_back(std::move(e));
  }
  const auto& en = header.entries;
  // Standard entries start out without a value, so this rejects a SIMPLE card that could not be
  // stored as well as SIMPLE = F.
  if (!en[kIndexSimple].present || en[kIndexSimple].l != 1) return false;
  int bitpix = 0;
  std::vector<int64_t> axes;
  if (!HeaderAxes(header, bitpix, axes)) return false;
  int64_t bytes = 0;
  int64_t samples = 0;
  if (!DataBytes(bitpix, axes, bytes, samples)) return false;
  // The file's own layout and scaling are recorded apart from the entries, so later edits of
  // BITPIX or BSCALE do not change how the file's data is described.
  header.fileBitpix = bitpix;
  header.fileAxes = axes;
  header.dataBytes = bytes;
  // Without these cards the scale is 1 and the offset 0, which leaves the stored samples
  // unchanged.
  header.fileBscale = en[kIndexBscale].present ? en[kIndexBscale].d : 1.0;
  header.fileBzero = en[kIndexBzero].present ? en[kIndexBzero].d : 0.0;
  header.fileHasBlank = en[kIndexBlank].present ? 1 : 0;
  // Has a meaning only when fileHasBlank is 1.
  header.fileBlank = en[kIndexBlank].i;
  return true;
}

}  // namespace fits_detail

using namespace fits_detail;

namespace {

// Brings a card to exactly kCardChars characters; a longer one is cut.
std::string Pad(std::string card) {
  card.resize(kCardChars, ' ');
  return card;
}

// A real value as FITS text: shortest form that reads back exactly, with a
// decimal point so that other readers see a real.
bool FormatReal(double d, std::string& out) {
  // Infinity and NaN have no form in a header, so the caller gets false and writes no card.
  if (!std::isfinite(d)) return false;
  char buf[40];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return false;
  const std::string_view s(buf, static_cast<size_t>(p - buf));
  const size_t e = s.find('e');
  const std::string_view mant = s.substr(0, e);
  out.assign(mant);
  // 64 becomes 64.0, and 1e+20 becomes 1.0E+20: the point goes into the mantissa, before the
  // exponent is added back with a capital E.
  if (mant.find('.') == std::string_view::npos) out.append(".0");
  if (e != std::string_view::npos) {
    out.push_back('E');
    out.append(s.substr(e + 1));
  }
  return true;
}

// Inverse of the quote handling in ParseValue: adds the enclosing quotes and doubles the inner
// ones.
std::string Quote(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    q.push_back(c);
    if (c == '\'') q.push_back('\'');
  }
  q.push_back('\'');
  return q;
}

// One value card: numbers and logicals right-aligned to column 30 as the
// fixed format asks, strings from column 11.
std::string ValueCard(const char* name, const std::string& value, bool rightAlign,
                      const std::string& comment) {
  // The name fills columns 1 to 8 and the value indicator columns 9 and 10, so the value starts at
  // column 11. Right-aligned, 16 gets 18 blanks and ends at column 30. With a 50-character comment
  // that would need 30 + 3 + 50 = 83 columns, so the value then starts at column 11 and the card
  // takes 65.
  std::string card(name);
  card.resize(8, ' ');
  card += "= ";
  // The value goes to column 30 unless that would cut the comment short.
  if (rightAlign && value.size() < 20 &&
      (comment.empty() || 30 + 3 + comment.size() <= static_cast<size_t>(kCardChars)))
    card += std::string(20 - value.size(), ' ');
  card += value;
  // The comment is left out when not even one character would fit after the separator. A longer
  // one is cut at the card's end, while the value keeps its room.
  if (!comment.empty() && card.size() + 3 < static_cast<size_t>(kCardChars)) {
    card += " / ";
    card += comment;
  }
  if (card.size() > static_cast<size_t>(kCardChars)) card.resize(kCardChars);
  return Pad(std::move(card));
}

// Number of cards (not counting CONTINUE cards) an entry writes.
size_t LineCount(const FITSENTRY& e) {
  switch (e.type) {
    case FITS_TYPE_LOGICAL:
    case FITS_TYPE_INTEGER:
    case FITS_TYPE_REAL: return 1;
    case FITS_TYPE_STRING: return e.texts.size();
    default: return 0;
  }
}

// The card of line k of an entry, with its CONTINUE cards.
void LineCards(const FITSENTRY& e, size_t k, std::vector<std::string>& out) {
  std::string value;
  switch (e.type) {
    case FITS_TYPE_LOGICAL:
      out.push_back(ValueCard(e.name, e.l ? "T" : "F", true, e.comment));
      break;
    case FITS_TYPE_INTEGER:
      out.push_back(ValueCard(e.name, std::to_string(e.i), true, e.comment));
      break;
    case FITS_TYPE_REAL:
      // The file's own spelling of the number wins over the double. fits_modify clears it when the
      // value changes, or the old number would be written again.
      if (!e.fileToken.empty()) out.push_back(ValueCard(e.name, e.fileToken, true, e.comment));
      else if (FormatReal(e.d, value)) out.push_back(ValueCard(e.name, value, true, e.comment));
      break;
    case FITS_TYPE_STRING:
      out.push_back(ValueCard(e.name, Quote(e.texts[k]), false, e.comment));
      if (k < e.continuation.size())
        for (const std::string& card : e.continuation[k]) out.push_back(Pad(card));
      break;
    default:
      break;
  }
}

void EntryCards(const FITSENTRY& e, std::vector<std::string>& out) {
  for (size_t k = 0; k < LineCount(e); ++k) LineCards(e, k, out);
}

// One card to write (with the CONTINUE cards of its string) and where it
// goes: cards read from a file by their number there, new ones after them.
struct CardGroup {
  // Sort key: major is a card position in the file and minor breaks ties between groups at the
  // same position.
  int64_t major = 0;
  int64_t minor = 0;
  std::string name;  // keyword of the card, "" for text under a blank keyword
  std::vector<std::string> cards;
};

// The families of coordinate keywords that take an axis number (CTYPE1,
// CRPIX2, CD1_2, PV2_1A, ...), longest first where one begins another.
struct WcsFamily {
  std::string_view prefix;
  bool pair;     // i_j or i_m after the prefix
  bool letter;   // may end in a description letter A..Z
};
constexpr WcsFamily kWcsFamilies[] = {
    {"CTYPE", false, true}, {"CUNIT", false, true}, {"CRVAL", false, true},
    {"CDELT", false, true}, {"CRPIX", false, true}, {"CROTA", false, false},
    {"CNAME", false, true}, {"CRDER", false, true}, {"CSYER", false, true},
    {"PC", true, true},     {"CD", true, true},     {"PV", true, true},
    {"PS", true, true},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(std::string_view s, size_t at) {
  while (at < s.size() && IsDigit(s[at])) ++at;
  return at;
}

// A coordinate keyword: its description letter (' ' for the primary one).
bool IsCoordinateKeyword(std::string_view name, char& letter) {
  for (const WcsFamily& f : kWcsFamilies) {
    if (name.substr(0, f.prefix.size()) != f.prefix) continue;
    size_t at = f.prefix.size();
    size_t end = SkipDigits(name, at);
    if (end == at) continue;
    if (f.pair) {
      if (end >= name.size() || name[end] != '_') continue;
      at = end + 1;
      end = SkipDigits(name, at);
      if (end == at) continue;
    }
    if (end == name.size()) {
      letter = ' ';
      return true;
    }
    // Exactly one capital letter may follow the numbers; CROTA does not allow one.
    if (f.letter && end + 1 == name.size() && name[end] >= 'A' && name[end] <= 'Z') {
      letter = name[end];
      return true;
    }
  }
  return false;
}

bool IsWcsAxes(std::string_view name, char& letter) {
  if (name.substr(0, 7) != "WCSAXES") return false;
  if (name.size() == 7) {
    letter = ' ';
    return true;
  }
  if (name.size() == 8 && name[7] >= 'A' && name[7] <= 'Z') {
    letter = name[7];
    return true;
  }
  return false;
}

// WCSAXES must come before every coordinate keyword, WCSAXESa before those
// of description a: each one is moved in front of the first such keyword
// that precedes it. Nothing else changes place.
void PutWcsAxesFirst(std::vector<CardGroup>& groups) {
  for (size_t w = 0; w < groups.size(); ++w) {
    char axesLetter = ' ';
    if (!IsWcsAxes(groups[w].name, axesLetter)) continue;
    for (size_t f = 0; f < w; ++f) {
      char letter = ' ';
      // The plain WCSAXES goes before coordinate keywords of any description, one with a letter
      // only before its own. CRPIX1, CTYPE1A, WCSAXESA becomes CRPIX1, WCSAXESA, CTYPE1A.
      if (IsCoordinateKeyword(groups[f].name, letter) && (axesLetter == ' ' || letter == axesLetter)) {
        // The rotation moves group w to place f and shifts those between back by one, so their
        // relative order is kept. Groups move whole, which holds CONTINUE cards to their string.
        std::rotate(groups.begin() + static_cast<std::ptrdiff_t>(f), groups.begin() + static_cast<std::ptrdiff_t>(w),
                    groups.begin() + static_cast<std::ptrdiff_t>(w + 1));
        break;
      }
    }
  }
}

bool SkippedOnWrite(const FITSENTRY& e) { return IsWrittenByLibrary(e.name); }

// The limit applies to the text as written, with inner quotes doubled.
bool ValidText(std::string_view text, size_t limit) {
  return IsPrintableAscii(text) && QuotedLength(text) <= limit;
}

}  // namespace

const char* fits_standard_name(int index) {
  if (index < 0 || index >= kFitsStandardCount) return nullptr;
  return kStandard[static_cast<size_t>(index)].name;
}

int fits_standard_type(int index) {
  if (index < 0 || index >= kFitsStandardCount) return FITS_TYPE_NONE;
  return kStandard[static_cast<size_t>(index)].type;
}

// Creates a header with the structural entries set and the rest without values. Only four sizes
// can be passed, hence the limit on naxis. Sizes beyond naxis are ignored: with naxis 2, n3 and n4
// are neither checked nor stored. The caller owns the result, which is null for bad arguments.
FITSHEADER* p_fits_newopen(int room, int bitpix, int naxis, int n1, int n2, int n3, int n4) {
  if (!IsValidBitpix(bitpix) || naxis < 0 || naxis > 4) return nullptr;
  const int sizes[4] = {n1, n2, n3, n4};
  for (int k = 0; k < naxis; ++k)
    if (sizes[k] < 0) return nullptr;
  auto* h = new (std::nothrow) FITSHEADER;
  if (h == nullptr) return nullptr;
  InitStandardEntries(*h, room);
  h->entries[kIndexSimple].present = 1;
  h->entries[kIndexSimple].l = 1;
  h->entries[kIndexBitpix].present = 1;
  h->entries[kIndexBitpix].i = bitpix;
  h->entries[kIndexNaxis].present = 1;
  h->entries[kIndexNaxis].i = naxis;
  for (int k = 0; k < naxis; ++k) {
    h->entries[static_cast<size_t>(kIndexNaxis1 + k)].present = 1;
    h->entries[static_cast<size_t>(kIndexNaxis1 + k)].i = sizes[k];
  }
  return h;
}

// Copies entries and commentary, with the card numbers that fix their order. The recorded file
// layout and scaling are not copied, so the new header does not describe the source file's data.
// The caller owns the result.
FITSHEADER* p_fits_copy(const FITSHEADER* source) {
  if (source == nullptr) return nullptr;
  auto* h = new (std::nothrow) FITSHEADER;
  if (h == nullptr) return nullptr;
  h->entries = source->entries;
  h->commentary = source->commentary;
  return h;
}

// Finds a keyword whether or not it has a value, ignoring case; fits_keyfind accepts only one with
// a value. A name over 8 characters is refused, since an entry could not hold it.
KEYFIND fits_anykeyfind(const FITSHEADER* header, const char* name) {
  KEYFIND r{0, FITS_TYPE_NONE, -1};
  if (header == nullptr || name == nullptr || *name == '\0' || std::strlen(name) > 8) return r;
  std::string_view n(name);
  for (size_t k = 0; k < header->entries.size(); ++k) {
    const FITSENTRY& e = header->entries[k];
    // An empty name marks a slot freed by fits_remove.
    if (e.name[0] != '\0' && EqualNoCase(n, e.name)) {
      r.found = 1;
      r.type = e.type;
      r.index = static_cast<int>(k);
      return r;
    }
  }
  return r;
}

KEYFIND fits_keyfind(const FITSHEADER* header, const char* name) {
  KEYFIND r = fits_anykeyfind(header, name);
  if (r.found && !header->entries[static_cast<size_t>(r.index)].present) r = KEYFIND{0, 0, -1};
  return r;
}

// Returns the index of a further keyword, creating it without a value; it is written only after
// fits_modify or fits_append sets one. Asking again with the same type gives the same index.
// Standard keywords, another type and END give -1.
int fits_keyinsert(FITSHEADER* header, const char* key, int type) {
  if (header == nullptr || key == nullptr || !IsValidKeyName(key) || std::string_view(key) == "END")
    return -1;
  if (type != FITS_TYPE_LOGICAL && type != FITS_TYPE_INTEGER && type != FITS_TYPE_REAL &&
      type != FITS_TYPE_STRING)
    return -1;
  KEYFIND f = fits_anykeyfind(header, key);
  if (f.found) {
    if (f.index < kFitsStandardCount || f.type != type) return -1;
    return f.index;
  }
  FITSENTRY e;
  SetName(e, key);
  e.type = type;
  try {
    // The file may have held this keyword with an unreadable value, kept as raw text; that card
    // gives way to the new entry.
    DropFileCards(*header, key, kFitsVerbatimCard);
    // A dropped entry's number is taken again before the list grows.
    for (size_t k = kFitsStandardCount; k < header->entries.size(); ++k) {
      if (header->entries[k].name[0] == '\0') {
        header->entries[k] = std::move(e);
        return static_cast<int>(k);
      }
    }
    header->entries.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return static_cast<int>(header->entries.size() - 1);
}

int fits_modify(FITSHEADER* header, int index, const VAL* value) {
  // Returns 1 on success and 0 otherwise. The index comes from a find or insert call or is a
  // standard one.
  if (header == nullptr || value == nullptr || index < 0 ||
      static_cast<size_t>(index) >= header->entries.size())
    return 0;
  FITSENTRY& e = header->entries[static_cast<size_t>(index)];
  if (e.name[0] == '\0') return 0;
  // The same real value again (BSCALE = 1 set by a save) keeps the file's
  // form of it.
  const bool sameReal = e.type == FITS_TYPE_REAL && e.present && e.d == value->d;
  try {
    DropFileCards(*header, e.name, kFitsVerbatimCard);
    switch (e.type) {
      case FITS_TYPE_LOGICAL:
        e.l = value->l ? 1 : 0;
        break;
      case FITS_TYPE_INTEGER:
        e.i = value->i;
        break;
      case FITS_TYPE_REAL:
        if (!std::isfinite(value->d)) return 0;
        e.d = value->d;
        break;
      case FITS_TYPE_STRING: {
        // strnlen bounds the read when the text fills s without a terminating zero.
        std::string_view text(value->s, strnlen(value->s, sizeof value->s));
        if (IsCommentary(index)) {
          if (!ValidText(text, kFitsMaxCommentaryChars)) return 0;
          // Setting COMMENT or HISTORY replaces all its lines by this one; fits_append adds a line
          // instead.
          std::erase_if(header->commentary, [&](const FITSCOMMENTARY& c) { return c.index == index; });
          header->commentary.push_back(FITSCOMMENTARY{index, std::string(text)});
        } else {
          if (!ValidText(text, kFitsMaxStringChars)) return 0;
          e.texts.assign(1, std::string(text));
        }
        break;
      }
      default:
        return 0;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The file's own form of the old value no longer applies; its place in
  // the file does.
  e.continuation.clear();
  if (!sameReal) e.fileToken.clear();
  // One text is left, so one place is kept. With the old numbers still there, a line appended
  // later would take the position of a former second card.
  if (e.cardNumbers.size() > 1) e.cardNumbers.resize(1);
  e.present = 1;
  return 1;
}

// Adds a line and leaves the earlier ones alone. COMMENT and HISTORY take it from cardText, other
// string keywords from value, and the one not used may be null. Other types return 0.
int fits_append(FITSHEADER* header, int index, const VAL* value, const char* cardText) {
  if (header == nullptr || index < 0 || static_cast<size_t>(index) >= header->entries.size())
    return 0;
  FITSENTRY& e = header->entries[static_cast<size_t>(index)];
  if (e.type != FITS_TYPE_STRING) return 0;
  try {
    if (IsCommentary(index)) {
      if (cardText == nullptr) return 0;
      std::string_view text = TrimRight(cardText);
      if (text.size() > static_cast<size_t>(kFitsMaxCommentaryChars) || !IsPrintableAscii(text))
        return 0;
      header->commentary.push_back(FITSCOMMENTARY{index, std::string(text)});
    } else {
      if (value == nullptr) return 0;
      std::string_view text(value->s, strnlen(value->s, sizeof value->s));
      if (!ValidText(text, kFitsMaxStringChars)) return 0;
      DropFileCards(*header, e.name, kFitsVerbatimCard);
      // The new line gets no card number, so fits_header_cards places it after the keyword's last
      // card from the file.
      e.texts.emplace_back(text);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  e.present = 1;
  return 1;
}

// Clears the value and everything kept for the keyword, but leaves the slot in the list so that
// other indexes stay as they are.
int fits_remove(FITSHEADER* header, int index, uint8_t /*option*/) {
  if (header == nullptr || index < 0 || static_cast<size_t>(index) >= header->entries.size())
    return 0;
  FITSENTRY& e = header->entries[static_cast<size_t>(index)];
  if (e.name[0] == '\0') return 0;
  if (IsCommentary(index))
    std::erase_if(header->commentary, [&](const FITSCOMMENTARY& c) { return c.index == index; });
  try {
    // This must come before the entry is reset, because the name passed is the entry's own array.
    // Repeated cards go too; if they stayed, the removed keyword would still appear in the written
    // header.
    DropFileCards(*header, e.name, kFitsVerbatimCard);
    DropFileCards(*header, e.name, kFitsRepeatedCard);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (index < kFitsStandardCount) {
    // A standard slot keeps its name and type, since its index has a fixed meaning. Any other slot
    // becomes nameless and can be reused by fits_keyinsert.
    int type = e.type;
    char name[9];
    std::memcpy(name, e.name, sizeof name);
    e = FITSENTRY{};
    std::memcpy(e.name, name, sizeof name);
    e.type = type;
  } else {
    e = FITSENTRY{};
  }
  return 1;
}

// Builds the cards in order: the structural ones first, then the rest sorted by place, then END.
// No blank cards are added after END. A null header, or one without its standard entries, gives an
// empty list.
std::vector<std::string> fits_header_cards(const FITSHEADER* header) {
  std::vector<std::string> out;
  if (header == nullptr || header->entries.size() < kFitsStandardCount) return out;
  const auto& en = header->entries;
  int bitpix = en[kIndexBitpix].i;
  int naxis = en[kIndexNaxis].present ? en[kIndexNaxis].i : 0;
  out.push_back(ValueCard("SIMPLE", "T", true, "conforms to the FITS standard"));
  out.push_back(ValueCard("BITPIX", std::to_string(bitpix), true, en[kIndexBitpix].comment));
  out.push_back(ValueCard("NAXIS", std::to_string(naxis), true, en[kIndexNaxis].comment));
  for (int n = 1; n <= naxis && n <= 999; ++n) {
    std::string name = "NAXIS" + std::to_string(n);
    const FITSENTRY* e = nullptr;
    if (n <= 4) {
      e = &en[static_cast<size_t>(kIndexNaxis1 + n - 1)];
    } else {
      KEYFIND f = fits_anykeyfind(header, name.c_str());
      if (f.found) e = &en[static_cast<size_t>(f.index)];
    }
    int64_t len = (e != nullptr && e->present) ? e->i : 0;
    out.push_back(ValueCard(name.c_str(), std::to_string(len), true, e ? e->comment : ""));
  }
  // EXTEND goes directly after the axes; the general loop below skips it by name.
  KEYFIND extend = fits_keyfind(header, "EXTEND");
  if (extend.found) EntryCards(en[static_cast<size_t>(extend.index)], out);

  // Every further card as a group with its place. The file's last keyword
  // card is where keywords new to the file go.
  std::vector<CardGroup> groups;
  int64_t lastKeyword = -1;
  for (const FITSCOMMENTARY& c : header->commentary) {
    CardGroup g;
    if (c.index == kFitsVerbatimCard || c.index == kFitsRepeatedCard) {
      g.name = std::string(TrimRight(std::string_view(c.text).substr(0, 8)));
      g.cards.push_back(Pad(c.text));
    } else {
      g.cards.push_back(Pad((c.index == kIndexComment ? "COMMENT " : "HISTORY ") + c.text));
    }
    // COMMENT, HISTORY and blank-keyword text have an empty name here and do not count. If a file
    // has keywords up to card 20 and comments from 21 to 30, a new keyword thus lands after card
    // 20.
    if (c.cardNumber >= 0 && !g.name.empty()) lastKeyword = std::max<int64_t>(lastKeyword, c.cardNumber);
    // Commentary added since reading sorts to the very end, and minor keeps it in the order it was
    // added.
    g.major = c.cardNumber >= 0 ? c.cardNumber : std::numeric_limits<int64_t>::max();
    g.minor = static_cast<int64_t>(groups.size());
    groups.push_back(std::move(g));
  }
  struct NewLine {
    const FITSENTRY* entry;
    size_t line;
    int64_t after;  // the last card of the entry's file lines, or -1
  };
  std::vector<NewLine> fresh;
  // Starts behind NAXIS4, as the structural entries have been written above.
  for (size_t k = kIndexNaxis4 + 1; k < en.size(); ++k) {
    const FITSENTRY& e = en[k];
    if (e.name[0] == '\0' || !e.present || SkippedOnWrite(e)) continue;
    if (IsCommentary(static_cast<int>(k)) || k == kIndexBlankComment) continue;
    if (k == kIndexBlank && bitpix < 0) continue;  // BLANK is for integer data only
    int64_t after = -1;
    for (size_t line = 0; line < LineCount(e); ++line) {
      if (line < e.cardNumbers.size() && e.cardNumbers[line] >= 0) {
        CardGroup g;
        g.name = e.name;
        LineCards(e, line, g.cards);
        if (g.cards.empty()) continue;
        g.major = e.cardNumbers[line];
        // Counts the CONTINUE cards, so a string at card 10 with one continuation gives 11, and a
        // new line goes behind both.
        after = g.major + static_cast<int64_t>(g.cards.size()) - 1;
        lastKeyword = std::max(lastKeyword, after);
        groups.push_back(std::move(g));
      } else {
        fresh.push_back(NewLine{&e, line, after});
      }
    }
  }
  // A new line of a keyword the file had follows that keyword's cards; a
  // keyword new to the file follows the file's last keyword card.
  constexpr int64_t kNewKeyword = int64_t{1} << 40;
  for (size_t n = 0; n < fresh.size(); ++n) {
    CardGroup g;
    g.name = fresh[n].entry->name;
    LineCards(*fresh[n].entry, fresh[n].line, g.cards);
    if (g.cards.empty()) continue;
    // A known line sorts at its keyword's last card with minor 1 or more, after that card's own
    // minor of 0. A new keyword adds 2^40, so at the same position it comes after such lines,
    // while n keeps new keywords in entry order. In a header with no file cards lastKeyword is -1,
    // which still sorts before new commentary.
    const bool known = fresh[n].after >= 0;
    g.major = known ? fresh[n].after : lastKeyword;
    g.minor = static_cast<int64_t>(n) + (known ? 1 : kNewKeyword);
    groups.push_back(std::move(g));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const CardGroup& a, const CardGroup& b) {
    return a.major != b.major ? a.major < b.major : a.minor < b.minor;
  });
  // Needs the sorted order, because it looks only at what stands in front of each WCSAXES.
  PutWcsAxesFirst(groups);
  for (CardGroup& g : groups)
    for (std::string& card : g.cards) out.push_back(std::move(card));
  out.push_back(Pad("END"));
  return out;
}

// Joins a string with its CONTINUE pieces: 'abc&' followed by 'def' gives abcdef. Without CONTINUE
// cards a final '&' belongs to the text and stays. Returns an empty string for other types or a
// line that does not exist.
std::string fits_entry_text(const FITSENTRY& entry, size_t line) {
  if (entry.type != FITS_TYPE_STRING || line >= entry.texts.size()) return {};
  const std::string& first = entry.texts[line];
  if (line >= entry.continuation.size() || entry.continuation[line].empty()) return first;
  // Each piece loses the '&' that says another one follows.
  auto piece = [](std::string_view text) {
    if (!text.empty() && text.back() == '&') text.remove_suffix(1);
    return text;
  };
  std::string joined(piece(first));
  for (const std::string& card : entry.continuation[line]) {
    ParsedValue v;
    // A piece that does not parse as a string adds nothing, and the join goes on with the next
    // card.
    if (card.size() > 10 && ParseValue(std::string_view(card).substr(10), v) && v.type == FITS_TYPE_STRING)
      joined += piece(v.text);
  }
  return joined;
}
