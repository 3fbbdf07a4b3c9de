#pragma once

// The FITS keyword store: the keywords that travel with one image.
//
// A CFitsHeader keeps two views of the same keywords:
//  - a typed view: the 73 standard keywords of StandardKeywords in fixed
//    cells addressed by index 0..72, plus freely named extra keywords
//    numbered 73, 74, ... in the order they were made;
//  - a mirror in the FITS library's FITSHEADER, which is what a FITS save
//    writes. Every change made here is passed on to the mirror at once;
//    failures of the mirror are not reported (the typed view keeps the
//    value regardless).
//
// Names: every operation taking a keyword accepts a standard index 0..72 or
// a name; the forms ending in At accept only 0..72 and return false for any
// other index. Keys of extra keywords are upper case and at most 8
// characters; a name given with lower-case letters or more than 8
// characters is keyed by the upper-case form of its first 8 characters and
// its spelling is kept (GetOriginalName). A name that equals a standard
// keyword apart from letter case ("object") is reported by FindKeyword as -1
// and is taken by the setters, getters and Remove as that standard keyword.
//
// Text values: the pointers returned by GetString and GetKeywordName stay
// valid until the next change of the same header.
//
// Walking every keyword (as the TIFF metadata writer does): for index 0 ..
// KeywordCount() - 1, name = GetKeywordName(index); skip "" (a removed extra
// keyword) and names for which Exists is false; GetValue(name, ...) gives
// the type and value, GetOriginalName the spelling an extra keyword was
// given, TranslateName the TIFF name. The cards a FITS save would write
// (the FITS Header window shows them) are fits_header_cards(GetFitsHeader()).
//
// The mirror follows every change but holds only what a FITS card can: a
// value it refuses (not-a-number, inf, text outside printable ASCII) leaves
// the keyword out of the mirror instead of keeping an older value there.
//
// Thread: user-interface thread only. Nothing here masks floating-point
// exceptions. Only the constructors throw (std::bad_alloc); the engine makes
// and copies headers through IPR_InitHeader and IPR_CopyHeader, which
// report IPR_E_MEMORY instead.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/ImageStore.h"

struct FITSHEADER;

// Value type of a keyword.
enum KeywordType : int {
  kKeywordString = 1,   // one line of text (at most 68 characters in a card; a
                        // long string read from a file is one longer line)
  kKeywordInteger = 2,  // 32-bit signed
  kKeywordReal = 3,     // 64-bit double
  kKeywordLogical = 4,  // 0 or 1
  kKeywordText = 5,     // several lines joined by '\n'; each SetString adds a line
  kKeywordBlank = 6,    // comment keyword without value: always present, never set or removed
};

// One row of the standard keyword table. alias is the name used in TIFF
// metadata: nullptr = never written to TIFF, "" = written under its own
// name, otherwise the alias text.
struct StandardKeyword {
  const char* name;
  KeywordType type;
  const char* alias;
};

inline constexpr int kStandardKeywordCount = 73;
// The standard keywords by index (0 SIMPLE .. 72 MIDPOINT). The index is
// shared with the FITS library's header entries and the TIFF metadata tag.
extern const StandardKeyword StandardKeywords[kStandardKeywordCount];

// Standard indexes other modules use by number.
enum StandardKeywordIndex : int {
  kKwSimple = 0, kKwBitpix = 1, kKwNaxis = 2, kKwNaxis1 = 3, kKwNaxis2 = 4, kKwNaxis3 = 5,
  kKwNaxis4 = 6, kKwDateObs = 9, kKwTelescop = 10, kKwInstrume = 11, kKwObserver = 12,
  kKwObject = 13, kKwComment = 17, kKwHistory = 18, kKwBlComm = 19, kKwBscale = 20,
  kKwBzero = 21, kKwBlank = 23, kKwXpixsz = 37, kKwYpixsz = 38, kKwExptime = 39, kKwTimeObs = 41,
  kKwCcdTemp = 42, kKwNotes = 45, kKwPedestal = 57, kKwSwmodify = 60, kKwExposure = 71,
};

// Results of CFitsHeader::FindKeyword.
inline constexpr int kLookupNew = 0;           // not found; valid new key as passed
inline constexpr int kLookupNewSpelling = -1;  // not found; keyed by its upper-case first 8 characters
inline constexpr int kLookupInvalid = 7;       // invalid, or collides with a keyword of another spelling

// A typed copy of a keyword's value (GetValue).
struct KeywordValue {
  int32_t integer = 0;
  double real = 0.0;
  uint8_t logical = 0;
  std::string text;  // string and text keywords; lines joined by '\n'
};

