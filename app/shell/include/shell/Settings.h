#pragma once

// AppSettings: the main program's typed table of remembered choices (window
// places, open tool windows, file-dialog options, last folders, processing
// parameters). 165 rows in five kinds addressed by kind and index: 63
// integers, 56 floats, 36 booleans, 4 texts and 6 byte blocks, each with its
// registry value name (key) and, for most kinds, bounds. Bounds apply only
// when a value is read from the registry, never when one is set; a default
// outside its bounds (INT_MAX, FLT_MAX: nothing stored yet) survives a save
// and a load. The table lives in the registry under HKEY_CURRENT_USER
// "Software\Halvane\Zylar QX Parvo\CurrentVersion", one value per row.
// User-interface thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"

inline constexpr int kSettingIntRows = 63;
inline constexpr int kSettingFloatRows = 56;
inline constexpr int kSettingBoolRows = 36;
inline constexpr int kSettingStringRows = 4;
inline constexpr int kSettingBlockRows = 6;

// The float whose bits are 0x7EFFFFFF (1.7014117e38): "no limit" in the tables.
inline constexpr float kSettingFloatBig = 1.70141173319264429905852091742258462e38f;

// The screen as start-up finds it (defaults and bounds of the window rows).
struct ScreenMetrics {
  int screenWidth = 1024;   // clamped to 100..4096 when used
  int screenHeight = 768;
  bool workAreaKnown = false;  // false: the work area is the whole screen
  int workLeft = 0, workTop = 0, workRight = 0, workBottom = 0;
};

struct SettingIntRow {
  const char* key;
  std::int32_t value, lower, upper;
};
struct SettingFloatRow {
  const char* key;
  float value, lower, upper;
};
struct SettingBoolRow {
  const char* key;
  std::int32_t value;  // 0 or 1 as loaded; set stores whatever it is given
};
struct SettingStringRow {
  const char* key;
  std::optional<std::string> value;  // nullopt: no text
  std::int32_t lower, upper;         // stored size in bytes, terminator included
};
struct SettingBlockRow {
  const char* key;
  std::optional<std::vector<std::uint8_t>> value;  // nullopt: no block
  std::int32_t lower, upper;                       // size in bytes
};

class AppSettings {
 public:
  AppSettings();

  // Every row to its default (keys, defaults, bounds as tabled). Leaves the
  // table dirty (the block defaults are set).
  void InitSettingDefaults(const ScreenMetrics& screen);
  // Every key "NULL", inverted bounds, no texts or blocks: a row in this
  // state accepts nothing from the registry.
  void ResetSettingTables();

  // Reads every row (integers, floats, booleans, texts, blocks; each in index
  // order) with the bound rules, then clears the dirty flag.
  void LoadSettings(zylar::platform::RegKey key);
  // Writes every row in the same order as one registry change. On success
  // clears the dirty flag and returns 0. A failed write is reported (-798 at
  // location 2025), leaves the dirty flag set and returns the registry's error.
  long SaveAllSettings(zylar::platform::RegKey key);
  void FreeSettings();

  bool Dirty() const { return m_dirty; }
  // Stores the flag as 0 or 1 and returns it.
  int SetSettingsDirty(int flag);

  // Accessors; row indexes are the caller's constants (0..62, 0..55, 0..35, 0..3, 0..5).
  int GetSettingInt(int row) const;
  void SetSettingInt(int row, int value);
  float GetSettingFloat(int row) const;
  void SetSettingFloat(int row, float value);
  int GetSettingBool(int row) const;
  void SetSettingBool(int row, int value);
  std::string GetSettingString(int row) const;  // empty when the row has no text
  bool HasSettingString(int row) const;
  void SetSettingString(int row, const char* text);  // null: no text
  // With a null destination the block's size (0 without a block); otherwise
  // copies length bytes from offset when 1 <= length <= size - offset and
  // returns length, else 0.
  int GetSettingBlock(void* destination, int row, int length, int offset) const;
  void ResizeSettingBlock(int row, int length);
  // offset 0 first resizes to length; copies nothing when the row then has
  // no block or offset + length lies beyond it.
  void SetSettingBlock(int row, const void* source, int length, int offset);

