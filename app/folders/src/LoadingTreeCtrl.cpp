/*
 * A tree that fills an item's children when it is expanded, while a second thread reports
 * progress. An expansion runs PrepareExpand, then FinishExpand, which starts the worker, freezes
 * the picture, calls PopulateItem and joins the worker again. Items are touched on the calling
 * thread; the worker sees just the stop flag, the two progress numbers and the event object. Text
 * paths, the item texts joined by '/', name items across refills, because a refill deletes the
 * items below.
 */
#include "folders/LoadingTreeCtrl.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <system_error>

namespace zylar::folders {

namespace {

// The mark lives in the item and dies with it, so whoever rebuilds the tree must read it first.
constexpr int kExpandedOnceRole = Qt::UserRole + 0x101;

}  // namespace

void LoadingEvents::SetTick() {
  {
    std::lock_guard lock(m_mutex);
    m_tick = true;
  }
  m_changed.notify_one();
}

void LoadingEvents::SetProgress() {
  {
    std::lock_guard lock(m_mutex);
    m_progress = true;
  }
  m_changed.notify_one();
}

// Each flag is cleared as it is reported, and several sets before a wait merge into one. With both
// set, the tick is returned first and the progress flag stays for the next call. A flag set before
// the wait is not lost.
LoadingEvents::Which LoadingEvents::WaitAny() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_tick || m_progress; });
  if (m_tick) {
    m_tick = false;
    return kTick;
  }
  m_progress = false;
  return kProgress;
}

CLoadingTreeCtrl::CLoadingTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
  connect(this, &QTreeWidget::itemExpanded, this, &CLoadingTreeCtrl::OnItemExpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, &CLoadingTreeCtrl::OnItemCollapsed);
}

CLoadingTreeCtrl::~CLoadingTreeCtrl() {
  // Destroying a joinable std::thread ends the program, so a running worker is joined here.
  if (m_worker.joinable()) EndLoading();
}

// A folder not yet filled has no child items but shows the indicator, and counts as having
// children. The invisible root counts too, so that RefreshItem can fill an empty tree.
bool CLoadingTreeCtrl::ItemHasChildren(const QTreeWidgetItem* item) const {
  if (!item) return false;
  if (item == invisibleRootItem() || item->childCount() > 0) return true;
  return item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
}

void CLoadingTreeCtrl::SetItemHasChildren(QTreeWidgetItem* item, bool hasChildren) {
  if (!item || item == invisibleRootItem()) return;
  item->setChildIndicatorPolicy(hasChildren ? QTreeWidgetItem::ShowIndicator
                                            : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

bool CLoadingTreeCtrl::WasExpandedOnce(const QTreeWidgetItem* item) {
  return item && item->data(0, kExpandedOnceRole).toBool();
}

// Expanding a closed item runs OnItemExpanded, so the children are filled before this returns.
// True does not promise an open item: FinishExpand closes one whose filling gave 0 and no
// children.
bool CLoadingTreeCtrl::ExpandItem(QTreeWidgetItem* item) {
  if (!item || item == invisibleRootItem() || !ItemHasChildren(item)) return false;
  if (!item->isExpanded()) item->setExpanded(true);
  return true;
}

void CLoadingTreeCtrl::EnsureVisible(QTreeWidgetItem* item) {
  if (!item) return;
  std::vector<QTreeWidgetItem*> chain;
  for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) ExpandItem(*it);
  scrollToItem(item);
}

void CLoadingTreeCtrl::SelectItem(QTreeWidgetItem* item) {
  setCurrentItem(item);
  if (!item) {
    clearSelection();
    return;
  }
  EnsureVisible(item);
}

std::string CLoadingTreeCtrl::GetItemTextPath(const QTreeWidgetItem* item) {
  std::vector<const QTreeWidgetItem*> chain;
  for (const QTreeWidgetItem* p = item; p; p = p->parent()) chain.push_back(p);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += (*it)->text(0).toStdString();
    path += '/';
  }
  return path;
}

