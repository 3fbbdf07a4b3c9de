// Poppler's pdfinfo and pdftoppm read what Print and Print Preview write:
// one page of the paper chosen in page setup, the image inside the margins
// at the scale of the window's client area, and the same page both ways.

#include <gtest/gtest.h>

#include <QPrintPreviewWidget>
#include <QProcess>
#include <QStandardPaths>

#include "../PrintTestSupport.h"

namespace {

using namespace printtest;
namespace cmd = zylar::app::cmd;

struct ToolRun {
  // Stays -1 when the program does not start, times out or crashes, so a caller's test against 0
  // covers those cases too.
  int code = -1;
  QString out;
};

ToolRun Tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  ToolRun r;
  // False after 60 seconds or when the program could not be started; leaving here destroys p,
  // which kills a process still running.
  if (!p.waitForFinished(60000)) return r;
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  return r;
}

// pdfinfo's "Name: value" line.
QString InfoValue(const QString& info, const QString& name) {
  // The colon is part of the match, so "Pages" cannot pick up the "Page size" line; trimmed() then
  // drops the padding before the value.
  for (const QString& line : info.split('\n'))
    if (line.startsWith(name + ":")) return line.mid(name.size() + 1).trimmed();
  return {};
}

QImage Rasterise(const QString& pdftoppm, const std::string& pdf, const std::string& stem) {
  // With -singlefile pdftoppm adds no page number to the name, so the output is exactly stem +
  // ".png".
  const ToolRun r = Tool(pdftoppm, {"-r", QString::number(kDpi), "-png", "-singlefile", QString::fromStdString(pdf),
                                QString::fromStdString(stem)});
  if (r.code != 0) return {};
  // A PNG that cannot be read gives a null image, which the caller's size check catches.
  return QImage(QString::fromStdString(stem + ".png")).convertToFormat(QImage::Format_RGB32);
}

TEST(PrintPeer, PrintAndPreviewGiveTheSameSinglePageWithTheImageInsideTheMarginsAtScaleEight) {
  const QString pdfinfo = QStandardPaths::findExecutable("pdfinfo");
  const QString pdftoppm = QStandardPaths::findExecutable("pdftoppm");
  if (pdfinfo.isEmpty() || pdftoppm.isEmpty()) GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
  PrintFixture f;
  CZylarView* v = f.BlockView(400, 300);
  ASSERT_TRUE(v);
  // The expected scale rests on this size: the 2400 pixels between the top and bottom margins over
  // 300 client rows give 8, while 4000 over 400 columns would give 10.
  ASSERT_EQ(v->GetClientSize(), (zf::CSize{400, 300}));
  f.SetUpPartsPage();
  const std::string printed = f.Path("printed page.pdf"), previewed = f.Path("previewed page.pdf");
  int previewPages = -1;
  // The runners stand in for the dialogs and capture this test's locals by reference, so they must
  // not be called after it returns.
  SetPrintRunners({[&](QPrinter& printer, int, QWidget*) {
                     MakePdf(printer, printed);
                     return true;
                   },
                   [&](QPrintPreviewDialog& dialog) {
                     if (auto* preview = dialog.findChild<QPrintPreviewWidget*>()) {
                       // Makes the widget lay out its pages now, so that pageCount() has something
                       // to count; previewPages stays -1 if no widget is found.
                       preview->updatePreview();
                       previewPages = preview->pageCount();
                     }
                     // The preview's own printer and drawing, written out.
                     MakePdf(*dialog.printer(), previewed);
                     emit dialog.paintRequested(dialog.printer());
                   },
                   nullptr});
  EXPECT_TRUE(f.Run(cmd::kPrint));
  EXPECT_TRUE(f.Run(cmd::kPrintPreview));
  EXPECT_EQ(previewPages, 1);

  QImage pages[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& pdf = i == 0 ? printed : previewed;
    const ToolRun info = Tool(pdfinfo, {QString::fromStdString(pdf)});
    ASSERT_EQ(info.code, 0) << pdf;
    EXPECT_EQ(InfoValue(info.out, "Pages"), "1") << pdf;
    EXPECT_TRUE(InfoValue(info.out, "Page size").startsWith("900 x 576 pts")) << info.out.toStdString();
    pages[i] = Rasterise(pdftoppm, pdf, f.Path(i == 0 ? "printed" : "previewed"));
    // 900 x 576 points are 12.5 x 8 inches, so 5000 x 3200 pixels mean 400 dots per inch.
    ASSERT_EQ(pages[i].size(), QSize(5000, 3200)) << pdf;
  }
  const CZylarDoc* doc = v->GetDocument();
  for (const QImage& page : pages) {
    // The top-left 500 x 300 image pixels, each an 8 x 8 square from
    // (500, 400) on: the middle of every block shows the block's grey.
    for (int y = 5; y < 300; y += 10)
      for (int x = 5; x < 500; x += 10)
        ASSERT_LE(ColourDistance(page.pixel(500 + 8 * x + 4, 400 + 8 * y + 4), DibPixel(doc, x, y)), 6)
            << x << "," << y;
    // The margins stay white.
    for (int y = 0; y < 3200; y += 37)
      for (int x : {0, 490, 4510, 4999}) ASSERT_GE(qRed(page.pixel(x, y)), 250) << x << "," << y;
    // The image covers x 500 to 4499 and y 400 to 2799, so 390 and 2810 probe about 10 pixels
    // outside its edges.
    for (int x = 0; x < 5000; x += 41)
      for (int y : {0, 390, 2810, 3199}) ASSERT_GE(qRed(page.pixel(x, y)), 250) << x << "," << y;
  }
  // Largest difference between the two pages, sampled at every 7th pixel both ways.
  int worst = 0;
  for (int y = 0; y < 3200; y += 7)
    for (int x = 0; x < 5000; x += 7)
      worst = std::max(worst, ColourDistance(pages[0].pixel(x, y), zf::ColorRefFromColor(pages[1].pixelColor(x, y))));
  EXPECT_LE(worst, 1);
}

}  // namespace
