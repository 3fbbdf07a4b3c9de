/*
 * Drives the framework's timers through the Qt event loop and through the calls that fire one
 * directly. A timer is found by its owner object and number, and may carry a library's address as
 * a tag, so that a group of them can be killed in one call. The counts take in timers of different
 * owners, so the tests kill what they set; a leftover would upset the counts of a later test.
 */
#include "framework/Timers.h"

#include <gtest/gtest.h>

#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <memory>

#include "TestSupport.h"

namespace {

using namespace zylar::fw;

// Gives up after 2 seconds, so a timer that never fires fails the caller's next check instead of
// hanging the run.
void PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(Timers, FireByOwnerAndIdAndReplace) {
  zylar::fw::test::App();
  QObject owner;
  int fired10 = 0, firedLast = -1;
  EXPECT_EQ(SetTimer(&owner, 10, 5, [&](int id) { ++fired10; firedLast = id; }), 10);
  PumpUntil([&] { return fired10 >= 2; });
  EXPECT_GE(fired10, 2);
  EXPECT_EQ(firedLast, 10);
  int replaced = 0;
  SetTimer(&owner, 10, 5, [&](int) { ++replaced; });
  EXPECT_EQ(ActiveTimerCount(), 1);
  // No events run between the replacement and this copy, so a later rise in fired10 could only
  // come from the old callback.
  const int before = fired10;
  PumpUntil([&] { return replaced >= 1; });
  EXPECT_EQ(fired10, before);
  EXPECT_TRUE(KillTimer(&owner, 10));
  EXPECT_FALSE(KillTimer(&owner, 10));
  EXPECT_EQ(ActiveTimerCount(), 0);
}

TEST(Timers, NoTimerAvailable) {
  zylar::fw::test::App();
  QObject owner;
  // An empty pointer from the factory makes SetTimer answer 0 in place of the id.
  SetTimerFactory([] { return std::unique_ptr<QTimer>(); });
  EXPECT_EQ(SetTimer(&owner, 10, 250, [](int) {}), 0);
  SetTimerFactory(nullptr);
  EXPECT_EQ(SetTimer(&owner, 10, 250, [](int) {}), 10);
  KillTimer(&owner, 10);
}

TEST(Timers, LibraryTimersAreKilledTogetherAndOwnersTakeTheirsAlong) {
  zylar::fw::test::App();
  static const int library = 0;
  QObject window;
  auto other = std::make_unique<QObject>();
  SetTimer(&window, 100, 50, [](int) {}, &library);
  SetTimer(other.get(), 1, 50, [](int) {}, &library);
  SetTimer(&window, 7, 50, [](int) {});
  EXPECT_EQ(LibraryTimerCount(&library), 2);
  // Destroying the owner drops its timer 1, so the kill below finds only the window's timer 100.
  other.reset();
  EXPECT_EQ(LibraryTimerCount(&library), 1);
  EXPECT_EQ(KillLibraryTimers(&library), 1);
  EXPECT_EQ(LibraryTimerCount(&library), 0);
  EXPECT_EQ(ActiveTimerCount(), 1);  // the program's own timer stays
  KillTimer(&window, 7);
}

// A library's callbacks are destroyed when its timers are killed, before any
// event is processed: the library may be unloaded right after.
TEST(Timers, KilledCallbacksAreGoneAtOnce) {
  zylar::fw::test::App();
  static const int library = 0;
  struct Guard {
    int* count;
    ~Guard() { ++*count; }
  };
  int destroyed = 0;
  QObject window;
  auto guard = std::make_shared<Guard>(Guard{&destroyed});
  SetTimer(&window, 3, 50, [guard](int) {}, &library);
  SetTimer(&window, 4, 50, [g = std::make_shared<Guard>(Guard{&destroyed})](int) {});
  // Each Guard{&destroyed} temporary is copied into shared storage and then destroyed, which
  // already counts 2 here. The shared pointer keeps copies of a callback from adding to the count.
  const int copies = destroyed;  // the temporaries made above
  guard.reset();
  EXPECT_EQ(destroyed, copies);  // still held by the timer
  EXPECT_EQ(KillLibraryTimers(&library), 1);
  EXPECT_EQ(destroyed, copies + 1);
  // Timer 4 has no library tag, so it outlived the library's kill and still held its own guard
  // until now.
  EXPECT_TRUE(KillTimer(&window, 4));
  EXPECT_EQ(destroyed, copies + 2);
}

TEST(Timers, KillInsideItsOwnCallbackIsSafe) {
  zylar::fw::test::App();
  QObject owner;
  int fired = 0;
  SetTimer(&owner, 1, 1, [&](int id) {
    ++fired;
    KillTimer(&owner, id);
  });
  PumpUntil([&] { return fired > 0; });
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(ActiveTimerCount(), 0);
}

TEST(Timers, TheSeamTellsAPendingIntervalAndFiresWithoutWaiting) {
  zylar::fw::test::App();
  QObject owner;
  std::vector<int> fired;
  EXPECT_EQ(PendingTimerInterval(&owner, 2), -1);
  EXPECT_FALSE(FireTimer(&owner, 2));
  SetTimer(&owner, 2, 1000, [&](int id) { fired.push_back(id); });
  SetTimer(&owner, 3, 0, [&](int id) {
    fired.push_back(id);
    KillTimer(&owner, id);
  });
  EXPECT_EQ(PendingTimerInterval(&owner, 2), 1000);
  EXPECT_EQ(PendingTimerInterval(&owner, 3), 1);  // at least 1 ms
  // The callback runs inside FireTimer itself, since no events are processed here; the order in
  // the vector is the order of the calls.
  EXPECT_TRUE(FireTimer(&owner, 2));
  EXPECT_TRUE(FireTimer(&owner, 3));
  EXPECT_EQ(fired, (std::vector<int>{2, 3}));
  // A repeating timer stays; the one that killed itself is gone.
  EXPECT_EQ(PendingTimerInterval(&owner, 2), 1000);
  EXPECT_EQ(PendingTimerInterval(&owner, 3), -1);
  // Replaced with another interval.
  SetTimer(&owner, 2, 200, [&](int id) { fired.push_back(-id); });
  EXPECT_EQ(PendingTimerInterval(&owner, 2), 200);
  EXPECT_TRUE(KillTimer(&owner, 2));
  EXPECT_EQ(PendingTimerInterval(&owner, 2), -1);
}

}  // namespace