// "Home/docs/" gives the parts "Home" and "docs"; "Home/docs//" adds an empty third part, which
// makes the walk look inside "docs" as well. With refill, each collapsed item on the way is filled
// again before its children are searched, so pointers to items below it are dead afterwards. Among
// equal texts the first one is taken.
QTreeWidgetItem* CLoadingTreeCtrl::WalkTextPath(std::string_view textPath, bool refill) {
  // The parts are the texts ended by '/'; text after the last '/' is a part
  // of its own when there is any.
  std::vector<QString> parts;
  std::size_t start = 0;
  while (start < textPath.size()) {
    const std::size_t end = textPath.find('/', start);
    const std::size_t stop = end == std::string_view::npos ? textPath.size() : end;
    parts.push_back(QString::fromStdString(std::string(textPath.substr(start, stop - start))));
    start = stop + 1;
  }
  if (parts.empty()) return nullptr;
  QTreeWidgetItem* current = nullptr;
  for (int i = 0; i < topLevelItemCount() && !current; ++i)
    if (topLevelItem(i)->text(0) == parts.front()) current = topLevelItem(i);
  for (std::size_t p = 1; current && p < parts.size(); ++p) {
    if (refill && !current->isExpanded()) RefreshItem(current);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < current->childCount() && !next; ++i)
      if (current->child(i)->text(0) == parts[p]) next = current->child(i);
    current = next;
  }
  return current;
}

QTreeWidgetItem* CLoadingTreeCtrl::FindItemByTextPath(std::string_view textPath) {
  return WalkTextPath(textPath, false);
}

bool CLoadingTreeCtrl::SelectItemByTextPath(std::string_view textPath) {
  QTreeWidgetItem* item = WalkTextPath(textPath, true);
  if (!item) return false;
  SelectItem(item);
  return true;
}

void CLoadingTreeCtrl::DeleteChildren(QTreeWidgetItem* item) {
  const QList<QTreeWidgetItem*> children = item->takeChildren();
  qDeleteAll(children);
}

void CLoadingTreeCtrl::OnItemExpanded(QTreeWidgetItem* item) {
  item->setData(0, kExpandedOnceRole, true);
  PrepareExpand(item);
  FinishExpand(item);
}

void CLoadingTreeCtrl::OnItemCollapsed(QTreeWidgetItem* item) {
  if (ReloadOnExpand(item)) DeleteChildren(item);
}

// Leaves m_loadingItem as the message to FinishExpand: null means the children are already there
// and nothing is to be filled.
void CLoadingTreeCtrl::PrepareExpand(QTreeWidgetItem* item) {
  if (item->childCount() > 0) {
    if (!ReloadOnExpand(item)) {
      // Each item is filled once; RefreshItem fills it again.
      m_loadingItem = nullptr;
      return;
    }
    DeleteChildren(item);
  }
  m_loadingItem = item;
  setUpdatesEnabled(false);
  m_placeholder = new QTreeWidgetItem(QStringList(QString::fromLatin1(kPlaceholderText)));
  item->addChild(m_placeholder);
  // Redraw is off and the placeholder is not animated: it is never seen, and
  // the frozen picture must not show it either.
  m_placeholder->setHidden(true);
  m_progressState = 1;
  m_progressCount = 0;
}

void CLoadingTreeCtrl::FinishExpand(QTreeWidgetItem* item) {
  if (!m_loadingItem) return;
  BeginLoading();
  setUpdatesEnabled(false);
  // The picture is taken before m_frozen is set, since grabbing paints the viewport and a frozen
  // paint would draw the old, empty snapshot.
  m_snapshot = viewport()->grab();
  m_frozen = true;
  delete m_placeholder;
  m_placeholder = nullptr;
  const int result = PopulateItem(item);
  // Joins the worker before the result is handled, so no progress call overlaps the closing steps.
  EndLoading();
  if (item != invisibleRootItem()) {
    if (result != 0) {
      // An empty folder loses its button.
      SetItemHasChildren(item, item->childCount() > 0);
    } else if (item->childCount() == 0) {
      // It may gain children later (a disk put in): the next expansion tries again.
      item->setData(0, kExpandedOnceRole, false);
      if (item->isExpanded()) item->setExpanded(false);
    }
  }
  m_snapshot = QPixmap();
  m_frozen = false;
  m_loadingItem = nullptr;
  setUpdatesEnabled(true);
  ScrollChildrenIntoView(item);
}

