#pragma once

#include <QLabel>

// A label whose mnemonic moves the focus to its control.
inline QLabel* BuddyLabel(QWidget* parent, const char* text, QWidget* buddy) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setBuddy(buddy);
  return label;
}
