/*
 * Holds the program's settings in five tables, for integers, floats, switches, strings and byte
 * blocks, and moves them to and from the registry. The order is InitSettingDefaults, which gives
 * each row its key, default and limits, then LoadSettings, which replaces the defaults with stored
 * values that fit. Setters mark the table dirty; SettingsAutosave looks at that mark once a period
 * and saves the whole table. The free functions all work on the one object from TheSettings.
 */
#include "shell/Settings.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <new>

#include "platform/Clock.h"
#include "shell/ErrorReport.h"
#include "strings/StringTable.h"

namespace zp = zylar::platform;

namespace {

constexpr int kSettingsKeyText = 28762;  // "Software\Halvane\Zylar QX Parvo\CurrentVersion"
constexpr const char* kNullKey = "NULL";  // string 28732
constexpr ImageStatus kRegistryError = -798;
constexpr ImageStatus kOutOfMemory = -897;
constexpr int kNoValue = 1073741823;  // 0x3FFFFFFF

// The position in this list is the row number used by the getters and setters, and the defaults in
// InitSettingDefaults follow the same order. A key added in the middle shifts the rows after it,
// and a renamed key no longer finds its stored value.
const char* const kIntKeys[kSettingIntRows] = {
    "ApplAppl_scmd", "ApplAppl_widt", "ApplAppl_heig", "FileNew__widt", "FileNew__heig",
    "FileNew__colo", "FileOpen_fmtt", "FileOpen_rawt", "FileOpen_rwid", "FileOpen_rhei",
    "FileOpen_skip", "FileOpen_filx", "FileComb_cmbt", "FileSave_fmtt", "FileSave_rawt",
    "FileSave_cprt", "FileSave_filx", "EditCrop_left", "EditCrop_top_", "EditCrop_widt",
    "EditCrop_heig", "ViewHist_posx", "ViewHist_posy", "ViewInfo_posx", "ViewInfo_posy",
    "ProcResz_type", "ProcResz_widt", "ProcResz_heig", "ProcCalb_mode", "ProcCalb_fmtt",
    "ProcCalb_rawt", "ProcCalb_rwid", "ProcCalb_rhei", "ProcCalb_filx", "ProcCalb_skip",
    "ProcKern_type", "ProcKern_size_aver", "ProcKern_size_medi", "ProcKern_size_dila", "ProcKern_size_ersn",
    "ProcKern_user", "ProcUnsh_type", "ProcUnsh_hard_flow", "ProcUnsh_size_klow", "ProcUnsh_size_klwp",
    "ProcUnsh_user", "ProcStre_type", "ProcStre_inpu", "ProcStre_outp", "ProcHiEq_type",
    "ProcPixM_oper", "ColoComb_cmbt", "ViewInfo_type", "EditFITS_posx", "EditFITS_posy",
    "ApplAppl_left", "ApplAppl_topp", "ViewZoom_posx", "ViewZoom_posy", "ApplAppl_innr",
    "ApplAppl_outr", "ApplAppl_rgap", "FileComb_filx",
};

const char* const kFloatKeys[kSettingFloatRows] = {
    "FileOpen_pasx", "FileOpen_pasy", "EditEdtp_inte", "EditEdtp_red_", "EditEdtp_gree",
    "EditEdtp_blue", "ProcCalb_scal", "ProcCalb_pasx", "ProcCalb_pasy", "ProcResz_pasx",
    "ProcResz_pasy", "ProcKern_thre_dead", "ProcKern_thre_hotp", "ProcKern_radi_gaub", "ProcFftf_cuto_high",
    "ProcFftf_cuto_low_", "ProcFftf_weig_high", "ProcFftf_weig_low_", "ProcUnsh_mwei_flow", "ProcUnsh_mwei_klow",
    "ProcUnsh_mwei_klwm", "ProcUnsh_mwei_kusr", "ProcUnsh_cuto_flow", "ProcStre_gamm", "ProcStre_imax",
    "ProcStre_imin", "ProcPixM_scaa", "ProcPixM_scab", "ProcPixM_cons", "ColoComb_scar",
    "ColoComb_scag", "ColoComb_scab", "ColoReal_shxr", "ColoReal_shxg", "ColoReal_shxb",
    "ColoReal_shyr", "ColoReal_shyg", "ColoReal_shyb", "ColoBala_scar", "ColoBala_scag",
    "ColoBala_scab", "ColoBala_offr", "ColoBala_offg", "ColoBala_offb", "ColoMXcn_scar",
    "ColoMXcn_scag", "ColoMXcn_scab", "ColoMXcn_offr", "ColoMXcn_offg", "ColoMXcn_offb",
    "ColoWUPZ_scar", "ColoWUPZ_scag", "ColoWUPZ_scab", "ColoWUPZ_offr", "ColoWUPZ_offg",
    "ColoWUPZ_offb",
};

const char* const kBoolKeys[kSettingBoolRows] = {
    "FileOpen_ipts", "FileOpen_opxs", "FileComb_adjr", "FileSett_hfas", "ViewHist_mode", "ViewInfo_mode",
    "ProcCalb_ipts", "ProcCalb_opxs", "ProcKern_autp", "ProcFftf_autp", "ProcUnsh_autp", "ProcUnsh_geom",
    "ProcStre_autp", "ProcHiEq_autp", "ProcPixM_autp", "ColoComb_adjr", "ColoReal_autp", "ColoBala_autp",
    "FileSave_auts", "FileComb_medn", "ViewCCD__mode", "ProcCalb_mbia", "ProcCalb_mdar", "ProcCalb_mfla",
    "ProcCalb_mafl", "FileSett_ufit", "ColoMXcn_autp", "EditFITS_mode", "ColoBala_mous", "ColoWUPZ_autp",
    "ViewZoom_mode", "ViewProf_mode", "ProcCalb_mflb", "ProcCalb_mflg", "ProcCalb_colo", "ProcCalb_mdff",
};

constexpr int kBoolDefaults[kSettingBoolRows] = {
    0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1,
    1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0,
};

const char* const kStringKeys[kSettingStringRows] = {"FileOpen_idir", "FileComb_idir", "FileSave_idir",
                                                     "ProcCalb_idir"};

const char* const kBlockKeys[kSettingBlockRows] = {"FileSave_cprs",      "EditEdtp_clrs",      "ProcKern_user_size",
                                                   "ProcKern_user_name", "ProcKern_user_matx", "ProcHiEq_user"};
// Sizes in bytes, in the order of kBlockKeys. Each serves as both the lower and the upper limit,
// so a stored block of another size is not loaded.
constexpr int kBlockSizes[kSettingBlockRows] = {20, 64, 48, 192, 2352, 296};

// Keeps a screen side between 100 and 4096: 0 becomes 100 and 5120 becomes 4096.
int ClampScreen(int v) { return v < 100 ? 100 : (v > 4096 ? 4096 : v); }

}  // namespace

