/*
 * Runs a tabbed sheet of dialog pages with OK, Cancel and Apply. SetActivePage is the path for a
 * page change: the old page is asked to let go, the tab moves, the new page's window is made on
 * its first visit, and the page is told it is active. m_active and m_activeKilled hold where that
 * stands, and m_switchingTab marks tab moves made by the code so that OnTabChanged skips them. OK
 * and Apply ask the active page first and then apply the modified pages. Pages and sheet point at
 * each other, so whichever goes first has to cut the link.
 */
#include "framework/PropertySheet.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace zylar::fw {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

// ---- page ----

CPropertyPage::CPropertyPage(int templateId, std::string_view caption)
    : CDialog(templateId, nullptr), m_caption(caption) {
  setWindowTitle(Q(caption));
}

CPropertyPage::~CPropertyPage() {
  // Takes the page out of the sheet's list and tabs before the pointer held there goes stale.
  if (m_sheet) m_sheet->ForgetPage(this);
}

void CPropertyPage::SetModified(bool modified) {
  // A page without a window can't be marked, so changes made before its first showing don't enable
  // Apply.
  if (!m_hasWindow) return;
  m_modified = modified;
  if (m_sheet) m_sheet->PageChanged();
}

bool CPropertyPage::OnSetActive() {
  // The first activation follows OnInitDialog, which has shown the values.
  if (m_firstActivation) m_firstActivation = false;
  else UpdateData(false);
  return true;
}

// A false result keeps the sheet on this page and also stops OK and Apply, which go through the
// same question.
bool CPropertyPage::OnKillActive() { return UpdateData(true); }

bool CPropertyPage::OnApply() {
  // The base version applies by way of OnOK and always agrees; false from an override would make
  // ApplyPages stop.
  OnOK();
  return true;
}

void CPropertyPage::OnOK() {}

void CPropertyPage::OnCancel() {}

void CPropertyPage::CreatePageWindow() {
  // The flags are set before OnInitDialog so that a page may call SetModified from there and have
  // it stick.
  m_hasWindow = true;
  m_firstActivation = true;
  m_modified = false;
  OnInitDialog();
}

void CPropertyPage::DestroyPageWindow() {
  if (!m_hasWindow) return;
  // OnDestroy runs while the page still counts as having a window; a second call returns at the
  // check above.
  OnDestroy();
  m_hasWindow = false;
  m_modified = false;
  m_firstActivation = true;
}

void CPropertyPage::keyPressEvent(QKeyEvent* event) {
  // Enter and Esc belong to the sheet, as in a Windows sheet, where the
  // page's own OK and Cancel are the sheet's business.
  if (m_sheet && event->modifiers() == Qt::NoModifier) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      QWidget* focus = QApplication::focusWidget();
      // With the focus on a push button that has an id, Enter clicks that button; otherwise the id
      // is 0 and the sheet handles the key.
      const int id = qobject_cast<QPushButton*>(focus) ? IdOf(focus) : 0;
      event->accept();
      if (id) Notify(id, BN_CLICKED);
      else m_sheet->PressEnter();
      return;
    }
    if (key == Qt::Key_Escape) {
      event->accept();
      m_sheet->PressEscape();
      return;
    }
  }
  CDialog::keyPressEvent(event);
}

// ---- sheet ----

CPropertySheet::CPropertySheet(std::string_view caption, QWidget* parent, int selectPage)
    : CDialog(0, parent), m_tabs(new QTabWidget(this)), m_startPage(selectPage) {
  setWindowTitle(Q(caption));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(AddButton(IDOK, "OK"));
  buttons->addWidget(AddButton(IDCANCEL, "Cancel"));
  buttons->addWidget(AddButton(ID_APPLY_NOW, "&Apply"));
  layout->addLayout(buttons);
  // Apply stays off until a page reports a change; PageChanged then keeps it in step.
  EnableDlgItem(ID_APPLY_NOW, false);
  connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { OnTabChanged(index); });
}

