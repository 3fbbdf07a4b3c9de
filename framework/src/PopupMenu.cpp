/*
 * Shows a list of entries as a popup menu and returns the picked id, or 0 for no pick.
 * CurrentPopupMenuRunner hands out the runner set last, or a shared Qt one when none is set.
 */
#include "framework/PopupMenu.h"

#include <QAction>
#include <QMenu>
#include <QString>
#include <memory>

namespace zylar::fw {

PopupMenuRunner::~PopupMenuRunner() = default;

QMenu* QtPopupMenuRunner::BuildMenu(const std::vector<PopupMenuEntry>& entries, QWidget* owner) {
  auto* menu = new QMenu(owner);
  for (const PopupMenuEntry& e : entries) {
    if (e.id == 0) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(e.text));
    action->setData(e.id);
    action->setEnabled(e.enabled);
  }
  return menu;
}

int QtPopupMenuRunner::Track(const std::vector<PopupMenuEntry>& entries, QWidget* owner, const QPoint& globalPos) {
  // The menu is a child of owner, yet it goes when this call ends, so repeated popups don't pile
  // up; the picked id is read before that.
  const std::unique_ptr<QMenu> menu(BuildMenu(entries, owner));
  const QAction* picked = menu->exec(globalPos);
  return picked ? picked->data().toInt() : 0;
}

int ScriptedPopupMenuRunner::Track(const std::vector<PopupMenuEntry>& entries, QWidget* owner,
                                   const QPoint& globalPos) {
  shown.push_back({entries, owner, globalPos});
  if (picks.empty()) return 0;
  const std::string pick = picks.front();
  // A pick is used up even when it matches no enabled entry.
  picks.erase(picks.begin());
  for (const PopupMenuEntry& e : entries) {
    if (e.id != 0 && e.enabled && e.text == pick) return e.id;
  }
  return 0;
}

namespace {
PopupMenuRunner* g_runner = nullptr;
}

PopupMenuRunner& CurrentPopupMenuRunner() {
  if (g_runner) return *g_runner;
  static QtPopupMenuRunner qt;
  return qt;
}

void SetPopupMenuRunner(PopupMenuRunner* runner) { g_runner = runner; }

}  // namespace zylar::fw