AppSettings::AppSettings() { ResetSettingTables(); }

// Leaves rows without a real key, and with a lower limit above the upper one, so that no value can
// lie inside the range until the defaults are set.
void AppSettings::ResetSettingTables() {
  for (auto& r : m_ints) r = SettingIntRow{kNullKey, kNoValue, INT_MAX, INT_MIN};
  for (auto& r : m_floats) r = SettingFloatRow{kNullKey, kSettingFloatBig, FLT_MAX, FLT_MIN};
  for (auto& r : m_bools) r = SettingBoolRow{kNullKey, kNoValue};
  for (auto& r : m_strings) r = SettingStringRow{kNullKey, std::nullopt, INT_MAX, INT_MIN};
  for (auto& r : m_blocks) r = SettingBlockRow{kNullKey, std::nullopt, INT_MAX, INT_MIN};
}

// Must run before LoadSettings, which takes keys and limits from the rows filled here. Filling the
// blocks marks the table dirty; loading clears the mark again.
void AppSettings::InitSettingDefaults(const ScreenMetrics& screen) {
  ResetSettingTables();
  const int sw = ClampScreen(screen.screenWidth);
  const int sh = ClampScreen(screen.screenHeight);
  int workW = sw, workH = sh;
  // Without a known work area the window defaults to the whole, limited screen.
  if (screen.workAreaKnown) {
    workW = screen.workRight - screen.workLeft;
    workH = screen.workBottom - screen.workTop;
  }

  struct IntDefault {
    int value, lower, upper;
  };
  // One row per entry of kIntKeys, as value, lower and upper limit. INT_MAX lies outside its own
  // range on purpose and means that nothing has been chosen yet: row 19 allows 16 to 32767 but
  // starts at INT_MAX. Such a value is saved like any other, and RegLoadWord accepts it again
  // because it equals the default.
  const IntDefault ints[kSettingIntRows] = {
      {1, 0, 11},           {workW, 100, sw},     {workH, 100, sh},     {256, 16, 32767},     {256, 16, 32767},
      {0, 0, 1},            {0, 0, 4},            {0, 0, 3},            {0, 16, 32767},       {0, 16, 32767},
      {0, 0, 32767},        {6, 0, 6},            {0, 0, 3},            {0, 0, 4},            {0, 0, 3},
      {0, 0, 20},           {6, 0, 6},            {0, 0, 32767},        {0, 0, 32767},        {INT_MAX, 16, 32767},
      {INT_MAX, 16, 32767}, {INT_MAX, -4096, 4096}, {INT_MAX, -4096, 4096}, {INT_MAX, -4096, 4096},
      {INT_MAX, -4096, 4096}, {0, 0, 2},          {INT_MAX, 16, 32767}, {INT_MAX, 16, 32767}, {0, 0, 3},
      {0, 0, 4},            {0, 0, 3},            {0, 16, 32767},       {0, 16, 32767},       {6, 0, 6},
      {0, 0, 32767},        {0, 0, 11},           {0, 0, 2},            {0, 0, 2},            {0, 0, 2},
      {0, 0, 2},            {0, 0, 11},           {0, 0, 1},            {0, 0, 1},            {0, 0, 2},
      {0, 0, 2},            {0, 0, 11},           {0, 0, 2},            {0, 0, 3},            {0, 0, 3},
      {5, 0, 6},            {4, 0, 4},            {0, 0, 3},            {0, 0, 3},            {INT_MAX, -4096, 4096},
      {INT_MAX, -4096, 4096}, {0, 0, sw},         {0, 0, sh},           {INT_MAX, -4096, 4096},
      {INT_MAX, -4096, 4096}, {10, 2, 20},        {22, 3, 62},          {4, 0, 30},           {6, 0, 6},
  };
  for (int i = 0; i < kSettingIntRows; ++i) {
    m_ints[static_cast<std::size_t>(i)] = SettingIntRow{kIntKeys[i], ints[i].value, ints[i].lower, ints[i].upper};
  }

  constexpr float B = kSettingFloatBig;
  struct FloatDefault {
    float value, lower, upper;
  };
  // In the order of kFloatKeys. FLT_MAX plays the part that INT_MAX has above, for rows 9 and 10.
  const FloatDefault floats[kSettingFloatRows] = {
      {1, 0, 1000},  {1, 0, 1000},  {0, 0, B},     {0, 0, B},     {0, 0, B},
      {0, 0, B},     {1, 0, 100},   {1, 0, 1000},  {1, 0, 1000},  {FLT_MAX, 0.001f, 1000},
      {FLT_MAX, 0.001f, 1000},      {80, 0, 100},  {20, 0, 100},  {1, 0, 5},     {50, 0.01f, 100},
      {50, 0.01f, 100},             {50, 0, 100},  {50, 0, 100},  {50, 0, 100},  {50, 0, 100},
      {50, 0, 100},  {50, 0, 100},  {50, 0.01f, 100},             {1, 0.05f, 20}, {0, 0, B},
      {0, 0, B},     {100, -1000000, 1000000},     {100, -1000000, 1000000},     {0, -B, B},
      {1, 0.0001f, 10000},          {1, 0.0001f, 10000},          {1, 0.0001f, 10000},
      {0, -1000, 1000}, {0, -1000, 1000}, {0, -1000, 1000}, {0, -1000, 1000}, {0, -1000, 1000}, {0, -1000, 1000},
      {100, 0.005f, 2000000}, {100, 0.005f, 2000000}, {100, 0.005f, 2000000},
      {0, -B, B},    {0, -B, B},    {0, -B, B},
      {100, 0.005f, 2000000}, {100, 0.005f, 2000000}, {100, 0.005f, 2000000},
      {0, -B, B},    {0, -B, B},    {0, -B, B},
      {100, 0.005f, 2000000}, {100, 0.005f, 2000000}, {100, 0.005f, 2000000},
      {0, -B, B},    {0, -B, B},    {0, -B, B},
  };
  for (int i = 0; i < kSettingFloatRows; ++i) {
    m_floats[static_cast<std::size_t>(i)] =
        SettingFloatRow{kFloatKeys[i], floats[i].value, floats[i].lower, floats[i].upper};
  }

  for (int i = 0; i < kSettingBoolRows; ++i) {
    m_bools[static_cast<std::size_t>(i)] = SettingBoolRow{kBoolKeys[i], kBoolDefaults[i]};
  }
  for (int i = 0; i < kSettingStringRows; ++i) {
    // The limits count stored bytes with the terminator, so 270 leaves room for 269 bytes of text.
    m_strings[static_cast<std::size_t>(i)] = SettingStringRow{kStringKeys[i], std::nullopt, 0, 270};
  }

  for (int i = 0; i < kSettingBlockRows; ++i) {
    m_blocks[static_cast<std::size_t>(i)] = SettingBlockRow{kBlockKeys[i], std::nullopt, kBlockSizes[i], kBlockSizes[i]};
    std::vector<std::uint8_t> content(static_cast<std::size_t>(kBlockSizes[i]), 0);
    if (i == 0) {
      // Five 4-byte numbers fill this block's 20 bytes exactly.
      const std::int32_t compression[5] = {0, 0, 6, 0, 0};
      std::memcpy(content.data(), compression, sizeof compression);
    } else if (i == 5) {
      // Covers the first 12 of 296 bytes; the rest stays zero.
      const std::int32_t head[3] = {0, 255, 255};
      std::memcpy(content.data(), head, sizeof head);
    }
    // Offset 0 makes the call create the block at its full size before it copies.
    SetSettingBlock(i, content.data(), kBlockSizes[i], 0);
  }
}

