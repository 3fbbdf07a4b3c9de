#pragma once

// The stored set-up of the Setup Calibration dialog (dialog 449): its three
// file lists, the common size and colour type and the dark exposure, as
// per-dialog values "D449_..." of the application profile. One reader and
// one writer for the dialog and for the calibration that runs without it.

#include <string>
#include <vector>

struct CalibrationSetup {
  static constexpr int kDialogNumber = 449;
  static constexpr int kMaxFiles = 100;

  std::vector<std::string> darks;      // "CountDark", "Dark%d" (from 1)
  std::vector<std::string> flats;      // "CountFlat", "Flat%d"
  std::vector<std::string> flatDarks;  // "CountFlatDark", "FlatDark%d"
  int colour = 0;                      // "Color" 0..1: 0 mono, 1 colour
  int width = 32767;                   // "W" 16..32767
  int height = 32767;                  // "H" 16..32767
  float exposure = 3.4028235e38f;      // "Exposure" 0.001..FLT_MAX, seconds; FLT_MAX: unknown
};

// Reads the stored set-up. Each count is read in 0..100; a list ends at its
// first empty path (its count becomes the number of paths before it).
CalibrationSetup LoadCalibrationSetup();
// Writes the counts, the paths 1..count of each list, then "Color", "W",
// "H" and "Exposure". Values beyond a shorter list stay and are ignored.
void StoreCalibrationSetup(const CalibrationSetup& setup);
