/*
 * Checks page setup, printing and print preview of an image view without a user or a printer.
 * Three replaceable runners, given to SetPrintRunners in the order print dialog, preview, page
 * setup, stand where the dialogs would open; their results say whether the user confirmed.
 * PrintFixture starts the program and resets the runners at its end, so a test sets them after
 * building the fixture. Pixel checks call the view's OnPrint on a plain image with the size of the
 * page, while the job tests go through the program's commands. Several tests also check that the
 * floating-point exceptions are masked again afterwards.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QMenuBar>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QPrinter>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "PrintTestSupport.h"
#include "platform/FpMask.h"

namespace {

using namespace printtest;
namespace cmd = zylar::app::cmd;
using zf::CRect;
using zylar::platform::AllFloatingPointExceptionsMasked;

// What a printer driver may do: it unmasks the denormal exception (which
// only traps on denormal operands, so the test itself never trips it).
bool UnmaskLikeADriver() {
#if defined(__x86_64__) || defined(__i386__)
  // Bit 8 of MXCSR is the denormal mask; clearing it lets that exception trap. The other bits are
  // written back as they were read.
  _mm_setcsr(_mm_getcsr() & ~0x0100u);
  // True means that the check used by the tests really sees the unmasked state. Otherwise a later
  // "masked again" expectation could pass without proving anything.
  return !AllFloatingPointExceptionsMasked();
#else
  // Other processors have no MXCSR to change, so the test that depends on it skips itself.
  return false;
#endif
}

QImage WhitePage(int w, int h) {
  // A new QImage has undefined contents, so it must be filled before pixels are compared with
  // white.
  QImage page(w, h, QImage::Format_RGB32);
  page.fill(Qt::white);
  return page;
}

// Prints the page of v as the framework would onto a 5000 x 3200 image.
QImage PrintedPage(CZylarView* v) {
  // 12.5 x 8 inches at 400 dots per inch, the same numbers as the paper of SetUpPartsPage. The
  // expected pixel positions in the tests rest on this size.
  QImage page = WhitePage(5000, 3200);
  QPainter painter(&page);
  CPrintInfo info;
  info.maxPage = 1;
  info.rectDraw = CRect(0, 0, 5000, 3200);
  v->OnPrint(painter, info);
  // Painting must be finished before the image is handed out.
  painter.end();
  return page;
}

// The action of text in the File menu, refreshed as the menu refreshes it
// when it opens.
QAction* FileMenuAction(CMainFrame* frame, const QString& text) {
  // The result is null for a missing action as well as for a disabled one, so a caller's
  // ASSERT_TRUE covers both.
  for (QAction* menu : frame->menuBar()->actions())
    if (menu->menu() && menu->text() == "&File") {
      // Must come before isEnabled is read, or the state could be the one left from an earlier
      // refresh.
      emit menu->menu()->aboutToShow();
      for (QAction* a : menu->menu()->actions())
        if (a->text() == text) return a->isEnabled() ? a : nullptr;
    }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Page setup

TEST(PageSetup, MarginsScaleWithTheRectangleAsWithThePaperAndNoPaperGivesNone) {
  // A fresh dialog has its default margins in thousandths of an inch but a paper size of 0 x 0,
  // which leaves nothing to scale by. The -1 is added at the left and top and subtracted at the
  // right and bottom, hence 0 - 1 = -1 and 5000 + 1 = 5001.
  ZylarPageSetupDlg dlg;
  EXPECT_EQ(dlg.Margins(), CRect(1250, 1000, 1250, 1000));
  EXPECT_EQ(dlg.PaperSize(), (zf::CSize{0, 0}));
  // Before the dialog has run, every MulDiv gives -1.
  EXPECT_EQ(dlg.GetPageRect(CRect(0, 0, 5000, 3200)), CRect(-1, -1, 5001, 3201));
  dlg.SetLayout(PaperLayout(12.5, 8.0));
  EXPECT_EQ(dlg.PaperSize(), (zf::CSize{12500, 8000}));
  // Each margin is rectangle size * margin / paper size, rounded. At 400 dpi: 5000 * 1250 / 12500
  // = 500 and 3200 * 1000 / 8000 = 400. For the sample page 125 * 1250 / 12500 = 12.5 becomes 13,
  // so the edges are 10 + 13 = 23 and 135 - 13 = 122.
  struct Case {
    CRect rect, page;
  } cases[] = {
      {CRect(0, 0, 5000, 3200), CRect(500, 400, 4500, 2800)},  // the paper at 400 dpi
      {CRect(10, 20, 135, 100), CRect(23, 30, 122, 90)},       // a sample page: 125 x 80
      {CRect(0, 0, 0, 0), CRect(0, 0, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(dlg.GetPageRect(c.rect), c.page);
}

TEST(PageSetup, TheFileMenuOpensTheDialogWhoseSamplePageShowsTheImageAndOkHandsThePrinterOver) {
  PrintFixture f;
  CZylarView* v = f.BlockView(400, 300);
  ASSERT_TRUE(v);
  QAction* action = FileMenuAction(f.frame, "Page Set&up...");
  ASSERT_TRUE(action);
  bool ran = false;
  // The lambda takes the place of the user: it inspects the window, changes paper and margin, and
  // confirms. It captures by reference, which is fine because the action runs it before this test
  // returns.
  SetPrintRunners({nullptr, nullptr, [&](QDialog& window) {
                     ran = true;
                     window.resize(520, 360);
                     window.show();
                     Pump();
                     const QImage shot = window.grab().toImage();
                     shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/zylar-page-setup.png"));
                     // The sample page: the frame inside the margins, the image inside it.
                     auto* sample = window.findChild<QWidget*>("samplePage");
                     // The ASSERT macros return void and do not compile in a lambda that returns
                     // bool. Hence EXPECT, followed by an explicit return before the null pointer
                     // is used.
                     EXPECT_TRUE(sample);
                     if (!sample) return false;
                     const QImage page = sample->grab().toImage();
                     // Black pixels stand for the frame and in-between greys for the image; pure
                     // white is the paper and is not counted.
                     int black = 0, grey = 0;
                     for (int y = 0; y < page.height(); ++y)
                       for (int x = 0; x < page.width(); ++x) {
                         const QRgb p = page.pixel(x, y);
                         if (p == qRgb(0, 0, 0)) ++black;
                         else if (qRed(p) == qGreen(p) && qRed(p) != 255 && qRed(p) > 0) ++grey;
                       }
                     EXPECT_GT(black, 100);
                     EXPECT_GT(grey, 100);
                     // The frame's top edge: one long unbroken black run.
                     int longest = 0;
                     // The run starts again at 0 on every row, so black pixels at the end of one
                     // row do not join those of the next. Scattered dark pixels could satisfy the
                     // count above, but not this length.
                     for (int y = 0; y < page.height(); ++y)
                       for (int x = 0, run = 0; x < page.width(); ++x) {
                         run = page.pixel(x, y) == qRgb(0, 0, 0) ? run + 1 : 0;
                         longest = std::max(longest, run);
                       }
                     EXPECT_GT(longest, page.width() / 3);
                     auto* paper = window.findChild<QComboBox*>("paper");
                     auto* left = window.findChild<QDoubleSpinBox*>("marginLeft");
                     EXPECT_TRUE(paper && left);
                     if (!paper || !left) return false;
                     // Checked before the index is used, since findText gives -1 for a missing
                     // entry.
                     EXPECT_GE(paper->findText("Letter", Qt::MatchStartsWith), 0);
                     paper->setCurrentIndex(paper->findText("Letter", Qt::MatchStartsWith));
                     left->setValue(2.0);
                     window.accept();
                     return true;
                   }});
  action->trigger();
  Pump();
  // Without this flag a command that never opened the dialog would skip the expectations inside
  // the runner unnoticed.
  EXPECT_TRUE(ran);
  ASSERT_TRUE(f.app->Printer());
  EXPECT_TRUE(f.app->Printer()->layout.pageSize().isEquivalentTo(QPageSize(QPageSize::Letter)));
  // The 2.0 inches typed at the left become 2000; the other three margins keep their defaults.
  // Letter, 8.5 x 11 inches, gives 8500 x 11000 in the same unit.
  EXPECT_EQ(v->PageSetup().Margins(), CRect(2000, 1000, 1250, 1000));
  EXPECT_EQ(v->PageSetup().PaperSize(), (zf::CSize{8500, 11000}));
  EXPECT_EQ(v->PageSetup().View(), v);
  EXPECT_TRUE(AllFloatingPointExceptionsMasked());
}

TEST(PageSetup, CancelKeepsTheApplicationsPrinterAndTheMargins) {
  PrintFixture f;
  CZylarView* v = f.BlockView(400, 300);
  ASSERT_TRUE(v);
  // A printer is chosen beforehand, so that there is a known layout which a cancelled dialog could
  // wrongly replace.
  f.app->SelectPrinter({QString(), QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Portrait, QMarginsF())});
  SetPrintRunners({nullptr, nullptr, [](QDialog& window) {
                     // Both the paper and a margin are changed before the rejection; a dialog
                     // closed untouched would not show that the edits are dropped.
                     window.findChild<QComboBox*>("paper")->setCurrentIndex(1);
                     window.findChild<QDoubleSpinBox*>("marginTop")->setValue(3.0);
                     window.reject();
                     return false;
                   }});
  EXPECT_TRUE(f.Run(cmd::kPageSetup));
  ASSERT_TRUE(f.app->Printer());
  EXPECT_TRUE(f.app->Printer()->layout.pageSize().isEquivalentTo(QPageSize(QPageSize::A5)));
  EXPECT_EQ(v->PageSetup().Margins(), CRect(1250, 1000, 1250, 1000));
}

// ---------------------------------------------------------------------------
// Printing

// A 100 % window of 400 x 300 onto 4000 x 2400 inside the margins: the
// height limits the scale to 8, and the clip leaves the top-left 500 x 300
// image pixels, whatever the scroll position.
TEST(Print, ThePageScalesTheClientAreaByEightAndShowsTheTopLeftOfTheImage) {
  PrintFixture f;
  CZylarView* v = f.BlockView(400, 300);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->GetClientSize(), (zf::CSize{400, 300}));
  // BlockView scrolls the view. At (0, 0) the test could not tell a page that ignores the scroll
  // position from one that follows it.
  ASSERT_NE(v->GetScrollPos(), (zf::CPoint{0, 0}));
  f.SetUpPartsPage();
  const std::string pdf = f.Path("page.pdf");
  int dialogs = 0;
  // Plays a confirmed print dialog and turns the output into a PDF file. The counter shows that
  // the dialog was asked for exactly once.
  SetPrintRunners({[&](QPrinter& printer, int maxPage, QWidget*) {
                     ++dialogs;
                     EXPECT_EQ(maxPage, 1);
                     MakePdf(printer, pdf);
                     return true;
                   },
                   nullptr, nullptr});
  EXPECT_TRUE(f.Run(cmd::kPrint));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(v->PrintClientRect(), CRect(0, 0, 400, 300));
  EXPECT_TRUE(QFile(QString::fromStdString(pdf)).size() > 0);

  // The PDF was checked for being non-empty only; the contents are compared on an image drawn
  // through the same OnPrint.
  const QImage page = PrintedPage(v);
  const CZylarDoc* doc = v->GetDocument();
  // Samples the middle of each 10 x 10 block, where smooth scaling does not mix in a neighbour.
  // Image pixel (5, 5) is at page pixel 500 + 8 * 5 + 4 = 544 across and 400 + 8 * 5 + 4 = 444
  // down. A channel may differ by 2 for rounding.
  for (int y = 5; y < 300; y += 10)
    for (int x = 5; x < 500; x += 10)
      ASSERT_LE(ColourDistance(page.pixel(500 + 8 * x + 4, 400 + 8 * y + 4), DibPixel(doc, x, y)), 2)
          << x << "," << y;
  // Nothing outside the page rectangle: the margins stay white.
  for (int y = 0; y < 3200; y += 37)
    for (int x : {0, 499, 4500, 4999}) ASSERT_EQ(page.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
  // Rows 399 and 2800 are the nearest ones outside the page rectangle, whose bottom edge is
  // exclusive, just as columns 499 and 4500 are in the loop above.
  for (int x = 0; x < 5000; x += 41)
    for (int y : {0, 399, 2800, 3199}) ASSERT_EQ(page.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
}

TEST(Print, PreviewShowsOnePageAndCancellingThePrintDialogPrintsNothing) {
  PrintFixture f;
  CZylarView* v = f.BlockView(400, 300);
  ASSERT_TRUE(v);
  f.SetUpPartsPage();
  // Starts at -1, so the expected 1 can only come from the preview widget.
  int pages = -1;
  bool previewed = false;
  // One set of runners serves both halves of the test: the preview runner for the menu action, and
  // the refusing print dialog for the command at the end.
  SetPrintRunners({[](QPrinter&, int, QWidget*) { return false; }, [&](QPrintPreviewDialog& dialog) {
                     previewed = true;
                     dialog.resize(700, 500);
                     dialog.show();
                     Pump();
                     if (auto* preview = dialog.findChild<QPrintPreviewWidget*>()) {
                       // Has the preview generate its pages before they are counted.
                       preview->updatePreview();
                       pages = preview->pageCount();
                     }
                     dialog.grab().toImage().save(
                         QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/zylar-print-preview.png"));
                     dialog.reject();
                   },
                   nullptr});
  QAction* action = FileMenuAction(f.frame, "Print Pre&view");
  ASSERT_TRUE(action);
  action->trigger();
  Pump();
  EXPECT_TRUE(previewed);
  EXPECT_EQ(pages, 1);
  EXPECT_TRUE(AllFloatingPointExceptionsMasked());
  // Cancelled at the print dialog: no file, no report.
  const std::size_t reports = f.messages.Count();
  EXPECT_TRUE(f.Run(cmd::kPrint));
  EXPECT_EQ(f.messages.Count(), reports);
}

TEST(Print, APrintJobThatCannotStartIsReported) {
  PrintFixture f;
  ASSERT_TRUE(f.BlockView(400, 300));
  f.SetUpPartsPage();
  // The folder does not exist, so the PDF file cannot be created although the dialog is confirmed.
  const std::string pdf = f.Path("no such folder/page.pdf");
  SetPrintRunners({[&](QPrinter& printer, int, QWidget*) {
                     MakePdf(printer, pdf);
                     return true;
                   },
                   nullptr, nullptr});
  // Counted before the command, because the fixture's start may already have left messages.
  const std::size_t reports = f.messages.Count();
  EXPECT_TRUE(f.Run(cmd::kPrint));
  ASSERT_EQ(f.messages.Count(), reports + 1);
  EXPECT_EQ(f.messages.Last().text, "Could not start print job.");
  EXPECT_FALSE(std::filesystem::exists(pdf));
  EXPECT_TRUE(AllFloatingPointExceptionsMasked());
}

TEST(Print, AWindowWithoutAnImagePrintsABlankPage) {
  doctest::App();
  // This view is not attached to a document, so OnPrint has no image to draw and must leave the
  // page untouched.
  CZylarView v;
  v.PageSetup().SetLayout(PaperLayout(12.5, 8.0));
  const QImage page = PrintedPage(&v);
  EXPECT_EQ(page, WhitePage(5000, 3200));
  // The sample page of such a window has only its frame.
  QImage sample = WhitePage(125, 80);
  QPainter painter(&sample);
  // The dialog draws its sample through the view it was given, here one without an image.
  v.PageSetup().SetView(&v);
  EXPECT_TRUE(v.PageSetup().OnDrawPage(painter, ZylarPageSetupDlg::kDrawFullPage, CRect(0, 0, 125, 80)));
  painter.end();
  // The frame's top-left corner: margins of 12.5, rounded to 13, and 10 on a sample of 125 x 80.
  // The second pixel lies well inside the frame.
  EXPECT_EQ(sample.pixel(13, 10), qRgb(0, 0, 0));
  EXPECT_EQ(sample.pixel(60, 40), qRgb(255, 255, 255));
}

TEST(Print, EveryStepMasksTheFloatingPointExceptionsAgain) {
  PrintFixture f;
  CZylarView* v = f.BlockView(400, 300);
  ASSERT_TRUE(v);
  // Doubles as the first unmasking and as the test for whether this processor allows it.
  if (!UnmaskLikeADriver()) GTEST_SKIP() << "this processor's exception masks cannot be changed here";
  v->PageSetup().SetLayout(PaperLayout(12.5, 8.0));
  // Every runner unmasks as a driver may, before the step's end.
  SetPrintRunners({[](QPrinter& printer, int, QWidget*) {
                     UnmaskLikeADriver();
                     printer.setOutputFormat(QPrinter::PdfFormat);
                     printer.setOutputFileName(QString());
                     return false;
                   },
                   [](QPrintPreviewDialog&) { UnmaskLikeADriver(); },
                   [](QDialog&) {
                     UnmaskLikeADriver();
                     return false;
                   }});
  QImage image = WhitePage(500, 320);
  QPainter painter(&image);
  CPrintInfo info;
  info.rectDraw = CRect(0, 0, 500, 320);
  // Each step is a callback of its own, so that the loop can unmask right before it; the name
  // tells which one failed.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"constructor", [] { ZylarPageSetupDlg dlg; }},
      {"GetPageRect", [&] { v->PageSetup().GetPageRect(info.rectDraw); }},
      {"OnDrawPage", [&] { v->PageSetup().OnDrawPage(painter, ZylarPageSetupDlg::kDrawFullPage, info.rectDraw); }},
      {"page setup", [&] { v->OnPageSetup(); }},
      {"print", [&] { v->OnPagePrint(); }},
      {"print preview", [&] { v->OnPagePrintPreview(); }},
      {"OnPreparePrinting", [&] { v->OnPreparePrinting(info); }},
      {"OnBeginPrinting", [&] { v->OnBeginPrinting(painter, info); }},
      {"OnPrint", [&] { v->OnPrint(painter, info); }},
      {"OnEndPrinting", [&] { v->OnEndPrinting(painter, info); }},
      {"DrawImageForPageSetup", [&] { v->DrawImageForPageSetup(painter, PrintMapping(CRect(0, 0, 400, 300), info.rectDraw)); }},
  };
  for (const auto& [name, step] : steps) {
    // Repeated for every step, as the one before has masked the exceptions again. Without it only
    // the first step would be tested.
    ASSERT_TRUE(UnmaskLikeADriver());
    step();
    EXPECT_TRUE(AllFloatingPointExceptionsMasked()) << name;
  }
  painter.end();
}

}  // namespace
