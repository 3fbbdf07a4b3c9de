#pragma once

// A tree control that fills an item's children when the item is first
// expanded, and wraps every filling the same way: a "Loading..." placeholder
// under the item, a frozen picture of the control while the children are
// made, and a progress worker thread that runs for the length of the filling.
// Derived classes say how an item is filled (PopulateItem).
//
// Thread: everything runs on the user-interface thread except
// OnLoadingProgress, which the worker calls.

#include <QPixmap>
#include <QTreeWidget>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "folders/Export.h"

namespace zylar::folders {

// The two auto-reset events the worker waits on, and the wait for either.
class ZYLAR_FOLDERS_API LoadingEvents {
 public:
  enum Which { kTick = 0, kProgress = 1, kNone = -1 };
  // Both events begin signalled.
  LoadingEvents() = default;
  void SetTick();
  void SetProgress();
  // Waits without time-out until either event is signalled, resets it and
  // says which (the tick event first when both are).
  Which WaitAny();

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_tick = true;
  bool m_progress = true;
};

class ZYLAR_FOLDERS_API CLoadingTreeCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CLoadingTreeCtrl(QWidget* parent = nullptr);
  ~CLoadingTreeCtrl() override;

  static constexpr const char* kPlaceholderText = "Loading...";

  // Refills the children of item (the invisible root when null): nothing for
  // an item without the child flag or children (the invisible root always
  // counts); otherwise its children are deleted and it is filled again.
  void RefreshItem(QTreeWidgetItem* item);

  // The child flag: the item shows an expand button. An item with children
  // always counts as having it.
  bool ItemHasChildren(const QTreeWidgetItem* item) const;
  void SetItemHasChildren(QTreeWidgetItem* item, bool hasChildren);
  // Expands item as the user would (filling it when it has no children yet);
  // false when it has neither the child flag nor children.
  bool ExpandItem(QTreeWidgetItem* item);
  // Whether the item was ever expanded since its last filling left it empty.
  static bool WasExpandedOnce(const QTreeWidgetItem* item);
  // Expands every ancestor of item and scrolls it into view.
  void EnsureVisible(QTreeWidgetItem* item);

  // The selected item, or null; SelectItem(null) clears the selection.
  QTreeWidgetItem* SelectedItem() const { return currentItem(); }
  void SelectItem(QTreeWidgetItem* item);

  // Text paths name an item by the texts of the items from the top level
  // down, each followed by "/" ("Home/images/m42/").
  static std::string GetItemTextPath(const QTreeWidgetItem* item);
  // Walks a text path: the first part must equal a top-level item's text,
  // each further part the text of a child of the item reached so far, whose
  // children are filled again first unless it is expanded. True, with the
  // item selected and shown, when every part was found; false, changing
  // nothing more, at the first part that was not (an empty last part, as in
  // "Home/images//", fills the children of every item on the way and is
  // never found).
  bool SelectItemByTextPath(std::string_view textPath);
  // The item a text path names among the items there are now (nothing is
  // filled), or null.
  QTreeWidgetItem* FindItemByTextPath(std::string_view textPath);

  // The item being filled, or null.
  QTreeWidgetItem* LoadingItem() const { return m_loadingItem; }
  bool IsFrozen() const { return m_frozen; }
  bool IsWorkerRunning() const { return m_worker.joinable(); }

 protected:
  // Hooks of a filling: OnBeginLoading with the placeholder item when it
  // starts (user-interface thread); OnLoadingProgress on the worker thread,
  // tick true when the tick event woke it, with the progress state (0 while
  // enumerating, 1 when done) and count; OnEndLoading after the worker ended.
  virtual void OnBeginLoading(QTreeWidgetItem* placeholder) { (void)placeholder; }
  virtual void OnLoadingProgress(bool tick, int state, int count) {
    (void)tick;
    (void)state;
    (void)count;
  }
  virtual void OnEndLoading() {}
  // True: an item's children are dropped on collapse and made again on every
  // expansion.
  virtual bool ReloadOnExpand(QTreeWidgetItem* item) {
    (void)item;
    return false;
  }
  // Fills item's children (the invisible root for a refresh of the whole
  // tree). 0 means the item may gain children later: an item left empty then
  // keeps its button and is filled again at its next expansion. Nonzero: the
  // item's button shows whether it now has children.
  virtual int PopulateItem(QTreeWidgetItem* item) = 0;

  // Progress reports from PopulateItem; each wakes the worker.
  void SetLoadingProgress(int state, int count);
  void AddLoadingProgress(int count);

  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnItemExpanded(QTreeWidgetItem* item);
  void OnItemCollapsed(QTreeWidgetItem* item);
  void PrepareExpand(QTreeWidgetItem* item);
  void FinishExpand(QTreeWidgetItem* item);
  void BeginLoading();
  void EndLoading();
  void WorkerLoop(LoadingEvents* events);
  void ScrollChildrenIntoView(QTreeWidgetItem* item);
  void DeleteChildren(QTreeWidgetItem* item);
  QTreeWidgetItem* WalkTextPath(std::string_view textPath, bool refill);

  std::thread m_worker;
  std::unique_ptr<LoadingEvents> m_events;
  std::atomic<bool> m_stop{false};
  bool m_frozen = false;
  QPixmap m_snapshot;
  // Read by the worker while the user-interface thread writes them.
  std::atomic<int> m_progressCount{0};
  std::atomic<int> m_progressState{0};
  QTreeWidgetItem* m_placeholder = nullptr;
  QTreeWidgetItem* m_loadingItem = nullptr;
};

}  // namespace zylar::folders
