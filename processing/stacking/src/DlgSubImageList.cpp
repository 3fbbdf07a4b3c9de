/*
 * Lets the user choose images from a sorted list, in one of two layouts. Normally names go from
 * the left list to the right one, and SelectedImages is added to and erased from along with the
 * right list's rows. With PickMode set only the left list shows, and its highlighted rows become
 * the choice when OnOK runs. AvailableNames, AvailableImages and the left list's rows share one
 * index, kept by inserting into all three at the same place. OK depends on the number chosen
 * against MinimumCount, so a change to the choice has to refresh it.
 */
#include "combine/DlgSubImageList.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>

#include "docview/Documents.h"
#include "DialogPlacement.h"
#include "framework/DialogItems.h"

namespace zf = zylar::fw;

namespace {

using combine::placement::DialogUnits;
using combine::placement::Place;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------------------
// CListBoxAutoHScroll

CListBoxAutoHScroll::CListBoxAutoHScroll(QWidget* parent) : QListWidget(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

int CListBoxAutoHScroll::TextWidth(const QString& text) const {
  return QFontMetrics(font()).horizontalAdvance(text);
}

void CListBoxAutoHScroll::SetHorizontalExtent(int extent) {
  m_extent = extent;
  updateGeometries();
}

void CListBoxAutoHScroll::updateGeometries() {
  // The base class works out its own scroll bar range, so it has to run first; in the other order
  // it would overwrite the range taken from the extent.
  QListWidget::updateGeometries();
  // The scroll range is the extent beyond the visible width.
  const int visible = viewport()->width();
  // An extent of 300 in a viewport of 200 gives the range 0 to 100; text that fits gives 0 to 0,
  // and nothing scrolls.
  horizontalScrollBar()->setRange(0, std::max(0, m_extent - visible));
  horizontalScrollBar()->setPageStep(std::max(1, visible));
}

int CListBoxAutoHScroll::AddString(const std::string& text) { return InsertString(-1, text); }

// A negative index appends, which is how AddString uses it, and an index past the end is refused
// with -1. Otherwise the row actually used is returned.
int CListBoxAutoHScroll::InsertString(int index, const std::string& text) {
  if (index > count()) return -1;
  const QString t = Q(text);
  const int w = TextWidth(t);
  // The extent moves only for a text wider than WidestText, so an insertion measures one string
  // and not the whole list.
  if (w > WidestText) {
    WidestText = w;
    SetHorizontalExtent(w);
  }
  const int at = index < 0 ? count() : index;
  insertItem(at, t);
  return at;
}

int CListBoxAutoHScroll::DeleteString(int index) {
  if (index < 0 || index >= count()) return -1;
  // Only the loss of a widest row can shrink the extent. With widths 80, 120 and 95, deleting the
  // second row leaves 95, while deleting the first skips the scan.
  if (TextWidth(item(index)->text()) == WidestText) {
    int widest = 0;
    for (int i = 0; i < count(); ++i)
      if (i != index) widest = std::max(widest, TextWidth(item(i)->text()));
    WidestText = widest;
    SetHorizontalExtent(widest);
  }
  // takeItem gives up the list's ownership of the item, so it has to be deleted here.
  delete takeItem(index);
  return count();
}

// ---------------------------------------------------------------------------
// CDlgSubImageList

CDlgSubImageList::CDlgSubImageList(QWidget* parent) : zf::CDialog(kDialogId, parent), zf::CDlgUtilities(kDialogId) {
  setWindowTitle(QStringLiteral("Select Images"));
  const zf::CRect client = DialogUnits(this, 0, 0, 290, 152);
  resize(client.Width(), client.Height());
  Place(AddStatic(-1, "Available Images"), DialogUnits(this, 7, 7, 120, 8));
  m_available = new CListBoxAutoHScroll(this);
  m_available->setSelectionMode(QAbstractItemView::ExtendedSelection);
  AddControl(kAvailableList, m_available, zf::ControlKind::ListBox);
  Place(m_available, DialogUnits(this, 7, 17, 120, 110));
  Place(AddStatic(-1, "Selected Images"), DialogUnits(this, 179, 7, 104, 8));
  m_selected = new CListBoxAutoHScroll(this);
  m_selected->setSelectionMode(QAbstractItemView::SingleSelection);
  AddControl(kSelectedList, m_selected, zf::ControlKind::ListBox);
  Place(m_selected, DialogUnits(this, 179, 17, 104, 110));
  Place(AddButton(kAdd, ">>"), DialogUnits(this, 128, 32, 50, 14));
  Place(AddButton(kRemove, "<<"), DialogUnits(this, 128, 50, 50, 14));
  Place(AddButton(kAddAll, "Add All"), DialogUnits(this, 128, 76, 50, 14));
  Place(AddButton(kRemoveAll, "Remove All"), DialogUnits(this, 128, 94, 50, 14));
  Place(AddButton(zf::IDOK, "OK"), DialogUnits(this, 179, 133, 50, 14));
  Place(AddButton(zf::IDCANCEL, "Cancel"), DialogUnits(this, 233, 133, 50, 14));
  // Qt makes push buttons in a dialog auto-default, so Enter could press whichever has the focus.
  // Clearing it on these leaves OK as the candidate.
  for (int id : {kAdd, kRemove, kAddAll, kRemoveAll, static_cast<int>(zf::IDCANCEL)})
    Item<QPushButton>(id)->setAutoDefault(false);

  OnClicked(kAdd, [this] { OnAddSelected(); });
  OnClicked(kRemove, [this] { OnRemoveSelected(); });
  OnClicked(kAddAll, [this] { OnAddAll(); });
  OnClicked(kRemoveAll, [this] { OnRemoveAll(); });
  connect(m_available, &QListWidget::itemSelectionChanged, this, [this] { OnAvailableSelChange(); });
}

bool CDlgSubImageList::OnInitDialog() {
  zf::CDialog::OnInitDialog();
  for (const ImagePick& pick : BuildImagePickList(nullptr)) {
    // Sorted insertion; equal names keep the order they came in.
    const auto at = std::upper_bound(AvailableNames.begin(), AvailableNames.end(), pick.name,
                                     [](const std::string& a, const std::string& b) { return zf::CompareImageNames(a, b) < 0; });
    // The position is turned into a number before the insertion, which invalidates the iterator.
    // With A and C present, B gets index 1 in both vectors and in the list.
    const int index = static_cast<int>(at - AvailableNames.begin());
    AvailableNames.insert(at, pick.name);
    AvailableImages.insert(AvailableImages.begin() + index, pick.image);
    m_available->InsertString(index, pick.name);
    // The row carries its own handle, so OnOK can read the choice from the highlighted rows
    // without a lookup by name.
    if (PickMode)
      m_available->item(index)->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(pick.image)));
  }
  for (ImageHandle chosen : SelectedImages) {
    const auto at = std::find(AvailableImages.begin(), AvailableImages.end(), chosen);
    if (at != AvailableImages.end()) m_selected->AddString(AvailableNames[at - AvailableImages.begin()]);
  }
  if (PickMode) {
    // Only the available list and the two buttons under it.
    const QRect list = m_available->geometry();
    QWidget* ok = GetDlgItem(zf::IDOK);
    QWidget* cancel = GetDlgItem(zf::IDCANCEL);
    const int gap = DialogUnits(this, 0, 0, 6, 6).Height();
    // QRect::bottom() and right() name the last pixel inside the rectangle, hence the + 1 here and
    // below to reach the edge.
    const int buttonTop = list.bottom() + 1 + gap;
    ok->move(list.left(), buttonTop);
    cancel->move(list.right() + 1 - cancel->width(), buttonTop);
    for (int id : {kSelectedList, kAdd, kRemove, kAddAll, kRemoveAll}) ShowDlgItem(id, false);
    // The captions were created with the id -1 and cannot be fetched by id, so the one over the
    // hidden list is found by its position.
    for (QLabel* label : findChildren<QLabel*>())
      if (label->geometry().left() >= list.right()) label->hide();
    // The left margin is repeated on the right: a list from 10 to 189 gives a width of 189 + 1 +
    // 10 = 200.
    setFixedSize(list.right() + 1 + list.left(), buttonTop + ok->height() + gap);
  }
  EnableOkByCount();
  return true;
}

