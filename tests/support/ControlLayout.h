#pragma once

// The layout check of a window's screenshot test: every control a dialog
// registered by its id and shows lies inside the window and has a size, and
// none overlaps another (a group box only frames the controls inside it).

#include <gtest/gtest.h>

#include <QRect>
#include <QWidget>
#include <utility>
#include <vector>

#include "framework/Dialog.h"

namespace zylar::testsupport {

// The number of controls checked (a window without any fails).
inline int ExpectControlsInsideAndApart(const zylar::fw::CDialog& dialog, const QWidget& window) {
  std::vector<std::pair<int, QRect>> rects;
  for (QWidget* w : dialog.findChildren<QWidget*>()) {
    const int id = dialog.IdOf(w);
    if (id == 0 || !w->isVisibleTo(&window)) continue;
    const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
    EXPECT_TRUE(window.rect().contains(r)) << "control " << id << " lies outside the window";
    EXPECT_GT(r.width(), 0) << id;
    EXPECT_GT(r.height(), 0) << id;
    if (dialog.KindOf(id) == zylar::fw::ControlKind::GroupBox) continue;
    for (const auto& [other, o] : rects) EXPECT_FALSE(r.intersects(o)) << id << " overlaps " << other;
    rects.emplace_back(id, r);
  }
  EXPECT_FALSE(rects.empty()) << "the dialog shows no control";
  return static_cast<int>(rects.size());
}

}  // namespace zylar::testsupport
