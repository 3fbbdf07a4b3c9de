/*
 * Opens, raises and closes the modeless settings sheet, of which OnSettings keeps one at a time.
 * The registered command calls OnSettings, which brings the open sheet forward or creates a new
 * one and records it in a shared pointer. OK goes through the General page and then the header
 * page before the sheet ends. Ending destroys the window, after which PostNcDestroy clears the
 * pointer and schedules the deletion.
 */
#include <QApplication>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "app/ProcessingRegistry.h"
#include "app/ZylarApp.h"
#include "framework/Strings.h"
#include "settingsheet/DlgFileSetup.h"

namespace zf = zylar::fw;

namespace {

// The one open sheet (null while none is open).
CDlgFileSetup*& OpenSheet() {
  static CDlgFileSetup* sheet = nullptr;
  return sheet;
}

}  // namespace

CDlgFileSetup* GetSettingsSheet() { return OpenSheet(); }

CDlgFileSetup::CDlgFileSetup(CZylarApp* app, QWidget* parent, bool withHeaderPage, int firstPage)
    : CPropertySheet(zf::LoadText(settings_id::kCaption), parent, firstPage),
      m_general(new CDlgFileSettings(app)),
      m_header(withHeaderPage ? new CDlgFileSetupHeader : nullptr) {
  AddPage(m_general);
  if (m_header) AddPage(m_header);
}

CDlgFileSetup::~CDlgFileSetup() {
  if (OpenSheet() == this) OpenSheet() = nullptr;
}

void CDlgFileSetup::OnOK() {
  // The General page first: a refused value keeps the whole sheet open.
  m_general->OnOK();
  if (m_general->Modified()) return;
  // A header page without a window holds no edits, so there is nothing to store.
  if (m_header && m_header->HasWindow()) m_header->OnOK();
  EndDialog(zf::IDOK);
}

void CDlgFileSetup::OnCancel() { EndDialog(zf::IDCANCEL); }

void CDlgFileSetup::OnActivate(bool active) {
  if (m_header && GetActivePage() == m_header) m_header->SwapStatusText(active);
}

void CDlgFileSetup::OnEndModeless() { DestroyWindow(); }

void CDlgFileSetup::PostNcDestroy() {
  // The comparison keeps a dying sheet from clearing a pointer that already names another one.
  if (OpenSheet() == this) OpenSheet() = nullptr;
  deleteLater();
}

void OnSettings(CZylarApp& app, int pageToOpen) {
  CDlgFileSetup* sheet = OpenSheet();
  if (sheet) {
    // 1. Only one sheet: the open one comes to the front as it is.
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
  } else {
    // 2.
    sheet = new CDlgFileSetup(&app, app.MainFrame(), app.IsCameraLibraryLoaded(), 0);
    sheet->setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    OpenSheet() = sheet;
    if (!sheet->Create()) {
      OpenSheet() = nullptr;
      sheet->deleteLater();
      return;
    }
    // Only a new sheet turns a negative page into 0; an open sheet given -1 stays on its current
    // page.
    pageToOpen = pageToOpen < 0 ? 0 : pageToOpen;
  }
  // 3.
  if (pageToOpen >= 0) sheet->SetActivePage(pageToOpen);
}

void InstallSettingsSheet(CZylarApp& app) {
  TheProcessingRegistry().RegisterDialog(zylar::app::cmd::kSettings, [&app](CZylarDoc*) {
    OnSettings(app);
    return static_cast<int>(zf::IDOK);
  });
}
