/*
 * Runs dialogs whose controls are Qt widgets addressed by integer ids. The Add methods create and
 * register a widget and turn its signals into id and code notices, which go to a registered
 * handler or to the default OK and Cancel actions. Ending a dialog only records the result while a
 * handler is running; the window closes once the outermost handler has returned. The DDX functions
 * carry values between controls and variables through a DataExchange, the DDV functions check
 * them, and the first failure stops the rest. A dialog runs either in its own nested event loop or
 * modeless after Create.
 */
#include "framework/Dialog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "framework/Format.h"
#include "framework/Strings.h"
#include "framework/WindowUtils.h"

namespace zylar::fw {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

// Works on the control prepared last, so the user lands on the field that was refused. An id of 0
// means that none was prepared and only the flag is set.
void DataExchange::Fail() {
  m_failed = true;
  if (!m_pDlgWnd || !m_idLastControl) return;
  m_pDlgWnd->GotoDlgCtrl(m_idLastControl);
  if (m_bEditLastControl) m_pDlgWnd->SelectAllText(m_idLastControl);
}

CDialog::CDialog(int templateId, QWidget* parent) : QDialog(parent), m_templateId(templateId) {}

CDialog::~CDialog() {
  if (m_loop) m_loop->exit(IDCANCEL);
}

// m_order keeps the order of creation, which radio grouping and DDX_Radio depend on. Registering a
// known id again swaps the widget but keeps its old place, and resets its radio group to 0.
void CDialog::Register(int id, QWidget* widget, ControlKind kind) {
  if (!m_controls.count(id)) m_order.push_back(id);
  m_controls[id] = Control{widget, kind, 0};
}

// A widget that already has a parent keeps it, so it may sit inside another container. No signals
// are connected here, unlike in the other Add methods.
void CDialog::AddControl(int id, QWidget* widget, ControlKind kind) {
  if (widget->parent() == nullptr) widget->setParent(this);
  Register(id, widget, kind);
}

QLineEdit* CDialog::AddEdit(int id) {
  auto* e = new QLineEdit(this);
  Register(id, e, ControlKind::Edit);
  connect(e, &QLineEdit::textChanged, this, [this, id] { Notify(id, EN_CHANGE); });
  e->installEventFilter(this);
  return e;
}

QCheckBox* CDialog::AddCheckBox(int id, std::string_view text, bool threeState) {
  auto* c = new QCheckBox(Q(text), this);
  c->setTristate(threeState);
  Register(id, c, ControlKind::CheckBox);
  // The clicked signal comes from the user or from click(), not from setCheckState, so
  // CheckDlgButton changes the box without a notice.
  connect(c, &QCheckBox::clicked, this, [this, id] { Notify(id, BN_CLICKED); });
  return c;
}

QRadioButton* CDialog::AddRadio(int id, std::string_view text, bool groupStart) {
  auto* r = new QRadioButton(Q(text), this);
  // Exclusivity is ours: Windows lets a group have no button checked, and
  // setting one button's check leaves the others alone.
  r->setAutoExclusive(false);
  // A group starts on request, at the first radio button, or when the control registered just
  // before is not a radio button. Adding radios 10 and 11, an edit 12 and a radio 13 puts 10 and
  // 11 in group 1 and 13 in group 2.
  bool newGroup = groupStart || m_radioGroups == 0;
  if (!newGroup && !m_order.empty()) newGroup = m_controls[m_order.back()].kind != ControlKind::Radio;
  if (newGroup) ++m_radioGroups;
  Register(id, r, ControlKind::Radio);
  // Must follow Register, which sets the group to 0.
  m_controls[id].group = m_radioGroups;
  connect(r, &QRadioButton::clicked, this, [this, id, r] {
    // Without auto exclusivity, a click on a checked button would switch it off. It is set again
    // here, and the rest of its group is cleared before the handler runs, so the handler sees the
    // final state.
    r->setChecked(true);
    for (int other : RadioGroupOf(id))
      if (other != id) Item<QRadioButton>(other)->setChecked(false);
    Notify(id, BN_CLICKED);
  });
  return r;
}

QComboBox* CDialog::AddComboBox(int id, bool editable) {
  auto* c = new QComboBox(this);
  c->setEditable(editable);
  Register(id, c, ControlKind::ComboBox);
  // Qt emits activated and textEdited for user actions only, so setting the index or the text from
  // code gives no notice.
  connect(c, &QComboBox::activated, this, [this, id] { Notify(id, CBN_SELCHANGE); });
  if (editable && c->lineEdit())
    connect(c->lineEdit(), &QLineEdit::textEdited, this, [this, id] { Notify(id, CBN_EDITCHANGE); });
  return c;
}

QListWidget* CDialog::AddListBox(int id, bool multiSelect) {
  auto* l = new QListWidget(this);
  l->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  Register(id, l, ControlKind::ListBox);
  // This signal also fires for changes made by code. Methods that must stay silent raise
  // m_quietSelection around their work; it is a count, so such sections can nest.
  connect(l, &QListWidget::itemSelectionChanged, this, [this, id] {
    if (m_quietSelection == 0) Notify(id, LBN_SELCHANGE);
  });
  connect(l, &QListWidget::itemDoubleClicked, this, [this, id] { Notify(id, LBN_DBLCLK); });
  return l;
}

QTreeWidget* CDialog::AddListView(int id, const std::vector<std::string>& columns) {
  auto* t = new QTreeWidget(this);
  t->setRootIsDecorated(false);
  QStringList headers;
  for (const auto& c : columns) headers << QString::fromStdString(c);
  t->setColumnCount(static_cast<int>(std::max<std::size_t>(1, columns.size())));
  t->setHeaderLabels(headers);
  Register(id, t, ControlKind::ListView);
  // No quiet count is tested here, so selecting a row from code notifies as well.
  connect(t, &QTreeWidget::itemSelectionChanged, this, [this, id] { Notify(id, LVN_ITEMCHANGED); });
  connect(t, &QTreeWidget::itemDoubleClicked, this, [this, id] { Notify(id, NM_DBLCLK); });
  return t;
}

QLabel* CDialog::AddStatic(int id, std::string_view text) {
  auto* l = new QLabel(Q(text), this);
  Register(id, l, ControlKind::Static);
  return l;
}

QGroupBox* CDialog::AddGroupBox(int id, std::string_view text) {
  auto* g = new QGroupBox(Q(text), this);
  Register(id, g, ControlKind::GroupBox);
  return g;
}

QPushButton* CDialog::AddButton(int id, std::string_view text) {
  auto* b = new QPushButton(Q(text), this);
  // Enter is the dialog's business (default command), not the button's.
  b->setAutoDefault(false);
  Register(id, b, ControlKind::Button);
  connect(b, &QPushButton::clicked, this, [this, id] { Notify(id, BN_CLICKED); });
  return b;
}

QWidget* CDialog::AddPicture(int id) {
  auto* w = new QWidget(this);
  Register(id, w, ControlKind::Picture);
  return w;
}

// The buddy edit is looked up by id at once, so it must be added before this control; 0 means no
// buddy.
CUpDown* CDialog::AddUpDown(int id, int buddyId, Qt::Orientation orientation) {
  auto* u = new CUpDown(this, orientation);
  if (buddyId) u->SetBuddy(Item<QLineEdit>(buddyId));
  Register(id, u, ControlKind::UpDown);
  u->SetDeltaHandler([this, id](NmUpDown& nm) {
    // The handler is looked up on each change, so OnDeltaPos may be called before or after the
    // control is added. The raised depth holds back an EndDialog made inside the handler until it
    // has returned.
    auto it = m_deltaHandlers.find(id);
    if (it == m_deltaHandlers.end() || !it->second) return false;
    ++m_dispatchDepth;
    bool veto = it->second(nm);
    --m_dispatchDepth;
    FinishIfEnding();
    return veto;
  });
  return u;
}

CTrackBar* CDialog::AddTrackBar(int id, Qt::Orientation orientation) {
  auto* t = new CTrackBar(this, orientation);
  Register(id, t, ControlKind::TrackBar);
  t->SetScrollHandler([this, id](int code, int pos) {
    auto it = m_scrollHandlers.find(id);
    if (it == m_scrollHandlers.end() || !it->second) return;
    ++m_dispatchDepth;
    it->second(code, pos);
    --m_dispatchDepth;
    FinishIfEnding();
  });
  return t;
}

QWidget* CDialog::GetDlgItem(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second.widget;
}

ControlKind CDialog::KindOf(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? ControlKind::Other : it->second.kind;
}

// Returns 0 for a widget that is not registered, so callers treat 0 as no control.
int CDialog::IdOf(const QWidget* widget) const {
  for (const auto& [id, c] : m_controls)
    if (c.widget == widget) return id;
  return 0;
}

std::string CDialog::GetDlgItemText(int id) const {
  QWidget* w = GetDlgItem(id);
  if (!w) return {};
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
  if (auto* lw = qobject_cast<QListWidget*>(w)) return lw->currentItem() ? lw->currentItem()->text().toStdString() : std::string();
  return w->windowTitle().toStdString();
}

bool CDialog::SetDlgItemText(int id, std::string_view text) {
  QWidget* w = GetDlgItem(id);
  if (!w) return false;
  const QString t = Q(text);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // An edit reports a change on every set, even of the same text.
    if (e->text() == t) Notify(id, EN_CHANGE);
    else e->setText(t);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (c->isEditable()) {
      c->setEditText(t);
    } else {
      // A list without free text can only show one of its entries. If the text is not among them,
      // the selection stays as it was and the caller gets false.
      int i = c->findText(t);
      if (i < 0) return false;
      ++m_quietSelection;
      c->setCurrentIndex(i);
      --m_quietSelection;
    }
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(t);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(t);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(t);
  } else {
    w->setWindowTitle(t);
  }
  return true;
}