// A value that is missing, of the wrong type or outside its limits leaves the default in place
// without a message. The mark is cleared last, so refused values do not cause a save by
// themselves.
void AppSettings::LoadSettings(zp::RegKey key) {
  for (auto& r : m_ints) RegLoadWord(key, r.key, &r.value, r.lower, r.upper);
  for (auto& r : m_floats) RegLoadWord(key, r.key, &r.value, r.lower, r.upper);
  for (auto& r : m_bools) RegLoadWord(key, r.key, &r.value, 0, 1);
  for (auto& r : m_strings) RegLoadString(key, r.key, &r.value, r.lower, r.upper);
  for (auto& r : m_blocks) RegLoadBlock(key, r.key, &r.value, r.lower, r.upper);
  m_dirty = false;
}

long AppSettings::SaveAllSettings(zp::RegKey key) {
  long result = zp::ERROR_SUCCESS;
  // Remembers the first failure and lets the loops go on: if the third row fails, the other 162
  // are still written.
  auto keep = [&result](long r) {
    if (r != zp::ERROR_SUCCESS && result == zp::ERROR_SUCCESS) result = r;
  };
  {
    // One change of the registry for the whole table instead of 165.
    zp::RegistryBatch batch;
    // 63 integers, 56 floats, 36 switches, 4 strings and 6 blocks make up the 165 rows.
    for (const auto& r : m_ints) keep(RegSaveWord(key, r.key, r.value));
    for (const auto& r : m_floats) keep(RegSaveWord(key, r.key, r.value));
    for (const auto& r : m_bools) keep(RegSaveWord(key, r.key, r.value));
    for (const auto& r : m_strings) keep(RegSaveString(key, r.key, r.value));
    for (const auto& r : m_blocks) keep(RegSaveBlock(key, r.key, r.value));
    // The result of the commit counts like that of a row, so a failure at this point also leaves
    // the table dirty.
    keep(batch.Commit());
  }
  if (result != zp::ERROR_SUCCESS) {
    // Reported, and the table stays dirty so that the next autosave tries again.
    ReportImageError(kRegistryError, 2025, nullptr);
    return result;
  }
  m_dirty = false;
  return result;
}