CPropertySheet::~CPropertySheet() {
  // The tab widget outlives this body (Qt deletes it with the other
  // children) and reports tab changes while its pages go.
  QObject::disconnect(m_tabs, nullptr, this, nullptr);
  std::vector<CPropertyPage*> pages;
  pages.swap(m_pages);
  // With the back pointers cleared, pages destroyed after this body don't call ForgetPage on a
  // sheet that is already gone.
  for (CPropertyPage* p : pages) p->m_sheet = nullptr;
  if (m_hasWindow)
    for (CPropertyPage* p : pages) p->DestroyPageWindow();
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  // A page belongs to one sheet at a time, so null and pages already placed are ignored.
  if (!page || page->m_sheet) return;
  page->m_sheet = this;
  m_pages.push_back(page);
  page->setWindowFlags(Qt::Widget);
  // Adding the first tab makes it current and signals a change; the counter keeps OnTabChanged
  // from taking that for the user's choice.
  ++m_switchingTab;
  m_tabs->addTab(page, Q(page->Caption()));
  --m_switchingTab;
  // A sheet open without pages shows the first one added.
  if (m_hasWindow && m_active < 0) SetActivePage(GetPageCount() - 1);
  else if (m_hasWindow) ShowTab(m_active);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
  auto it = std::find(m_pages.begin(), m_pages.end(), page);
  return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

// Without an active page this is the page to start with; a start index out of range falls back to
// 0, and a sheet without pages gives -1.
int CPropertySheet::GetActiveIndex() const {
  if (m_pages.empty()) return -1;
  if (m_hasWindow && m_active >= 0) return m_active;
  return m_startPage >= 0 && m_startPage < GetPageCount() ? m_startPage : 0;
}

bool CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return false;
  // Before the window exists the index is just remembered for OnInitDialog.
  if (!m_hasWindow) {
    m_startPage = index;
    return true;
  }
  if (!KillActive()) {
    ShowTab(m_active);
    return false;
  }
  CPropertyPage* page = m_pages[static_cast<std::size_t>(index)];
  // The new index is stored before any page code runs, so calls made from OnInitDialog or
  // OnSetActive already see the new page as active. A false from OnSetActive is passed on, but the
  // page stays shown.
  m_active = index;
  m_activeKilled = false;
  ShowTab(index);
  if (!page->HasWindow()) page->CreatePageWindow();
  return page->OnSetActive();
}

void CPropertySheet::SetTitle(std::string_view caption) { setWindowTitle(Q(caption)); }

std::string CPropertySheet::GetTitle() const { return windowTitle().toStdString(); }

bool CPropertySheet::Apply() {
  if (!m_hasWindow || !KillActive()) return false;
  const bool applied = ApplyPages();
  // Applying leaves the sheet open, so the page that agreed to let go is made active again,
  // whether or not the pages were applied.
  ReactivateIfKilled();
  return applied;
}

bool CPropertySheet::OnInitDialog() {
  CDialog::OnInitDialog();
  m_hasWindow = true;
  // With no active page, KillActive has nobody to ask and GetActiveIndex falls back to the start
  // page.
  m_active = -1;
  m_activeKilled = false;
  if (!m_pages.empty()) SetActivePage(GetActiveIndex());
  return true;
}

void CPropertySheet::OnOK() {
  if (!KillActive()) return;
  if (!ApplyPages()) {
    // A page refused: the sheet stays open, and the active page, which had already agreed to
    // leave, is activated again.
    ReactivateIfKilled();
    return;
  }
  EndDialog(IDOK);
}

void CPropertySheet::OnCancel() {
  // The list is copied into guarded pointers because a page's OnCancel may delete pages; those
  // entries turn null and are skipped.
  std::vector<QPointer<CPropertyPage>> pages(m_pages.begin(), m_pages.end());
  for (auto& p : pages)
    if (p && p->HasWindow()) p->OnCancel();
  EndDialog(IDCANCEL);
}

void CPropertySheet::OnDestroy() { EndPageWindows(); }

bool CPropertySheet::OnCommandNotify(int id, int code) {
  if (CDialog::OnCommandNotify(id, code)) return true;
  if (id == ID_APPLY_NOW && code == BN_CLICKED) {
    // The command counts as handled even if a page refuses, so the result of Apply is dropped.
    Apply();
    return true;
  }
  return false;
}

void CPropertySheet::OnEndModeless() {
  // Ending a modeless sheet destroys its window, as OK and Cancel of a
  // Windows sheet do.
  DestroyWindow();
}

bool CPropertySheet::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) OnActivate(true);
  else if (event->type() == QEvent::WindowDeactivate) OnActivate(false);
  return CDialog::event(event);
}

int CPropertySheet::DoModal() {
  const int result = CDialog::DoModal();
  OnDestroy();
  EndPageWindows();  // also when an override left out the base handler
  return result;
}

