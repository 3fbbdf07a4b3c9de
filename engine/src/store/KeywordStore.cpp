// The FITS keyword store: typed cells of the standard and extra keywords,
// their mirror in the FITS library's header, the standard-name table and
// the user's default keywords.

#include "engine/FitsHeader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fits/Fits.h"

// Keeps a set of FITS keywords in two views: typed cells in memory and, when one exists, a FITS
// library header (the mirror) that the setters update through SyncKeyword. A name goes through
// Lookup or Resolve, giving a type and an index; indexes below kStandardKeywordCount are rows of
// this table, higher ones are slots of m_extra. Setters, getters and removal work from that pair.
// LoadFitsHeader fills the cells from a file's header and adopts it as mirror, while EnsureMirror
// builds a mirror from the cells. The name index and default list are process-wide and have no
// lock.
const StandardKeyword StandardKeywords[kStandardKeywordCount] = {
    {"SIMPLE", kKeywordLogical, nullptr},
    {"BITPIX", kKeywordInteger, nullptr},
    {"NAXIS", kKeywordInteger, nullptr},
    {"NAXIS1", kKeywordInteger, "ImageWidth"},
    {"NAXIS2", kKeywordInteger, "ImageHeight"},
    {"NAXIS3", kKeywordInteger, nullptr},
    {"NAXIS4", kKeywordInteger, ""},
    {"DATE", kKeywordString, ""},
    {"ORIGIN", kKeywordString, "Origin"},
    {"DATE-OBS", kKeywordString, "DateTime"},
    {"TELESCOP", kKeywordString, ""},
    {"INSTRUME", kKeywordString, "Make"},
    {"OBSERVER", kKeywordString, ""},
    {"OBJECT", kKeywordString, "Object"},
    {"EQUINOX", kKeywordReal, ""},
    {"AUTHOR", kKeywordText, "Author"},
    {"REFERENC", kKeywordText, "Reference"},
    {"COMMENT", kKeywordText, ""},
    {"HISTORY", kKeywordText, ""},
    {"BLCOMM", kKeywordBlank, nullptr},
    {"BSCALE", kKeywordReal, nullptr},
    {"BZERO", kKeywordReal, nullptr},
    {"BUNIT", kKeywordString, ""},
    {"BLANK", kKeywordInteger, ""},
    {"CTYPE1", kKeywordString, ""},
    {"CTYPE2", kKeywordString, ""},
    {"CRPIX1", kKeywordReal, ""},
    {"CRPIX2", kKeywordReal, ""},
    {"CRVAL1", kKeywordReal, ""},
    {"CRVAL2", kKeywordReal, ""},
    {"CDELT1", kKeywordReal, ""},
    {"CDELT2", kKeywordReal, ""},
    {"CROTA1", kKeywordReal, ""},
    {"CROTA2", kKeywordReal, ""},
    {"DATAMAX", kKeywordReal, ""},
    {"DATAMIN", kKeywordReal, ""},
    {"SATURATE", kKeywordReal, "SaturationLevel"},
    {"XPIXSZ", kKeywordReal, nullptr},
    {"YPIXSZ", kKeywordReal, nullptr},
    {"EXPTIME", kKeywordReal, "Exposure"},
    {"DARKTIME", kKeywordReal, "IntegrationTime"},
    {"TIME-OBS", kKeywordString, ""},
    {"CCD-TEMP", kKeywordReal, "Temperature"},
    {"SET-TEMP", kKeywordReal, "TempSetPoint"},
    {"FILTER", kKeywordString, "Filter"},
    {"NOTES", kKeywordString, "Notes"},
    {"XBINNING", kKeywordInteger, "XBinning"},
    {"YBINNING", kKeywordInteger, "YBinning"},
    {"XORGSUBF", kKeywordInteger, "XOffset"},
    {"YORGSUBF", kKeywordInteger, "YOffset"},
    {"EGAIN", kKeywordReal, "ElectronGain"},
    {"FOCALLEN", kKeywordReal, ""},
    {"APTDIA", kKeywordReal, ""},
    {"APTAREA", kKeywordReal, ""},
    {"CSTRETCH", kKeywordString, "StretchMode"},
    {"CBLACK", kKeywordInteger, "BlackLevel"},
    {"CWHITE", kKeywordInteger, "WhiteLevel"},
    {"PEDESTAL", kKeywordInteger, "Pedestal"},
    {"SBSTDVER", kKeywordString, nullptr},
    {"SWCREATE", kKeywordString, "Software"},
    {"SWMODIFY", kKeywordText, "ProcessedBy"},
    {"SWOWNER", kKeywordString, "RegisteredOwner"},
    {"TRAKTIME", kKeywordReal, ""},
    {"SNAPSHOT", kKeywordInteger, "CombinedCount"},
    {"IMAGETYP", kKeywordString, "ExposureType"},
    {"OBJCTRA", kKeywordString, ""},
    {"OBJCTDEC", kKeywordString, ""},
    {"CENTAZ", kKeywordString, ""},
    {"CENTALT", kKeywordString, ""},
    {"SITELAT", kKeywordString, ""},
    {"SITELONG", kKeywordString, ""},
    {"EXPOSURE", kKeywordReal, "ExposureAlt"},
    {"MIDPOINT", kKeywordString, ""},
};

