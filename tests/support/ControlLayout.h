#pragma once

// The layout check of a window's screenshot test: every control a dialog
// registered by its id and shows lies inside the window and has a size, and
// none overlaps another (a group box only frames the controls inside it).

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>
#include <string>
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

// A window's screenshot test: its picture, saved as file in the test's
// scratch folder, is not blank; its controls pass the check above; every
// push button is wide enough for its text, every drop-down list for its choice.
inline void ExpectPictureLaidOut(zylar::fw::CDialog& dialog, const std::string& folder, const char* file) {
  const QImage shot = dialog.grab().toImage();
  ASSERT_FALSE(shot.isNull()) << file;
  EXPECT_TRUE(shot.save(QString::fromStdString(folder + "/" + file))) << file;
  const QImage small = shot.scaled(16, 16);
  bool varies = false;
  for (int y = 0; y < small.height() && !varies; ++y)
    for (int x = 0; x < small.width() && !varies; ++x) varies = small.pixel(x, y) != small.pixel(0, 0);
  EXPECT_TRUE(varies) << file << " is blank";
  ExpectControlsInsideAndApart(dialog, dialog);
  for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
    if (!b->isVisibleTo(&dialog)) continue;
    const QString text = b->text().remove(QLatin1Char('&'));
    // The style draws a button's text about three pixels in from each side.
    EXPECT_LE(b->fontMetrics().horizontalAdvance(text) + 6, b->width())
        << file << ": \"" << text.toStdString() << "\" does not fit its button";
  }
  // A drop-down list shows its current choice whole beside its arrow.
  for (QComboBox* c : dialog.findChildren<QComboBox*>()) {
    if (!c->isVisibleTo(&dialog) || c->isEditable()) continue;
    EXPECT_LE(c->fontMetrics().horizontalAdvance(c->currentText()) + 24, c->width())
        << file << ": \"" << c->currentText().toStdString() << "\" does not fit its list";
  }
}

}  // namespace zylar::testsupport
