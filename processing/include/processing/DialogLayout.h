#pragma once

// Placing the processing dialogs' controls by dialog units.

#include <QWidget>

#include "framework/DialogItems.h"

namespace zylar::processing {

// x, y, cx, cy in dialog units of dialog, as pixels.
inline zylar::fw::CRect Units(const QWidget* dialog, int x, int y, int cx, int cy) {
  zylar::fw::CRect r(x, y, x + cx, y + cy);
  zylar::fw::MapDialogRect(dialog, &r);
  return r;
}

inline void Place(QWidget* w, const zylar::fw::CRect& r) { w->setGeometry(r.left, r.top, r.Width(), r.Height()); }

}  // namespace zylar::processing
