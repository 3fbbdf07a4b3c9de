#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "framework/Export.h"

class QLineEdit;
class QToolButton;
class QTimer;

namespace zylar::fw {

// The record of a delta notification: the position before the step and the
// step asked for (positive up or right).
struct ZYLAR_FRAMEWORK_API NmUpDown {
  std::int32_t iPos = 0;
  std::int32_t iDelta = 0;
};

// An up-down control: two arrow buttons that step a 32-bit position inside a
// range, optionally shown in a buddy edit as a decimal number. Before each
// step the delta handler sees the step and may veto it (return true), in
// which case the position does not move. Holding a button repeats the step
// and accelerates it: 1 per step at first, 5 after 2 s, 20 after 5 s.
// A range whose lower bound exceeds the upper one reverses the direction
// (the default range is the Windows one, 100..0).
class ZYLAR_FRAMEWORK_API CUpDown : public QWidget {
  Q_OBJECT
 public:
  explicit CUpDown(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Vertical);

  void SetRange32(std::int32_t lower, std::int32_t upper);
  void GetRange32(std::int32_t* lower, std::int32_t* upper) const;
  // Clamped into the range; updates the buddy text when SetBuddyInt is on.
  std::int32_t SetPos32(std::int32_t pos);
  std::int32_t GetPos32() const { return m_pos; }
  void SetBuddy(QLineEdit* buddy) { m_buddy = buddy; }
  QLineEdit* GetBuddy() const { return m_buddy; }
  // The buddy edit shows the position after every step (off by default).
  void SetBuddyInt(bool on) { m_buddyInt = on; }
  Qt::Orientation Orientation() const { return m_orientation; }

  // Returns true to veto the step.
  using DeltaHandler = std::function<bool(NmUpDown&)>;
  void SetDeltaHandler(DeltaHandler handler) { m_onDelta = std::move(handler); }
  // Called after the position moved.
  void SetChangedHandler(std::function<void(std::int32_t pos)> handler) { m_onChanged = std::move(handler); }

  // One step of count units upward (+1) or downward (-1), as a click gives.
  // Returns true when the position moved.
  bool Step(int direction);
  // The acceleration in force after a button has been held for ms.
  static int AccelerationFor(std::int64_t heldMs);
  // Holding: Press starts, RepeatTick (run by the repeat timer every 100 ms
  // after a 400 ms delay) steps with the acceleration of the held time taken
  // from the clock, Release ends. The clock is injectable (milliseconds).
  void Press(int direction);
  void RepeatTick();
  void Release();
  void SetClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

 private:
  bool StepBy(int units);
  QToolButton* m_upButton;
  QToolButton* m_downButton;
  QTimer* m_repeat;
  QLineEdit* m_buddy = nullptr;
  bool m_buddyInt = false;
  Qt::Orientation m_orientation;
  std::int32_t m_lower = 100;
  std::int32_t m_upper = 0;
  std::int32_t m_pos = 0;
  int m_heldDirection = 0;
  std::int64_t m_heldSince = 0;
  DeltaHandler m_onDelta;
  std::function<void(std::int32_t)> m_onChanged;
  std::function<std::int64_t()> m_clock;
};

}  // namespace zylar::fw