// One entry of the user's default-keyword list (the FITS Header settings).
struct DefaultKeyword {
  int index = -1;         // standard index 0..72, or -1: given by name
  int type = 1;           // 1 string, 2 integer, 3 real, 4 logical
  std::string name;       // used when index is -1
  std::string valueText;  // the value as the user typed it
  union {
    int32_t integer;
    double real;
    uint8_t logical;
  } value{};              // the parsed value
};

class CFitsHeader {
 public:
  // An empty header with BITPIX -32. With a nonzero width or height also
  // NAXIS (3 colour, 2 mono), NAXIS1, NAXIS2 and for colour NAXIS3 = 3, and
  // a mirror made by the FITS library for that size; with both 0 there is no
  // mirror. Throws std::bad_alloc without memory (callers use IPR_InitHeader).
  explicit CFitsHeader(int width = 0, int height = 0, bool colour = false);
  // Copies every keyword (extra keywords in their order, renumbered from 73
  // without removed ones) and the mirror. Throws std::bad_alloc.
  CFitsHeader(const CFitsHeader& other);
  CFitsHeader& operator=(const CFitsHeader&) = delete;
  virtual ~CFitsHeader();

  // Lookup: 1..6 found (its KeywordType; a standard keyword is found present
  // or not), kLookupNew, kLookupNewSpelling or kLookupInvalid. keywordIndex
  // (optional) receives the standard index or 73 + position of the keyword
  // found, else -1.
  int FindKeyword(const char* name, int* keywordIndex = nullptr) const;
  int FindKeyword(int index, int* keywordIndex = nullptr) const;

  // Setters: false when the keyword exists with another type, the name is
  // invalid, for BLCOMM, or when a new extra keyword cannot be allocated.
  // SetString serves string and text keywords (a new extra keyword is a
  // string): the text is cut into lines at each '\n' and after 67
  // characters (and, except for HISTORY and COMMENT, before the apostrophes
  // make the card value longer than 68); trailing white space of each line
  // is dropped. A text keyword gets each line added; a string keyword is
  // replaced by each line in turn, so the last line remains. An empty text
  // changes nothing and succeeds.
  bool SetString(const char* name, const char* text);
  bool SetInt(const char* name, int32_t value);
  bool SetReal(const char* name, double value);
  bool SetLogical(const char* name, bool value);
  bool SetStringAt(int index, const char* text);
  bool SetIntAt(int index, int32_t value);
  bool SetRealAt(int index, double value);
  bool SetLogicalAt(int index, bool value);

  // Removes a present keyword (false when absent, not found, invalid or
  // BLCOMM); option is passed to the FITS library.
  bool Remove(const char* name, uint8_t option = 0);
  bool RemoveAt(int index, uint8_t option = 0);

  // Typed copy of a present keyword's value and its KeywordType.
  bool GetValue(const char* name, int* type, KeywordValue* value) const;
  bool GetValueAt(int index, int* type, KeywordValue* value) const;
  // Text of a present string or text keyword, else null.
  const char* GetString(const char* name) const;
  const char* GetString(int index) const;
  // Value of an integer / real keyword, else 0.
  int32_t GetInt(const char* name) const;
  int32_t GetInt(int index) const;
  double GetReal(const char* name) const;
  double GetReal(int index) const;

  // Type of standard index 0..72, else 0.
  static int GetStandardType(int index);
  // FindKeyword with -1 reported as 0.
  int GetType(const char* name) const;

  // Whether the keyword is present. index receives the standard index, 73 +
  // position for an extra keyword, or -1 when not found; it is left alone
  // for an invalid name.
  bool Exists(const char* name, int* index = nullptr) const;
  bool ExistsAt(int index) const;

  // Name of standard index 0..72 (no header needed).
  static const char* GetStandardName(int index);
  // Name of index 0..72, or the key of extra index 73 and up ("" for a
  // removed one); null outside.
  const char* GetKeywordName(int index) const;
  // Kept spelling of an extra keyword, else null.
  const char* GetOriginalName(const char* name) const;

  // Number of keyword indexes in use: 73 + the extra positions (removed ones
  // included), and the extra array's capacity.
  int KeywordCount() const { return kStandardKeywordCount + static_cast<int>(m_extra.size()); }
  int ExtraCapacity() const { return m_extraCapacity; }

  // Mirrors one line of a keyword's value into the FITSHEADER; nothing
  // without a mirror. keywordIndex as FindKeyword gives it.
  void SyncKeyword(int keywordIndex, const char* line);