// Call it after the last save. Once the strings and blocks are gone, SaveAllSettings would store
// each string as unset and delete the blocks from the registry.
void AppSettings::FreeSettings() {
  for (auto& r : m_strings) r.value.reset();
  for (auto& r : m_blocks) r.value.reset();
}

// Any value other than 0 sets the mark; the return value is the new state as 0 or 1.
int AppSettings::SetSettingsDirty(int flag) {
  m_dirty = flag != 0;
  return m_dirty ? 1 : 0;
}

int AppSettings::GetSettingInt(int row) const { return m_ints[static_cast<std::size_t>(row)].value; }

// The limits are not applied here. A value outside them is kept and saved, but the next load
// refuses it unless it equals the default, and the setting is then back at its default. The row
// must be a valid index.
void AppSettings::SetSettingInt(int row, int value) {
  m_ints[static_cast<std::size_t>(row)].value = value;
  m_dirty = true;
}

float AppSettings::GetSettingFloat(int row) const { return m_floats[static_cast<std::size_t>(row)].value; }

void AppSettings::SetSettingFloat(int row, float value) {
  m_floats[static_cast<std::size_t>(row)].value = value;
  m_dirty = true;
}

int AppSettings::GetSettingBool(int row) const { return m_bools[static_cast<std::size_t>(row)].value; }

