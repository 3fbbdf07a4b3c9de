#pragma once

// Page setup and printing of the image windows.
//
// ZylarPageSetupDlg keeps the page margins (in thousandths of an inch) and
// the paper of one view and runs the page-setup dialog, whose sample page
// shows the view's image inside the margins. PrintRunners are the modal
// steps of printing (the print dialog, the preview window, the page-setup
// dialog); tests replace them so that nothing waits for a user.
// User-interface thread only.

#include <QPageLayout>
#include <QString>
#include <functional>

#include "framework/Gdi.h"

class CZylarView;
class QDialog;
class QPainter;
class QPrinter;
class QPrintPreviewDialog;
class QWidget;

class ZylarPageSetupDlg {
 public:
  // Sample-page drawing messages: the first one of a drawing gives the
  // whole sample page.
  static constexpr unsigned kDrawFullPage = 0x0401;

  // Margins 1250, 1000, 1250, 1000 (left, top, right, bottom); no paper
  // yet (0 x 0) until the dialog first runs. Masks floating-point exceptions.
  ZylarPageSetupDlg();

  void SetView(CZylarView* view) { m_view = view; }
  CZylarView* View() const { return m_view; }

  // Margins and paper size in thousandths of an inch.
  zylar::fw::CRect Margins() const { return m_margins; }
  void SetMargins(const zylar::fw::CRect& margins) { m_margins = margins; }
  zylar::fw::CSize PaperSize() const { return m_paper; }
  // The paper the dialog edits (its size becomes PaperSize while it runs).
  const QPageLayout& Layout() const { return m_layout; }
  void SetLayout(const QPageLayout& layout);
  const QString& PrinterName() const { return m_printerName; }
  void SetPrinterName(const QString& name) { m_printerName = name; }

  // The part of rect inside the margins: each margin scaled by rect's size
  // as it relates to the paper (MulDiv; a paper size of 0 gives -1, so rect
  // grows by one unit on each side). Masks floating-point exceptions.
  zylar::fw::CRect GetPageRect(const zylar::fw::CRect& rect) const;

  // Draws the sample page rect of the dialog: a frame around the part inside
  // the margins, and inside it the view's image mapped as the printed page
  // maps it, from the view's present client area. True: the dialog draws
  // nothing else. Masks floating-point exceptions.
  bool OnDrawPage(QPainter& painter, unsigned message, const zylar::fw::CRect& rect);

  // Runs the dialog modally (through PrintRunners::pageSetup); true on OK,
  // when margins, paper and printer keep the values chosen. Cancel leaves
  // them as they were.
  bool DoModal(QWidget* parent);

 private:
  CZylarView* m_view = nullptr;
  zylar::fw::CRect m_margins{1250, 1000, 1250, 1000};
  zylar::fw::CSize m_paper{0, 0};
  QPageLayout m_layout;
  QString m_printerName;
};

// The window of the page-setup dialog: the sample page (object name
// "samplePage"), the paper (combo box "paper"), the four margins in inches
// (spin boxes "marginLeft", "marginTop", "marginRight", "marginBottom") and
// OK and Cancel. Accepting writes the choices back to the dialog record.
QDialog* CreatePageSetupWindow(ZylarPageSetupDlg& record, QWidget* parent);

// The printed page's mapping: window (logical units, the view's client
// rectangle) onto page (device units) isotropically, from page's top-left.
zylar::fw::Mapping PrintMapping(const zylar::fw::CRect& window, const zylar::fw::CRect& page);

// What one print or preview run knows of itself, as the view's printing
// steps see it: the pages, the page being drawn and its drawing rectangle
// in the printer's device units.
struct CPrintInfo {
  bool preview = false;
  int minPage = 1;
  int maxPage = 0;  // 0: not known
  int currentPage = 1;
  zylar::fw::CRect rectDraw;
  QPrinter* printer = nullptr;
};

struct PrintRunners {
  // The print dialog over printer for pages 1..maxPage: true to print.
  std::function<bool(QPrinter& printer, int maxPage, QWidget* parent)> printDialog;
  // The preview window, already connected to the page drawing; returns when
  // it closes.
  std::function<void(QPrintPreviewDialog& preview)> preview;
  // The page-setup window: true on OK.
  std::function<bool(QDialog& window)> pageSetup;
};

// The runners in use (the real modal dialogs until replaced); Set with an
// empty member keeps that member's current runner.
PrintRunners& CurrentPrintRunners();
void SetPrintRunners(PrintRunners runners);
void ResetPrintRunners();
