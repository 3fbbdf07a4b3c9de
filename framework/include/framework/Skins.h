#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/Export.h"

class QStyle;

namespace zylar::fw {

// The program's looks: each skin is a Qt style with a palette, applied to the
// whole application. Skin indices count from 0 in the manager's order; -1 is
// no skin, the style and palette the application started with, named
// "Classic". Before the first SetActiveSkin nothing has been chosen: the
// active skin is -1 and its name is empty, so a name remembered from an
// earlier run (also "Classic") always differs from it and is applied.
// User-interface thread only; needs the QApplication.
class ZYLAR_FRAMEWORK_API SkinManager {
 public:
  static constexpr const char* kClassic = "Classic";
  static constexpr const char* kParvoFlat = "Parvo Flat";

  // The skins: "Parvo Flat" (the Fusion style with a flat light palette).
  // Remembers the application's style and palette as "Classic".
  SkinManager();
  ~SkinManager();
  SkinManager(const SkinManager&) = delete;
  SkinManager& operator=(const SkinManager&) = delete;

  int GetSkinsCount() const { return static_cast<int>(m_skins.size()); }
  // The name of a skin, "Classic" for -1, empty for any other index.
  std::string GetSkinName(int index) const;
  int GetActiveSkin() const { return m_active; }
  // Empty until a skin was chosen; then the active skin's name.
  std::string GetActiveSkinName() const;
  // The index of the first skin with that name (-1 for "Classic"), or -2
  // when there is none.
  int FindSkin(const std::string& name) const;
  // Applies skin index (-1: Classic); false, and nothing changes, for an
  // index outside -1..count-1 or a style that cannot be made.
  bool SetActiveSkin(int index);

 private:
  struct Skin {
    std::string name;
    std::string styleName;
    bool flatPalette;
  };
  std::vector<Skin> m_skins;
  std::string m_classicStyle;
  int m_active = -1;
  bool m_chosen = false;
};

}  // namespace zylar::fw
