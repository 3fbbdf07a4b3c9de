/*
 * Implements a pair of arrow buttons that step a bounded position and can show it in a buddy edit
 * field. A press steps once and starts a timer, whose ticks step again in growing amounts until
 * release. User steps go through StepBy, which asks the delta callback first and reports a real
 * change afterwards; SetPos32 and SetRange32 call neither callback.
 */
#include "framework/UpDown.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "platform/Clock.h"

namespace zylar::fw {

CUpDown::CUpDown(QWidget* parent, Qt::Orientation orientation)
    : QWidget(parent),
      m_upButton(new QToolButton(this)),
      m_downButton(new QToolButton(this)),
      m_repeat(new QTimer(this)),
      m_orientation(orientation) {
  QBoxLayout* layout = orientation == Qt::Vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(this))
                                                   : static_cast<QBoxLayout*>(new QHBoxLayout(this));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (orientation == Qt::Vertical) {
    m_upButton->setArrowType(Qt::UpArrow);
    m_downButton->setArrowType(Qt::DownArrow);
    layout->addWidget(m_upButton);
    layout->addWidget(m_downButton);
  } else {
    m_downButton->setArrowType(Qt::LeftArrow);
    m_upButton->setArrowType(Qt::RightArrow);
    layout->addWidget(m_downButton);
    layout->addWidget(m_upButton);
  }
  m_clock = [] { return zylar::platform::CurrentClock().NowMs(); };
  connect(m_upButton, &QToolButton::pressed, this, [this] { Press(+1); });
  connect(m_downButton, &QToolButton::pressed, this, [this] { Press(-1); });
  connect(m_upButton, &QToolButton::released, this, [this] { Release(); });
  connect(m_downButton, &QToolButton::released, this, [this] { Release(); });
  connect(m_repeat, &QTimer::timeout, this, [this] {
    // Press arms the timer with 400 ms; from the first tick on, repeats come every 100 ms.
    m_repeat->setInterval(100);
    RepeatTick();
  });
}

void CUpDown::SetRange32(std::int32_t lower, std::int32_t upper) {
  m_lower = lower;
  m_upper = upper;
  // Pulls the current position into the new range and refreshes the buddy.
  SetPos32(m_pos);
}

void CUpDown::GetRange32(std::int32_t* lower, std::int32_t* upper) const {
  if (lower) *lower = m_lower;
  if (upper) *upper = m_upper;
}

std::int32_t CUpDown::SetPos32(std::int32_t pos) {
  const std::int32_t old = m_pos;
  // The range may be reversed, and std::clamp needs ordered bounds.
  m_pos = std::clamp(pos, std::min(m_lower, m_upper), std::max(m_lower, m_upper));
  if (m_buddyInt && m_buddy) m_buddy->setText(QString::number(m_pos));
  return old;
}

int CUpDown::AccelerationFor(std::int64_t heldMs) {
  if (heldMs >= 5000) return 20;
  if (heldMs >= 2000) return 5;
  return 1;
}

bool CUpDown::StepBy(int units) {
  // A reversed range (lower above upper, the Windows default 100..0) moves
  // the position down when the up arrow is pressed; the delta says so.
  const int sign = m_lower > m_upper ? -1 : 1;
  NmUpDown nm;
  nm.iPos = m_pos;
  nm.iDelta = sign * units;
  // A true result from the callback vetoes the step.
  if (m_onDelta && m_onDelta(nm)) return false;
  // Added in 64 bits, since a position near the 32-bit limit plus 20 would overflow. With range
  // 100..0, position 10 and up held for 5 s, the delta is -20, the sum -10, and the result is
  // clamped to 0.
  const std::int64_t next = static_cast<std::int64_t>(m_pos) + nm.iDelta;
  const std::int64_t lo = std::min(m_lower, m_upper), hi = std::max(m_lower, m_upper);
  const std::int32_t clamped = static_cast<std::int32_t>(std::clamp(next, lo, hi));
  // At the end of the range nothing moves, so no change is reported.
  if (clamped == m_pos) return false;
  SetPos32(clamped);
  if (m_onChanged) m_onChanged(m_pos);
  return true;
}

bool CUpDown::Step(int direction) { return StepBy(direction >= 0 ? 1 : -1); }

void CUpDown::Press(int direction) {
  m_heldDirection = direction >= 0 ? 1 : -1;
  m_heldSince = m_clock();
  StepBy(m_heldDirection);
  m_repeat->start(400);
}

void CUpDown::RepeatTick() {
  // Zero means no button is held.
  if (!m_heldDirection) return;
  StepBy(m_heldDirection * AccelerationFor(m_clock() - m_heldSince));
}

void CUpDown::Release() {
  m_heldDirection = 0;
  m_repeat->stop();
}

}  // namespace zylar::fw
