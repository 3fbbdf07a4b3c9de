#pragma once

// Placing the controls of the stacking dialogs in dialog units.

#include <QWidget>

#include "framework/DialogItems.h"

namespace combine::placement {

inline zylar::fw::CRect DialogUnits(const QWidget* dialog, int x, int y, int cx, int cy) {
  zylar::fw::CRect r(x, y, x + cx, y + cy);
  zylar::fw::MapDialogRect(dialog, &r);
  return r;
}

inline void Place(QWidget* w, const zylar::fw::CRect& r) { w->setGeometry(r.left, r.top, r.Width(), r.Height()); }

}  // namespace combine::placement
