/*
 * Makes a QSlider report its movements as Win32 TB_ codes through one scroll callback. Qt
 * announces an action before the value changes, so the action's code is parked in m_pendingCode
 * and sent when valueChanged arrives. SetRange and SetPos raise m_quiet, so changes made by the
 * program are not reported.
 */
#include "framework/TrackBar.h"

#include <algorithm>

namespace zylar::fw {

CTrackBar::CTrackBar(QWidget* parent, Qt::Orientation orientation) : QSlider(orientation, parent) {
  setRange(0, 100);
  setSingleStep(1);
  setPageStep(5);
  setTracking(true);
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
    switch (action) {
      case SliderSingleStepAdd: m_pendingCode = TB_LINEDOWN; break;
      case SliderSingleStepSub: m_pendingCode = TB_LINEUP; break;
      case SliderPageStepAdd: m_pendingCode = TB_PAGEDOWN; break;
      case SliderPageStepSub: m_pendingCode = TB_PAGEUP; break;
      case SliderToMinimum: m_pendingCode = TB_TOP; break;
      case SliderToMaximum: m_pendingCode = TB_BOTTOM; break;
      default: m_pendingCode = TB_THUMBTRACK; break;
    }
  });
  connect(this, &QAbstractSlider::valueChanged, this, [this](int) {
    if (m_quiet == 0) Scrolled(isSliderDown() ? TB_THUMBTRACK : m_pendingCode);
    m_pendingCode = TB_THUMBTRACK;
  });
  connect(this, &QAbstractSlider::sliderReleased, this, [this] {
    Scrolled(TB_THUMBPOSITION);
    Scrolled(TB_ENDTRACK);
  });
}

void CTrackBar::SetRange(int minimum, int maximum) {
  ++m_quiet;
  // A reversed range collapses onto its minimum: SetRange(10, 3) gives 10..10.
  setRange(minimum, std::max(minimum, maximum));
  --m_quiet;
}

void CTrackBar::SetPos(int pos) {
  ++m_quiet;
  setValue(std::clamp(pos, minimum(), maximum()));
  --m_quiet;
}

void CTrackBar::Scrolled(int code) {
  if (m_onScroll) m_onScroll(code, value());
}

void CTrackBar::UserStep(int code) {
  // Indexed by TB_ code, so the order must follow the numeric values; the two thumb codes have no
  // step action.
  const SliderAction actions[] = {SliderSingleStepSub, SliderSingleStepAdd, SliderPageStepSub, SliderPageStepAdd,
                                  SliderNoAction,      SliderNoAction,      SliderToMinimum,   SliderToMaximum};
  if (code < 0 || code > TB_BOTTOM || actions[code] == SliderNoAction) return;
  triggerAction(actions[code]);
}

void CTrackBar::UserDrag(int pos) {
  // Pressing first makes the move report TB_THUMBTRACK; letting go emits sliderReleased, which
  // sends TB_THUMBPOSITION and TB_ENDTRACK.
  setSliderDown(true);
  setSliderPosition(std::clamp(pos, minimum(), maximum()));
  setSliderDown(false);
}

}  // namespace zylar::fw