// Stored as passed, so it should be 0 or 1: a 2 would be saved and then refused by the next load.
void AppSettings::SetSettingBool(int row, int value) {
  m_bools[static_cast<std::size_t>(row)].value = value;
  m_dirty = true;
}

// An unset string and an empty one both come back as an empty text; HasSettingString tells them
// apart.
std::string AppSettings::GetSettingString(int row) const {
  const auto& v = m_strings[static_cast<std::size_t>(row)].value;
  return v ? *v : std::string();
}

bool AppSettings::HasSettingString(int row) const { return m_strings[static_cast<std::size_t>(row)].value.has_value(); }

// A null text unsets the row. When memory runs out the row ends up unset too, and the error is
// reported. The table is marked dirty in each of these cases.
void AppSettings::SetSettingString(int row, const char* text) {
  auto& v = m_strings[static_cast<std::size_t>(row)].value;
  if (!text) {
    v.reset();
  } else {
    try {
      if (v) {
        v->assign(text);  // reuses the buffer when it is large enough
      } else {
        v.emplace(text);
      }
    } catch (const std::bad_alloc&) {
      v.reset();
      ReportImageError(kOutOfMemory, 2016, nullptr);
    }
  }
  m_dirty = true;
}

// With a null destination it answers the block's size and copies nothing. Otherwise it copies the
// whole requested range or nothing: of a 20-byte block, 8 bytes from offset 16 are refused because
// 4 are left, and the result is 0.
int AppSettings::GetSettingBlock(void* destination, int row, int length, int offset) const {
  const auto& v = m_blocks[static_cast<std::size_t>(row)].value;
  if (!destination) return v ? static_cast<int>(v->size()) : 0;
  if (!v || offset < 0 || length < 1) return 0;
  // Computed in 64 bits, and by subtraction, so that a large length with a large offset cannot
  // wrap around and pass the test.
  const long long size = static_cast<long long>(v->size());
  if (static_cast<long long>(length) > size - offset) return 0;
  std::memcpy(destination, v->data() + offset, static_cast<std::size_t>(length));
  return length;
}

