/*
 * Holds the main menu as a table and answers questions from it: the text of a command, the label
 * of its toolbar button, and whether an id in a stored button list is a real command. Lookups go
 * through a flat index that is built once from the menu tree. Button lists travel as
 * comma-separated numbers, with 0 for a separator, and the last functions supply the registry
 * paths and the layout text for a first run.
 */
#include "app/Resources.h"

#include <algorithm>
#include <charconv>

#include "app/AppIds.h"
#include "framework/Strings.h"

namespace zylar::app {

namespace {

// The text of the first-run layout, made from DefaultLayout.reg at build time.
constexpr const char kDefaultLayout[] =
#include "DefaultLayout.inc"
    ;

using M = MenuEntry;

// Id 0 is neither a popup (-1) nor a command (above 0), so Collect passes over it.
const M kSeparator{0, "", {}};

// Walks the tree depth first and gathers commands in menu order; a popup contributes its children
// but not itself. The result points into the given vectors, so these must outlive it and stay
// unchanged.
void Collect(const std::vector<MenuEntry>& items, std::vector<const MenuEntry*>* out) {
  for (const MenuEntry& e : items) {
    if (e.id == -1) Collect(e.items, out);
    else if (e.id > 0) out->push_back(&e);
  }
}

// Returns null for popups, separators and unknown ids. The index can keep plain pointers because
// MainMenu returns a constant static table.
const MenuEntry* FindEntry(int id) {
  static const std::vector<const MenuEntry*> all = [] {
    std::vector<const MenuEntry*> v;
    Collect(MainMenu(), &v);
    return v;
  }();
  for (const MenuEntry* e : all)
    if (e->id == id) return e;
  return nullptr;
}

}  // namespace

// In the texts, an ampersand marks the access key and a tab divides the label from its shortcut.
// ButtonTextOf relies on that tab.
const std::vector<MenuEntry>& MainMenu() {
  static const std::vector<MenuEntry> menu = {
      {-1, "&File",
       {{cmd::kNew, "&New\tCtrl+N", {}},
        {cmd::kOpen, "&Open...\tCtrl+O", {}},
        {cmd::kOpenAvi, "Open or Convert AV&I File...", {}},
        {cmd::kClose, "&Close", {}},
        kSeparator,
        {cmd::kSave, "&Save\tCtrl+S", {}},
        {cmd::kSaveAs, "Save &As...", {}},
        {cmd::kSaveAll, "Save A&ll", {}},
        {cmd::kCloseAll, "Clos&e All", {}},
        kSeparator,
        {cmd::kPageSetup, "Page Set&up...", {}},
        {cmd::kPrint, "&Print...\tCtrl+P", {}},
        {cmd::kPrintPreview, "Print Pre&view", {}},
        kSeparator,
        {cmd::kRecentFirst, "Recent File", {}},
        kSeparator,
        {cmd::kExit, "E&xit", {}}}},
      {-1, "&Edit",
       {{cmd::kUndo, "&Undo\tCtrl+Z", {}},
        {cmd::kRedo, "&Redo\tCtrl+Y", {}},
        kSeparator,
        {cmd::kFlip, "&Flip", {}},
        {cmd::kMirror, "&Mirror", {}},
        {cmd::kCrop, "Cr&op...", {}},
        {cmd::kMakePixelsSquare, "Make Pi&xels Square", {}}}},
      {-1, "&View",
       {{cmd::kViewToolbar, "&Toolbar", {}},
        {cmd::kViewStatusBar, "&Status Bar", {}},
        {cmd::kCustomize, "C&ustomize...", {}},
        kSeparator,
        {cmd::kZoomIn, "Zoom I&n\tPgUp", {}},
        {cmd::kZoomOut, "Zoom &Out\tPgDn", {}},
        {cmd::kFitToImage, "&Fit To Image", {}},
        kSeparator,
        {cmd::kScreenStretchWindow, "&Screen Stretch Window\tCtrl+H", {}},
        {cmd::kFitsHeaderWindow, "&FITS Header Window\tCtrl+F", {}},
        {cmd::kCameraWindow, "&Camera Control Window\tCtrl-W", {}},
        {cmd::kNightVision, "Night &Vision", {}},
        kSeparator,
        {cmd::kSettings, "S&ettings...", {}}}},
      {-1, "&Process",
       {{cmd::kSetupCalibrate, "Setup C&alibrate...", {}},
        {cmd::kCalibrate, "&Calibrate", {}},
        {cmd::kCreateMasterFrames, "Create &Master Frames", {}},
        kSeparator,
        {cmd::kCombine, "C&ombine...", {}},
        {cmd::kCombineFromDisk, "Combine From &Disk...", {}},
        kSeparator,
        {cmd::kFilter, "&Filter...", {}},
        {cmd::kStretch, "&Stretch...", {}},
        {cmd::kColorBalance, "Color &Balance...", {}},
        {cmd::kCombineColor, "&Combine Color...", {}},
        {cmd::kConvertRawToColor, "Convert &Raw to Color...", {}},
        kSeparator,
        {cmd::kBatchProcess, "&Batch Process...", {}}}},
      {-1, "&Window",
       {{cmd::kNewWindow, "&New Window", {}},
        {cmd::kCascade, "&Cascade", {}},
        {cmd::kTileHorizontally, "Tile &Horizontally", {}},
        {cmd::kTileVertically, "&Tile Vertically", {}},
        {cmd::kArrangeIcons, "&Arrange Icons", {}},
        {cmd::kRestoreAll, "&Restore All", {}}}},
      {-1, "&Help",
       {{cmd::kHelpFinder, "&Help Topics", {}},
        {cmd::kContextHelp, "What's &This?\tShift+F1", {}},
        kSeparator,
        {cmd::kAbout, "&About Zylar QX Parvo...", {}}}},
  };
  return menu;
}

std::string MenuTextOf(int id) {
  const MenuEntry* e = FindEntry(id);
  return e ? std::string(e->text) : std::string();
}

std::string ButtonTextOf(int id) {
  // The toolbar's help button has its own text, the one the tool lock spares.
  if (id == cmd::kHelpFinder) return "&Help";
  const std::string text = MenuTextOf(id);
  // Cuts the shortcut off: "&New\tCtrl+N" becomes "&New". Without a tab, find gives npos and
  // substr keeps the whole text.
  return text.substr(0, text.find('\t'));
}

const std::vector<int>& DefaultToolbarButtons() {
  static const std::vector<int> buttons = {
      cmd::kNew,    cmd::kOpen,        cmd::kSave,
      0,            cmd::kPrint,       0,
      cmd::kZoomIn, cmd::kZoomOut,     cmd::kFitToImage,
      0,            cmd::kScreenStretchWindow, cmd::kFitsHeaderWindow,
      cmd::kCameraWindow, cmd::kNightVision, 0,
      cmd::kHelpFinder,
  };
  return buttons;
}

// An empty list gives an empty text, which ParseButtonList reads back as an empty list.
std::string FormatButtonList(const std::vector<int>& buttons) {
  std::string out;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(buttons[i]);
  }
  return out;
}

