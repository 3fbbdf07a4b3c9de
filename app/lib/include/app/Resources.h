#pragma once

// The main frame's resources: its menu (resource 100), its toolbar's
// buttons (toolbar resource 100) and the default bar layout written at the
// first run (resource 476), a REGEDIT4 text for the bar-state key.

#include <string>
#include <string_view>
#include <vector>

namespace zylar::app {

// One menu entry: a command with its menu text ("label\tAccelerator"), a
// separator (id 0) or a sub-menu (id -1, with items).
struct MenuEntry {
  int id;
  const char* text;
  std::vector<MenuEntry> items;
};
const std::vector<MenuEntry>& MainMenu();
// The menu text of a command (empty for one that is not in the menu).
std::string MenuTextOf(int id);
// The label of a command as a toolbar button names it: the menu text without
// its accelerator ("&Open...").
std::string ButtonTextOf(int id);

// The command ids of the toolbar's buttons, 0 for a separator.
const std::vector<int>& DefaultToolbarButtons();
// "57600,57601,0,..." and back; a text that is not such a list, or names a
// command that is not in the menu (or the zoom box), gives no buttons and
// false.
std::string FormatButtonList(const std::vector<int>& buttons);
bool ParseButtonList(std::string_view text, std::vector<int>* buttons);

// The bar-state key below HKEY_CURRENT_USER: the bars' registry base
// (string 28763) without its last part, then the bar-state section (string
// 28764): "Software\Halvane\Zylar QX Parvo\Settings\BarState". The
// first-run import may write only below the registry base.
std::string BarRegistryBase();
std::string BarStateKey();
inline constexpr const char* kBarLayoutValue = "Layout";    // REG_BINARY, QMainWindow::saveState
inline constexpr const char* kBarButtonsValue = "Buttons";  // REG_SZ, FormatButtonList
// Resource 476.
std::string_view DefaultLayoutText();

}  // namespace zylar::app
