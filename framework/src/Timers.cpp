#include "framework/Timers.h"

#include <QObject>
#include <QPointer>
#include <algorithm>
#include <map>

namespace zylar::fw {

namespace {

struct Entry {
  std::unique_ptr<QTimer> timer;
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
  QObject::connect(timer.get(), &QTimer::timeout, owner, [cb = std::move(callback), id] {
    if (cb) cb(id);
  });
  Entry e;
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

}  // namespace zylar::fw