namespace {

constexpr int kMaxLineChars = 67;
// An apostrophe costs two: 67 characters with one apostrophe weigh 68 and fit, while with two they
// weigh 69 and the line is cut at 66.
constexpr int kMaxWeightedChars = 68;

// The process-wide table of standard names: name -> index and index ->
// name. Filled on first use, emptied at engine shut-down, filled again by a
// later use.
class CKeywordIndexMap {
 public:
  void Fill() {
    if (!m_names.empty()) return;
    m_names.reserve(kStandardKeywordCount);
    for (int k = 0; k < kStandardKeywordCount; ++k) {
      m_names.emplace_back(StandardKeywords[k].name);
      m_index.emplace(m_names.back(), k);
    }
  }
  // Emptying m_names is what lets the next Fill run. Pointers handed out by Name lead into these
  // strings and end here.
  void Clear() {
    m_index.clear();
    m_names.clear();
    m_names.shrink_to_fit();
  }
  int Find(std::string_view name) {
    Fill();
    auto it = m_index.find(std::string(name));
    return it == m_index.end() ? -1 : it->second;
  }
  const char* Name(int index) {
    if (index < 0 || index >= kStandardKeywordCount) return nullptr;
    Fill();
    return m_names[static_cast<size_t>(index)].c_str();
  }

 private:
  std::unordered_map<std::string, int> m_index;
  std::vector<std::string> m_names;
};

CKeywordIndexMap g_keywordIndex;

// Owns entries, an array that is released with delete[], so it has to come from new[]. hasTimeObs
// is worked out when a list is installed; the two flags are only stored and handed back.
struct DefaultKeywordList {
  DefaultKeyword* entries = nullptr;
  int count = 0;
  bool hasTimeObs = false;
  int instrumeFlag = 0;
  int imagetypConvention = 0;
} g_defaults;

bool IsUpperKeyChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }
bool IsKeyChar(char c) { return IsUpperKeyChar(c) || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (Upper(a[k]) != Upper(b[k])) return false;
  return true;
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int LibraryType(int type) {
  switch (type) {
    case kKeywordString:
    case kKeywordText: return FITS_TYPE_STRING;
    case kKeywordInteger: return FITS_TYPE_INTEGER;
    case kKeywordReal: return FITS_TYPE_REAL;
    case kKeywordLogical: return FITS_TYPE_LOGICAL;
    default: return FITS_TYPE_NONE;
  }
}

bool IsStandard(int keywordIndex) { return keywordIndex >= 0 && keywordIndex < kStandardKeywordCount; }

// Cuts a text into the lines the store keeps: each ends after its first
// line feed or after 67 characters; outside HISTORY and COMMENT it ends
// earlier when one more character would make the card value (apostrophes
// counted twice) longer than 68. Characters cut off start the next line;
// none are dropped but trailing white space.
std::vector<std::string> CutLines(std::string_view text, bool commentary) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = std::min(text.size(), pos + kMaxLineChars);
    size_t lf = text.find('\n', pos);
    // The line feed goes with the line it ends and is then trimmed as white space, so "a\n\nb"
    // gives "a", an empty line and "b".
    if (lf != std::string_view::npos && lf < end) end = lf + 1;
    if (!commentary) {
      int weight = 0;
      size_t k = pos;
      while (k < end) {
        int w = text[k] == '\'' ? 2 : 1;
        if (weight + w > kMaxWeightedChars) break;
        weight += w;
        ++k;
      }
      // No character weighs more than 2, so at least one is taken each round and the loop moves
      // on.
      end = k;
    }
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && IsWhite(line.back())) line.remove_suffix(1);
    lines.emplace_back(line);
    pos = end;
  }
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

CFitsHeader::CFitsHeader(int width, int height, bool colour) {
  g_keywordIndex.Fill();
  // A standard cell has its type even while its keyword is absent; presence is tracked apart in
  // m_present.
  for (int k = 0; k < kStandardKeywordCount; ++k) m_standard[k].type = StandardKeywords[k].type;
  m_standard[kKwBitpix].integer = -32;
  m_present[kKwBitpix] = true;
  // A 0 by 0 header gets no axes and no mirror; EnsureMirror can build the mirror later.
  if (width != 0 || height != 0) {
    const int naxis = colour ? 3 : 2;
    m_standard[kKwNaxis].integer = naxis;
    m_standard[kKwNaxis1].integer = width;
    m_standard[kKwNaxis2].integer = height;
    m_present[kKwNaxis] = m_present[kKwNaxis1] = m_present[kKwNaxis2] = true;
    if (colour) {
      m_standard[kKwNaxis3].integer = 3;
      m_present[kKwNaxis3] = true;
    }
    m_mirror = p_fits_newopen(200, -32, naxis, width, height, colour ? 3 : 0, 0);
    if (m_mirror == nullptr) throw std::bad_alloc();
  }
}

