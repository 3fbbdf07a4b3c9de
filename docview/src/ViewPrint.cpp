// Printing and page setup of the image view.

#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <cstdlib>

#include "app/ZylarApp.h"
#include "docview/ZylarView.h"
#include "framework/Services.h"
#include "framework/Strings.h"
#include "framework/WindowUtils.h"
#include "platform/FpMask.h"

namespace zf = zylar::fw;
using zylar::platform::MaskFloatingPointExceptions;

namespace {

// The display bitmap as an image the painter scales: top row first, the
// palette's or the bytes' colours.
QImage ImageOfBitmap(const zf::DibView& dib) {
  // The sign of the height gives the row order, so the size needs its absolute value.
  const int w = dib.width, h = std::abs(dib.height);
  QImage out(w, h, QImage::Format_RGB32);
  if (out.isNull()) return out;
  const int stride = dib.Stride();
  for (int y = 0; y < h; ++y) {
    // A positive height means the bottom row is stored first: with height 3, output row 0 reads
    // stored row 2. A negative height is read straight through.
    const int memRow = dib.height > 0 ? h - 1 - y : y;
    const std::uint8_t* row = dib.bits + static_cast<std::ptrdiff_t>(memRow) * stride;
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      if (dib.bitCount == 8) {
        // An index beyond the palette gives black instead of reading past its end.
        const std::uint32_t c = row[x] < dib.paletteSize ? dib.palette[row[x]] : 0;
        line[x] = qRgb(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                       static_cast<int>(c & 0xFF));
      } else {
        // Any depth other than 8 is read as three bytes per pixel in the order blue, green, red.
        line[x] = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
      }
    }
  }
  return out;
}

}  // namespace

void CZylarView::OnPageSetup() {
  CZylarApp* app = GetApp();
  // The dialog starts from the application's current printer and layout. They are written back
  // only if it is accepted, while the repaint below happens either way.
  if (app && app->Printer()) {
    m_pageSetup.SetLayout(app->Printer()->layout);
    m_pageSetup.SetPrinterName(app->Printer()->printerName);
  }
  // The dialog has no parent window.
  m_pageSetup.SetView(this);
  if (m_pageSetup.DoModal(nullptr) && app)
    app->SelectPrinter({m_pageSetup.PrinterName(), m_pageSetup.Layout()});
  Invalidate(true);
  MaskFloatingPointExceptions();
}

void CZylarView::OnPagePrint() {
  // Taken before any dialog opens; OnPrint maps this rectangle onto the page, so print and preview
  // start from the view as it was at the command.
  m_printClientRect = GetClientRect();
  DoFilePrint(false);
  MaskFloatingPointExceptions();
}

void CZylarView::OnPagePrintPreview() {
  m_printClientRect = GetClientRect();
  DoFilePrint(true);
  MaskFloatingPointExceptions();
}

void CZylarView::DoFilePrint(bool preview) {
  QPrinter printer(QPrinter::HighResolution);
  if (CZylarApp* app = GetApp(); app && app->Printer()) {
    // An empty name leaves QPrinter on the printer it chose itself.
    if (!app->Printer()->printerName.isEmpty()) printer.setPrinterName(app->Printer()->printerName);
    printer.setPageLayout(app->Printer()->layout);
  }
  // The margins are the page setup's: the drawing rectangle is the paper.
  printer.setFullPage(true);
  CPrintInfo info;
  info.preview = preview;
  info.printer = &printer;
  // False means the print dialog was not accepted, and nothing is printed.
  if (!OnPreparePrinting(info)) return;
  if (!preview) {
    PrintPages(printer, info);
    return;
  }
  QPrintPreviewDialog dialog(&printer, this);
  // The preview can ask for its pages more than once, so each run works on its own copy of info
  // and paints to the printer it is handed.
  connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this, &info](QPrinter* target) {
    CPrintInfo run = info;
    run.printer = target;
    PrintPages(*target, run);
  });
  // The dialog, the printer and info are locals of this function, and the slot refers to info, so
  // the preview must be finished when this call returns.
  CurrentPrintRunners().preview(dialog);
}

void CZylarView::PrintPages(QPrinter& printer, CPrintInfo& info) {
  QPainter painter;
  if (!painter.begin(&printer)) {
    MaskFloatingPointExceptions();
    zf::MessageBoxId(zf::text_id::kPrintJobFailed, zylar::platform::MB_ICONWARNING, 0);
    return;
  }
  MaskFloatingPointExceptions();
  OnBeginPrinting(painter, info);
  // Without a maximum, only the first page is printed; OnPreparePrinting sets it to 1.
  const int last = info.maxPage > 0 ? info.maxPage : info.minPage;
  for (int page = info.minPage; page <= last; ++page) {
    // A new page is started between pages only, so no blank sheet comes first.
    if (page > info.minPage) printer.newPage();
    info.currentPage = page;
    info.rectDraw = zf::CRect(0, 0, printer.width(), printer.height());
    OnPrint(painter, info);
  }
  OnEndPrinting(painter, info);
  // Ends painting on the printer explicitly, after OnEndPrinting has had its use of the painter.
  painter.end();
  MaskFloatingPointExceptions();
}

bool CZylarView::OnPreparePrinting(CPrintInfo& info) {
  info.maxPage = 1;
  // A preview shows no print dialog.
  bool ok = true;
  if (!info.preview && info.printer) ok = CurrentPrintRunners().printDialog(*info.printer, info.maxPage, this);
  MaskFloatingPointExceptions();
  return ok;
}

void CZylarView::OnBeginPrinting(QPainter&, CPrintInfo&) { MaskFloatingPointExceptions(); }

void CZylarView::OnEndPrinting(QPainter&, CPrintInfo&) { MaskFloatingPointExceptions(); }

void CZylarView::OnPrint(QPainter& painter, CPrintInfo& info) {
  zf::WaitCursor wait;
  // The page setup cuts the paper rectangle down to the printable part. The clip keeps the image
  // inside it, and restore removes the clip again.
  const zf::CRect r = m_pageSetup.GetPageRect(info.rectDraw);
  painter.save();
  painter.setClipRect(r.ToQRect());
  if (m_zoomedSize.cx != 0 && m_zoomedSize.cy != 0) DrawImageForPageSetup(painter, PrintMapping(m_printClientRect, r));
  painter.restore();
  MaskFloatingPointExceptions();
}

void CZylarView::DrawImageForPageSetup(QPainter& painter, const zf::Mapping& mapping) {
  zf::WaitCursor wait;
  const zf::DibView dib = DisplayBitmap();
  // An empty zoomed size or an invalid bitmap draws nothing; the size is checked here too, so the
  // method does not depend on its caller for it.
  if (m_zoomedSize.cx != 0 && m_zoomedSize.cy != 0 && dib.Valid()) {
    const QImage image = ImageOfBitmap(dib);
    // The two opposite corners of the zoomed image are mapped to device points, and the whole
    // bitmap is scaled into the rectangle between them, whatever its own size.
    const zf::CPoint a = mapping.LPtoDP({0, 0});
    const zf::CPoint b = mapping.LPtoDP({m_zoomedSize.cx, m_zoomedSize.cy});
    painter.save();
    // Halftone stretching: smooth scaling.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(a.x, a.y, b.x - a.x, b.y - a.y), image, image.rect());
    painter.restore();
  }
  MaskFloatingPointExceptions();
}
