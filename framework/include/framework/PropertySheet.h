#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/Dialog.h"
#include "framework/Export.h"

class QTabWidget;

namespace zylar::fw {

// The sheet's Apply button (the Windows control id).
inline constexpr int ID_APPLY_NOW = 0x3021;

class CPropertySheet;

// One page of a property sheet: a numbered-control dialog (controls by id,
// typed accessors and notifications as in CDialog) shown as a tab of its
// sheet. A page's window exists from its first activation until the sheet's
// window ends; OnInitDialog runs once per window, just before the first
// OnSetActive. Enter and Esc inside a page go to the sheet (its OK and Cancel),
// except that Enter on a focused push button of the page clicks that button.
class ZYLAR_FRAMEWORK_API CPropertyPage : public CDialog {
  Q_OBJECT
 public:
  // caption: the text of the page's tab.
  explicit CPropertyPage(int templateId, std::string_view caption = {});
  ~CPropertyPage() override;

  CPropertySheet* GetSheet() const { return m_sheet; }
  std::string Caption() const { return m_caption; }
  // True from the page's first activation until its sheet's window ends.
  bool HasWindow() const { return m_hasWindow; }

  // The page's changed state, which enables the sheet's Apply button while
  // any page has it. Only a page whose window exists can be changed (as a
  // Windows page must exist to tell its sheet); before that the call does
  // nothing. A successful apply, and the end of the window, clear it.
  void SetModified(bool modified = true);
  bool IsModified() const { return m_modified; }

  // ---- the page operations the sheet calls; a sheet or a program may call
  // them too (a settings sheet's own OK runs its pages' OK directly) ----

  // Runs on every activation: the first, after OnInitDialog, and every later
  // one (a tab change, the program's SetActivePage, the page again after
  // Apply). The default shows the values again (UpdateData(false)) on every
  // activation but the first, and returns true.
  virtual bool OnSetActive();
  // Runs before the page stops being the active one (a page change, Apply,
  // OK). Returning false refuses: the page stays active and shown, the change
  // or the Apply/OK does not happen. The default takes and validates the
  // values (UpdateData(true)).
  virtual bool OnKillActive();
  // Apply: returns false when the page refuses (its changed state stays and
  // the sheet stops there). The default runs OnOK and returns true.
  virtual bool OnApply();
  // The page's share of OK and of Apply; the default does nothing.
  void OnOK() override;
  // The page's share of Cancel; the default does nothing.
  void OnCancel() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class CPropertySheet;
  // The sheet's side of the page's lifetime.
  void CreatePageWindow();
  void DestroyPageWindow();

  CPropertySheet* m_sheet = nullptr;
  std::string m_caption;
  bool m_hasWindow = false;
  bool m_firstActivation = true;
  bool m_modified = false;
};

// A property sheet: pages in a tab widget above OK, Cancel and Apply
// (ID_APPLY_NOW). The sheet does not own its pages' objects; a page added
// becomes a Qt child of the sheet's tab widget and is deleted with the sheet
// unless it is deleted first (a page deleted earlier leaves the sheet).
//
// Page changes, by the user's tab click or by SetActivePage: the active page's
// OnKillActive runs first and may refuse, which keeps (restores) that page;
// otherwise the new page becomes active and its OnSetActive runs — on every
// show of a page, not only the first.
//
// Apply (enabled while a page is changed): the active page's OnKillActive,
// then OnApply of every changed page in page order, each success clearing that
// page's changed state; the first refusal stops the run. The active page is
// then activated again. OK: the same, then the sheet ends with IDOK (it stays
// open when anything refused). Cancel: OnCancel of every page with a window,
// then the sheet ends with IDCANCEL. The three are the virtual OnOK and
// OnCancel of the sheet and Apply(), so a sheet may order them its own way.
//
// Use: modeless with Create (returns at once; the sheet ends its own window
// when OK or Cancel ends it, running OnDestroy and PostNcDestroy), or the
// framework's local loop with RunModalLoop (modal-acting: other windows stay
// usable) or DoModal (application-modal); both return the EndDialog result
// and end the pages' windows. Never QDialog::exec.
class ZYLAR_FRAMEWORK_API CPropertySheet : public CDialog {
  Q_OBJECT
 public:
  // selectPage: the page activated when the window is made.
  explicit CPropertySheet(std::string_view caption, QWidget* parent = nullptr, int selectPage = 0);
  ~CPropertySheet() override;

  // Adds a page as the last tab (also while the window exists). A page can be
  // in one sheet only; adding it again, or a null page, does nothing.
  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  // The page at index, or null outside 0..count-1.
  CPropertyPage* GetPage(int index) const;
  // The index of page, or -1 when it is not in this sheet.
  int GetPageIndex(const CPropertyPage* page) const;

  // The active page's index; before the window exists (and after it ended)
  // the page the window will open with; -1 when the sheet has no pages.
  int GetActiveIndex() const;
  CPropertyPage* GetActivePage() const { return GetPage(GetActiveIndex()); }
  // Makes index the active page (see the class comment); activating the
  // active page again runs its OnKillActive and OnSetActive again. Returns
  // false for a bad index or a refused change, else the new page's
  // OnSetActive result (the page is active either way). Before the window
  // exists it only chooses the page to open with.
  bool SetActivePage(int index);
  bool SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

  void SetTitle(std::string_view caption);
  std::string GetTitle() const;
  QTabWidget* GetTabControl() const { return m_tabs; }

  // The Apply button's work (see the class comment); true when every changed
  // page applied. Nothing happens without a window.
  bool Apply();
  bool IsApplyEnabled() const { return IsDlgItemEnabled(ID_APPLY_NOW); }

 protected:
  // Activates the page chosen to open with, after the base initialisation.
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // An override runs the base handler: it ends the pages' windows.
  void OnDestroy() override;
  // The window was activated (true) or deactivated (false) among the
  // application's windows; the default does nothing.
  virtual void OnActivate(bool active) { (void)active; }

  bool OnCommandNotify(int id, int code) override;
  void OnEndModeless() override;
  bool event(QEvent* event) override;

 public:
  // As CDialog's, then the sheet's and the pages' windows end (OnDestroy).
  int DoModal();
  int RunModalLoop();
  // As CDialog's; when initialisation ended the sheet, the pages' windows
  // that it made end again.
  bool Create();

 private:
  friend class CPropertyPage;
  void PageChanged();
  void ForgetPage(CPropertyPage* page);
  void OnTabChanged(int index);
  void ShowTab(int index);
  // Runs the active page's OnKillActive unless it already ran for the
  // present activation; false when the page refused.
  bool KillActive();
  // Activates the active page again when its OnKillActive ran and it is still
  // shown.
  void ReactivateIfKilled();
  // OnApply of the changed pages in order; false at the first refusal.
  bool ApplyPages();
  void EndPageWindows();

  QTabWidget* m_tabs;
  std::vector<CPropertyPage*> m_pages;
  int m_startPage;
  int m_active = -1;
  bool m_hasWindow = false;
  bool m_activeKilled = false;
  int m_switchingTab = 0;
  int m_changing = 0;
};

}  // namespace zylar::fw