// Scrolls child after child into view as long as the expanded item stays visible too. With rows of
// 20 pixels and a view of 200, the ninth child ends 199 below the item's top and is shown; the
// tenth would end at 219 and stops the loop.
void CLoadingTreeCtrl::ScrollChildrenIntoView(QTreeWidgetItem* item) {
  if (item == invisibleRootItem() || !item->isExpanded()) return;
  const int viewHeight = viewport()->height();
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    const QRect itemRect = visualItemRect(item);
    const QRect childRect = visualItemRect(child);
    if (itemRect.isNull() || childRect.isNull()) break;
    // Showing this child would push the expanded item out at the top.
    if (childRect.bottom() - itemRect.top() >= viewHeight) break;
    scrollToItem(child);
  }
}

// Null stands for the whole tree. The old children are deleted first, so PrepareExpand finds none
// and the filling takes place even for an item that was filled before. Pointers to anything below
// the item are invalid afterwards.
void CLoadingTreeCtrl::RefreshItem(QTreeWidgetItem* item) {
  QTreeWidgetItem* target = item ? item : invisibleRootItem();
  const bool root = target == invisibleRootItem();
  if (!ItemHasChildren(target)) return;
  setUpdatesEnabled(false);
  DeleteChildren(target);
  PrepareExpand(target);
  FinishExpand(target);
  if (root && topLevelItemCount() > 0) {
    const int h = horizontalScrollBar()->value();
    scrollToItem(topLevelItem(0));
    horizontalScrollBar()->setValue(h);
  }
  setUpdatesEnabled(true);
}

void CLoadingTreeCtrl::BeginLoading() {
  OnBeginLoading(m_placeholder);
  m_stop = false;
  m_events = std::make_unique<LoadingEvents>();
  try {
    // The worker gets the plain pointer and never reads m_events itself; the object outlives it
    // because EndLoading joins before it resets.
    m_worker = std::thread([this, events = m_events.get()] { WorkerLoop(events); });
  } catch (const std::system_error&) {
    // No thread to be had: the filling goes on without its progress worker.
  }
}

void CLoadingTreeCtrl::WorkerLoop(LoadingEvents* events) {
  while (!m_stop.load()) {
    const LoadingEvents::Which which = events->WaitAny();
    // EndLoading wakes the worker through the progress event, so the flag is read again to keep
    // that wake-up from being reported as progress.
    if (m_stop.load()) break;
    OnLoadingProgress(which == LoadingEvents::kTick, m_progressState.load(), m_progressCount.load());
  }
}

void CLoadingTreeCtrl::EndLoading() {
  // The stop flag is written before the event that wakes the worker to read it.
  m_stop = true;
  if (m_events) m_events->SetProgress();
  if (m_worker.joinable()) m_worker.join();
  m_events.reset();
  OnEndLoading();
}

void CLoadingTreeCtrl::SetLoadingProgress(int state, int count) {
  m_progressState = state;
  m_progressCount = count;
  if (m_events) m_events->SetProgress();
}

// The number changes before the event is set, so the woken worker reads the new count. Outside a
// loading there is no event object and just the number changes.
void CLoadingTreeCtrl::AddLoadingProgress(int count) {
  m_progressCount += count;
  if (m_events) m_events->SetProgress();
}

void CLoadingTreeCtrl::paintEvent(QPaintEvent* event) {
  // While an item is being filled, the saved picture is drawn instead of the half-built items.
  if (m_frozen) {
    QPainter painter(viewport());
    painter.drawPixmap(0, 0, m_snapshot);
    if (m_events) m_events->SetProgress();
    return;
  }
  QTreeWidget::paintEvent(event);
}

void CLoadingTreeCtrl::keyPressEvent(QKeyEvent* event) {
  // "*" would expand everything below the item, filling each level as it
  // goes: below "/" that is the whole file system.
  if (event->key() == Qt::Key_Asterisk) {
    event->ignore();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

}  // namespace zylar::folders
