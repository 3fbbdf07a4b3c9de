#pragma once

// The arguments of a camera's Open: one option value per option group of its
// descriptor and the initialisation text (an initialisation-file path or an
// IP address). The choices are kept per camera model under the open
// parameters' dialog number, as "<descriptor name> Camera P1" .. "P5" (option
// indices) and "<descriptor name> Camera INITPATH"; the library reads them and
// never writes them. One object per connection attempt: constructed, given a
// role, loaded once, asked for the values and the text.

#include <cstdint>
#include <string>

#include "settings/DialogSettings.h"
#include "zylar/CameraPlugIn.h"

class CDlgPlugInCamera {
 public:
  // No camera: the selection of a camera that is not there.
  static constexpr int kNoCamera = 0xFFFE;
  static constexpr int kNoCameraEither = 0xFFFF;

  // descriptors and names: the per-role camera table's two columns, indexed
  // by role (0 main, 1 guider). Not owned; they outlive the object.
  CDlgPlugInCamera(const CameraDescriptor* descriptors, const std::string* names);

  // The role whose parameters are wanted; anything but 0 and 1 selects none.
  void SelectCamera(int role);
  // With a camera selected: reads the five indices and the text on the first
  // call, then holds every index to its group (an index that is negative or
  // not below the group's option count, 0 for a group the descriptor does not
  // declare, becomes 0).
  void LoadOpenParameters();
  // values[g] = the value of the chosen option of group g (all 0 without a camera).
  void GetOpenValues(std::int32_t values[5]) const;
  const std::string& InitPath() const { return m_initPath; }
  int OptionIndex(int group) const { return m_index[group]; }
  // "<selected camera's descriptor name> Camera <key>".
  std::string FormatKey(const char* key) const;

 private:
  bool HasCamera() const { return m_selection == 0 || m_selection == 1; }

  const CameraDescriptor* m_descriptors;
  const std::string* m_names;
  zylar::camera::CDialogSettings m_settings{zylar::camera::kOpenParametersDialogNumber};
  int m_selection = kNoCamera;
  int m_index[5] = {-1, -1, -1, -1, -1};
  std::string m_initPath;
  bool m_loadPending = true;
};