CFitsHeader::CFitsHeader(const CFitsHeader& other) {
  g_keywordIndex.Fill();
  for (int k = 0; k < kStandardKeywordCount; ++k) {
    m_standard[k] = other.m_standard[k];
    m_present[k] = other.m_present[k];
  }
  size_t used = 0;
  for (const ExtraCell& e : other.m_extra) used += e.used ? 1 : 0;
  // Room is made for the used cells and ten more. Removed slots are not copied, so positions close
  // up: with slots 0 and 2 used and 1 free, the keyword of slot 2 gets slot 1 here and a different
  // index than in the source.
  m_extraCapacity = static_cast<int>(used) + 10;
  m_extra.reserve(static_cast<size_t>(m_extraCapacity));
  // Extra keywords keep the order in which they were made.
  for (const ExtraCell& e : other.m_extra) {
    if (!e.used) continue;
    m_extra.push_back(e);
    m_extraMap.emplace(e.key, static_cast<int>(m_extra.size() - 1));
  }
  if (other.m_mirror != nullptr) {
    m_mirror = p_fits_copy(other.m_mirror);
    if (m_mirror == nullptr) throw std::bad_alloc();
  }
}

CFitsHeader::~CFitsHeader() { fits_close(m_mirror); }

// ---------------------------------------------------------------------------
// Lookup

CFitsHeader::Found CFitsHeader::Lookup(const char* name) const {
  Found f;
  if (name == nullptr) return f;
  const std::string_view n(name);
  // A standard name gives its type and index whether or not this header holds a value for it;
  // presence is left to IsPresent.
  int standard = g_keywordIndex.Find(n);
  if (standard >= 0) {
    f.result = StandardKeywords[standard].type;
    f.index = standard;
    return f;
  }
  if (auto it = m_extraMap.find(std::string(n)); it != m_extraMap.end()) {
    f.result = m_extra[static_cast<size_t>(it->second)].cell.type;
    f.index = kStandardKeywordCount + it->second;
    return f;
  }
  if (n.empty()) return f;
  if (n.size() <= 8 && std::all_of(n.begin(), n.end(), IsUpperKeyChar)) {
    f.result = kLookupNew;
    f.key = std::string(n);
    return f;
  }
  if (!std::all_of(n.begin(), n.end(), IsKeyChar)) return f;
  // From here the name is longer than eight characters or has lower-case letters. Its key is the
  // first eight in upper case: "FocuserPosition" becomes FOCUSERP.
  std::string key(n.substr(0, 8));
  for (char& c : key) c = Upper(c);
  standard = g_keywordIndex.Find(key);
  if (standard >= 0) {
    // A standard name in other letter case is a new spelling of it; a longer
    // name that starts with a standard name is refused.
    if (EqualNoCase(n, key)) {
      // "exptime" ends up here, while "ExposureTime" shortens to EXPOSURE, differs from it in
      // length and is refused. FindKeyword reports the new spelling without an index; Resolve uses
      // standardCase to reach the standard cell.
      f.result = kLookupNewSpelling;
      f.key = key;
      f.index = -1;
      f.standardCase = standard;
    }
    return f;
  }
  if (auto it = m_extraMap.find(key); it != m_extraMap.end()) {
    const ExtraCell& e = m_extra[static_cast<size_t>(it->second)];
    // Two long names can share a key. The first spelling keeps it: once "FocuserPosition" exists,
    // "FocuserPos" is refused here, while a key stored without a spelling answers to either.
    if (e.spelling.empty() || e.spelling == n) {
      f.result = e.cell.type;
      f.index = kStandardKeywordCount + it->second;
    }
    return f;
  }
  f.result = kLookupNewSpelling;
  f.key = std::move(key);
  return f;
}

// Lookup for callers that want the keyword itself: "exptime" comes back as EXPTIME with its type
// and index. The setters, most getters and removal go through here, so other letter case never
// creates a second cell for a standard name.
CFitsHeader::Found CFitsHeader::Resolve(const char* name) const {
  Found f = Lookup(name);
  if (f.result == kLookupNewSpelling && f.standardCase >= 0) {
    f.result = StandardKeywords[f.standardCase].type;
    f.index = f.standardCase;
    f.key.clear();
  }
  return f;
}

int CFitsHeader::FindKeyword(const char* name, int* keywordIndex) const {
  Found f = Lookup(name);
  if (keywordIndex != nullptr) *keywordIndex = (f.result >= 1 && f.result <= 6) ? f.index : -1;
  return f.result;
}

int CFitsHeader::FindKeyword(int index, int* keywordIndex) const {
  if (!IsStandard(index)) {
    if (keywordIndex != nullptr) *keywordIndex = -1;
    return kLookupInvalid;
  }
  if (keywordIndex != nullptr) *keywordIndex = index;
  return StandardKeywords[index].type;
}

CFitsHeader::Cell* CFitsHeader::CellAt(int keywordIndex) {
  return const_cast<Cell*>(static_cast<const CFitsHeader*>(this)->CellAt(keywordIndex));
}

const CFitsHeader::Cell* CFitsHeader::CellAt(int keywordIndex) const {
  if (IsStandard(keywordIndex)) return &m_standard[keywordIndex];
  size_t pos = static_cast<size_t>(keywordIndex - kStandardKeywordCount);
  // A negative difference wraps to a huge position, so the index itself is tested too, and used is
  // checked because removal leaves the slot in place. The pointer holds only until m_extra grows,
  // so setters have to ask for it after NewExtraCell.
  if (keywordIndex < kStandardKeywordCount || pos >= m_extra.size() || !m_extra[pos].used) return nullptr;
  return &m_extra[pos].cell;
}

