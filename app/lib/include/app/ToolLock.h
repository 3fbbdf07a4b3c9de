#pragma once

// The main frame's lock stack for dialogs that act modally without being
// modal to the framework (processing dialogs, the open and save dialogs, the
// New Image dialog, the Batch Process dialog): three holders, newest at
// index 0. While holder 0 is set, commands are disabled, the program does
// not close and camera frames wait. The stack itself is plain state; the
// main frame applies each change (toolbar and image windows).
//
// Holders are guarded: a holder window destroyed while it is on the stack
// leaves it as if it had unlocked (the change callback runs), so a dialog
// that dies without unlocking never leaves the program locked.
// User-interface thread only.

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class ToolLock {
 public:
  static constexpr int kSlots = 3;
  // Lock types.
  static constexpr int kAllViewsDisabled = 0;
  static constexpr int kTargetViewEnabled = 1;
  static constexpr int kViewsEnabled = 2;

  ToolLock();
  ~ToolLock();
  ToolLock(const ToolLock&) = delete;
  ToolLock& operator=(const ToolLock&) = delete;

  bool IsLocked() const { return m_types[0] != -1; }
  // The holder and the type of slot 0..2 (null and -1 when empty; a holder
  // that was destroyed reads null).
  QWidget* Holder(int slot) const;
  int Type(int slot) const;
  int Depth() const;

  // Pushes holder with type: false (and nothing changes) when the stack is
  // full or holder is null. The caller beeps.
  bool Push(QWidget* holder, int type);
  // Pops holder: false (and nothing changes) when it is not holder 0.
  bool Pop(QWidget* holder);

  // Called after a holder vanished from the stack by its destruction.
  void SetChangedCallback(std::function<void()> callback) { m_changed = std::move(callback); }

 private:
  void Forget(int slot);
  void Watch(int slot);
  QPointer<QWidget> m_holders[kSlots];
  int m_types[kSlots] = {-1, -1, -1};
  QMetaObject::Connection m_watch[kSlots];
  std::function<void()> m_changed;
};
