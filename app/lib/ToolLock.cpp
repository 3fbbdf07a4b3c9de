/*
 * Keeps a small stack of widgets that hold the tool lock, newest in slot 0. Filled slots are
 * contiguous, and type -1 marks an empty one. Push shifts entries back; Pop and a holder's
 * destruction close the gap through Forget.
 */
#include "app/ToolLock.h"

ToolLock::ToolLock() = default;

ToolLock::~ToolLock() {
  for (auto& c : m_watch) QObject::disconnect(c);
}

QWidget* ToolLock::Holder(int slot) const {
  return slot >= 0 && slot < kSlots ? m_holders[slot].data() : nullptr;
}

int ToolLock::Type(int slot) const { return slot >= 0 && slot < kSlots ? m_types[slot] : -1; }

int ToolLock::Depth() const {
  int n = 0;
  while (n < kSlots && m_types[n] != -1) ++n;
  return n;
}

void ToolLock::Watch(int slot) {
  QObject::disconnect(m_watch[slot]);
  if (!m_holders[slot]) return;
  // A widget announces its end while its guarded pointers may still read it
  // (other objects already read null): both count as gone.
  QWidget* watched = m_holders[slot].data();
  m_watch[slot] = QObject::connect(watched, &QObject::destroyed, [this, watched] {
    bool changed = false;
    // Walks from the last slot down, because Forget moves later entries forward; going up would
    // skip the one that moved into the gap.
    for (int i = kSlots - 1; i >= 0; --i) {
      if (m_types[i] != -1 && (!m_holders[i] || m_holders[i].data() == watched)) {
        Forget(i);
        changed = true;
      }
    }
    if (changed && m_changed) m_changed();
  });
}

void ToolLock::Forget(int slot) {
  for (int i = slot; i + 1 < kSlots; ++i) {
    m_holders[i] = m_holders[i + 1];
    m_types[i] = m_types[i + 1];
  }
  m_holders[kSlots - 1] = nullptr;
  m_types[kSlots - 1] = -1;
  // Connections belong to slots, not widgets, so after a shift they are all made anew.
  for (int i = 0; i < kSlots; ++i) Watch(i);
}

bool ToolLock::Push(QWidget* holder, int type) {
  // Refuses a null holder and a full stack, leaving the entries unchanged.
  if (!holder || m_types[kSlots - 1] != -1) return false;
  for (int i = kSlots - 1; i > 0; --i) {
    m_holders[i] = m_holders[i - 1];
    m_types[i] = m_types[i - 1];
  }
  m_holders[0] = holder;
  m_types[0] = type;
  for (int i = 0; i < kSlots; ++i) Watch(i);
  return true;
}

bool ToolLock::Pop(QWidget* holder) {
  if (!holder || m_types[0] == -1 || m_holders[0] != holder) return false;
  Forget(0);
  return true;
}
