/*
 * Steps numbers in edit boxes with up-down arrows and tells dialogs when an edit's text has
 * changed. Binding stores a rule under the spin's buddy edit, and each arrow click routed here
 * looks that rule up and computes new text from what the edit shows. A spin must therefore be
 * bound before its arrows have any effect. The edit class keeps its own baseline text between
 * focus and Enter, apart from the table, and the exposure exchange moves one value between a
 * dialog field and a float.
 */
#include "window/SpinBinder.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <cfloat>

#include "framework/Dialog.h"
#include "framework/Sinks.h"
#include "framework/UpDown.h"

namespace zylar::camera {

namespace zf = zylar::fw;

CSpinRangeBinder::Entry* CSpinRangeBinder::Find(const QLineEdit* buddy) {
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].buddy == buddy) return &m_entries[i];
  }
  return nullptr;
}

CSpinRangeBinder::Entry* CSpinRangeBinder::FindOrAdd(QLineEdit* buddy) {
  if (buddy == nullptr) return nullptr;
  // The lookup comes before the size check, so a buddy already in a full table can still be bound
  // again.
  if (Entry* e = Find(buddy)) return e;
  if (m_count >= kSpinTableSize) return nullptr;
  Entry* e = &m_entries[m_count++];
  e->buddy = buddy;
  return e;
}

int CSpinRangeBinder::BindIntSpin(zf::CUpDown* spin, int minimum, int maximum, int position, bool bind) {
  if (spin == nullptr) return 0;
  spin->SetRange32(minimum, maximum);
  // The cast keeps the low 16 bits as a signed number: 65535 becomes -1 and 40000 becomes -25536.
  const int pos = spin->SetPos32(static_cast<std::int16_t>(position & 0xFFFF));
  if (bind) {
    if (Entry* e = FindOrAdd(spin->GetBuddy())) {
      // Starting from a fresh rule drops the float limits and step an earlier binding of this
      // buddy may have left.
      e->rule = SpinRule{};
      e->rule.integer = true;
      e->rule.intMinimum = minimum;
      e->rule.intMaximum = maximum;
    }
  }
  return pos;
}

void CSpinRangeBinder::BindFloatSpin(zf::CUpDown* spin, float minimum, float maximum, float step, float value,
                                     int decimals) {
  if (spin == nullptr) return;
  if (decimals == 0 && step == 0) decimals = kAutoDecimals;
  if (Entry* e = FindOrAdd(spin->GetBuddy())) {
    e->rule = SpinRule{};
    e->rule.minimum = minimum;
    e->rule.maximum = maximum;
    e->rule.step = step;
    e->rule.decimals = decimals;
  }
  // The value lives in the buddy's text; position 0 in a symmetric range leaves the arrows room
  // both ways.
  spin->SetRange32(-32767, 32767);
  spin->SetPos32(0);
  if (spin->GetBuddy() != nullptr) spin->GetBuddy()->setText(QString::fromStdString(FormatNumber(value, decimals)));
}

void CSpinRangeBinder::SetSpinText(zf::CUpDown* spin, float value) {
  if (spin == nullptr || spin->GetBuddy() == nullptr) return;
  const Entry* e = Find(spin->GetBuddy());
  spin->GetBuddy()->setText(QString::fromStdString(FormatNumber(value, e != nullptr ? e->rule.decimals : 2)));
}

void CSpinRangeBinder::OnSpinDelta(zf::CUpDown* spin, const zf::NmUpDown& delta) {
  if (spin == nullptr) return;
  const Entry* e = Find(spin->GetBuddy());
  if (e == nullptr) return;
  // The step starts from the text now in the edit, so a number just typed counts even if it was
  // not yet reported.
  const SpinResult r = SpinDelta(e->rule, e->buddy->text().toStdString(), delta.iDelta);
  if (r.beep) zf::MessageBeep(static_cast<int>(zf::MB_ICONWARNING));
  e->buddy->setText(QString::fromStdString(r.text));
}

void CSpinRangeBinder::Route(zf::CDialog& dialog, int spinId) {
  // The handler keeps references to this binder and the dialog, so both must outlive its last
  // call.
  dialog.OnDeltaPos(spinId, [this, &dialog, spinId](zf::NmUpDown& delta) {
    OnSpinDelta(dialog.Item<zf::CUpDown>(spinId), delta);
    return true;
  });
}

void ShowRangeWarning(QWidget* owner, const std::string& text) {
  (void)owner;  // the box is placed by the message route
  zf::ShowMessageBox(text, "", static_cast<int>(zf::MB_OK | zf::MB_ICONWARNING));
}

void CNotifyEdit::focusInEvent(QFocusEvent* event) {
  m_remembered = text();
  m_hasRemembered = true;
  QLineEdit::focusInEvent(event);
}

void CNotifyEdit::focusOutEvent(QFocusEvent* event) {
  // This must precede clearing the flag, without which no change would be reported.
  NotifyIfChanged();
  m_hasRemembered = false;
  QLineEdit::focusOutEvent(event);
}

void CNotifyEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    NotifyIfChanged();
    // The reported text becomes the new baseline, so leaving the edit after Enter does not report
    // it twice.
    m_remembered = text();
    m_hasRemembered = true;
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

bool CNotifyEdit::NotifyIfChanged() {
  if (!m_hasRemembered || text() == m_remembered) return false;
  zf::CDialog* dialog = nullptr;
  int id = 0;
  // Climbs through plain containers to the nearest dialog that knows this edit; an id of 0 means
  // keep looking.
  for (QWidget* w = parentWidget(); w != nullptr && id == 0; w = w->parentWidget()) {
    dialog = qobject_cast<zf::CDialog*>(w);
    if (dialog != nullptr) id = dialog->IdOf(this);
  }
  if (id == 0) return false;
  // Set before the notification so that its handler can already read the character.
  m_lastCharacter = 13;
  dialog->Notify(id, NM_CHAR);
  return true;
}

}  // namespace zylar::camera

namespace zylar::camera {

void ExchangeExposureField(zylar::fw::DataExchange& dx, int id, float* seconds) {
  namespace zf = zylar::fw;
  if (dx.m_bSaveAndValidate) {
    zf::DDX_Text(dx, id, *seconds);
    // Text that failed to convert is neither corrected nor written back.
    if (dx.Failed()) return;
    // A negative value is kept, so that the page's range check refuses it
    // instead of taking it for a zero exposure.
    if (*seconds >= 0) *seconds = CorrectExposureSeconds(*seconds);
    dx.m_pDlgWnd->SetDlgItemText(id, ExposureFieldText(*seconds));
    return;
  }
  std::string text = ExposureFieldText(*seconds);
  zf::DDX_Text(dx, id, text);
}

}  // namespace zylar::camera