// The result is cleared first and filled once the whole text has passed, so a bad item leaves an
// empty list and not half of one.
bool ParseButtonList(std::string_view text, std::vector<int>* buttons) {
  buttons->clear();
  if (text.empty()) return true;
  std::vector<int> parsed;
  std::size_t pos = 0;
  // The test lets pos equal the size, so that a trailing comma is noticed: for "0," the second
  // round starts at 2, finds an empty item and fails.
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string_view item = text.substr(pos, comma - pos);
    int id = -1;
    const auto r = std::from_chars(item.data(), item.data() + item.size(), id);
    // from_chars stops at the first character that is no digit, so the end pointer must be checked
    // too; otherwise "12x" would pass as 12.
    if (item.empty() || r.ec != std::errc() || r.ptr != item.data() + item.size()) return false;
    // Negative ids fail here as well, since the index holds positive ids only.
    if (id != 0 && (id == cmd::kZoom || !FindEntry(id))) return false;
    parsed.push_back(id);
    pos = comma + 1;
    if (comma == text.size()) break;
  }
  *buttons = std::move(parsed);
  return true;
}

std::string BarRegistryBase() { return std::string(zylar::fw::LoadText(text::kBarRegistryBase)); }

std::string BarStateKey() {
  const std::string base = BarRegistryBase();
  const std::size_t slash = base.find_last_of('\\');
  return (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) +
         std::string(zylar::fw::LoadText(text::kBarStateSection));
}

std::string_view DefaultLayoutText() { return std::string_view(kDefaultLayout, sizeof kDefaultLayout - 1); }

}  // namespace zylar::app
