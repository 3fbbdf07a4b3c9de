#pragma once

// The spin buttons of the library's pages: the table that binds each
// up-down control to its buddy edit with a range and a step rule (30 entries
// at most), and the edit that tells its parent when its text was changed.
// User-interface thread only.

#include <QLineEdit>
#include <string>

#include "settings/DialogSettings.h"

namespace zylar::fw {
class CDialog;
class CUpDown;
struct NmUpDown;
}  // namespace zylar::fw

namespace zylar::camera {

inline constexpr int kSpinTableSize = 30;

class CSpinRangeBinder {
 public:
  // An integer entry: the spin's 32-bit range and its position (low 16 bits);
  // with bind the buddy enters the table (an entry of the same buddy is
  // reused; nothing is added to a full table). The position set.
  int BindIntSpin(zylar::fw::CUpDown* spin, int minimum, int maximum, int position, bool bind = true);
  // A float entry (decimals 0 with step 0 becomes automatic); the spin runs
  // over -32767..32767 from 0; the buddy shows the value.
  void BindFloatSpin(zylar::fw::CUpDown* spin, float minimum, float maximum, float step, float value, int decimals);
  // The value into the buddy with the entry's decimals (2 without an entry).
  void SetSpinText(zylar::fw::CUpDown* spin, float value);
  // One up-down notification: the buddy's new text, a beep at a bound.
  void OnSpinDelta(zylar::fw::CUpDown* spin, const zylar::fw::NmUpDown& delta);
  // Every spin of dialog with a buddy steps through this table (the step
  // itself is vetoed: the position is not the value).
  void Route(zylar::fw::CDialog& dialog, int spinId);
  int Count() const { return m_count; }

 private:
  struct Entry {
    QLineEdit* buddy = nullptr;
    SpinRule rule;
  };
  Entry* Find(const QLineEdit* buddy);
  Entry* FindOrAdd(QLineEdit* buddy);
  Entry m_entries[kSpinTableSize];
  int m_count = 0;
};

// A message box with the warning icon over owner (the camera window when
// null), always shown as a box.
void ShowRangeWarning(QWidget* owner, const std::string& text);

// An edit that reports a changed text to its dialog: Notify(id, -18) with
// the character 13, on Enter and when it loses the focus, only when the text
// differs from the one it had when it took the focus (or at the last Enter).
inline constexpr int NM_CHAR = -18;

class CNotifyEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit CNotifyEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
  // The character the last notification carried.
  int LastCharacter() const { return m_lastCharacter; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool NotifyIfChanged();
  QString m_remembered;
  bool m_hasRemembered = false;
  int m_lastCharacter = 0;
};

}  // namespace zylar::camera

namespace zylar::fw {
class DataExchange;
}

namespace zylar::camera {

// The exposure edit's exchange: saving takes the number and corrects it to
// the exposure minimum (the corrected value written back), loading writes it
// with the exposure decimals, trailing zeros dropped.
void ExchangeExposureField(zylar::fw::DataExchange& dx, int id, float* seconds);

}  // namespace zylar::camera