// Growing replaces the block by zeros and does not keep the old bytes: from 20 to 64 gives 64
// zeros. From 20 to 12 nothing changes, and length 0 removes an existing block. A negative length
// leaves an existing block alone and otherwise creates an empty one.
void AppSettings::ResizeSettingBlock(int row, int length) {
  auto& v = m_blocks[static_cast<std::size_t>(row)].value;
  if (v && static_cast<long long>(v->size()) >= length) {
    if (length == 0) {
      v.reset();
      m_dirty = true;
    }
    return;  // a shorter length keeps the larger block as it is
  }
  // Frees the old block before the new one is allocated, so both are not held at once. If the
  // allocation fails, the row has no block.
  v.reset();
  if (length < 0) length = 0;
  try {
    v.emplace(static_cast<std::size_t>(length), std::uint8_t{0});
  } catch (const std::bad_alloc&) {
    v.reset();
    ReportImageError(kOutOfMemory, 2017, nullptr);
  }
  m_dirty = true;
}

// A write at offset 0 may create, enlarge or, with length 0, remove the block; other offsets need
// a block that is already long enough. To fill one in pieces, call ResizeSettingBlock with the
// full length first: 8 bytes at offset 0 alone make a block of 8, and a piece at offset 8 would
// not fit. A null source at offset 0 just sizes the block.
void AppSettings::SetSettingBlock(int row, const void* source, int length, int offset) {
  if (offset == 0) ResizeSettingBlock(row, length);
  auto& v = m_blocks[static_cast<std::size_t>(row)].value;
  // The copy stays inside the block, whatever the caller passed.
  if (v && source && length > 0 && offset >= 0 &&
      static_cast<long long>(offset) + length <= static_cast<long long>(v->size())) {
    std::memcpy(v->data() + offset, source, static_cast<std::size_t>(length));
  }
  m_dirty = true;
}

// Created at the first call, with empty rows; the defaults still have to be set.
AppSettings& TheSettings() {
  static AppSettings settings;
  return settings;
}

void InitSettingDefaults(const ScreenMetrics& screen) { TheSettings().InitSettingDefaults(screen); }
void ResetSettingTables() { TheSettings().ResetSettingTables(); }
void LoadSettings(zp::RegKey key) { TheSettings().LoadSettings(key); }
long SaveAllSettings(zp::RegKey key) { return TheSettings().SaveAllSettings(key); }
void FreeSettings() { TheSettings().FreeSettings(); }
int SetSettingsDirty(int flag) { return TheSettings().SetSettingsDirty(flag); }
int GetSettingInt(int row) { return TheSettings().GetSettingInt(row); }
void SetSettingInt(int row, int value) { TheSettings().SetSettingInt(row, value); }
float GetSettingFloat(int row) { return TheSettings().GetSettingFloat(row); }
void SetSettingFloat(int row, float value) { TheSettings().SetSettingFloat(row, value); }
int GetSettingBool(int row) { return TheSettings().GetSettingBool(row); }
void SetSettingBool(int row, int value) { TheSettings().SetSettingBool(row, value); }
std::string GetSettingString(int row) { return TheSettings().GetSettingString(row); }
void SetSettingString(int row, const char* text) { TheSettings().SetSettingString(row, text); }
int GetSettingBlock(void* destination, int row, int length, int offset) {
  return TheSettings().GetSettingBlock(destination, row, length, offset);
}
void ResizeSettingBlock(int row, int length) { TheSettings().ResizeSettingBlock(row, length); }
void SetSettingBlock(int row, const void* source, int length, int offset) {
  TheSettings().SetSettingBlock(row, source, length, offset);
}

