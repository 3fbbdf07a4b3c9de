// One full repaint of a 1920 x 1080 image view, beside Qt's own scaler on
// the same visible source rectangle, in one process:
//
//   build/bench-bin/view_repaint_bench [--quick]
//
// Ours: CZylarView's paint (the workspace colour beside the image, the one
// stretch copy of the display bitmap, the shapes) into its surface. Qt's: the
// same fill and QPainter::drawImage of the same source rectangle of the same
// bytes (an Indexed8 image with the palette for mono, BGR888 for colour) onto
// a 1920 x 1080 RGB32 image, fast transformation. Mono and colour display bitmaps of 8192 x 8192 and
// 1024 x 1024, at 6.25 %, 100 % and 1600 %, scrolled to the middle.
//
// Targets: at most 1.5 x Qt's time at each zoom; the 1024 x 1024 time within
// 10 % of the 8192 x 8192 one where the client area is covered by the image
// (100 % and 1600 %: the cost must not grow with the image).
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "docview/ImageBlit.h"
#include "docview/ZylarDoc.h"
#include "docview/ZylarView.h"
#include "engine/ImageStore.h"

namespace {

constexpr int kClientWidth = 1920;
constexpr int kClientHeight = 1080;

// A display bitmap as the engine renders one: bottom-up rows padded to 4
// bytes, 8 bits with a grey palette or 24 bits blue, green, red.
struct Bitmap {
  int width, height, bitCount;
  std::vector<std::uint8_t> bits;
  BitmapInfo info{};
  Bitmap(int w, int h, int bpp) : width(w), height(h), bitCount(bpp) {
    const int stride = ((w * bpp + 31) / 32) * 4;
    bits.resize(static_cast<std::size_t>(stride) * h);
    std::mt19937 rng(static_cast<unsigned>(w + bpp));
    for (auto& b : bits) b = static_cast<std::uint8_t>(rng() & 0x3F);
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<std::uint16_t>(bpp);
    info.bmiHeader.biClrUsed = bpp == 8 ? 256 : 0;
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(std::min(255, i * 4));
      info.bmiColors.colors[i] = RgbQuad{v, v, v, 0};
    }
  }
  int Stride() const { return ((width * bitCount + 31) / 32) * 4; }
  // The same bytes as Qt sees them (rows top-down: the picture upside down,
  // which costs Qt nothing).
  QImage AsQImage() const {
    if (bitCount == 8) {
      QImage q(bits.data(), width, height, Stride(), QImage::Format_Indexed8);
      QList<QRgb> table;
      for (int i = 0; i < 256; ++i) {
        const RgbQuad& c = info.bmiColors.colors[i];
        table.push_back(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
      }
      q.setColorTable(table);
      return q;
    }
    return QImage(bits.data(), width, height, Stride(), QImage::Format_BGR888);
  }
};

// Median of runs, each the mean over enough calls to last 20 ms.
double MedianMs(const std::function<void()>& work, int runs) {
  using Clock = std::chrono::steady_clock;
  work();  // warm
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    int calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
      work();
      ++calls;
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    } while (elapsed < 20.0);
    times.push_back(elapsed / calls);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Result {
  double ours, qt;
};

Result Measure(const Bitmap& bitmap, float zoom, int runs) {
  // A document whose display bitmap is the one above: a small engine image
  // gives it an image, the bitmap's size its width and height.
  auto doc = std::make_unique<CZylarDoc>();
  const int tiny[2] = {16, 16};
  IPR_NewImage(tiny, 0, &doc->image);
  doc->width = bitmap.width;
  doc->height = bitmap.height;
  doc->displayBits = const_cast<std::uint8_t*>(bitmap.bits.data());
  doc->displayInfo = const_cast<BitmapInfo*>(&bitmap.info);
  doc->displayBytes = static_cast<int>(bitmap.bits.size());
  auto* view = new CZylarView;
  doc->AddView(view);
  view->resize(kClientWidth, kClientHeight);
  view->SetZoom(zoom);
  view->RefreshZoom(0);
  view->ScrollToImagePoint(bitmap.width / 2, bitmap.height / 2);
  const double ours = MedianMs(
      [&] {
        view->Invalidate(true);
        view->UpdateWindow();
      },
      runs);

  // Qt's side: the same visible source rectangle into the same destination.
  ImageBlit b;
  ComputeImageBlit(view->GetZoomPercent(), view->GetZoom64(), view->GetScrollPosition(), view->GetClientRect(),
                   nullptr, bitmap.width, bitmap.height, &b);
  const QImage source = bitmap.AsQImage();
  QImage target(view->GetClientSize().cx, view->GetClientSize().cy, QImage::Format_RGB32);
  // The client area beside and below the image, which both sides fill.
  const QRect client(0, 0, target.width(), target.height());
  const QRegion around = QRegion(client) - QRect(b.dx, b.dy, b.dw, b.dh);
  const double qt = MedianMs(
      [&] {
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (const QRect& r : around) p.fillRect(r, Qt::darkGray);
        p.drawImage(QRectF(b.dx, b.dy, b.dw, b.dh), source, QRectF(b.sx, b.sy, b.sw, b.sh));
      },
      runs);
  doc->RemoveView(view);
  delete view;
  return {ours, qt};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int runs = quick ? 3 : 9;
  IPR_Startup();
  const float zooms[] = {6.25f, 100.0f, 1600.0f};
  std::printf("%-7s %-10s %8s %10s %10s %7s\n", "bitmap", "size", "zoom", "ours ms", "Qt ms", "ratio");
  for (int bpp : {8, 24}) {
    Result big[3], small[3];
    for (int s = 0; s < 2; ++s) {
      const int side = s == 0 ? 8192 : 1024;
      const Bitmap bitmap(side, side, bpp);
      for (int z = 0; z < 3; ++z) {
        const Result r = Measure(bitmap, zooms[z], runs);
        (s == 0 ? big : small)[z] = r;
        std::printf("%-7s %4d x %-4d %7.2f%% %10.3f %10.3f %7.2f\n", bpp == 8 ? "mono" : "colour", side, side,
                    zooms[z], r.ours, r.qt, r.ours / r.qt);
      }
    }
    for (int z = 0; z < 3; ++z)
      std::printf("%-7s 1024 / 8192 at %7.2f%%: %.2f of the time\n", bpp == 8 ? "mono" : "colour", zooms[z],
                  small[z].ours / big[z].ours);
  }
  IPR_Shutdown();
  return 0;
}
