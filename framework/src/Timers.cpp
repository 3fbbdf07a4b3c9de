#include "framework/Timers.h"

#include <QObject>
#include <QPointer>
#include <algorithm>
#include <map>

namespace zylar::fw {

namespace {

struct Entry {
  std::unique_ptr<QTimer> timer;
  // The callback lives here, not in the timer's connection: the timer itself
  // is deleted later, and a library's callback must be gone by the time its
  // timers are killed, before the library is unloaded.
  std::shared_ptr<std::function<void(int)>> callback;
  const void* library = nullptr;
  QMetaObject::Connection ownerGone;
};

using Key = std::pair<QObject*, int>;

std::map<Key, Entry>& Timers() {
  static std::map<Key, Entry> timers;
  return timers;
}

TimerFactory& Factory() {
  static TimerFactory factory;
  return factory;
}

void Remove(std::map<Key, Entry>::iterator it) {
  QObject::disconnect(it->second.ownerGone);
  it->second.timer->stop();
  // The timer may be the one whose timeout is running now: let Qt delete it
  // once control returns to the event loop.
  it->second.timer.release()->deleteLater();
  Timers().erase(it);
}

}  // namespace

void SetTimerFactory(TimerFactory factory) { Factory() = std::move(factory); }

int SetTimer(QObject* owner, int id, int ms, std::function<void(int)> callback, const void* library) {
  if (!owner) return 0;
  auto existing = Timers().find({owner, id});
  if (existing != Timers().end()) Remove(existing);
  std::unique_ptr<QTimer> timer = Factory() ? Factory()() : std::make_unique<QTimer>();
  if (!timer) return 0;
  timer->setInterval(std::max(1, ms));
  Entry e;
  e.callback = std::make_shared<std::function<void(int)>>(std::move(callback));
  // A callback that kills its own timer keeps itself alive until it returns.
  QObject::connect(timer.get(), &QTimer::timeout, owner,
                   [weak = std::weak_ptr<std::function<void(int)>>(e.callback), id] {
                     if (auto cb = weak.lock(); cb && *cb) (*cb)(id);
                   });
  e.library = library;
  e.ownerGone = QObject::connect(owner, &QObject::destroyed, [owner, id] {
    auto it = Timers().find({owner, id});
    if (it != Timers().end()) Remove(it);
  });
  timer->start();
  e.timer = std::move(timer);
  Timers()[{owner, id}] = std::move(e);
  return id;
}

bool KillTimer(QObject* owner, int id) {
  auto it = Timers().find({owner, id});
  if (it == Timers().end()) return false;
  Remove(it);
  return true;
}

int KillLibraryTimers(const void* library) {
  int n = 0;
  for (auto it = Timers().begin(); it != Timers().end();) {
    auto next = std::next(it);
    if (library && it->second.library == library) {
      Remove(it);
      ++n;
    }
    it = next;
  }
  return n;
}

int LibraryTimerCount(const void* library) {
  return static_cast<int>(std::count_if(Timers().begin(), Timers().end(),
                                        [library](const auto& e) { return library && e.second.library == library; }));
}

int ActiveTimerCount() { return static_cast<int>(Timers().size()); }

int PendingTimerInterval(QObject* owner, int id) {
  auto it = Timers().find({owner, id});
  return it == Timers().end() ? -1 : it->second.timer->interval();
}

bool FireTimer(QObject* owner, int id) {
  auto it = Timers().find({owner, id});
  if (it == Timers().end()) return false;
  // Held here: the callback may kill its own timer.
  std::shared_ptr<std::function<void(int)>> callback = it->second.callback;
  if (callback && *callback) (*callback)(id);
  return true;
}

}  // namespace zylar::fw