// Creates the key when it is missing, while RegOpenSettingsKey fails in that case. Both report a
// failure and return kNoKey, and the caller closes the key it gets.
zp::RegKey RegCreate_HKCurrentUser() {
  zp::RegKey key = zp::kNoKey;
  if (zp::RegCreateKey(zp::HKEY_CURRENT_USER, zylar::strings::Text(kSettingsKeyText), &key) != zp::ERROR_SUCCESS) {
    ReportImageError(kRegistryError, 2023, nullptr);
    return zp::kNoKey;
  }
  return key;
}

zp::RegKey RegOpenSettingsKey() {
  zp::RegKey key = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_CURRENT_USER, zylar::strings::Text(kSettingsKeyText), &key) != zp::ERROR_SUCCESS) {
    ReportImageError(kRegistryError, 2024, nullptr);
    return zp::kNoKey;
  }
  return key;
}

namespace {

// Reads a 4-byte REG_DWORD; false when the value is missing or of another type or size.
bool QueryWord(zp::RegKey key, const char* name, std::uint32_t* bits) {
  std::uint32_t type = 0;
  // Goes in as the room available and comes back as the stored size, which is why it is tested
  // again below.
  std::uint32_t size = 4;
  std::uint32_t data = 0;
  if (zp::RegQueryValue(key, name, &type, &data, &size) != zp::ERROR_SUCCESS) return false;
  if (type != zp::REG_DWORD || size != 4) return false;
  *bits = data;
  return true;
}

}  // namespace

// The value must hold the default on entry. It is replaced when the stored number lies within the
// limits or equals that default, which lets a default outside the range, such as INT_MAX, survive
// a save and a load.
void RegLoadWord(zp::RegKey key, const char* name, std::int32_t* value, std::int32_t lower, std::int32_t upper) {
  const std::int32_t remembered = *value;
  std::uint32_t bits = 0;
  if (!QueryWord(key, name, &bits)) return;
  const auto stored = static_cast<std::int32_t>(bits);
  if ((stored >= lower && stored <= upper) || stored == remembered) *value = stored;
}

void RegLoadWord(zp::RegKey key, const char* name, float* value, float lower, float upper) {
  const float remembered = *value;
  std::uint32_t bits = 0;
  if (!QueryWord(key, name, &bits)) return;
  float stored = 0;
  // A float is kept as its bit pattern in a REG_DWORD, so 1.0 is stored as 0x3F800000. The bytes
  // are copied because a conversion would turn that pattern into a huge number.
  std::memcpy(&stored, &bits, 4);
  // A NaN fails both tests and never gets in.
  if ((stored >= lower && stored <= upper) || stored == remembered) *value = stored;
}

// A negative number keeps its bits: -1 is stored as 0xFFFFFFFF and comes back as -1 through the
// cast in RegLoadWord.
long RegSaveWord(zp::RegKey key, const char* name, std::int32_t value) {
  return zp::RegSetDword(key, name, static_cast<std::uint32_t>(value));
}

long RegSaveWord(zp::RegKey key, const char* name, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return zp::RegSetDword(key, name, bits);
}