bool CFitsHeader::IsPresent(int keywordIndex) const {
  // BLCOMM counts as present in every header, so code that walks the keywords has to skip it by
  // index.
  if (IsStandard(keywordIndex)) return keywordIndex == kKwBlComm || m_present[keywordIndex];
  return CellAt(keywordIndex) != nullptr;
}

// ---------------------------------------------------------------------------
// Extra cells

bool CFitsHeader::GrowExtra() {
  int capacity = 8;
  if (m_extraCapacity > 0) {
    capacity = m_extraCapacity * 2;
    // Doubling gives way to steps of 64 beyond 62, with 64 itself still allowed: 8, 16, 32, 64,
    // 128, 192. From a copied header with room for 13 it runs 26, 52, 116.
    if (capacity > 62 && capacity != 64) capacity = m_extraCapacity + 64;
  }
  try {
    m_extra.reserve(static_cast<size_t>(capacity));
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_extraCapacity = capacity;
  return true;
}

int CFitsHeader::NewExtraCell(const Found& f, const char* name, KeywordType type) {
  try {
    int pos;
    if (!m_freeList.empty()) {
      // A removed keyword's slot is used again before the array grows. It leaves the free list
      // only near the end, after the steps that can throw, so a failed allocation does not lose
      // it.
      pos = m_freeList.back();
    } else {
      if (static_cast<int>(m_extra.size()) >= m_extraCapacity && !GrowExtra()) return -1;
      m_extra.emplace_back();
      // CellAt ignores an unused slot, so an exception further down leaves no half-made keyword
      // visible.
      m_extra.back().used = false;
      pos = static_cast<int>(m_extra.size() - 1);
    }
    ExtraCell cell;
    cell.cell.type = type;
    cell.used = true;
    cell.key = f.key;
    if (f.result == kLookupNewSpelling) cell.spelling = name;
    // Has to come before the move below, which takes the key out of cell.
    m_extraMap.emplace(cell.key, pos);
    m_extra[static_cast<size_t>(pos)] = std::move(cell);
    if (!m_freeList.empty() && m_freeList.back() == pos) m_freeList.pop_back();
    return kStandardKeywordCount + pos;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// ---------------------------------------------------------------------------
// Setters

bool CFitsHeader::SetNumber(const Found& f, const char* name, KeywordType type, int32_t i, double d,
                            uint8_t l) {
  int index = f.index;
  if (f.result == kLookupNew || f.result == kLookupNewSpelling) {
    index = NewExtraCell(f, name, type);
    if (index < 0) return false;
  } else if (f.result != type) {
    // Types are never converted: SetInt on EXPTIME, a real keyword, changes nothing and returns
    // false.
    return false;
  }
  Cell* cell = CellAt(index);
  if (cell == nullptr) return false;
  cell->integer = i;
  cell->real = d;
  cell->logical = l;
  if (IsStandard(index)) m_present[index] = true;
  // The result is true even when the mirror refuses the value; then the cell keeps it and only the
  // mirror's entry is dropped.
  SyncKeyword(index, nullptr);
  return true;
}

bool CFitsHeader::SetText(const Found& f, const char* name, const char* text, bool asRead) {
  int index = f.index;
  bool fresh = false;
  if (f.result == kLookupNew || f.result == kLookupNewSpelling) {
    index = NewExtraCell(f, name, kKeywordString);
    if (index < 0) return false;
    fresh = true;
  } else if (f.result != kKeywordString && f.result != kKeywordText) {
    return false;
  }
  // Null or empty text changes no value yet counts as success. A new extra keyword has been made
  // by then and exists with empty text, while an absent standard keyword stays absent. With asRead
  // an empty string is stored, as a file can hold one.
  if (text == nullptr || (*text == '\0' && !asRead)) return true;
  Cell* cell = CellAt(index);
  if (cell == nullptr) return false;
  if (IsStandard(index) && !m_present[index]) fresh = true;
  const bool commentary = index == kKwHistory || index == kKwComment;
  std::vector<std::string> lines;
  try {
    if (asRead) lines.emplace_back(text);
    else lines = CutLines(text, commentary);
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k == 0 && fresh) {
        cell->text = lines[k];
        if (IsStandard(index)) m_present[index] = true;
      } else if (cell->type == kKeywordText) {
        // Text keywords grow: setting HISTORY to "a" and then "b" holds both, one per line. A
        // string keyword replaces its value instead.
        cell->text += '\n';
        cell->text += lines[k];
      } else {
        cell->text = lines[k];
      }
      // The mirror gets only the new line, because for text keywords it appends and the whole cell
      // text would repeat earlier lines.
      SyncKeyword(index, lines[k].c_str());
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CFitsHeader::SetString(const char* name, const char* text) {
  return SetText(Resolve(name), name, text, false);
}
bool CFitsHeader::SetInt(const char* name, int32_t value) {
  return SetNumber(Resolve(name), name, kKeywordInteger, value, 0.0, 0);
}
bool CFitsHeader::SetReal(const char* name, double value) {
  return SetNumber(Resolve(name), name, kKeywordReal, 0, value, 0);
}
bool CFitsHeader::SetLogical(const char* name, bool value) {
  return SetNumber(Resolve(name), name, kKeywordLogical, 0, 0.0, value ? 1 : 0);
}

namespace {
// The index forms serve standard keywords only and return false for extra ones. They go on by
// name, so the type checks and the mirror update are the same as for the named forms.
template <typename F>
bool AtIndex(int index, F&& f) {
  if (!IsStandard(index)) return false;
  return f(StandardKeywords[index].name);
}
}  // namespace

bool CFitsHeader::SetStringAt(int index, const char* text) {
  return AtIndex(index, [&](const char* n) { return SetString(n, text); });
}
bool CFitsHeader::SetIntAt(int index, int32_t value) {
  return AtIndex(index, [&](const char* n) { return SetInt(n, value); });
}
bool CFitsHeader::SetRealAt(int index, double value) {
  return AtIndex(index, [&](const char* n) { return SetReal(n, value); });
}
bool CFitsHeader::SetLogicalAt(int index, bool value) {
  return AtIndex(index, [&](const char* n) { return SetLogical(n, value); });
}

// ---------------------------------------------------------------------------
// Removing

bool CFitsHeader::RemoveFound(const Found& f, uint8_t option) {
  if (f.result < 1 || f.result > 6 || f.index < 0) return false;
  if (IsStandard(f.index)) {
    if (f.index == kKwBlComm || !m_present[f.index]) return false;
    m_present[f.index] = false;
    // Only the values are reset. The type has to stay, because SyncKeyword reads it from the cell
    // when the keyword is set again.
    Cell& c = m_standard[f.index];
    c.integer = 0;
    c.real = 0.0;
    c.logical = 0;
    c.text.clear();
    c.text.shrink_to_fit();
    if (m_mirror != nullptr) fits_remove(m_mirror, f.index, option);
    return true;
  }
  const int pos = f.index - kStandardKeywordCount;
  ExtraCell& e = m_extra[static_cast<size_t>(pos)];
  // The mirror's entry is found by the key, the name it was written under,
  // whatever spelling the caller used.
  if (m_mirror != nullptr) {
    KEYFIND k = fits_anykeyfind(m_mirror, e.key.c_str());
    if (k.found && k.index >= kFitsStandardCount) fits_remove(m_mirror, k.index, option);
  }
  // The map entry goes first, while e still holds the key that the next line wipes.
  m_extraMap.erase(e.key);
  e = ExtraCell{};
  e.cell.type = static_cast<KeywordType>(0);
  try {
    // The slot is kept in m_extra rather than erased, so the indexes of the keywords after it do
    // not shift.
    m_freeList.push_back(pos);
  } catch (const std::bad_alloc&) {
    // The position stays unused; only its reuse is lost.
  }
  return true;
}

bool CFitsHeader::Remove(const char* name, uint8_t option) { return RemoveFound(Resolve(name), option); }
bool CFitsHeader::RemoveAt(int index, uint8_t option) {
  return AtIndex(index, [&](const char* n) { return Remove(n, option); });
}

// ---------------------------------------------------------------------------
// Getters

bool CFitsHeader::GetValueFound(const Found& f, int* type, KeywordValue* value) const {
  if (f.result < 1 || f.result > 6 || !IsPresent(f.index)) return false;
  const Cell* c = CellAt(f.index);
  if (c == nullptr) return false;
  if (type != nullptr) *type = c->type;
  if (value != nullptr) {
    value->integer = c->integer;
    value->real = c->real;
    value->logical = c->logical;
    value->text = c->text;
  }
  return true;
}

bool CFitsHeader::GetValue(const char* name, int* type, KeywordValue* value) const {
  return GetValueFound(Resolve(name), type, value);
}
bool CFitsHeader::GetValueAt(int index, int* type, KeywordValue* value) const {
  return AtIndex(index, [&](const char* n) { return GetValue(n, type, value); });
}

const char* CFitsHeader::GetString(const char* name) const {
  Found f = Resolve(name);
  // Null means absent or not textual, while a present but empty keyword gives "". The pointer
  // leads into the cell and ends when its text changes, the keyword is removed or, for an extra
  // one, the array grows.
  if ((f.result != kKeywordString && f.result != kKeywordText) || !IsPresent(f.index)) return nullptr;
  const Cell* c = CellAt(f.index);
  return c == nullptr ? nullptr : c->text.c_str();
}
const char* CFitsHeader::GetString(int index) const {
  if (!IsStandard(index)) return nullptr;
  return GetString(StandardKeywords[index].name);
}

int32_t CFitsHeader::GetInt(const char* name) const {
  Found f = Resolve(name);
  // 0 also stands for an absent keyword or one of another type; GetValue tells these apart from a
  // stored 0.
  if (f.result != kKeywordInteger || !IsPresent(f.index)) return 0;
  return CellAt(f.index)->integer;
}
int32_t CFitsHeader::GetInt(int index) const {
  if (!IsStandard(index)) return 0;
  return GetInt(StandardKeywords[index].name);
}

double CFitsHeader::GetReal(const char* name) const {
  Found f = Resolve(name);
  if (f.result != kKeywordReal || !IsPresent(f.index)) return 0.0;
  return CellAt(f.index)->real;
}
double CFitsHeader::GetReal(int index) const {
  if (!IsStandard(index)) return 0.0;
  return GetReal(StandardKeywords[index].name);
}

int CFitsHeader::GetStandardType(int index) { return IsStandard(index) ? StandardKeywords[index].type : 0; }

int CFitsHeader::GetType(const char* name) const {
  int r = FindKeyword(name);
  // No step to the standard spelling is made here: "EXPTIME" gives its type, but "exptime" gives
  // 0.
  return r == kLookupNewSpelling ? 0 : r;
}

bool CFitsHeader::Exists(const char* name, int* index) const {
  Found f = Resolve(name);
  if (f.result == kLookupInvalid) return false;
  const bool found = f.result >= 1 && f.result <= 6;
  // An absent standard keyword still gets its index although the result is false. A refused name
  // returned earlier and left *index as it was.
  if (index != nullptr) *index = found ? f.index : -1;
  return found && IsPresent(f.index);
}

bool CFitsHeader::ExistsAt(int index) const { return IsStandard(index) && IsPresent(index); }

const char* CFitsHeader::GetStandardName(int index) { return g_keywordIndex.Name(index); }

const char* CFitsHeader::GetKeywordName(int index) const {
  if (IsStandard(index)) return g_keywordIndex.Name(index);
  if (index < kStandardKeywordCount) return nullptr;
  size_t pos = static_cast<size_t>(index - kStandardKeywordCount);
  if (pos >= m_extra.size()) return nullptr;
  // A removed slot still lies inside the array and gives an empty name, not null.
  return m_extra[pos].key.c_str();
}

const char* CFitsHeader::GetOriginalName(const char* name) const {
  Found f = Lookup(name);
  if (f.result < 1 || f.result > 6 || IsStandard(f.index)) return nullptr;
  const ExtraCell& e = m_extra[static_cast<size_t>(f.index - kStandardKeywordCount)];
  return e.spelling.empty() ? nullptr : e.spelling.c_str();
}

// ---------------------------------------------------------------------------
// Mirror

void CFitsHeader::SyncKeyword(int keywordIndex, const char* line) {
  if (m_mirror == nullptr) return;
  const Cell* cell = CellAt(keywordIndex);
  if (cell == nullptr) return;
  const int type = cell->type;
  if (type < kKeywordString || type > kKeywordText) return;
  // A standard index is used directly as the mirror's entry number, so the rows of
  // StandardKeywords have to stay in the order of the library's own standard entries.
  int entry = keywordIndex;
  if (!IsStandard(keywordIndex)) {
    const std::string& key = m_extra[static_cast<size_t>(keywordIndex - kStandardKeywordCount)].key;
    KEYFIND k = fits_anykeyfind(m_mirror, key.c_str());
    // An entry of that name with another type (left by a file) is replaced,
    // so that the value is never read as the wrong type.
    if (k.found && k.index >= kFitsStandardCount && k.type != LibraryType(type)) {
      fits_remove(m_mirror, k.index, 0);
      k.found = 0;
    }
    entry = k.found ? k.index : fits_keyinsert(m_mirror, key.c_str(), LibraryType(type));
  }
  if (entry < 0) return;
  VAL v{};
  switch (type) {
    case kKeywordInteger: v.i = cell->integer; break;
    case kKeywordReal: v.d = cell->real; break;
    case kKeywordLogical: v.l = cell->logical; break;
    default: {
      const char* text = line != nullptr ? line : cell->text.c_str();
      // strncpy writes no terminator when the text fills the limit, so one is set by hand; longer
      // text is cut in the mirror while the cell keeps it whole.
      std::strncpy(v.s, text, kFitsMaxStringChars);
      v.s[kFitsMaxStringChars] = '\0';
      break;
    }
  }
  if (type == kKeywordText) {
    // HISTORY and COMMENT pass their line directly, without the length limit of VAL; AUTHOR,
    // REFERENC and SWMODIFY go through v.
    if (entry == kKwHistory || entry == kKwComment)
      fits_append(m_mirror, entry, nullptr, line != nullptr ? line : cell->text.c_str());
    else
      fits_append(m_mirror, entry, &v, nullptr);
  } else if (!fits_modify(m_mirror, entry, &v)) {
    // A value the file cannot hold (not-a-number, text outside printable
    // ASCII) must not leave the entry's earlier value to be saved instead.
    fits_remove(m_mirror, entry, 0);
  }
}

// Does not touch the mirror, so the caller has to detach it first, as LoadFitsHeader does, or the
// two views would differ.
void CFitsHeader::Clear() {
  for (int k = 0; k < kStandardKeywordCount; ++k) {
    m_standard[k] = Cell{};
    m_standard[k].type = StandardKeywords[k].type;
    m_present[k] = false;
  }
  // The extra array keeps its room; only its keywords go.
  m_extra.clear();
  m_extraMap.clear();
  m_freeList.clear();
}

// Takes ownership of header: it becomes the mirror at the end and is closed with this object. Null
// only drops the current mirror and leaves the cells as they are.
void CFitsHeader::LoadFitsHeader(FITSHEADER* header) {
  if (header == m_mirror) return;
  // Nothing is mirrored while the file's values come in.
  fits_close(m_mirror);
  m_mirror = nullptr;
  if (header == nullptr) return;
  fits_release_file(header);
  // The typed view becomes what the file holds: a keyword it kept from
  // before (BSCALE and BZERO of a default header) would not be in the
  // mirror, and the two views of the header would disagree.
  Clear();
  for (size_t k = 0; k < header->entries.size(); ++k) {
    const FITSENTRY& e = header->entries[k];
    if (!e.present || e.name[0] == '\0') continue;
    const bool standard = k < static_cast<size_t>(kStandardKeywordCount);
    int expected = 0;
    if (standard) {
      expected = StandardKeywords[k].type;
    } else {
      expected = FindKeyword(e.name);
      if (expected == kLookupNewSpelling) expected = 0;
    }
    const char* name = standard ? StandardKeywords[k].name : e.name;
    switch (e.type) {
      case FITS_TYPE_LOGICAL:
        // A value of another type than expected is left out of the cells and stays in the mirror
        // alone: an EXPTIME entry of integer type, for example, reads as absent.
        if (expected == kKeywordLogical || expected == 0) SetLogical(name, e.l != 0);
        break;
      case FITS_TYPE_INTEGER:
        if (expected == kKeywordInteger || expected == 0) SetInt(name, e.i);
        break;
      case FITS_TYPE_REAL:
        if (expected == kKeywordReal || expected == 0) SetReal(name, e.d);
        break;
      case FITS_TYPE_STRING:
        // Strings as the file holds them: a long one joined from its
        // CONTINUE cards, an empty one present and empty.
        if (expected == 0 || expected == kKeywordString || expected == kKeywordText)
          for (size_t line = 0; line < e.texts.size(); ++line)
            SetText(Resolve(name), name, fits_entry_text(e, line).c_str(), true);
        break;
      default:
        break;
    }
  }
  // HISTORY and COMMENT come from the cards, one line per card.
  for (const std::string& card : fits_header_cards(header)) {
    std::string_view c(card);
    if (c.substr(0, 8) == "END     ") break;
    const bool history = EqualNoCase(c.substr(0, 8), "HISTORY ");
    const bool comment = EqualNoCase(c.substr(0, 8), "COMMENT ");
    if (!history && !comment) continue;
    std::string_view rest = c.substr(8);
    while (!rest.empty() && IsWhite(rest.back())) rest.remove_suffix(1);
    // An empty card adds nothing. A card has room for 72 characters after the name, which CutLines
    // would split into 67 and 5.
    SetStringAt(history ? kKwHistory : kKwComment, std::string(rest).c_str());
  }
  // Set last, because a mirror present during the loops would receive every value a second time.
  m_mirror = header;
}

bool CFitsHeader::EnsureMirror() {
  if (m_mirror != nullptr) return true;
  int naxis = m_present[kKwNaxis] ? m_standard[kKwNaxis].integer : 0;
  if (naxis < 0 || naxis > 4) naxis = 0;
  auto axis = [&](int k) { return m_present[k] ? m_standard[k].integer : 0; };
  int bitpix = m_present[kKwBitpix] ? m_standard[kKwBitpix].integer : -32;
  FITSHEADER* mirror = p_fits_newopen(200, bitpix, naxis, axis(kKwNaxis1), axis(kKwNaxis2), axis(kKwNaxis3),
                                      axis(kKwNaxis4));
  // If the library refuses these values, a header without axes is tried, and the loop below still
  // writes the keywords into it.
  if (mirror == nullptr) mirror = p_fits_newopen(200, -32, 0, 0, 0, 0, 0);
  if (mirror == nullptr) return false;
  // SyncKeyword does nothing without a mirror, so it must be in place before the loop.
  m_mirror = mirror;
  for (int index = 0; index < KeywordCount(); ++index) {
    if (index == kKwBlComm || !IsPresent(index)) continue;
    const Cell* c = CellAt(index);
    if (c->type == kKeywordText) {
      size_t start = 0;
      // The test includes the end position, so a present but empty keyword is still handed over as
      // one empty line.
      while (start <= c->text.size()) {
        size_t lf = c->text.find('\n', start);
        std::string line = c->text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        SyncKeyword(index, line.c_str());
        if (lf == std::string::npos) break;
        start = lf + 1;
      }
    } else {
      SyncKeyword(index, nullptr);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Defaults and TIFF names

int CFitsHeader::ApplyDefaultKeywords() {
  for (int k = 0; k < g_defaults.count; ++k) {
    const DefaultKeyword& d = g_defaults.entries[k];
    // TIME-OBS is not written from the list; IPR_DefaultKeywordsHaveTimeObs only reports that it
    // is there.
    if (d.index == kKwTimeObs) continue;
    // Index -1 marks a keyword of the user's own, named in d.name; another index outside the table
    // gives null and is skipped.
    const char* name = d.index == -1 ? d.name.c_str() : GetStandardName(d.index);
    if (name == nullptr) continue;
    switch (d.type) {
      case kKeywordString: SetString(name, d.valueText.c_str()); break;
      case kKeywordInteger: SetInt(name, d.value.integer); break;
      case kKeywordReal: SetReal(name, d.value.real); break;
      // Logical defaults are written as integer keywords.
      case kKeywordLogical: SetInt(name, d.value.logical ? 1 : 0); break;
      default: break;
    }
  }
  return 1;
}

bool CFitsHeader::TranslateName(std::string& name, bool towardsAlias) const {
  // Aliases come before names here. "Exposure" is the alias of EXPTIME and gives that, whereas
  // Resolve would read it as EXPOSURE in other letter case.
  if (!towardsAlias) {
    for (int k = 0; k < kStandardKeywordCount; ++k) {
      const char* alias = StandardKeywords[k].alias;
      if (alias != nullptr && *alias != '\0' && EqualNoCase(name, alias)) {
        name = StandardKeywords[k].name;
        return true;
      }
    }
  }
  Found f = Resolve(name.c_str());
  if (f.result == kLookupInvalid) return false;
  if (f.result >= 1 && f.result <= 6 && IsStandard(f.index)) {
    const char* alias = StandardKeywords[f.index].alias;
    // A null alias in the table means the keyword is not translated in either direction, as for
    // BITPIX; an empty one means it passes under its standard name, as for TELESCOP.
    if (alias == nullptr) return false;
    name = (towardsAlias && *alias != '\0') ? alias : StandardKeywords[f.index].name;
    return true;
  }
  if (towardsAlias && f.result >= 1 && f.result <= 6) {
    const ExtraCell& e = m_extra[static_cast<size_t>(f.index - kStandardKeywordCount)];
    if (!e.spelling.empty()) name = e.spelling;
  }
  // A valid name without a translation is left unchanged and still counts as success.
  return true;
}

// ---------------------------------------------------------------------------
// C entry points

int IPR_SetKeywordString(CFitsHeader* header, const char* name, const char* text) {
  return header != nullptr && header->SetString(name, text) ? 1 : 0;
}

int IPR_SetKeywordInt(CFitsHeader* header, const char* name, int value) {
  return header != nullptr && header->SetInt(name, value) ? 1 : 0;
}

int IPR_GetKeywordString(CFitsHeader* header, const char* name, const char** text) {
  if (header == nullptr) return 0;
  const char* value = header->GetString(name);
  if (value == nullptr) return 0;
  if (text != nullptr) *text = value;
  return 1;
}

int IPR_GetKeywordInt(CFitsHeader* header, const char* name, int* value) {
  if (header == nullptr) return 0;
  int type = 0;
  KeywordValue v;
  // Going through GetValue lets a stored 0 and a missing keyword give different results, which
  // GetInt cannot do. *value is untouched on failure.
  if (!header->GetValue(name, &type, &v) || type != kKeywordInteger) return 0;
  if (value != nullptr) *value = v.integer;
  return 1;
}

int IPR_RemoveKeyword(CFitsHeader* header, const char* name) {
  return header != nullptr && header->Remove(name, 0) ? 1 : 0;
}

ImageStatus IPR_InitHeader(int width, int height, int colour, CFitsHeader** header) {
  if (header == nullptr) return IPR_E_ARGUMENT;
  if (*header == nullptr) {
    try {
      *header = new CFitsHeader(width, height, colour != 0);
    } catch (const std::bad_alloc&) {
      return IPR_E_MEMORY;
    }
  } else {
    CFitsHeader* h = *header;
    h->SetIntAt(kKwBitpix, -32);
    h->SetIntAt(kKwNaxis, colour ? 3 : 2);
    h->SetIntAt(kKwNaxis1, width);
    h->SetIntAt(kKwNaxis2, height);
    if (colour) h->SetIntAt(kKwNaxis3, 3);
  }
  (*header)->SetRealAt(kKwBscale, 1.0);
  (*header)->SetRealAt(kKwBzero, 0.0);
  return IPR_OK;
}

ImageStatus IPR_CopyHeader(const CFitsHeader* source, CFitsHeader** header, int withoutHistory) {
  if (header == nullptr) return IPR_E_ARGUMENT;
  // The old header goes before the copy is made, so source must not be the same object as *header.
  // After a failure *header is null.
  delete *header;
  *header = nullptr;
  if (source == nullptr) return IPR_OK;
  try {
    *header = new CFitsHeader(*source);
  } catch (const std::bad_alloc&) {
    return IPR_E_MEMORY;
  }
  // History is removed from the finished copy through RemoveAt, which covers cell and mirror; the
  // source keeps its own. Having no history at all is not an error.
  if (withoutHistory) (*header)->RemoveAt(kKwHistory, 0);
  return IPR_OK;
}

void IPR_DeleteHeader(CFitsHeader* header) { delete header; }

int IPR_SetDefaultKeywords(DefaultKeyword* list, int count, int instrumeFlag, int imagetypConvention) {
  // The earlier list is released first, so the same array must not be passed in again. A null list
  // or a negative count leaves no defaults in force.
  delete[] g_defaults.entries;
  g_defaults.entries = list;
  g_defaults.count = list != nullptr ? std::max(count, 0) : 0;
  g_defaults.hasTimeObs = false;
  for (int k = 0; k < g_defaults.count; ++k)
    if (list[k].index == kKwTimeObs) g_defaults.hasTimeObs = true;
  g_defaults.instrumeFlag = instrumeFlag;
  g_defaults.imagetypConvention = imagetypConvention;
  return 1;
}

bool IPR_DefaultKeywordsHaveTimeObs() { return g_defaults.hasTimeObs; }
int IPR_DefaultInstrumeFlag() { return g_defaults.instrumeFlag; }
int IPR_ImagetypConventionFlag() { return g_defaults.imagetypConvention; }

void IPR_FreeKeywordTables() {
  // The name index fills itself again on the next use, but the defaults stay empty until a new
  // list is set.
  g_keywordIndex.Clear();
  delete[] g_defaults.entries;
  g_defaults = DefaultKeywordList{};
}
