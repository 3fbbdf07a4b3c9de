/*
 * Works out the option values and initialisation text for a camera's Open from the stored settings
 * and the camera's descriptor. SelectCamera comes first, then LoadOpenParameters, then
 * GetOpenValues, because the selected role decides both the settings keys and the descriptor used
 * to check them.
 */
#include "connect/OpenParameters.h"

#include <climits>

#include "framework/Format.h"
#include "framework/Strings.h"
#include "host/PlugInCamera.h"

namespace zc = zylar::camera;
namespace zf = zylar::fw;

namespace {

constexpr int kKeyFormatText = 3295;  // "%s Camera %s"
const char* const kOptionKeys[5] = {"P1", "P2", "P3", "P4", "P5"};

}  // namespace

CDlgPlugInCamera::CDlgPlugInCamera(const CameraDescriptor* descriptors, const std::string* names)
    : m_descriptors(descriptors), m_names(names) {}

void CDlgPlugInCamera::SelectCamera(int role) { m_selection = role; }

std::string CDlgPlugInCamera::FormatKey(const char* key) const {
  std::string name;
  if (HasCamera()) {
    name = m_names ? m_names[m_selection] : zc::FieldText(m_descriptors[m_selection].name);
  }
  return zf::FormatPrintf(zf::LoadText(kKeyFormatText, zf::TextTable::Camera), name, key);
}

void CDlgPlugInCamera::LoadOpenParameters() {
  if (!HasCamera()) return;
  // The settings are read once per object. A later call, even after another SelectCamera, only
  // checks the indices already held against the descriptor then selected.
  if (m_loadPending) {
    for (int g = 0; g < 5; ++g) m_index[g] = m_settings.ReadInt(FormatKey(kOptionKeys[g]), 0, INT_MAX, 0);
    m_initPath = m_settings.ReadText(FormatKey("INITPATH"), "");
    m_loadPending = false;
  }
  const CameraDescriptor& d = m_descriptors[m_selection];
  const int groups = zc::GroupCount(d);
  for (int g = 0; g < 5; ++g) {
    const int options = g < groups ? zc::OptionCount(d.groups[g]) : 0;
    // With three options in the group, a stored 2 stays and a stored 3 becomes 0, so a setting
    // saved for a longer list cannot pick an undeclared option.
    if (m_index[g] < 0 || m_index[g] >= options) m_index[g] = 0;
  }
}

void CDlgPlugInCamera::GetOpenValues(std::int32_t values[5]) const {
  for (int g = 0; g < 5; ++g) values[g] = 0;
  if (!HasCamera()) return;
  const CameraDescriptor& d = m_descriptors[m_selection];
  for (int g = 0; g < 5; ++g) {
    // Indices are bounded by LoadOpenParameters; an object never loaded
    // takes option 0.
    const int index = m_index[g] >= 0 && m_index[g] < zylar::kCameraOptionCountMax ? m_index[g] : 0;
    values[g] = d.groups[g].options[index].value;
  }
}