  // The rows themselves (for the registry helpers and tests).
  const SettingIntRow& IntRow(int row) const { return m_ints[static_cast<std::size_t>(row)]; }
  const SettingFloatRow& FloatRow(int row) const { return m_floats[static_cast<std::size_t>(row)]; }
  const SettingBoolRow& BoolRow(int row) const { return m_bools[static_cast<std::size_t>(row)]; }
  const SettingStringRow& StringRow(int row) const { return m_strings[static_cast<std::size_t>(row)]; }
  const SettingBlockRow& BlockRow(int row) const { return m_blocks[static_cast<std::size_t>(row)]; }

 private:
  std::array<SettingIntRow, kSettingIntRows> m_ints{};
  std::array<SettingFloatRow, kSettingFloatRows> m_floats{};
  std::array<SettingBoolRow, kSettingBoolRows> m_bools{};
  std::array<SettingStringRow, kSettingStringRows> m_strings{};
  std::array<SettingBlockRow, kSettingBlockRows> m_blocks{};
  bool m_dirty = false;
};

// The program's table.
AppSettings& TheSettings();

// Free forms over TheSettings().
void InitSettingDefaults(const ScreenMetrics& screen);
void ResetSettingTables();
void LoadSettings(zylar::platform::RegKey key);
long SaveAllSettings(zylar::platform::RegKey key);
void FreeSettings();
int SetSettingsDirty(int flag);
int GetSettingInt(int row);
void SetSettingInt(int row, int value);
float GetSettingFloat(int row);
void SetSettingFloat(int row, float value);
int GetSettingBool(int row);
void SetSettingBool(int row, int value);
std::string GetSettingString(int row);
void SetSettingString(int row, const char* text);
int GetSettingBlock(void* destination, int row, int length, int offset);
void ResizeSettingBlock(int row, int length);
void SetSettingBlock(int row, const void* source, int length, int offset);

// Creates or opens the settings key; on failure reports -798 at location 2023
// and returns kNoKey.
zylar::platform::RegKey RegCreate_HKCurrentUser();
// Opens the existing settings key; on failure reports -798 at location 2024.
zylar::platform::RegKey RegOpenSettingsKey();

// Registry helpers of the table.
// Keeps the stored value when it is a 4-byte REG_DWORD within lower..upper
// or equal to the current value; otherwise the current value stays.
void RegLoadWord(zylar::platform::RegKey key, const char* name, std::int32_t* value, std::int32_t lower,
                 std::int32_t upper);
void RegLoadWord(zylar::platform::RegKey key, const char* name, float* value, float lower, float upper);
long RegSaveWord(zylar::platform::RegKey key, const char* name, std::int32_t value);
long RegSaveWord(zylar::platform::RegKey key, const char* name, float value);
// REG_SZ of a stored size within lower..upper, with its terminator as the last
// byte, replaces the text; REG_DWORD makes the row "no text"; anything else
// (zero-size or unterminated texts included) leaves it. Returns 0 only when
// memory ran out (reported as -897 at location 2014), else 1.
int RegLoadString(zylar::platform::RegKey key, const char* name, std::optional<std::string>* text,
                  std::int32_t lower, std::int32_t upper);
// A text as REG_SZ with its terminator; no text as REG_DWORD 0.
long RegSaveString(zylar::platform::RegKey key, const char* name, const std::optional<std::string>& text);
// REG_BINARY of a size within lower..upper replaces the block.
void RegLoadBlock(zylar::platform::RegKey key, const char* name, std::optional<std::vector<std::uint8_t>>* block,
                  std::int32_t lower, std::int32_t upper);
// A block as REG_BINARY of its size; for a row without block the stored value
// is deleted, so that a removed block does not come back at the next start.
long RegSaveBlock(zylar::platform::RegKey key, const char* name,
                  const std::optional<std::vector<std::uint8_t>>& block);

// The autosave of the table: every ten minutes, driven by the injected clock.
// The main frame's timer adapter calls Tick(); the settings page calls
// AutosaveNow() (CZylarApp::AutosaveSettings).
class SettingsAutosave {
 public:
  static constexpr std::int64_t kPeriodMs = 600000;

  explicit SettingsAutosave(AppSettings& settings) : m_settings(settings) {}
  // (Re)starts the ten minutes from now.
  void Start();
  // When the ten minutes are over, AutosaveNow(); true when it ran.
  bool Tick();
  // When the table is dirty: opens the key (RegOpenSettingsKey), saves every
  // row and closes the key; in every case restarts the ten minutes.
  void AutosaveNow();
  std::int64_t DueAtMs() const { return m_dueAtMs; }

 private:
  AppSettings& m_settings;
  std::int64_t m_dueAtMs = 0;
};