void CDlgSubImageList::EnableOkByCount() {
  EnableDlgItem(zf::IDOK, static_cast<int>(SelectedImages.size()) >= MinimumCount);
}

void CDlgSubImageList::OnAddSelected() {
  for (int i = 0; i < m_available->count(); ++i) {
    if (!m_available->item(i)->isSelected()) continue;
    const std::string name = m_available->item(i)->text().toStdString();
    const auto at = std::find(AvailableNames.begin(), AvailableNames.end(), name);
    if (at == AvailableNames.end()) continue;
    // A name already chosen is added again: the combine then takes it twice.
    m_selected->AddString(name);
    SelectedImages.push_back(AvailableImages[at - AvailableNames.begin()]);
  }
  EnableOkByCount();
  // Clearing waits until the loop is done, since the loop reads the highlight row by row. The
  // signal it raises does nothing outside PickMode.
  m_available->clearSelection();
}

// Goes through the highlight, so a second click adds the whole list once more.
void CDlgSubImageList::OnAddAll() {
  m_available->selectAll();
  OnAddSelected();
}

void CDlgSubImageList::OnRemoveSelected() {
  const QList<QListWidgetItem*> chosen = m_selected->selectedItems();
  if (chosen.isEmpty()) return;
  const int index = m_selected->row(chosen.front());
  m_selected->DeleteString(index);
  if (index < static_cast<int>(SelectedImages.size())) SelectedImages.erase(SelectedImages.begin() + index);
  // The highlight stays at the same place, so repeated clicks remove row after row. Removing row 2
  // of three moves it to row 1; removing the only row gives -1 and leaves nothing highlighted.
  const int next = index >= m_selected->count() ? index - 1 : index;
  if (next >= 0) {
    m_selected->setCurrentRow(next);
    m_selected->item(next)->setSelected(true);
  }
  EnableOkByCount();
}

void CDlgSubImageList::OnRemoveAll() {
  while (m_selected->count() > 0) m_selected->DeleteString(m_selected->count() - 1);
  SelectedImages.clear();
  EnableDlgItem(zf::IDOK, MinimumCount == 0);
}

void CDlgSubImageList::OnAvailableSelChange() {
  // In PickMode the highlight itself is the choice, so OK follows it here. Without a minimum OK
  // keeps the state it got in OnInitDialog.
  if (!PickMode || MinimumCount <= 0) return;
  EnableDlgItem(zf::IDOK, static_cast<int>(m_available->selectedItems().size()) >= MinimumCount);
}

void CDlgSubImageList::OnOK() {
  if (!UpdateData(true)) return;
  if (PickMode) {
    std::vector<std::string> names;
    for (int i = 0; i < m_available->count(); ++i) {
      QListWidgetItem* item = m_available->item(i);
      if (!item->isSelected()) continue;
      SelectedImages.push_back(reinterpret_cast<ImageHandle>(item->data(Qt::UserRole).value<quintptr>()));
      names.push_back(item->text().toStdString());
    }
    // The names are replaced by the picked ones only after the loop; from then on they no longer
    // run parallel to AvailableImages.
    AvailableNames = std::move(names);
  }
  EndDialog(zf::IDOK);
}
