#pragma once

// What the set-up and batch dialog tests share: the shown top-level window
// of a dialog class, and a check that a picture holds the given parts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <vector>

namespace batchtest {

// The visible top-level window of class T, or null.
template <typename T>
T* ShownWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) return t;
  return nullptr;
}

// A control's rectangle in its dialog's coordinates (controls may sit in
// group boxes).
inline QRect RectIn(const QWidget* dialog, const QWidget* control) {
  return QRect(control->mapTo(dialog, QPoint(0, 0)), control->size());
}

// Every part lies inside the picture and is not empty; with apart set no
// two parts overlap.
inline void ExpectPartsInPicture(const QImage& shot, const std::vector<QRect>& parts, bool apart) {
  ASSERT_FALSE(shot.isNull());
  const QRect all(QPoint(0, 0), shot.size() / shot.devicePixelRatio());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_TRUE(all.contains(parts[i])) << i;
    EXPECT_FALSE(parts[i].isEmpty()) << i;
    if (!apart) continue;
    for (std::size_t j = i + 1; j < parts.size(); ++j) {
      EXPECT_FALSE(parts[i].intersects(parts[j])) << i << " " << j;
    }
  }
}

}  // namespace batchtest