  // Takes over a header read from a file: the typed view is emptied and
  // takes the file's values, so that both views hold the same keywords;
  // then the header becomes the mirror, owned from now on. String values
  // are taken as the file holds them: a long string joined from its
  // CONTINUE cards (one line of any length), an empty string present and
  // empty. A keyword the file has more than once shows its first value
  // here; the mirror keeps its further cards. The same header again
  // changes nothing; null closes and drops the mirror.
  void LoadFitsHeader(FITSHEADER* header);
  // The mirror (may be null). It stays owned by this store.
  FITSHEADER* GetFitsHeader() const { return m_mirror; }
  // Makes a new mirror for the current typed keywords when there is none.
  // False without memory.
  bool EnsureMirror();

  // Applies the user's default-keyword list. Always 1.
  int ApplyDefaultKeywords();

  // Between keyword names and TIFF alias names, in place. towardsAlias
  // false: an alias (letter case ignored) becomes its keyword; a standard
  // keyword stays itself. true: a standard keyword becomes its alias (or
  // stays itself when it has none of its own), an extra keyword its kept
  // spelling. False for an invalid name or a keyword that is never written
  // to TIFF.
  bool TranslateName(std::string& name, bool towardsAlias) const;

 private:
  struct Cell {
    KeywordType type = kKeywordString;
    int32_t integer = 0;
    double real = 0.0;
    uint8_t logical = 0;
    std::string text;
  };
  struct ExtraCell {
    Cell cell;
    bool used = false;
    std::string key;
    std::string spelling;
  };
  struct Found {
    int result = kLookupInvalid;
    int index = -1;   // keyword index when found
    std::string key;  // key for a new keyword
    int standardCase = -1;  // standard index a -1 result differs from only in letter case
  };

  Found Lookup(const char* name) const;
  // Lookup, then a standard keyword for a name that differs from it only in
  // letter case.
  Found Resolve(const char* name) const;
  Cell* CellAt(int keywordIndex);
  const Cell* CellAt(int keywordIndex) const;
  bool IsPresent(int keywordIndex) const;
  int NewExtraCell(const Found& f, const char* name, KeywordType type);
  bool GrowExtra();
  bool SetNumber(const Found& f, const char* name, KeywordType type, int32_t i, double d, uint8_t l);
  // asRead: text is one line whatever its length (a value read from a
  // file), and an empty text is stored as a present, empty value.
  bool SetText(const Found& f, const char* name, const char* text, bool asRead);
  // Drops every keyword of the typed view.
  void Clear();
  bool RemoveFound(const Found& f, uint8_t option);
  bool GetValueFound(const Found& f, int* type, KeywordValue* value) const;

  Cell m_standard[kStandardKeywordCount];
  bool m_present[kStandardKeywordCount] = {};
  std::vector<ExtraCell> m_extra;
  std::map<std::string, int> m_extraMap;  // key -> position in m_extra
  std::vector<int> m_freeList;
  int m_extraCapacity = 0;
  FITSHEADER* m_mirror = nullptr;
};

// ---------------------------------------------------------------------------
// C entry points. A null header makes the first five return 0.

int IPR_SetKeywordString(CFitsHeader* header, const char* name, const char* text);
int IPR_SetKeywordInt(CFitsHeader* header, const char* name, int value);
// 1 and *text (valid until the header changes) for a present string or text keyword.
int IPR_GetKeywordString(CFitsHeader* header, const char* name, const char** text);
// 1 and *value for a present integer keyword.
int IPR_GetKeywordInt(CFitsHeader* header, const char* name, int* value);
int IPR_RemoveKeyword(CFitsHeader* header, const char* name);

// No header yet: *header = a new one of that size and colour. Existing
// header: BITPIX -32, NAXIS 3 or 2, NAXIS1, NAXIS2, for colour NAXIS3 = 3.
// Then BSCALE 1.0 and BZERO 0.0. IPR_E_MEMORY when a header cannot be made.
ImageStatus IPR_InitHeader(int width, int height, int colour, CFitsHeader** header);
// Deletes *header and stores a copy of source (null for null), without
// HISTORY when withoutHistory is nonzero. IPR_E_MEMORY (and *header null)
// when the copy cannot be made.
ImageStatus IPR_CopyHeader(const CFitsHeader* source, CFitsHeader** header, int withoutHistory);
void IPR_DeleteHeader(CFitsHeader* header);

// Takes ownership of list (allocated with new[], count entries; null with
// count 0 allowed), freeing the previous one. Returns 1.
int IPR_SetDefaultKeywords(DefaultKeyword* list, int count, int instrumeFlag, int imagetypConvention);
// Engine-wide values the camera keyword fill reads.
bool IPR_DefaultKeywordsHaveTimeObs();
int IPR_DefaultInstrumeFlag();
int IPR_ImagetypConventionFlag();
// At shut-down: empties the standard-name table and frees the default list.
void IPR_FreeKeywordTables();
