/*
 * Loads and stores a calibration setup through the settings of one dialog number. Each file list
 * is kept as a count and items numbered from 1, and the ListNames records give both directions the
 * same key names. Loading goes through ReadList and storing through WriteList, so a key renamed on
 * one side alone would lose the user's choice.
 */
#include "app/CalibrationSetup.h"

#include <cfloat>

#include "framework/Format.h"
#include "framework/DlgUtilities.h"

namespace {

// The item is a printf pattern that takes one int: "Dark%d" with 1 names the setting Dark1.
struct ListNames {
  const char* count;
  const char* item;
};
constexpr ListNames kDarks{"CountDark", "Dark%d"};
constexpr ListNames kFlats{"CountFlat", "Flat%d"};
constexpr ListNames kFlatDarks{"CountFlatDark", "FlatDark%d"};

std::vector<std::string> ReadList(const zylar::fw::CDlgUtilities& settings, const ListNames& names) {
  const int count = settings.ReadSettingInt(names.count, 0, CalibrationSetup::kMaxFiles, 0);
  std::vector<std::string> list;
  for (int n = 1; n <= count; ++n) {
    std::string path = settings.ReadSetting(zylar::fw::FormatPrintf(names.item, n), "");
    // The first empty path ends the list, so it has no gaps: with a count of 3 and no Dark2, only
    // Dark1 is returned.
    if (path.empty()) break;
    list.push_back(std::move(path));
  }
  return list;
}

// Writes items but removes none. If a list shrinks from 5 to 2, this leaves items 3 to 5 alone,
// and the count written by StoreCalibrationSetup keeps ReadList from reaching them.
void WriteList(zylar::fw::CDlgUtilities& settings, const ListNames& names, const std::vector<std::string>& list) {
  for (std::size_t i = 0; i < list.size(); ++i)
    settings.WriteSetting(zylar::fw::FormatPrintf(names.item, static_cast<int>(i) + 1), list[i]);
}

}  // namespace

CalibrationSetup LoadCalibrationSetup() {
  const zylar::fw::CDlgUtilities settings(CalibrationSetup::kDialogNumber);
  CalibrationSetup setup;
  setup.darks = ReadList(settings, kDarks);
  setup.flats = ReadList(settings, kFlats);
  setup.flatDarks = ReadList(settings, kFlatDarks);
  setup.colour = settings.ReadSettingInt("Color", 0, 1, 0);
  setup.width = settings.ReadSettingInt("W", 16, 32767, 32767);
  setup.height = settings.ReadSettingInt("H", 16, 32767, 32767);
  setup.exposure = settings.ReadSettingFloat("Exposure", 0.001f, FLT_MAX, FLT_MAX);
  return setup;
}

void StoreCalibrationSetup(const CalibrationSetup& setup) {
  zylar::fw::CDlgUtilities settings(CalibrationSetup::kDialogNumber);
  settings.WriteSettingInt(kDarks.count, static_cast<int>(setup.darks.size()));
  settings.WriteSettingInt(kFlats.count, static_cast<int>(setup.flats.size()));
  settings.WriteSettingInt(kFlatDarks.count, static_cast<int>(setup.flatDarks.size()));
  WriteList(settings, kDarks, setup.darks);
  WriteList(settings, kFlats, setup.flats);
  WriteList(settings, kFlatDarks, setup.flatDarks);
  settings.WriteSettingInt("Color", setup.colour);
  settings.WriteSettingInt("W", setup.width);
  settings.WriteSettingInt("H", setup.height);
  settings.WriteSettingFloat("Exposure", setup.exposure);
}