// A missing control, text that is no number and a number out of range all give 0, so only ok tells
// them from a real 0. With isSigned false, negative numbers are refused and the accepted range is
// 0 to INT_MAX.
int CDialog::GetDlgItemInt(int id, bool* ok, bool isSigned) const {
  int v = 0;
  bool good = GetDlgItem(id) && ParseIntText(GetDlgItemText(id), &v) && (isSigned || v >= 0);
  if (ok) *ok = good;
  return good ? v : 0;
}

bool CDialog::SetDlgItemInt(int id, int value, bool isSigned) {
  return SetDlgItemText(id, isSigned ? FormatPrintf("%d", value) : FormatPrintf("%u", value));
}

int CDialog::IsDlgButtonChecked(int id) const {
  auto* b = Item<QAbstractButton>(id);
  if (!b) return 0;
  if (auto* c = qobject_cast<QCheckBox*>(b)) {
    switch (c->checkState()) {
      case Qt::Checked: return BST_CHECKED;
      case Qt::PartiallyChecked: return BST_INDETERMINATE;
      default: return BST_UNCHECKED;
    }
  }
  return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

// BST_INDETERMINATE on a box with two states falls through to checked, as any nonzero state does.
// Other buttons are made checkable first, because Qt ignores setChecked on a button that is not.
// The rest of a radio group is left alone.
bool CDialog::CheckDlgButton(int id, int state) {
  auto* b = Item<QAbstractButton>(id);
  if (!b) return false;
  if (auto* c = qobject_cast<QCheckBox*>(b)) {
    c->setCheckState(state == BST_INDETERMINATE && c->isTristate() ? Qt::PartiallyChecked
                     : state ? Qt::Checked
                             : Qt::Unchecked);
  } else {
    b->setCheckable(true);
    b->setChecked(state != 0);
  }
  return true;
}

// Walks the ids numerically, not by radio group, and skips ids without a button. A check value
// outside the range clears all buttons in it.
void CDialog::CheckRadioButton(int first, int last, int check) {
  for (int id = first; id <= last; ++id)
    if (auto* b = Item<QAbstractButton>(id)) b->setChecked(id == check);
}

int CDialog::GetCheckedRadioButton(int first, int last) const {
  for (int id = first; id <= last; ++id)
    if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
  return 0;
}

// The ids come in creation order, and that position is the index DDX_Radio reads and writes. An
// unknown id or another kind of control gives an empty list.
std::vector<int> CDialog::RadioGroupOf(int id) const {
  std::vector<int> ids;
  auto it = m_controls.find(id);
  if (it == m_controls.end() || it->second.kind != ControlKind::Radio) return ids;
  for (int other : m_order) {
    const Control& c = m_controls.at(other);
    if (c.kind == ControlKind::Radio && c.group == it->second.group) ids.push_back(other);
  }
  return ids;
}

bool CDialog::EnableDlgItem(int id, bool enable) {
  QWidget* w = GetDlgItem(id);
  if (!w) return false;
  w->setEnabled(enable);
  return true;
}

bool CDialog::IsDlgItemEnabled(int id) const {
  QWidget* w = GetDlgItem(id);
  return w && w->isEnabled();
}

bool CDialog::ShowDlgItem(int id, bool show) {
  QWidget* w = GetDlgItem(id);
  if (!w) return false;
  w->setVisible(show);
  return true;
}

bool CDialog::GotoDlgCtrl(int id) {
  QWidget* w = GetDlgItem(id);
  if (!w) return false;
  w->setFocus(Qt::OtherFocusReason);
  return true;
}

bool CDialog::SelectAllText(int id) {
  QWidget* w = GetDlgItem(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->selectAll();
    return true;
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (c->lineEdit()) c->lineEdit()->selectAll();
    return true;
  }
  return false;
}

int CDialog::GetCurSel(int id) const {
  QWidget* w = GetDlgItem(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
  if (auto* l = qobject_cast<QListWidget*>(w)) {
    // The selection is asked, not the current row, since a list can have a current row with
    // nothing selected.
    auto sel = l->selectedItems();
    return sel.isEmpty() ? CB_ERR : l->row(sel.front());
  }
  return CB_ERR;
}

// An index out of range, such as -1, clears the selection and returns CB_ERR. The quiet count
// keeps a list box from reporting the change as if the user had made it.
int CDialog::SetCurSel(int id, int index) {
  QWidget* w = GetDlgItem(id);
  ++m_quietSelection;
  int result = CB_ERR;
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (index >= 0 && index < c->count()) {
      c->setCurrentIndex(index);
      result = index;
    } else {
      c->setCurrentIndex(-1);
    }
  } else if (auto* l = qobject_cast<QListWidget*>(w)) {
    l->clearSelection();
    if (index >= 0 && index < l->count()) {
      l->setCurrentRow(index);
      l->item(index)->setSelected(true);
      result = index;
    }
  }
  --m_quietSelection;
  return result;
}

int CDialog::AddString(int id, std::string_view text) {
  QWidget* w = GetDlgItem(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    ++m_quietSelection;
    c->addItem(Q(text));
    // A Windows combo box stays without a selection until one is set.
    if (c->count() == 1 && !c->isEditable()) c->setCurrentIndex(-1);
    --m_quietSelection;
    return c->count() - 1;
  }
  if (auto* l = qobject_cast<QListWidget*>(w)) {
    l->addItem(Q(text));
    return l->count() - 1;
  }
  return CB_ERR;
}

bool CDialog::ResetContent(int id) {
  QWidget* w = GetDlgItem(id);
  ++m_quietSelection;
  bool ok = true;
  if (auto* c = qobject_cast<QComboBox*>(w)) c->clear();
  else if (auto* l = qobject_cast<QListWidget*>(w)) l->clear();
  else ok = false;
  --m_quietSelection;
  return ok;
}

int CDialog::GetCount(int id) const {
  QWidget* w = GetDlgItem(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->count();
  return CB_ERR;
}

std::string CDialog::GetLBText(int id, int index) const {
  QWidget* w = GetDlgItem(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) return (index >= 0 && index < c->count()) ? c->itemText(index).toStdString() : std::string();
  if (auto* l = qobject_cast<QListWidget*>(w)) return (index >= 0 && index < l->count()) ? l->item(index)->text().toStdString() : std::string();
  return {};
}

// There is one handler for each pair of id and code, so a later call replaces the earlier one.
// Setting an empty function brings back the default action for OK and Cancel.
void CDialog::OnControl(int id, int code, std::function<void()> handler) { m_handlers[{id, code}] = std::move(handler); }

void CDialog::OnDeltaPos(int id, std::function<bool(NmUpDown&)> handler) { m_deltaHandlers[id] = std::move(handler); }

void CDialog::OnScroll(int id, std::function<void(int, int)> handler) { m_scrollHandlers[id] = std::move(handler); }

// A handler for a click on IDOK or IDCANCEL replaces the default, so it has to call OnOK, OnCancel
// or EndDialog itself if the dialog is to close.
bool CDialog::OnCommandNotify(int id, int code) {
  auto it = m_handlers.find({id, code});
  if (it != m_handlers.end() && it->second) {
    it->second();
    return true;
  }
  if (code == BN_CLICKED && id == IDOK) {
    OnOK();
    return true;
  }
  if (code == BN_CLICKED && id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

// The handler may delete the dialog, so the guarded pointer is tested before a member is touched
// again. For a click on OK the depth goes to 1, OnOK records the end without closing, the depth
// returns to 0 and FinishIfEnding then closes the window.
void CDialog::Notify(int id, int code) {
  QPointer<CDialog> self(this);
  ++m_dispatchDepth;
  OnCommandNotify(id, code);
  if (!self) return;
  --m_dispatchDepth;
  FinishIfEnding();
}

// A real button is clicked through Qt, so a disabled one does nothing and check states change as
// usual. An id without a button is notified directly, which lets IDOK or IDCANCEL work in a dialog
// that has no such button.
void CDialog::Click(int id) {
  if (auto* b = Item<QAbstractButton>(id)) {
    b->click();
    return;
  }
  Notify(id, BN_CLICKED);
}

void CDialog::UserSelect(int id, int index) {
  QWidget* w = GetDlgItem(id);
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    ++m_quietSelection;
    c->setCurrentIndex(index);
    --m_quietSelection;
    emit c->activated(index);
  } else if (auto* l = qobject_cast<QListWidget*>(w)) {
    // Clearing in silence spares the handler a notice for the empty state in between. It also
    // makes picking the row that was already selected count as a change, so that still notifies.
    ++m_quietSelection;
    l->clearSelection();
    --m_quietSelection;
    if (index >= 0 && index < l->count()) {
      l->setCurrentRow(index);
      l->item(index)->setSelected(true);
    }
  }
}

// Inserting over a full selection replaces the text as typing would, so a validator set on the
// line edit is applied to the result.
void CDialog::UserType(int id, std::string_view text) {
  QWidget* w = GetDlgItem(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setFocus();
    e->selectAll();
    e->insert(Q(text));
  } else if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) {
    c->lineEdit()->selectAll();
    c->lineEdit()->insert(Q(text));
  }
}

void CDialog::PressEnter() {
  QKeyEvent e(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  keyPressEvent(&e);
}

void CDialog::PressEscape() {
  QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  keyPressEvent(&e);
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

// If validation fails the dialog stays open, with the focus already moved to the refused control
// by DataExchange::Fail.
void CDialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnEnterIdle() {
  if (m_idleHook) m_idleHook();
}

// True moves data from the controls to the variables, false the other way. Nothing is rolled back
// on failure: values taken before the refused one stay stored.
bool CDialog::UpdateData(bool saveAndValidate) {
  DataExchange dx(this, saveAndValidate);
  DoDataExchange(dx);
  return !dx.Failed();
}

void CDialog::EndDialog(int result) {
  m_result = result;
  m_ending = true;
  FinishIfEnding();
}

// Does nothing until an end has been recorded and no handler is active. A running loop is then
// told to exit with the result, while a modeless dialog gets OnEndModeless instead.
void CDialog::FinishIfEnding() {
  if (!m_ending || m_dispatchDepth > 0) return;
  hide();
  if (m_loop) m_loop->exit(m_result);
  else if (m_created) OnEndModeless();
}

bool CDialog::Initialise() {
  m_ending = false;
  m_result = -1;
  // The raised depth lets OnInitDialog call EndDialog without closing a window that was never
  // shown. The end is only recorded, and the false returned here tells the caller not to show the
  // dialog.
  ++m_dispatchDepth;
  QPointer<CDialog> self(this);
  OnInitDialog();
  if (!self) return false;
  --m_dispatchDepth;
  return !m_ending;
}

int CDialog::RunLoop(Qt::WindowModality modality) {
  if (!Initialise()) return m_result < 0 ? IDCANCEL : m_result;
  setWindowModality(modality);
  show();
  QEventLoop loop;
  m_loop = &loop;
  QMetaObject::Connection idle;
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    idle = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { OnEnterIdle(); });
  // Showing the dialog can already have led to its end. An exit requested before exec starts would
  // be lost and the loop would never finish, hence this test.
  if (!m_ending) loop.exec();
  QObject::disconnect(idle);
  m_loop = nullptr;
  hide();
  // The result is still negative if the loop ended without EndDialog, for instance through
  // DestroyWindow; that counts as a cancel.
  return m_result < 0 ? IDCANCEL : m_result;
}

int CDialog::DoModal() { return RunLoop(Qt::ApplicationModal); }

int CDialog::RunModalLoop() { return RunLoop(Qt::NonModal); }

bool CDialog::Create() {
  if (!Initialise()) return false;
  // Set only after initialisation succeeded, so a dialog that ended itself in OnInitDialog does
  // not count as created.
  m_created = true;
  setWindowModality(Qt::NonModal);
  show();
  return true;
}

// Does nothing unless the dialog is open. In the loop case RunLoop finishes the job, so
// PostNcDestroy is called for modeless dialogs only. It has to stay the last step, as an override
// may delete the dialog.
void CDialog::DestroyWindow() {
  if (!m_created && !m_loop) return;
  OnDestroy();
  m_created = false;
  hide();
  if (m_loop) {
    m_loop->exit(m_result);
    return;
  }
  PostNcDestroy();
}

void CDialog::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    // Enter presses the focused push button if it is registered; otherwise the id is 0 and the
    // default command is used.
    int id = qobject_cast<QPushButton*>(focus) ? IdOf(focus) : 0;
    Notify(id ? id : m_defId, BN_CLICKED);
    event->accept();
    return;
  }
  if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    Notify(IDCANCEL, BN_CLICKED);
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDialog::closeEvent(QCloseEvent* event) {
  // The close is always refused at the Qt level and turned into a cancel notice, so a handler for
  // IDCANCEL can keep the window open. A dialog that is hidden or already ending sends no second
  // cancel.
  event->ignore();
  if (!m_ending && isVisible()) Notify(IDCANCEL, BN_CLICKED);
}

bool CDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    if (int id = IdOf(qobject_cast<QWidget*>(watched)))
      Notify(id, event->type() == QEvent::FocusIn ? EN_SETFOCUS : EN_KILLFOCUS);
  }
  return QDialog::eventFilter(watched, event);
}