int CPropertySheet::RunModalLoop() {
  const int result = CDialog::RunModalLoop();
  OnDestroy();
  EndPageWindows();
  return result;
}

bool CPropertySheet::Create() {
  if (CDialog::Create()) return true;
  // OnInitDialog may have made page windows before the failure; if it didn't run, this does
  // nothing.
  EndPageWindows();
  return false;
}

void CPropertySheet::PageChanged() {
  const bool any = std::any_of(m_pages.begin(), m_pages.end(), [](const CPropertyPage* p) { return p->IsModified(); });
  EnableDlgItem(ID_APPLY_NOW, any);
}

void CPropertySheet::ForgetPage(CPropertyPage* page) {
  const int index = GetPageIndex(page);
  if (index < 0) return;
  // The page leaves the list before its tab goes, so no later step here can reach it by index.
  m_pages.erase(m_pages.begin() + index);
  page->m_sheet = nullptr;
  ++m_switchingTab;
  m_tabs->removeTab(index);
  --m_switchingTab;
  // Indexes behind the gap move down by one: removing page 0 while page 2 is active leaves
  // m_active at 1.
  if (m_startPage > index) --m_startPage;
  if (m_active > index) {
    --m_active;
  } else if (m_active == index) {
    // The active page went without being asked; its neighbour takes over.
    m_active = -1;
    m_activeKilled = false;
    // The page that slid into the gap takes over, or the new last one: of three pages, removing
    // index 2 activates index 1.
    if (m_hasWindow && !m_pages.empty()) SetActivePage(std::min(index, GetPageCount() - 1));
  }
  // The page that left may have been the only modified one.
  PageChanged();
}

void CPropertySheet::OnTabChanged(int index) {
  if (m_switchingTab) return;
  if (!m_hasWindow) {
    // Without a window a tab change just picks the page to start with.
    if (index >= 0) m_startPage = index;
    return;
  }
  if (index == m_active) return;
  // The tab bar has already moved. Put it back, then make the change the
  // program's way, so that a refusal leaves the old page shown and a change
  // activates the new one exactly once.
  ShowTab(m_active);
  if (index >= 0) SetActivePage(index);
}

void CPropertySheet::ShowTab(int index) {
  if (index < 0 || index >= m_tabs->count() || m_tabs->currentIndex() == index) return;
  ++m_switchingTab;
  m_tabs->setCurrentIndex(index);
  --m_switchingTab;
}

bool CPropertySheet::KillActive() {
  // Once the page has agreed it isn't asked again until it is reactivated or another page takes
  // its place.
  if (m_active < 0 || m_activeKilled) return true;
  // A change asked for while the active page decides on leaving is refused.
  if (m_changing) return false;
  ++m_changing;
  const bool ok = m_pages[static_cast<std::size_t>(m_active)]->OnKillActive();
  --m_changing;
  if (ok) m_activeKilled = true;
  return ok;
}

void CPropertySheet::ReactivateIfKilled() {
  if (m_active < 0 || !m_activeKilled) return;
  m_activeKilled = false;
  // Goes through OnSetActive, so by default the page refreshes its controls with
  // UpdateData(false).
  m_pages[static_cast<std::size_t>(m_active)]->OnSetActive();
}

bool CPropertySheet::ApplyPages() {
  std::vector<QPointer<CPropertyPage>> pages(m_pages.begin(), m_pages.end());
  for (auto& p : pages) {
    // Pages not yet visited have no window and nothing to apply. The walk stops at the first
    // refusal: if pages 0 and 2 are modified and 2 refuses, 0 stays applied and is no longer
    // modified, while 2 keeps its mark.
    if (!p || !p->HasWindow() || !p->IsModified()) continue;
    if (!p->OnApply()) return false;
    if (p) p->SetModified(false);
  }
  return true;
}

void CPropertySheet::EndPageWindows() {
  if (!m_hasWindow) return;
  // Cleared first, so that a repeated or nested call returns at once and page code run below finds
  // the sheet already closed.
  m_hasWindow = false;
  m_active = -1;
  m_activeKilled = false;
  std::vector<QPointer<CPropertyPage>> pages(m_pages.begin(), m_pages.end());
  for (auto& p : pages)
    if (p) p->DestroyPageWindow();
  PageChanged();
}

}  // namespace zylar::fw
