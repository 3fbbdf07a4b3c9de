#pragma once

// Popup menus that drop from a point of the screen (a button's corner) and
// give back the entry the user picked. The menu runs through an injectable
// runner, so that tests pick an entry by its text instead of a user's click;
// the picked command is carried out by the caller after the menu has closed.

#include <QPoint>
#include <string>
#include <vector>

#include "framework/Export.h"

class QMenu;
class QWidget;

namespace zylar::fw {

struct PopupMenuEntry {
  int id = 0;  // the command; 0 stands for a separator
  std::string text;
  bool enabled = true;
};

class ZYLAR_FRAMEWORK_API PopupMenuRunner {
 public:
  virtual ~PopupMenuRunner();
  // Shows the entries with the menu's top-left corner at globalPos (screen
  // coordinates), owned by `owner` (may be null), until the user picks an
  // entry or dismisses the menu. The picked entry's id, 0 when none.
  virtual int Track(const std::vector<PopupMenuEntry>& entries, QWidget* owner, const QPoint& globalPos) = 0;
};

// The real menu: a QMenu run where asked.
class ZYLAR_FRAMEWORK_API QtPopupMenuRunner final : public PopupMenuRunner {
 public:
  int Track(const std::vector<PopupMenuEntry>& entries, QWidget* owner, const QPoint& globalPos) override;
  // The menu Track runs: one action per entry (its id as the action's data),
  // a separator for id 0. Owned by the caller.
  static QMenu* BuildMenu(const std::vector<PopupMenuEntry>& entries, QWidget* owner);
};

// For tests: records each menu and picks the enabled entry whose text is the
// next of the picks (an empty pick, or none left, dismisses the menu).
class ZYLAR_FRAMEWORK_API ScriptedPopupMenuRunner final : public PopupMenuRunner {
 public:
  struct Shown {
    std::vector<PopupMenuEntry> entries;
    QWidget* owner;
    QPoint globalPos;
  };
  int Track(const std::vector<PopupMenuEntry>& entries, QWidget* owner, const QPoint& globalPos) override;
  std::vector<std::string> picks;
  std::vector<Shown> shown;
};

// The runner in use: the injected one, else a QtPopupMenuRunner.
ZYLAR_FRAMEWORK_API PopupMenuRunner& CurrentPopupMenuRunner();
// Injects a runner (not owned). Null restores the real one.
ZYLAR_FRAMEWORK_API void SetPopupMenuRunner(PopupMenuRunner* runner);

}  // namespace zylar::fw
