#pragma once

// What the printing tests share: a program with its main frame, an image of
// flat 10 x 10 blocks (so that smooth scaling leaves each block's middle at
// its own grey), a view sized to a given client area, and print runners
// that write PDF files instead of asking the user.

#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "docview/PageSetup.h"
#include "docview/ZylarView.h"

namespace printtest {

using namespace doctest;

// Blocks of 10 x 10 image pixels in eleven greys.
inline float Blocks(int, int x, int y) { return 1000.0f + static_cast<float>(((x / 10) * 3 + (y / 10) * 7) % 11) * 900.0f; }

// The largest channel difference of a printed pixel from a bitmap colour.
inline int ColourDistance(QRgb a, zf::COLORREF b) {
  return std::max({std::abs(qRed(a) - zf::GetRValue(b)), std::abs(qGreen(a) - zf::GetGValue(b)),
                   std::abs(qBlue(a) - zf::GetBValue(b))});
}

// Paper of w x h inches without margins of its own.
inline QPageLayout PaperLayout(double w, double h) {
  return QPageLayout(QPageSize(QSizeF(w, h), QPageSize::Inch, "Test paper"), QPageLayout::Portrait, QMarginsF(),
                     QPageLayout::Inch);
}

// The Part's page: 12.5 x 8 inches at 400 dots per inch is 5000 x 3200
// device units, 4000 x 2400 inside the margins 1.25, 1, 1.25 and 1 inch.
inline constexpr int kDpi = 400;

inline void MakePdf(QPrinter& printer, const std::string& path) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(path));
  printer.setResolution(kDpi);
}

struct PrintFixture : DocFixture {
  CMainFrame* frame = nullptr;
  PrintFixture() : DocFixture(false) {
    frame = &Start();
    frame->resize(1000, 800);
    Pump();
  }
  ~PrintFixture() { ResetPrintRunners(); }

  CZylarView* ViewOfDoc(const zf::CDocument* doc) const {
    return doc && !doc->Views().empty() ? dynamic_cast<CZylarView*>(doc->Views().front()) : nullptr;
  }
  // A 640 x 480 image of blocks in a window whose client area is w x h,
  // scrolled away from the top-left corner.
  CZylarView* BlockView(int w, int h) {
    CZylarDoc* doc = DocOf(640, 480, false, Blocks);
    Pump();
    CZylarView* v = ViewOfDoc(doc);
    if (!v) return nullptr;
    for (int pass = 0; pass < 4; ++pass) {
      const zf::CSize c = v->GetClientSize();
      if (c == zf::CSize{w, h}) break;
      QMdiSubWindow* sub = v->GetParentFrame();
      sub->resize(sub->size() + QSize(w - c.cx, h - c.cy));
      Pump();
    }
    v->ScrollToDevicePoint({60, 40});
    Pump();
    return v;
  }
  // Page setup with the Part's paper, confirmed through the program's
  // command.
  void SetUpPartsPage() {
    app->SelectPrinter({QString(), PaperLayout(12.5, 8.0)});
    SetPrintRunners({nullptr, nullptr, [](QDialog& window) {
                       window.accept();
                       return true;
                     }});
    Run(zylar::app::cmd::kPageSetup);
  }
};

}  // namespace printtest
