#pragma once

#include <QSlider>
#include <functional>

#include "framework/Export.h"

namespace zylar::fw {

// The scroll codes a trackbar's notification carries.
inline constexpr int TB_LINEUP = 0;
inline constexpr int TB_LINEDOWN = 1;
inline constexpr int TB_PAGEUP = 2;
inline constexpr int TB_PAGEDOWN = 3;
inline constexpr int TB_THUMBPOSITION = 4;
inline constexpr int TB_THUMBTRACK = 5;
inline constexpr int TB_TOP = 6;
inline constexpr int TB_BOTTOM = 7;
inline constexpr int TB_ENDTRACK = 8;

// A trackbar: a slider over an integer range with a position. Moves by the
// user (arrow keys, page steps, Home and End, dragging the thumb, and the
// slider actions that stand for them) reach the scroll handler with their
// code and the new position; SetPos moves it without a notification, as the
// Windows control does.
class ZYLAR_FRAMEWORK_API CTrackBar : public QSlider {
  Q_OBJECT
 public:
  explicit CTrackBar(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

  void SetRange(int minimum, int maximum);
  int GetRangeMin() const { return minimum(); }
  int GetRangeMax() const { return maximum(); }
  // Clamped into the range.
  void SetPos(int pos);
  int GetPos() const { return value(); }

  using ScrollHandler = std::function<void(int code, int pos)>;
  void SetScrollHandler(ScrollHandler handler) { m_onScroll = std::move(handler); }

  // The user's actions, for tests and scripted use: one step of a code
  // (TB_LINEUP ... TB_BOTTOM), or a drag of the thumb to pos and its release.
  void UserStep(int code);
  void UserDrag(int pos);

 private:
  void Scrolled(int code);
  ScrollHandler m_onScroll;
  int m_pendingCode = TB_THUMBTRACK;
  int m_quiet = 0;
};

}  // namespace zylar::fw