// Maps Qt's own codes to the dialog ids and ends at once, without validation. accept and reject go
// through Notify instead, so handlers and OnOK get their say.
void CDialog::done(int r) { EndDialog(r == QDialog::Accepted ? IDOK : r == QDialog::Rejected ? IDCANCEL : r); }
void CDialog::accept() { Notify(IDOK, BN_CLICKED); }
void CDialog::reject() { Notify(IDCANCEL, BN_CLICKED); }

void EnableOwnerWindow(QWidget* owner, bool enable) {
  if (!owner) return;
  if (enable) {
    owner->setEnabled(true);
    return;
  }
  // Disabling the owner also disables the windows it owns, among them a dialog that must stay
  // usable. They are collected beforehand, while isEnabled still tells which were in use, and
  // guarded pointers allow for one being deleted meanwhile.
  std::vector<QPointer<QWidget>> keep;
  for (QWidget* w : owner->findChildren<QWidget*>())
    if (w->isWindow() && w->isEnabled()) keep.emplace_back(w);
  owner->setEnabled(false);
  for (auto& w : keep)
    if (w) w->setEnabled(true);
}

// The whole text must be one number, with blanks allowed around it: " 12 " gives 12, while "12a"
// and blank text fail. On failure the target is not written. errno is cleared first because
// strtoll sets it on overflow but does not reset it on success.
bool ParseIntText(std::string_view text, int* value) {
  std::string s(text);
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(p, &end, 10);
  if (end == p || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return false;
  // Where long long is 64 bits wide, "3000000000" parses without error but is above INT_MAX, so it
  // is refused here and not cut down by the cast.
  if (v < INT_MIN || v > INT_MAX) return false;
  if (value) *value = static_cast<int>(v);
  return true;
}

bool ParseDoubleText(std::string_view text, double* value) {
  std::string s(text);
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  char* end = nullptr;
  // strtod expects the decimal point of the current C locale.
  double v = std::strtod(p, &end);
  if (end == p) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return false;
  if (value) *value = v;
  return true;
}

namespace {

// A text passed in takes the place of the table entry, so callers that give one pass 0 as the id.
void Refuse(DataExchange& dx, int stringId, const std::string& text = {}) {
  MessageBoxText(text.empty() ? std::string(LoadText(stringId)) : text, MB_ICONWARNING, 0);
  dx.Fail();
}

}  // namespace

void DDX_Text(DataExchange& dx, int id, int& value) {
  // After the first failure the remaining calls do nothing, so the user gets one message and the
  // focus stays on the first bad field. The control is prepared before any refusal because Fail
  // acts on the last one prepared.
  if (dx.Failed()) return;
  dx.PrepareEditCtrl(id);
  if (!dx.m_bSaveAndValidate) {
    dx.m_pDlgWnd->SetDlgItemText(id, FormatPrintf("%d", value));
    return;
  }
  int v = 0;
  if (!ParseIntText(dx.m_pDlgWnd->GetDlgItemText(id), &v)) return Refuse(dx, text_id::kParseInt);
  value = v;
}

void DDX_Text(DataExchange& dx, int id, unsigned& value) {
  if (dx.Failed()) return;
  dx.PrepareEditCtrl(id);
  if (!dx.m_bSaveAndValidate) {
    dx.m_pDlgWnd->SetDlgItemText(id, FormatPrintf("%u", value));
    return;
  }
  // Digits only (blanks around them allowed), within 32 bits unsigned.
  const std::string t = dx.m_pDlgWnd->GetDlgItemText(id);
  const char* p = t.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+') ++p;
  // strtoull would accept "-1" and wrap it to a huge value, so a digit is required at this point.
  // This also stops "+-5" after the plus has been skipped.
  if (*p < '0' || *p > '9') return Refuse(dx, text_id::kParseInt);
  char* end = nullptr;
  errno = 0;
  const unsigned long long u = std::strtoull(p, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  if (*end || errno == ERANGE || u > UINT_MAX) return Refuse(dx, text_id::kParseInt);
  value = static_cast<unsigned>(u);
}

void DDX_Text(DataExchange& dx, int id, double& value) {
  if (dx.Failed()) return;
  dx.PrepareEditCtrl(id);
  if (!dx.m_bSaveAndValidate) {
    // Fifteen significant digits show 0.1 as 0.1, where 17 would show 0.10000000000000001. Digits
    // beyond that are lost when the text is read back.
    dx.m_pDlgWnd->SetDlgItemText(id, FormatPrintf("%.*g", DBL_DIG, value));
    return;
  }
  double v = 0;
  if (!ParseDoubleText(dx.m_pDlgWnd->GetDlgItemText(id), &v)) return Refuse(dx, text_id::kParseReal);
  value = v;
}

void DDX_Text(DataExchange& dx, int id, float& value) {
  if (dx.Failed()) return;
  dx.PrepareEditCtrl(id);
  if (!dx.m_bSaveAndValidate) {
    dx.m_pDlgWnd->SetDlgItemText(id, FormatPrintf("%.*g", FLT_DIG, value));
    return;
  }
  double v = 0;
  // The limit is tested on the double, since a value such as 1e39 does not fit a float and must be
  // refused before the cast.
  if (!ParseDoubleText(dx.m_pDlgWnd->GetDlgItemText(id), &v) || std::fabs(v) > FLT_MAX)
    return Refuse(dx, text_id::kParseReal);
  value = static_cast<float>(v);
}

void DDX_Text(DataExchange& dx, int id, std::string& value) {
  if (dx.Failed()) return;
  dx.PrepareEditCtrl(id);
  if (!dx.m_bSaveAndValidate) dx.m_pDlgWnd->SetDlgItemText(id, value);
  else value = dx.m_pDlgWnd->GetDlgItemText(id);
}

void DDX_Check(DataExchange& dx, int id, int& value) {
  if (dx.Failed()) return;
  dx.PrepareCtrl(id);
  if (!dx.m_bSaveAndValidate) dx.m_pDlgWnd->CheckDlgButton(id, value);
  else value = dx.m_pDlgWnd->IsDlgButtonChecked(id);
}

// The value is the zero-based position in the group, or -1 if no button is checked. For buttons
// 10, 11 and 12, a value of 1 checks 11 and clears the others.
void DDX_Radio(DataExchange& dx, int id, int& value) {
  if (dx.Failed()) return;
  dx.PrepareCtrl(id);
  const std::vector<int> group = dx.m_pDlgWnd->RadioGroupOf(id);
  if (!dx.m_bSaveAndValidate) {
    for (std::size_t i = 0; i < group.size(); ++i)
      dx.m_pDlgWnd->CheckDlgButton(group[i], static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED);
    return;
  }
  value = -1;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (dx.m_pDlgWnd->IsDlgButtonChecked(group[i]) == BST_CHECKED) {
      value = static_cast<int>(i);
      break;
    }
  }
}

void DDX_CBIndex(DataExchange& dx, int id, int& index) {
  if (dx.Failed()) return;
  dx.PrepareCtrl(id);
  if (!dx.m_bSaveAndValidate) dx.m_pDlgWnd->SetCurSel(id, index);
  else index = dx.m_pDlgWnd->GetCurSel(id);
}

// When loading into a combo box without free text, a string that is not in its list leaves the
// selection unchanged and raises no error.
void DDX_CBString(DataExchange& dx, int id, std::string& value) {
  if (dx.Failed()) return;
  dx.PrepareEditCtrl(id);
  if (!dx.m_bSaveAndValidate) dx.m_pDlgWnd->SetDlgItemText(id, value);
  else value = dx.m_pDlgWnd->GetDlgItemText(id);
}

// SetCurSel and GetCurSel handle list boxes too, so the combo box version serves for both.
void DDX_LBIndex(DataExchange& dx, int id, int& index) { DDX_CBIndex(dx, id, index); }

// Both limits are allowed values. It takes no control id, so it must directly follow the DDX call
// for the same value, or the focus would go to another control. The refused value is already in
// the variable by then.
void DDV_MinMaxInt(DataExchange& dx, int value, int minVal, int maxVal) {
  if (dx.Failed() || !dx.m_bSaveAndValidate) return;
  if (value < minVal || value > maxVal)
    Refuse(dx, 0, FormatPositional(LoadText(text_id::kParseIntRange), minVal, maxVal));
}

void DDV_MinMaxUInt(DataExchange& dx, unsigned value, unsigned minVal, unsigned maxVal) {
  if (dx.Failed() || !dx.m_bSaveAndValidate) return;
  if (value < minVal || value > maxVal)
    Refuse(dx, 0, FormatPositional(LoadText(text_id::kParseIntRange), minVal, maxVal));
}

void DDV_MinMaxFloat(DataExchange& dx, float value, float minVal, float maxVal) {
  if (dx.Failed() || !dx.m_bSaveAndValidate) return;
  // The limits are printed with as many digits as DDX_Text uses for a float, so the message
  // matches what the field shows.
  if (value < minVal || value > maxVal)
    Refuse(dx, 0, FormatPositional(LoadText(text_id::kParseRealRange), FormatPrintf("%.*g", FLT_DIG, minVal),
                                   FormatPrintf("%.*g", FLT_DIG, maxVal)));
}

void DDV_MinMaxDouble(DataExchange& dx, double value, double minVal, double maxVal) {
  if (dx.Failed() || !dx.m_bSaveAndValidate) return;
  if (value < minVal || value > maxVal)
    Refuse(dx, 0, FormatPositional(LoadText(text_id::kParseRealRange), FormatPrintf("%.*g", DBL_DIG, minVal),
                                   FormatPrintf("%.*g", DBL_DIG, maxVal)));
}

void DDV_MaxChars(DataExchange& dx, const std::string& value, int count) {
  if (dx.Failed() || !dx.m_bSaveAndValidate) return;
  // Counts UTF-16 units as Qt stores them, not UTF-8 bytes: an accented letter that takes two
  // bytes in the string counts as one. A length equal to the limit passes.
  if (static_cast<int>(QString::fromStdString(value).size()) > count)
    Refuse(dx, 0, FormatPositional(LoadText(text_id::kParseStringSize), count));
}

}  // namespace zylar::fw