// Asks for the type and size first, then for the bytes. It returns 0 when the buffer cannot be
// allocated and 1 otherwise, even if nothing was loaded, so 1 does not mean that the text changed.
int RegLoadString(zp::RegKey key, const char* name, std::optional<std::string>* text, std::int32_t lower,
                  std::int32_t upper) {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (zp::RegQueryValue(key, name, &type, nullptr, &size) != zp::ERROR_SUCCESS) return 1;
  if (static_cast<long long>(size) < lower || static_cast<long long>(size) > upper) return 1;
  if (type == zp::REG_SZ) {
    // A text must hold at least its terminator, at its last byte: never read
    // past what was stored.
    if (size == 0) return 1;
    std::string buffer;
    try {
      buffer.resize(size);
    } catch (const std::bad_alloc&) {
      ReportImageError(kOutOfMemory, 2014, nullptr);
      return 0;
    }
    // The value may change between the two queries, so type and size are compared again, and the
    // text is not touched unless both still match.
    std::uint32_t got = size;
    if (zp::RegQueryValue(key, name, &type, buffer.data(), &got) != zp::ERROR_SUCCESS || type != zp::REG_SZ ||
        got != size || buffer[size - 1] != '\0') {
      return 1;
    }
    // Cuts at the first zero byte: the 4 stored bytes of "abc" with its terminator become a text
    // of length 3.
    buffer.resize(std::strlen(buffer.c_str()));
    *text = std::move(buffer);
  } else if (type == zp::REG_DWORD) {
    // A number in place of a text is how RegSaveString stores an unset string, so the row becomes
    // unset and does not keep its default.
    text->reset();
  }
  return 1;
}

// Unset is written as the number 0 and an empty text as a REG_SZ, so the two stay different after
// a restart.
long RegSaveString(zp::RegKey key, const char* name, const std::optional<std::string>& text) {
  if (!text) return zp::RegSetDword(key, name, 0);
  return zp::RegSetString(key, name, *text);
}

// The block is replaced at the end, after type, size and content have all been read, so a failure
// on the way leaves the old one whole. The settings pass the same number for both limits: row 0
// loads with 20 bytes and not with 19 or 21.
void RegLoadBlock(zp::RegKey key, const char* name, std::optional<std::vector<std::uint8_t>>* block,
                  std::int32_t lower, std::int32_t upper) {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (zp::RegQueryValue(key, name, &type, nullptr, &size) != zp::ERROR_SUCCESS) return;
  if (static_cast<long long>(size) < lower || static_cast<long long>(size) > upper) return;
  if (type != zp::REG_BINARY) return;
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    ReportImageError(kOutOfMemory, 2015, nullptr);
    return;
  }
  std::uint32_t got = size;
  if (zp::RegQueryValue(key, name, &type, bytes.data(), &got) != zp::ERROR_SUCCESS || type != zp::REG_BINARY ||
      got != size) {
    return;
  }
  *block = std::move(bytes);
}

long RegSaveBlock(zp::RegKey key, const char* name, const std::optional<std::vector<std::uint8_t>>& block) {
  if (!block) {
    // No block: the stored one goes too, so it does not come back at the next start.
    const long r = zp::RegDeleteValue(key, name);
    // A value that was not there is already in the wanted state and does not count as a failed
    // save.
    return r == zp::ERROR_FILE_NOT_FOUND ? zp::ERROR_SUCCESS : r;
  }
  return zp::RegSetValue(key, name, zp::REG_BINARY, block->data(), static_cast<std::uint32_t>(block->size()));
}

// Sets the next due time one period from now. AutosaveNow calls it as well, so a save made by hand
// also puts off the next automatic one.
void SettingsAutosave::Start() { m_dueAtMs = zp::CurrentClock().NowMs() + kPeriodMs; }

// Meant to be called repeatedly. True says that the period was over, not that something was
// written: the table may have been clean or the save may have failed.
bool SettingsAutosave::Tick() {
  if (zp::CurrentClock().NowMs() < m_dueAtMs) return false;
  AutosaveNow();
  return true;
}

// Opens the existing key and does not create one. After a failure the table stays dirty and the
// period starts again, so the next attempt comes one period later and not at the next tick.
void SettingsAutosave::AutosaveNow() {
  if (m_settings.Dirty()) {
    zp::RegKey key = RegOpenSettingsKey();
    if (key != zp::kNoKey) {
      m_settings.SaveAllSettings(key);
      zp::RegCloseKey(key);
    }
  }
  Start();
}
